// The car's small handlers and queries and the server state a client's car follows.

#include "cars/CarDataCodec.h"
#include "cars/commands/BoostEffect.h"
#include "cars/commands/CarSpecial.h"
#include "cars/tests/CarSceneFixture.h"
#include "core/objects/Payloads.h"
#include "game/drivers/Driver.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Notes the messages it gets.
const RegistryName noteTurretName("NoteTurret");
class NoteTurret : public EngineObject<NoteTurret, MessageHandler, noteTurretName> {
public:
    // Claims a handler for whatever id it is asked about, so a sender that asks before sending
    // still delivers its message here.
    bool HasHandler(NameId) const override { return true; }
    std::uint32_t HandleMessage(NameId messageId, void*, std::uint32_t size, std::uint32_t) override {
        // The payload pointer is dropped. What a test can check is which message arrived, in what
        // order and with how many bytes.
        received.push_back({messageId, size});
        return 1;
    }
    std::vector<std::pair<NameId, std::uint32_t>> received;
};

// States are packed by the codec and handed straight to the car's message handler, so these tests
// need no network; the link objects merely tell the car which side it is on.
class CarMessagesTest : public CarSceneFixture {
protected:
    Vec3 BodyPosition(kxCar& car) { return car.GetPosition(); }

    // A client's car at rest at the origin, and the state record of a body at `offset` from it.
    kxCar* ClientCar() {
        // A client link without a server link is what makes the car follow incoming states; with
        // both links, or with neither, it ignores them.
        context.client = std::make_unique<NullClientLink>();
        return SpawnCar();
    }
    static kxCarData StateAt(const Vec3& position, const Quat& rotation = {0.0f, 0.0f, 0.0f, 1.0f},
                             float hitpoints = 500.0f) {
        CarDataState state;
        state.position = position;
        state.rotation = rotation;
        // The fractions are deliberate: 1234.7 arrives as 1234, and half a boost tank, 127.5 of
        // 255, arrives as 127.
        return PackCarData(state, 1234.7f, hitpoints, 500.0f, 0.5f);
    }
    // The record is taken by value, so the handler gets the address of a private copy and callers
    // can pass a temporary or send the same record again.
    static void Send(kxCar& car, kxCarData data) {
        car.HandleMessage(kxCarDataName.id, &data, sizeof data, 0);
    }
};

TEST_F(CarMessagesTest, StatesPackIntoTheirBytesAndBack) {
    CarDataState state;
    state.position = {1.0f, 2.0f, 3.0f};
    state.rotation = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 1.0f);
    state.linearVelocity = {0.0f, 0.0f, -250.0f};
    const kxCarData data = PackCarData(state, 70000.0f, 250.0f, 500.0f, 2.0f);
    // Components are cut, not rounded: sin(0.5) is about 0.4794, times 127 gives 60.9, stored as
    // 60.
    EXPECT_EQ(data.rotation[1], static_cast<std::int8_t>(std::trunc(std::sin(0.5f) * 127.0f)));
    // A velocity travels as a direction in signed bytes plus a separate speed, so (0, 0, -250) has
    // the direction byte -127 and the speed 250.
    EXPECT_EQ(data.linearDirection[2], -127);
    EXPECT_EQ(data.angularDirection[0], 0); // a zero vector has a zero direction
    EXPECT_EQ(data.angularSpeed, 0);
    // 70000 does not fit in 16 bits and is held at the largest value instead of wrapping round to
    // 4464.
    EXPECT_EQ(data.engineSpeed, 65535);
    EXPECT_EQ(data.health, 128); // 1 + 254 x 0.5
    // A boost level of 2 is likewise held at a full tank.
    EXPECT_EQ(data.boostFuel, 255);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
    EXPECT_EQ(bytes[19], 0);
    EXPECT_EQ(bytes[25], 0);

    CarDataState back;
    ASSERT_TRUE(UnpackCarData(data, back));
    EXPECT_EQ(back.position.y, 2.0f);
    // The stored 60 stands for about 0.47 against the true 0.479, so the tolerance has to cover
    // the cut fraction.
    EXPECT_NEAR(back.rotation.y, std::sin(0.5f), 0.01f);
    EXPECT_FLOAT_EQ(back.linearVelocity.z, -250.0f);
    // The zero direction must come back as a zero velocity, not as the result of a division by
    // zero length.
    EXPECT_EQ(back.angularVelocity.x, 0.0f);
    EXPECT_EQ(back.angularVelocity.z, 0.0f);

    kxCarData zeroRotation = data;
    // Four zeros have no length to scale to a unit rotation, so unpacking has to report failure.
    std::fill(std::begin(zeroRotation.rotation), std::end(zeroRotation.rotation), std::int8_t{0});
    EXPECT_FALSE(UnpackCarData(zeroRotation, back));
}

TEST_F(CarMessagesTest, AClientBlendsNearStatesAndSnapsFarOnes) {
    kxCar* car = ClientCar();
    const Vec3 start = BodyPosition(*car);
    // Starts away from zero, so that the reset to 0 below shows the state was accepted.
    car->netStateAge = 3.0f;

    // 150 across: 150^2 < 40000, blended.
    Send(*car, StateAt(Vec3Add(start, {150.0f, 0.0f, 0.0f})));
    EXPECT_EQ(car->netStateAge, 0.0f);
    // Blending leaves the body where it is and keeps the distance still to go as the position
    // error.
    EXPECT_EQ(BodyPosition(*car).x, start.x);
    EXPECT_FLOAT_EQ(car->netPositionError.x, 150.0f);
    EXPECT_EQ(car->wheelRpm, 1234.0f);
    EXPECT_FLOAT_EQ(car->boostEffect->fuel, 127.0f / 255.0f);

    // 41 up counts 205: snapped, the error cleared.
    Send(*car, StateAt(Vec3Add(start, {0.0f, 41.0f, 0.0f})));
    // Height weighs five times: 41 x 5 = 205, and 205^2 = 42025 is over the limit of 40000,
    // although 41 units sideways would blend.
    EXPECT_FLOAT_EQ(BodyPosition(*car).y, start.y + 41.0f);
    // The 150 left from the first state must go too, or the car would be drawn away from the place
    // it has just snapped to.
    EXPECT_EQ(car->netPositionError.x, 0.0f);
    EXPECT_EQ(car->netRotationError.w, 1.0f);

    // A small turn is left to blend out as the rotation error.
    const Vec3 here = BodyPosition(*car);
    const Quat turned = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.5f);
    Send(*car, StateAt(here, turned));
    EXPECT_EQ(car->GetRotation().w, 1.0f);
    // A quaternion holds the sine of half the angle, so a turn of 0.5 shows as sin(0.25), about
    // 0.247.
    EXPECT_NEAR(car->netRotationError.y, std::sin(0.25f), 0.01f);

    // On its roof, an upright state turns it over at once while the position still blends.
    car->body->SetRotation({0.0f, 0.0f, 1.0f, 0.0f});
    Send(*car, StateAt(Vec3Add(here, {10.0f, 0.0f, 0.0f})));
    // The body was half a turn about z away from the state. Rotation and position are judged
    // separately, so the turn snaps while the 10 units across stay as an error.
    EXPECT_NEAR(car->GetRotation().w, 1.0f, 1e-6f);
    EXPECT_EQ(car->netRotationError.w, 1.0f);
    EXPECT_FLOAT_EQ(car->netPositionError.x, 10.0f);
    EXPECT_EQ(BodyPosition(*car).x, here.x);
    EXPECT_TRUE(car->body->IsEnabled());
}

TEST_F(CarMessagesTest, HealthBytesPredictionAndBadStates) {
    kxCar* car = ClientCar();
    const Vec3 start = BodyPosition(*car);
    struct Case {
        std::uint8_t health;
        float low;
        float high;
    };
    // Byte 1 is the lowest living value: it must give at least one hitpoint, within about one step
    // of 500 / 254, so that just 0 means none left.
    for (const Case& c : {Case{255, 500.0f, 500.0f}, Case{1, 1.0f, 3.0f}, Case{0, 0.0f, 0.0f}}) {
        SCOPED_TRACE(c.health);
        kxCarData data = StateAt(start);
        data.health = c.health;
        Send(*car, data);
        EXPECT_GE(car->hitpoints, c.low);
        EXPECT_LE(car->hitpoints, c.high);
    }

    // The position is carried forward by half the latency, at most 0.125 s.
    context.pingAverage = 0.1f;
    CarDataState moving;
    moving.position = start;
    moving.linearVelocity = {100.0f, 0.0f, 0.0f};
    Send(*car, PackCarData(moving, 0.0f, 500.0f, 500.0f, 1.0f));
    // Half of 0.1 s at a speed of 100 is 5 units. The stored record holds the position carried
    // forward, not the one received.
    EXPECT_FLOAT_EQ(car->lastCarData.position.x, start.x + 5.0f);
    context.pingAverage = 2.0f;
    Send(*car, PackCarData(moving, 0.0f, 500.0f, 500.0f, 1.0f));
    // Half of 2 s would be 100 units; the cap of 0.125 s leaves 12.5.
    EXPECT_FLOAT_EQ(car->lastCarData.position.x, start.x + 12.5f);

    // A state that is no number is dropped, not snapped to.
    const Vec3 before = BodyPosition(*car);
    // The accepted states above set the age to 0, so a 1 that survives proves both bad records
    // were dropped.
    car->netStateAge = 1.0f;
    kxCarData broken = StateAt(start);
    // Comparisons with NaN are false, so a distance check by itself cannot sort this state into
    // near or far.
    broken.position.x = std::numeric_limits<float>::quiet_NaN();
    Send(*car, broken);
    kxCarData endless = StateAt(start);
    // Here the position is a good number, so checking the position alone would let the record
    // through.
    endless.linearSpeed = 0x7C00; // infinity
    Send(*car, endless);
    EXPECT_EQ(BodyPosition(*car).x, before.x);
    EXPECT_EQ(car->netStateAge, 1.0f);
}

TEST_F(CarMessagesTest, OnlyAPureClientFollowsTheState) {
    for (const char* where : {"local", "server"}) {
        SCOPED_TRACE(where);
        if (std::string(where) == "server") {
            context.server = std::make_unique<NullServerLink>();
            // The client link is set as well, which shows that the server link decides and not the
            // lack of a client.
            context.client = std::make_unique<NullClientLink>();
        }
        kxCar* car = SpawnCar();
        const Vec3 start = BodyPosition(*car);
        car->netStateAge = 1.0f;
        // 100 up is far enough to snap and 0 hitpoints would empty the car, so a state that was
        // followed could not go unnoticed.
        Send(*car, StateAt(Vec3Add(start, {0.0f, 100.0f, 0.0f}), {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f));
        EXPECT_EQ(BodyPosition(*car).y, start.y);
        EXPECT_EQ(car->hitpoints, car->maxHitpoints);
        EXPECT_EQ(car->netStateAge, 1.0f);
    }
}

TEST_F(CarMessagesTest, CollisionCullRules) {
    kxCar* car = SpawnCar();
    kxCar* other = SpawnCar();
    BoxGeom loose({1.0f, 1.0f, 1.0f});
    // Marked as a car body but without an owner, so the handler has to cope with a null owner.
    loose.SetCategoryBits(kxCar::CAR_BODY_BIT);
    BoxGeom wall({1.0f, 1.0f, 1.0f});
    wall.owner = other;
    // The reverse case: a car owns it but its bits do not mark a car body, so a ghost still
    // collides with it.
    wall.SetCategoryBits(1);
    struct Case {
        const char* name;
        bool ghost;
        bool otherGhost;
        PhysicsGeom* with;
        std::uint8_t allow;
    };
    PhysicsGeom* ownWheel = car->wheels[0].sphere.get();
    PhysicsGeom* otherBody = other->chassisGeom.get();
    for (const Case& c : {Case{"own geometries", false, false, ownWheel, 0},
                          Case{"two plain cars", false, false, otherBody, 1},
                          Case{"a ghost and a car", true, false, otherBody, 0},
                          Case{"a car and a ghost", false, true, otherBody, 0},
                          Case{"a ghost and no car", true, false, &wall, 1},
                          Case{"a car body without owner", false, false, &loose, 1}}) {
        SCOPED_TRACE(c.name);
        // A recording is what makes a car a ghost. Both cars are set in each round so that nothing
        // carries over from the case before.
        car->recording = c.ghost ? std::make_shared<GhostHeader>() : nullptr;
        other->recording = c.otherGhost ? std::make_shared<GhostHeader>() : nullptr;
        kxCollisionCull cull(car->chassisGeom.get(), c.with);
        // 7 is neither answer, so a handler that left the field alone would fail in each case.
        cull.allow = 7;
        car->HandleMessage(kxCollisionCullName.id, &cull, sizeof cull, 0);
        EXPECT_EQ(cull.allow, c.allow);
    }
}

TEST_F(CarMessagesTest, ListenersAreKeptOnceAndOwnerLinksMayBeMissing) {
    // Made but not yet spawned, because the owner checks below need a car that is in no scene.
    kxCar* car = MakeCar();
    for (std::uint32_t id : {5u, 6u, 5u}) {
        kxAddEntityListener add;
        add.listener = id;
        car->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    }
    EXPECT_EQ(car->entityListeners, (std::vector<std::uint32_t>{5, 6}));
    // 9 was never added, so removing it must leave the list as it is.
    for (std::uint32_t id : {9u, 5u}) {
        kxDelEntityListener del;
        del.listener = id;
        car->HandleMessage(kxDelEntityListenerName.id, &del, sizeof del, 0);
    }
    EXPECT_EQ(car->entityListeners, (std::vector<std::uint32_t>{6}));

    // No player, a player without driver, a car in no scene, a driver the scene lacks: no owner.
    EXPECT_EQ(car->GetOwner(), nullptr);
    kxPlayer player;
    car->owningPlayer = &player;
    EXPECT_EQ(car->GetOwner(), nullptr);
    auto* driver = new kxDriver();
    scene->Add(driver);
    player.driver = driver->id;
    // The player names its driver by id, and without a scene the car has nowhere to look that id
    // up.
    EXPECT_EQ(car->GetOwner(), nullptr);
    car->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
    EXPECT_EQ(car->GetOwner(), driver);
    player.driver = 999;
    EXPECT_EQ(car->GetOwner(), nullptr);
    // The player is a local of this test, so the car must not keep a pointer to it once the test
    // returns.
    car->owningPlayer = nullptr;
}

TEST_F(CarMessagesTest, QueriesAnswerFromTheBody) {
    kxCar* car = SpawnCar(0, {10.0f, 0.0f, 20.0f});
    car->body->SetLinearVelocity({1.0f, 2.0f, 3.0f});
    car->priority = 0.25f;
    kxTargetMessage target;
    car->HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0);
    EXPECT_EQ(target.target, car->id);
    EXPECT_EQ(target.position.x, 10.0f);
    // Twice the body's z velocity of 3, whereas the orientation answer below gives the y velocity
    // of 2 unchanged.
    EXPECT_EQ(target.vector.z, 6.0f);
    EXPECT_EQ(target.value.x, car->hitpoints);
    EXPECT_EQ(target.value.y, car->maxHitpoints);
    EXPECT_FLOAT_EQ(target.value.z, Vec3::Length(car->chassisGeom->GetExtents()));
    EXPECT_EQ(target.value.w, 0.25f);

    kxOrientation orientation;
    car->HandleMessage(kxOrientationName.id, &orientation, sizeof orientation, 0);
    EXPECT_EQ(orientation.position.z, 20.0f);
    EXPECT_EQ(orientation.vector.y, 2.0f);
    kxGetGeometry geometry;
    car->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
    EXPECT_EQ(geometry.geometry, car->chassisGeom.get());
}

TEST_F(CarMessagesTest, TurretsGetTheOrdersAndGoWithTheScene) {
    kxCar* car = SpawnCar();
    kxTurretTarget target;
    car->HandleMessage(kxTurretTargetName.id, &target, sizeof target, 0); // no turrets: nothing
    auto* turret = new NoteTurret();
    scene->Add(turret);
    // Kept because the turret goes with the car; afterwards it is looked up by id and its pointer
    // is not touched.
    const std::uint32_t turretId = turret->id;
    // Drops whatever joining the scene may have sent, so the count below covers the two orders
    // alone.
    turret->received.clear();
    car->turrets = {turret};
    kxTurretFire fire;
    car->HandleMessage(kxTurretTargetName.id, &target, sizeof target, 0);
    car->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
    ASSERT_EQ(turret->received.size(), 2u);
    // The sizes are written out as numbers, so a change to either payload's layout shows up here.
    EXPECT_EQ(turret->received[0], std::make_pair(kxTurretTargetName.id, 8u));
    EXPECT_EQ(turret->received[1], std::make_pair(kxTurretFireName.id, 56u));

    car->RemoveFromScene();
    EXPECT_EQ(scene->Find(turretId), nullptr);
    EXPECT_TRUE(car->turrets.empty());
    // Once out of the scene, the car is left for the test to delete.
    delete car;
}

TEST_F(CarMessagesTest, TheAddOnMovesToAFreeIdAndControlsReset) {
    kxCar* car = SpawnCar();
    kxCarSpecial* special = car->special;
    std::uint32_t wanted = 777;
    car->HandleMessage(kxCarInitName.id, &wanted, sizeof wanted, 0);
    EXPECT_EQ(special->id, 777u);
    EXPECT_EQ(scene->Find(777), special);
    // An id another object holds is refused.
    wanted = car->id;
    car->HandleMessage(kxCarInitName.id, &wanted, sizeof wanted, 0);
    // The refused request leaves the add-on under its earlier id, and the car keeps its own.
    EXPECT_EQ(special->id, 777u);

    car->controls.throttle = 1.0f;
    car->controls.steer = -1.0f;
    SendSpecialOn(special);
    car->boostEffect->SetBoosting(true);
    // Resetting covers more than the pedals and the wheel: the add-on and the boost, both switched
    // on just above, must go off too.
    car->ResetControls();
    EXPECT_EQ(car->controls.throttle, 0.0f);
    EXPECT_EQ(car->controls.steer, 0.0f);
    // The cast is unchecked and relies on the fixture fitting its car with a horn.
    EXPECT_EQ(static_cast<kxCarHorn*>(special)->on, 0);
    EXPECT_EQ(car->boostEffect->active, 0);

    // The scripts' switches reach the same add-on and boost.
    car->SwitchSpecial(1, 1);
    EXPECT_EQ(static_cast<kxCarHorn*>(special)->on, 1);
    car->SetBoostLevel(0.25f);
    EXPECT_EQ(car->GetBoostLevel(), 0.25f);
    car->RemoveSpecial();
    EXPECT_EQ(car->special, nullptr);
    // Removal has to clear both the car's pointer and the scene's entry; the local pointer is not
    // used after it.
    EXPECT_EQ(scene->Find(777), nullptr);
}

} // namespace
