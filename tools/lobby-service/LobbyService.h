#pragma once
// The local lobby service: the other side of the online client's protocol, and its web pages. One
// thread serves every connection (non-blocking sockets of platform/winsock); the web pages run on a
// LoopbackHttpServer. Its data folder holds Accounts.txt, Rooms.txt, Filters.xml, Updates.txt,
// Scores.txt, Ledger.txt, the login key pairs and, from the first start, the demo logins.

#include "tools/lobby-service/LobbyFrame.h"
#include "tools/lobby-service/LobbyStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lobby {

struct LobbySettings {
    std::string dataFolder = "Online";
    // Only 127.0.0.1 unless given (logged).
    std::string address = "127.0.0.1";
    std::uint16_t port = 34700;    // 0: a free port, see Port()
    std::uint16_t webPort = 34701; // 0: a free port, see WebPort()
    // The 18 characters the client sends as Magic.
    std::string magic = "KARVANTIS-ONLINE-1";
    std::string keldaVersion = "1";
    int hashIterations = 100000;
    int rsaBits = 2048;
    // The game port a game server listens on, for the players' ServerURL.
    int gameServerPort = 1055;

    double pingSeconds = 300, silenceSeconds = 900;
    double signInSeconds = 30, signOutLockSeconds = 5, readySeconds = 15;
    double maxGameSeconds = 600, waitAfterFirstSeconds = 60, resultsGraceSeconds = 60;
    double displayResultsSeconds = 10, displayRevengeSeconds = 15, idleSeconds = 120;
    int failureLimit = 5;
    double failureWindowSeconds = 60, refuseSeconds = 60;
    std::size_t maxConnections = 256;
    std::size_t maxQueueBytes = 1u << 20;
    std::int64_t demoPlayCents = 10000, demoRealCents = 1000;

    // Seconds; a steady clock when empty. The service looks at it at least every 10 ms.
    std::function<double()> clock;
    // Each log line; stderr and Lobby.log in the data folder when empty.
    std::function<void(const std::string&)> log;
};

// Error Ids of OnError.
enum LobbyError : int {
    ERROR_LOGIN = 1,         // unknown user, wrong password, undecodable login
    ERROR_FRAME = 2,         // a frame or message the service does not take; the connection closes
    ERROR_CLIENT = 3,        // a wrong Magic
    ERROR_NOT_LOGGED_IN = 4, // a request before the login
    ERROR_ROOM = 8,          // no such room, or not in it
    ERROR_ROOM_FULL = 9,     // EnterRoom with FullRoomThrowsError into a full room
    ERROR_STATE = 10,        // a request that the room's state does not allow now
    ERROR_SESSION = 20,      // a SessionId that is no live session of this user
    ERROR_REFUSED = 25,      // too many failed logins from the address
    ERROR_RESULTS = 30,      // a results report that is refused
    ERROR_BALANCE = 40,      // a balance below the room's bet
    ERROR_CHAT = 41,         // a chat text over 256 characters or with control characters
};

class LobbyService {
public:
    explicit LobbyService(LobbySettings settings);
    ~LobbyService(); // stops
    LobbyService(const LobbyService&) = delete;
    LobbyService& operator=(const LobbyService&) = delete;

    // Reads or makes the data folder, listens and starts the thread; false (and Error()) on failure.
    bool Start();
    void Stop();
    const std::string& Error() const;
    std::uint16_t Port() const;
    std::uint16_t WebPort() const;

    // Under the service's lock, for tests and the program's status.
    std::int64_t Balance(const std::string& account, int section) const;
    std::size_t ConnectionCount() const;
    // Runs bytes through one connection without a socket, logged in as `user` when that account
    // exists, and returns what the service queued to it (the fuzz target).
    std::string FeedBytes(std::string_view bytes, const std::string& user);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace lobby
