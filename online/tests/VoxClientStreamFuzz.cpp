// Fuzz target: the service's element stream as the client reads it. The first byte sets the size of
// the reads the rest arrives in; each read goes through the traffic log's mask and the dispatcher of
// one socketless client connection over a fresh lobby state, restarted for every input.
#include "online/connection/VoxClientConnection.h"
#include "online/tests/VoxFuzzFolder.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>
#include <string>

// The traffic log goes to the current folder: a temporary one of the run's own, removed at exit.
void FuzzInit() {
    voxtest::WorkInTemporaryFolder("kx-vox-fuzz-");
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"login", std::string(1, '\x03') +
                                  "<OnLogin SessionId=\"abc-def\" KeldaVersion=\"1\"/><OnError Id=\"8\"/>"});
    seeds.push_back(
        {"rooms", std::string(1, '\x00') +
                      "<OnSearchRooms><Room ID=\"W2\" LobbySection='PlayMoney'><User UserName=\"Ann\"/>"
                      "</Room></OnSearchRooms><OnChangedRooms><Room Id=\"W2\" Action=\"Removed\"/>"
                      "</OnChangedRooms><OnEnterRoom RoomId=\"W2\" RemainingSeconds=\"3.5\"/>"});
    seeds.push_back(
        {"race", std::string(1, '\x07') +
                     "<OnSignIn/><GetReady RoomId=\"W2\"/><OnSetReady/><StartGame ServerURL=\"h:1\"/>"
                     "<LeaveRoom Reason=\"Idle\"/>"});
    seeds.push_back(
        {"filters", std::string(1, '\x02') +
                        "<OnGetRoomFilters LobbySection=\"RealMoney\"><RoomFilter Name=\"Track\">"
                        "<RoomFilterValue Name=\"All\" IsDefault=\"true\"/></RoomFilter>"
                        "</OnGetRoomFilters><OnSearchUsers><SearchUser UserName=\"A\"/><Room "
                        "LobbySection=\"RealMoney\"/></OnSearchUsers><DisplayTextMessage Text=\"SABp\"/>"});
    seeds.push_back({"broken", std::string(1, '\x10') + "<OnLogin Password=\"x><</OnLogin>"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // The list is never destroyed, so the connection outlives the engine's frame listeners.
    if (VoxConnectionList.empty()) {
        ConsoleVariables.Set(u"TESTBUILD", u"1"); // no settings file is written
        VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(0));
        OnlineState = new VoxState();
    }
    *OnlineState = VoxState();
    VoxClientConnection& connection = *VoxConnectionList[0];
    connection.Reset();
    VoxLogMask mask;
    const std::size_t chunk = static_cast<std::size_t>(data[0]) * 4 + 1;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::string_view read(bytes + offset, std::min(chunk, size - offset));
        if (mask.Apply(read).size() != read.size()) {
            __builtin_trap();
        }
        connection.Parse(read.data(), read.size());
    }
    if (OnlineState->rooms.size() > MAX_ROOMS || OnlineState->chatLines.size() > MAX_CHAT_LINES) {
        __builtin_trap();
    }
}
