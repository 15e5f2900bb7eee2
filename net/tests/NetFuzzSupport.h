/*
 * Builds message frames from arbitrary bytes and tallies the messages that are delivered, so that
 * a test can push input through the transport and see how much of it reached a handler.
 */
#pragma once
// Fuzz support: a handler that counts what reaches it and may act back on the transport, and framing.

#include "core/objects/MessageHandler.h"
#include "game/MPPayloads.h"

#include <cstdint>
#include <functional>
#include <string>

class CountingHandler : public MessageHandler {
public:
    WString GetClassName() const override { return u"CountingHandler"; }
    NameId GetClassID() const override { return HashName("CountingHandler"); }
    bool IsA(NameId classId) const override { return classId == GetClassID(); }
    bool HasHandler(NameId) const override { return true; }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        (void)flags;
        ++count;
        // Reads the whole payload, as a handler does.
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        for (std::uint32_t i = 0; i < size; ++i) {
            sum += bytes[i];
        }
        // Runs after the totals are updated, so a callback that acts on the transport finds this
        // message already counted. An empty function is skipped.
        if (onMessage) {
            onMessage(messageId, bytes, size);
        }
        return 1;
    }

    std::uint64_t count = 0;
    std::uint64_t sum = 0;
    std::function<void(NameId, const std::uint8_t*, std::uint32_t)> onMessage;
};

inline std::string FuzzFrame(std::uint32_t target, NameId messageId, const std::string& payload) {
    // The length field counts the header as well: a 5-byte payload gives 12 + 5 = 17.
    const NetMessageHeader header{target, messageId, static_cast<std::uint32_t>(12 + payload.size())};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}
