#pragma once
// The game's master server, in memory: the session pages (MRX_AutoUpdate, MRX_ListServers,
// MRX_UpdateServer, XML replies), the lobby's host pages (Game_CreateHost, Game_UpdateHost,
// Game_DestroyHost, Game_GetHosts, Game_GetHostAddress, coded replies) and the score pages (Game_AddScore,
// Game_GetScores). Servers and hosts expire 30 s after their last update. Limits: texts of at most 63
// characters, host records of exactly 396 bytes, 256 servers and 256 hosts, 20 scores a track;
// requests beyond them are refused.

#include "platform/httpkit/LoopbackHttpServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace master {

inline constexpr double EXPIRY_SECONDS = 30.0;
inline constexpr std::size_t MAX_TEXT = 63;
inline constexpr std::size_t HOST_RECORD = 396;
inline constexpr std::size_t MAX_SERVERS = 256;
inline constexpr std::size_t MAX_SCORES = 20;

// "a=1&b=x%20y" as name/value pairs, percent escapes and "+" decoded; a pair without "=" has an empty
// value. Bad escapes stand as they are.
std::vector<std::pair<std::string, std::string>> ReadForm(std::string_view text);
// The first value of the name (exact match), or null.
const std::string* FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                             std::string_view name);
// A decimal number of at most ten digits with an optional "-"; false for anything else.
bool ReadNumber(const std::string& text, std::int64_t& out);
// The text is valid UTF-8 of at most MAX_TEXT characters without control characters, "<" or ">".
bool IsValidText(const std::string& text);
// Attribute text: the five XML specials as entities.
std::string XmlEscape(std::string_view text);
// The form-post client's escapes, both ways.
std::string Escape(std::string_view bytes);
std::string Unescape(std::string_view text);

struct Server {
    std::uint32_t id = 0;
    std::uint32_t gameId = 0;
    std::string name, track;
    std::uint32_t minPlayers = 0, maxPlayers = 0, curPlayers = 0;
    std::string ip = "127.0.0.1";
    double updated = 0.0;
};

struct Host {
    std::uint32_t id = 0;
    std::uint32_t gameId = 0;
    std::string address;
    std::string record; // HOST_RECORD bytes once updated
    double updated = 0.0;
};

struct Score {
    std::string name, car;
    std::int64_t trackTime = 0, lapTime = 0; // 1/100000 s
};

// The pages' state and replies; the caller's lock keeps one request at a time.
class MasterState {
public:
    // The clock in seconds; a steady clock by default.
    explicit MasterState(std::function<double()> clock = {});

    httpkit::HttpResponse Serve(const httpkit::HttpRequest& request, const std::string& peer);

    std::map<std::uint32_t, Server> servers;
    std::map<std::uint32_t, Host> hosts;
    // Per GameID and track, best track time first.
    std::map<std::pair<std::uint32_t, std::string>, std::vector<Score>> scores;

private:
    void Expire();
    std::string AutoUpdate(const std::vector<std::pair<std::string, std::string>>& form);
    std::string ListServers(const std::vector<std::pair<std::string, std::string>>& form);
    std::string UpdateServer(const std::vector<std::pair<std::string, std::string>>& form,
                             const std::string& peer);
    std::string CreateHost(const std::vector<std::pair<std::string, std::string>>& form,
                           const std::string& peer);
    std::string UpdateHost(const std::string& body, const std::string& peer);
    std::string DestroyHost(const std::string& peer);
    std::string GetHosts(const std::vector<std::pair<std::string, std::string>>& form);
    // A listed host's address for the lobby's join: "<HA_OK a.b.c.d>", or HA_NOTOK.
    std::string GetHostAddress(const std::vector<std::pair<std::string, std::string>>& form);
    std::string AddScore(const std::vector<std::pair<std::string, std::string>>& form);
    std::string GetScores(const std::vector<std::pair<std::string, std::string>>& form);
    std::uint32_t NewId();

    std::function<double()> now;
    std::uint32_t nextId = 1;
};

// The pages on a loopback HTTP server.
class MasterServer {
public:
    explicit MasterServer(std::uint16_t port = 0, std::function<double()> clock = {});
    bool Start();
    void Stop();
    std::uint16_t Port() const;
    const std::string& Error() const;

    // Under the server's lock.
    template <typename F>
    auto WithState(F&& f) {
        std::lock_guard<std::mutex> guard(lock);
        return f(state);
    }

private:
    std::mutex lock;
    MasterState state;
    std::unique_ptr<httpkit::LoopbackHttpServer> http;
};

} // namespace master
