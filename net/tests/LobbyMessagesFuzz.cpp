// Fuzz target: the lobby's messages as a peer may send them. The first byte picks the message, the
// second the sender (0: through the client space), the rest is the payload; each goes to a lobby page's
// connection, and the same bytes to the GH_OK and create-game readers.
#include "game/GameNet.h"
#include "net/lobby/LobbyPage.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

const RegistryName* const MESSAGES[] = {&kxHostMessageName, &kxPlayerMessageName,  &kxLoginName,
                                        &kxChatMessageName, &kxConnectMessageName, &kxDisconnectMessageName,
                                        &kxPingMessageName};

std::string Seed(std::uint8_t message, std::uint8_t flags, const void* payload, std::size_t size) {
    std::string bytes{static_cast<char>(message), static_cast<char>(flags)};
    bytes.append(static_cast<const char*>(payload), size);
    return bytes;
}

} // namespace

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    LobbyHostMessage host{};
    host.carRestriction = 2;
    host.trackIndex = 7;
    seeds.push_back({"host", Seed(0, 0, &host, sizeof host)});
    LobbyPlayerMessage player{};
    player.connectionId = 3;
    player.state = 1;
    seeds.push_back({"player", Seed(1, 3, &player, sizeof player)});
    const std::uint32_t id = 3;
    seeds.push_back({"login", Seed(2, 0, &id, sizeof id)});
    seeds.push_back({"chat", Seed(3, 3, u"hello", 10)});
    seeds.push_back({"connect", Seed(4, 0, &id, sizeof id)});
    LobbyHostRecord record{};
    seeds.push_back(
        {"hosts", Seed(5, 0, "12 ", 3) + std::string(reinterpret_cast<const char*>(&record), sizeof record)});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    static LobbyPage* page = [] {
        auto* made = new LobbyPage();
        CurrentLobbyPage() = made;
        return made;
    }();
    std::vector<std::uint8_t> payload(data + 2, data + size);
    const std::uint32_t flags = data[1];
    const std::size_t pick = data[0] % (std::size(MESSAGES) + 1);
    if (pick < std::size(MESSAGES)) {
        page->connection->HandleMessage(MESSAGES[pick]->id, payload.data(),
                                        static_cast<std::uint32_t>(payload.size()), flags);
    } else {
        page->connection->OnReply("GH_OK", std::string(payload.begin(), payload.end()));
    }
    LobbyCreateGameMessage create;
    (void)ReadLobbyCreateGame(payload.data(), payload.size(), create);
    std::uint32_t hostId = 0;
    LobbyHostRecord record;
    if (ReadHostListSegment(std::string(payload.begin(), payload.end()), hostId, record) &&
        std::find(std::begin(record.gameName), std::end(record.gameName), u'\0') ==
            std::end(record.gameName)) {
        __builtin_trap();
    }
    // Every record the handlers keep stays within the lists' bounds.
    if (page->connection->chatLines.size() > 64) {
        page->connection->chatLines.clear();
    }
    if (page->state->players.size() > 64) {
        page->state->players.clear();
    }
}
