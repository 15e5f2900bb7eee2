/*
 * Exercises the message core that triggers share: who may fire, which value the targets get, how
 * loops and objects released in mid-chain are handled, and what is passed on to peers. Recorder
 * objects stand as targets and append what they receive to one shared log, which the tests compare
 * as a whole, so the order of delivery is checked too. FakeTriggerGame supplies the scene, the
 * host, client and replay flags and a list of the messages sent to peers.
 */
#include "core/triggers/Trigger.h"

#include "core/objects/Scene.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TimeScalar.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

class TriggerTest : public ::testing::Test {
protected:
    // The log is shared by all recorders and outlives a test, so entries from the one before have
    // to go first.
    void SetUp() override { ReceivedLog().clear(); }
    FakeTriggerGame game;
};

struct FiringCase {
    bool host;
    bool client;
    std::uint8_t local;
    std::uint8_t force;
    bool fires;
};

// Firing is held back in one situation: on a client that is not also the host, when the trigger is
// not local and the call is not forced. Any one of host, local or force is enough to lift that.
TEST_F(TriggerTest, FiringFollowsTheClientRule) {
    const FiringCase cases[] = {
        {false, false, 0, 0, true}, {false, false, 1, 0, true}, {false, false, 0, 1, true},
        {true, false, 0, 0, true},  {true, false, 1, 1, true},  {true, true, 0, 0, true},
        {false, true, 0, 0, false}, {false, true, 1, 0, true},  {false, true, 0, 1, true},
        {false, true, 1, 1, true},
    };
    for (const FiringCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "host " << c.host << " client " << c.client << " local "
                                        << int(c.local) << " force " << int(c.force));
        ReceivedLog().clear();
        game.host = c.host;
        game.client = c.client;
        Recorder& target = game.Make<Recorder>("t");
        DelayRecorder& delayed = game.Make<DelayRecorder>("d");
        kxDummyTrigger& trigger = game.Make<kxDummyTrigger>();
        trigger.local = c.local;
        // The delayed target is listed first but fired last. The expected log shows how: it is
        // asked for its delay, t is fired, and then it is asked again and fired.
        trigger.targets = {delayed.id, target.id};
        trigger.FireTargets(c.force);
        std::vector<Received> expected;
        // When the rule forbids firing, the targets are not even asked for a delay, so the log
        // stays empty.
        if (c.fires) {
            expected = {
                {"d", "delay", 0}, {"t", "fire", trigger.id}, {"d", "delay", 0}, {"d", "fire", trigger.id}};
        }
        EXPECT_EQ(ReceivedLog(), expected);
        // FireTargets itself tells the peers nothing, not even on a host; forwarding takes place
        // when a trigger handles a message.
        EXPECT_TRUE(game.peerLog.empty());
    }
}

TEST_F(TriggerTest, FiringOperationsSendTheirValueAndProtocol) {
    Recorder& a = game.Make<Recorder>("a");
    Recorder& b = game.Make<Recorder>("b");
    kxDummyTrigger& trigger = game.Make<kxDummyTrigger>();
    // The null link and the unknown id 999 are passed over without ending the walk or leaving an
    // entry.
    trigger.targets = {0, a.id, 999};
    trigger.enabled = 0; // only handlers test it
    trigger.FireTargets(0);
    trigger.FireTargetsWith(77, 0);
    // The AsSelf form sends the trigger's own id along the given list, while FireLinks sends the
    // value it is handed, here 5.
    trigger.FireLinksAsSelf({b.id}, 0);
    trigger.FireLinks(5, {b.id}, 0);
    trigger.FireAlternateLinks({a.id}, 0);
    trigger.FireAlternateLinksWith(6, {b.id}, 0);
    const std::vector<Received> expected = {
        {"a", "fire", trigger.id},      {"a", "fire", 77},     {"b", "fire", trigger.id}, {"b", "fire", 5},
        {"a", "alternate", trigger.id}, {"b", "alternate", 6},
    };
    EXPECT_EQ(ReceivedLog(), expected);
}

TEST_F(TriggerTest, ALoopOfTriggersIsCutAndLoggedOnceAndTheNextChainStartsAfresh) {
    Recorder& leaf = game.Make<Recorder>("leaf");
    kxDummyTrigger& a = game.Make<kxDummyTrigger>();
    kxDummyTrigger& b = game.Make<kxDummyTrigger>();
    // Two links each way make the walk branch: a round trip from a to b and back multiplies the
    // calls by four, so a limit on depth alone would still leave their number growing
    // exponentially.
    a.targets = {b.id, b.id};
    b.targets = {a.id, a.id, leaf.id};
    LogCapture log;
    a.FireTargets(0);
    EXPECT_EQ(
        std::count_if(log.lines.begin(), log.lines.end(),
                      [](const WString& line) { return line.starts_with(u"Trigger chain nested too deep"); }),
        1);
    // The leaf is the one recorder here, so an entry means that it was reached in spite of the
    // loop.
    EXPECT_FALSE(ReceivedLog().empty());

    ReceivedLog().clear();
    // Without the loop, a fires b twice and b fires the leaf once each time, which makes 2. A
    // depth or a cut left over from the first chain would lower that.
    b.targets = {leaf.id};
    a.FireTargets(0);
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

TEST_F(TriggerTest, NetForwardSendsOnlyFromAHostThatPlaysNoReplay) {
    struct Case {
        bool host;
        bool client;
        bool replay;
        bool sends;
    };
    for (const Case& c : {Case{true, false, false, true}, Case{true, false, true, false},
                          Case{false, false, false, false}, Case{false, true, false, false}}) {
        game.peerLog.clear();
        game.host = c.host;
        game.client = c.client;
        game.replay = c.replay;
        kxCountTrigger& count = game.Make<kxCountTrigger>();
        std::uint32_t value = 42;
        count.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
        ASSERT_EQ(game.peerLog.size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(game.peerLog[0].objectId, count.id);
            EXPECT_EQ(game.peerLog[0].messageId, kxTriggerMessageName.id);
            // The four bytes of the value 42, lowest first, just as the message carried them.
            EXPECT_EQ(game.peerLog[0].payload, (std::vector<std::uint8_t>{42, 0, 0, 0}));
        }
    }
    // Without an owner nothing is forwarded, and the firing still goes ahead.
    TestScene scene;
    auto* alone = new kxCountTrigger();
    auto* target = new Recorder("r");
    scene.Add(alone);
    scene.Add(target);
    alone->targets = {target->id};
    // In this mode the single message below is enough to fire the target.
    alone->Mode = 5;
    std::uint32_t value = 1;
    alone->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"r", "fire", 1}}));
}

TEST_F(TriggerTest, AReceiverMayReleaseTheFirerAndALaterTarget) {
    Recorder& later = game.Make<Recorder>("later");
    Recorder& first = game.Make<Recorder>("first");
    kxDummyTrigger& trigger = game.Make<kxDummyTrigger>();
    Recorder& killer = game.Make<Recorder>("killer");
    trigger.targets = {first.id, killer.id, later.id};
    // The first receiver releases the trigger whose list is being walked. The walk must still go
    // on to killer, which in turn releases the target after it.
    first.releaseOnFire = trigger.id;
    killer.releaseOnFire = later.id;
    // Copied now, because the trigger will have been released by the time the log is compared.
    const std::uint32_t triggerId = trigger.id;
    trigger.FireTargets(0);
    EXPECT_EQ(ReceivedLog(),
              (std::vector<Received>{{"first", "fire", triggerId}, {"killer", "fire", triggerId}}));
    // A released object can no longer be found at once, but its memory stays until the next
    // broadcast, as the call that fires may still be running on it. Two wait here: the trigger and
    // the later target.
    EXPECT_EQ(game.scene->Find(triggerId), nullptr);
    // Deleted at the scene's next broadcast.
    EXPECT_EQ(game.scene->deferredDestroys.size(), 2u);
    game.Step(0.1f);
    EXPECT_TRUE(game.scene->deferredDestroys.empty());
}

TEST_F(TriggerTest, DispatchIdentityAndBaseHandlers) {
    kxCountTrigger& count = game.Make<kxCountTrigger>();
    kxTimeScalar& scalar = game.Make<kxTimeScalar>();
    EXPECT_EQ(count.HandleMessage(HashName("kxNoSuchMessage"), nullptr, 0, 0), 0u);
    EXPECT_FALSE(count.HasHandler(HashName("kxNoSuchMessage")));
    EXPECT_TRUE(count.HasHandler(kxTriggerDestroyName.id));
    EXPECT_TRUE(count.IsA(kxCountTriggerName.id));
    EXPECT_TRUE(count.IsA(kxTriggerName.id));
    EXPECT_FALSE(count.IsA(kxTimeScalarName.id));
    kxTrigger plain;
    EXPECT_TRUE(plain.IsA(kxTriggerName.id));
    EXPECT_FALSE(plain.IsA(kxCountTriggerName.id));
    EXPECT_EQ(plain.local, 0);
    // The constructor reads this global flag, so it is set for just one object and cleared at
    // once; later objects would otherwise count as local too.
    LocalScriptLoad = 1;
    kxTrigger local;
    LocalScriptLoad = 0;
    EXPECT_EQ(local.local, 1);

    std::uint8_t byte = 0;
    count.HandleMessage(kxTriggerDisableName.id, &byte, 1, 0);
    // A 7 is neither possible answer, so the 0 below must have been written by the handler.
    std::uint8_t answer = 7;
    EXPECT_EQ(count.HandleMessage(kxTriggerEnabledName.id, &answer, 1, 0), 1u);
    EXPECT_EQ(answer, 0);
    count.HandleMessage(kxTriggerEnableName.id, &byte, 1, 0);
    count.HandleMessage(kxTriggerEnabledName.id, &answer, 1, 0);
    EXPECT_EQ(answer, 1);

    // A short trigger message, as a peer might send, is dropped.
    std::uint8_t shortValue = 1;
    // The handler expects a four-byte value. With a length of 1 it must leave Count alone instead
    // of reading past the single byte.
    count.HandleMessage(kxTriggerMessageName.id, &shortValue, 1, 0);
    EXPECT_EQ(count.Count, 0);

    const std::uint32_t scalarId = scalar.id;
    EXPECT_EQ(scalar.HandleMessage(kxTriggerDestroyName.id, &byte, 1, 0), 1u);
    EXPECT_EQ(game.scene->Find(scalarId), nullptr);
}

// Stands at namespace scope because a template argument passed by reference needs an object with
// static storage.
const RegistryName shadowName("kxTestShadow");

// Handles kxTriggerDestroy itself: counts, and stays.
class Shadow : public EngineObject<Shadow, kxTrigger, shadowName> {
public:
    Shadow() {
        // The table belongs to the class, not to the object, so it is filled once and each handler
        // gets its object as self.
        HandlerTable<Shadow>::Get().FillOnce([](HandlerTable<Shadow>& table) {
            table.Add(kxTriggerDestroyName.id,
                      [](Shadow& self, void*, std::uint32_t, std::uint32_t) { ++self.destroys; });
        });
    }
    int destroys = 0;
};

// The handler of the derived class is found first and the base's is not run after it: the count is
// 1 and the object is still in the scene.
TEST_F(TriggerTest, AClassHandlerShadowsTheBase) {
    Shadow& shadow = game.Make<Shadow>();
    std::uint8_t byte = 0;
    EXPECT_EQ(shadow.HandleMessage(kxTriggerDestroyName.id, &byte, 1, 0), 1u);
    EXPECT_EQ(shadow.destroys, 1);
    EXPECT_EQ(game.scene->Find(shadow.id), &shadow);
}

TEST_F(TriggerTest, AskLinkGivesTheAnswerAndItsLastId) {
    Recorder& silent = game.Make<Recorder>("s");
    // An id that is not in the scene and an object that does not answer both give handled as
    // false. Last on an empty answer gives 0, the null id.
    LinkAnswer missing = AskLink(game.scene.get(), 999);
    EXPECT_FALSE(missing.handled);
    EXPECT_EQ(missing.Last(), 0u);
    LinkAnswer unanswered = AskLink(game.scene.get(), silent.id);
    EXPECT_FALSE(unanswered.handled);
}

} // namespace
