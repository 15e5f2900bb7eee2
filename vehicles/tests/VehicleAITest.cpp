// The vehicles' AI: the target selection over entities and triggers with the sight line through the
// game's view ray, kxAI's order to its vehicle, and the chopper AI's controls and fire bits.

#include "vehicles/ai/VehicleAI.h"

#include "characters/CharacterMessages.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/tests/FolderFixture.h"
#include "core/triggers/Trigger.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "world/WorldMessages.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Runs SelectTarget, kxAI and kxChopperAI in a VehicleTestGame against small scene objects that
// answer the messages an AI sends. Mark answers as a target, Group hands out member ids, and Mount
// reports its position and records the orders it gets. The selection tests call SelectTarget
// directly and the kxAI test runs whole frames. The chopper tests send updates by hand to the
// pilot and, where needed, to the chopper, because the pilot's orders take effect in the chopper's
// own update.
constexpr float DT = 1.0f / 60.0f;

inline const RegistryName kxTestMarkName("kxTestMark");
inline const RegistryName kxTestGroupName("kxTestGroup");
inline const RegistryName kxTestMountName("kxTestMount");

// A target of a priority, with a body (its id first and its box) or without one.
class Mark : public EngineObject<Mark, MessageHandler, kxTestMarkName> {
public:
    Mark(const Vec3& at, float value, bool hasBody) : position(at), priority(value), body(hasBody) {
        // The handler table belongs to the type and is filled by the first Mark built. The
        // handlers must therefore reach their object through self; a captured this would tie every
        // later Mark to the first one.
        HandlerTable<Mark>::Get().FillOnce([](HandlerTable<Mark>& table) {
            table.Add(kxTargetMessageName.id, [](Mark& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* answer = PayloadAs<kxTargetMessage>(p, size)) {
                    // A mark without a body answers 0 here, and the selection then leaves out the
                    // sight test. The mark can still be chosen, since the result is the
                    // candidate's id and not this field.
                    answer->target = self.body ? self.id : 0;
                    answer->position = self.position;
                    // The priority travels in the w component; the selection takes only values
                    // above 0.
                    answer->value.w = self.priority;
                }
            });
            table.Add(kxGetGeometryName.id, [](Mark& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* query = PayloadAs<kxGetGeometry>(p, size)) {
                    query->geometry = &self.box;
                }
            });
        });
        box.owner = this;
        // The box is placed once. Writing position later moves the answer but not the box, so the
        // test that moves its mark creates it without a body.
        box.SetPosition(at);
    }
    Vec3 position;
    float priority;
    bool body;
    BoxGeom box{Vec3{10.0f, 10.0f, 10.0f}};
};

// A trigger standing for its members.
class Group : public EngineObject<Group, MessageHandler, kxTestGroupName> {
public:
    explicit Group(std::vector<std::uint32_t> ids) : members(std::move(ids)) {
        HandlerTable<Group>::Get().FillOnce([](HandlerTable<Group>& table) {
            table.Add(kxGetTriggerTargetName.id, [](Group& self, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxGetTriggerTarget*>(p)->ids = self.members;
            });
        });
    }
    // The order of the ids matters for ties, because the selection keeps the first of two equal
    // candidates.
    std::vector<std::uint32_t> members;
};

// A vehicle that notes the AI's orders.
class Mount : public EngineObject<Mount, MessageHandler, kxTestMountName> {
public:
    explicit Mount(const Vec3& at) : position(at) {
        HandlerTable<Mount>::Get().FillOnce([](HandlerTable<Mount>& table) {
            table.Add(kxOrientationName.id, [](Mount& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* frame = PayloadAs<kxOrientation>(p, size)) {
                    // Only the position is filled in; the rest of the frame stays as the sender
                    // set it.
                    frame->position = self.position;
                }
            });
            table.Add(kxAITargetName.id, [](Mount& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* order = PayloadAs<kxAITarget>(p, size)) {
                    // Each order is stored as its own entry, so a test can count them and see that
                    // one arrives per update.
                    self.orders.push_back(*order);
                }
            });
            // A vehicle that is a target too: its own AI must not pick it.
            table.Add(kxTargetMessageName.id, [](Mount& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* answer = PayloadAs<kxTargetMessage>(p, size)) {
                    answer->position = self.position;
                    // 5 beats the marks' priority of 1, and the position is the vehicle's own. If
                    // the vehicle were not excluded it would win, and the test of kxAI would show
                    // it.
                    answer->value.w = 5.0f;
                }
            });
        });
    }
    Vec3 position;
    std::vector<kxAITarget> orders;
};

class VehicleAITest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        t = std::make_unique<VehicleTestGame>();
    }
    void TearDown() override {
        // The wall of the sight test is a local of the test body and is already gone here, so the
        // game's pointer to it is cleared before anything else runs. The definitions go after the
        // game, whose choppers were built from them.
        t->game->collisionMesh = nullptr;
        t.reset();
        ReleaseChopperDefinitions();
        FolderFixture::TearDown();
    }
    Mark* AddMark(const Vec3& at, float priority, bool body = true) {
        return t->Add(new Mark(at, priority, body));
    }
    // Distances are measured from the world origin. The default vehicle id 0 excludes no
    // candidate.
    std::uint32_t Select(const std::vector<std::uint32_t>& candidates, std::uint32_t vehicle = 0) {
        return SelectTarget(t->scene, t->game, {}, vehicle, candidates);
    }

    std::unique_ptr<VehicleTestGame> t;
};

TEST_F(VehicleAITest, Selection) {
    // From the origin, near and twin are both 100 away, far is 300 and important 900. Priority
    // decides first, distance second, and a full tie goes to the candidate listed first.
    Mark* near = AddMark({0.0f, 0.0f, -100.0f}, 1.0f);
    Mark* far = AddMark({0.0f, 0.0f, -300.0f}, 1.0f);
    Mark* twin = AddMark({100.0f, 0.0f, 0.0f}, 1.0f);
    Mark* important = AddMark({0.0f, 0.0f, -900.0f}, 2.0f);
    // These two are the nearest of all at 10 units, so nothing but their priority can keep them
    // out.
    Mark* idle = AddMark({0.0f, 0.0f, -10.0f}, 0.0f);
    Mark* hostile = AddMark({0.0f, 0.0f, -10.0f}, -1.0f);
    Group* empty = t->Add(new Group({}));
    // The farther member is listed first, so near can win only by its distance and not by its
    // place in the list.
    Group* squad = t->Add(new Group({far->id, near->id}));

    EXPECT_EQ(Select({far->id, near->id}), near->id) << "equal priority: the nearer";
    EXPECT_EQ(Select({near->id, twin->id}), near->id) << "equal distance: the first examined";
    EXPECT_EQ(Select({twin->id, near->id}), twin->id);
    EXPECT_EQ(Select({near->id, important->id}), important->id) << "higher priority, farther";
    EXPECT_EQ(Select({idle->id, hostile->id}), 0u) << "priority 0 and below never";
    EXPECT_EQ(Select({empty->id}), 0u) << "an empty trigger stands for nothing";
    EXPECT_EQ(Select({squad->id}), near->id) << "a trigger's members";
    EXPECT_EQ(Select({12345u, far->id}), far->id) << "a missing candidate is skipped";
    EXPECT_EQ(Select({near->id, far->id}, near->id), far->id) << "never the vehicle itself";
}

TEST_F(VehicleAITest, SightLineThroughTheViewRay) {
    BoxGeom wall{Vec3{200.0f, 200.0f, 5.0f}};
    wall.SetPosition({0.0f, 0.0f, -200.0f});
    t->game->collisionMesh = &wall;
    // Hidden has the higher priority and is nearer than open, so it would win both comparisons
    // below if the wall at z -200 did not rule it out.
    Mark* hidden = AddMark({0.0f, 0.0f, -300.0f}, 2.0f);
    Mark* open = AddMark({0.0f, 0.0f, -500.0f}, 2.0f, false);
    Mark* visible = AddMark({0.0f, 0.0f, -150.0f}, 1.0f);
    EXPECT_EQ(Select({hidden->id, visible->id}), visible->id) << "behind the wall: skipped";
    EXPECT_EQ(Select({hidden->id, open->id}), open->id) << "no geometry: no sight test";
}

TEST_F(VehicleAITest, TheAIOrdersItsVehicleEveryUpdate) {
    // From the vehicle at z -290, near is 10 away and far is 290. From the origin far would be the
    // nearer one, so the result shows that the distance is taken from the vehicle.
    Mount* mount = t->Add(new Mount({0.0f, 0.0f, -290.0f}));
    Mark* near = AddMark({0.0f, 0.0f, -300.0f}, 1.0f);
    Mark* far = AddMark({0.0f, 0.0f, 0.0f}, 1.0f);
    // The spawn group contains the vehicle itself, so the exclusion must also hold for ids that
    // come out of a trigger.
    Group* spawn = t->Add(new Group({mount->id}));
    auto* ai = t->Add(new kxAI(t->game, mount->id, {far->id, spawn->id, near->id}));
    t->Frame(DT);
    ASSERT_EQ(mount->orders.size(), 1u);
    EXPECT_EQ(mount->orders[0].target, near->id) << "nearest to the vehicle; the vehicle skipped";
    EXPECT_EQ(mount->orders[0].mode, 1u);
    // With both priorities at 0 there is nothing to select. The order must still go out with
    // target 0, since otherwise the vehicle would keep its old target.
    near->priority = 0.0f;
    far->priority = 0.0f;
    t->Frame(DT);
    ASSERT_EQ(mount->orders.size(), 2u);
    EXPECT_EQ(mount->orders[1].target, 0u) << "sent also without a target";
    mount->Release();
    t->Frame(DT);
    EXPECT_NE(t->scene->Find(ai->id), nullptr) << "outlives its vehicle";
}

class ChopperAITest : public VehicleAITest {
protected:
    void SetUp() override {
        VehicleAITest::SetUp();
        // The definitions are kept outside the game object. Dropping them here makes the first
        // chopper read the model written on the next line.
        ReleaseChopperDefinitions();
        ASSERT_TRUE(WriteChopperModel(u"Test", {{u"CHOPPER_BODY", {}, {10.0f, 5.0f, 20.0f}}}));
    }
    kxChopper* SpawnChopper() {
        ChopperSpawnData spawn;
        spawn.type = u"Test";
        return t->Add(new kxChopper(t->game, spawn));
    }
    // The target is the only candidate, so the pilot either has this one or none.
    kxChopperAI* Pilot(kxChopper* chopper, Mark* target, const ChopperAISettings& settings = {}) {
        return t->Add(new kxChopperAI(t->game, chopper, {target->id}, settings));
    }
    // Updates the pilot alone: the chopper neither moves nor turns until a test sends it an update
    // of its own.
    static void Update(kxChopperAI& ai, float dt = DT) {
        kxUpdatePayload update{dt};
        ai.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
};

TEST_F(ChopperAITest, WantedControlsInTheChoppersOwnSense) {
    struct Case {
        const char* name;
        Vec3 offset;
        float forward, reverse, left, right, climb, descend;
    } cases[] = {
        {"400 ahead: no forward", {0.0f, 0.0f, -400.0f}, 0, 0, 0, 0, 0, 0},
        {"600 ahead: forward", {0.0f, 0.0f, -600.0f}, 1, 0, 0, 0, 0, 0},
        {"600 behind: reverse", {0.0f, 0.0f, 600.0f}, 0, 1, 0, 0, 0, 0},
        {"on +x: left, which drives along +x", {150.0f, 0.0f, 0.0f}, 0, 0, 1, 0, 0, 0},
        {"on -x: right", {-150.0f, 0.0f, 0.0f}, 0, 0, 0, 1, 0, 0},
        {"above: climb", {0.0f, 150.0f, 0.0f}, 0, 0, 0, 0, 1, 0},
        {"below: descend", {0.0f, -150.0f, 0.0f}, 0, 0, 0, 0, 0, 1},
        {"within the side thresholds", {90.0f, -90.0f, 0.0f}, 0, 0, 0, 0, 0, 0},
    };
    // The chopper is at the origin with its nose along -Z. The cases bracket the thresholds:
    // forward starts between 400 and 600 units, while the sideways and vertical controls start
    // between 90 and 150.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxChopper* chopper = SpawnChopper();
        Mark* target = AddMark(c.offset, 1.0f, false);
        kxChopperAI* ai = Pilot(chopper, target);
        // With the short DT the controls would be only part of the way there, and the exact
        // comparisons below would fail.
        Update(*ai, 1.0f); // k = 1: the wanted values at once
        EXPECT_EQ(chopper->pilotTarget, target->id);
        EXPECT_EQ(ai->input.forward, c.forward);
        EXPECT_EQ(ai->input.reverse, c.reverse);
        EXPECT_EQ(ai->input.left, c.left);
        EXPECT_EQ(ai->input.right, c.right);
        EXPECT_EQ(ai->input.climb, c.climb);
        EXPECT_EQ(ai->input.descend, c.descend);
        EXPECT_EQ(chopper->lastInput.forward, c.forward) << "sent to the chopper";
        // The pilot goes first because it was given the chopper object itself and not an id. The
        // frame of length 0 then runs the scene without letting time pass before the next case.
        ai->Release();
        target->Release();
        chopper->Release();
        t->Frame(0.0f);
    }
}

TEST_F(ChopperAITest, TurnsTowardItsTargetNotAway) {
    kxChopper* chopper = SpawnChopper();
    // The target lies toward +x, above and ahead, so yaw and pitch are both asked for at once.
    Mark* target = AddMark({1000.0f, 300.0f, -1000.0f}, 1.0f, false);
    kxChopperAI* ai = Pilot(chopper, target);
    Update(*ai, 1.0f);
    EXPECT_LT(ai->input.yaw, 0.0f) << "yaw -N.x";
    EXPECT_GT(ai->input.pitch, 0.0f) << "pitch N.y";
    const Vec3 before = Vec3Negate(chopper->Axis(2));
    // Thirty steps of 1/60 s make half a second. The chopper goes first in each step and flies
    // with the controls of the pilot's previous update; the first step uses those from the update
    // above.
    for (int i = 0; i < 30; ++i) {
        kxUpdatePayload update{DT};
        chopper->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        Update(*ai);
    }
    const Vec3 nose = Vec3Negate(chopper->Axis(2));
    EXPECT_GT(nose.x, before.x) << "the nose swings toward +x";
    EXPECT_GT(nose.y, before.y) << "and up";
}

TEST_F(ChopperAITest, ThePilotsTargetIsTheChoppersWithoutASearch) {
    kxChopper* chopper = SpawnChopper();
    Mark* target = AddMark({0.0f, 0.0f, -1000.0f}, 1.0f, false);
    kxChopperAI* ai = Pilot(chopper, target);
    Update(*ai);
    EXPECT_EQ(chopper->piloted, 1u);
    kxUpdatePayload update{DT};
    // The pilot has to update before the chopper: its target is handed over first and becomes the
    // chopper's own in this update.
    chopper->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    EXPECT_EQ(chopper->target, target->id);
    // A priority of 0 leaves the pilot without a target. The chopper must then drop to 0 as well,
    // instead of keeping the old id.
    target->priority = 0.0f;
    Update(*ai);
    chopper->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    EXPECT_EQ(chopper->target, 0u) << "no search of its own";
}

TEST_F(ChopperAITest, AConstraintDecaysAtRateThree) {
    kxChopper* chopper = SpawnChopper();
    Mark* target = AddMark({0.0f, 0.0f, -1000.0f}, 1.0f, false);
    ChopperAISettings settings;
    settings.constrainForwardReverse = 1;
    kxChopperAI* ai = Pilot(chopper, target, settings);
    // The target 1000 ahead would call for full forward, so the fall from 1 is due to the
    // constraint alone: 1 - 3 * 0.1 = 0.7.
    ai->input.forward = 1.0f;
    Update(*ai, 0.1f);
    EXPECT_NEAR(ai->input.forward, 0.7f, 1e-5f);
    for (int i = 0; i < 100; ++i) {
        Update(*ai, 0.1f);
    }
    EXPECT_NEAR(ai->input.forward, 0.0f, 1e-6f);
}

TEST_F(ChopperAITest, FireBitsOnlyInTheConeAndNoneWithMove) {
    kxChopper* chopper = SpawnChopper();
    Mark* ahead = AddMark({0.0f, 0.0f, -1000.0f}, 1.0f, false);
    kxChopperAI* ai = Pilot(chopper, ahead);
    Update(*ai);
    // 7 is all three fire bits; the default settings hold back none of them.
    EXPECT_EQ(ai->input.buttons, 7u);
    // The chopper gets no update in this test, so its nose stays on -Z and the target is now 90
    // degrees off it.
    ahead->position = {1000.0f, 0.0f, 0.0f};
    Update(*ai);
    EXPECT_EQ(ai->input.buttons, 0u) << "out of the cone";

    // Back in the cone, so the changes in the fire bits below come from the settings alone.
    ahead->position = {0.0f, 0.0f, -1000.0f};
    ChopperAISettings some;
    some.rockets = 0;
    ai->settings = some;
    Update(*ai);
    EXPECT_EQ(ai->input.buttons, kxChopperInput::FIRE_HELD | kxChopperInput::CHANNEL_4_RELEASED);
    // A fresh settings object turns rockets on again, so the missing bits can only be the work of
    // move.
    ChopperAISettings still;
    still.move = 1;
    ai->settings = still;
    Update(*ai);
    EXPECT_EQ(ai->input.buttons, 0u) << "Move (dont shoot)";
}

} // namespace
