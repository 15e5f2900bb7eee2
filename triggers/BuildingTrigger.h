#pragma once
// Makes named world objects available to the mission graph: at pre-cache it collects the objects of
// the world whose name starts with Name (ignoring case) and reports them through kxGetTriggerTarget.
// Fired, it only fires its targets (no enabled test, no forwarding). Main thread.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxBuildingTriggerName;

class kxBuildingTrigger : public EngineObject<kxBuildingTrigger, kxTrigger, kxBuildingTriggerName> {
public:
    kxBuildingTrigger();

    // In a game with a video device: appends the matching objects (a second pre-cache appends them again).
    virtual void PreCache();
    virtual void OnTrigger(std::uint32_t& value);
    // The asker's list becomes a copy of the objects.
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> objects;
    WString Name;
};
