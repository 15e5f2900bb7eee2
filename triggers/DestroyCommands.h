#pragma once
// The commands that end a chain of the mission graph by removing what other commands made: the drivers
// of reported cars (and the cars unless KeepCar), reported entities, and the sounds the targets hand
// over. None fires targets of its own; nothing happens while disabled.

#include "core/triggers/Trigger.h"

#include <cstdint>

extern const RegistryName kxDestroyAIDriverName;
extern const RegistryName kxDestroyEntityName;
extern const RegistryName kxDestroySoundName;

class kxDestroyAIDriver : public EngineObject<kxDestroyAIDriver, kxTrigger, kxDestroyAIDriverName> {
public:
    kxDestroyAIDriver();

    // Not forwarded to the peers.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint8_t KeepCar = 0;
};

class kxDestroyEntity : public EngineObject<kxDestroyEntity, kxTrigger, kxDestroyEntityName> {
public:
    kxDestroyEntity();

    virtual void OnTrigger(std::uint32_t& value);
};

class kxDestroySound : public EngineObject<kxDestroySound, kxTrigger, kxDestroySoundName> {
public:
    kxDestroySound();

    // Takes each target's sound (kxGetTriggerSound) and releases it through the audio device.
    virtual void OnTrigger(std::uint32_t& value);
};
