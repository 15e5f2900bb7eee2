// Fuzz target: the master server's form and query readers and its pages. The first byte picks the
// page and whether the rest is the query or the body; a second request lists what the first stored.
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/master-server/MasterServer.h"

namespace {
const char* const PAGES[] = {"/MRX_AutoUpdate.php",     "/MRX_ListServers.php", "/MRX_UpdateServer.php",
                             "/Game_CreateHost.php",    "/Game_UpdateHost.php", "/Game_DestroyHost.php",
                             "/Game_GetHosts.php",      "/Game_AddScore.php",   "/Game_GetScores.php",
                             "/Game_GetHostAddress.php"};
constexpr std::size_t PAGE_COUNT = sizeof PAGES / sizeof PAGES[0];
} // namespace

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // The first byte's low seven bits index PAGES and its top bit selects the body: 0x02 is
    // UpdateServer with a query, 0x87 is AddScore (7) with a body, and 0x84 is UpdateHost (4) with
    // a body. Reordering PAGES changes what these seeds reach.
    seeds.push_back({"update", std::string(1, '\x02') +
                                   "ServerID=-1&Name=A%26B&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=1"});
    seeds.push_back({"score", std::string(1, '\x87') +
                                  "GameID=1&Track=Sprint&Name=Ann+Lee&Car=Car&TrackTime=5&LapTime=2"});
    seeds.push_back({"host", std::string(1, '\x84') + "Data=" + std::string(396, 'a')});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // Each input gets a fresh state and a clock that stands still, so a result depends on the
    // input alone and nothing expires between the requests.
    double clock = 0.0;
    master::MasterState state([&clock] { return clock; });
    httpkit::HttpRequest request;
    request.method = "POST";
    request.path = PAGES[(data[0] & 0x7F) % PAGE_COUNT];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    (data[0] & 0x80 ? request.body : request.query) = rest;
    (void)state.Serve(request, "127.0.0.1");
    for (const char* page : {"/MRX_ListServers.php", "/Game_GetHosts.php", "/Game_GetScores.php"}) {
        httpkit::HttpRequest list;
        list.path = page;
        // Servers are listed from the query, for game 0, which is what a server sent without a
        // GameID gets. The Game pages read the body, so they see the same fields as the first
        // request.
        list.query = "GameID=0";
        list.body = rest;
        (void)state.Serve(list, "127.0.0.1");
    }
    (void)master::ReadForm(rest);
    std::int64_t number = 0;
    (void)master::ReadNumber(rest, number);
    (void)master::IsValidText(rest);
    const std::string escaped = master::Escape(rest);
    // Any bytes must survive the round trip; a difference stops the run.
    if (master::Unescape(escaped) != rest) {
        __builtin_trap();
    }
}
