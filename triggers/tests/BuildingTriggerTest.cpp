/*
 * Checks that a building trigger gathers world objects by name prefix when told to pre-cache, and
 * that firing works apart from that. The fixture offers six named objects, and the helpers talk to
 * the trigger through messages, as other objects do. Gathering needs Engine.video set before
 * PreCache.
 */
#include "triggers/BuildingTrigger.h"

#include "core/Engine.h"
#include "render/tests/FakeVideoDevice.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

class BuildingTriggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTriggersSubsystem();
        // The log is shared between tests, so entries of an earlier one must go.
        ReceivedLog().clear();
        // MyHouse holds the word but not at its start, and Hous is one letter short, so for the
        // prefix house only 11, 13 and 15 fit.
        game.worldObjects = {{11, u"House01"}, {12, u"Tree"},    {13, u"HOUSEboat"},
                             {14, u"MyHouse"}, {15, u"house_b"}, {16, u"Hous"}};
    }
    void TearDown() override { Engine.video = nullptr; }
    static std::vector<std::uint32_t> Targets(kxBuildingTrigger& trigger) {
        kxGetTriggerTarget ask;
        // A leftover id: the exact comparisons below fail if the trigger appends to the list
        // instead of replacing it.
        ask.ids = {99};
        trigger.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
        return ask.ids;
    }
    static void PreCache(kxBuildingTrigger& trigger) {
        std::uint8_t unused = 0;
        trigger.HandleMessage(kxTriggerPreCacheName.id, &unused, 1, 0);
    }

    fake::Device device;
    FakeTriggerGame game;
};

TEST_F(BuildingTriggerTest, CollectsTheObjectsWhoseNameStartsWithThePrefixInAnyCase) {
    Engine.video = &device;
    kxBuildingTrigger& trigger = game.Make<kxBuildingTrigger>();
    trigger.Name = u"house";
    PreCache(trigger);
    EXPECT_EQ(Targets(trigger), (std::vector<std::uint32_t>{11, 13, 15}));
    // A second pre-cache appends them again; an empty name matches everything.
    PreCache(trigger);
    EXPECT_EQ(Targets(trigger).size(), 6u);
    kxBuildingTrigger& all = game.Make<kxBuildingTrigger>();
    PreCache(all);
    EXPECT_EQ(Targets(all).size(), game.worldObjects.size());
}

TEST_F(BuildingTriggerTest, WithoutAVideoDeviceItCollectsNothingAndStillFiresWhileDisabled) {
    kxBuildingTrigger& trigger = game.Make<kxBuildingTrigger>();
    trigger.Name = u"House";
    PreCache(trigger);
    EXPECT_TRUE(Targets(trigger).empty());
    Recorder& after = game.Make<Recorder>("after");
    trigger.targets = {after.id};
    trigger.enabled = 0;
    std::uint32_t value = 5;
    trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    // The target is told the trigger's own id, not the 5 that came in.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", trigger.id}}));
}

} // namespace
