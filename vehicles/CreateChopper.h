#pragma once
// The chopper spawn command: a mission script command that puts one kxChopper of its type at its
// placement each time it fires. Its record (ChopperSpawnData) goes into the dump before the trigger's
// own fields. It answers with its own name, the factory's, so that a saved script reads back; it is
// still a kxCreateEntityBase. Thread of its game.

#include "triggers/CreateEntityBase.h"
#include "vehicles/Chopper.h"

extern const RegistryName kxCreateChopperName;

class kxCreateChopper : public kxCreateEntityBase {
public:
    kxCreateChopper() = default;

    WString GetClassName() const override { return kxCreateChopperName.name; }
    NameId GetClassID() const override { return kxCreateChopperName.id; }
    bool IsA(NameId classId) const override {
        return classId == kxCreateChopperName.id || kxCreateEntityBase::IsA(classId);
    }

    // The record: the type as a dump string, the reserved word, HP, Max HP, the position and the
    // rotation, each word swapped when the writer swaps.
    void SaveSpawnData(SerialWriter& writer);
    // The same fields in the same order; a short dump is the reader's to report.
    void LoadSpawnData(SerialReader& reader);

    // A kxChopper of the command's game, entered into the command's scene, its id kept; then the
    // command's targets fire. Without a game with physics nothing is made; without any chopper type
    // nothing is made (logged) and the targets still fire.
    void Spawn() override;
    void SaveCommand(SerialWriter& writer) override;
    void LoadCommand(SerialReader& reader) override;
    // kxTriggerRender: the type's model at the placement, in the request's pass; makes nothing.
    void RenderPreview(void* payload) override;

    ChopperSpawnData spawnData;
};
