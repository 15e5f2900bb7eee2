// The client's reading of one big room list: an OnSearchRooms of 500 rooms with 8 members each, parsed
// by a socketless client connection into the lobby state, and side by side in the same run the same
// bytes through bare expat (empty element handlers). Each runs REPEATS times after a warm-up. The last
// line: the reply's size, client_ms and expat_ms per reply, and ratio (client over expat). Not run by
// CTest.
#include "online/connection/VoxClientConnection.h"

#include <chrono>
#include <cstdio>
#include <expat.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ROOMS = 500;
constexpr int MEMBERS = 8;
constexpr int REPEATS = 40;

std::string RoomList() {
    std::string xml = "<OnSearchRooms>";
    for (int r = 0; r < ROOMS; ++r) {
        const std::string id = std::to_string(r);
        xml += "<Room ID=\"PM" + id +
               "\" LobbySection=\"PlayMoney\" City=\"Demo\" Weather=\"Night\" Track=\"Sprint\" "
               "League=\"Bronze\" Bet=\"1.00\" WinTable=\"Winner\" CurPlayers=\"8\" MinPlayers=\"2\" "
               "MaxPlayers=\"8\" Status=\"WaitingForRace\">";
        for (int m = 0; m < MEMBERS; ++m) {
            xml += "<User UserName=\"Player" + id + "_" + std::to_string(m) +
                   "\" League=\"Bronze\" Status=\"JoinedRoom\"/>";
        }
        xml += "</Room>";
    }
    return xml + "</OnSearchRooms>";
}

void XMLCALL NoStart(void*, const char*, const char**) {}
void XMLCALL NoEnd(void*, const char*) {}

double ExpatMs(const std::string& bytes) {
    const auto start = Clock::now();
    for (int i = 0; i < REPEATS; ++i) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, NoStart, NoEnd);
        if (XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE) != XML_STATUS_OK) {
            std::fprintf(stderr, "room_list_bench: expat refused the list\n");
        }
        XML_ParserFree(parser);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / REPEATS;
}

double ClientMs(VoxClientConnection& client, const std::string& bytes) {
    const auto start = Clock::now();
    for (int i = 0; i < REPEATS; ++i) {
        client.Reset();
        client.Parse(bytes.data(), bytes.size());
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / REPEATS;
}

} // namespace

int main() {
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    OnlineState = new VoxState();
    OnlineState->currentSection = 2;
    VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(0));
    VoxClientConnection& client = *VoxConnectionList[0];
    const std::string bytes = RoomList();
    ExpatMs(bytes);
    ClientMs(client, bytes);
    if (OnlineState->rooms.size() != ROOMS || OnlineState->rooms.back().users.size() != MEMBERS) {
        std::fprintf(stderr, "room_list_bench: the client read %zu rooms\n", OnlineState->rooms.size());
        return 1;
    }
    const double expat = ExpatMs(bytes);
    const double parsed = ClientMs(client, bytes);
    std::printf("reply_kb %.0f client_ms %.2f expat_ms %.2f ratio %.2f\n", bytes.size() / 1000.0, parsed,
                expat, parsed / expat);
    return 0;
}
