// The lobby service's chat throughput: the service in process on loopback, 200 logged-in clients in 25
// rooms of 8, each sending a chat line as soon as the service has answered its last one (every line
// goes to the 7 other members). Side by side, in the same run, a bare relay on loopback takes the same
// frames and passes each to the 7 others with the same answer to the sender, without reading the XML.
// Each phase runs for 3 s after a warm-up. The last line: delivered_per_s (chat lines that reached
// another member, a second), p99_ms (the sender's wait from its line to the answer), echo_delivered_per_s,
// echo_p99_ms and ratio (delivered_per_s over echo_delivered_per_s). Not run by CTest.

#include "platform/httpkit/HttpKit.h"
#include "platform/winsock/WinSock.h"
#include "tools/lobby-service/LobbyService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ws = winsock;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Has to be a multiple of ROOM_SIZE for full rooms: 200 / 8 gives the 25 rooms written to
// Rooms.txt.
constexpr int CLIENTS = 200;
constexpr int ROOM_SIZE = 8;
// The measured time of one phase, without warm-up and drain; Drive also divides the deliveries by
// it.
constexpr double SECONDS = 3.0;

// Marks the sockets with data to read; waits up to `ms` for one. The socket layer's select takes 64
// sockets a call, so the sockets are asked in groups, without waiting, until one has data.
void Readable(const std::vector<ws::SOCKET>& sockets, int ms, std::vector<char>& ready) {
    // One flag per socket, at the same index as in `sockets`; flags of an earlier call are cleared
    // here.
    ready.assign(sockets.size(), 0);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool any = false;
        // With 200 sockets and 64 to a set, the groups start at 0, 64, 128 and 192, the last
        // holding 8.
        for (std::size_t first = 0; first < sockets.size(); first += ws::FD_SETSIZE) {
            ws::fd_set set;
            ws::FD_ZERO(&set);
            const std::size_t last = std::min(sockets.size(), first + ws::FD_SETSIZE);
            for (std::size_t i = first; i < last; ++i) {
                ws::FD_SET(sockets[i], &set);
            }
            // A zero timeout makes select a mere poll, so that an idle group does not delay the
            // groups after it.
            const ws::timeval none{0, 0};
            if (ws::select(0, &set, nullptr, nullptr, &none) > 0) {
                for (std::size_t i = first; i < last; ++i) {
                    ready[i] = ws::FD_ISSET(sockets[i], &set) ? 1 : 0;
                    any = any || ready[i] != 0;
                }
            }
        }
        // Tested after a full pass, so the sockets are asked at least once even when `ms` is 0,
        // and the groups behind the first ready one are marked too.
        if (any || Clock::now() >= end) {
            return;
        }
        // A short rest keeps the polling from taking a whole core from the service or relay under
        // test; it also adds up to about that much to a measured wait.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

std::string PlayerName(int i) {
    std::string name = "P";
    return name.append(std::to_string(i));
}

// Opens a blocking connection to a port on loopback; a failed socket or connect gives
// INVALID_SOCKET, which the caller has to check.
ws::SOCKET ConnectTo(std::uint16_t port) {
    const ws::SOCKET s = ws::socket(ws::AF_INET, ws::SOCK_STREAM, ws::IPPROTO_TCP);
    ws::sockaddr_in to{};
    to.sin_family = ws::AF_INET;
    to.sin_port = ws::htons(port);
    to.sin_addr.s_addr = ws::htonl(ws::INADDR_LOOPBACK);
    if (s == ws::INVALID_SOCKET || ws::connect(s, reinterpret_cast<ws::sockaddr*>(&to), sizeof to) != 0) {
        return ws::INVALID_SOCKET;
    }
    // Without this, TCP may hold a small frame back until earlier data is acknowledged, and the
    // waits would measure that delay.
    int one = 1;
    ws::setsockopt(s, ws::IPPROTO_TCP, ws::TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

// A send may take only part of the bytes, so it is repeated from where the last one stopped. An
// error ends the loop without a report; the set-up steps notice it when the answer does not come.
void SendAll(ws::SOCKET s, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const int n = ws::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Blocks until `marker` has arrived on the socket (for the set-up steps).
bool WaitFor(ws::SOCKET s, const std::string& marker) {
    // Everything received so far is searched, so a marker split over two reads is still found.
    // Bytes that arrive behind the marker are dropped with this string.
    std::string got;
    char buffer[4096];
    // The wait is bounded: after ten seconds without the marker the result is false, as it is at
    // once when the connection closes or fails.
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::vector<char> ready;
    while (got.find(marker) == std::string::npos && Clock::now() < end) {
        Readable({s}, 100, ready);
        if (ready[0] != 0) {
            const int n = ws::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return got.find(marker) != std::string::npos;
}

// What one phase yields; both phases use it, so that their numbers can be compared. The wait stays
// 0 if no answer was measured.
struct Result {
    double deliveredPerSecond = 0.0;
    double p99Ms = 0.0;
};

// Every client sends its line, waits for the answer, sends again; counts the deliveries (`delivery`
// markers) and the answers (`ack`).
Result Drive(const std::vector<ws::SOCKET>& sockets, const std::string& frame, const std::string& delivery,
             const std::string& ack) {
    // `waiting` is true from the sending of a line until its answer, which limits a client to one
    // open line; `sent` is the time that wait is measured from.
    struct Client {
        std::string carry;
        Clock::time_point sent;
        bool waiting = false;
    };
    std::vector<Client> clients(sockets.size());
    std::vector<char> ready;
    std::vector<double> waits;
    long delivered = 0;
    // The first half second runs the same load but is left out of the deliveries and the waits.
    const auto warmEnd = Clock::now() + std::chrono::milliseconds(500);
    const auto end =
        warmEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(SECONDS));
    char buffer[65536];
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) {
            break;
        }
        // Sends for the clients whose answer has come, and for all of them on the first pass.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!clients[i].waiting) {
                clients[i].waiting = true;
                // Stamped before the send, so the time spent in the send belongs to the wait.
                clients[i].sent = Clock::now();
                SendAll(sockets[i], frame);
            }
        }
        // Waits 10 ms at most, so the end of the phase is noticed even when nothing arrives.
        Readable(sockets, 10, ready);
        // Decided once for the whole batch of reads. A line sent during the warm-up but answered
        // after it is measured with its full wait.
        const bool counting = Clock::now() >= warmEnd;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (ready[i] == 0) {
                continue;
            }
            const int n = ws::recv(sockets[i], buffer, sizeof buffer, 0);
            if (n <= 0) {
                continue;
            }
            Client& c = clients[i];
            c.carry.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t at = 0; (at = c.carry.find(delivery, at)) != std::string::npos;
                 at += delivery.size()) {
                delivered += counting ? 1 : 0;
            }
            for (std::size_t at = 0; (at = c.carry.find(ack, at)) != std::string::npos; at += ack.size()) {
                // An answer is measured only if the client has a line open; the flag is cleared
                // during the warm-up as well, or the client would never send again.
                if (c.waiting && counting) {
                    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.sent).count());
                }
                c.waiting = false;
            }
            const std::size_t keep = std::max(delivery.size(), ack.size());
            if (c.carry.size() > keep) {
                c.carry.erase(0, c.carry.size() - keep);
            }
        }
    }
    // Let the last answers drain so that the next phase starts clean.
    const auto drainEnd = Clock::now() + std::chrono::milliseconds(300);
    // Reads and discards for a fixed time while nothing new is sent; neither deliveries nor waits
    // are counted here.
    while (Clock::now() < drainEnd) {
        Readable(sockets, 10, ready);
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (ready[i] != 0) {
                ws::recv(sockets[i], buffer, sizeof buffer, 0);
            }
        }
    }
    Result r;
    r.deliveredPerSecond = static_cast<double>(delivered) / SECONDS;
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        // The sorted wait at 99 % of the count: 1000 waits give index 990, and 50 give index 49,
        // the longest.
        r.p99Ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    }
    return r;
}

// The bare relay: frames by their length only, each passed to the others of its group of 8, and the
// sender answered.
class Relay {
public:
    // Listens on loopback and starts the relay's thread. False means that a socket call failed and
    // no thread was started, so Stop must not follow.
    bool Start() {
        listener_ = ws::socket(ws::AF_INET, ws::SOCK_STREAM, ws::IPPROTO_TCP);
        ws::sockaddr_in at{};
        // The port is left at 0, which lets the system choose a free one; getsockname then reads
        // back which it was.
        at.sin_family = ws::AF_INET;
        at.sin_addr.s_addr = ws::htonl(ws::INADDR_LOOPBACK);
        int length = sizeof at;
        if (ws::bind(listener_, reinterpret_cast<ws::sockaddr*>(&at), sizeof at) != 0 ||
            ws::listen(listener_, 256) != 0 ||
            ws::getsockname(listener_, reinterpret_cast<ws::sockaddr*>(&at), &length) != 0) {
            return false;
        }
        // Stored before the thread starts and not changed afterwards, so Port needs no lock.
        port_ = ws::ntohs(at.sin_port);
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // The thread is joined before the sockets are closed, as Run uses the listener and `peers_`
    // until it ends. It sees the flag after its wait of at most 10 ms and the work of that pass.
    void Stop() {
        stop_ = true;
        thread_.join();
        for (const ws::SOCKET s : peers_) {
            ws::closesocket(s);
        }
        ws::closesocket(listener_);
    }
    std::uint16_t Port() const { return port_; }
    // The next connections accepted, in order.
    std::atomic<int> accepted{0};

private:
    // One thread accepts, reads and sends for all peers. `inputs` holds each peer's unfinished
    // bytes at the same index as in `peers_`, so the two must grow together.
    void Run() {
        std::vector<std::string> inputs;
        char buffer[65536];
        std::vector<char> ready;
        while (!stop_) {
            // Rebuilt on each pass: the listener is entry 0 and peer p is entry p + 1.
            std::vector<ws::SOCKET> sockets{listener_};
            sockets.insert(sockets.end(), peers_.begin(), peers_.end());
            Readable(sockets, 10, ready);
            // Takes one connection a pass; if more are queued, the listener is simply ready again
            // on the next.
            if (ready[0] != 0) {
                const ws::SOCKET s = ws::accept(listener_, nullptr, nullptr);
                if (s != ws::INVALID_SOCKET) {
                    int one = 1;
                    ws::setsockopt(s, ws::IPPROTO_TCP, ws::TCP_NODELAY, reinterpret_cast<const char*>(&one),
                                   sizeof one);
                    peers_.push_back(s);
                    inputs.emplace_back();
                    // Raised after the peer is stored, so a client that sees the count knows its
                    // place in the list is fixed.
                    ++accepted;
                }
            }
            // Runs over this pass's `sockets`, not `peers_`: a peer accepted just above has no
            // ready flag yet and is read from the next pass on.
            for (std::size_t i = 1; i < sockets.size(); ++i) {
                if (ready[i] == 0) {
                    continue;
                }
                const std::size_t p = i - 1;
                const int n = ws::recv(peers_[p], buffer, sizeof buffer, 0);
                if (n <= 0) {
                    continue;
                }
                std::string& in = inputs[p];
                in.append(buffer, static_cast<std::size_t>(n));
                // A read can end inside a frame or hold several, so complete frames are taken off
                // the front until too few bytes are left.
                while (in.size() >= 8) {
                    std::uint32_t length = 0;
                    for (int k = 0; k < 4; ++k) {
                        // The length is in bytes 4 to 7, lowest byte first, and does not include
                        // the 8 header bytes: 44, 1, 0, 0 gives 44 + 256 = 300, a frame of 308
                        // bytes.
                        length |= std::uint32_t(static_cast<unsigned char>(in[4 + k])) << (8 * k);
                    }
                    if (in.size() < 8 + length) {
                        break;
                    }
                    const std::string frame = in.substr(0, 8 + length);
                    in.erase(0, 8 + length);
                    // Rounds down to the first peer of the group: peer 13 gives 13 / 8 * 8 = 8, so
                    // its frames go to peers 8 to 15.
                    const std::size_t group = p / ROOM_SIZE * ROOM_SIZE;
                    for (std::size_t q = group; q < group + ROOM_SIZE && q < peers_.size(); ++q) {
                        // The answer goes out as bare text without a header, which is enough
                        // because Drive searches the bytes for its markers and does not split them
                        // into frames.
                        SendAll(peers_[q], q == p ? std::string("<OnSendTextMessage/>") : frame);
                    }
                }
            }
        }
    }

    ws::SOCKET listener_ = ws::INVALID_SOCKET;
    std::uint16_t port_ = 0;
    // In the order of acceptance, which alone decides the groups. It belongs to the relay's thread
    // until Stop has joined it.
    std::vector<ws::SOCKET> peers_;
    // Atomic, as the main thread sets it while Run reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

int main() {
    ws::WSADATA data;
    ws::WSAStartup(ws::MAKEWORD(2, 2), &data);
    // The process id keeps two runs at the same time from sharing a folder.
    const fs::path folder = fs::temp_directory_path() / ("lobby-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        std::vector<lobby::Account> accounts;
        for (int i = 0; i < CLIENTS; ++i) {
            lobby::Account a;
            a.name = PlayerName(i);
            lobby::SetPassword(a, "pw", 1);
            accounts.push_back(a);
        }
        lobby::SaveAccounts((folder / "Accounts.txt").string(), accounts);
        std::ofstream rooms((folder / "Rooms.txt").string());
        // Names the rooms R0 to R24; the EnterRoom requests below build the same names from the
        // client's number.
        for (int r = 0; r < CLIENTS / ROOM_SIZE; ++r) {
            rooms << "R" << r << " PlayMoney Demo Sprint Night Gold 0 Winner 2 8\n";
        }
    }
    lobby::LobbySettings settings;
    settings.dataFolder = folder.string();
    // The clients ask the started service for its port instead of assuming one.
    settings.port = 0;
    settings.webPort = 0;
    settings.hashIterations = 1;
    // Drops the service's log lines, so that they neither mix with the result nor cost time.
    settings.log = [](const std::string&) {};
    lobby::LobbyService service(settings);
    if (!service.Start()) {
        std::fprintf(stderr, "lobby_service_bench: %s\n", service.Error().c_str());
        return 1;
    }
    // Read only once the service has started: the bench writes accounts and rooms into this new
    // folder, but no keys.
    std::string keys;
    lobby::ReadWholeFile((folder / "ServiceKeys.cfg").string(), keys);
    auto var = [&](const std::string& name) {
        // The 5 stands for the four characters of "VAR " and the space behind the name, so `at` is
        // the first character of the value, which runs up to the carriage return.
        const std::size_t at = keys.find("VAR " + name + " ") + name.size() + 5;
        return keys.substr(at, keys.find('\r', at) - at);
    };
    httpkit::RsaPublicKey userKey, passKey;
    if (!userKey.Import(var("VOX_USERKEY")) || !passKey.Import(var("VOX_PASSKEY"))) {
        std::fprintf(stderr, "lobby_service_bench: no service keys\n");
        return 1;
    }
    std::vector<ws::SOCKET> players;
    for (int i = 0; i < CLIENTS; ++i) {
        const ws::SOCKET s = ConnectTo(service.Port());
        std::string name, pass;
        // The name and the password are encrypted with different keys, each as text that goes into
        // an attribute of the login.
        userKey.EncryptString(PlayerName(i), name);
        passKey.EncryptString("pw", pass);
        SendAll(s, lobby::MakeFrame(lobby::XmlOut("Login")
                                        .Attr("SessionId", "")
                                        .Attr("Magic", settings.magic)
                                        .Attr("Username", name)
                                        .Attr("Password", pass)
                                        .Text()));
        // A client is logged in once this element arrives. The marker stops before the attributes,
        // so it matches whatever they hold.
        if (s == ws::INVALID_SOCKET || !WaitFor(s, "<OnGetAccount")) {
            std::fprintf(stderr, "lobby_service_bench: client %d did not log in\n", i);
            return 1;
        }
        // Clients enter in blocks of eight: client 17 goes to R2, together with 16 to 23. The
        // relay groups its peers in the same way.
        SendAll(s, lobby::MakeFrame("<EnterRoom RoomID=\"R" + std::to_string(i / ROOM_SIZE) +
                                    "\" FullRoomThrowsError=\"true\"/>"));
        if (!WaitFor(s, "<OnEnterRoom")) {
            std::fprintf(stderr, "lobby_service_bench: client %d did not enter its room\n", i);
            return 1;
        }
        players.push_back(s);
    }
    // Built once, so both phases send exactly the same bytes.
    const std::string chat =
        lobby::MakeFrame("<SendTextMessage Text=\"" +
                         lobby::EncodeWideBase64(u"A line of chat, as players write them.") + "\"/>");
    // The phases follow one another, so the service's clients send nothing while the relay is
    // measured.
    const Result lobbyResult = Drive(players, chat, "<DisplayTextMessage", "<OnSendTextMessage/>");

    Relay relay;
    if (!relay.Start()) {
        std::fprintf(stderr, "lobby_service_bench: the relay does not listen\n");
        return 1;
    }
    std::vector<ws::SOCKET> echoClients;
    for (int i = 0; i < CLIENTS; ++i) {
        echoClients.push_back(ConnectTo(relay.Port()));
        // Client i may go on when the count has reached i + 1. Connecting the next one only then
        // makes client i the relay's peer i.
        while (relay.accepted.load() <= i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // accepted in order: groups of 8
        }
    }
    // The relay passes the frame on unchanged, so a delivery shows as the request itself. That
    // marker does not match the answer, where "On" follows the bracket.
    const Result echo = Drive(echoClients, chat, "<SendTextMessage", "<OnSendTextMessage/>");
    for (const ws::SOCKET s : echoClients) {
        ws::closesocket(s);
    }
    relay.Stop();
    for (const ws::SOCKET s : players) {
        ws::closesocket(s);
    }
    // The service has to stop before its data folder is removed.
    service.Stop();
    fs::remove_all(folder);
    // The ratio is printed as 0 when the relay delivered nothing, which avoids a division by zero.
    std::printf("delivered_per_s=%.0f p99_ms=%.2f echo_delivered_per_s=%.0f echo_p99_ms=%.2f ratio=%.3f\n",
                lobbyResult.deliveredPerSecond, lobbyResult.p99Ms, echo.deliveredPerSecond, echo.p99Ms,
                echo.deliveredPerSecond > 0 ? lobbyResult.deliveredPerSecond / echo.deliveredPerSecond : 0.0);
    return 0;
}
