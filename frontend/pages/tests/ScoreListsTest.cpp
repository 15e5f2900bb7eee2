/*
 * Checks how score replies become rows of the results menus. Reply text reaches kxTrackScores
 * through OnReply, directly or from a source polled on the update message, and waits there as
 * track or lap entries. An update-items message then moves the entries of the list it names into
 * rows built from the templates the fixture writes. The player's own result lives in the shared
 * PlayerScores(), which marks matching rows and builds a row of its own, so the fixture resets it
 * around each test.
 */
#include "frontend/pages/results/ScoreLists.h"

#include "cars/definitions/CarDefinition.h"
#include "core/tests/LogCapture.h"
#include "frontend/pages/tests/ResultsFixture.h"
#include "game/GameCar.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "game/race/Finish.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <gtest/gtest.h>

namespace {

// Replies handed over at the next poll.
class QueuedReplies : public ScoreReplySource {
public:
    // The handler must not add to the queue while it runs, as that could invalidate the loop's
    // iterators.
    void Receive(const ReplyHandler& onReply) override {
        for (const auto& [code, data] : queued) {
            onReply(code, data);
        }
        // Without this a second poll would deliver the same replies again.
        queued.clear();
    }
    std::vector<std::pair<std::string, std::string>> queued;
};

class ScoreListsTest : public ResultsFixture {
protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        WriteMenu("Highscores_ScoreTemplate.kxMenu",
                  "<kxPanel><Size x=\"300\" y=\"18\"/>" + Texts(3) + "</kxPanel>");
        // Four texts, as the own row shows two times. Its height of 22 differs from the 18 above,
        // so a row built from the wrong template would land at another y.
        WriteMenu("Highscores_PlayerScoreTemplate.kxMenu",
                  "<kxPanel><Size x=\"300\" y=\"22\"/>" + Texts(4) + "</kxPanel>");
        auto* car = new CarDefinition();
        car->Name = u"Demo";
        car->Id = CarNameId(car->Name);
        car->DisplayNameTextId = 300;
        CarDefinitions().SetCount(1, &car);
        Engine.textTable[300] = u"Demo Coupe";
        scores.trackScores.clear();
        scores.lapScores.clear();
        own = kxPlayerScores();
    }
    void TearDown() override {
        // The vectors hold plain pointers, so the rows, a header row included, are deleted here
        // before the base fixture goes down.
        for (std::vector<kxGameMenuItem*>* rows : {&trackRows, &lapRows}) {
            for (kxGameMenuItem* row : *rows) {
                delete row;
            }
        }
        ReleaseCarDefinitions();
        Engine.textTable.erase(300);
        PlayerScores() = kxPlayerScores();
        ResultsFixture::TearDown();
    }
    // The selected colour is pure red, so the green channel, Color[1], tells a marked text from a
    // plain one: 0 when marked, 1 when not.
    static std::string Texts(int count) {
        std::string items;
        for (int i = 0; i < count; ++i) {
            items += "<kxTextButton><SelectedColor r=\"1\" g=\"0\" b=\"0\" a=\"1\"/></kxTextButton>";
        }
        return items;
    }
    // Asks the list item for rows.
    void Fill(MessageHandler& function, const WString& intName, std::vector<kxGameMenuItem*>& rows) {
        kxGameMenuItem* list = Item(intName);
        kxMenuItemUpdateItems items;
        items.List = list;
        // Rows go straight into the caller's vector and earlier ones stay in it, so a repeated
        // Fill shows whether anything was added twice.
        items.Children = &rows;
        Send(function, kxMenuItemUpdateItemsName, items);
    }
    static std::vector<std::string> RowTexts(kxGameMenuItem* row) {
        std::vector<std::string> texts;
        for (kxGameMenuItem* child : dynamic_cast<kxPanel&>(*row).Children) {
            texts.push_back(ToNarrow(dynamic_cast<kxTextButton&>(*child).Text));
        }
        return texts;
    }
    static kxTextButton& RowItem(kxGameMenuItem* row, std::size_t n) {
        return dynamic_cast<kxTextButton&>(*dynamic_cast<kxPanel&>(*row).Children[n]);
    }

    kxTrackScores scores;
    kxPlayerScores& own = PlayerScores();
    std::vector<kxGameMenuItem*> trackRows;
    std::vector<kxGameMenuItem*> lapRows;
};

TEST_F(ScoreListsTest, AReplyGivesTheNameWithBlanksTheCarAndTheTime) {
    scores.OnReply("TS_OK", "Big Joe Demo 500000");
    ASSERT_EQ(scores.trackScores.size(), 1u);
    const ScoreEntry& entry = scores.trackScores.front();
    EXPECT_EQ(ToNarrow(entry.name), "Big Joe");
    EXPECT_EQ(ToNarrow(entry.carName), "Demo");
    EXPECT_FLOAT_EQ(entry.time, 5.0f);
    EXPECT_EQ(ToNarrow(entry.timeText), "0:05.00");

    scores.OnReply("LS_OK", "Ann Nosuch 6543210");
    ASSERT_EQ(scores.lapScores.size(), 1u);
    EXPECT_EQ(ToNarrow(scores.lapScores.front().timeText), "1:05.43");
}

// The first three have complete text under a code that is not accepted; codes are case-sensitive,
// so ts_ok is refused. The other three have a good code but lack a name, a car or a time.
TEST_F(ScoreListsTest, OtherCodesAndShortRepliesAddNothing) {
    LogCapture log;
    for (const auto& [code, data] :
         std::vector<std::pair<std::string, std::string>>{{"AS_OK", "Ann Demo 100"},
                                                          {"XX_OK", "Ann Demo 100"},
                                                          {"ts_ok", "Ann Demo 100"},
                                                          {"TS_OK", "Ann 100"},
                                                          {"LS_OK", ""},
                                                          {"LS_OK", " 100"}}) {
        scores.OnReply(code, data);
    }
    EXPECT_TRUE(scores.trackScores.empty());
    EXPECT_TRUE(scores.lapScores.empty());
    EXPECT_TRUE(log.Contains("has no name, car and time"));
}

TEST_F(ScoreListsTest, EachListDrainsItsOwnEntriesIntoRowsOnceAndThePlayersOwnStandsOut) {
    QueuedReplies replies;
    replies.queued = {
        {"TS_OK", "Ann Demo 500000"}, {"LS_OK", "Ann Demo 200000"}, {"TS_OK", "Bob Nosuch 700000"}};
    kxGameMenuUpdate update;
    Send(scores, kxGameMenuUpdateName, update);
    EXPECT_TRUE(scores.trackScores.empty()) << "nothing is polled without a source";
    scores.source = &replies;
    Send(scores, kxGameMenuUpdateName, update);
    EXPECT_EQ(scores.trackScores.size(), 2u);
    EXPECT_EQ(scores.lapScores.size(), 1u);

    // Name and car differ from the reply in case and must still match. The first time equals Ann's
    // track time of 5 s, while the second, 3 s, differs from her lap of 2 s, so just her track row
    // is marked.
    own.name = u"ann";
    own.carName = u"DEMO";
    own.firstTime = 5.0f;
    own.secondTime = 3.0f;
    Fill(scores, u"trackTIME", trackRows);
    ASSERT_EQ(trackRows.size(), 2u);
    EXPECT_EQ(RowTexts(trackRows[0]), (std::vector<std::string>{"Ann", "Demo Coupe", "0:05.00"}));
    // A car without a definition is shown by the name from the reply.
    EXPECT_EQ(RowTexts(trackRows[1]), (std::vector<std::string>{"Bob", "Nosuch", "0:07.00"}));
    EXPECT_FLOAT_EQ(dynamic_cast<kxPanel&>(*trackRows[1]).Pos.y, 18.0f);
    EXPECT_FLOAT_EQ(RowItem(trackRows[0], 2).Color[1], 0.0f) << "the own score takes its selected colour";
    EXPECT_FLOAT_EQ(RowItem(trackRows[1], 2).Color[1], 1.0f);
    EXPECT_TRUE(scores.trackScores.empty());
    EXPECT_EQ(scores.lapScores.size(), 1u);

    Fill(scores, u"LapTime", lapRows);
    ASSERT_EQ(lapRows.size(), 1u);
    EXPECT_FLOAT_EQ(RowItem(lapRows[0], 0).Color[1], 1.0f) << "the lap list compares the second time";
    // Both lists were drained above, so asking again adds nothing and leaves the finished rows in
    // place.
    Fill(scores, u"TrackTime", trackRows);
    Fill(scores, u"LapTime", lapRows);
    EXPECT_EQ(trackRows.size(), 2u);
    EXPECT_EQ(lapRows.size(), 1u);

    // A multi-list's file names it on its item area.
    scores.trackScores.push_back({u"Cid", u"Demo", u"0:09.00", 9.0f});
    scores.lapScores.push_back({u"Dee", u"Demo", u"0:04.00", 4.0f});
    kxMultiList list;
    // The list's own IntName is left unset. The lap entry still waiting at the end shows that this
    // name picked the track list.
    list.ItemArea.IntName = u"TrackTime";
    kxMenuItemUpdateItems items;
    items.List = &list;
    items.Children = &list.ItemArea.Children;
    Send(scores, kxMenuItemUpdateItemsName, items);
    ASSERT_EQ(list.ItemArea.Children.size(), 1u);
    EXPECT_EQ(RowTexts(list.ItemArea.Children[0]).front(), "Cid");
    EXPECT_EQ(scores.lapScores.size(), 1u);
}

// The header counts as row 0, so the own row lies at y = 1 * 22, and the second Fill must not add
// another. Using trackRows lets TearDown delete the header too.
TEST_F(ScoreListsTest, TheOwnRowFollowsTheHeaderOnceAndShowsBothTimes) {
    std::vector<kxGameMenuItem*>& rows = trackRows;
    rows.push_back(new kxPanel()); // the header
    own.name = u"Ann";
    own.carName = u"Demo";
    own.firstTime = 65.5f;
    own.secondTime = 2.25f;
    Fill(own, u"Own", rows);
    Fill(own, u"Own", rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(RowTexts(rows[1]), (std::vector<std::string>{"Ann", "Demo Coupe", "1:05.50", "0:02.25"}));
    EXPECT_FLOAT_EQ(dynamic_cast<kxPanel&>(*rows[1]).Pos.y, 22.0f);
}

inline const RegistryName scoreCarName("kxScoreTestCar");

// A car of the scene that is only a name.
class ScoreCar : public EngineObject<ScoreCar, MessageHandler, scoreCarName>, public GameCar {
public:
    // GameCar leaves these pure virtual, so the class cannot be created without them. The test
    // itself relies on the car's id and names.
    Vec3 GetPosition() const override { return {}; }
    Quat GetRotation() const override { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    Vec3 GetLinearVelocity() const override { return {}; }
    bool HasGroundContact() const override { return true; }
    float SteerTowards(const Vec3&) override { return 0.0f; }
    float SteerAngleTo(const Vec3&) override { return 0.0f; }
    std::int32_t GetOptimalGear(float) override { return 1; }
    void ResetControls() override {}
    void SetTransform(const Vec3&, const Quat&) override {}
    Matrix44 GetBodyTransform() const override { return {}; }
    void SetBodyRotation(const Quat&) override {}
    void SetLinearVelocity(const Vec3&) override {}
    bool IsTraffic() const override { return false; }
    float HalfWidth() const override { return 1.0f; }
    float MaxSteerAngle() const override { return 0.5f; }
    float GetBoostLevel() const override { return 0.0f; }
    void SetBoostLevel(float) override {}
};

// Replies as QueuedReplies, and the results sent to it.
class SendingReplies : public QueuedReplies {
public:
    void Request(const WString& track, const ScoreEntry& entry) override { sent.emplace_back(track, entry); }
    std::vector<std::pair<WString, ScoreEntry>> sent;
};

// Builds a finished race by hand: the current player's car, its entry in a finish object, and that
// object in FinishList(). Sending the result also stores it in PlayerScores(), and the rows from
// later replies are matched against that.
TEST_F(ScoreListsTest, TheSprintsResultIsSentOnceAndItsOwnRowStandsOut) {
    game->scriptPath = u"Scripts\\Demo\\Sprint.kxScript";
    auto* car = new ScoreCar();
    car->displayName = u"Ann Lee";
    car->definitionName = u"Demo";
    root->scene->Add(car);
    auto* player = new kxPlayer(game);
    root->scene->Add(player);
    game->scriptGame->currentPlayer = player;
    player->current = car->id;
    auto* finish = new kxFinish();
    finish->header.owner = game;
    root->scene->Add(finish);
    RaceResultEntry entry;
    entry.id = car->id;
    entry.place = 0;
    // The last split, 62.5, is the time sent and the first time stored; 30 becomes the second
    // time.
    entry.splits = {30.0f, 62.5f};
    entry.finished = 1;
    finish->entries.push_back(entry);
    FinishList().push_back(finish);

    SendingReplies replies;
    scores.source = &replies;
    kxGameMenuUpdate update;
    Send(scores, kxGameMenuUpdateName, update);
    Send(scores, kxGameMenuUpdateName, update);
    ASSERT_EQ(replies.sent.size(), 1u);
    EXPECT_EQ(replies.sent[0].first, u"Sprint");
    EXPECT_EQ(replies.sent[0].second.name, u"Ann Lee");
    EXPECT_EQ(replies.sent[0].second.carName, u"Demo");
    EXPECT_FLOAT_EQ(replies.sent[0].second.time, 62.5f);
    EXPECT_EQ(own.name, u"Ann Lee");
    EXPECT_FLOAT_EQ(own.firstTime, 62.5f);
    EXPECT_FLOAT_EQ(own.secondTime, 30.0f);

    // 6250000 / 100000 gives 62.5 and 3000000 / 100000 gives 30, the two stored times, so Ann
    // Lee's rows are marked and Bo's 60 s is not.
    replies.queued = {
        {"TS_OK", "Bo Demo 6000000"}, {"TS_OK", "Ann Lee Demo 6250000"}, {"LS_OK", "Ann Lee Demo 3000000"}};
    Send(scores, kxGameMenuUpdateName, update);
    Fill(scores, u"TrackTime", trackRows);
    ASSERT_EQ(trackRows.size(), 2u);
    EXPECT_EQ(RowTexts(trackRows[1]), (std::vector<std::string>{"Ann Lee", "Demo Coupe", "1:02.50"}));
    EXPECT_FLOAT_EQ(RowItem(trackRows[1], 0).Color[1], 0.0f); // the selected red
    EXPECT_FLOAT_EQ(RowItem(trackRows[0], 0).Color[1], 1.0f);
    ASSERT_EQ(scores.lapScores.size(), 1u);
    EXPECT_EQ(scores.lapScores[0].time, own.secondTime) << scores.lapScores[0].time - own.secondTime;
    Fill(scores, u"LapTime", lapRows);
    ASSERT_EQ(lapRows.size(), 1u);
    EXPECT_FLOAT_EQ(RowItem(lapRows[0], 2).Color[1], 0.0f);
    // The list holds a plain pointer to finish, and scores outlives the local replies it points
    // to, so both links are cut here.
    FinishList().clear();
    scores.source = nullptr;
}

} // namespace
