/*
 * Runs a betting lobby for races: one thread polls framed-XML TCP connections, and Tick moves
 * rooms and games on by time. ReadFrom, ProcessInput and Handle carry a frame to its request
 * method; replies leave through Queue, which marks a failing connection instead of erasing it, so
 * callers may send while walking rooms. A room goes from SignIn through the count, StartReady and
 * StartRace to SaveGameResults and EndGame, or to Refund. Web handlers share State with the loop
 * under one lock. Balances live in Accounts.txt, and at the next start SettleLedger refunds races
 * the ledger shows unsettled.
 */
#include "tools/lobby-service/LobbyService.h"

#include "platform/httpkit/LoopbackHttpServer.h"
#include "platform/winsock/WinSock.h"
#include "tools/lobby-service/LobbyData.h"
#include "tools/master-server/MasterServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <poll.h>
#include <thread>

namespace lobby {

namespace {

namespace ws = winsock;

// Member status texts, as the client writes them.
constexpr const char* JOINED = "JoinedRoom";
constexpr const char* SIGNED_IN = "SignedIn";
// RoomStatus sends this text, WAITING_FOR_READY and PLAYING for a whole room too, so a change here
// alters both the room's and the member's status on the wire.
constexpr const char* WAITING_FOR_RACE = "WaitingForRace";
constexpr const char* WAITING_FOR_READY = "WaitingForReady";
constexpr const char* READY = "Ready";
constexpr const char* PLAYING = "Playing";
constexpr const char* DISPLAYING_RESULTS = "DisplayingResults";
constexpr const char* WAITING_FOR_REVENGE = "WaitingForRevenge";

// Counted in UTF-16 units after decoding, so a character outside the basic plane uses two of the
// 256.
constexpr std::size_t MAX_CHAT = 256;
constexpr std::size_t MAX_SEARCH_RESULTS = 50;

// One TCP peer, client or game server. Other structures refer to it by id and look it up in
// State::conns again, because a Close in between may have erased it.
struct Conn {
    std::uint64_t id = 0;
    ws::SOCKET socket = ws::INVALID_SOCKET;
    std::string peer;
    std::string in, out;
    // Both are readings of State::Now(). Received bytes renew lastHeard; lastPing is when Tick
    // last sent a Ping.
    double lastHeard = 0.0, lastPing = 0.0;
    bool closing = false; // reads nothing more; closes once its queue is out
    // While closing, the latest time to wait for `out` to drain. At 0 the connection is given up:
    // Queue drops further text and the next Tick closes it.
    double closeBy = 0.0;
    std::string session; // empty before the login
    std::string user;
    bool server = false, enabled = false;
    bool subscribed = false;
    int subscribedSection = PLAY_MONEY;
    // Attribute names and values of the last RegisterSearchRooms without LobbySection; Matches
    // tests rooms against them.
    std::vector<std::pair<std::string, std::string>> filters;
};

// A user's place in one room, tied to the connection that entered. Forget removes it by `conn`, so
// a second connection of the same session does not keep the place alive.
struct Member {
    std::string user;
    std::uint64_t conn = 0;
    std::string status = JOINED;
    // signedIn means signed in for the coming race. StartRace clears it once the race begins, so a
    // running race is recognised by the PLAYING status and not by this flag.
    bool signedIn = false, ready = false;
    double lastActive = 0.0;
};

// A room moves Idle, Counting, Ready, Playing and back to Idle. Counting falls back to Idle when
// too few stay signed in; Ready does not, since StartRace decides then who takes part.
enum class Phase {
    Idle,
    Counting,
    Ready,
    Playing
};

// The members and the current stage of one configured room. LoadData fills it by position, so a
// field added in the middle shifts the initial values there.
struct Room {
    RoomConfig config;
    std::vector<Member> members;
    Phase phase = Phase::Idle;
    // Read in Counting and Ready alone, as the time when Tick moves the room on; in the other
    // phases it is a leftover value.
    double deadline = 0.0;
    // When the results and the revenge offer end and players who did not respond fall back to
    // JOINED; 0 when nothing is pending.
    double revengeUntil = 0.0;
    // When the players shown the results are offered the revenge.
    double revengeAt = 0.0;
    // Id of the running game, 0 for none. Real ids start at 1, so Refund can tell a game that
    // occupies the room from one that never got started.
    std::int64_t game = 0;
};

// A race with its bets taken, waiting for results. It holds what is needed to pay or refund even
// when the players have left the room or disconnected.
struct Game {
    std::int64_t id = 0;
    // Index into State::rooms. It stays valid because that vector is filled in LoadData and not
    // resized while the service runs.
    std::size_t room = 0;
    // Connection id of the game server that got the order. Results are taken from that connection
    // alone: a server that reconnects has a new id, and its old games end by their deadline.
    std::uint64_t server = 0;
    int section = PLAY_MONEY;
    std::vector<std::string> players;
    // Cents by user name, as actually taken from the balance. Refund empties the map after giving
    // them back.
    std::map<std::string, std::int64_t> bets;
    std::map<std::string, std::uint64_t> playerConns;
    double deadline = 0.0;
};

// A login shared by one or more connections of the same user. Connections are appended, so the
// last is the newest, and Forget erases the session when the last one goes.
struct Session {
    std::string user;
    std::vector<std::uint64_t> conns;
};

// Recent failed logins of one peer address, oldest first, and the time until which its logins are
// refused. The start value -1 lies before a clock that counts from 0, so a new entry refuses
// nothing.
struct Failures {
    std::deque<double> times;
    double refusedUntil = -1.0;
};

// Monotonic seconds, so a change of the system's date neither ends nor prolongs a deadline. The
// value has no calendar meaning.
double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Dotted(ws::u_long networkOrder) {
    const ws::u_long a = ws::ntohl(networkOrder);
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' +
           std::to_string((a >> 8) & 255) + '.' + std::to_string(a & 255);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsAscii(text.substr(0, prefix.size()), prefix);
}

bool IsTrue(const std::string& text) {
    return EqualsAscii(text, "true");
}

} // namespace

// The whole service behind the public class. Once the loop thread runs, the methods here that
// touch connections, rooms, accounts or games expect `lock` to be held by their caller and do not
// take it, apart from Loop and the three web page methods. It is not recursive, so taking it in a
// helper would deadlock.
struct LobbyService::State {
    LobbySettings settings;
    std::string error;
    mutable std::mutex lock;
    std::thread thread;
    // Atomic because Loop tests it outside the lock while Stop sets it from another thread.
    std::atomic<bool> stopping{false};
    ws::SOCKET listener = ws::INVALID_SOCKET;
    std::uint16_t port = 0;
    bool started = false;
    std::unique_ptr<httpkit::LoopbackHttpServer> web;

    std::string folder;
    // Filled before the thread starts and not resized afterwards, which keeps the pointers from
    // FindAccount valid. The same holds for `rooms` and the pointers from FindRoom and RoomOf.
    std::vector<Account> accounts;
    std::vector<Room> rooms;
    std::vector<FilterSection> filters;
    std::vector<UpdateEntry> updates;
    std::vector<ScoreEntry> scores;
    RsaPrivateKey userKey, passKey;
    Account dummy; // a hash to compare with when the user is unknown

    std::map<std::uint64_t, Conn> conns;
    // Starts at 1 because Loop uses 0 in its id list for the listener. Ids are not reused, so a
    // stale one finds nothing instead of another peer.
    std::uint64_t nextConn = 1;
    // Keyed by session id. Login adds entries; Forget removes them with their last connection.
    std::map<std::string, Session> sessions;
    // Keyed by peer address, so users behind one address share a count. Tick drops entries whose
    // failures have aged out and whose refusal is over.
    std::map<std::string, Failures> failures;
    std::map<std::int64_t, Game> games;
    // SettleLedger raises this above the highest id in the ledger, so a new race does not reuse an
    // id that the ledger already holds.
    std::int64_t nextGame = 1;
    // Counts the races handed out; StartRace takes it modulo the number of enabled servers.
    std::size_t nextServer = 0;

    // The settings may supply their own clock for the timeouts. Time stamps in the log and the
    // ledger come from the calendar clock instead.
    double Now() const { return settings.clock ? settings.clock() : SteadySeconds(); }
    void Log(const std::string& line) const;
    std::string File(const char* name) const { return (std::filesystem::path(folder) / name).string(); }

    // Start-up.
    bool LoadData();
    bool LoadKeys();
    void SettleLedger();
    bool Listen();
    void StartWeb();
    void Loop();

    // Connections.
    void Accept();
    void ReadFrom(Conn& conn);
    bool ProcessInput(Conn& conn);
    void WriteTo(Conn& conn);
    void Queue(Conn& conn, const std::string& text);
    void Queue(std::uint64_t id, const std::string& text);
    void Close(Conn& conn, const std::string& why);
    void CloseAfterReply(Conn& conn);
    void Forget(Conn& conn);
    void Tick();

    // Requests.
    void Handle(Conn& conn, const Element& m);
    void Login(Conn& conn, const Element& m);
    bool Refused(const std::string& peer);
    void CountFailure(const std::string& peer);
    void SendError(Conn& conn, int id);
    Account* FindAccount(std::string_view name);
    std::string AccountXml(const Account& a) const;
    void SendAccount(const std::string& user);
    Room* FindRoom(std::string_view id);
    Room* RoomOf(const Conn& conn, Member** member);
    std::string RoomXml(const Room& room, bool withStatus = true) const;
    std::string RoomStatus(const Room& room) const;
    bool Matches(const Conn& conn, const Room& room) const;
    void RoomChanged(const Room& room);
    void RegisterSearchRooms(Conn& conn, const Element& m);
    void SearchRoom(Conn& conn, const Element& m);
    void SearchUsers(Conn& conn, const Element& m);
    void GetRoomFilters(Conn& conn, const Element& m);
    void EnterRoom(Conn& conn, const Element& m);
    void LeaveRoom(Conn& conn);
    void RemoveMember(Room& room, std::size_t index);
    void SignIn(Conn& conn, bool revenge);
    void SignOut(Conn& conn);
    void SetReady(Conn& conn);
    void Chat(Conn& conn, const Element& m);
    void EnableGameServer(Conn& conn, const Element& m);
    void SaveGameResults(Conn& conn, const Element& m);
    double Remaining(const Room& room) const;
    std::size_t SignedCount(const Room& room) const;
    void MaybeStartCount(Room& room);
    void StopCountIfShort(Room& room);
    void StartReady(Room& room);
    void StartRace(Room& room);
    void ReturnToRoom(Room& room, Member& member);
    void EndGame(Game& game, bool paid, const std::map<std::string, std::int64_t>& wins,
                 const std::vector<const Element*>& users);
    void Refund(Game& game, const char* reason);
    bool ChangeBalance(const std::string& user, int section, std::int64_t amount, std::int64_t game,
                       const char* reason);

    // Web pages.
    httpkit::HttpResponse AddScore(const httpkit::HttpRequest& request);
    httpkit::HttpResponse GetScores();
    httpkit::HttpResponse Updates();
};

// A log function in the settings replaces both stderr and Lobby.log. The file is written only once
// LoadData has set the folder.
void LobbyService::State::Log(const std::string& line) const {
    if (settings.log) {
        settings.log(line);
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
    if (!folder.empty()) {
        AppendLine(File("Lobby.log"), std::string(stamp) + ' ' + line);
    }
}

// ---- Start-up

bool LobbyService::State::LoadData() {
    folder = settings.dataFolder;
    accounts.clear();
    rooms.clear();
    filters.clear();
    updates.clear();
    scores.clear();
    // The error_code overload reports failure without throwing. Making Updates also makes the data
    // folder above it, so the later writes have somewhere to go.
    std::error_code fsError;
    std::filesystem::create_directories(std::filesystem::path(folder) / "Updates", fsError);
    if (fsError) {
        error = "cannot make the data folder " + folder;
        return false;
    }
    std::vector<std::string> problems;
    if (!LoadAccounts(File("Accounts.txt"), accounts, problems)) {
        // The first start: two demo players and a game server account, with random passwords.
        std::string logins = "# The demo logins of this lobby service (user password)\n";
        for (const char* name : {"Demo1", "Demo2", "Server"}) {
            Account a;
            a.name = name;
            a.server = a.name == "Server";
            a.play = a.server ? 0 : settings.demoPlayCents;
            a.real = a.server ? 0 : settings.demoRealCents;
            // This is the one moment when the plain password exists: it goes into the login file
            // and, hashed, into the account, and is wiped below. It cannot be recovered from
            // Accounts.txt.
            std::string password = NewPassword();
            SetPassword(a, password, settings.hashIterations);
            if (a.server) {
                // Read by the dedicated server's start script, which turns its service link on with it.
                const std::string config = "VAR VOX_COUNT 1\r\nVAR VOX_USERNAME " + a.name +
                                           "\r\nVAR VOX_PASSWORD " + password + "\r\n";
                if (!WriteFileReplacing(File("ServerLogin.cfg"), config, true)) {
                    error = "cannot write ServerLogin.cfg";
                    return false;
                }
            } else {
                logins += a.name + ' ' + password + '\n';
            }
            OPENSSL_cleanse(password.data(), password.size());
            accounts.push_back(a);
        }
        if (!SaveAccounts(File("Accounts.txt"), accounts) ||
            !WriteFileReplacing(File("DemoLogins.txt"), logins, true)) {
            error = "cannot write the accounts";
            return false;
        }
        OPENSSL_cleanse(logins.data(), logins.size());
        Log("Made the demo accounts Demo1, Demo2 and Server: their logins are in " + File("DemoLogins.txt") +
            " and " + File("ServerLogin.cfg"));
    }
    std::vector<RoomConfig> configs;
    if (!LoadRooms(File("Rooms.txt"), configs, problems)) {
        configs = DefaultRooms();
        if (!SaveRooms(File("Rooms.txt"), configs)) {
            error = "cannot write Rooms.txt";
            return false;
        }
    }
    for (const RoomConfig& config : configs) {
        // The values are the phase, deadline, revengeUntil and revengeAt; `game` keeps its default
        // of 0.
        rooms.push_back(Room{config, {}, Phase::Idle, 0.0, 0.0, 0});
    }
    std::string text;
    if (!ReadWholeFile(File("Filters.xml"), text, 1u << 20)) {
        text = DefaultFiltersXml(configs);
        if (!WriteFileReplacing(File("Filters.xml"), text, false)) {
            error = "cannot write Filters.xml";
            return false;
        }
    }
    std::string why;
    // Filters that cannot be parsed are logged and left empty, so the service still starts and
    // GetRoomFilters answers without filters. The file itself is left as it is for its owner to
    // correct.
    if (!ReadFiltersXml(text, filters, why)) {
        problems.push_back("Filters.xml not read: " + why);
        filters.clear();
    }
    if (ReadWholeFile(File("Updates.txt"), text, 1u << 20)) {
        ReadUpdates(text, updates, problems);
        // StartWeb makes a page for each entry that remains, so dropping entries without a file
        // keeps Updates from announcing a download that is not there.
        std::erase_if(updates, [&](const UpdateEntry& u) {
            const bool missing =
                !std::filesystem::is_regular_file(std::filesystem::path(folder) / "Updates" / u.name);
            if (missing) {
                problems.push_back("Updates.txt names " + u.name + ", which is not in Updates");
            }
            return missing;
        });
    } else {
        WriteFileReplacing(File("Updates.txt"),
                           "# MAINVER SPECIALVER FILE SIGNATURE (karvantis-lobby sign)\n", false);
    }
    if (ReadWholeFile(File("Scores.txt"), text, 1u << 20)) {
        ReadScores(text, scores, problems);
    }
    for (const std::string& problem : problems) {
        Log(problem);
    }
    // Has to follow LoadAccounts, because refunds look up the accounts and save them again.
    SettleLedger();
    // A fresh random password that is stored nowhere, hashed with the same iteration count as the
    // demo accounts.
    SetPassword(dummy, NewPassword(), settings.hashIterations);
    Log("Read " + std::to_string(accounts.size()) + " accounts, " + std::to_string(rooms.size()) +
        " rooms, " + std::to_string(updates.size()) + " updates and " + std::to_string(scores.size()) +
        " scores from " + folder);
    return LoadKeys();
}

// Game ids go on after the ledger's last, and the bets of a race that the ledger shows neither paid nor
// refunded (the service ended during it) are refunded.
void LobbyService::State::SettleLedger() {
    struct Bet {
        std::string account;
        int section = PLAY_MONEY;
        std::int64_t amount = 0;
    };
    std::map<std::int64_t, std::vector<Bet>> open;
    std::ifstream in(File("Ledger.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        // Splits at tabs but stops at seven parts: a line that yields seven has too many fields
        // and fails the test for six below, without the rest being split.
        for (std::size_t at = 0; f.size() < 7;) {
            const std::size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) {
                break;
            }
            at = tab + 1;
        }
        std::int64_t game = 0, amount = 0;
        // The fields are those ChangeBalance writes: time, account, section, amount, game and
        // reason. Lines of another shape, such as a half-written last one, are skipped.
        if (f.size() != 6 || !ReadInt(f[4], 0, INT64_C(9999999999), game) ||
            !ReadInt(f[3], -MAX_CENTS, MAX_CENTS, amount)) {
            continue;
        }
        // Raised for lines of whatever reason: after a ledger whose highest game is 12, the next
        // race gets 13.
        nextGame = std::max(nextGame, game + 1);
        if (f[5] == "Bet") {
            open[game].push_back(Bet{f[1], SectionOf(f[2]) == REAL_MONEY ? REAL_MONEY : PLAY_MONEY, amount});
        } else {
            open.erase(game);
        }
    }
    for (const auto& [game, bets] : open) {
        Log("Game " + std::to_string(game) +
            " was not settled when the service ended: its bets are refunded");
        for (const Bet& bet : bets) {
            // Bets are in the ledger as negative amounts, so the sign is turned: a Bet of -500
            // gives 500 cents back.
            ChangeBalance(bet.account, bet.section, -bet.amount, game, "Restart");
        }
    }
}

// Loads both RSA keys, or makes both when neither file exists. If just one is there, the start
// fails instead of making a new pair, since clients set up with the earlier public keys could no
// longer log in.
bool LobbyService::State::LoadKeys() {
    const std::string userFile = File("UserKey.pem"), passFile = File("PassKey.pem");
    if (std::filesystem::exists(userFile) || std::filesystem::exists(passFile)) {
        if (!userKey.LoadPem(userFile) || !passKey.LoadPem(passFile)) {
            error = "cannot read the login keys UserKey.pem and PassKey.pem";
            return false;
        }
    } else if (!userKey.Generate(settings.rsaBits) || !passKey.Generate(settings.rsaBits) ||
               !userKey.SavePem(userFile) || !passKey.SavePem(passFile)) {
        error = "cannot make the login keys";
        return false;
    }
    // Written anew at each start from the keys in use, so ServiceKeys.cfg matches the private keys
    // even if it was edited or deleted.
    const std::string keys = "VAR VOX_USERKEY " + userKey.PublicKeyValue() + "\r\nVAR VOX_PASSKEY " +
                             passKey.PublicKeyValue() + "\r\n";
    if (!WriteFileReplacing(File("ServiceKeys.cfg"), keys, false)) {
        error = "cannot write ServiceKeys.cfg";
        return false;
    }
    return true;
}

// Opens the non-blocking listening socket. Loop relies on it being non-blocking: Accept calls
// accept until it fails, which on a blocking socket would hang the whole service with the lock
// held.
bool LobbyService::State::Listen() {
    ws::WSADATA data;
    if (ws::WSAStartup(ws::MAKEWORD(2, 2), &data) != 0) {
        error = "sockets do not start";
        return false;
    }
    const ws::u_long address = ws::inet_addr(settings.address.c_str());
    // inet_addr takes numeric IPv4 addresses, so a host name such as "localhost" ends here as a
    // bad address.
    if (address == ws::INADDR_NONE) {
        error = "bad address " + settings.address;
        return false;
    }
    listener = ws::socket(ws::AF_INET, ws::SOCK_STREAM, ws::IPPROTO_TCP);
    ws::sockaddr_in bound{};
    bound.sin_family = ws::AF_INET;
    bound.sin_port = ws::htons(settings.port);
    bound.sin_addr.s_addr = address;
    int length = sizeof bound;
    ws::u_long nonBlocking = 1;
    if (listener == ws::INVALID_SOCKET ||
        ws::bind(listener, reinterpret_cast<ws::sockaddr*>(&bound), sizeof bound) != 0 ||
        ws::listen(listener, 128) != 0 || ws::ioctlsocket(listener, ws::FIONBIO, &nonBlocking) != 0 ||
        ws::getsockname(listener, reinterpret_cast<ws::sockaddr*>(&bound), &length) != 0) {
        error = "cannot listen on " + settings.address + ":" + std::to_string(settings.port) + " (error " +
                std::to_string(ws::WSAGetLastError()) + ")";
        return false;
    }
    port = ws::ntohs(bound.sin_port);
    if (address != ws::htonl(ws::INADDR_LOOPBACK)) {
        Log("Listening beyond loopback, on " + settings.address + ", as the options ask");
    }
    Log("Lobby service listening on " + settings.address + ":" + std::to_string(port));
    return true;
}

// Registers the pages; Start starts the server afterwards. The update pages are fixed here from
// the list LoadData read, so a new entry in Updates.txt needs a restart, while a changed file's
// content is read again on each request.
void LobbyService::State::StartWeb() {
    httpkit::LoopbackHttpServerOptions options;
    options.port = settings.webPort;
    web = std::make_unique<httpkit::LoopbackHttpServer>(options);
    web->HandleGet("/vox/JRD_AddScore.php", [this](const httpkit::HttpRequest& r) { return AddScore(r); });
    web->HandleGet("/vox/JRD_GetScores.php", [this](const httpkit::HttpRequest&) { return GetScores(); });
    web->HandleGet("/vox/Update.php", [this](const httpkit::HttpRequest&) { return Updates(); });
    for (const UpdateEntry& update : updates) {
        const std::string file = (std::filesystem::path(folder) / "Updates" / update.name).string();
        // Captures the path by value and touches no shared state, so a long file read does not
        // hold the lock and stall the lobby.
        web->HandleGet("/vox/Updates/" + update.name, [file](const httpkit::HttpRequest&) {
            httpkit::HttpResponse response;
            response.contentType = "application/octet-stream";
            if (!ReadWholeFile(file, response.body, 256u << 20)) {
                response.status = 404;
                response.body.clear();
            }
            return response;
        });
    }
}

// ---- Connections

void LobbyService::State::Loop() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping) {
        fds.clear();
        ids.clear();
        {
            std::lock_guard<std::mutex> guard(lock);
            fds.push_back({static_cast<int>(listener), POLLIN, 0});
            ids.push_back(0);
            for (auto& [id, conn] : conns) {
                // A closing connection is polled for output alone; what its peer still sends is
                // not read.
                short events = conn.closing ? 0 : POLLIN;
                if (!conn.out.empty()) {
                    events |= POLLOUT;
                }
                fds.push_back({static_cast<int>(conn.socket), events, 0});
                ids.push_back(id);
            }
        }
        ::poll(fds.data(), fds.size(), 10);
        std::lock_guard<std::mutex> guard(lock);
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // ids[i] belongs to fds[i]. The lookup is repeated because a connection may have been
            // closed since the list was built, also by the handling of an earlier one, for
            // instance on a duplicate login.
            auto it = conns.find(ids[i]);
            if (it == conns.end() || fds[i].revents == 0) {
                continue;
            }
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !it->second.closing) {
                ReadFrom(it->second);
            }
            // ReadFrom may have erased the connection, which leaves the old iterator dangling.
            // WriteTo erases nothing, so the iterator found here also serves the closing test
            // below.
            it = conns.find(ids[i]);
            if (it != conns.end() && (fds[i].revents & POLLOUT) != 0) {
                WriteTo(it->second);
            }
            if (it != conns.end() && it->second.closing && it->second.out.empty()) {
                Close(it->second, "closed");
            }
        }
        // New connections come last and are polled from the next round on; they have no entry in
        // this round's list.
        if ((fds[0].revents & POLLIN) != 0) {
            Accept();
        }
        // Runs even when no socket had an event, since counts, pings and game deadlines depend on
        // time alone.
        Tick();
    }
}

void LobbyService::State::Accept() {
    // At most 64 per round, so a burst of connections does not keep the open ones waiting; the
    // rest stay in the backlog for the next round.
    for (int n = 0; n < 64; ++n) {
        ws::sockaddr_in from{};
        int length = sizeof from;
        const ws::SOCKET s = ws::accept(listener, reinterpret_cast<ws::sockaddr*>(&from), &length);
        if (s == ws::INVALID_SOCKET) {
            return;
        }
        const std::string peer = Dotted(from.sin_addr.s_addr);
        // Taken from the backlog and closed at once. Left there, it would keep the listener
        // readable and make poll return immediately in each round.
        if (conns.size() >= settings.maxConnections) {
            Log("Connection from " + peer + " refused: " + std::to_string(settings.maxConnections) +
                " connections are open");
            ws::closesocket(s);
            continue;
        }
        ws::u_long nonBlocking = 1;
        int noDelay = 1;
        ws::ioctlsocket(s, ws::FIONBIO, &nonBlocking);
        ws::setsockopt(s, ws::IPPROTO_TCP, ws::TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                       sizeof noDelay);
        Conn conn;
        conn.id = nextConn++;
        conn.socket = s;
        conn.peer = peer;
        // Both start at now; with 0 the first Tick could count the time since the clock began as
        // silence and close the peer.
        conn.lastHeard = conn.lastPing = Now();
        conns.emplace(conn.id, std::move(conn));
    }
}

// Reads up to 8 times 16,384 bytes, 128 KiB, before the next connection gets its turn. Unread
// bytes stay in the socket and poll reports them again. After Close, or a false from ProcessInput,
// `conn` may be gone and must not be touched.
void LobbyService::State::ReadFrom(Conn& conn) {
    char buffer[16384];
    for (int round = 0; round < 8; ++round) {
        const int n = ws::recv(conn.socket, buffer, sizeof buffer, 0);
        // recv gives 0 when the peer has ended its side in order. "Would block" just means that
        // nothing more has arrived; other errors mean the connection is lost.
        if (n == 0 || (n < 0 && ws::WSAGetLastError() != ws::WSAEWOULDBLOCK)) {
            Close(conn, n == 0 ? "closed by the peer"
                               : "lost (error " + std::to_string(ws::WSAGetLastError()) + ")");
            return;
        }
        if (n < 0) {
            break;
        }
        conn.in.append(buffer, static_cast<std::size_t>(n));
        conn.lastHeard = Now();
        if (!ProcessInput(conn)) {
            return;
        }
    }
}

// Handles the whole frames of the connection's input; false when the connection is gone or closing.
bool LobbyService::State::ProcessInput(Conn& conn) {
    // Copied because the handler may erase the connection, after which conn.id can no longer be
    // read.
    const std::uint64_t id = conn.id;
    {
        while (!conn.closing) {
            Element message;
            std::size_t consumed = 0;
            std::string why;
            const FrameStatus status = ReadFrame(conn.in, message, consumed, why);
            // The partial frame stays in conn.in, and the next read appends to it.
            if (status == FrameStatus::Incomplete) {
                break;
            }
            if (status == FrameStatus::Bad) {
                Log("Connection " + std::to_string(id) + " from " + conn.peer + " sent a bad frame (" + why +
                    "): closed");
                // Queued before CloseAfterReply, which closes at once when the output is empty.
                // After a bad frame the stream is given up, since the start of the next frame is
                // not known.
                SendError(conn, ERROR_FRAME);
                CloseAfterReply(conn);
                return false;
            }
            // Removed before the handler runs, because the handler may erase the connection
            // together with its buffer.
            conn.in.erase(0, consumed);
            Handle(conn, message);
            if (conns.find(id) == conns.end()) {
                return false; // the handler closed it
            }
        }
    }
    return !conn.closing;
}

// Sends until the queue is empty or the socket takes no more; the rest goes out when poll reports
// POLLOUT. On an error it marks the connection for the next Tick and does not call Close, since it
// runs inside Queue while callers hold references to connections and walk rooms.
void LobbyService::State::WriteTo(Conn& conn) {
    while (!conn.out.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(conn.out.size(), 1u << 16));
        const int n = ws::send(conn.socket, conn.out.data(), chunk, 0);
        if (n <= 0) {
            if (n < 0 && ws::WSAGetLastError() != ws::WSAEWOULDBLOCK) {
                conn.out.clear();
                conn.closing = true;
                conn.closeBy = 0.0;
            }
            return;
        }
        conn.out.erase(0, static_cast<std::size_t>(n));
    }
}

// Appends text and sends it at once if nothing was waiting. It may mark the connection as closing
// but does not erase it, so references held by callers stay valid. A connection with a closeBy in
// the future still takes text; one given up does not.
void LobbyService::State::Queue(Conn& conn, const std::string& text) {
    if (conn.closing && conn.closeBy <= 0.0) {
        return;
    }
    // Checked before the text is added, so the queue does not pass the limit: with a limit of
    // 1,000 bytes and 900 waiting, 100 more fit and 101 end the connection.
    if (conn.out.size() + text.size() > settings.maxQueueBytes) {
        // Closed by the next tick: the callers may be walking the rooms this would change.
        Log("Connection " + std::to_string(conn.id) + " from " + conn.peer +
            " does not read: its output queue is over " + std::to_string(settings.maxQueueBytes) + " bytes");
        conn.out.clear();
        conn.closing = true;
        conn.closeBy = 0.0;
        return;
    }
    const bool wasEmpty = conn.out.empty();
    conn.out += text;
    // If text was already waiting, poll sends it in order. Without a socket, as in FeedBytes, the
    // text stays in `out` for the caller to read.
    if (wasEmpty && conn.socket != ws::INVALID_SOCKET) {
        WriteTo(conn);
    }
}

// For recipients known by id. Unlike the overload above, it also skips a connection that is still
// sending its last replies.
void LobbyService::State::Queue(std::uint64_t id, const std::string& text) {
    auto it = conns.find(id);
    if (it != conns.end() && !it->second.closing) {
        Queue(it->second, text);
    }
}

// Ends a connection but gives queued replies up to 5 s to go out. With nothing queued it closes at
// once, so callers must treat `conn` as gone afterwards.
void LobbyService::State::CloseAfterReply(Conn& conn) {
    if (conns.find(conn.id) == conns.end()) {
        return;
    }
    // Set before Forget, because Forget calls RoomChanged, which leaves out closing connections;
    // the departing peer gets no more room news after its last reply.
    conn.closing = true;
    conn.closeBy = Now() + 5.0;
    Forget(conn);
    if (conn.out.empty()) {
        Close(conn, "closed");
    }
}

// Erases the connection, so each reference to it is dead afterwards, including the argument. The
// id is copied first for that reason.
void LobbyService::State::Close(Conn& conn, const std::string& why) {
    const std::uint64_t id = conn.id;
    Log("Connection " + std::to_string(id) + " from " + conn.peer +
        (conn.user.empty() ? std::string() : " (" + conn.user + ")") + " " + why);
    Forget(conn);
    ws::shutdown(conn.socket, ws::SD_BOTH);
    ws::closesocket(conn.socket);
    conns.erase(id);
}

// Takes the connection out of its session, its rooms and the server list.
void LobbyService::State::Forget(Conn& conn) {
    if (!conn.session.empty()) {
        auto it = sessions.find(conn.session);
        if (it != sessions.end()) {
            std::erase(it->second.conns, conn.id);
            if (it->second.conns.empty()) {
                sessions.erase(it);
            }
        }
        conn.session.clear();
    }
    for (Room& room : rooms) {
        // Goes backwards so that erasing a member does not move one that is still to be checked.
        for (std::size_t i = room.members.size(); i-- > 0;) {
            if (room.members[i].conn == conn.id) {
                RemoveMember(room, i);
                RoomChanged(room);
            }
        }
    }
    conn.enabled = false;
    conn.subscribed = false;
}

// Does what is due by time, in the order connections, rooms, games and login failures. It runs
// about every 10 ms, so each branch must change the state it tests or it would fire again at once.
void LobbyService::State::Tick() {
    const double now = Now();
    // The ids are copied because Close erases from `conns` during the walk.
    std::vector<std::uint64_t> ids;
    for (const auto& entry : conns) {
        ids.push_back(entry.first);
    }
    for (const std::uint64_t id : ids) {
        auto it = conns.find(id);
        if (it == conns.end()) {
            continue;
        }
        Conn& conn = it->second;
        if (conn.closing) {
            // A connection that Queue or WriteTo gave up has closeBy 0 and no output, so it ends
            // here on the first pass.
            if (conn.out.empty() || now >= conn.closeBy) {
                Close(conn, "closed");
            }
        } else if (conn.server) {
            // The game server's link has no keep-alive and answers no Ping: it may stay silent.
        } else if (now - conn.lastHeard >= settings.silenceSeconds) {
            Close(conn, "closed after " + std::to_string(static_cast<int>(settings.silenceSeconds)) +
                            " s of silence");
        } else if (!conn.session.empty() && now - conn.lastPing >= settings.pingSeconds) {
            conn.lastPing = now;
            Queue(conn, "<Ping/>");
        }
    }
    for (Room& room : rooms) {
        if (room.phase == Phase::Counting && now >= room.deadline) {
            StartReady(room);
        } else if (room.phase == Phase::Ready && now >= room.deadline) {
            StartRace(room);
        }
        bool changed = false;
        if (room.revengeAt > 0.0 && now >= room.revengeAt) {
            // The results shown for their time, the revenge is offered.
            room.revengeAt = 0.0;
            const std::string revenge =
                XmlOut("DisplayRevenge")
                    .Attr("Enabled", "true")
                    .Attr("DisplayTimeInSeconds", static_cast<std::int64_t>(settings.displayRevengeSeconds))
                    .Text();
            for (Member& m : room.members) {
                // A player who left, or signed in again during the results, no longer has this
                // status and gets no offer.
                if (m.status == DISPLAYING_RESULTS) {
                    m.status = WAITING_FOR_REVENGE;
                    Queue(m.conn, revenge);
                    changed = true;
                }
            }
        }
        // Backwards, since idle members are erased during the walk.
        for (std::size_t i = room.members.size(); i-- > 0;) {
            Member& m = room.members[i];
            if (room.revengeUntil > 0.0 && now >= room.revengeUntil &&
                (m.status == WAITING_FOR_REVENGE || m.status == DISPLAYING_RESULTS)) {
                m.status = JOINED;
                m.lastActive = now;
                changed = true;
            }
            // Signed-in members and those racing or looking at results are not idle. Handle renews
            // lastActive on requests but not on OnPing, so a client that merely answers pings
            // keeps its connection and loses its place.
            if (!m.signedIn && m.status == JOINED && now - m.lastActive >= settings.idleSeconds) {
                Log(m.user + " left room " + room.config.id + ": idle");
                Queue(m.conn,
                      XmlOut("LeaveRoom").Attr("RoomId", room.config.id).Attr("Reason", "Idle").Text());
                // Erased after the log line and the message, because `m` refers to this element.
                // The count is checked once after the loop, where RemoveMember would do it for
                // each member.
                room.members.erase(room.members.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
        // Cleared after the member loop, because that loop tests it for each member; cleared
        // inside, only the first would fall back to JOINED.
        if (room.revengeUntil > 0.0 && now >= room.revengeUntil) {
            room.revengeUntil = 0.0;
        }
        if (changed) {
            StopCountIfShort(room);
            RoomChanged(room);
        }
    }
    for (auto it = games.begin(); it != games.end();) {
        if (now >= it->second.deadline) {
            Log("Game " + std::to_string(it->first) + ": no results in time");
            Refund(it->second, "NoResults");
            // Refund leaves the game in the map, so the iterator is still valid here and the erase
            // is left to the caller.
            it = games.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = failures.begin(); it != failures.end();) {
        auto& f = it->second;
        while (!f.times.empty() && now - f.times.front() >= settings.failureWindowSeconds) {
            f.times.pop_front();
        }
        // An entry with no recent failures is kept while its refusal lasts; erasing it earlier
        // would let the peer log in again.
        it = f.times.empty() && now >= f.refusedUntil ? failures.erase(it) : std::next(it);
    }
}

// ---- Requests

void LobbyService::State::SendError(Conn& conn, int id) {
    Queue(conn, XmlOut("OnError").Attr("Id", id).Text());
}

// Sends one message to its request method. Login and Logout are taken before the session check,
// the others need a login. A handler may erase `conn`, so nothing here uses it after the call.
void LobbyService::State::Handle(Conn& conn, const Element& m) {
    const std::string& name = m.name;
    // Returns before lastActive is renewed below. The answer has already counted as a sign of life
    // when its bytes were read.
    if (name == "OnPing") {
        return;
    }
    if (name == "Login") {
        return Login(conn, m);
    }
    if (name == "Logout") {
        if (conn.server) {
            Log("Game server " + conn.user + " logged out");
        }
        return CloseAfterReply(conn);
    }
    if (conn.session.empty()) {
        return SendError(conn, ERROR_NOT_LOGGED_IN);
    }
    Member* member = nullptr;
    if (RoomOf(conn, &member) != nullptr) {
        member->lastActive = Now();
    }
    // Game servers and players have separate sets of requests: a server cannot enter a room, and a
    // player cannot report results.
    if (conn.server) {
        if (name == "EnableGameServer") {
            return EnableGameServer(conn, m);
        }
        if (name == "SaveGameResults") {
            return SaveGameResults(conn, m);
        }
        return SendError(conn, ERROR_STATE);
    }
    if (name == "GetAccount") {
        SendAccount(conn.user);
    } else if (name == "RegisterSearchRooms") {
        RegisterSearchRooms(conn, m);
    } else if (name == "UnRegisterSearchRooms") {
        conn.subscribed = false;
    } else if (name == "SearchRoom") {
        SearchRoom(conn, m);
    } else if (name == "SearchUsers") {
        SearchUsers(conn, m);
    } else if (name == "GetRoomFilters") {
        GetRoomFilters(conn, m);
    } else if (name == "SaveRoomFilters") {
        Queue(conn, "<OnSaveRoomFilters/>");
    } else if (name == "EnterRoom") {
        EnterRoom(conn, m);
    } else if (name == "LeaveRoom") {
        LeaveRoom(conn);
    } else if (name == "SignIn") {
        SignIn(conn, false);
    } else if (name == "Revenge") {
        SignIn(conn, true);
    } else if (name == "SignOut") {
        SignOut(conn);
    } else if (name == "SetReady") {
        SetReady(conn);
    } else if (name == "SendTextMessage") {
        Chat(conn, m);
    } else {
        SendError(conn, ERROR_STATE);
    }
}

bool LobbyService::State::Refused(const std::string& peer) {
    auto it = failures.find(peer);
    return it != failures.end() && Now() < it->second.refusedUntil;
}

// Counts a failure in a sliding window. With a limit of 3 and a window of 60 s, failures at 0, 30
// and 59 s bring a refusal; at 0, 30 and 60 s the first has dropped out, since 60 - 0 >= 60, and
// two remain.
void LobbyService::State::CountFailure(const std::string& peer) {
    Failures& f = failures[peer];
    const double now = Now();
    f.times.push_back(now);
    while (!f.times.empty() && now - f.times.front() >= settings.failureWindowSeconds) {
        f.times.pop_front();
    }
    if (static_cast<int>(f.times.size()) >= settings.failureLimit) {
        f.refusedUntil = now + settings.refuseSeconds;
        // Starts the count afresh, so the full number of failures is needed again once the refusal
        // is over.
        f.times.clear();
        Log("Logins from " + peer + " refused for " +
            std::to_string(static_cast<int>(settings.refuseSeconds)) + " s after " +
            std::to_string(settings.failureLimit) + " failures");
    }
}

// Ignores case, so callers take the spelling from the account: sessions, bets and SendAccount
// compare names exactly.
Account* LobbyService::State::FindAccount(std::string_view name) {
    for (Account& a : accounts) {
        if (EqualsAscii(a.name, name)) {
            return &a;
        }
    }
    return nullptr;
}

// Checks from cheap to costly: session state, refusal, Magic, then decryption and the password
// hash. A failed login leaves the connection open for another try, and each failure after the
// refusal test counts against the peer's address.
void LobbyService::State::Login(Conn& conn, const Element& m) {
    if (!conn.session.empty()) {
        return SendError(conn, ERROR_STATE);
    }
    // Not counted as a new failure, so trying again during the refusal does not prolong it.
    if (Refused(conn.peer)) {
        Log("Login from " + conn.peer + " refused: too many failures");
        return SendError(conn, ERROR_REFUSED);
    }
    const bool server = IsTrue(m.Get("IsServer"));
    if (!server && m.Get("Magic") != settings.magic) {
        Log("Login from " + conn.peer + " refused: wrong Magic");
        CountFailure(conn.peer);
        return SendError(conn, ERROR_CLIENT);
    }
    std::string user, password;
    const bool decoded =
        userKey.Decrypt(m.Get("Username"), user) && passKey.Decrypt(m.Get("Password"), password);
    Account* account = decoded ? FindAccount(user) : nullptr;
    // CheckPassword stands first so that it runs for an unknown user too, against `dummy`. Behind
    // the null test, unknown names would be answered without the hash work. The last condition
    // keeps a player account from logging in as a server and the reverse.
    const bool good = CheckPassword(account != nullptr ? *account : dummy, password) && account != nullptr &&
                      account->server == server;
    OPENSSL_cleanse(password.data(), password.size());
    if (!good) {
        Log("Login from " + conn.peer + " failed" + (decoded ? std::string() : ": undecodable"));
        CountFailure(conn.peer);
        return SendError(conn, ERROR_LOGIN);
    }
    std::string sessionId = m.Get("SessionId");
    // A client that names a session joins it with a further connection instead of starting a new
    // one. The session must exist and belong to the user who just proved the password. A game
    // server's SessionId is ignored.
    if (!server && !sessionId.empty()) {
        auto it = sessionId.size() == 36 ? sessions.find(sessionId) : sessions.end();
        if (it == sessions.end() || it->second.user != account->name) {
            Log("Login of " + account->name + " from " + conn.peer + " refused: not a session of this user");
            CountFailure(conn.peer);
            return SendError(conn, ERROR_SESSION);
        }
        it->second.conns.push_back(conn.id);
    } else {
        if (!server) {
            // A new login of the same user ends the older one.
            std::vector<std::uint64_t> older;
            for (const auto& [id, s] : sessions) {
                if (s.user == account->name) {
                    older.insert(older.end(), s.conns.begin(), s.conns.end());
                }
            }
            for (const std::uint64_t id : older) {
                auto it = conns.find(id);
                if (it != conns.end() && it->first != conn.id) {
                    Log(account->name + ": logged in again from " + conn.peer + "; the older connection " +
                        std::to_string(id) + " is logged out");
                    // Queued before the closing so that the older client learns why it was logged
                    // out.
                    Queue(it->second, XmlOut("Logout").Attr("Reason", "DuplicateLogin").Text());
                    auto again = conns.find(id);
                    if (again != conns.end()) {
                        CloseAfterReply(again->second);
                    }
                }
            }
        }
        do {
            sessionId = NewSessionId();
        } while (sessions.count(sessionId) != 0);
        sessions[sessionId].user = account->name;
        sessions[sessionId].conns.push_back(conn.id);
    }
    // Set last, when nothing can fail any more: a session on the connection is what Handle takes
    // as logged in.
    conn.session = sessionId;
    conn.user = account->name;
    conn.server = server;
    // A success forgets the address's earlier failures, including those of other users behind it.
    failures.erase(conn.peer);
    Log((server ? "Game server " : "User ") + account->name + " logged in from " + conn.peer +
        " (connection " + std::to_string(conn.id) + ")");
    Queue(conn,
          XmlOut("OnLogin").Attr("SessionId", sessionId).Attr("KeldaVersion", settings.keldaVersion).Text());
    if (!server) {
        auto it = conns.find(conn.id);
        if (it != conns.end()) {
            Queue(conn, AccountXml(*account));
        }
    }
}

std::string LobbyService::State::AccountXml(const Account& a) const {
    return XmlOut("OnGetAccount")
        .Attr("Currency", a.currency)
        .Attr("PlayMoney", Money(a.play))
        .Attr("RealMoney", Money(a.real))
        .Attr("PlayLeague", a.playLeague)
        .Attr("RealLeague", a.realLeague)
        .Text();
}

// To the user's newest connection.
void LobbyService::State::SendAccount(const std::string& user) {
    Account* account = FindAccount(user);
    for (auto it = sessions.begin(); account != nullptr && it != sessions.end(); ++it) {
        if (it->second.user == user && !it->second.conns.empty()) {
            Queue(it->second.conns.back(), AccountXml(*account));
            return;
        }
    }
}

// Returns a pointer into `rooms`, or null. Ids are compared without case.
Room* LobbyService::State::FindRoom(std::string_view id) {
    for (Room& room : rooms) {
        if (EqualsAscii(room.config.id, id)) {
            return &room;
        }
    }
    return nullptr;
}

// Sets `*member` only when it finds a room; otherwise the caller's value stays, so callers test
// the result first. The member pointer is dead once that room's member list grows or shrinks.
Room* LobbyService::State::RoomOf(const Conn& conn, Member** member) {
    for (Room& room : rooms) {
        for (Member& m : room.members) {
            if (m.conn == conn.id) {
                *member = &m;
                return &room;
            }
        }
    }
    return nullptr;
}

// Maps the phase to the client's text. Counting is shown as waiting for a race, since the count
// itself reaches clients as RemainingSeconds.
std::string LobbyService::State::RoomStatus(const Room& room) const {
    switch (room.phase) {
        case Phase::Idle:
        case Phase::Counting:
            return WAITING_FOR_RACE;
        case Phase::Ready:
            return WAITING_FOR_READY;
        case Phase::Playing:
            return PLAYING;
    }
    return WAITING_FOR_RACE;
}

// The full description used in search replies, with members and the settings of the room.
// SearchUsers leaves the status out; RoomChanged sends its own shorter form.
std::string LobbyService::State::RoomXml(const Room& room, bool withStatus) const {
    const RoomConfig& c = room.config;
    XmlOut out("Room");
    out.Attr("LobbySection", SectionName(c.section))
        .Attr("ID", c.id)
        .Attr("City", c.city)
        .Attr("Weather", c.weather)
        .Attr("Track", c.track)
        .Attr("League", c.league)
        .Attr("Bet", Money(c.bet))
        .Attr("WinTable", c.winTable)
        .Attr("CurPlayers", static_cast<std::int64_t>(room.members.size()))
        .Attr("MinPlayers", c.minPlayers)
        .Attr("MaxPlayers", c.maxPlayers);
    if (withStatus) {
        out.Attr("Status", RoomStatus(room));
    }
    for (const Member& m : room.members) {
        const Account* a = nullptr;
        for (const Account& account : accounts) {
            a = account.name == m.user ? &account : a;
        }
        // A user has one league per kind of money, and the room's section picks which is shown.
        // Without an account the league is empty.
        const std::string league = a == nullptr              ? ""
                                   : c.section == REAL_MONEY ? a->realLeague
                                                             : a->playLeague;
        out.Child(
            XmlOut("User").Attr("UserName", m.user).Attr("League", league).Attr("Status", m.status).Text());
    }
    return out.Text();
}

// Tells whether a subscriber's filters take the room. "All" accepts any value, and other values
// are compared as a prefix without case: "north" takes the city "Northport". Filters with names
// not listed here are ignored and exclude nothing.
bool LobbyService::State::Matches(const Conn& conn, const Room& room) const {
    if (room.config.section != conn.subscribedSection) {
        return false;
    }
    for (const auto& [name, value] : conn.filters) {
        const std::string* field = EqualsAscii(name, "City")      ? &room.config.city
                                   : EqualsAscii(name, "Track")   ? &room.config.track
                                   : EqualsAscii(name, "Weather") ? &room.config.weather
                                   : EqualsAscii(name, "League")  ? &room.config.league
                                                                  : nullptr;
        if (field != nullptr && !EqualsAscii(value, "All") && !StartsWithNoCase(*field, value)) {
            return false;
        }
    }
    return true;
}

// OnChangedRooms to every subscriber whose filters take the room, and to the room's members, once each.
void LobbyService::State::RoomChanged(const Room& room) {
    XmlOut change("Room");
    change.Attr("Action", "Changed")
        .Attr("Id", room.config.id)
        .Attr("NewId", room.config.id)
        .Attr("Status", RoomStatus(room));
    for (const Member& m : room.members) {
        change.Child(
            XmlOut("User").Attr("UserName", m.user).Attr("League", "").Attr("Status", m.status).Text());
    }
    const std::string text = XmlOut("OnChangedRooms").Child(change.Text()).Text();
    // Collected before sending, one id per connection, so a member who is also a subscriber gets
    // the news once. To reach members as well, a caller removes or adds the member before calling
    // this.
    std::vector<std::uint64_t> targets;
    for (const auto& [id, conn] : conns) {
        bool member = false;
        for (const Member& m : room.members) {
            member = member || m.conn == id;
        }
        if (!conn.closing && (member || (conn.subscribed && Matches(conn, room)))) {
            targets.push_back(id);
        }
    }
    for (const std::uint64_t id : targets) {
        Queue(id, text);
    }
}

// Replaces the connection's earlier subscription, answers with the rooms that match now, and has
// RoomChanged send later changes. UnRegisterSearchRooms or the end of the connection stops them.
void LobbyService::State::RegisterSearchRooms(Conn& conn, const Element& m) {
    const int section = SectionOf(m.Get("LobbySection"));
    // SectionOf's negative result selects real money here, whereas GetRoomFilters falls back to
    // play money.
    conn.subscribedSection = section < 0 ? REAL_MONEY : section;
    conn.filters.clear();
    for (const auto& attribute : m.attributes) {
        if (!EqualsAscii(attribute.first, "LobbySection")) {
            conn.filters.push_back(attribute);
        }
    }
    conn.subscribed = true;
    XmlOut out("OnSearchRooms");
    for (const Room& room : rooms) {
        if (Matches(conn, room)) {
            out.Child(RoomXml(room));
        }
    }
    Queue(conn, out.Text());
}

void LobbyService::State::SearchRoom(Conn& conn, const Element& m) {
    const Room* room = FindRoom(m.Get("RoomId"));
    if (room == nullptr && IsTrue(m.Get("EmptyRoomThrowsError"))) {
        return SendError(conn, ERROR_ROOM);
    }
    // Without EmptyRoomThrowsError an unknown room gives an empty reply and no error.
    XmlOut out("OnSearchRoom");
    if (room != nullptr) {
        out.Child(RoomXml(*room));
    }
    Queue(conn, out.Text());
}

// Searches logged-in users by the start of their names, so an empty name finds nobody. Game
// servers are left out, a user with several sessions is listed once, and the list ends at
// MAX_SEARCH_RESULTS.
void LobbyService::State::SearchUsers(Conn& conn, const Element& m) {
    const std::string& wanted = m.Get("UserName");
    XmlOut out("OnSearchUsers");
    std::vector<std::string> found;
    for (const auto& [id, session] : sessions) {
        if (found.size() < MAX_SEARCH_RESULTS && !wanted.empty() && StartsWithNoCase(session.user, wanted) &&
            std::find(found.begin(), found.end(), session.user) == found.end()) {
            const Account* a = FindAccount(session.user);
            if (a != nullptr && !a->server) {
                found.push_back(session.user);
            }
        }
    }
    for (const std::string& user : found) {
        const Room* in = nullptr;
        const Member* member = nullptr;
        for (const Room& room : rooms) {
            for (const Member& mm : room.members) {
                if (mm.user == user) {
                    in = &room;
                    member = &mm;
                }
            }
        }
        out.Child(XmlOut("SearchUser")
                      .Attr("UserName", user)
                      .Attr("Status", member ? member->status : "Online")
                      .Text());
        // The room follows its SearchUser as a sibling element and not as a child, so the order in
        // the reply links the two.
        if (in != nullptr) {
            out.Child(RoomXml(*in, false));
        }
    }
    Queue(conn, out.Text());
}

void LobbyService::State::GetRoomFilters(Conn& conn, const Element& m) {
    int section = SectionOf(m.Get("LobbySection"));
    section = section < 0 ? PLAY_MONEY : section;
    const bool onlyDefault = IsTrue(m.Get("OnlyDefault"));
    XmlOut out("OnGetRoomFilters");
    out.Attr("LobbySection", SectionName(section));
    for (const FilterSection& s : filters) {
        if (s.section != section) {
            continue;
        }
        for (const Filter& f : s.filters) {
            XmlOut filter("RoomFilter");
            filter.Attr("Name", f.name);
            for (const FilterValue& v : f.values) {
                // With OnlyDefault a filter is still sent when none of its values is a default; it
                // then has no children.
                if (!onlyDefault || v.isDefault) {
                    filter.Child(XmlOut("RoomFilterValue")
                                     .Attr("Name", v.name)
                                     .Attr("IsDefault", v.isDefault ? "true" : "false")
                                     .Text());
                }
            }
            out.Child(filter.Text());
        }
    }
    Queue(conn, out.Text());
}

// Seconds until the count or the ready time ends, or -1 when no time runs. It is held at 0 because
// Tick may act a little after the deadline, and a negative value would read as no count.
double LobbyService::State::Remaining(const Room& room) const {
    return room.phase == Phase::Counting || room.phase == Phase::Ready ? std::max(0.0, room.deadline - Now())
                                                                       : -1.0;
}

std::size_t LobbyService::State::SignedCount(const Room& room) const {
    std::size_t n = 0;
    for (const Member& m : room.members) {
        n += m.signedIn ? 1 : 0;
    }
    return n;
}

// Puts the connection into a room, leaving its current one first. The checks run before anything
// changes, so a refused request leaves the member where it was.
void LobbyService::State::EnterRoom(Conn& conn, const Element& m) {
    Room* room = FindRoom(m.Get("RoomID"));
    if (room == nullptr) {
        return SendError(conn, ERROR_ROOM);
    }
    Member* member = nullptr;
    Room* current = RoomOf(conn, &member);
    // Tested before the size, so a member of a full room who asks again gets the normal answer and
    // not a refusal.
    if (current == room) {
        return Queue(conn, XmlOut("OnEnterRoom")
                               .Attr("RoomId", room->config.id)
                               .Attr("RemainingSeconds", std::to_string(static_cast<int>(Remaining(*room))))
                               .Text());
    }
    // A signed-in player must sign out first. Otherwise a change of room would get round the lock
    // that SignOut keeps near the end of the count.
    if (current != nullptr && member->signedIn) {
        return SendError(conn, ERROR_STATE);
    }
    if (room->members.size() >= static_cast<std::size_t>(room->config.maxPlayers)) {
        // With this attribute absent the client gets an error; only a value other than true
        // selects the quiet answer.
        if (IsTrue(m.Get("FullRoomThrowsError", "true"))) {
            return SendError(conn, ERROR_ROOM_FULL);
        }
        return Queue(conn, "<OnLeaveRoom/>");
    }
    if (current != nullptr) {
        // Sends its own OnLeaveRoom and tells the old room, so the client sees the departure
        // before the entry. `member` is dead afterwards, but `room` stays valid.
        LeaveRoom(conn);
    }
    room->members.push_back(Member{conn.user, conn.id, JOINED, false, false, Now()});
    Log(conn.user + " entered room " + room->config.id);
    // Cut to whole seconds for the client: 12.9 becomes 12, so its countdown ends no later than
    // the service's.
    const double remaining = Remaining(*room);
    Queue(conn, XmlOut("OnEnterRoom")
                    .Attr("RoomId", room->config.id)
                    .Attr("RemainingSeconds",
                          remaining < 0 ? std::string("-1") : std::to_string(static_cast<int>(remaining)))
                    .Text());
    RoomChanged(*room);
}

// Takes out one member and stops the count if too few signed-in players remain. The caller calls
// RoomChanged, and pointers or references to this room's members are invalid afterwards.
void LobbyService::State::RemoveMember(Room& room, std::size_t index) {
    room.members.erase(room.members.begin() + static_cast<std::ptrdiff_t>(index));
    StopCountIfShort(room);
}

void LobbyService::State::LeaveRoom(Conn& conn) {
    Member* member = nullptr;
    Room* room = RoomOf(conn, &member);
    if (room == nullptr) {
        return SendError(conn, ERROR_ROOM);
    }
    // The index is the distance from the start of the member list. The order matters: after this
    // call `member` no longer points to the one who left.
    RemoveMember(*room, static_cast<std::size_t>(member - room->members.data()));
    Log(conn.user + " left room " + room->config.id);
    Queue(conn, "<OnLeaveRoom/>");
    RoomChanged(*room);
}

// Acts only while counting. In Ready a departure changes nothing yet, because StartRace counts the
// ready players itself.
void LobbyService::State::StopCountIfShort(Room& room) {
    if (room.phase == Phase::Counting &&
        SignedCount(room) < static_cast<std::size_t>(room.config.minPlayers)) {
        room.phase = Phase::Idle;
    }
}

// Starts the count once minPlayers are signed in. Safe to call at any time, as other phases are
// left alone; EndGame and Refund call it because players may have signed in for the next race
// while one was running.
void LobbyService::State::MaybeStartCount(Room& room) {
    if (room.phase != Phase::Idle || SignedCount(room) < static_cast<std::size_t>(room.config.minPlayers)) {
        return;
    }
    room.phase = Phase::Counting;
    room.deadline = Now() + settings.signInSeconds;
    Log("Room " + room.config.id + ": the count of " +
        std::to_string(static_cast<int>(settings.signInSeconds)) + " s starts");
    for (const Member& m : room.members) {
        if (m.signedIn) {
            Queue(m.conn,
                  XmlOut("OnSignIn")
                      .Attr("SignOutAllowed", "True")
                      .Attr("RemainingSeconds", std::to_string(static_cast<int>(settings.signInSeconds)))
                      .Text());
        }
    }
}

// Signs a member up for the next race, as a first sign-in or in answer to the revenge offer. No
// money is taken here: the balance is checked now and charged in StartRace, where it is checked
// again.
void LobbyService::State::SignIn(Conn& conn, bool revenge) {
    Member* member = nullptr;
    Room* room = RoomOf(conn, &member);
    if (room == nullptr) {
        return SendError(conn, ERROR_ROOM);
    }
    const bool offered = member->status == WAITING_FOR_REVENGE || member->status == DISPLAYING_RESULTS;
    // Refused in Ready, when the starters are already being called, and for a player whose own bet
    // is in the running game. Other members may sign in during a race. The lookup by count comes
    // before games[...], which would otherwise create an empty game.
    if (member->signedIn || room->phase == Phase::Ready || (revenge && !offered) ||
        (room->phase == Phase::Playing && room->game != 0 && games.count(room->game) != 0 &&
         games[room->game].bets.count(conn.user) != 0)) {
        return SendError(conn, ERROR_STATE);
    }
    const Account* account = FindAccount(conn.user);
    if (account == nullptr ||
        (room->config.section == REAL_MONEY ? account->real : account->play) < room->config.bet) {
        return SendError(conn, ERROR_BALANCE);
    }
    member->signedIn = true;
    member->ready = false;
    member->status = revenge ? WAITING_FOR_RACE : SIGNED_IN;
    const std::uint64_t id = conn.id;
    // Read before MaybeStartCount, to tell whether this sign-in joined a running count or started
    // it.
    const bool counting = room->phase == Phase::Counting;
    MaybeStartCount(*room);
    const double remaining = Remaining(*room);
    const std::string seconds =
        remaining < 0 ? std::string("-1") : std::to_string(static_cast<int>(remaining));
    if (revenge) {
        Queue(id, XmlOut("OnRevenge").Attr("RemainingSeconds", seconds).Text());
    } else if (counting || room->phase != Phase::Counting) {
        // (When this sign-in started the count, the count's own OnSignIn went out already.)
        const bool allowed = room->phase != Phase::Counting || remaining > settings.signOutLockSeconds;
        Queue(id, XmlOut("OnSignIn")
                      .Attr("SignOutAllowed", allowed ? "True" : "False")
                      .Attr("RemainingSeconds", seconds)
                      .Text());
    }
    RoomChanged(*room);
}

// Takes back a sign-in unless the count is nearly over or the ready stage has begun. Falling below
// minPlayers stops the count for the others too. Nothing is refunded, because no bet has been
// taken yet.
void LobbyService::State::SignOut(Conn& conn) {
    Member* member = nullptr;
    Room* room = RoomOf(conn, &member);
    if (room == nullptr || !member->signedIn || room->phase == Phase::Ready ||
        (room->phase == Phase::Counting && Remaining(*room) <= settings.signOutLockSeconds)) {
        return SendError(conn, room == nullptr ? ERROR_ROOM : ERROR_STATE);
    }
    member->signedIn = false;
    member->status = JOINED;
    StopCountIfShort(*room);
    Queue(conn, "<OnSignOut/>");
    RoomChanged(*room);
}

// Confirms a signed-in player during the ready stage. StartRace reads the `ready` flag; the status
// is for the clients. The race waits for the deadline even when all are ready.
void LobbyService::State::SetReady(Conn& conn) {
    Member* member = nullptr;
    Room* room = RoomOf(conn, &member);
    if (room == nullptr || !member->signedIn || room->phase != Phase::Ready) {
        return SendError(conn, room == nullptr ? ERROR_ROOM : ERROR_STATE);
    }
    member->ready = true;
    member->status = READY;
    Queue(conn, "<OnSetReady/>");
    RoomChanged(*room);
}

// Called by Tick at the end of the count. Signed-in members have readySeconds to answer with
// SetReady; `deadline` is set anew, or the next Tick would start the race at once.
void LobbyService::State::StartReady(Room& room) {
    room.phase = Phase::Ready;
    room.deadline = Now() + settings.readySeconds;
    for (Member& m : room.members) {
        if (m.signedIn) {
            m.status = WAITING_FOR_READY;
            Queue(m.conn,
                  XmlOut("GetReady")
                      .Attr("RoomId", room.config.id)
                      .Attr("RemainingSeconds", std::to_string(static_cast<int>(settings.readySeconds)))
                      .Text());
        }
    }
    RoomChanged(room);
}

// Signs a member out without being asked and tells the client so. Renewing lastActive gives a full
// idle period before Tick removes the member.
void LobbyService::State::ReturnToRoom(Room&, Member& m) {
    m.signedIn = false;
    m.ready = false;
    m.status = JOINED;
    m.lastActive = Now();
    Queue(m.conn, "<OnSignOut/>");
}

// The one way that money moves here: it changes the balance, adds a ledger line and saves the
// accounts. Returns false and does nothing for an unknown user or a balance that would go below
// zero: 300 cents and -500 fail, 500 and -500 leave 0.
bool LobbyService::State::ChangeBalance(const std::string& user, int section, std::int64_t amount,
                                        std::int64_t game, const char* reason) {
    Account* a = FindAccount(user);
    if (a == nullptr || a->Balance(section) + amount < 0) {
        return false;
    }
    a->Balance(section) += amount;
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // SettleLedger reads this line back by position and knows bets by the word "Bet", so the two
    // must change together. The account's own spelling is stored.
    AppendLine(File("Ledger.txt"), std::string(stamp) + '\t' + a->name + '\t' + SectionName(section) + '\t' +
                                       std::to_string(amount) + '\t' + std::to_string(game) + '\t' + reason);
    // A failed save is logged and the call still succeeds: the balance in memory stays changed,
    // and the next change tries to write the whole file again.
    if (!SaveAccounts(File("Accounts.txt"), accounts)) {
        Log("Accounts.txt could not be written");
    }
    return true;
}

// Called by Tick when the ready time is over. It takes the bets, picks a game server and either
// sends the order and the players' StartGame or gives all bets back. A player counts only with
// `ready` set and a balance that still covers the bet.
void LobbyService::State::StartRace(Room& room) {
    Game game;
    game.id = nextGame++;
    // The position in `rooms`, which works because Tick passes an element of that vector and not a
    // copy.
    game.room = static_cast<std::size_t>(&room - rooms.data());
    game.section = room.config.section;
    for (Member& m : room.members) {
        if (!m.signedIn) {
            continue;
        }
        if (m.ready && ChangeBalance(m.user, game.section, -room.config.bet, game.id, "Bet")) {
            game.players.push_back(m.user);
            game.bets[m.user] = room.config.bet;
            game.playerConns[m.user] = m.conn;
        } else {
            ReturnToRoom(room, m);
        }
    }
    // Idle until a server is found, so the failure path below can return without resetting it.
    room.phase = Phase::Idle;
    std::vector<Conn*> servers;
    for (auto& [id, conn] : conns) {
        if (conn.server && conn.enabled && !conn.closing) {
            servers.push_back(&conn);
        }
    }
    const bool enough = game.players.size() >= static_cast<std::size_t>(room.config.minPlayers);
    if (!enough || servers.empty()) {
        Log("Room " + room.config.id + ": no race (" +
            (enough ? "no game server is enabled" : "too few ready") + ")");
        for (Member& m : room.members) {
            if (m.signedIn) {
                ReturnToRoom(room, m);
            }
        }
        // room.game is not this game's id, so Refund returns the money and leaves the room alone;
        // members and RoomChanged are handled here. The members are signed out, so no new count
        // starts by itself.
        Refund(game, enough ? "NoServer" : "TooFewReady");
        RoomChanged(room);
        return;
    }
    // Takes the servers in turn by connection id. With two enabled, counts 0, 1 and 2 go to the
    // first, the second and the first again. The test above rules out a division by zero.
    Conn& server = *servers[nextServer++ % servers.size()];
    game.server = server.id;
    // The longest race plus a grace time for the report. After that Tick refunds the bets, so a
    // crashed server cannot keep them.
    game.deadline = Now() + settings.maxGameSeconds + settings.resultsGraceSeconds;
    XmlOut order("StartGame");
    order.Attr("GameId", game.id)
        .Attr("MaxLengthOfGameInSeconds", static_cast<std::int64_t>(settings.maxGameSeconds))
        .Attr("MaxSecondsToWaitAfterFirstFinished",
              static_cast<std::int64_t>(settings.waitAfterFirstSeconds));
    order.Child(XmlOut("Room")
                    .Attr("Id", room.config.id)
                    .Attr("City", room.config.city)
                    .Attr("Track", room.config.track)
                    .Attr("Weather", room.config.weather)
                    .Text());
    for (const std::string& player : game.players) {
        // The player's connection may have gone since the bet. The player stays in the order, with
        // an empty session and address.
        const auto it = conns.find(game.playerConns[player]);
        std::string session, peer;
        if (it != conns.end()) {
            session = it->second.session;
            peer = it->second.peer;
        }
        order.Child(
            XmlOut("User").Attr("UserName", player).Attr("SessionId", session).Attr("URL", peer).Text());
    }
    const std::string serverUrl = server.peer + ":" + std::to_string(settings.gameServerPort);
    Log("Game " + std::to_string(game.id) + " in room " + room.config.id + " with " +
        std::to_string(game.players.size()) + " players on game server " + server.user);
    // The order is queued for the game server before the players are sent there, so it goes first
    // to the server that expects them.
    Queue(server, order.Text());
    room.phase = Phase::Playing;
    room.game = game.id;
    for (Member& m : room.members) {
        // Clearing signedIn separates this race from the next one: members who sign in from now on
        // count towards the following race.
        if (game.bets.count(m.user) != 0 && m.signedIn) {
            m.status = PLAYING;
            m.signedIn = false;
            m.ready = false;
            Queue(m.conn, XmlOut("StartGame").Attr("ServerURL", serverUrl).Attr("GameID", game.id).Text());
            SendAccount(m.user);
        }
    }
    // Last use of `game`, which is moved into the map; the lines above still need its bets.
    games.emplace(game.id, std::move(game));
    RoomChanged(room);
}

// Gives the bets back with `reason` in the ledger and frees the room if this game still holds it.
// The caller erases the game afterwards; the method leaves `games` alone, so iterators into it
// stay valid.
void LobbyService::State::Refund(Game& game, const char* reason) {
    for (const auto& [user, bet] : game.bets) {
        ChangeBalance(user, game.section, bet, game.id, reason);
        SendAccount(user);
    }
    // Emptied so that a second call for the same game would pay nothing.
    game.bets.clear();
    if (game.room < rooms.size()) {
        Room& room = rooms[game.room];
        // False for a game that StartRace gave up before it took the room.
        if (room.game == game.id) {
            room.phase = Phase::Idle;
            room.game = 0;
            for (Member& m : room.members) {
                if (m.status == PLAYING) {
                    ReturnToRoom(room, m);
                }
            }
            MaybeStartCount(room);
            RoomChanged(room);
        }
    }
}

// The pot by the win table: "Winner" all to the first place, "Top3" 50/30/20 %; placed players with
// the same time share their places; what is left goes to the best placed.
static std::map<std::string, std::int64_t> Payout(std::int64_t pot, const std::string& winTable,
                                                  std::vector<std::pair<int, const Element*>> placed) {
    std::map<std::string, std::int64_t> wins;
    if (placed.empty()) {
        return wins;
    }
    // Positions are unique here, as SaveGameResults refuses duplicates, so the order is definite.
    // Players share because their times are equal, not their positions.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::vector<int> percent =
        winTable == "Top3" ? std::vector<int>{50, 30, 20} : std::vector<int>{100};
    std::int64_t paid = 0;
    for (std::size_t i = 0; i < placed.size();) {
        std::size_t j = i + 1;
        const std::string& time = placed[i].second->Get("Time");
        // An empty time joins nobody, or all players without a time would count as tied. Only
        // neighbours in the order are compared.
        while (j < placed.size() && !time.empty() && placed[j].second->Get("Time") == time) {
            ++j;
        }
        std::int64_t share = 0;
        for (std::size_t k = i; k < j; ++k) {
            // A tied group gets the sum of its places' percentages. With "Top3" and a pot of
            // 1,000, two tied for first share 500 + 300 and get 400 each, and the next gets 200.
            share += k < percent.size() ? pot * percent[k] / 100 : 0;
        }
        for (std::size_t k = i; k < j; ++k) {
            const std::int64_t each = share / static_cast<std::int64_t>(j - i);
            wins[placed[k].second->Get("Name")] += each;
            paid += each;
        }
        i = j;
    }
    // Rounding and unfilled places leave a rest. A pot of 1,001 pays 500, 300 and 200, and the
    // first gets the last cent; with two placed and 1,000, the first gets 500 + 200. The wins
    // therefore add up to the pot.
    wins[placed[0].second->Get("Name")] += pot - paid;
    return wins;
}

// Ends a game on its server's report. The report is checked as a whole before money moves: one bad
// entry refuses it and refunds all bets. The game is erased either way, so a second report for the
// same id is refused.
void LobbyService::State::SaveGameResults(Conn& conn, const Element& m) {
    std::int64_t gameId = 0;
    auto it = master::ReadNumber(m.Get("GameId"), gameId) ? games.find(gameId) : games.end();
    if (it == games.end() || it->second.server != conn.id) {
        Log("Results from " + conn.user + " for game " + m.Get("GameId") +
            " refused: " + (it == games.end() ? "no such game running" : "not the game's server"));
        return SendError(conn, ERROR_RESULTS);
    }
    Game& game = it->second;
    std::vector<const Element*> users;
    // Users stand three levels below the message: a child for the room, a list in it, then the
    // users. The names of the levels between are not checked here.
    for (const Element& room : m.children) {
        for (const Element& list : room.children) {
            for (const Element& user : list.children) {
                users.push_back(&user);
            }
        }
    }
    std::string why;
    std::vector<std::pair<int, const Element*>> placed;
    std::vector<std::string> seen;
    std::vector<int> positions;
    for (const Element* user : users) {
        const std::string& name = user->Get("Name");
        std::int64_t position = -1;
        if (game.bets.count(name) == 0) {
            why = "an unknown player";
        } else if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            why = "a player twice";
        } else if (!master::ReadNumber(user->Get("Position", "0"), position) || position < 0 ||
                   position > static_cast<std::int64_t>(game.players.size()) ||
                   (position > 0 &&
                    std::find(positions.begin(), positions.end(), position) != positions.end())) {
            why = "a bad position";
        }
        if (!why.empty()) {
            break;
        }
        seen.push_back(name);
        if (position > 0) {
            positions.push_back(static_cast<int>(position));
            placed.emplace_back(static_cast<int>(position), user);
        }
    }
    const std::string& status = m.Get("Status");
    if (why.empty() && status != "Success") {
        // A cancelled game is a valid report, so `why` stays empty and the server gets a
        // confirmation instead of an error.
        why = status == "Cancelled" ? "" : "an unknown status";
    }
    if (!why.empty() || status != "Success" || placed.empty()) {
        Log("Game " + std::to_string(game.id) + ": " +
            (why.empty() ? std::string(placed.empty() && status == "Success" ? "nobody placed" : "cancelled")
                         : "results refused (" + why + ")") +
            "; every bet is refunded");
        if (why.empty()) {
            Queue(conn, "<OnSaveGameResults/>");
        } else {
            SendError(conn, ERROR_RESULTS);
        }
        Refund(game, why.empty() ? "Cancelled" : "ResultsRefused");
        games.erase(it);
        return;
    }
    std::int64_t pot = 0;
    for (const auto& entry : game.bets) {
        pot += entry.second;
    }
    Room& room = rooms[game.room];
    const std::map<std::string, std::int64_t> wins = Payout(pot, room.config.winTable, placed);
    for (const auto& [user, amount] : wins) {
        // Zero wins are skipped and leave no ledger line.
        if (amount > 0) {
            ChangeBalance(user, game.section, amount, game.id, "Win");
        }
    }
    Queue(conn, "<OnSaveGameResults/>");
    Log("Game " + std::to_string(game.id) + ": results saved, pot " + Money(pot));
    // Before the erase, because EndGame reads the game's bets to find its players in the room.
    EndGame(game, true, wins, users);
    games.erase(it);
}

// Shows the results and opens the time for revenge; the money has been paid by then. If results
// show for 10 s and the revenge for 15 s, a game ending at 100 offers it at 110 and drops the
// offer at 125, both done by Tick.
void LobbyService::State::EndGame(Game& game, bool, const std::map<std::string, std::int64_t>& wins,
                                  const std::vector<const Element*>& users) {
    Room& room = rooms[game.room];
    XmlOut results("DisplayGameResults");
    results.Attr("DisplayTimeInSeconds", static_cast<std::int64_t>(settings.displayResultsSeconds));
    for (const Element* user : users) {
        const std::string& name = user->Get("Name");
        const auto win = wins.find(name);
        results.Child(XmlOut("User")
                          .Attr("Name", name)
                          .Attr("Position", user->Get("Position", "0"))
                          .Attr("Time", user->Get("Time"))
                          .Attr("WinAmount", Money(win == wins.end() ? 0 : win->second))
                          .Text());
    }
    const std::string resultText = results.Text();
    // Freed before MaybeStartCount, which does nothing unless the room is Idle.
    if (room.game == game.id) {
        room.phase = Phase::Idle;
        room.game = 0;
    }
    room.revengeUntil = Now() + settings.displayResultsSeconds + settings.displayRevengeSeconds;
    room.revengeAt = Now() + settings.displayResultsSeconds;
    for (Member& m : room.members) {
        // Players who left and came back are JOINED and get no results, though their winnings were
        // booked.
        if (game.bets.count(m.user) != 0 && m.status == PLAYING) {
            m.status = DISPLAYING_RESULTS;
            Queue(m.conn, resultText);
            SendAccount(m.user);
        }
    }
    MaybeStartCount(room);
    RoomChanged(room);
}

// Checks the text, confirms it to the sender and passes it to the other members of the room. The
// sender gets no copy, so the client has to show its own line.
void LobbyService::State::Chat(Conn& conn, const Element& m) {
    std::u16string text;
    bool good = DecodeWideBase64(m.Get("Text"), text) && !text.empty() && text.size() <= MAX_CHAT;
    for (const char16_t c : text) {
        // Refuses control characters, which includes line breaks, tabs and the range from 0x7F to
        // 0x9F.
        good = good && !(c < 0x20 || (c >= 0x7F && c <= 0x9F));
    }
    if (!good) {
        return SendError(conn, ERROR_CHAT);
    }
    Member* member = nullptr;
    Room* room = RoomOf(conn, &member);
    if (room == nullptr) {
        return SendError(conn, ERROR_ROOM);
    }
    const std::string line =
        XmlOut("DisplayTextMessage").Attr("From", conn.user).Attr("Text", EncodeWideBase64(text)).Text();
    Queue(conn, "<OnSendTextMessage/>");
    std::vector<std::uint64_t> others;
    for (const Member& other : room->members) {
        if (other.conn != conn.id) {
            others.push_back(other.conn);
        }
    }
    for (const std::uint64_t id : others) {
        Queue(id, line);
    }
}

// A server takes part in StartRace's choice only after this message, as `enabled` is false at
// login. Turning it off keeps new games away and leaves a running one alone.
void LobbyService::State::EnableGameServer(Conn& conn, const Element& m) {
    conn.enabled = IsTrue(m.Get("Enabled"));
    Log("Game server " + conn.user + (conn.enabled ? " takes games" : " takes no games"));
}

// ---- Web pages

httpkit::HttpResponse LobbyService::State::AddScore(const httpkit::HttpRequest& request) {
    const auto form = master::ReadForm(request.query);
    const std::string* name = master::FormValue(form, "Name");
    const std::string* email = master::FormValue(form, "Email");
    const std::string* time = master::FormValue(form, "TimeInMilliseconds");
    std::u16string decodedName, decodedEmail;
    std::int64_t ms = 0;
    httpkit::HttpResponse response;
    response.contentType = "text/xml";
    if (name == nullptr || email == nullptr || time == nullptr || !DecodeWideBase64(*name, decodedName) ||
        !IsScoreName(decodedName) || !DecodeWideBase64(*email, decodedEmail) || !IsEmail(decodedEmail) ||
        !master::ReadNumber(*time, ms) || ms < 1 || ms > 86400000) {
        response.status = 400;
        response.body = "<OnError Id=\"2\"/>";
        return response;
    }
    std::lock_guard<std::mutex> guard(lock);
    // The name is encoded again from its decoded form, so the stored text is this service's own
    // base64. If the file cannot be written, the score stays in memory and the reply is still a
    // success.
    AddScoreEntry(scores, ScoreEntry{EncodeWideBase64(decodedName), ms});
    if (!WriteFileReplacing(File("Scores.txt"), WriteScores(scores), false)) {
        Log("Scores.txt could not be written");
    }
    response.body = "<OnAddScore/>";
    return response;
}

// Sends up to the first 20 scores in the list's own order. The names are already base64 and go out
// as stored.
httpkit::HttpResponse LobbyService::State::GetScores() {
    std::lock_guard<std::mutex> guard(lock);
    XmlOut out("OnGetScores");
    for (std::size_t i = 0; i < scores.size() && i < 20; ++i) {
        out.Child(
            XmlOut("User").Attr("Name", scores[i].name).Attr("TimeInMilliseconds", scores[i].ms).Text());
    }
    httpkit::HttpResponse response;
    response.contentType = "text/xml";
    response.body = out.Text();
    return response;
}

// Lists the updates with addresses on this service's own web server, matching the pages that
// StartWeb registered.
httpkit::HttpResponse LobbyService::State::Updates() {
    std::lock_guard<std::mutex> guard(lock);
    XmlOut out("OnSplitterUpdate");
    for (const UpdateEntry& u : updates) {
        out.Child(XmlOut("Update")
                      .Attr("MainVer", u.mainVer)
                      .Attr("SpecialVer", u.specialVer)
                      .Attr("URL", web->Url("/vox/Updates/" + u.name))
                      .Attr("Signature", u.signature)
                      .Text());
    }
    httpkit::HttpResponse response;
    response.contentType = "text/xml";
    response.body = out.Text();
    return response;
}

// ---- The service

LobbyService::LobbyService(LobbySettings settings) : state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
}

LobbyService::~LobbyService() {
    Stop();
}

// Loads the data and opens the lobby port before the web server, and starts the loop thread last,
// so the steps before it need no lock. Returns true at once when already started; on failure
// Error() has the reason.
bool LobbyService::Start() {
    State& s = *state_;
    if (s.started) {
        return true;
    }
    if (!s.LoadData() || !s.Listen()) {
        s.Log("The lobby service does not start: " + s.error);
        return false;
    }
    s.StartWeb();
    if (!s.web->Start()) {
        s.error = "web pages: " + s.web->Error();
        s.Log("The lobby service does not start: " + s.error);
        return false;
    }
    s.Log("Web pages on " + s.web->Url("/vox/"));
    s.stopping = false;
    s.started = true;
    // Captures the state by reference. That holds because Stop joins the thread, and the
    // destructor calls Stop before the state is destroyed.
    s.thread = std::thread([&s] { s.Loop(); });
    return true;
}

// Ends the thread, then the web server, and takes the lock only after both, because the loop and
// the page handlers need it themselves to finish. May be called twice or without a Start: each
// step tests whether there is something to end.
void LobbyService::Stop() {
    State& s = *state_;
    if (s.thread.joinable()) {
        s.stopping = true;
        s.thread.join();
    }
    if (s.web) {
        s.web->Stop();
    }
    std::lock_guard<std::mutex> guard(s.lock);
    // A race still running gets its bets back: nothing would pay them out after a restart.
    for (auto& [id, game] : s.games) {
        s.Log("Game " + std::to_string(id) + ": the service stops; every bet is refunded");
        s.Refund(game, "Stopped");
    }
    // Closed directly and not through Close, which would announce each departure to rooms that are
    // about to end.
    while (!s.conns.empty()) {
        Conn& conn = s.conns.begin()->second;
        ws::closesocket(conn.socket);
        s.conns.erase(s.conns.begin());
    }
    if (s.listener != ws::INVALID_SOCKET) {
        ws::closesocket(s.listener);
        s.listener = ws::INVALID_SOCKET;
        // Pairs with the WSAStartup in Listen; the reset of `listener` keeps it from running again
        // on a second Stop.
        ws::WSACleanup();
    }
    s.sessions.clear();
    s.games.clear();
    s.failures.clear();
    if (s.started) {
        s.Log("Lobby service stopped");
    }
    s.started = false;
}

const std::string& LobbyService::Error() const {
    return state_->error;
}

std::uint16_t LobbyService::Port() const {
    return state_->port;
}

// 0 until StartWeb has made the server, afterwards whatever port that server reports.
std::uint16_t LobbyService::WebPort() const {
    return state_->web ? state_->web->Port() : 0;
}

// Cents of the account, or -1 when there is none; real balances do not go below 0 through
// ChangeBalance. The name must match in case, unlike in FindAccount, and a section other than
// REAL_MONEY reads play money.
std::int64_t LobbyService::Balance(const std::string& account, int section) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (const Account& a : state_->accounts) {
        if (a.name == account) {
            return section == REAL_MONEY ? a.real : a.play;
        }
    }
    return -1;
}

// Runs raw bytes through the same frame and request code as a socket's input and returns the
// replies. A known `user` starts as logged in; an unknown one leaves the connection without a
// login. The lock is held to the end, so the loop does not see the socketless connection.
std::string LobbyService::FeedBytes(std::string_view bytes, const std::string& user) {
    State& s = *state_;
    std::lock_guard<std::mutex> guard(s.lock);
    Conn fresh;
    fresh.id = s.nextConn++;
    fresh.peer = "(no socket)";
    fresh.lastHeard = fresh.lastPing = s.Now();
    if (s.FindAccount(user) != nullptr) {
        fresh.user = s.FindAccount(user)->name;
        fresh.session = NewSessionId();
        s.sessions[fresh.session] = Session{fresh.user, {fresh.id}};
    }
    const std::uint64_t id = fresh.id;
    Conn& conn = s.conns.emplace(id, std::move(fresh)).first->second;
    conn.in.assign(bytes);
    s.ProcessInput(conn);
    // A handler that closed the connection with no reply waiting has erased it. After a bad frame
    // it is still here, because its error text has not been sent.
    const auto it = s.conns.find(id);
    if (it == s.conns.end()) {
        return {};
    }
    std::string out = it->second.out;
    s.Close(it->second, "ends");
    return out;
}

// Includes connections that are still sending their last replies.
std::size_t LobbyService::ConnectionCount() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->conns.size();
}

} // namespace lobby
