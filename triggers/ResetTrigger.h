#pragma once
// Two small script commands: the reset trigger, which puts its targets back into their start state,
// and the script clean, which keeps two flags and passes its firing on.

#include "core/triggers/Trigger.h"

extern const RegistryName kxResetTriggerName;
extern const RegistryName kxScriptCleanName;

class kxResetTrigger : public EngineObject<kxResetTrigger, kxTrigger, kxResetTriggerName> {
public:
    kxResetTrigger();
    // Sends kxTriggerReset to each link, on every machine that fires it.
    virtual void OnTrigger(std::uint32_t& value);
};

class kxScriptClean : public EngineObject<kxScriptClean, kxTrigger, kxScriptCleanName> {
public:
    kxScriptClean();
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint8_t CleanWorld = 1;
    std::uint8_t SecondFlag = 1;
};
