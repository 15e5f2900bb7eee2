#pragma once
// What a trigger asks of the game that read its script: the network spaces, the replay, and sending a
// message to every connection. The game flow implements it; the dump reader's context carries it to
// the triggers it reads (null outside a game).

#include "core/NameId.h"

#include <cstdint>

class TriggerOwner {
public:
    virtual ~TriggerOwner() = default;

    // True on a host or a dedicated server.
    virtual bool HasHostSpace() const = 0;
    // True on a network client.
    virtual bool HasClientSpace() const = 0;
    // True while a replay is played back.
    virtual bool ReplayPlaying() const = 0;
    // Through the host space to the object with that scene id on every connection.
    virtual void SendToAllConnections(std::uint32_t objectId, NameId messageId, const void* payload,
                                      std::uint32_t size) = 0;
};
