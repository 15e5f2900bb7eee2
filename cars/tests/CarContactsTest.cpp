// The car's contacts, contact forces, damage, checkpoints and hinged parts, on the flat fixture world
// with its wall. Contact and force records are built by hand where the rule shows best that way.

#include "cars/tests/CarSceneFixture.h"
#include "cars/tests/CarWorldFixture.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/drivers/Driver.h"
#include "game/drivers/Player.h"
#include "lighting/effects/SkidMarks.h"
#include "render/Model.h"
#include "render/tests/DeviceTestSupport.h"
#include "triggers/EntityEvents.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsJoint.h"
#include "world/physics/PhysicsPayloads.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr float PI = 3.1415927f;

// Notes every message with its first payload word; answers damage with the pass-through flag when
// told to.
const RegistryName contactNoteName("kxTestContactNote");
class ContactNote : public EngineObject<ContactNote, MessageHandler, contactNoteName> {
public:
    struct Received {
        NameId message;
        std::vector<std::uint8_t> payload;
    };

    bool HasHandler(NameId) const override { return true; }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size, std::uint32_t) override {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        received.push_back({messageId, std::vector<std::uint8_t>(bytes, bytes + size)});
        if (messageId == kxDamageMessageName.id && passThrough) {
            static_cast<kxDamageMessage*>(payload)->flag2 = 1;
        }
        return 1;
    }

    template <typename Record>
    std::vector<Record> All(NameId messageId) const {
        std::vector<Record> out;
        for (const Received& r : received) {
            if (r.message == messageId && r.payload.size() == sizeof(Record)) {
                Record record;
                std::memcpy(static_cast<void*>(&record), r.payload.data(), sizeof record);
                out.push_back(record);
            }
        }
        return out;
    }
    std::vector<NameId> Messages() const {
        std::vector<NameId> out;
        for (const Received& r : received) {
            out.push_back(r.message);
        }
        return out;
    }

    bool passThrough = false;
    std::vector<Received> received;
};

// A driver that notes the targets its car hands it and its car's collisions.
class NoteDriver : public kxDriver {
public:
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        if ((messageId == kxAddTargetName.id || messageId == kxDelTargetName.id) && size == 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, payload, 4);
            targets.push_back({messageId, word});
        }
        return kxDriver::HandleMessage(messageId, payload, size, flags);
    }
    void OnCollision() override { ++collisions; }

    std::vector<std::pair<NameId, std::uint32_t>> targets;
    int collisions = 0;
};

class CarContactsTest : public CarWorldFixture {
protected:
    // A car clear of the ground, gravity off, its wheel spheres parked far away so that only the
    // contacts a test makes reach it.
    kxCar* FloatingCar(const Vec3& position = {0.0f, 200.0f, 0.0f},
                       const Quat& rotation = {0.0f, 0.0f, 0.0f, 1.0f}) {
        kxCar* car = SpawnCar(position, rotation);
        car->body->DisableGravity();
        for (int i = 0; i < kxCar::WHEELS; ++i) {
            car->wheels[i].sphere->SetPosition({1000.0f * static_cast<float>(i + 1), 5000.0f, 0.0f});
        }
        return car;
    }
    static void OnWheels(kxCar& car, bool onWheels) {
        for (kxCar::Wheel& wheel : car.wheels) {
            wheel.airTime = onWheels ? 0.0f : 10.0f;
        }
    }
    // A listener in the game's scene that the car tells of damage.
    ContactNote& Listen(kxCar& car) {
        auto* note = new ContactNote();
        game->ContextScene()->Add(note);
        car.OnAddEntityListener(note->id);
        note->received.clear();
        return *note;
    }
    // A driver in the scene for the car, through a player of the car.
    NoteDriver& Drive(kxCar& car) {
        auto* noted = new NoteDriver();
        game->ContextScene()->Add(noted);
        player = std::make_unique<kxPlayer>(game);
        player->driver = noted->id;
        car.owningPlayer = player.get();
        return *noted;
    }
    // A contact of one of the car's geometries with the other geometry.
    static kxContact ContactOf(PhysicsGeom* geom, PhysicsGeom* other, const Vec3& position,
                               const Vec3& normal, float depth) {
        kxContact contact;
        contact.geom = geom;
        contact.otherGeom = other;
        contact.owner = geom->owner;
        contact.otherOwner = other != nullptr ? other->owner : nullptr;
        contact.otherBody = other != nullptr ? other->GetBody() : nullptr;
        contact.position = position;
        contact.normal = normal;
        contact.depth = depth;
        return contact;
    }
    static void Send(kxCar& car, kxContact& contact) {
        car.HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
    }
    static void Damage(kxCar& car, float value, std::uint32_t kind, std::uint32_t geomWord = 0,
                       std::uint8_t unlimited = 0, std::uint32_t attacker = 77) {
        kxDamageMessage hit;
        hit.source = attacker;
        hit.second = geomWord;
        hit.value = value;
        hit.kind = kind;
        hit.flag1 = unlimited;
        car.HandleMessage(kxDamageMessageName.id, &hit, sizeof hit, 0);
    }
    // One physics step without the cars' updates.
    void Step() { space->Step(STEP); }

    std::unique_ptr<kxPlayer> player;
};

TEST_F(CarContactsTest, WheelsTouchTheGroundWithoutFrictionOnTheSuspension) {
    kxCar* car = FloatingCar();
    BoxGeom door(Vec3{1.0f, 1.0f, 1.0f});
    door.SetCategoryBits(0x10);
    kxCar* other = FloatingCar({500.0f, 200.0f, 0.0f});
    const struct {
        PhysicsGeom* other;
        Vec3 normal;
        float depth;
        float startOffset;
        float airTime;
        float heightOffset;
    } cases[] = {
        {ground.get(), {0.0f, 1.0f, 0.0f}, 0.02f, 0.0f, 0.0f, 0.1f}, // on the ground
        {ground.get(), {0.0f, 1.0f, 0.0f}, 0.1f, 0.1f, 0.0f, 0.25f}, // pressed to its limit
        {wall.get(), {-1.0f, 0.0f, 0.0f}, 0.02f, 0.0f, 1.0f, 0.1f},  // a wall: no ground under it
        {other->chassisGeom.get(), {0.0f, 0.8f, 0.6f}, 0.01f, 0.0f, 0.0f, 0.05f}, // on a car
        {&door, {0.0f, 1.0f, 0.0f}, 0.02f, 0.0f, 1.0f, 0.0f},                     // not ground at all
    };
    for (const auto& c : cases) {
        kxCar::Wheel& wheel = car->wheels[2];
        wheel.airTime = 1.0f;
        wheel.heightOffset = c.startOffset;
        kxContact contact = ContactOf(wheel.sphere.get(), c.other, {-8.0f, 190.0f, 13.0f}, c.normal, c.depth);
        Send(*car, contact);
        EXPECT_EQ(contact.body, car->body.get());
        EXPECT_EQ(contact.frictionFactor, 0.0f);
        EXPECT_EQ(contact.secondFrictionFactor, 0.0f);
        EXPECT_EQ(contact.softErp, definition.SuspensionErp);
        EXPECT_EQ(contact.softCfm, definition.SuspensionCfm);
        EXPECT_EQ(contact.accept, 1);
        EXPECT_EQ(wheel.airTime, c.airTime);
        EXPECT_NEAR(wheel.heightOffset, c.heightOffset, 1e-6f);
    }
}

TEST_F(CarContactsTest, ChassisFrictionDependsOnTheWheelsAndAWreckSticks) {
    kxCar* car = FloatingCar({WALL_X - 9.0f, 200.0f, 0.0f});
    const struct {
        float hitpoints;
        bool onWheels;
        float friction;
        float secondFriction;
    } cases[] = {
        {500.0f, true, 0.0f, 0.0f},        // on its wheels: slides along the wall
        {500.0f, false, 5000.0f, 5000.0f}, // on its roof
        {0.0f, true, 500.0f, 0.0f},        // immune wreck
    };
    for (const auto& c : cases) {
        car->hitpoints = c.hitpoints;
        OnWheels(*car, c.onWheels);
        car->chassisAirTime = 1.0f;
        kxContact contact =
            ContactOf(car->chassisGeom.get(), wall.get(), {WALL_X, 210.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 0.1f);
        Send(*car, contact);
        EXPECT_EQ(contact.body, car->body.get());
        EXPECT_EQ(contact.frictionFactor, c.friction);
        EXPECT_EQ(contact.secondFrictionFactor, c.secondFriction);
        // A wreck's contact does nothing more.
        EXPECT_EQ(car->chassisAirTime, c.hitpoints == 0.0f ? 1.0f : 0.0f);
    }
}

TEST_F(CarContactsTest, WallsSlideACarOnItsWheelsAndGripOneOnItsRoof) {
    float alongWall[2] = {};
    for (int roof = 0; roof < 2; ++roof) {
        kxCar* car = FloatingCar({WALL_X - 8.6f, 20.0f, -2000.0f * static_cast<float>(roof)});
        // The probes damp what they touch; here only the box meets the wall.
        for (auto& probe : car->probeGeoms) {
            probe->Disable();
        }
        car->body->SetLinearVelocity({60.0f, 0.0f, -200.0f});
        for (int frame = 0; frame < 30; ++frame) {
            OnWheels(*car, roof == 0);
            space->CollideAll();
            Step();
        }
        EXPECT_LE(Position(*car).x, WALL_X);
        alongWall[roof] = -Velocity(*car).z;
    }
    EXPECT_NEAR(alongWall[0], 200.0f, 2.0f);
    EXPECT_LT(alongWall[1], 190.0f);
}

TEST_F(CarContactsTest, StaticHitsDamageTheirOwnerAndAPassThroughAnswerDropsTheJoint) {
    kxCar* car = FloatingCar();
    auto* post = new ContactNote();
    game->ContextScene()->Add(post);
    BoxGeom postGeom(Vec3{1.0f, 10.0f, 1.0f});
    postGeom.SetCategoryBits(0x8);
    postGeom.owner = post;
    for (const float speed : {45.0f, 300.0f}) {
        for (const bool passThrough : {false, true}) {
            post->received.clear();
            post->passThrough = passThrough;
            car->body->SetLinearVelocity({speed, 0.0f, 0.0f});
            OnWheels(*car, false);
            kxContact contact =
                ContactOf(car->chassisGeom.get(), &postGeom, {9.0f, 200.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 0.1f);
            Send(*car, contact);
            const auto hits = post->All<kxDamageMessage>(kxDamageMessageName.id);
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].source, car->id);
            EXPECT_EQ(hits[0].second, 0u);
            EXPECT_NEAR(hits[0].value, std::min(speed, 100.0f) / 90.0f, 1e-6f);
            EXPECT_EQ(hits[0].kind, 1u);
            EXPECT_EQ(hits[0].flag1, 0);
            EXPECT_EQ(contact.accept, passThrough ? 0 : 1);
            // Driving through what it broke, the car keeps no grip on it.
            EXPECT_EQ(contact.frictionFactor, passThrough ? 0.0f : 5000.0f);
        }
    }
    // A geometry with a body is no static thing.
    kxCar* other = FloatingCar({30.0f, 200.0f, 0.0f});
    other->chassisGeom->owner = post;
    post->received.clear();
    kxContact contact = ContactOf(car->chassisGeom.get(), other->chassisGeom.get(), {9.0f, 200.0f, 0.0f},
                                  {-1.0f, 0.0f, 0.0f}, 0.1f);
    Send(*car, contact);
    other->chassisGeom->owner = other;
    EXPECT_TRUE(post->received.empty());
}

TEST_F(CarContactsTest, CarBodiesTellTheDriverAndOnlyTheFasterCarCollectsSparks) {
    kxCar* car = FloatingCar();
    NoteDriver& noted = Drive(*car);
    kxCar* other = FloatingCar({20.0f, 200.0f, 0.0f});
    car->visibleInMainView = 1;
    car->body->SetLinearVelocity({50.0f, 0.0f, 0.0f});

    kxContact slower = ContactOf(car->chassisGeom.get(), other->chassisGeom.get(), {9.0f, 201.0f, -3.0f},
                                 {-1.0f, 0.0f, 0.0f}, 0.1f);
    other->body->SetLinearVelocity({-20.0f, 0.0f, 0.0f});
    Send(*car, slower);
    EXPECT_EQ(noted.collisions, 1);
    EXPECT_EQ(car->scrapeCount, 1);
    ExpectVecNear(car->boundsMin, {9.0f, 1.0f, -3.0f});
    ExpectVecNear(car->boundsMax, {9.0f, 1.0f, -3.0f});

    // The other car is the faster one now: it throws the sparks, this one does not.
    other->body->SetLinearVelocity({-80.0f, 0.0f, 0.0f});
    Send(*car, slower);
    EXPECT_EQ(noted.collisions, 2);
    EXPECT_EQ(car->scrapeCount, 1);

    // A wall adds a point and widens the box; the world is no car.
    kxContact scrape =
        ContactOf(car->chassisGeom.get(), wall.get(), {-9.0f, 196.0f, 4.0f}, {1.0f, 0.0f, 0.0f}, 0.1f);
    Send(*car, scrape);
    EXPECT_EQ(noted.collisions, 2);
    EXPECT_EQ(car->scrapeCount, 2);
    ExpectVecNear(car->boundsMin, {-9.0f, -4.0f, -3.0f});
    ExpectVecNear(car->boundsMax, {9.0f, 1.0f, 4.0f});
    ExpectVecNear(car->scrapeNormalSum, {0.0f, 0.0f, 0.0f});

    // Not seen in the main view, or too slow at the point: no sparks.
    car->visibleInMainView = 0;
    Send(*car, scrape);
    car->visibleInMainView = 1;
    car->body->SetLinearVelocity({9.0f, 0.0f, 0.0f});
    Send(*car, scrape);
    EXPECT_EQ(car->scrapeCount, 2);
}

TEST_F(CarContactsTest, ProbesDampTheBody) {
    kxCar* car = FloatingCar();
    kxCar* reference = FloatingCar({0.0f, 400.0f, 0.0f});
    for (kxCar* c : {car, reference}) {
        c->body->SetLinearVelocity({10.0f, 0.0f, -4.0f});
    }
    car->chassisAirTime = 1.0f;
    kxContact contact =
        ContactOf(car->probeGeoms[0].get(), ground.get(), {-8.5f, 190.0f, -21.0f}, {0.0f, 1.0f, 0.0f}, 0.1f);
    Send(*car, contact);
    EXPECT_EQ(car->chassisAirTime, 0.0f);
    reference->body->AddForce({-12500.0f, 0.0f, 5000.0f});
    Step();
    ExpectVecNear(Velocity(*car), Velocity(*reference));
    EXPECT_LT(Velocity(*car).x, 10.0f);
}

TEST_F(CarContactsTest, ContactForcesTakeBackTheVerticalPushAndTheRoll) {
    // Turned a quarter about the vertical: the car's long axis lies along world x.
    const Quat turned = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, PI / 2.0f);
    kxCar* car = FloatingCar({0.0f, 200.0f, 0.0f}, turned);
    kxCar* reference = FloatingCar({0.0f, 400.0f, 0.0f}, turned);
    kxCar* hitter = FloatingCar({0.0f, 600.0f, 0.0f});
    ContactNote& listener = Listen(*car);
    OnWheels(*car, true);

    ContactJoint joint;
    joint.geom1 = car->chassisGeom.get();
    joint.body1 = car->body.get();
    joint.geom2 = wall.get();
    kxPhysicsForce force;
    force.joint = &joint;
    force.step = STEP;
    force.force1 = {3000.0f, 40000.0f, 0.0f};
    force.torque1 = {500.0f, 200.0f, 0.0f};
    car->HandleMessage(kxPhysicsForceName.id, &force, sizeof force, 0);

    const Vec3 localLong = Matrix44TransformNormal(QuatToMatrix44(turned), {0.0f, 0.0f, 1.0f});
    const float roll =
        force.torque1.x * localLong.x + force.torque1.y * localLong.y + force.torque1.z * localLong.z;
    reference->body->AddForce({0.0f, -36000.0f, 0.0f});
    reference->body->AddTorque(Vec3Scale(localLong, -0.99f * roll));
    Step();
    ExpectVecNear(Velocity(*car), Velocity(*reference), 1e-3f);
    const float* spin = car->body->GetAngularVelocity();
    const float* expectedSpin = reference->body->GetAngularVelocity();
    ExpectVecNear({spin[0], spin[1], spin[2]}, {expectedSpin[0], expectedSpin[1], expectedSpin[2]}, 1e-5f);
    EXPECT_NE(expectedSpin[0] + expectedSpin[2], 0.0f);

    // The push in the car's frame, and damage from the static world to the car itself.
    const Vec3 localPush =
        Matrix44TransformNormal(InvertRigidTransform(QuatToMatrix44(turned)), force.force1);
    ExpectVecNear(car->externalForce, Vec3Scale(localPush, 1e-7f), 1e-8f);
    const auto hurt = listener.All<kxEntityDamaged>(kxEntityDamagedName.id);
    ASSERT_EQ(hurt.size(), 1u);
    EXPECT_EQ(hurt[0].attacker, car->id);
    const float value = Vec3::Length(force.force1) * STEP * 0.00015f;
    EXPECT_NEAR(hurt[0].amount, value * 0.125f * 8.0f * 1000.0f / definition.Mass, 1e-5f);

    // Against another car nothing is taken back, and the hit is the other car's.
    joint.geom2 = hitter->chassisGeom.get();
    joint.body2 = hitter->body.get();
    const Vec3 before = Velocity(*car);
    car->HandleMessage(kxPhysicsForceName.id, &force, sizeof force, 0);
    force.torque1 = {};
    Step();
    EXPECT_EQ(listener.All<kxEntityDamaged>(kxEntityDamagedName.id).back().attacker, hitter->id);
    EXPECT_NEAR(Velocity(*car).y, before.y, 1e-4f);

    // Off its wheels nothing is taken back either; forces on other geometries are not the car's.
    OnWheels(*car, false);
    joint.geom2 = wall.get();
    joint.body2 = nullptr;
    car->HandleMessage(kxPhysicsForceName.id, &force, sizeof force, 0);
    joint.geom1 = car->wheels[0].sphere.get();
    car->HandleMessage(kxPhysicsForceName.id, &force, sizeof force, 0);
    EXPECT_EQ(listener.All<kxEntityDamaged>(kxEntityDamagedName.id).size(), 3u);
    const Vec3 beforeStep = Velocity(*car);
    Step();
    EXPECT_NEAR(Velocity(*car).y, beforeStep.y, 1e-4f);
}

TEST_F(CarContactsTest, DamageIsCappedScaledAndPlaysTheCrashGroup) {
    kxCar* car = FloatingCar();
    ContactNote& listener = Listen(*car);
    CarNoteChannel crash4;
    CarNoteChannel crash5;
    car->crashSounds[4] = {&crash4};
    car->crashSounds[5] = {&crash5};

    // 260 of kind 1 is 200 after the mass scaling; the cap is a fifth of the maximum.
    car->hitpoints = 300.0f;
    Damage(*car, 260.0f, 1);
    EXPECT_FLOAT_EQ(car->hitpoints, 200.0f);
    EXPECT_EQ(crash4.plays, 1);
    EXPECT_FALSE(crash4.looping);
    ExpectVecNear(crash4.emitter, Position(*car));
    EXPECT_EQ(crash5.plays, 0);
    EXPECT_FLOAT_EQ(car->impactBlur, 2.0f);
    EXPECT_FLOAT_EQ(car->damageShake, 100.0f / 2000.0f);
    auto hurt = listener.All<kxEntityDamaged>(kxEntityDamagedName.id);
    ASSERT_EQ(hurt.size(), 1u);
    EXPECT_EQ(hurt[0].attacker, 77u);
    EXPECT_EQ(hurt[0].damaged, car->id);
    EXPECT_FLOAT_EQ(hurt[0].amount, 100.0f);

    // Unlimited, the same hit takes all 200 and plays the top group.
    Damage(*car, 260.0f, 1, 0, 1);
    EXPECT_FLOAT_EQ(car->hitpoints, 0.1f);
    EXPECT_EQ(crash5.plays, 1);
    EXPECT_FLOAT_EQ(car->impactBlur, 4.0f);

    // The blur is never lowered by a smaller hit, and small hits play nothing.
    car->hitpoints = 500.0f;
    Damage(*car, 30.0f, 2);
    EXPECT_FLOAT_EQ(car->impactBlur, 4.0f);
    Damage(*car, 5.0f, 2);
    EXPECT_EQ(crash4.plays + crash5.plays, 2);
    EXPECT_FLOAT_EQ(car->hitpoints, 465.0f);
    car->crashSounds[4].clear();
    car->crashSounds[5].clear();
}

TEST_F(CarContactsTest, AKillIsReportedOnceWhenTheCarReachesItsFloor) {
    kxCar* car = FloatingCar();
    ContactNote& listener = Listen(*car);
    car->hitpoints = 100.0f;
    Damage(*car, 120.0f, 2);
    EXPECT_FLOAT_EQ(car->hitpoints, 0.1f);
    EXPECT_EQ(listener.Messages(), (std::vector<NameId>{kxEntityDamagedName.id, kxEntityKilledName.id}));
    const auto kills = listener.All<kxEntityKilled>(kxEntityKilledName.id);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].killer, 77u);
    EXPECT_EQ(kills[0].killed, car->id);

    // At the floor, a later hit is damage only.
    listener.received.clear();
    Damage(*car, 1.0f, 2);
    EXPECT_FLOAT_EQ(car->hitpoints, 0.1f);
    EXPECT_EQ(listener.Messages(), (std::vector<NameId>{kxEntityDamagedName.id}));

    // Raised above the floor again (a server's state), the car can be killed once more.
    listener.received.clear();
    car->hitpoints = 50.0f;
    Damage(*car, 60.0f, 2);
    Damage(*car, 60.0f, 2);
    EXPECT_EQ(listener.All<kxEntityKilled>(kxEntityKilledName.id).size(), 1u);
    EXPECT_EQ(listener.All<kxEntityDamaged>(kxEntityDamagedName.id).size(), 2u);
}

TEST_F(CarContactsTest, DamageCountsOnTheBodyOnlyAndNotOnAnImmuneCar) {
    kxCar* car = FloatingCar();
    ContactNote& listener = Listen(*car);
    const struct {
        std::uint32_t geomWord;
        float hitpoints;
        float left;
    } cases[] = {
        {0, 500.0f, 490.0f},
        {DamageGeomWord(car->chassisGeom.get()), 500.0f, 490.0f},
        {DamageGeomWord(car->probeGeoms[1].get()), 500.0f, 490.0f},
        {DamageGeomWord(car->wheels[3].sphere.get()), 500.0f, 500.0f},
        {0, 0.0f, 0.0f}, // 0 hit points: immune
    };
    for (const auto& c : cases) {
        listener.received.clear();
        car->hitpoints = c.hitpoints;
        car->damageShake = 0.0f;
        Damage(*car, 10.0f, 2, c.geomWord);
        EXPECT_EQ(car->hitpoints, c.left);
        const bool counted = c.left != c.hitpoints;
        EXPECT_EQ(listener.received.size(), counted ? 1u : 0u);
        EXPECT_EQ(car->damageShake, counted ? 10.0f / 2000.0f : 0.0f);
    }
    // The outside form carries the same record.
    car->hitpoints = 500.0f;
    kxExtDamageMessage outside;
    outside.source = 5;
    outside.value = 10.0f;
    outside.kind = 2;
    car->HandleMessage(kxExtDamageMessageName.id, &outside, sizeof outside, 0);
    EXPECT_EQ(car->hitpoints, 490.0f);

    // An immune car's wheel contacts change nothing either.
    car->hitpoints = 0.0f;
    car->wheels[0].airTime = 1.0f;
    kxContact contact = ContactOf(car->wheels[0].sphere.get(), ground.get(), {}, {0.0f, 1.0f, 0.0f}, 0.1f);
    Send(*car, contact);
    EXPECT_EQ(contact.frictionFactor, 500.0f);
    EXPECT_EQ(contact.softErp, 0.0f);
    EXPECT_EQ(car->wheels[0].airTime, 1.0f);
}

TEST_F(CarContactsTest, CheckpointsArePendingUntilPassedAndEveryPassCounts) {
    kxCar* car = FloatingCar();
    NoteDriver& noted = Drive(*car);
    for (std::uint32_t checkpoint : {7u, 8u, 7u}) {
        kxAddCheckpoint add(checkpoint);
        car->HandleMessage(kxAddCheckpointName.id, &add, sizeof add, 0);
    }
    EXPECT_EQ(car->pendingCheckpoints, (std::vector<std::uint32_t>{7, 8, 7}));

    const struct {
        std::uint32_t passed;
        std::vector<std::uint32_t> pending;
    } passes[] = {
        {7, {8, 7}},
        {9, {8, 7}}, // not pending: still counts
        {7, {8}},
    };
    for (const auto& pass : passes) {
        kxDelCheckpoint del(pass.passed);
        car->HandleMessage(kxDelCheckpointName.id, &del, sizeof del, 0);
        EXPECT_EQ(car->pendingCheckpoints, pass.pending);
    }
    kxGetCheckpoint get;
    car->HandleMessage(kxGetCheckpointName.id, &get, sizeof get, 0);
    EXPECT_EQ(get.passed, 3);
    EXPECT_EQ(noted.targets, (std::vector<std::pair<NameId, std::uint32_t>>{{kxAddTargetName.id, 7},
                                                                            {kxAddTargetName.id, 8},
                                                                            {kxAddTargetName.id, 7},
                                                                            {kxDelTargetName.id, 7},
                                                                            {kxDelTargetName.id, 9},
                                                                            {kxDelTargetName.id, 7}}));

    // Without a driver in the scene the list and the count still follow.
    car->owningPlayer = nullptr;
    kxDelCheckpoint del(8);
    car->HandleMessage(kxDelCheckpointName.id, &del, sizeof del, 0);
    EXPECT_TRUE(car->pendingCheckpoints.empty());
    EXPECT_EQ(car->checkpointsPassed, 4);
}

TEST_F(CarContactsTest, DoorsAndHoodHingeAwayFromTheirSideAndDoorsGetBoxes) {
    kxCar* car = FloatingCar();
    Model model(u"Vehicles\\None\\Chassis.KXM");
    model.nodes.SetCount(5);
    const struct {
        const char16_t* name;
        Vec3 position;
    } nodes[] = {
        {u"Body", {0.0f, 0.0f, 0.0f}},           {u"DAMAGE_DOOR_R", {0.8f, 0.5f, 0.0f}},
        {u"damage_door_l", {-0.8f, 0.5f, 0.0f}}, {u"DAMAGE_HOOD", {0.0f, 0.6f, -1.5f}},
        {u"Damage_Trunk", {0.0f, 0.6f, 1.5f}},
    };
    for (std::uint32_t i = 0; i < 5; ++i) {
        ModelNode& node = model.nodes.data[i];
        node.name = nodes[i].name;
        node.position = nodes[i].position;
        node.nodeBox = {Vec3Add(nodes[i].position, {0.0f, 0.0f, 0.1f}), {0.1f, 0.4f, 0.6f}};
    }
    car->RebuildDamageObjects(&model);
    ASSERT_EQ(car->damageObjects.size(), 4u);
    const struct {
        std::uint32_t node;
        std::uint8_t isDoor;
        float hitpoints;
        Vec3 axis;
        float low;
        float high;
    } expected[] = {
        {1, 1, 2.0f, {0.0f, 1.0f, 0.0f}, 0.0f, PI / 2.0f},
        {2, 1, 2.0f, {0.0f, 1.0f, 0.0f}, -PI / 2.0f, 0.0f},
        {3, 0, 0.5f, {1.0f, 0.0f, 0.0f}, 0.0f, PI / 2.0f},
        {4, 0, 0.5f, {1.0f, 0.0f, 0.0f}, -PI / 2.0f, 0.0f},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const kxCar::DamageObject& part = *car->damageObjects[i];
        EXPECT_EQ(part.car, car);
        EXPECT_EQ(part.partIndex, expected[i].node);
        EXPECT_EQ(part.isDoor, expected[i].isDoor);
        EXPECT_EQ(part.partHitpoints, expected[i].hitpoints);
        ExpectVecNear(part.hingeAxis, expected[i].axis);
        EXPECT_FLOAT_EQ(part.hingeMin, expected[i].low);
        EXPECT_FLOAT_EQ(part.hingeMax, expected[i].high);
        EXPECT_EQ(part.hingeAngle, 0.0f);
        EXPECT_EQ(part.restAngle, 0.0f);
        EXPECT_EQ(part.geom != nullptr, part.isDoor == 1);
        if (part.geom != nullptr) {
            EXPECT_EQ(part.geom->GetCategoryBits(), 0x10u);
            EXPECT_EQ(part.geom->space, space);
            EXPECT_EQ(part.geom->owner, &part);
            ExpectVecNear(part.geom->GetExtents(), {0.1f, 0.4f, 0.6f});
        }
    }

    // A hit from behind (+z) swings each part by the depth, away from its open side's sign.
    const float swings[] = {-0.25f, 0.25f, -0.25f, 0.25f};
    for (std::size_t i = 0; i < 4; ++i) {
        kxCar::DamageObject& part = *car->damageObjects[i];
        kxContact contact;
        contact.normal = {0.0f, 0.0f, 1.0f};
        contact.depth = 0.25f;
        part.HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
        EXPECT_FLOAT_EQ(part.hingeSpeed, swings[i]);
    }

    // Another model starts again from fresh parts.
    model.nodes.SetCount(1);
    car->RebuildDamageObjects(&model);
    EXPECT_TRUE(car->damageObjects.empty());
}

// Skid marks need a device: one on the null backend for the whole suite, so that it outlives the marks
// that each test's scene destroys.
class CarSkidTest : public CarContactsTest {
protected:
    static void SetUpTestSuite() { device = MakeNullDevice(nullptr).release(); }
    static void TearDownTestSuite() {
        delete device;
        device = nullptr;
    }
    void Touch(kxCar& car, int wheel, const Vec3& at) {
        kxContact contact =
            ContactOf(car.wheels[wheel].sphere.get(), ground.get(), at, {0.0f, 1.0f, 0.0f}, 0.01f);
        Send(car, contact);
    }

    static D3D9Video* device;
};
D3D9Video* CarSkidTest::device = nullptr;

TEST_F(CarSkidTest, ASkiddingWheelLaysMarksAndGivesThemBackWhenItGrips) {
    kxCar* car = FloatingCar();
    car->body->SetLinearVelocity({0.0f, 0.0f, -200.0f});
    car->visibleInMainView = 1;
    car->controls.brake = 1.0f; // brake x speed above 100
    kxCar::Wheel& rear = car->wheels[2];
    Touch(*car, 2, {});
    EXPECT_EQ(rear.skidStrip, nullptr); // no device, no marks

    EngineVideoScope scope(device);
    Touch(*car, 2, {0.0f, 0.0f, 0.0f});
    ASSERT_NE(rear.skidStrip, nullptr);
    kxSkidMarks* strip = rear.skidStrip;
    EXPECT_FLOAT_EQ(rear.skidTimer, 0.1f); // a point now, the next in 0.1 s
    Step();
    Touch(*car, 2, {0.0f, 0.0f, -2.0f});
    EXPECT_EQ(rear.skidStrip, strip);
    EXPECT_NEAR(rear.skidTimer, 0.1f - STEP, 1e-6f);
    ExpectVecNear(rear.lastSkidPosition, {0.0f, 0.0f, -2.0f});

    // Gripping again, the wheel gives its strip back to the pool, where the next skid finds it.
    car->controls.brake = 0.0f;
    Touch(*car, 2, {0.0f, 0.0f, -4.0f});
    EXPECT_EQ(rear.skidStrip, nullptr);
    ASSERT_FALSE(kxSkidMarks::Pool().empty());
    EXPECT_EQ(kxSkidMarks::Pool().back(), strip);

    // A scooter marks with its wheel 2, and with wheel 0 only while that is on the ground.
    car->isScooter = 1;
    car->controls.brake = 1.0f;
    car->scooterWheelie = 0.5f;
    for (int wheel : {0, 1, 3}) {
        Touch(*car, wheel, {});
        EXPECT_EQ(car->wheels[wheel].skidStrip, nullptr) << wheel;
    }
    car->scooterWheelie = 0.0f;
    Touch(*car, 0, {});
    EXPECT_NE(car->wheels[0].skidStrip, nullptr);
}

TEST_F(CarContactsTest, AGameResetMakesTheWheelsForgetTheirSkidStrips) {
    kxCar* car = FloatingCar();
    // Any pointer will do: the reset only forgets it.
    auto* strip = reinterpret_cast<kxSkidMarks*>(car);
    for (kxCar::Wheel& wheel : car->wheels) {
        wheel.skidStrip = strip;
    }
    kxGameReset reset;
    car->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    for (const kxCar::Wheel& wheel : car->wheels) {
        EXPECT_EQ(wheel.skidStrip, nullptr);
    }
}

} // namespace
