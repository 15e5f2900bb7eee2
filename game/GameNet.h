#pragma once
// The network transport as the game flow calls it: the server and client links of a networked game and
// the object spaces through which messages travel between machines. The network layer implements it;
// a local game runs without links in core's plain host space. Main thread (the transport delivers its
// messages inside the frame's network pump).

#include "core/NameId.h"
#include "core/objects/Scene.h"

#include <cstdint>
#include <vector>

class MessageHandler;

// The only messages the transport may deliver to the game context's handler, the sender's connection id
// in HandleMessage's flags (0 on a client: the server). kxGeometryAdd and kxGeometryDel carry a pointer
// and come only from this process.
extern const RegistryName kxDisconnectMessageName; // as the transport sends it; not read
extern const RegistryName kxConfirmMessageName;    // u32: this client's connection id
extern const RegistryName kxProgressMessageName;   // u8: progress x 255
extern const RegistryName kxPingMessageName;       // 1 byte, not read
extern const RegistryName kxAddPlayerMessageName;  // AddPlayerMessage (game/MPPayloads.h)

// Send targets: the other side's game context, and the connection's own front end.
inline constexpr std::uint32_t TARGET_CONTEXT = 0;
inline constexpr std::uint32_t TARGET_FRONT_END = 1;
// A connection id that addresses every connection.
inline constexpr std::uint32_t ALL_CONNECTIONS = 0;

// An object space attached to a link (NetHostSpace or NetClientSpace); its owner handler receives the
// transport's events and the messages addressed to target 0.
class NetSpace : public Scene {
public:
    // Frames the message and queues it for the object with that scene id on the other side: on a host
    // space on one connection, or on every connection with ALL_CONNECTIONS; a client space sends it to
    // the server and ignores the connection.
    virtual void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                      std::uint32_t connection) = 0;
    // The same over the connection's unreliable channel, which may drop it; spaces without one send it.
    virtual void SendUnreliable(std::uint32_t target, NameId messageId, const void* payload,
                                std::uint32_t size, std::uint32_t connection) {
        Send(target, messageId, payload, size, connection);
    }
};

// The server link (NetServer).
class NetServerLink {
public:
    virtual ~NetServerLink() = default;
    // Accepts new connections and checks time-outs; with pump set also receives and flushes every
    // connection.
    virtual void Tick(float dt, bool pump) = 0;
    // Delivers what the connections brought; links without their own receive tick with pump set.
    virtual void Receive() { Tick(0.0f, true); }
    // Sends what the connections' buffers hold; links that send at once have nothing to do.
    virtual void Flush() {}
    // A new host space attached to this server, owned by the caller; the owner receives its events.
    virtual NetSpace* CreateSpace(MessageHandler& owner) = 0;
    // The connection ids in order.
    virtual std::vector<std::uint32_t> Connections() const = 0;
    // Sends the connection's UDP buffer at once; nothing for an unknown connection.
    virtual void FlushConnection(std::uint32_t connection) = 0;
    // The connection's routing entry for the object admits the message.
    virtual void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) = 0;
    // The connection's routing entry for the object now delivers to the handler. The transport
    // overrides it; links without routing entries ignore it.
    virtual void RouteTo(std::uint32_t connection, std::uint32_t objectId, MessageHandler& handler) {
        (void)connection;
        (void)objectId;
        (void)handler;
    }
    // The connection's TCP buffer fill figure, as the transport counts it; 0 for links without one.
    virtual float BufferFill(std::uint32_t connection) const {
        (void)connection;
        return 0.0f;
    }
    // Flushes and disconnects every connection and closes the sockets; the object stays.
    virtual void Close() = 0;
};

// The client link (NetClient).
class NetClientLink {
public:
    virtual ~NetClientLink() = default;
    virtual void Tick(float dt) = 0;
    // Delivers what the server sent; links without their own receive tick.
    virtual void Receive() { Tick(0.0f); }
    // Sends what the send buffer holds.
    virtual void Flush() {}
    // A new client space attached to this client, owned by the caller.
    virtual NetSpace* CreateSpace(MessageHandler& owner) = 0;
    // The id the server gave this client (0 until confirmed).
    virtual std::uint32_t ConnectionId() const = 0;
    // Stores the id and opens the UDP channel for it.
    virtual void OpenChannel(std::uint32_t connectionId) = 0;
    // Closes the sockets; the owner then deletes the object.
    virtual void Close() = 0;
};
