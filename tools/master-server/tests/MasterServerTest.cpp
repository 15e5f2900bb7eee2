// The master server's pages: the session's, the lobby's host list and the scores, with their limits
// and the expiry; and once over HTTP.
#include "tools/master-server/MasterServer.h"

#include "platform/httpkit/HttpKit.h"

#include <gtest/gtest.h>

namespace {

// Calls Serve directly, without HTTP or the lock. Time moves only when a test sets clock, which
// the state reads through its lambda.
class MasterStateTest : public ::testing::Test {
protected:
    std::string Get(const std::string& path, const std::string& query) {
        httpkit::HttpRequest request;
        request.method = "GET";
        request.path = path;
        request.query = query;
        return state.Serve(request, "127.0.0.1").body;
    }
    std::string Post(const std::string& path, const std::string& body) {
        httpkit::HttpRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        return state.Serve(request, "127.0.0.1").body;
    }

    double clock = 0.0;
    master::MasterState state{[this] { return clock; }};
};

// Follows one server through its life. ServerID=77 is unknown, so the request creates a server,
// and the first id handed out is 1. The update with that id then replaces the name, track and
// player counts, and the listing finds it under game 0 because no GameID was sent.
TEST_F(MasterStateTest, AServerIsCreatedUpdatedListedAndExpires) {
    const std::string created =
        Get("/MRX_UpdateServer.php",
            "ServerID=77&Name=A%26B%20%C3%BC&Track=Sprint&MinPlayers=0&MaxPlayers=6&CurPlayers=1");
    EXPECT_EQ(created, "<OnCreateServer Success=\"1\" ServerID=\"1\"/>");
    EXPECT_EQ(state.servers.at(1).name, "A&B \xC3\xBC");
    EXPECT_EQ(
        Get("/MRX_UpdateServer.php", "ServerID=1&Name=N&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=3"),
        "<OnUpdateServer Success=\"1\"/>");
    EXPECT_EQ(Get("/MRX_ListServers.php", "GameID=0"),
              "<OnListServers><Server ID=\"1\" Name=\"N\" Track=\"T\" MinPlayers=\"0\" MaxPlayers=\"6\" "
              "CurPlayers=\"3\" IP=\"127.0.0.1\"/></OnListServers>");
    EXPECT_EQ(Get("/MRX_ListServers.php", "GameID=5"), "<OnListServers></OnListServers>");
    clock = 29.0;
    EXPECT_EQ(state.servers.size(), 1u);
    // Expiry happens only inside a request, so any page will do to trigger it: 29 - 0 is within
    // the 30 s.
    Get("/MRX_AutoUpdate.php", "");
    EXPECT_EQ(state.servers.size(), 1u);
    // 31 - 0 is over 30, so the server is gone before the list is built.
    clock = 31.0;
    EXPECT_EQ(Get("/MRX_ListServers.php", "GameID=0"), "<OnListServers></OnListServers>");
}

// Each case breaks one rule of an otherwise good request. "%C3" decodes to a lead byte without its
// second byte, and "%3C" to "<", so the text check sees the decoded form.
TEST_F(MasterStateTest, RequestsBeyondTheLimitsAreRefused) {
    const std::string name64(64, 'n');
    struct Case {
        const char* what;
        std::string query;
    };
    const Case cases[] = {
        {"a name of 64 characters",
         "ServerID=-1&Name=" + name64 + "&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=0"},
        {"a missing field", "ServerID=-1&Name=N&Track=T&MinPlayers=0&MaxPlayers=6"},
        {"a bad number", "ServerID=x&Name=N&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=0"},
        {"nine players", "ServerID=-1&Name=N&Track=T&MinPlayers=0&MaxPlayers=9&CurPlayers=0"},
        {"a broken character", "ServerID=-1&Name=%C3&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=0"},
        {"a markup character", "ServerID=-1&Name=%3C&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get("/MRX_UpdateServer.php", c.query), "<OnUpdateServer Success=\"0\"/>") << c.what;
    }
    EXPECT_TRUE(state.servers.empty());
    const std::string ok63 =
        "ServerID=-1&Name=" + std::string(63, 'n') + "&Track=T&MinPlayers=0&MaxPlayers=6&CurPlayers=0";
    // ServerID=-1 creates a new server each time, even from the same address, which fills the map
    // to its limit. The next request is well formed and fails only for lack of room, hence the
    // OnCreateServer reply.
    for (std::size_t i = 0; i < master::MAX_SERVERS; ++i) {
        ASSERT_NE(Get("/MRX_UpdateServer.php", ok63).find("Success=\"1\""), std::string::npos);
    }
    EXPECT_EQ(Get("/MRX_UpdateServer.php", ok63), "<OnCreateServer Success=\"0\"/>");
}

TEST_F(MasterStateTest, AHostPostsItsRecordAndIsListedUntilDestroyed) {
    // The line end after the number has to be trimmed for this to succeed.
    EXPECT_EQ(Post("/Game_CreateHost.php", "GameID=102\r\n"), "<CH_OK>");
    std::string record(396, 'r');
    // A zero byte and a "$" both need the coding, so the record tests it in both directions.
    record[0] = '\0';
    record[1] = '$';
    // Two bytes short, 394 instead of 396; in the next request "$00$24" supplies them.
    EXPECT_EQ(Post("/Game_UpdateHost.php", "Data=" + record.substr(2)), "<UH_NOTOK>");
    EXPECT_EQ(Post("/Game_UpdateHost.php", "Data=$00$24" + record.substr(2)), "<UH_OK>");
    const std::string listed = Post("/Game_GetHosts.php", "GameID=102");
    ASSERT_EQ(listed.front(), '<');
    // Cuts off "<GH_OK ", which is 7 characters, and the closing ">", 8 in all.
    EXPECT_EQ(master::Unescape(listed.substr(7, listed.size() - 8)),
              std::to_string(state.hosts.begin()->first) + " " + record);
    EXPECT_EQ(Post("/Game_GetHosts.php", "GameID=5"), "");
    // The lobby's join asks for the listed host's address.
    const std::string id = std::to_string(state.hosts.begin()->first);
    EXPECT_EQ(Post("/Game_GetHostAddress.php", "GameID=102&HostID=" + id), "<HA_OK 127.0.0.1>");
    // In turn: the wrong game, an id ten times too large, no HostID, and one that is not a number.
    for (const std::string& bad : std::vector<std::string>{
             "GameID=5&HostID=" + id, "GameID=102&HostID=" + id + "0", "GameID=102", "GameID=102&HostID=x"}) {
        EXPECT_EQ(Post("/Game_GetHostAddress.php", bad), "<HA_NOTOK>") << bad;
    }
    EXPECT_EQ(Post("/Game_DestroyHost.php", ""), "<DH_OK>");
    EXPECT_EQ(Post("/Game_GetHostAddress.php", "GameID=102&HostID=" + id), "<HA_NOTOK>");
    EXPECT_EQ(Post("/Game_GetHosts.php", "GameID=102"), "");
}

TEST_F(MasterStateTest, ScoresKeepTheTwentyBestAndListBothOrders) {
    EXPECT_EQ(Post("/Game_AddScore.php",
                   "GameID=1&Track=Sprint&Name=Ann%20Lee&Car=Vesta&TrackTime=900000&LapTime=300000"),
              "<AS_OK>");
    EXPECT_EQ(
        Post("/Game_AddScore.php", "GameID=1&Track=Sprint&Name=Bo&Car=Rapid&TrackTime=800000&LapTime=400000"),
        "<AS_OK>");
    // Refused for the space in the car, so its time of 1 must not show up in the lists below.
    EXPECT_EQ(
        Post("/Game_AddScore.php", "GameID=1&Track=Sprint&Name=Bo&Car=Two%20Words&TrackTime=1&LapTime=1"),
        "<AS_NOTOK>");
    // Bo leads by track time and Ann by lap time, so the two parts come in opposite orders.
    EXPECT_EQ(Post("/Game_GetScores.php", "GameID=1&Track=Sprint"),
              "<TS_OK Bo Rapid 800000><TS_OK Ann Lee Vesta 900000><LS_OK Ann Lee Vesta 300000><LS_OK Bo "
              "Rapid 400000>");
    // Track times run from 1000 to 1029, all better than the two scores above. The best twenty are
    // 1000 to 1019, so N19 is the last one kept.
    for (int i = 0; i < 30; ++i) {
        Post("/Game_AddScore.php", "GameID=1&Track=Sprint&Name=N" + std::to_string(i) +
                                       "&Car=C&TrackTime=" + std::to_string(1000 + i) + "&LapTime=5");
    }
    EXPECT_EQ(state.scores.at({1, "Sprint"}).size(), master::MAX_SCORES);
    EXPECT_EQ(state.scores.at({1, "Sprint"}).back().name, "N19");
    EXPECT_EQ(Post("/Game_GetScores.php", "GameID=1&Track=Other"), "");
}

// The default port 0 takes a free one, so the test asks Port for the number after Start. The
// Version field checks that a query does not get in the way of finding the page.
TEST(MasterServerTest, ThePagesAnswerOverHttp) {
    master::MasterServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    std::string body;
    const httpkit::GetResult result = httpkit::QuickGet(
        "http://127.0.0.1:" + std::to_string(server.Port()) + "/MRX_AutoUpdate.php?Version=1", body);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(body, "<OnAutoUpdate RequireUpdate=\"0\"/>");
    server.Stop();
}

} // namespace
