#pragma once
// Script commands that change entities other commands made. kxModifyPed sends each live pedestrian
// its subjects (or its firer) stand for kxPedScript: a behaviour mode, an animation from the
// pedestrian's own folder, hit points, a priority and a target; it keeps the pedestrians it changed for
// whoever asks its targets. kxModifyCharacter holds nothing and does nothing. Neither forwards its
// firing to the peers. Thread of its game.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

class Animation;

extern const RegistryName kxModifyPedName;
extern const RegistryName kxModifyCharacterName;

class kxModifyPed : public EngineObject<kxModifyPed, kxTrigger, kxModifyPedName> {
public:
    kxModifyPed();
    // Every saved field; no modified pedestrians, no animation.
    kxModifyPed(const kxModifyPed& other);

    // Nothing while disabled.
    virtual void OnTrigger(std::uint32_t& value);
    // Drops the pedestrians the scene no longer holds (for good), then answers with the rest.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Pedestrians changed so far, in order, repeats kept; not saved.
    std::vector<std::uint32_t> ModifiedPeds;
    // Loaded at the first use from the first pedestrian's folder, then given to every pedestrian; it
    // lives as long as the program, as the skeletons that play it may. Not saved.
    ::Animation* PedAnimation = nullptr;
    // Its last target is the pedestrians' target; 0: none.
    std::uint32_t TargetTrigger = 0;
    std::vector<std::uint32_t> Subjects;
    std::uint8_t SetMode = 0;
    std::uint32_t Mode = 0;
    std::uint8_t SetAnimation = 0;
    // A file name inside the pedestrian's folder; one with a folder part or ".." is refused.
    WString Animation;
    // SetHP, SetMaxHP and SetPriority are saved and not read: both hit points and the priority are
    // always sent.
    std::uint8_t SetHP = 0;
    float HP = 25.0f;
    std::uint8_t SetMaxHP = 0;
    float MaxHP = 25.0f;
    std::uint8_t SetPriority = 0;
    float Priority = 0.35f;
};

class kxModifyCharacter : public EngineObject<kxModifyCharacter, kxTrigger, kxModifyCharacterName> {
public:
    kxModifyCharacter();
};
