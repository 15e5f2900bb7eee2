// Fuzz target: the session's messages into the career's front end. Each record of the input is a
// handler (byte 0), whether the link hosts (byte 1), the sender's connection (bytes 2 to 5) and a
// payload of the size bytes 6 and 7 give, taken from the rest; the records follow one another.
#include "frontend/career/CareerSession.h"
#include "frontend/career/RaceFunctions.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A link without a network: what the handlers send goes nowhere.
class QuietLink : public MPSessionLink {
public:
    // The answers are constants apart from IsHosting, which repeats the flag of the current
    // record, so no handler waits for a connection.
    bool Host(bool) override { return true; }
    bool Join(std::uint32_t) override { return false; }
    void ListenLocal() override {}
    void ListServers() override {}
    void UpdateServer() override {}
    void Teardown() override { game = DefaultGameDescription(); }
    bool IsHosting() const override { return hosting; }
    bool IsClient() const override { return true; }
    bool Kick(std::uint32_t) override { return false; }
    int FindConnectionIndex(std::uint32_t) const override { return -1; }
    void SendToClients(std::uint32_t, NameId, const void*, std::uint32_t, std::uint32_t) override {}
    void SendToServer(std::uint32_t, NameId, const void*, std::uint32_t) override {}
    // Kept, unlike what is sent, so that code reading the link's player afterwards finds the id it
    // was given.
    void SetOwnConnectionId(std::uint32_t id) override { player.connectionId = id; }
    void HandOver(kxGameRoot&) override {}
    void Tick(float) override {}

    bool hosting = false;
};

using Handler = void (CareerSessionFrontEnd::*)(MPSessionLink&, const void*, std::uint32_t, std::uint32_t);
// The position in this table is the number a record's byte 0 gives, and FuzzSeeds relies on it: 1
// is OnConnect, 8 is OnChat. A handler inserted in the middle would make the seeds reach other
// handlers.
const Handler HANDLERS[] = {
    &CareerSessionFrontEnd::OnServerMessage,
    &CareerSessionFrontEnd::OnConnect,
    &CareerSessionFrontEnd::OnDisconnect,
    &CareerSessionFrontEnd::OnMPLogin,
    &CareerSessionFrontEnd::OnMPLogout,
    &CareerSessionFrontEnd::OnPing,
    &CareerSessionFrontEnd::OnMPPlayerMessage,
    &CareerSessionFrontEnd::OnMPGameMessage,
    &CareerSessionFrontEnd::OnChat,
    &CareerSessionFrontEnd::OnMPStart,
    &CareerSessionFrontEnd::OnMPPushLink,
    &CareerSessionFrontEnd::OnMPPopLink,
    &CareerSessionFrontEnd::OnMPReady,
};
constexpr std::size_t HANDLER_COUNT = sizeof HANDLERS / sizeof HANDLERS[0];

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    // The starter outlives the call, while the stack, the front end and the link are new for each
    // input. Its request flag is therefore cleared at the end, or one input would affect the next.
    static kxRaceStart* starter = new kxRaceStart();
    MenuStack stack;
    CareerSessionFrontEnd frontEnd;
    frontEnd.stack = &stack;
    frontEnd.starter = starter;
    QuietLink link;
    std::size_t at = 0;
    // The payload length is cut to what is left, so at never passes size and the unsigned
    // subtraction cannot wrap. With 20 bytes and a first record claiming 100, the payload becomes
    // 12 bytes, at ends on 20 and the loop stops. A tail shorter than a header is dropped.
    while (size - at >= 8) {
        // The remainder makes any byte a valid index: with 13 handlers, 14 calls OnConnect just as
        // 1 does.
        const Handler handler = HANDLERS[data[at] % HANDLER_COUNT];
        link.hosting = (data[at + 1] & 1) != 0;
        std::uint32_t connection = 0;
        std::memcpy(&connection, data + at + 2, sizeof connection);
        // Low byte first: 0x14 followed by 0x01 gives 276.
        std::size_t length = static_cast<std::size_t>(data[at + 6] | data[at + 7] << 8);
        at += 8;
        length = std::min(length, size - at);
        // A payload of its own, so that a read past its size shows.
        std::vector<std::uint8_t> payload(data + at, data + at + length);
        if (handler == &CareerSessionFrontEnd::OnServerMessage) {
            // The session hands this one over as its own record.
            ServerMessageRecord record;
            // An empty vector may give a null pointer, which memcpy must not receive even for zero
            // bytes.
            if (!payload.empty()) {
                std::memcpy(record.game.data(), payload.data(), std::min(payload.size(), record.game.size()));
            }
            record.serverId = connection;
            (frontEnd.*handler)(link, &record, sizeof record, 0);
        } else {
            (frontEnd.*handler)(link, payload.empty() ? nullptr : payload.data(),
                                static_cast<std::uint32_t>(length), connection);
        }
        at += length;
    }
    // The two records are filled after the last message, so that whatever state the messages left
    // is read back as well.
    MPPlayerMessage record{};
    frontEnd.FillPlayerRecord(link, record);
    frontEnd.FillGameDescription(link, link.game);
    starter->startRequested = 0;
}

namespace {

// Builds the header that FuzzOne's loop takes apart. The size has two bytes, so a payload must
// stay below 65536 bytes.
std::string Record(std::uint8_t handler, bool hosting, std::uint32_t connection, const std::string& payload) {
    std::string bytes(8, '\0');
    bytes[0] = static_cast<char>(handler);
    bytes[1] = hosting ? 1 : 0;
    std::memcpy(bytes.data() + 2, &connection, sizeof connection);
    bytes[6] = static_cast<char>(payload.size() & 0xFF);
    bytes[7] = static_cast<char>(payload.size() >> 8);
    return bytes + payload;
}

std::string Bytes(const void* data, std::size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

} // namespace

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    MPGameMessage game = DefaultGameDescription();
    game.playerCount = 2;
    game.fixedCar = 1;
    game.fixedTuning = 1;
    MPPlayerMessage player{};
    // The name is filled to its last character, leaving no terminator.
    std::fill(std::begin(player.playerName), std::end(player.playerName), u'x');
    const std::uint32_t four = 4;
    // Four bytes are the two characters without their terminator.
    const std::string chat = Bytes(u"hi", 4);
    // Two clients connect, 5 sends its player data, 6 chats, then 5 reports ready and disconnects.
    seeds.push_back({"host", Record(1, true, 5, "") + Record(1, true, 6, "") +
                                 Record(6, true, 5, Bytes(&player, sizeof player)) +
                                 Record(8, true, 6, chat) + Record(12, true, 5, "\1") +
                                 Record(2, true, 5, "")});
    seeds.push_back({"client", Record(3, false, 0, Bytes(&four, 4)) +
                                   Record(7, false, 0, Bytes(&game, sizeof game)) +
                                   Record(8, false, 0, chat) + Record(9, false, 0, Bytes(&four, 4)) +
                                   Record(5, false, 0, "\7") + Record(11, false, 0, "\0")});
    seeds.push_back({"links", Record(10, false, 0, Bytes(u"..\\Main", 14)) + Record(4, false, 0, "\0") +
                                  Record(0, false, 9, Bytes(&game, 276)) + Record(0, true, 9, "")});
}
