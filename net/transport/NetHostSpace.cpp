/*
 * Ties a scene of objects to a transport endpoint, once for the server side and once for the
 * client side. Outgoing messages pass straight to the attached endpoint; incoming ones go to the
 * owner handler or to the object found by id. The tie is a pair of raw pointers, one on each side,
 * which the attach calls keep in step and the destructors undo, so that an endpoint is not left
 * pointing at a destroyed space.
 */
#include "net/transport/NetHostSpace.h"

#include "core/objects/MessageHandler.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetServer.h"

NetHostSpace::~NetHostSpace() {
    AttachServer(nullptr);
}

bool NetHostSpace::HasHandler(std::uint32_t objectId, NameId messageId) {
    return HasHandlerById(objectId, messageId);
}

void NetHostSpace::Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                        std::uint32_t connection) {
    if (server != nullptr) {
        server->Send(target, messageId, payload, size, connection);
    }
}

void NetHostSpace::SendUnreliable(std::uint32_t target, NameId messageId, const void* payload,
                                  std::uint32_t size, std::uint32_t connection) {
    if (server != nullptr) {
        server->SendUnreliable(target, messageId, payload, size, connection);
    }
}

// For a message from a peer, flags holds the id of the connection it came from; the handler
// replies by passing that id to Send.
void NetHostSpace::Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size,
                           std::uint32_t flags) {
    if (target == 0) {
        if (ownerHandler != nullptr) {
            ownerHandler->HandleMessage(messageId, payload, size, flags);
        }
        return;
    }
    if (MessageHandler* object = Find(target); object != nullptr) {
        object->HandleMessage(messageId, payload, size, flags);
    }
}

void NetHostSpace::AttachServer(NetServer* attached) {
    // The old server's back pointer is cleared only while it still names this space. If another
    // space has taken that server over, the newer link stays intact.
    if (server != nullptr && server->owner == this) {
        server->owner = nullptr;
    }
    server = attached;
    if (server != nullptr) {
        server->owner = this;
    }
}

NetClientSpace::~NetClientSpace() {
    AttachClient(nullptr);
}

bool NetClientSpace::HasHandler(std::uint32_t objectId, NameId messageId) {
    return HasHandlerById(objectId, messageId);
}

void NetClientSpace::Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                          std::uint32_t connection) {
    (void)connection;
    if (client != nullptr) {
        client->SendMessage(target, messageId, payload, size);
    }
}

void NetClientSpace::Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size) {
    if (target == 0) {
        return;
    }
    // Object ids from NewId start at 3, which leaves 1 free to mean the owner.
    if (target == 1) {
        if (ownerHandler != nullptr) {
            ownerHandler->HandleMessage(messageId, payload, size, 0);
        }
        return;
    }
    if (MessageHandler* object = Find(target); object != nullptr) {
        object->HandleMessage(messageId, payload, size, 0);
    }
}

void NetClientSpace::AttachClient(NetClient* attached) {
    if (client != nullptr && client->owner == this) {
        client->owner = nullptr;
    }
    client = attached;
    if (client != nullptr) {
        client->owner = this;
    }
}
