#pragma once
// The object spaces of a networked game: the server's (NetHostSpace) and a client's (NetClientSpace).
// Each is a Scene whose ids start at 3 and binds its link to the objects and to an owner handler, which
// receives the transport's events and the messages addressed to the space itself. A space never owns
// its server or client.

#include "game/GameNet.h"

#include <cstdint>

class MessageHandler;
class NetClient;
class NetServer;

class NetHostSpace : public NetSpace {
public:
    NetHostSpace() { nextId = 3; }
    ~NetHostSpace() override;

    // An object with that id exists here and handles the message.
    bool HasHandler(std::uint32_t objectId, NameId messageId);
    std::uint32_t NewId() override { return nextId++; }

    // Frames the message for one connection, or every one with connection 0; nothing without a server.
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connection) override;
    void SendUnreliable(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                        std::uint32_t connection) override;
    // Target 0 to the owner handler, any other to the object of that id when there is one.
    void Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size,
                 std::uint32_t flags);
    // Links both ways; null detaches.
    void AttachServer(NetServer* attached);

    MessageHandler* ownerHandler = nullptr;
    NetServer* server = nullptr;
};

class NetClientSpace : public NetSpace {
public:
    NetClientSpace() { nextId = 3; }
    ~NetClientSpace() override;

    bool HasHandler(std::uint32_t objectId, NameId messageId);
    std::uint32_t NewId() override { return nextId++; }

    // One framed message to the server; the connection is ignored.
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connection) override;
    // Target 1 to the owner handler, 0 ignored, any other to the object of that id; flags 0.
    void Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size);
    void AttachClient(NetClient* attached);

    MessageHandler* ownerHandler = nullptr;
    NetClient* client = nullptr;
};
