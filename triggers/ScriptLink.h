#pragma once
// Brings a second mission script into play. The add form reads "Scripts\<scriptName>.kxScript" into
// the game's scene at its first pre-cache and fires that script's roots when fired; the replace form
// asks the game to restart with the script. Main thread.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxScriptLinkName;

class kxScriptLink : public EngineObject<kxScriptLink, kxTrigger, kxScriptLinkName> {
public:
    kxScriptLink();

    // Add form only, once: reads the linked script (from the folder of the game's script when
    // "Scripts\" has none). Refused and logged: an absolute name, one climbing above its start with
    // "..", and a script that a link further up the chain is reading.
    virtual void PreCache();
    // While enabled: forwards; the add form fires the roots with the value, the replace form asks for
    // the restart. The own targets never fire.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    // cleanOldScript from content version 48 on (1 before).
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> roots;
    WString scriptName;
    std::uint8_t cleanOldScript = 1;
    // Set by the first pre-cache.
    std::uint8_t preCached = 0;
    // The scripts being read when this link was read, outermost first.
    std::vector<WString> chain;
};
