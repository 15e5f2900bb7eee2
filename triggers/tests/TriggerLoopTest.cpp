// Scripts whose links lead back to their sender, read from their saved form and run: each loop is cut
// and logged once, and a legal chain deeper than the old limit of 64 still runs to its end.
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "core/triggers/Trigger.h"
#include "triggers/BuildingTrigger.h"
#include "triggers/EntityCache.h"
#include "triggers/GiveItem.h"
#include "triggers/LogicTriggers.h"
#include "triggers/ResetTrigger.h"
#include "triggers/TriggerTarget.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Builds a script in the scene and returns its roots.
using ScriptBuilder = std::function<std::vector<std::uint32_t>(Scene& scene)>;

// The object is added before its reference is handed back, so builders can link by id straight
// away, including to the object itself.
template <typename T>
T& Add(Scene& scene) {
    auto* object = new T();
    scene.Add(object);
    return *object;
}

// One looping script and the class name that the log must give for the trigger where its chain is
// cut.
struct LoopCase {
    const char* name;
    // The class of the trigger the cut names.
    const char* cutClass;
    ScriptBuilder build;
};

// The order matters: the cache test below takes the entity cache script by its index, 9, so a new
// case belongs after that one.
const LoopCase LOOP_CASES[] = {
    {"random trigger linking itself", "kxRandomTrigger",
     [](Scene& scene) {
         auto& random = Add<kxRandomTrigger>(scene);
         random.targets = {random.id};
         return std::vector<std::uint32_t>{random.id};
     }},
    {"random trigger and its twin", "kxRandomTrigger",
     [](Scene& scene) {
         auto& first = Add<kxRandomTrigger>(scene);
         auto& second = Add<kxRandomTrigger>(scene);
         first.targets = {second.id};
         second.targets = {first.id};
         return std::vector<std::uint32_t>{first.id};
     }},
    {"random trigger asked what it stands for, linking itself", "kxRandomTrigger",
     [](Scene& scene) {
         auto& random = Add<kxRandomTrigger>(scene);
         random.targets = {random.id};
         auto& give = Add<kxGiveItem>(scene);
         // The loop is reached by a question and not by a firing: the command asks its recipient
         // what it stands for, and the random trigger turns to its own link for the answer.
         give.Recipients = {random.id};
         return std::vector<std::uint32_t>{give.id};
     }},
    {"dummy trigger passing a reset to itself", "kxDummyTrigger",
     [](Scene& scene) {
         auto& dummy = Add<kxDummyTrigger>(scene);
         auto& reset = Add<kxResetTrigger>(scene);
         // The reset trigger is the root, because a loop of resets needs a reset to start it;
         // firing the dummy would run the firing loop instead.
         reset.targets = {dummy.id};
         dummy.targets = {dummy.id};
         return std::vector<std::uint32_t>{reset.id};
     }},
    {"dummy trigger firing itself twice", "kxDummyTrigger",
     [](Scene& scene) {
         auto& dummy = Add<kxDummyTrigger>(scene);
         // The same link twice gives two refusals within one firing, yet the test below allows no
         // more than two lines for it.
         dummy.targets = {dummy.id, dummy.id};
         return std::vector<std::uint32_t>{dummy.id};
     }},
    {"marker attached to itself", "kxTriggerTarget",
     [](Scene& scene) {
         auto& marker = Add<kxTriggerTarget>(scene);
         // Firing the root does not ask for a placement, so the marker loops depend on AskMarkers
         // to be followed.
         marker.Attach = marker.id;
         return std::vector<std::uint32_t>{marker.id};
     }},
    {"two markers attached to each other", "kxTriggerTarget",
     [](Scene& scene) {
         auto& first = Add<kxTriggerTarget>(scene);
         auto& second = Add<kxTriggerTarget>(scene);
         first.Attach = second.id;
         second.Attach = first.id;
         return std::vector<std::uint32_t>{first.id};
     }},
    {"give-item command whose recipient is itself", "kxGiveItem",
     [](Scene& scene) {
         auto& give = Add<kxGiveItem>(scene);
         give.Recipients = {give.id};
         return std::vector<std::uint32_t>{give.id};
     }},
    {"two give-item commands giving to each other", "kxGiveItem",
     [](Scene& scene) {
         auto& first = Add<kxGiveItem>(scene);
         auto& second = Add<kxGiveItem>(scene);
         first.Recipients = {second.id};
         second.Recipients = {first.id};
         return std::vector<std::uint32_t>{first.id};
     }},
    {"entity cache firing itself", "kxEntityCache",
     [](Scene& scene) {
         auto& marker = Add<kxTriggerTarget>(scene);
         auto& give = Add<kxGiveItem>(scene);
         auto& cache = Add<kxEntityCache>(scene);
         // The command gives the cache something to collect, the marker, and then fires it; the
         // cache's link to itself is the loop.
         give.Recipients = {marker.id};
         give.targets = {cache.id};
         cache.targets = {cache.id};
         return std::vector<std::uint32_t>{give.id};
     }},
    {"building trigger linking itself", "kxBuildingTrigger",
     [](Scene& scene) {
         auto& building = Add<kxBuildingTrigger>(scene);
         building.targets = {building.id};
         return std::vector<std::uint32_t>{building.id};
     }},
};

// Both kinds of cut, the loop and the chain that is too deep, are logged with this opening, so one
// count covers both.
std::size_t CutLines(const LogCapture& log) {
    std::size_t count = 0;
    for (const WString& line : log.lines) {
        count += line.starts_with(u"Trigger chain") ? 1 : 0;
    }
    return count;
}

class TriggerLoopTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
    }

    // The script saved as its editor would save it.
    static void Save(const WString& path, const ScriptBuilder& build) {
        TestScene scene(0x10000);
        const std::vector<std::uint32_t> roots = build(scene);
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.Write(path, roots));
    }

    // A frame's worth of what reaches markers: the placement and target questions of cameras, drivers
    // and commands.
    static void AskMarkers(FakeTriggerGame& game) {
        std::vector<MessageHandler*> markers;
        // Collects by the message handled and not by class, so each object that answers the target
        // question gets both questions.
        game.scene->Collect(markers, kxTargetMessageName.id);
        for (MessageHandler* marker : markers) {
            kxOrientation placement;
            marker->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0);
            kxTargetMessage target;
            marker->HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0);
        }
    }

    static void FireRoots(FakeTriggerGame& game) {
        for (std::uint32_t root : game.roots) {
            // A root id that finds no object is skipped, and the value sent is 0, standing for no
            // sender.
            if (MessageHandler* object = game.scene->Find(root)) {
                std::uint32_t sender = 0;
                object->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
            }
        }
    }
};

TEST_F(TriggerLoopTest, ALinkLeadingBackToItsSenderIsCutAndLoggedOnceNotEveryFrame) {
    for (const LoopCase& c : LOOP_CASES) {
        SCOPED_TRACE(c.name);
        const WString path = u"Loop.kxScript";
        Save(path, c.build);
        // The log is set up before the game and the load, since loading already runs the script
        // and can make the first cut.
        LogCapture log;
        // A new game and a new log for each case keep one loop's lines out of the next case's
        // count.
        FakeTriggerGame game;
        ASSERT_TRUE(game.LoadMission(path));
        AskMarkers(game);
        game.Step(0.1f);
        // One line a chain cut, naming the trigger refused; a pair asked at both ends cuts twice.
        const std::size_t first = CutLines(log);
        EXPECT_GE(first, 1u);
        EXPECT_LE(first, 2u);
        // The next frames run the same loops again: nothing more is logged.
        for (int frame = 0; frame < 2; ++frame) {
            // Each round repeats all that the first frame did: roots fired, markers asked, one
            // update. A cut logged again would raise the count.
            FireRoots(game);
            AskMarkers(game);
            game.Step(0.1f);
        }
        EXPECT_EQ(CutLines(log), first);
        // The space after the name keeps a class from being matched by a longer one that begins
        // with the same letters.
        EXPECT_TRUE(log.Contains(WidenString(c.cutClass) + u" "))
            << ToNarrow(log.lines.empty() ? WString() : log.lines[0]);
    }
}

TEST_F(TriggerLoopTest, ACacheFiringItselfKeepsWhatItCollectedOnce) {
    Save(u"Cache.kxScript", LOOP_CASES[9].build);
    FakeTriggerGame game;
    LogCapture log;
    ASSERT_TRUE(game.LoadMission(u"Cache.kxScript"));
    auto* cache = dynamic_cast<kxEntityCache*>(game.scene->FindByClass(kxEntityCacheName.id));
    auto* marker = game.scene->FindByClass(kxTriggerTargetName.id);
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(marker, nullptr);
    // Loading has already run the script once. The marker is there a single time, so the cache's
    // firing of itself was refused before it could collect again.
    EXPECT_EQ(cache->cache, (std::vector<std::uint32_t>{marker->id}));
    EXPECT_TRUE(log.Contains(u"Trigger chain loops back into kxEntityCache"));
    FireRoots(game);
    // A second firing adds the marker again: the cache appends and does not drop duplicates, so
    // the two entries come from two firings and not from the loop.
    EXPECT_EQ(cache->cache, (std::vector<std::uint32_t>{marker->id, marker->id}));
}

TEST_F(TriggerLoopTest, TwoCachesFiringEachOtherCollectOnceEach) {
    FakeTriggerGame game;
    auto& marker = game.Make<kxTriggerTarget>();
    auto& give = game.Make<kxGiveItem>();
    auto& first = game.Make<kxEntityCache>();
    auto& second = game.Make<kxEntityCache>();
    give.Recipients = {marker.id};
    give.targets = {first.id};
    first.targets = {second.id};
    second.targets = {first.id};
    std::uint32_t sender = 0;
    give.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    // The lists come out uneven: the cache that the command fires holds the marker twice, the
    // other once. What counts is that both stay finite.
    EXPECT_EQ(first.cache, (std::vector<std::uint32_t>{marker.id, marker.id}));
    EXPECT_EQ(second.cache, (std::vector<std::uint32_t>{marker.id}));
}

// A line of dummy triggers ending in a recorder, the first fired.
struct ChainCase {
    // Counts the recorder too, so a length of 65 is 64 dummy triggers and the recorder.
    int length;
    bool reachesTheEnd;
};

TEST_F(TriggerLoopTest, ALegalChainDeeperThan64RunsAndOnePastTheLimitIsCutWithTheFigure) {
    // The cases sit on both sides of the limit: a chain of exactly MAX_TRIGGER_NESTING must reach
    // its end, and one more must not.
    const ChainCase cases[] = {
        {65, true}, {200, true}, {MAX_TRIGGER_NESTING, true}, {MAX_TRIGGER_NESTING + 1, false}};
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.length);
        ReceivedLog().clear();
        FakeTriggerGame game;
        Recorder& end = game.Make<Recorder>("end");
        std::uint32_t next = end.id;
        std::vector<kxDummyTrigger*> line;
        // Built from the end backwards, as each dummy needs the id of the one it fires; the head
        // of the chain is therefore the last one added to line.
        for (int i = 0; i < c.length - 1; ++i) {
            auto& dummy = game.Make<kxDummyTrigger>();
            dummy.targets = {next};
            next = dummy.id;
            line.push_back(&dummy);
        }
        LogCapture log;
        std::uint32_t sender = 0;
        line.back()->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
        EXPECT_EQ(ReceivedLog().size(), c.reachesTheEnd ? 1u : 0u);
        EXPECT_EQ(CutLines(log), c.reachesTheEnd ? 0u : 1u);
        if (!c.reachesTheEnd) {
            EXPECT_TRUE(
                log.Contains(u"Trigger chain nested too deep (more than 256 triggers): kxTestRecorder"));
        }
    }
}

TEST_F(TriggerLoopTest, ALoopCutDoesNotStopTheSenderOthersTargets) {
    FakeTriggerGame game;
    Recorder& after = game.Make<Recorder>("after");
    auto& loop = game.Make<kxDummyTrigger>();
    loop.targets = {loop.id};
    auto& start = game.Make<kxDummyTrigger>();
    // The looping trigger comes first, so the recorder is reached only if the cut ends that branch
    // alone and start goes on to its next target.
    start.targets = {loop.id, after.id};
    ReceivedLog().clear();
    LogCapture log;
    std::uint32_t sender = 0;
    start.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    // The 0 is the value that start was fired with, passed on unchanged by the dummy trigger.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", 0}}));
    EXPECT_EQ(CutLines(log), 1u);
}

} // namespace
