// Fuzz target: a connection's bytes against a routing table. The first byte sets the size of the
// reads the rest arrives in; a handler may kick or move the connection while its bytes are read.
#include "net/tests/NetFuzzSupport.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "world/WorldMessages.h"

// Replays the input as TCP reads of one connection into a NetServer and leaves the judging to
// crashes and sanitizers, since it checks no result itself. The connection is built by hand with
// id 3, so no socket is opened; its routing entries decide which message ids each target admits.
// The owner's handler can remove the connection during Consume, and for that reason the loop looks
// the id up again before each read. FuzzSeeds supplies streams that reach these paths from the
// start.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    CountingHandler owner;
    CountingHandler car;
    NetServer server;
    NetServer game;
    NetHostSpace space;
    space.ownerHandler = &owner;
    space.AttachServer(&server);
    NetConnection& connection = server.connections.emplace_back();
    connection.server = &server;
    connection.id = 3;
    connection.address = u"127.0.0.1";
    connection.GetEntry(0).allowed = {kxPingMessageName.id, kxProgressMessageName.id};
    RoutingEntry& carEntry = connection.GetEntry(5);
    carEntry.handler = &car;
    carEntry.allowed = {kxCarInputName.id, kxPingMessageName.id};
    connection.GetEntry(7).allowed = {kxPingMessageName.id};
    owner.onMessage = [&](NameId id, const std::uint8_t* bytes, std::uint32_t count) {
        // The count is tested before bytes[0], so an empty progress payload is never read.
        if (id == kxProgressMessageName.id && count == 1 && bytes[0] == 0xFF) {
            server.Kick(3);
        } else if (id == kxProgressMessageName.id && count == 1 && bytes[0] == 0xFE) {
            server.MoveConnection(3, game);
        }
    };
    // Gives 1 to 2041 bytes a read: 0x00 feeds single bytes, 0x20 gives 32 x 8 + 1 = 257.
    const std::size_t chunk = static_cast<std::size_t>(data[0]) * 8 + 1;
    for (std::size_t offset = 1; offset < size && server.FindConnectionIndex(3) >= 0; offset += chunk) {
        const std::size_t count = std::min(chunk, size - offset);
        server.Consume(3, data + offset, static_cast<std::uint32_t>(count));
    }
    // Detaches while both servers and the handlers still exist.
    space.AttachServer(nullptr);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    const std::string ping = FuzzFrame(0, kxPingMessageName.id, std::string(1, '\x07'));
    const std::string input = FuzzFrame(5, kxCarInputName.id, std::string(5, '\x01'));
    // Target 7 admits the ping, target 9 has no entry, and target 0 does not list the car input,
    // so admitted and unlisted messages share one stream.
    const std::string stream = ping + input + FuzzFrame(7, kxPingMessageName.id, "x") +
                               FuzzFrame(9, kxPingMessageName.id, "x") +
                               FuzzFrame(0, kxCarInputName.id, "xxxxx");
    seeds.push_back({"split-1", std::string(1, '\0') + stream});
    seeds.push_back({"whole", std::string(1, '\x20') + stream});
    // The ping after the 0xFF report is in the same 257-byte read, so bytes are still left over
    // when the handler kicks.
    seeds.push_back(
        {"kick", std::string(1, '\x20') + ping + FuzzFrame(0, kxProgressMessageName.id, "\xFF") + ping});
    seeds.push_back(
        {"move", std::string(1, '\x20') + ping + FuzzFrame(0, kxProgressMessageName.id, "\xFE") + ping});
    // A length of 2^31 is negative as a signed 32-bit value and far beyond the bytes that follow.
    const NetMessageHeader bad{0, kxPingMessageName.id, 0x80000000u};
    seeds.push_back({"bad-length", std::string(1, '\x20') + ping +
                                       std::string(reinterpret_cast<const char*>(&bad), sizeof bad)});
    // 0x7F makes reads of 1017 bytes, so this longer message is split near its end.
    seeds.push_back(
        {"long", std::string(1, '\x7F') + FuzzFrame(0, kxPingMessageName.id, std::string(1012, 'a'))});
}
