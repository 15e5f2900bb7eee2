/*
 * Turns received lobby bytes into records. The three message readers leave the size check to
 * ReadExact, while the host-list reader parses a decimal id and a record from one string.
 */
#include "net/lobby/LobbyWire.h"

#include <cstring>

const RegistryName kxPlayerMessageName("kxPlayerMessage");
const RegistryName kxHostMessageName("kxHostMessage");
const RegistryName kxLoginName("kxLogin");
const RegistryName kxCreateGameMessageName("kxCreateGameMessage");

bool ReadLobbyHostMessage(const void* bytes, std::size_t size, LobbyHostMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadLobbyPlayerMessage(const void* bytes, std::size_t size, LobbyPlayerMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadLobbyCreateGame(const void* bytes, std::size_t size, LobbyCreateGameMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadHostListSegment(const std::string& data, std::uint32_t& hostId, LobbyHostRecord& out) {
    const std::size_t blank = data.find(' ');
    // For "57 " followed by the record, the size is 399 and blank is 2, so 399 - 2 - 1 = 396 bytes
    // remain, just enough.
    if (blank == std::string::npos || data.size() - blank - 1 < sizeof(LobbyHostRecord)) {
        return false;
    }
    LobbyHostRecord record;
    std::memcpy(&record, data.data() + blank + 1, sizeof record);
    bool terminated = false;
    for (const char16_t unit : record.gameName) {
        terminated = terminated || unit == 0;
    }
    if (!terminated) {
        return false;
    }
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < blank && data[i] >= '0' && data[i] <= '9'; ++i) {
        id = id * 10 + static_cast<std::uint32_t>(data[i] - '0');
    }
    // The outputs are written only once every check has passed.
    hostId = id;
    out = record;
    return true;
}
