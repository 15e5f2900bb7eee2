#pragma once
// The character spawn command: a mission script command that places one character in the world each
// time it fires, described by its CharacterSpawnData (which kind, where, facing which way). The record
// goes into the dump before the trigger's own fields. It answers with its own name, the factory's, so
// a saved script reads back; it is still a kxCreateEntityBase. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "triggers/CreateEntityBase.h"

#include <cstdint>

extern const RegistryName kxCreateCharacterName;

struct CharacterSpawnData {
    // The name of a character definition; empty or unknown: a kind chosen at random.
    WString name;
    // Shown and edited as "HP" and "Max HP" by the editor; the character does not read them.
    float value1 = 0.0f;
    float value2 = 0.0f;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

class kxCreateCharacter : public kxCreateEntityBase {
public:
    kxCreateCharacter() = default;

    WString GetClassName() const override { return kxCreateCharacterName.name; }
    NameId GetClassID() const override { return kxCreateCharacterName.id; }
    bool IsA(NameId classId) const override {
        return classId == kxCreateCharacterName.id || kxCreateEntityBase::IsA(classId);
    }

    // The record: the name as a dump string, the two floats, the position and the rotation, each word
    // swapped when the writer swaps.
    void SaveSpawnData(SerialWriter& writer);
    // The same fields in the same order, unswapped; a short dump is the reader's to report.
    void LoadSpawnData(SerialReader& reader);
    // The definition-level spawn: looks the definition up (a random kind allowed) and hands it the
    // placement and `value` (the second word of the arguments); for characters that does nothing.
    void SpawnRecord(std::uint32_t value);

    // A kxCharacterImpl of the command's game, entered into the command's scene, its id kept; then the
    // command's targets fire. Without a game with physics, or without any character kind, no
    // character is made (logged) and the targets still fire.
    void Spawn() override;
    void SaveCommand(SerialWriter& writer) override;
    void LoadCommand(SerialReader& reader) override;

    CharacterSpawnData spawnData;
};
