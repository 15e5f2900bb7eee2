/*
 * Sends messages straight to logic triggers made in a FakeTriggerGame and checks what reached
 * their targets. Most targets are Recorder objects, which note sender-independent facts in one
 * list behind ReceivedLog(): who received which message with which value. The list outlives a
 * single round of firing, so it is emptied before the next round is judged. Random picks follow
 * win32::srand, so tests that need the same picks again seed it again.
 */
#include "triggers/LogicTriggers.h"

#include "platform/win32/Random.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// googletest builds a new fixture object for each test, so game starts fresh, while the log does
// not and is cleared in SetUp.
class LogicTriggersTest : public ::testing::Test {
protected:
    void SetUp() override { ReceivedLog().clear(); }

    void Fire(MessageHandler& trigger, std::uint32_t value = 9) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    static void Send(MessageHandler& object, NameId messageId) {
        std::uint8_t byte = 0;
        object.HandleMessage(messageId, &byte, 1, 0);
    }
    std::size_t Fired() const {
        std::size_t n = 0;
        for (const Received& r : ReceivedLog()) {
            n += r.message == "fire" ? 1 : 0;
        }
        return n;
    }

    FakeTriggerGame game;
};

TEST_F(LogicTriggersTest, CountPassesWhenItsTestHolds) {
    struct Case {
        std::uint32_t mode;
        std::int32_t initial;
        std::int32_t max;
        const char* passes; // one mark per firing: the counts initial, initial + 1 ...
    };
    // The count is tested before it is raised. Mode 0 with max 3 sees 0, 1, 2, 3, 4, 5 and passes
    // at the fourth firing; mode 6 passes when max divides the count, so at 0 and 3. With max 0
    // mode 6 passes nothing, with max -1 it passes each time, and modes 7 and 100 pass nothing.
    const Case cases[] = {
        {0, 0, 3, "...x.."},   {1, 2, 2, ".xxxxx"}, {2, 0, 3, "xxx..."},   {3, 0, 3, "....xx"},
        {4, 0, 3, "xxxx.."},   {5, 0, 3, "...xxx"}, {6, 0, 3, "x..x.."},   {6, 0, 0, "......"},
        {6, -2, -1, "xxxxxx"}, {7, 0, 3, "......"}, {100, 0, 0, "......"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " max " << c.max);
        ReceivedLog().clear();
        Recorder& target = game.Make<Recorder>("t");
        kxCountTrigger& count = game.Make<kxCountTrigger>();
        count.Mode = c.mode;
        count.InitialCount = c.initial;
        count.Count = c.initial;
        count.MaxCount = c.max;
        count.targets = {target.id};
        std::string marks;
        for (int i = 0; i < 6; ++i) {
            const std::size_t before = ReceivedLog().size();
            Fire(count);
            marks += ReceivedLog().size() > before ? 'x' : '.';
        }
        EXPECT_EQ(marks, c.passes);
        // Failed tests raise the count too: six firings from -2 end at 4.
        EXPECT_EQ(count.Count, c.initial + 6);
    }
}

TEST_F(LogicTriggersTest, CountResetsDisablesWrapsAndWritesItsTexts) {
    kxCountTrigger& count = game.Make<kxCountTrigger>();
    count.InitialCount = 4;
    count.Count = 0;
    count.MaxCount = 5;
    Send(count, kxTriggerResetName.id);
    EXPECT_EQ(count.Count, 4);
    count.enabled = 0;
    Fire(count);
    EXPECT_EQ(count.Count, 4);
    count.enabled = 1;
    count.Count = 0x7FFFFFFF;
    Fire(count);
    // The largest 32-bit value steps over to the smallest, written as a subtraction because the
    // literal 2147483648 does not fit a 32-bit int.
    EXPECT_EQ(count.Count, std::int32_t(-2147483647 - 1));

    count.Count = 2;
    struct Case {
        std::uint32_t mode;
        const char16_t* text;
    };
    // With count 2 and maximum 5, mode 0 writes the count, mode 1 what is left (5 - 2 = 3) and
    // mode 2 both; mode 3 leaves the text as it came.
    for (const Case& c : {Case{0, u"2"}, Case{1, u"3"}, Case{2, u"2/5"}, Case{3, u"kept"}}) {
        kxTriggerText text;
        text.text = u"kept";
        text.mode = c.mode;
        count.HandleMessage(kxTriggerTextName.id, &text, sizeof text, 0);
        EXPECT_EQ(text.text, c.text);
    }
}

TEST_F(LogicTriggersTest, CompareTextsAndCodes) {
    // The position in this array is the code, in the same order as the count trigger's modes.
    const char16_t* texts[] = {u"==", u"!=", u"<", u">", u"<=", u">=", u"%"};
    for (std::uint32_t code = 0; code < 7; ++code) {
        EXPECT_EQ(CountCompareOpCode(texts[code]), code);
        EXPECT_EQ(CountCompareOpText(code), texts[code]);
    }
    EXPECT_EQ(CountCompareOpCode(u"=<"), 0u);
    EXPECT_EQ(CountCompareOpText(7), u"==");
}

TEST_F(LogicTriggersTest, DelayGoesLastAndDummyPassesResetsWhileDisabled) {
    Recorder& a = game.Make<Recorder>("a");
    Recorder& b = game.Make<Recorder>("b");
    kxDelayTrigger& delay = game.Make<kxDelayTrigger>();
    Recorder& late = game.Make<Recorder>("late");
    delay.targets = {late.id};
    kxDummyTrigger& dummy = game.Make<kxDummyTrigger>();
    // The delay trigger stands first in the list, yet its target is logged after a and b, still
    // with the value 3.
    dummy.targets = {delay.id, a.id, b.id};
    Fire(dummy, 3);
    EXPECT_EQ(ReceivedLog(),
              (std::vector<Received>{{"a", "fire", 3}, {"b", "fire", 3}, {"late", "fire", 3}}));

    ReceivedLog().clear();
    dummy.enabled = 0;
    Fire(dummy);
    EXPECT_TRUE(ReceivedLog().empty());
    // A disabled dummy trigger holds back fire but lets reset through. The delay trigger does not
    // hand the reset on, so late is not logged.
    Send(dummy, kxTriggerResetName.id);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"a", "reset", 0}, {"b", "reset", 0}}));
}

TEST_F(LogicTriggersTest, SwitchesOnAClientSwitchTheCopiesWithoutFiring) {
    game.client = true;
    Recorder& a = game.Make<Recorder>("a");
    kxDisableTrigger& off = game.Make<kxDisableTrigger>();
    // The link 0 and the id 12345 lead to no object here and have to be skipped.
    off.targets = {a.id, 0, 12345};
    Fire(off);
    EXPECT_EQ(a.enabled, 0);
    kxEnableTrigger& on = game.Make<kxEnableTrigger>();
    on.targets = {a.id};
    Fire(on);
    EXPECT_EQ(a.enabled, 1);
    EXPECT_TRUE(ReceivedLog().empty());
    EXPECT_TRUE(game.peerLog.empty());
    // On a host the enable goes to the clients.
    game.client = false;
    game.host = true;
    Fire(on, 4);
    ASSERT_EQ(game.peerLog.size(), 1u);
    EXPECT_EQ(game.peerLog[0].objectId, on.id);
}

TEST_F(LogicTriggersTest, RandomFiresDifferentEnabledTargets) {
    win32::srand(7);
    Recorder& a = game.Make<Recorder>("a");
    Recorder& b = game.Make<Recorder>("b");
    Recorder& c = game.Make<Recorder>("c");
    Recorder& off = game.Make<Recorder>("off");
    off.enabled = 0;
    kxRandomTrigger& random = game.Make<kxRandomTrigger>();
    random.targets = {a.id, off.id, b.id, c.id, 0};
    random.PickCount = 2;
    for (int round = 0; round < 20; ++round) {
        ReceivedLog().clear();
        Fire(random);
        ASSERT_EQ(ReceivedLog().size(), 2u);
        std::set<std::string> names{ReceivedLog()[0].who, ReceivedLog()[1].who};
        EXPECT_EQ(names.size(), 2u);
        EXPECT_EQ(names.count("off"), 0u);
    }
    ReceivedLog().clear();
    // Asking for more than there are fires each eligible target once: 10 wanted, 3 enabled, 3
    // fired.
    random.PickCount = 10;
    Fire(random);
    EXPECT_EQ(Fired(), 3u);
    // Seeded: the same picks again.
    win32::srand(3);
    random.PickCount = 1;
    ReceivedLog().clear();
    Fire(random);
    const std::string first = ReceivedLog().at(0).who;
    win32::srand(3);
    ReceivedLog().clear();
    Fire(random);
    EXPECT_EQ(ReceivedLog().at(0).who, first);
}

const RegistryName replacerName("kxTestReplacer");

// Answers kxGetTriggerTarget by replacing the vector with its own id.
class Replacer : public EngineObject<Replacer, kxTrigger, replacerName> {
public:
    Replacer() {
        // The constructor runs for each object but the handler table is one per class, so the
        // handler is added once.
        HandlerTable<Replacer>::Get().FillOnce([](HandlerTable<Replacer>& table) {
            table.Add(kxGetTriggerTargetName.id,
                      [](Replacer& self, void* payload, std::uint32_t, std::uint32_t) {
                          static_cast<kxGetTriggerTarget*>(payload)->ids = {self.id};
                      });
        });
    }
};

TEST_F(LogicTriggersTest, RandomTargetsKeepsEveryPick) {
    Replacer& a = game.Make<Replacer>();
    Replacer& b = game.Make<Replacer>();
    Replacer& c = game.Make<Replacer>();
    kxRandomTrigger& random = game.Make<kxRandomTrigger>();
    random.targets = {a.id, b.id, c.id};
    random.PickCount = 3;
    random.enabled = 0;
    kxGetTriggerTarget ask;
    // The 1 stands for an id the asker already holds. If the trigger passed this vector on to its
    // picks, a Replacer would overwrite it and one id would be left; four ids show that each
    // answer is gathered apart and appended.
    ask.ids = {1};
    random.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    ASSERT_EQ(ask.ids.size(), 4u);
    EXPECT_EQ(ask.ids[0], 1u);
    EXPECT_EQ(std::set<std::uint32_t>(ask.ids.begin() + 1, ask.ids.end()),
              (std::set<std::uint32_t>{a.id, b.id, c.id}));
}

} // namespace
