/*
 * An in-memory network that joins one server and several clients within a process, for tests.
 * Spaces on both sides turn each Send into a message in one shared queue, and nothing arrives
 * until a link's Tick calls Deliver. Delivery then hands each message to the owner of the
 * receiving side or to an object in its scene. The hub also keeps a log of what was sent, flushed,
 * admitted and opened, which tests can inspect.
 */
#include "game/tests/LoopbackNet.h"

#include "core/objects/MessageHandler.h"

#include <algorithm>

namespace {

class LoopbackSpace : public NetSpace {
public:
    LoopbackSpace(LoopbackNet& hub, bool serverSide, std::uint32_t connectionId)
        : net(hub), server(serverSide), id(connectionId) {
        // Each space counts its ids on its own from 3, so the server and the clients can give out
        // equal ones.
        nextId = 3;
    }
    ~LoopbackSpace() override {
        // The hub is cleared only if it still points to this space; a server space created later
        // keeps its place.
        if (server && net.serverScene == this) {
            net.serverScene = nullptr;
            net.serverOwner = nullptr;
        } else if (!server) {
            net.clientScenes.erase(id);
            net.clientOwners.erase(id);
        }
    }
    std::uint32_t NewId() override { return nextId++; }
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connection) override {
        LoopbackNet::Message message;
        message.fromServer = server;
        message.target = target;
        message.messageId = messageId;
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        // The bytes are copied, so the caller's payload may go away before the delivery.
        message.payload.assign(bytes, bytes + size);
        // From the server this is the destination. From a client it is the sender's own id, and
        // the argument is ignored.
        message.connection = server ? connection : id;
        net.Queue(std::move(message));
    }

    LoopbackNet& net;
    bool server;
    std::uint32_t id;
};

class LoopbackServer : public NetServerLink {
public:
    explicit LoopbackServer(LoopbackNet& hub) : net(hub) {}
    void Tick(float, bool pump) override {
        // The queue is shared, so a pumping server tick also delivers what is meant for clients,
        // and a client's tick delivers what is meant for the server.
        if (pump) {
            net.Deliver();
        }
    }
    NetSpace* CreateSpace(MessageHandler& owner) override {
        auto* space = new LoopbackSpace(net, true, 0);
        net.serverScene = space;
        net.serverOwner = &owner;
        return space;
    }
    std::vector<std::uint32_t> Connections() const override {
        std::vector<std::uint32_t> ids;
        // A client counts as connected from the moment it creates its space. The ids come out in
        // ascending order, as the map keeps them.
        for (const auto& [id, owner] : net.clientOwners) {
            ids.push_back(id);
        }
        return ids;
    }
    void FlushConnection(std::uint32_t connection) override { net.flushed.push_back(connection); }
    void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) override {
        net.admitted.push_back({connection, objectId, messageId});
    }
    void Close() override {}

    LoopbackNet& net;
};

class LoopbackClient : public NetClientLink {
public:
    LoopbackClient(LoopbackNet& hub, std::uint32_t connectionId) : net(hub), id(connectionId) {}
    void Tick(float) override { net.Deliver(); }
    NetSpace* CreateSpace(MessageHandler& owner) override {
        auto* space = new LoopbackSpace(net, false, id);
        net.clientScenes[id] = space;
        net.clientOwners[id] = &owner;
        return space;
    }
    // Stays 0 until OpenChannel confirms an id, even though the link knows its own from the start.
    std::uint32_t ConnectionId() const override { return confirmed; }
    void OpenChannel(std::uint32_t connectionId) override {
        confirmed = connectionId;
        net.opened.push_back(connectionId);
    }
    void Close() override {}

    LoopbackNet& net;
    std::uint32_t id;
    std::uint32_t confirmed = 0;
};

void DeliverTo(Scene* scene, MessageHandler* owner, const LoopbackNet::Message& message,
               std::uint32_t flags) {
    // Targets up to TARGET_FRONT_END mean the owner; higher ones are object ids in the scene.
    // Without a scene or a matching object the message is dropped silently.
    MessageHandler* receiver = message.target <= TARGET_FRONT_END ? owner
                               : scene != nullptr                 ? scene->Find(message.target)
                                                                  : nullptr;
    if (receiver != nullptr) {
        // Handlers take a payload they may write to, so each receiver of a broadcast gets its own
        // copy.
        std::vector<std::uint8_t> bytes = message.payload;
        receiver->HandleMessage(message.messageId, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                flags);
    }
}

} // namespace

std::unique_ptr<NetServerLink> LoopbackNet::MakeServer() {
    return std::make_unique<LoopbackServer>(*this);
}

std::unique_ptr<NetClientLink> LoopbackNet::MakeClient(std::uint32_t connectionId) {
    return std::make_unique<LoopbackClient>(*this, connectionId);
}

void LoopbackNet::Queue(Message message) {
    // The log keeps each message for SentWith, while the queue is emptied by the next Deliver.
    sent.push_back(message);
    queue.push_back(std::move(message));
}

void LoopbackNet::Deliver() {
    std::vector<Message> delivering;
    // The swap leaves an empty queue behind, so messages sent by a handler wait for the next
    // Deliver and do not disturb the loop below.
    delivering.swap(queue);
    for (const Message& message : delivering) {
        Receive(message);
    }
}

void LoopbackNet::Receive(const Message& message) {
    if (!message.fromServer) {
        // The server's handler gets the sender's connection as its flags; clients get 0.
        DeliverTo(serverScene, serverOwner, message, message.connection);
        return;
    }
    // Copies: a receiver may connect or disconnect while it handles the message.
    const std::map<std::uint32_t, MessageHandler*> owners = clientOwners;
    for (const auto& [id, owner] : owners) {
        if (message.connection == ALL_CONNECTIONS || message.connection == id) {
            // The scene is looked up afresh, since an earlier receiver of this message may have
            // destroyed that client's space.
            auto scene = clientScenes.find(id);
            DeliverTo(scene != clientScenes.end() ? scene->second : nullptr, owner, message, 0);
        }
    }
}

// Returns copies in the order of sending, whether or not they have been delivered yet.
std::vector<LoopbackNet::Message> LoopbackNet::SentWith(NameId messageId) const {
    std::vector<Message> found;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(found),
                 [messageId](const Message& message) { return message.messageId == messageId; });
    return found;
}
