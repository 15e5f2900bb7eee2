// Fuzz target: bytes into one connection of the lobby service, the first byte choosing whether it is
// logged in as Demo1 first; the same bytes also go through the readers of its own files.
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/lobby-service/LobbyData.h"
#include "tools/lobby-service/LobbyService.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Feeds arbitrary bytes to a running lobby service and to the readers of its text formats.
// FuzzInit starts the one service that the inputs share, FuzzSeeds supplies well-formed inputs to
// begin from, and FuzzOne splits an input into a choosing byte and the rest. Since the service
// lives on between inputs, what one input changes can still be there for the next.
std::unique_ptr<lobby::LobbyService> service;

std::string Frame(const std::string& message) {
    return lobby::MakeFrame(message);
}

} // namespace

void FuzzInit() {
    lobby::LobbySettings settings;
    settings.dataFolder = (std::filesystem::temp_directory_path() / "lobby-frame-fuzz").string();
    settings.port = 0;
    settings.webPort = 0;
    // One round of PBKDF2 keeps the password work at its smallest, so the time goes into the
    // inputs.
    settings.hashIterations = 1;
    settings.log = [](const std::string&) {};
    service = std::make_unique<lobby::LobbyService>(settings);
    if (!service->Start()) {
        // Without a running service there is nothing to feed, so a failed start ends the run
        // loudly.
        __builtin_trap();
    }
    // Stopped before the socket layer's own statics go.
    std::atexit([] { service.reset(); });
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // The leading 1 has its low bit set, which makes FuzzOne choose Demo1; the frames after it
    // then act as a logged-in player's.
    seeds.push_back({"enter", "\x01" + Frame("<EnterRoom RoomID=\"PM1\" FullRoomThrowsError=\"true\"/>") +
                                  Frame("<SignIn/>") + Frame("<SendTextMessage Text=\"SABpAA==\"/>") +
                                  Frame("<SignOut/>") + Frame("<LeaveRoom RoomID=\"PM1\"/>")});
    seeds.push_back({"search", "\x01" +
                                   Frame("<RegisterSearchRooms  LobbySection=\"PlayMoney\" Track=\"Spr\"/>") +
                                   Frame("<GetRoomFilters Language=\"English\" LobbySection=\"RealMoney\" "
                                         "OnlyDefault=\"false\"/>") +
                                   Frame("<SearchUsers UserName=\"Demo\"/>") +
                                   Frame("<SearchRoom RoomId=\"PM2\" EmptyRoomThrowsError=\"false\"/>")});
    seeds.push_back(
        {"results", "\x01" + Frame("<SaveGameResults GameId=\"1\" Status=\"Success\"><Room Id=\"PM1\" "
                                   "StartTime=\"\" EndTime=\"\"><Users><User Name=\"Demo1\" "
                                   "Position=\"1\" Time=\"1:00.00\"/></Users></Room></SaveGameResults>")});
    seeds.push_back(
        {"login", "\x00" + Frame("<Login SessionId=\"\" Magic=\"KARVANTIS-ONLINE-1\" Username=\"AAAA\" "
                                 "Password=\"AAAA\"/>")});
    seeds.push_back({"filters",
                     "\x00<Filters><Section LobbySection=\"PlayMoney\"><RoomFilter Name=\"City\">"
                     "<RoomFilterValue Name=\"All\" IsDefault=\"true\"/></RoomFilter></Section></Filters>"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !service) {
        return;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)service->FeedBytes(rest, (data[0] & 1) != 0 ? "Demo1" : "");
    std::vector<lobby::FilterSection> sections;
    std::string why;
    (void)lobby::ReadFiltersXml(rest, sections, why);
    std::vector<std::string> errors;
    std::vector<lobby::UpdateEntry> updates;
    lobby::ReadUpdates(rest, updates, errors);
    std::vector<lobby::ScoreEntry> scores;
    lobby::ReadScores(rest, scores, errors);
    std::u16string wide;
    // Whatever the decoder accepts must encode back to the same characters. "SABpAA==" does;
    // "SABpAB==" holds the same four bytes with a stray bit in the padding, so accepting it would
    // trap here.
    if (lobby::DecodeWideBase64(rest, wide) && lobby::EncodeWideBase64(wide) != rest) {
        __builtin_trap();
    }
}
