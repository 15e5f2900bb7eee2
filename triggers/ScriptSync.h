#pragma once
// The editor's "Time Trigger": fired, it waits Time seconds and fires its targets, and answers HUD
// links with its time. On a server it keeps the connections whose copy has not fired yet; each
// client's copy reports its firing with kxSyncMessage. Main thread.

#include "core/UpdatePayload.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxScriptSyncName;
extern const RegistryName kxSyncMessageName;

struct kxSyncMessage {
    kxSyncMessage();

    std::uint8_t unused = 0;
};

class kxScriptSync : public EngineObject<kxScriptSync, kxTrigger, kxScriptSyncName> {
public:
    kxScriptSync();

    // While enabled: the server's connections become pending, a client reports to the server, the
    // firing is forwarded and the wait starts (at least 1e-9 s).
    virtual void Start(std::uint32_t& value);
    // Also while disabled.
    virtual void Tick(kxUpdatePayload& update);
    virtual void OnReset();
    // Modes 0 elapsed, 1 remaining, 2 elapsed/Time; "m:ss" when Time is above 60.
    virtual void SyncText(kxTriggerText& text);
    // The sending connection (the flags of the call) is no longer pending.
    virtual void OnSync(std::uint32_t connection);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> pendingClients;
    float Remaining = 0.0f;
    float Time = 0.0f;
};
