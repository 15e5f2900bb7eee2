#pragma once
// kxPlayerCarTrigger watches the cars of the triggers that fired it and fires its targets when one of
// them drives faster than its speed limit. kxNearEvent records an entity a kxVolumeNear names, fires
// its targets and later answers with that entity. Neither forwards its firing to the peers. Thread of
// its game.

#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxPlayerCarTriggerName;
extern const RegistryName kxNearEventName;
extern const RegistryName kxVolumeNearName;

// Two entities an area reports as near each other.
struct kxVolumeNear {
    kxVolumeNear();

    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

class kxPlayerCarTrigger : public EngineObject<kxPlayerCarTrigger, kxTrigger, kxPlayerCarTriggerName> {
public:
    // The limit is in these units: a car is fast enough above Speed / SPEED_UNIT.
    static constexpr float SPEED_UNIT = 0.36f;

    kxPlayerCarTrigger();

    // While enabled, the firer is watched (once more for each firing).
    virtual void OnTrigger(std::uint32_t& value);
    // kxUpdate, enabled or not: each watched trigger whose car (a kxCar) is fast enough fires the
    // targets once and is watched no more.
    virtual void Watch();
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The firers, in firing order, repeats kept; not saved.
    std::vector<std::uint32_t> WatchedTriggers;
    // Files older than the field leave it as it was; a new command starts at 0.
    float Speed = 0.0f;
};

class kxNearEvent : public EngineObject<kxNearEvent, kxTrigger, kxNearEventName> {
public:
    kxNearEvent();

    // Nothing while disabled; else records per NearMode and fires the targets.
    virtual void OnVolumeNear(kxVolumeNear& near);
    // Appends the recorded entity when there is one.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Not saved.
    std::uint32_t NearEntity = 0;
    // 0: the message's second id is recorded, 1: its first, any other: none.
    std::uint32_t NearMode = 0;
};
