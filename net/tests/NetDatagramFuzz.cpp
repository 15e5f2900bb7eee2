// Fuzz target: datagrams from outside: a UDP registration request at a server with a connection, an
// announcement at a broadcast listener, and an ICMP reply. The first byte picks the reader.
#include "game/MPPayloads.h"
#include "net/IcmpEcho.h"
#include "net/tests/NetFuzzSupport.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cstring>

namespace {
// A socket value that names no open socket: closing or writing it fails harmlessly.
constexpr winsock::SOCKET NO_SOCKET = 0x7FFFFFF0;
} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    // There must be a first byte to pick the reader.
    if (size == 0) {
        return;
    }
    const std::uint8_t* bytes = data + 1;
    // Zero for a one-byte input, so the readers are also tried with an empty datagram.
    const std::uint32_t count = static_cast<std::uint32_t>(size - 1);
    winsock::sockaddr_in from{};
    from.sin_family = winsock::AF_INET;
    from.sin_port = winsock::htons(5600);
    from.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
    switch (data[0] % 3) {
        case 0: {
            CountingHandler owner;
            NetServer server;
            NetHostSpace space;
            space.ownerHandler = &owner;
            space.AttachServer(&server);
            // Put into the list by hand, with no real accept. Its id is the one the first seed
            // asks for, and its address is the one the datagram comes from.
            NetConnection& connection = server.connections.emplace_back();
            connection.server = &server;
            connection.id = 3;
            connection.address = u"127.0.0.1";
            connection.tcp = NO_SOCKET;
            server.ConsumeDatagram(bytes, count, from);
            // Takes the made-up socket value away again before the server is destroyed. This
            // relies on ConsumeDatagram leaving the connection in the list.
            server.connections[0].tcp = winsock::INVALID_SOCKET;
            space.AttachServer(nullptr);
            break;
        }
        case 1: {
            CountingHandler owner;
            NetClient client;
            NetClientSpace space;
            space.ownerHandler = &owner;
            space.AttachClient(&client);
            client.ConsumeBroadcast(bytes, count, from);
            break;
        }
        default: {
            std::uint16_t identifier = 0;
            // The identifier overlaps the input: its first byte in memory is the picking byte, its
            // second the first byte of the reply. With a one-byte input the second stays zero.
            std::memcpy(&identifier, data, std::min<std::size_t>(size, sizeof identifier));
            // volatile keeps the result from being optimized away.
            volatile bool reply = IcmpIsEchoReply(bytes, count, identifier);
            (void)reply;
            break;
        }
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // The length 16 is the 12-byte header plus the 4-byte connection id.
    UDPConnectDatagram request{{UDP_CONNECT_TARGET, kxUDPConnectName.id, 16}, 3};
    seeds.push_back(
        {"udpconnect", std::string(1, '\0') + std::string(reinterpret_cast<const char*>(&request), 16)});
    // The same request for an id that no connection here has.
    request.connectionId = 0;
    seeds.push_back(
        {"udpconnect-0", std::string(1, '\0') + std::string(reinterpret_cast<const char*>(&request), 16)});
    AnnouncementDatagram announcement{};
    announcement.port = 5600;
    WriteWireText(announcement.serverText, u"Server");
    seeds.push_back(
        {"announcement", std::string(1, '\x01') +
                             std::string(reinterpret_cast<const char*>(&announcement), sizeof announcement)});
    // An IPv4 header of 20 bytes and an ICMP header of 8; the zero type byte marks an echo reply.
    std::string reply(28, '\0');
    reply[0] = 0x45;
    seeds.push_back({"icmp-reply", std::string(1, '\x02') + reply});
}
