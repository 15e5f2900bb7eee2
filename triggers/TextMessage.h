#pragma once
// Two commands that put something in front of the player: the game's message from a language key
// (with its voice), and the cut-scene bars of the HUD. Main thread.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>

extern const RegistryName kxCreateTextMessageName;
extern const RegistryName kxCutSceneBarsName;

class kxCreateTextMessage : public EngineObject<kxCreateTextMessage, kxTrigger, kxCreateTextMessageName> {
public:
    kxCreateTextMessage();

    // While enabled: forwards, shows the text of Key as message kind 0, fires with the value.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Editor fields, kept but not used when firing.
    WString Icon;
    std::uint32_t Key = 0;
    std::uint8_t Absolute = 1;
};

class kxCutSceneBars : public EngineObject<kxCutSceneBars, kxTrigger, kxCutSceneBarsName> {
public:
    kxCutSceneBars();

    // While enabled: pushes the bars, forwards, fires with the own id.
    virtual void OnTrigger(std::uint32_t& value);
    // Removes the topmost bars, enabled or not.
    virtual void OnReset();
};
