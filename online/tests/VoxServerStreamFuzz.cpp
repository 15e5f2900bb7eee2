// Fuzz target: the service's element stream as the game server's link reads it. The first byte sets
// the size of the reads the rest arrives in; the orders go to a handler that checks each one.
#include "core/objects/MessageHandler.h"
#include "online/connection/VoxServerConnection.h"
#include "online/tests/VoxFuzzFolder.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>
#include <string>

namespace {

// Every slot of an order is present once.
class OrderCheck : public MessageHandler {
public:
    WString GetClassName() const override { return u"OrderCheck"; }
    NameId GetClassID() const override { return kxVOXCreateGameName.id; }
    bool IsA(NameId) const override { return false; }
    bool HasHandler(NameId) const override { return true; }
    std::uint32_t HandleMessage(NameId, void* payload, std::uint32_t size, std::uint32_t) override {
        if (size != sizeof(kxVOXCreateGame)) {
            __builtin_trap();
        }
        const auto& order = *static_cast<const kxVOXCreateGame*>(payload);
        std::vector<bool> seen(order.users.size(), false);
        for (const VoxCreateGameUser& user : order.users) {
            if (user.slot < 0 || static_cast<std::size_t>(user.slot) >= seen.size() || seen[user.slot]) {
                __builtin_trap();
            }
            seen[user.slot] = true;
        }
        return 1;
    }
};

} // namespace

// The traffic log goes to the current folder: a temporary one of the run's own, removed at exit.
void FuzzInit() {
    voxtest::WorkInTemporaryFolder("kx-vox-server-fuzz-");
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back(
        {"order", std::string(1, '\x05') +
                      "<OnLogin/><StartGame GameId=\"7\" MaxLengthOfGameInSeconds=\"600\" "
                      "MaxSecondsToWaitAfterFirstFinished=\"60\"><Room Id=\"W2\" City=\"Demo\" "
                      "Track=\"Sprint\" Weather=\"Night\"/><User UserName=\"Ann\" SessionId=\"s\" "
                      "URL=\"127.0.0.1\"/><User UserName=\"Bob\"/></StartGame>"});
    seeds.push_back({"others", std::string(1, '\x00') +
                                   "<OnError Id=\"30\"/><Logout Reason=\"x\"/><OnSaveGameResults/><Odd/>"
                                   "<StartGame><User/><User/><User/><User/></StartGame>"});
    seeds.push_back({"broken", std::string(1, '\x02') + "<StartGame GameId=\"1\"><Room Id='"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    static OrderCheck check;
    static VoxServerConnection* connection = new VoxServerConnection(0, check);
    connection->Reset();
    const std::size_t chunk = static_cast<std::size_t>(data[0]) * 4 + 1;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::size_t n = std::min(chunk, size - offset);
        connection->Parse(bytes + offset, n);
    }
}
