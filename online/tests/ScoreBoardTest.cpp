// The car page's score board: the wide Base64 of names, and kxJRDScores against the lobby service's
// score pages on loopback and against a loopback page that keeps the queries it is sent.
#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/RequestThreads.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "online/garage/GaragePage.h"
#include "online/garage/JRDScores.h"
#include "online/lobby/VoxPage.h"
#include "online/tests/VoxTestPeer.h"
#include "platform/httpkit/LoopbackHttpServer.h"
#include "tools/lobby-service/tests/LobbyTestService.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/MultiList.h"
#include "ui/TextButton.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// The encoding takes each UTF-16 unit as two bytes, low byte first, and Base64-encodes those. "A"
// is 41 00, which gives "QQA="; U+00F8 is F8 00 and U+FBEF is EF FB, chosen because their codes
// contain "+" and "/", the two characters a query must escape.
TEST(WideBase64Test, NamesComeBackUnchangedAndBadTextGivesWhatDecodes) {
    const struct {
        const char16_t* plain;
        const char16_t* encoded;
    } cases[] = {
        {u"", u""}, {u"A", u"QQA="}, {u"Ann", u"QQBuAG4A"}, {u"\u00F8", u"+AA="}, {u"\uFBEF", u"7/s="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeWideBase64(c.plain), c.encoded) << ToNarrow(c.plain);
        EXPECT_EQ(DecodeWideBase64(c.encoded), c.plain) << ToNarrow(c.encoded);
    }
    // U+1F3CE needs a surrogate pair, so this name shows that both halves survive as separate
    // units.
    for (const WString& name : {WString(u"Ærøskøbing"), WString(u"Δημήτρης"), WString(u"山田 太郎"),
                                WString(u"\U0001F3CE racer")}) {
        EXPECT_EQ(DecodeWideBase64(EncodeWideBase64(name)), name) << ToNarrow(name);
    }
    // An odd last byte is dropped; text outside the alphabet ends the decoding.
    EXPECT_EQ(DecodeWideBase64(u"QQBC"), u"A");
    EXPECT_EQ(DecodeWideBase64(u"!!!!"), u"");
    // Decoding stops at "*": the three characters before it already hold the bytes 41 00, and the
    // valid group after it is not read.
    EXPECT_EQ(DecodeWideBase64(u"QQA*QQA="), u"A");
}

// Drives a kxJRDScores through its menu messages. Host() points the client either at the real
// lobby service, to test ranking, or at the recorder, to see the exact queries. The page objects,
// result time, console variables and client are global, so SetUp points them at this fixture and
// TearDown puts them back or clears them.
class ScoreBoardTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        lobby = std::make_unique<lobbytest::TestService>("jrd-scores", 1024);
        ASSERT_TRUE(lobby->started) << lobby->service->Error();
        service = lobby->service.get();
        // The handlers append to queries under lock, because the test thread reads the list while
        // the server may be answering. The empty OnAddScore reply is enough for the client to take
        // the score as accepted.
        recorder.HandleGet("/vox/JRD_AddScore.php", [this](const httpkit::HttpRequest& request) {
            std::lock_guard<std::mutex> guard(lock);
            queries.push_back(request.target);
            httpkit::HttpResponse response;
            response.body = "<OnAddScore/>";
            return response;
        });
        recorder.HandleGet("/vox/JRD_GetScores.php", [this](const httpkit::HttpRequest& request) {
            std::lock_guard<std::mutex> guard(lock);
            queries.push_back(request.target);
            httpkit::HttpResponse response;
            // One fixed score, whatever was submitted: "Ann" with 61000 ms, shown on the board as
            // 1:01.00.
            response.body =
                R"(<OnGetScores><User Name="QQBuAG4A" TimeInMilliseconds="61000"/></OnGetScores>)";
            return response;
        });
        ASSERT_TRUE(recorder.Start()) << recorder.Error();
        // The row template: its three buttons receive rank, name and time, which Board() reads
        // back as texts 0, 1 and 2.
        folder.Write("Menu/Score.kxMenu", R"(<Menu><kxPanel><Size x="100" y="20"/>
            <kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)");
        RunMenuFirstUseHooks();
        // Kept because the page objects are about to hold pointers to fixture members, which must
        // not outlive the test.
        saved = VoxPage();
        VoxPage().loginName = &name;
        VoxPage().password = &password;
        savedEmail = GaragePage().email;
        GaragePage().email = &email;
        SettingsFileName = u"Config.cfg";
    }
    void TearDown() override {
        for (kxGameMenuItem* row : rows) {
            delete row;
        }
        // The client goes first and the request threads are waited for next, while both servers
        // still run; only then are the variables, page pointers and servers taken away.
        ReleaseJRDScoreClient();
        WaitForRequestThreads();
        FreeMenus();
        for (const char16_t* var : {u"JRD_HOST", u"VOX_LOGIN", u"JRD_EMAIL", u"VOX_PASS"}) {
            ConsoleVariables.entries.erase(var);
        }
        VoxPage() = saved;
        GaragePage().email = savedEmail;
        JRDResultTime() = 0.0f;
        // The handlers use lock and queries, which are declared after recorder and so destroyed
        // before it; the server therefore has to stop here and not in its destructor.
        recorder.Stop();
        lobby.reset();
        FolderFixture::TearDown();
    }
    void Host(std::uint16_t port) {
        ConsoleVariables.Set(u"JRD_HOST", FormatW(u"http://127.0.0.1:%d", static_cast<int>(port)));
    }
    // A null argument leaves the parameter out altogether, which is a different message from one
    // that carries "0".
    void Click(const char16_t* activate, const char16_t* submit) {
        kxMenuClicked payload;
        if (activate != nullptr) {
            payload.Params.Set(u"Activate", activate);
        }
        if (submit != nullptr) {
            payload.Params.Set(u"Submit", submit);
        }
        scores.HandleMessage(kxMenuClickedName.id, &payload, sizeof payload, 0);
    }
    void Submit(const WString& player, float seconds) {
        name.text = player;
        JRDResultTime() = seconds;
        Click(u"0", u"1");
    }
    // Frames of the client until the board holds `count` scores.
    bool WaitForScores(std::size_t count) {
        // The count must match exactly, and a board that already holds that many scores passes at
        // once. Callers therefore wait for a new count, or for a board that a fetch has just
        // emptied.
        return voxtest::PumpUntil([] { TheJRDScoreClient()->OnFrame(0.01f); },
                                  [&] { return TheJRDScoreClient()->scores.size() == count; });
    }
    // The same rows vector is handed over on each call, so the page adjusts the rows of the
    // previous call; TearDown deletes those that remain.
    std::vector<std::vector<WString>> Board() {
        kxMenuItemUpdateItems payload;
        payload.Params.Set(u"Template", u"Score.kxMenu");
        payload.List = &list;
        payload.Children = &rows;
        scores.HandleMessage(kxMenuItemUpdateItemsName.id, &payload, sizeof payload, 0);
        std::vector<std::vector<WString>> board;
        for (kxGameMenuItem* row : rows) {
            board.push_back({RowText(*row, 0), RowText(*row, 1), RowText(*row, 2)});
        }
        return board;
    }
    std::vector<std::string> Queries() {
        std::lock_guard<std::mutex> guard(lock);
        return queries;
    }

    std::unique_ptr<lobbytest::TestService> lobby;
    // Borrowed from lobby and valid until lobby is reset.
    lobby::LobbyService* service = nullptr;
    httpkit::LoopbackHttpServer recorder;
    std::mutex lock;
    std::vector<std::string> queries;
    kxLoginName name;
    kxLoginPass password;
    kxJRDEmail email;
    kxJRDEmail* savedEmail = nullptr;
    VoxPageObjects saved;
    kxJRDScores scores;
    kxMultiList list;
    std::vector<kxGameMenuItem*> rows;
};

// Each accepted score brings the board again: ranked by time from "1.", equal times in the order the
// service took them, names in any script, the time as received.
TEST_F(ScoreBoardTest, TheBoardRanksTheSubmittedTimesAgainstTheLobbyService) {
    Host(service->WebPort());
    EXPECT_TRUE(Board().empty()); // no client yet
    email.text = u"ann@example.org";
    Submit(u"Ann", 83.4567f);
    ASSERT_TRUE(WaitForScores(1));
    // Scores are keyed by time in seconds. 83.4567 s travels as 83456 whole milliseconds, so it
    // comes back as 83.456.
    EXPECT_FLOAT_EQ(TheJRDScoreClient()->scores.begin()->first, 83.456f);
    Submit(u"Ærøskøbing 山田", 70.0f);
    ASSERT_TRUE(WaitForScores(2));
    Submit(u"Bo", 90.0f);
    ASSERT_TRUE(WaitForScores(3));
    Submit(u"Cy", 90.0f);
    ASSERT_TRUE(WaitForScores(4));
    // Equal times do not share a rank: Bo and Cy both have 90 s but stand 3rd and 4th. Times are
    // shown rounded to hundredths, so 83.456 s reads 1:23.46.
    EXPECT_EQ(Board(), (std::vector<std::vector<WString>>{{u"1.", u"Ærøskøbing 山田", u"1:10.00"},
                                                          {u"2.", u"Ann", u"1:23.46"},
                                                          {u"3.", u"Bo", u"1:30.00"},
                                                          {u"4.", u"Cy", u"1:30.00"}}));
    EXPECT_EQ(TheJRDScoreClient()->scoreCount, 4u);
    // The board only shrinks with the scores.
    TheJRDScoreClient()->RequestScores();
    EXPECT_TRUE(Board().empty());
    ASSERT_TRUE(WaitForScores(4));
    EXPECT_EQ(Board().size(), 4u);
}

// The first click without "Activate" and "Submit" makes the client and fetches; a submitted score
// carries the Base64 values percent-encoded, the time in whole milliseconds and never the password
// field's text, which is neither stored.
TEST_F(ScoreBoardTest, TheQuerySendsEncodedNameAndEmailButNeverThePassword) {
    Host(recorder.Port());
    // Base64 "7/s=" and "+ABhAEAA...".
    name.text = u"\uFBEF";
    email.text = u"\u00F8a@example.org";
    password.text = u"hunter2-secret";
    Click(nullptr, nullptr);
    ASSERT_NE(TheJRDScoreClient(), nullptr);
    ASSERT_TRUE(WaitForScores(1));
    EXPECT_EQ(Queries(), (std::vector<std::string>{"/vox/JRD_GetScores.php"}));
    EXPECT_EQ(Board(), (std::vector<std::vector<WString>>{{u"1.", u"Ann", u"1:01.00"}}));

    // Set directly instead of through Submit(), which would replace the name chosen above.
    JRDResultTime() = 83.4567f;
    Click(u"0", u"1");
    // Three queries are the first fetch, the added score and the fetch that follows its
    // acceptance.
    ASSERT_TRUE(voxtest::PumpUntil([] { TheJRDScoreClient()->OnFrame(0.01f); },
                                   [&] { return Queries().size() == 3; }));
    const std::string add = Queries()[1];
    const std::string expected =
        "/vox/JRD_AddScore.php?Name=" + ToNarrow(PercentEncode(EncodeWideBase64(name.text))) +
        "&Email=" + ToNarrow(PercentEncode(EncodeWideBase64(email.text))) + "&TimeInMilliseconds=83456";
    EXPECT_EQ(add, expected);
    // The "+" comes from the email, the "/" from the name and the "=" from the padding of both.
    EXPECT_NE(add.find("%2B"), std::string::npos);
    EXPECT_NE(add.find("%2F"), std::string::npos);
    EXPECT_NE(add.find("%3D"), std::string::npos);
    // Just the separators after Name, Email and TimeInMilliseconds remain; an unescaped padding
    // sign would raise the count.
    EXPECT_EQ(std::count(add.begin(), add.end(), '='), 3);
    EXPECT_EQ(add.find(ToNarrow(EncodeWideBase64(password.text))), std::string::npos);
    // The accepted score fetches the board again.
    EXPECT_EQ(Queries()[2], "/vox/JRD_GetScores.php");

    const std::string saved = folder.Read("Config.cfg");
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // \xF8 escape. The file holds U+00F8 as that single byte.
    EXPECT_NE(saved.find("JRD_EMAIL \xF8"
                         "a@example.org"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("hunter2"), std::string::npos) << saved;
    EXPECT_FALSE(ConsoleVariables.Has(u"VOX_PASS") &&
                 ConsoleVariables.GetString(u"VOX_PASS", WString()) == password.text);
}

// A reply's User elements outside OnGetScores, and unusable times, are not scores; an OnAddScore with
// elements inside it fetches once.
TEST_F(ScoreBoardTest, OnlyUserElementsOfTheBoardAreRead) {
    Host(recorder.Port());
    JRDScoreClient& client = MakeJRDScoreClient();
    client.Reset();
    // Parse is fed directly, without a request. The closing OnAddScore starts a fetch, which
    // clears the board before the size is checked.
    client.Parse(
        std::string_view(R"(<User Name="QQA=" TimeInMilliseconds="5"/>)"
                         R"(<OnGetScores><User Name="QQA=" TimeInMilliseconds="nan"/>)"
                         R"(<user name="QgA=" timeinmilliseconds="1500"/><Other Name="QwA="/></OnGetScores>)"
                         R"(<OnAddScore><User/><User/></OnAddScore>)"));
    ASSERT_EQ(client.scores.size(), 0u) << "the fetch empties the board";
    ASSERT_TRUE(voxtest::PumpUntil([] { TheJRDScoreClient()->OnFrame(0.01f); },
                                   [&] { return Queries().size() == 1; }));
    ASSERT_TRUE(WaitForScores(1));
    // Checked again once the reply has arrived, so a second fetch caused by the two inner User
    // elements would show up as another query.
    EXPECT_EQ(Queries(), (std::vector<std::string>{"/vox/JRD_GetScores.php"}));
}

} // namespace
