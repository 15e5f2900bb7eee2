#pragma once
// Test support: the transport in one process. One server side and any number of clients, each a game
// context with its links; messages queue and reach the other side when its link ticks (or at Deliver),
// each with the sender's connection in the flags: 0 from the server, the client's id from a client.
// Every message sent is also kept in `sent`.

#include "core/NameId.h"
#include "game/GameNet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class LoopbackNet {
public:
    struct Message {
        bool fromServer = false;
        std::uint32_t target = 0;
        NameId messageId = 0;
        std::vector<std::uint8_t> payload;
        std::uint32_t connection = 0; // from the server: the addressed connection (0: all); else the sender
    };

    // The server link; its space's owner is the host's (or server game's) context.
    std::unique_ptr<NetServerLink> MakeServer();
    // A client link with that connection id (a host connects to itself as well).
    std::unique_ptr<NetClientLink> MakeClient(std::uint32_t connectionId);

    // Hands every queued message to its receiver, in order.
    void Deliver();
    // The messages sent with that id, in order.
    std::vector<Message> SentWith(NameId messageId) const;

    std::vector<Message> sent;
    std::vector<std::uint32_t> flushed; // FlushConnection calls
    std::vector<std::uint32_t> opened;  // OpenChannel calls
    // AdmitMessage calls: the routing entries the server made.
    struct Admission {
        std::uint32_t connection = 0;
        std::uint32_t objectId = 0;
        NameId messageId = 0;
    };
    std::vector<Admission> admitted;

    // Used by the links' spaces.
    void Queue(Message message);
    Scene* serverScene = nullptr;
    MessageHandler* serverOwner = nullptr;
    std::map<std::uint32_t, Scene*> clientScenes;
    std::map<std::uint32_t, MessageHandler*> clientOwners;

private:
    void Receive(const Message& message);

    std::vector<Message> queue;
};
