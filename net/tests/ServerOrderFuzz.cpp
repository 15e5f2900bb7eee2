// Fuzz target: game orders, joins, progress reports, disconnects and connection filters through the
// dedicated server module's handlers. The first byte sets the IP filter (bit 0) and lobby games (bit 1);
// then records follow, each an operation byte and its fields: 0 an order (city, track, game id, room id,
// then up to 8 users of name, session id, URL and slot; texts a length byte and that many units), 1 a
// join (a two-byte size, the bytes, a connection byte), 2 a progress report (a size byte, the bytes, a
// connection byte), 3 a disconnect (a connection byte), 4 a filter (an address text), 5 a lobby host's
// game (a two-byte size, the bytes, a connection byte).
#include "game/GameNet.h"
#include "game/MPPayloads.h"
#include "net/lobby/LobbyWire.h"
#include "net/server/ServerMLP.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One module serves all inputs. FuzzOne resets its two flags and waitingGames, so whatever else
// the handlers keep carries over from one input to the next.
kxServerMLP* module = nullptr;
FuzzWriteFolder* folder = nullptr;

// At exit, before the engine's globals go: the module (its worker joined), then the folder.
void Release() {
    delete module;
    module = nullptr;
    delete folder;
    folder = nullptr;
}

// Reading past the end never fails: Byte gives 0, while Text and Bytes come back shorter. A record
// cut off anywhere therefore still turns into a handler call.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool More() const { return at < size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    // Each input byte becomes one unit, so a text holds only units from 0 to 255. The bytes 3,
    // 'A', 'b' at the very end of the input give "Ab".
    WString Text() {
        const std::size_t length = Byte();
        WString text;
        for (std::size_t i = 0; i < length && at < size; ++i) {
            text.push_back(static_cast<char16_t>(data[at++]));
        }
        return text;
    }
    std::string Bytes(std::size_t count) {
        // The subtraction cannot wrap, because at never passes size: Byte and Text step only while
        // it is below, and this cap bounds the step made here.
        count = std::min(count, size - at);
        std::string bytes(reinterpret_cast<const char*>(data + at), count);
        at += count;
        return bytes;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// Writes what Input::Text reads: "City" becomes the byte 4 and its four letters. The length has a
// single byte, so a text must stay within 255 bytes.
std::string TextField(const std::string& text) {
    return std::string(1, static_cast<char>(text.size())) + text;
}

} // namespace

void FuzzInit() {
    // Lives for the process: the module's caches and its log files.
    folder = new FuzzWriteFolder();
    // The "join" seed's order names this city and track, and the lobby seed's scriptPath names
    // this file.
    folder->Write("Scripts/City/Track.kxScript", "script bytes");
    // These are set before the module is constructed, so its constructor already finds them if it
    // looks.
    for (const auto& [name, value] : {std::pair{u"ThreadCount", u"1"}, std::pair{u"ListenPort", u"0"},
                                      std::pair{u"AllowUDP", u"0"}, std::pair{u"VOX_COUNT", u"0"}}) {
        ConsoleVariables.Set(name, value);
    }
    module = new kxServerMLP();
    // Exit handlers and static destructors run in reverse order of registration. Registering after
    // the module is built makes Release run before the destruction of any static constructed by
    // then.
    std::atexit(Release);
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (module == nullptr) {
        FuzzInit();
    }
    Input input(data, size);
    const std::uint8_t flags = input.Byte();
    module->ipFilter = flags & 1;
    module->allowLobbyGames = (flags >> 1) & 1;
    while (input.More()) {
        // The remainder gives every byte an operation: 6 is an order again, 11 a lobby host's
        // game. Each round takes at least this byte, so the loop ends.
        switch (input.Byte() % 6) {
            case 0: {
                kxVOXCreateGame order;
                order.city = input.Text();
                order.track = input.Text();
                order.gameId = input.Text();
                order.roomId = input.Text();
                const std::size_t users = input.Byte() % 9;
                for (std::size_t i = 0; i < users; ++i) {
                    VoxCreateGameUser user;
                    user.userName = input.Text();
                    user.sessionId = input.Text();
                    user.url = input.Text();
                    const std::uint8_t slot = input.Byte();
                    user.slot = slot == 0xFF ? -1 : slot;
                    order.users.push_back(user);
                }
                // The handler gets the live object with its texts, not wire bytes, so sizeof is
                // the right size however long the texts are.
                module->HandleMessage(kxVOXCreateGameName.id, &order, sizeof order, 0);
                break;
            }
            case 1: {
                const std::size_t count = input.Byte() | (static_cast<std::size_t>(input.Byte()) << 8);
                // A size beyond the rest of the input takes what is left, and the handler is told
                // the real count; the connection byte then reads as 0.
                std::string bytes = input.Bytes(count);
                module->HandleMessage(kxJoinGameMessageName.id, bytes.data(),
                                      static_cast<std::uint32_t>(bytes.size()), input.Byte());
                break;
            }
            case 2: {
                std::string bytes = input.Bytes(input.Byte());
                module->HandleMessage(kxProgressMessageName.id, bytes.data(),
                                      static_cast<std::uint32_t>(bytes.size()), input.Byte());
                break;
            }
            case 3: {
                std::uint8_t unused = 0;
                module->HandleMessage(kxDisconnectMessageName.id, &unused, sizeof unused, input.Byte());
                break;
            }
            case 4: {
                FilterConnectionRecord record;
                record.address = input.Text();
                module->HandleMessage(kxFilterConnectionName.id, &record, sizeof record, 0);
                break;
            }
            default: {
                const std::size_t count = input.Byte() | (static_cast<std::size_t>(input.Byte()) << 8);
                std::string bytes = input.Bytes(count);
                module->HandleMessage(kxCreateGameMessageName.id, bytes.data(),
                                      static_cast<std::uint32_t>(bytes.size()), input.Byte());
                break;
            }
        }
    }
    // Entries left here would meet the next input, whose result would then depend on the one
    // before it.
    module->waitingGames.clear();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // The zero byte needs the counted constructor: a "\0" literal would convert to an empty string
    // and shift every later field. The closing \2 is the user count.
    std::string order = std::string(1, '\0') + TextField("City") + TextField("Track") + TextField("G1") +
                        TextField("Room1") + std::string(1, '\2');
    order += TextField("Ann") + TextField("session-ann") + TextField("127.0.0.1") + std::string(1, '\0');
    // The slot byte 0xFF arrives as -1, while Ann's 0 stays 0.
    order += TextField("Bob") + TextField("session-bob") + TextField("127.0.0.1") + std::string(1, '\xFF');
    JoinGameMessage join{};
    // Room and session ids differ from the order's "Room1" and "session-ann" in case alone, so the
    // seed exercises how ids are compared.
    WriteWireText(join.roomId, u"room1");
    WriteWireText(join.sessionId, u"SESSION-ANN");
    WriteWireText(join.carName, u"Car");
    float bad = 0.0f;
    // All exponent bits and the top fraction bit are set, which is a quiet NaN. It goes into the
    // first float's worth of carSetup.
    const std::uint32_t nan = 0x7FC00000u;
    std::memcpy(&bad, &nan, sizeof bad);
    std::memcpy(join.carSetup, &bad, sizeof bad);
    const std::string joinBytes(reinterpret_cast<const char*>(&join), sizeof join);
    const auto joinRecord = [](const std::string& bytes, char connection) {
        // The size goes low byte first: 647 is 0x0287, written as 0x87, 0x02. More than 65535
        // bytes would not fit the field.
        return std::string(1, '\1') + static_cast<char>(bytes.size() & 0xFF) +
               static_cast<char>(bytes.size() >> 8) + bytes + connection;
    };
    const std::string progress = std::string(1, '\2') + std::string(1, '\1') + "\x80" + "\x05";
    const std::string disconnect = std::string(1, '\3') + "\x05";
    const std::string filter = std::string(1, '\4') + TextField("127.0.0.1");
    // Join, progress report and disconnect all use connection 5, so they act on one peer in turn.
    seeds.push_back(
        {"join", std::string(1, '\0') + order + filter + joinRecord(joinBytes, 5) + progress + disconnect});
    seeds.push_back({"filtered", std::string(1, '\1') + order + filter + joinRecord(joinBytes, 5)});
    // The size field is taken from the cut string, so the record itself parses and the handler is
    // the one to meet the short payload.
    seeds.push_back({"short-join", std::string(1, '\0') + order + joinRecord(joinBytes.substr(0, 647), 6)});
    auto create = std::make_unique<LobbyCreateGameMessage>();
    // The object is dumped as raw bytes below, so its padding has to be zero too for the seed to
    // be the same each time.
    std::memset(create.get(), 0, sizeof *create);
    create->gameId = 4711;
    WriteWireText(create->scriptPath, u"Scripts\\City\\Track.kxScript");
    for (std::uint32_t i = 0; i < 2; ++i) {
        // The players get connection ids 7 and 8; the guest's join below names the second one with
        // the session id "8" and the game with the room id "4711".
        create->players[i].connectionId = 7 + i;
        WriteWireText(create->players[i].address, u"127.0.0.1");
        WriteWireText(create->players[i].playerName, i == 0 ? u"Host" : u"Guest");
        WriteWireText(create->players[i].carName, u"Car");
    }
    std::memcpy(create->players[1].carSetup, &bad, sizeof bad);
    const std::string createBytes(reinterpret_cast<const char*>(create.get()), sizeof *create);
    const auto createRecord = [](const std::string& bytes, char connection) {
        return std::string(1, '\5') + static_cast<char>(bytes.size() & 0xFF) +
               static_cast<char>(bytes.size() >> 8) + bytes + connection;
    };
    JoinGameMessage guest{};
    WriteWireText(guest.roomId, u"4711");
    WriteWireText(guest.sessionId, u"8");
    const std::string guestBytes(reinterpret_cast<const char*>(&guest), sizeof guest);
    // Flag byte 3 turns on both the filter and lobby games. The same game is then sent again from
    // connection 7, and a copy cut to 6663 bytes from connection 8.
    seeds.push_back({"lobby-game", std::string(1, '\3') + createRecord(createBytes, 5) +
                                       joinRecord(guestBytes, 6) + createRecord(createBytes, 7) +
                                       createRecord(createBytes.substr(0, 6663), 8)});
    // City, track and game id hold characters with a meaning in file paths: dots, a slash and a
    // colon. The order has no users.
    seeds.push_back({"bad-order", std::string(1, '\0') + std::string(1, '\0') + TextField("..") +
                                      TextField("a/b") + TextField("G:1") + TextField("R") +
                                      std::string(1, '\0')});
}
