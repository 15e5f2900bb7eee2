// The session's master-server replies and the score client, against servers in this process.
#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "core/tests/RequestThreads.h"
#include "net/session/MPSession.h"
#include "net/session/ScoreClient.h"
#include "platform/httpkit/LoopbackHttpServer.h"
#include "platform/win32/CodePage.h"
#include "tools/master-server/MasterServer.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The session needs a front end to call, but these tests read their results from the session's own
// fields, so each callback does nothing.
class NullFrontEnd : public MPSessionFrontEnd {
public:
// The callbacks ignored through this macro share one signature. Because of override, a name that
// the base class lacks, or declares with other parameters, fails to compile here instead of
// becoming an unused method.
#define KX_IGNORE(name)                                                                                      \
    void name(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    KX_IGNORE(OnServerMessage)
    KX_IGNORE(OnConnect)
    KX_IGNORE(OnDisconnect)
    KX_IGNORE(OnMPLogin)
    KX_IGNORE(OnMPLogout)
    KX_IGNORE(OnPing)
    KX_IGNORE(OnMPPlayerMessage)
    KX_IGNORE(OnMPGameMessage)
    KX_IGNORE(OnChat)
    KX_IGNORE(OnMPStart)
    KX_IGNORE(OnMPPushLink)
    KX_IGNORE(OnMPPopLink)
    KX_IGNORE(OnMPReady)
#undef KX_IGNORE
    void FillPlayerRecord(MPSessionLink&, MPPlayerMessage&) override {}
    void FillGameDescription(MPSessionLink&, MPGameMessage&) override {}
};

// Every MRX page answers with the body the test sets for it, and keeps the queries it got.
class MrxReplies {
public:
    // The handlers keep this pointer, so the object has to stay where it was built for as long as
    // the server can answer. They also keep the page pointers, which is fine for string literals.
    MrxReplies() {
        for (const char* page : {"/MRX_AutoUpdate.php", "/MRX_ListServers.php", "/MRX_UpdateServer.php"}) {
            server.HandleGet(page, [this, page](const httpkit::HttpRequest& request) {
                // Set and Queries run while the server may be answering, so the handler takes the
                // same lock before it touches either container.
                std::lock_guard<std::mutex> guard(lock);
                // The query is stored before the reply goes out. A test that has seen the effect
                // of a reply can therefore count on finding its query.
                queries.push_back(request.path + "?" + request.query);
                httpkit::HttpResponse response;
                // A page without a set body gets an empty one, since the map makes the entry on
                // first use. The update check can thus be answered in tests that only care about
                // another page.
                response.body = bodies[page];
                return response;
            });
        }
    }
    void Set(const std::string& page, const std::string& body) {
        std::lock_guard<std::mutex> guard(lock);
        bodies[page] = body;
    }
    // Returns a copy made under the lock, so the caller can walk it while further requests come
    // in.
    std::vector<std::string> Queries() {
        std::lock_guard<std::mutex> guard(lock);
        return queries;
    }

    httpkit::LoopbackHttpServer server;
    std::mutex lock;
    std::map<std::string, std::string> bodies;
    std::vector<std::string> queries;
};

// "%41" and "+" decoded.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign: in "%41" the test is 0 + 2 < 3 and holds,
        // while the '%' of "%4" is copied as it is. Digits that are not hexadecimal make std::stoi
        // throw.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

class MasterClientTest : public ::testing::Test {
protected:
    void TearDown() override { WaitForRequestThreads(); }
    // Call this after the server has started, because the port is known only then, and before
    // making an MPSession, which sends its update check without being asked. The variables keep
    // their values after a test, so each test sets its own port.
    void UseMaster(std::uint16_t port) {
        ConsoleVariables.Set(u"MasterServer", u"127.0.0.1", true);
        ConsoleVariables.Set(u"MasterServerPort", FormatW(u"%d", static_cast<int>(port)), true);
    }
    // Ticks the session until the condition holds; false after two seconds.
    static bool TickUntil(MPSession& session, const std::function<bool()>& done) {
        for (int round = 0; round < 2000; ++round) {
            // The tick comes before the check, so the session is ticked at least once even when
            // the condition already holds.
            session.Tick(0.0f);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // A member of the fixture, so it outlives the sessions that the test bodies make on it.
    NullFrontEnd frontEnd;
};

TEST_F(MasterClientTest, TheSessionAsksForAnUpdateAtOnceAndReadsTheAnswer) {
    MrxReplies replies;
    replies.Set("/MRX_AutoUpdate.php",
                "<OnAutoUpdate RequireUpdate=\"1\" UpdateURL=\"http://example.invalid/new\"/>");
    ASSERT_TRUE(replies.server.Start());
    UseMaster(replies.server.Port());
    // Nothing below requests the check; making the session and ticking it has to be enough.
    MPSession first(frontEnd);
    ASSERT_TRUE(TickUntil(first, [&] { return first.updateRequired == 1; }));
    EXPECT_EQ(first.updateURL, u"http://example.invalid/new");
    EXPECT_EQ(replies.Queries().front().rfind("/MRX_AutoUpdate.php?Version=", 0), 0u);

    replies.Set("/MRX_AutoUpdate.php", "<OnAutoUpdate RequireUpdate=\"0\"/>");
    MPSession second(frontEnd);
    // Set by hand so that the wait can end only through the reply, not through a value the session
    // started with.
    second.updateRequired = 1;
    ASSERT_TRUE(TickUntil(second, [&] { return second.updateRequired == 0; }));
}

TEST_F(MasterClientTest, TheServerListFillsWithDefaultsForMissingAttributes) {
    MrxReplies replies;
    replies.Set(
        "/MRX_ListServers.php",
        "<OnListServers><Server ID=\"4\" Name=\"Alpha\" Track=\"Docks\" MinPlayers=\"2\" MaxPlayers=\"8\" "
        "CurPlayers=\"3\" IP=\"10.0.0.4\" Port=\"5601\" AllowUDP=\"7\"/><OnStartGame ID=\"9\"/>"
        "<Server ID=\"5\" AllowUDP=\"0\"/></OnListServers>");
    ASSERT_TRUE(replies.server.Start());
    UseMaster(replies.server.Port());
    MPSession session(frontEnd);
    // A stale entry, to show that ListServers empties the list at the call and does not wait for
    // the reply.
    session.servers.emplace_back();
    session.ListServers();
    EXPECT_TRUE(session.servers.empty());
    // The OnStartGame element between the two servers must neither add an entry nor stop the
    // reading.
    ASSERT_TRUE(TickUntil(session, [&] { return session.servers.size() == 2; }));
    const MPServerInfo& a = session.servers[0];
    EXPECT_EQ(a.serverId, 4u);
    EXPECT_EQ(a.name, u"Alpha");
    EXPECT_EQ(a.track, u"Docks");
    EXPECT_EQ(a.minPlayers, 2u);
    EXPECT_EQ(a.maxPlayers, 8u);
    EXPECT_EQ(a.curPlayers, 3u);
    EXPECT_EQ(a.ip, u"10.0.0.4");
    EXPECT_EQ(a.port, 5601u);
    // The reply says 7: the attribute is stored as a flag, not as the number sent.
    EXPECT_EQ(a.allowUdp, 1);
    const MPServerInfo& b = session.servers[1];
    const MPServerInfo defaults;
    EXPECT_EQ(b.serverId, 5u);
    EXPECT_EQ(b.name, defaults.name);
    EXPECT_EQ(b.track, u"----");
    EXPECT_EQ(b.maxPlayers, 6u);
    EXPECT_EQ(b.ip, u"localhost");
    EXPECT_EQ(b.port, 5600u);
    EXPECT_EQ(b.allowUdp, 0);
    EXPECT_EQ(b.local, 0);

    replies.Set("/MRX_ListServers.php", "<OnListServers/>");
    session.ListServers();
    const std::size_t asked = replies.Queries().size();
    ASSERT_TRUE(TickUntil(session, [&] { return replies.Queries().size() > asked; }));
    // An empty list changes nothing that could be waited for. The query has arrived by now, and
    // these frames give its reply time to be read before the check.
    for (int frame = 0; frame < 20; ++frame) {
        session.Tick(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(session.servers.empty());
}

TEST_F(MasterClientTest, UpdateServerSendsEncodedTextsAndTakesTheGivenId) {
    LogCapture log;
    MrxReplies replies;
    replies.Set("/MRX_UpdateServer.php", "<OnCreateServer Success=\"1\" ServerID=\"42\"/><OnStrange/>");
    ASSERT_TRUE(replies.server.Start());
    UseMaster(replies.server.Port());
    MPSession session(frontEnd);
    // The ampersand and the space would break the query if sent raw, and the last letter takes two
    // bytes in UTF-8.
    session.own.name = u"A&B \u00FC";
    session.UpdateServer(); // not live: nothing
    session.live = 1;
    session.UpdateServer();
    ASSERT_TRUE(TickUntil(session, [&] { return session.own.serverId == 42u; }));
    // The unknown element follows the known one in the same reply: it is logged, and the id before
    // it still counts.
    ASSERT_TRUE(TickUntil(session, [&] { return log.Contains("Received unknown Vox message: OnStrange"); }));
    std::string query;
    for (const std::string& q : replies.Queries()) {
        if (q.rfind("/MRX_UpdateServer.php?", 0) == 0) {
            query = q.substr(q.find('?') + 1);
        }
    }
    const std::size_t name = query.find("&Name=");
    ASSERT_NE(name, std::string::npos);
    // Skips the six characters of "&Name=" and stops at the next ampersand. In "&Name=A%26B&Max"
    // that is at 11, so 11 - 0 - 6 = 5 characters are taken. A raw ampersand in the name would cut
    // the value to "A".
    const std::string value = query.substr(name + 6, query.find('&', name + 1) - name - 6);
    EXPECT_EQ(PercentDecode(value), "A&B \xC3\xBC");
    EXPECT_NE(query.find("&MaxPlayers=6&CurPlayers=0"), std::string::npos);
    // The update check and one update: the first call, not live, sent nothing.
    ASSERT_TRUE(TickUntil(session, [&] { return replies.Queries().size() >= 2; }));
    EXPECT_EQ(replies.Queries().size(), 2u);
}

TEST_F(MasterClientTest, AScoreIsStoredAndTheListsComeBack) {
    master::MasterServer server;
    ASSERT_TRUE(server.Start());
    UseMaster(server.Port());
    // Times are kept in units of 1/100000 second, so this is a 60 second run with a 29 second lap.
    // Both beat the times sent below, which puts this entry first in both lists.
    server.WithState([](master::MasterState& state) {
        state.scores[{0, "Sprint"}].push_back({"Bo", "Demo", 6000000, 2900000});
        return 0;
    });
    // 62.5 seconds become 6250000 and the 30 second lap becomes 3000000.
    EXPECT_EQ(ScoreClient::AddScoreBody(0, u"Sprint", {u"Ann Lee", u"Demo", u"1:02.50", 62.5f}, 30.0f),
              "GameID=0&Track=Sprint&Name=Ann%20Lee&Car=Demo&TrackTime=6250000&LapTime=3000000");

    kxTrackScores scores;
    ScoreClient client;
    scores.source = &client;
    // Request is given no lap time. The 30 seconds expected in the lap list come from this shared
    // record.
    PlayerScores().secondTime = 30.0f;
    client.Request(u"Sprint", {u"Ann Lee", u"Demo", u"1:02.50", 62.5f});
    kxGameMenuUpdate update;
    for (int round = 0; round < 2000 && scores.lapScores.size() < 2; ++round) {
        scores.OnUpdate(update);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(scores.trackScores.size(), 2u);
    ASSERT_EQ(scores.lapScores.size(), 2u);
    EXPECT_EQ(scores.trackScores[0].name, u"Bo");
    EXPECT_EQ(scores.trackScores[1].name, u"Ann Lee");
    EXPECT_EQ(scores.trackScores[1].time, 62.5f);
    EXPECT_EQ(scores.lapScores[0].name, u"Bo");
    EXPECT_EQ(scores.lapScores[1].time, 30.0f);
    // The record is shared by the whole process, so it goes back to its defaults for later tests.
    PlayerScores() = kxPlayerScores();
}

} // namespace
