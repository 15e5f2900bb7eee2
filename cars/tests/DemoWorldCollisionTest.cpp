// The demo car driven on the demo world as the content builder writes it, loaded on the null device
// with every placed object: a house stops the car, a tree falls and lets it through, the bonus is
// picked up.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/EngineFolders.h"
#include "core/UpdatePayload.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/objects/StreetFurniture.h"
#include "world/objects/TreeBuilding.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>

namespace {

constexpr float STEP = 1.0f / 75.0f;

class DemoWorldCollisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadCarDefinitions();
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\Demo.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        for (int step = 0; step < 1000 && !game->IsLoaded(); ++step) {
            game->LoadStep();
        }
        ASSERT_TRUE(game->IsLoaded());
        const std::int32_t index = FindCarIndexByName(u"Demo", false);
        ASSERT_GE(index, 0);
        definition = CarDefinitions().data[index];
    }
    void TearDown() override {
        context.game.reset();
        ReleaseCarDefinitions();
        // The plates' render targets wait in the pools.
        video->ReleaseBufferPools(true);
    }

    // The demo car at (x, z) on the ground, turned `yaw` about the up axis (its nose along -z at 0, +z
    // at pi, -x at pi / 2), full throttle in second gear.
    kxCar& DriveOff(float x, float z, float yaw) {
        auto* made = new kxCar(game, definition, &block);
        made->SpawnAt({x, 1.0f, z}, Quat::FromAxisAngle(VEC3_UP, yaw), {}, 0);
        made->hitpoints = made->maxHitpoints = 500.0f;
        made->controls.throttle = 1.0f;
        made->controls.gear = 2;
        car = made;
        return *made;
    }
    // Game frames for about `seconds`: the car's update, the collision pass and the physics step.
    void RunFor(float seconds) {
        for (int i = 0; i < static_cast<int>(seconds / STEP + 0.5f); ++i) {
            kxUpdatePayload update{STEP};
            car->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            game->physicsSpace->CollideAll();
            game->physicsSpace->Step(STEP);
        }
    }
    Vec3 Position() const {
        const float* p = car->body->GetPosition();
        return {p[0], p[1], p[2]};
    }
    template <typename T>
    T* Placed(const char16_t* name) {
        for (const auto& [id, object] : game->scene->idMap) {
            auto* placed = dynamic_cast<T*>(object);
            if (placed != nullptr && placed->name == name) {
                return placed;
            }
        }
        return nullptr;
    }

    DemoContent content;
    EngineFolders folders;
    std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    EngineVideoScope scope{video.get()};
    ControlBlock block;
    kxGameContext context;
    GameMLP* game = nullptr;
    CarDefinition* definition = nullptr;
    kxCar* car = nullptr;
};

// From the north-south street westward along z = -150 into the east face (x = -120) of the first
// house: the car drives up to it and, the throttle held, never gets through it (the blow may turn it
// away).
TEST_F(DemoWorldCollisionTest, AHouseStopsTheCar) {
    kxCar& driven = DriveOff(-20.0f, -150.0f, std::numbers::pi_v<float> / 2.0f);
    float furthest = Position().x;
    for (int tenth = 0; tenth < 50; ++tenth) {
        RunFor(0.1f);
        furthest = std::min(furthest, Position().x);
    }
    EXPECT_LT(furthest, -80.0f) << "driven up to it";
    EXPECT_GT(furthest, -120.0f) << "not through the house";
    EXPECT_GT(driven.hitpoints, 0.0f);
}

// From the east-west street northward at x = -100 into the fourth tree of the row at z = 70: the tree
// falls at the blow and the car drives on through where it stood.
TEST_F(DemoWorldCollisionTest, ATreeFallsAndTheCarDrivesOnThroughIt) {
    kxTree* tree = Placed<kxTree>(u"Tree3");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->hitPoints, 0.0f);
    DriveOff(-100.0f, 0.0f, std::numbers::pi_v<float>);
    for (int tenth = 0; tenth < 40 && Position().z < 100.0f; ++tenth) {
        RunFor(0.1f);
    }
    EXPECT_EQ(tree->hitPoints, 0.0f) << "felled";
    EXPECT_GT(Position().z, 100.0f) << "through where it stood";
    EXPECT_NEAR(Position().x, -100.0f, 10.0f);
}

// Southward along the middle of the north-south street through the bonus at z = -200: it is counted
// once and hides, and the car drives on.
TEST_F(DemoWorldCollisionTest, TheBonusIsPickedUpOnTheWay) {
    kxQuillBonus* bonus = Placed<kxQuillBonus>(u"Bonus");
    ASSERT_NE(bonus, nullptr);
    const std::int32_t before = CollectedBonusCount;
    DriveOff(0.0f, -60.0f, 0.0f);
    for (int tenth = 0; tenth < 40 && Position().z > -260.0f; ++tenth) {
        RunFor(0.1f);
    }
    EXPECT_LT(Position().z, -260.0f) << "on past it";
    EXPECT_EQ(CollectedBonusCount, before + 1);
    EXPECT_LT(bonus->respawnTimer, 0.0f);
    CollectedBonusCount = before;
}

} // namespace
