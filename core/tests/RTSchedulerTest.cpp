/*
 * Checks when the scheduler asks its objects for their next delay and where it files them
 * afterwards. Each Sleeper handles the schedule message by noting its label and the scheduler's
 * clock in the shared list asked, then replying with the delay the test chose. A delay of 0 means
 * the next step, a positive one a place on the timeline, and a negative one, or no reply, parks
 * the object. Tests drive time by hand through Steps and compare the list.
 */
#include "core/objects/RTScheduler.h"

#include "core/tests/TestScene.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const RegistryName sleeperName("kxTestSleeper");

std::vector<std::string> asked;

// Answers kxScheduleMessage through `answer` (no answer without one) and notes the clock it was asked at.
class Sleeper : public EngineObject<Sleeper, MessageHandler, sleeperName> {
public:
    Sleeper(std::string sleeperLabel, std::function<float()> answerFunction)
        : label(std::move(sleeperLabel)), answer(std::move(answerFunction)) {
        // The handler table belongs to the class, not to the object, so it is filled once however
        // many sleepers are built.
        HandlerTable<Sleeper>::Get().FillOnce([](HandlerTable<Sleeper>& table) {
            table.Add(kxScheduleMessageName.id,
                      [](Sleeper& self, void* payload, std::uint32_t, std::uint32_t) {
                          asked.push_back(self.label + "@" + std::to_string(static_cast<int>(self.clock())));
                          // Without an answer function the delay in the message keeps the value
                          // the scheduler gave it.
                          if (self.answer) {
                              static_cast<kxScheduleMessage*>(payload)->delay = self.answer();
                          }
                      });
        });
    }

    std::string label;
    std::function<float()> answer;
    std::function<float()> clock;
};

class RTSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is global and outlives the fixture, so entries of an earlier test would
        // otherwise show up here.
        asked.clear();
        scene.AddGroup(&scheduler);
    }
    Sleeper* AddSleeper(const std::string& label, std::function<float()> answer) {
        auto* sleeper = new Sleeper(label, std::move(answer));
        // Set before the first step, because the handler calls it unconditionally and an empty
        // std::function throws.
        sleeper->clock = [this] { return scheduler.now; };
        scene.Add(sleeper);
        return sleeper;
    }
    void Steps(int count, float length = 1.0f) {
        for (int i = 0; i < count; ++i) {
            scheduler.Process(SchedulerStep{length});
        }
    }

    TestScene scene;
    kxRTScheduler scheduler;
};

} // namespace

TEST_F(RTSchedulerTest, TheTimeline) {
    AddSleeper("every", [] { return 0.0f; });
    AddSleeper("later", [] { return 2.5f; });
    AddSleeper("once", [] { return -1.0f; });
    AddSleeper("silent", nullptr);
    EXPECT_EQ(scheduler.Process(SchedulerStep{1.0f}), 1);
    EXPECT_EQ(scheduler.Process(SchedulerStep{1.0f}), 0);
    Steps(3);
    // Objects are asked before the clock moves, so five steps ask at 0 to 4 and end at 5. "later"
    // is due at 2.5, is asked in the step that starts at 3 and then waits for 5.5, the one
    // timeline entry left. In that step the objects of the step list come before the timeline.
    EXPECT_EQ(asked, (std::vector<std::string>{"every@0", "later@0", "once@0", "silent@0", "every@1",
                                               "every@2", "every@3", "later@3", "every@4"}));
    EXPECT_EQ(scheduler.now, 5.0f);
    EXPECT_EQ(scheduler.parked.size(), 2u);
    EXPECT_EQ(scheduler.timeline.size(), 1u);
}

TEST_F(RTSchedulerTest, EqualWakeTimesGoInAddressOrder) {
    int answers = 0;
    // The counter is shared: the first two questions, one for each sleeper, get 1.0, and the two
    // after them park.
    auto onceThenPark = [&answers] { return answers++ < 2 ? 1.0f : -1.0f; };
    Sleeper* a = AddSleeper("a", onceThenPark);
    Sleeper* b = AddSleeper("b", onceThenPark);
    Steps(2);
    // Comparing unrelated pointers with < has no specified result, so the addresses are compared
    // as integers. The first round goes in the order of adding, whatever the addresses.
    const bool aFirst = reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
    EXPECT_EQ(asked, aFirst ? (std::vector<std::string>{"a@0", "b@0", "a@1", "b@1"})
                            : (std::vector<std::string>{"a@0", "b@0", "b@1", "a@1"}));
}

TEST_F(RTSchedulerTest, DestroyedObjectsLeaveNoEntryBehind) {
    Sleeper* waiting = AddSleeper("waiting", [] { return 3.0f; });
    Sleeper* parked = AddSleeper("parked", [] { return -1.0f; });
    Sleeper* stepping = AddSleeper("stepping", [] { return 0.0f; });
    Steps(1);
    ASSERT_EQ(scheduler.timeline.size(), 1u);
    // The three sleepers sit in the timeline, the parked set and a step list, so each kind of
    // entry has to go, whether the object is destroyed through the scene or deleted directly.
    scene.Destroy(waiting);
    scene.Destroy(parked);
    delete stepping;
    EXPECT_TRUE(scheduler.timeline.empty());
    EXPECT_TRUE(scheduler.parked.empty());
    EXPECT_TRUE(scheduler.stepLists[0].empty() && scheduler.stepLists[1].empty());
    // Four more steps pass the wake time of 3, where an entry left behind would be asked again.
    Steps(4);
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(RTSchedulerTest, AnObjectThatDestroysItselfWhileAnsweringIsNotFiled) {
    Sleeper* sleeper = AddSleeper("self", nullptr);
    sleeper->answer = [this, sleeper] {
        scene.Destroy(sleeper);
        // For a living object 0 would mean a place in the next step list, so the empty lists below
        // show that the destroyed one was not filed.
        return 0.0f;
    };
    AddSleeper("next", [] { return -1.0f; });
    Steps(2);
    EXPECT_EQ(asked, (std::vector<std::string>{"self@0", "next@0"}));
    EXPECT_TRUE(scheduler.stepLists[0].empty() && scheduler.stepLists[1].empty());
}

TEST_F(RTSchedulerTest, ADelayTooSmallForTheClockWaitsForTheNextStep) {
    // Near 1.0e8 neighbouring floats lie 8 apart, so adding 1.0 gives the same time again. The
    // object must not be asked twice in one step; the step of 16 is large enough to move the
    // clock.
    scheduler.now = 1.0e8f;
    AddSleeper("tiny", [] { return 1.0f; });
    Steps(1, 16.0f);
    Steps(1, 16.0f);
    EXPECT_EQ(asked, (std::vector<std::string>{"tiny@100000000", "tiny@100000016"}));
}
