/*
 * Drives the game context through starting, resetting, continuing and restarting missions, and
 * checks what survives each step: the game module, the mission's objects and their ids, the script
 * list and the recording. The fixture writes small missions whose start trigger fires one count
 * trigger, so a count of 1 shows that a mission was read and its roots fired exactly once.
 * Recording is watched through a fake recorder that reports into static lists; these outlive every
 * context, so they are cleared before each fixture test. The last test runs the same start through
 * the registered game flow service.
 */
#include "game/GameContext.h"

#include "core/ResourceFactory.h"
#include "core/tests/LogCapture.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/tests/GameFixture.h"
#include "game/tests/LoopbackNet.h"

#include <gtest/gtest.h>

namespace {

const RegistryName fakeRecorderName("kxFakeRecorder");

// A recorder that keeps what it was made with and whether it was closed.
class FakeRecorder : public EngineObject<FakeRecorder, MessageHandler, fakeRecorderName>,
                     public GameRecorder {
public:
    // Enters itself in the static list because the context creates recorders through a plain
    // function, which leaves a test no other handle on the new object.
    FakeRecorder(const WString& file, const WString& script) : fileName(file), scriptPath(script) {
        made.push_back(this);
    }
    // Leaves the list again, so `made` holds living recorders only. The tests rely on this: a size
    // of 1 after a second start means the first recorder was really destroyed, not just replaced.
    ~FakeRecorder() override { std::erase(made, this); }
    float Time() const override { return 0.0f; }
    void AddTime(float) override {}
    bool RecordEvent(float, std::uint32_t, NameId, const void*, std::uint32_t) override { return true; }
    // Notes the name rather than the pointer, since the recorder may be destroyed soon after it is
    // closed.
    void Close() override { closed.push_back(fileName); }

    WString fileName;
    WString scriptPath;
    static inline std::vector<FakeRecorder*> made;
    static inline std::vector<WString> closed;
};

// Matches the signature RegisterRecorderFactory takes. A test that wants recordings registers it
// itself, and the fixture's TearDown registers null again, so it never carries over into the next
// test.
MessageHandler* MakeFakeRecorder(const WString& fileName, const WString& scriptPath, kxGameContext&) {
    return new FakeRecorder(fileName, scriptPath);
}

class GameContextTest : public GameFixture {
protected:
    // The base SetUp has to run first: it prepares the temp folder the missions are written to and
    // the Copy world that Far refers to.
    void SetUp() override {
        GameFixture::SetUp();
        FakeRecorder::made.clear();
        FakeRecorder::closed.clear();
        // Recording is on when the variable is unset, so it is turned off explicitly here; tests
        // about recording set or erase it themselves.
        ConsoleVariables.Set(u"RecordReplay", u"0");
        WriteMission(u"Scripts\\A.kxScript", DEMO_WORLD);
        WriteMission(u"Scripts\\B.kxScript", DEMO_WORLD);
        // Copy.KXW is a byte copy of Demo.KXW, so Far differs from A and B only in its world path.
        // That is enough to count as another world.
        WriteMission(u"Scripts\\Far.kxScript", COPY_WORLD);
    }
};

TEST(GameContextFreshTest, AFreshContextHasTheDefaults) {
    kxGameContext context;
    EXPECT_EQ(context.scene, nullptr);
    EXPECT_TRUE(context.IsLocal());
    EXPECT_EQ(context.raceSelection[0], 0xFFFFFFFFu);
    EXPECT_EQ(context.raceSelection[1], 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(context.maxGameTime, 24000000.0f);
    EXPECT_FLOAT_EQ(context.finishWaitTime, 24000000.0f);
    EXPECT_EQ(context.trafficSwitch, -1);
    EXPECT_EQ(context.replayView, 0u);
}

TEST(GameContextFreshTest, FindPlayerSlotMatchesIgnoringCaseElseSlotZeroElseADefault) {
    kxGameContext context;
    EXPECT_EQ(context.FindPlayerSlot(u"Anyone").name, u"Player"); // no slot at all
    for (const char16_t* name : {u"Zemi", u"Rival", u"rival"}) {
        context.slots.emplace_back().name = name;
    }
    // Slots 1 and 2 differ only in case, so the numbers tell which one was found: "RIVAL" must
    // give 1, the first match, and not 2. Slot 0 keeps its default number, 0, which is also the
    // answer expected for unknown and empty names.
    context.slots[1].number = 1;
    context.slots[2].number = 2;
    struct Case {
        const char16_t* asked;
        std::uint32_t number;
    };
    for (const Case& c : {Case{u"RIVAL", 1}, Case{u"zemi", 0}, Case{u"Nobody", 0}, Case{u"", 0}}) {
        EXPECT_EQ(context.FindPlayerSlot(c.asked).number, c.number) << ToNarrow(c.asked);
    }
}

TEST_F(GameContextTest, BuildResetAndContinueKeepOrReplaceTheModuleAndTheMission) {
    kxGameRoot context;
    struct Step {
        const char16_t* script;
        bool reset;
        bool rebuild;
        bool newModule;
        std::size_t missions; // missions read since the last build or reset
        const char16_t* world;
    };
    // The order matters, as each row starts from the state the previous one left. Row 3 does not
    // reset, so B's trigger joins A's and two missions count. Row 4 names the Copy world but
    // forbids a rebuild, so the module and its Demo path stay; row 5 repeats the script with
    // rebuild allowed and gets a new module on Copy.
    const Step steps[] = {
        {u"Scripts\\A.kxScript", true, true, true, 1, DEMO_WORLD},     // build
        {u"Scripts\\A.kxScript", true, true, false, 1, DEMO_WORLD},    // reset: the mission replaced
        {u"Scripts\\B.kxScript", false, true, false, 2, DEMO_WORLD},   // continue: read into the game
        {u"Scripts\\Far.kxScript", true, false, false, 1, DEMO_WORLD}, // another world, no rebuild
        {u"Scripts\\Far.kxScript", true, true, true, 1, COPY_WORLD},   // another world: rebuilt
    };
    // Only compared, never dereferenced: once a step has replaced the module, this points to a
    // deleted object.
    GameMLP* previous = nullptr;
    std::uint32_t built = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(ToNarrow(step.script));
        EXPECT_TRUE(context.StartGame(step.script, step.reset, true, step.rebuild));
        ASSERT_NE(context.game, nullptr);
        // Expected running total over the five rows: 1, 1, 1, 1, 2.
        built += step.newModule ? 1 : 0;
        EXPECT_EQ(context.game.get() != previous, step.newModule);
        EXPECT_EQ(context.gamesBuilt, built);
        EXPECT_EQ(context.game->worldPath, step.world);
        EXPECT_TRUE(context.game->IsLoaded());
        // The objects a reset removes are the game module's business; here: what was read since.
        std::vector<kxCountTrigger*> counts = Counts(context);
        // At least, not exactly, because objects from before a reset may still be in the scene.
        // The check also protects the erase below, whose end iterator would otherwise lie before
        // begin.
        ASSERT_GE(counts.size(), step.missions);
        // Counts returns id order, so the newest triggers are last. With three found and one
        // mission expected, the first two are dropped and one is left.
        counts.erase(counts.begin(), counts.end() - static_cast<std::ptrdiff_t>(step.missions));
        for (kxCountTrigger* count : counts) {
            // Objects read from a script get ids from SCRIPT_FIRST_ID up to, but not including,
            // GAME_FIRST_ID.
            EXPECT_GE(count->id, kxGameContext::SCRIPT_FIRST_ID);
            EXPECT_LT(count->id, kxGameContext::GAME_FIRST_ID);
        }
        EXPECT_EQ(counts.back()->Count, 1); // the newest mission's roots were fired
        // After the load the counter stands at the start of the game's own range, so entities made
        // during play cannot take a script object's id.
        EXPECT_EQ(context.scene->nextId, kxGameContext::GAME_FIRST_ID);
        // substr(8) cuts off the eight characters of "Scripts\", so A gives "Textures\A.kxScript",
        // the folder WriteMission stored in the start trigger. It must be at the front of the list
        // to be searched first.
        EXPECT_EQ(TextureFactory().folders.front(),
                  WString(u"Textures\\") + WString(step.script).substr(8)); // the mission's folder
        previous = context.game.get();
    }
    // One entry although Far was started twice: a reset replaces the list instead of adding to it.
    EXPECT_EQ(context.game->scripts, (std::vector<WString>{u"Scripts\\Far.kxScript"}));
}

TEST_F(GameContextTest, AClientOnlyGameMakesItsEntitiesFrom0x40000) {
    LoopbackNet net;
    // With no server link the game lives in the client space and numbers its entities from
    // CLIENT_FIRST_ID. The host below has both links and uses the server space and the ordinary
    // game range.
    kxGameRoot client(nullptr, net.MakeClient(2));
    EXPECT_TRUE(client.StartGame(u"Scripts\\A.kxScript", true, true, true));
    EXPECT_EQ(client.scene, client.clientSpace);
    EXPECT_EQ(client.scene->nextId, kxGameContext::CLIENT_FIRST_ID);

    kxGameRoot host(net.MakeServer(), net.MakeClient(1));
    EXPECT_TRUE(host.StartGame(u"Scripts\\A.kxScript", true, true, true));
    EXPECT_EQ(host.scene, host.serverSpace);
    EXPECT_EQ(host.scene->nextId, kxGameContext::GAME_FIRST_ID);
}

TEST_F(GameContextTest, AMissingScriptIsLoggedAndLeavesTheGameAlone) {
    kxGameRoot context;
    LogCapture log;
    EXPECT_FALSE(context.StartGame(u"Scripts\\Missing.kxScript", true, true, true));
    EXPECT_TRUE(log.Contains(u"Failed loading Scripts\\Missing.kxScript"));
    EXPECT_EQ(context.game, nullptr);

    ASSERT_TRUE(context.StartGame(u"Scripts\\A.kxScript", true, true, true));
    GameMLP* game = context.game.get();
    // The same failure with a game running: module, trigger and script list must all be as before,
    // although reset and rebuild were both asked for.
    EXPECT_FALSE(context.StartGame(u"Scripts\\Missing.kxScript", true, true, true));
    EXPECT_EQ(context.game.get(), game);
    EXPECT_EQ(Counts(context).size(), 1u);
    EXPECT_EQ(context.game->scripts, (std::vector<WString>{u"Scripts\\A.kxScript"}));
}

TEST_F(GameContextTest, RecordReplayUnsetZeroOrAReplayPlayingDecidesTheRecording) {
    RegisterRecorderFactory(MakeFakeRecorder);
    struct Case {
        const char16_t* recordReplay; // null: unset
        bool replayPlaying;
        bool recorded;
    };
    for (const Case& c : {Case{nullptr, false, true}, Case{u"0", false, false}, Case{u"1", false, true},
                          Case{nullptr, true, false}}) {
        SCOPED_TRACE(c.recordReplay != nullptr ? ToNarrow(c.recordReplay) : "unset");
        // SetUp has set the variable to "0", so the unset cases need the entry removed, not just
        // left alone.
        ConsoleVariables.entries.erase(u"RecordReplay");
        if (c.recordReplay != nullptr) {
            ConsoleVariables.Set(u"RecordReplay", c.recordReplay);
        }
        kxGameRoot context;
        struct NoReplay : GameReplay {
            void Restart() override {}
        };
        // Set before StartGame, because that call decides whether to record. The variable is unset
        // in this case, which alone would record, so the replay is what prevents it.
        if (c.replayPlaying) {
            context.SetCurrentReplay(new NoReplay());
        }
        ASSERT_TRUE(context.StartGame(u"Scripts\\A.kxScript", true, true, true));
        // The context lives for one pass of the loop and takes its recorder with it, so each pass
        // counts from zero; the last case expects none right after one that recorded.
        ASSERT_EQ(FakeRecorder::made.size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(context.recorder != nullptr, c.recorded);
        if (c.recorded) {
            const FakeRecorder& recorder = *FakeRecorder::made.front();
            EXPECT_EQ(recorder.scriptPath, u"Scripts\\A.kxScript");
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // The 9 in the next check is the length of ".kxReplay".
            EXPECT_EQ(recorder.fileName.rfind(u"Replays\\", 0), 0u);
            EXPECT_EQ(recorder.fileName.substr(recorder.fileName.size() - 9), u".kxReplay");
            EXPECT_LT(recorder.id, kxGameContext::SCRIPT_FIRST_ID);
            EXPECT_EQ(context.Recorder(), &recorder);
        }
    }
}

TEST_F(GameContextTest, AResetEndsTheRecordingAndStartsOneForTheNewMission) {
    RegisterRecorderFactory(MakeFakeRecorder);
    ConsoleVariables.Set(u"RecordReplay", u"1");
    kxGameRoot context;
    ASSERT_TRUE(context.StartGame(u"Scripts\\A.kxScript", true, true, true));
    ASSERT_EQ(FakeRecorder::made.size(), 1u);
    // A copy, not a reference: the next start destroys this recorder together with its string.
    const WString first = FakeRecorder::made.front()->fileName;

    ASSERT_TRUE(context.StartGame(u"Scripts\\B.kxScript", true, true, true));
    EXPECT_EQ(FakeRecorder::closed, (std::vector<WString>{first}));
    ASSERT_EQ(FakeRecorder::made.size(), 1u); // the first one is gone
    EXPECT_EQ(FakeRecorder::made.front()->scriptPath, u"Scripts\\B.kxScript");
    EXPECT_EQ(context.recorder, FakeRecorder::made.front());

    // Continuing the game keeps the running recording.
    context.LoadGame(u"Scripts\\A.kxScript", false, true, true);
    // With reset false there is neither a new recorder nor a second close, even though another
    // script is loaded.
    EXPECT_EQ(FakeRecorder::made.size(), 1u);
    EXPECT_EQ(FakeRecorder::closed.size(), 1u);
}

TEST_F(GameContextTest, AReplayNameIsUsedBelowLogPathUnlessItLeavesTheFolder) {
    RegisterRecorderFactory(MakeFakeRecorder);
    ConsoleVariables.Set(u"RecordReplay", u"1");
    ConsoleVariables.Set(u"LogPath", u"Logs\\");
    struct Case {
        const char16_t* name;
        const char16_t* file; // null: the dated name
    };
    for (const Case& c : {Case{u"Game 12", u"Logs\\Game 12.kxReplay"}, Case{u"..\\Config", nullptr},
                          Case{u"a/b", nullptr}, Case{u"C:x", nullptr}, Case{u"Sub\\x", nullptr}}) {
        SCOPED_TRACE(ToNarrow(c.name));
        LogCapture log;
        kxGameRoot context;
        context.replayName = c.name;
        ASSERT_TRUE(context.StartGame(u"Scripts\\A.kxScript", true, true, true));
        ASSERT_EQ(FakeRecorder::made.size(), 1u);
        const WString& file = FakeRecorder::made.front()->fileName;
        if (c.file != nullptr) {
            EXPECT_EQ(file, c.file);
        } else {
            EXPECT_EQ(file.rfind(u"Replays\\", 0), 0u);
            EXPECT_TRUE(log.Contains(u"leaves the log folder"));
        }
    }
}

TEST_F(GameContextTest, ARequestedRestartHappensAtTheNextUpdate) {
    kxGameRoot context;
    ASSERT_TRUE(context.StartGame(u"Scripts\\A.kxScript", true, true, true));
    kxCountTrigger* before = Counts(context).at(0);
    // Setting the fields only files the request; the trigger is still the old one until Update
    // carries the restart out and clears the flag.
    context.restartScript = u"Scripts\\B.kxScript";
    context.restartReset = 1;
    context.restartRequested = 1;
    EXPECT_EQ(Counts(context).at(0), before);
    context.Update(0.1f);
    EXPECT_EQ(context.restartRequested, 0);
    // The last trigger in id order is the newest, so this finds B's even if A's is still in the
    // scene.
    kxCountTrigger* after = Counts(context).back();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->Count, 1);
    EXPECT_EQ(TextureFactory().folders.front(), u"Textures\\B.kxScript");
    // setScriptName 0: the module keeps its first script's path.
    EXPECT_EQ(context.game->scriptPath, u"Scripts\\A.kxScript");
    EXPECT_EQ(context.game->scripts, (std::vector<WString>{u"Scripts\\B.kxScript"}));
}

TEST_F(GameContextTest, LoadScriptsFiresTheFurtherScriptsAfterTheFirstAndKeepsTheList) {
    kxGameRoot context;
    const std::vector<WString> paths{u"Scripts\\A.kxScript", u"Scripts\\B.kxScript"};
    context.LoadScripts(paths, true, true, true);
    const std::vector<kxCountTrigger*> counts = Counts(context);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0]->Count, 1);
    EXPECT_EQ(counts[1]->Count, 1);
    EXPECT_EQ(context.game->scripts, paths);

    LogCapture log;
    // An empty list is reported in the log rather than treated as a start.
    context.LoadScripts({}, true, true, true);
    EXPECT_TRUE(log.Contains(u"no script"));
}

} // namespace

namespace {

TEST_F(GameContextTest, TheGameFlowServiceMakesTheRootAndDeletesItsGameAtShutdown) {
    RegisterGameFlowService();
    GameFlow* flow = GetGameFlow();
    ASSERT_NE(flow, nullptr);
    // Before a root exists both calls must cope with having none: the query answers null and the
    // delete answers false.
    EXPECT_EQ(flow->CurrentGameRoot(), nullptr);
    EXPECT_FALSE(flow->DeleteCurrentGame());

    GameRoot* root = flow->CreateGameRoot();
    ASSERT_EQ(root, CurrentGameRoot());
    EXPECT_EQ(flow->CurrentGameRoot(), root);
    EXPECT_EQ(flow->CurrentGameScene(), nullptr); // no game module yet
    EXPECT_TRUE(root->StartGame(u"Scripts\\A.kxScript", 1, true, true));
    EXPECT_EQ(flow->CurrentGameScene(), CurrentGameRoot()->scene);
    EXPECT_NE(flow->CurrentGameScene(), nullptr);
    EXPECT_EQ(flow->CreateReplay(u"Replays\\X.kxReplay", *root), nullptr);

    EXPECT_TRUE(flow->DeleteCurrentGame());
    EXPECT_EQ(CurrentGameRoot(), nullptr);
    // The fixture's TearDown does not undo this registration, so the test does it itself;
    // otherwise later tests would still find the service.
    RegisterGameFlow(nullptr);
}

} // namespace
