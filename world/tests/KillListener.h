/*
 * Copies kxEntityKilled payloads into a vector, so a test can look at the deaths after the
 * senders' messages are gone. The constructor puts one handler in the table of this class, and
 * HasHandler and HandleMessage both look there, with MessageHandler named as the base.
 */
#pragma once
// A listener that keeps the deaths it hears of (kxEntityKilled), for the tests of things that die.

#include "core/objects/MessageHandler.h"
#include "world/WorldMessages.h"

#include <vector>

inline const RegistryName killListenerName("kxTestKillListener");

class KillListener : public MessageHandler {
public:
    KillListener() {
        HandlerTable<KillListener>::Get().FillOnce([](HandlerTable<KillListener>& table) {
            // The lambda captures nothing and gets its listener as self, because the table belongs
            // to the class and not to one object.
            table.Add(kxEntityKilledName.id, [](KillListener& self, void* p, std::uint32_t, std::uint32_t) {
                self.heard.push_back(*static_cast<kxEntityKilled*>(p));
            });
        });
    }
    WString GetClassName() const override { return killListenerName.name; }
    NameId GetClassID() const override { return killListenerName.id; }
    // Matches the listener's own id only; the base class is not asked.
    bool IsA(NameId classId) const override { return classId == killListenerName.id; }
    bool HasHandler(NameId messageId) const override {
        return HasHandlerIn<KillListener, MessageHandler>(*this, messageId);
    }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        return HandleMessageIn<KillListener, MessageHandler>(*this, messageId, payload, size, flags);
    }
    std::vector<kxEntityKilled> heard;
};
