#pragma once
// The triggers that steer a mission graph: count, delay, enable, disable, dummy and random.

#include "core/triggers/Trigger.h"

#include <cstdint>

extern const RegistryName kxCountTriggerName;
extern const RegistryName kxDelayTriggerName;
extern const RegistryName kxEnableTriggerName;
extern const RegistryName kxDisableTriggerName;
extern const RegistryName kxDummyTriggerName;
extern const RegistryName kxRandomTriggerName;

// The count trigger's comparison: its text, case ignored, to its code (0 for any other text), and a
// code to its text ("==" for codes other than 1 to 6).
std::uint32_t CountCompareOpCode(const WString& text);
WString CountCompareOpText(std::uint32_t code);
// The test of a mode; "%" with MaxCount 0 and codes of 7 or more fail.
bool CountCompare(std::uint32_t mode, std::int32_t count, std::int32_t maxCount);

class kxCountTrigger : public EngineObject<kxCountTrigger, kxTrigger, kxCountTriggerName> {
public:
    kxCountTrigger();

    virtual void OnReset();
    virtual void OnTrigger(std::uint32_t& value);
    virtual void CountText(kxTriggerText& text);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::int32_t InitialCount = 0;
    std::int32_t MaxCount = 0;
    std::int32_t Count = 0;
    std::uint32_t Mode = 2;
};

class kxDelayTrigger : public EngineObject<kxDelayTrigger, kxTrigger, kxDelayTriggerName> {
public:
    kxDelayTrigger();

    virtual void OnTrigger(std::uint32_t& value);
    // Handling the probe puts the trigger in the second pass of a firing.
    virtual void OnDelay() {}
};

class kxEnableTrigger : public EngineObject<kxEnableTrigger, kxTrigger, kxEnableTriggerName> {
public:
    kxEnableTrigger();
    virtual void OnTrigger(std::uint32_t& value);
};

class kxDisableTrigger : public EngineObject<kxDisableTrigger, kxTrigger, kxDisableTriggerName> {
public:
    kxDisableTrigger();
    virtual void OnTrigger(std::uint32_t& value);
};

class kxDummyTrigger : public EngineObject<kxDummyTrigger, kxTrigger, kxDummyTriggerName> {
public:
    kxDummyTrigger();

    // Passes the reset on to every link, enabled or not.
    virtual void OnReset();
    virtual void OnTrigger(std::uint32_t& value);
};

class kxRandomTrigger : public EngineObject<kxRandomTrigger, kxTrigger, kxRandomTriggerName> {
public:
    kxRandomTrigger();

    // Fires PickCount different enabled links chosen with win32::rand.
    virtual void OnTrigger(std::uint32_t& value);
    // Appends what PickCount random links stand for, each asked on its own.
    virtual void RandomTargets(kxGetTriggerTarget& asker);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::int32_t PickCount = 1;
};
