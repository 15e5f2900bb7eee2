/*
 * Tests a damageable world object through its life: hits lower its hit points, the fatal one turns
 * it into debris moved by the physics space, and a reset brings back its first pose. The fixture
 * builds a small world and records explosions through a global hook. Tests send messages and read
 * the answers from the same payloads. After destruction a companion object in the scene takes over
 * updates, drawing and visibility tests, so frames are driven through it.
 */
#include "world/objects/DamageObject.h"

#include "core/Application.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/objects/Payloads.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/WorldRecords.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/KillListener.h"
#include "world/tests/LineDevice.h"
#include "world/tests/PhysicsTestSupport.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr float DT = 1.0f / 75.0f;
constexpr std::uint32_t HIT_KIND = 2; // factor 1 against damage objects

class CountingSparks : public SparkSink {
public:
    void LockVertices(std::uint32_t count) override { locked += count; }
    void Emit(const Vec3&, float, float, const Vec3&) override { ++emitted; }
    std::uint32_t locked = 0;
    std::uint32_t emitted = 0;
};

std::unique_ptr<VarTree>
Properties(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
    auto table = std::make_unique<VarTree>();
    for (const auto& [name, value] : entries) {
        table->Set(name, value);
    }
    return table;
}

struct Spawned {
    Vec3 position;
    std::uint32_t owner, source, kind;
};

class DamageObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        space.CreateCollisionSpace();
        space.SetGravity({0, -196.2f, 0});
        game.scene = &game.contextScene;
        game.physics = &space;
        ground.SetCategoryBits(1);
        ground.flags |= GeomActive;
        ground.AddToSpace(&space);
        game.collisionMesh = &ground;
        mesh.box = Box{{0, 0, 0}, {1, 1, 1}};
        game.camera = &camera;
        camera.Update();
        // The hook is global and captures this fixture, so TearDown has to clear it before the
        // fixture goes.
        SpawnExplosion() = [this](const Vec3& p, std::uint32_t owner, std::uint32_t source,
                                  std::uint32_t kind) {
            spawned.push_back({p, owner, source, kind});
            return static_cast<MessageHandler*>(nullptr);
        };
    }
    void TearDown() override {
        SpawnExplosion() = nullptr;
        // A test's spark sink is a local that is already gone here, so the global pointer to it
        // must not outlast the test.
        PublishedSparks() = nullptr;
    }

    // Hands the object to the scene, so callers do not delete it. The bounds are centred on the
    // position with half extents of 1, and have to follow it if a test moves the object.
    kxDamageObject& Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries,
                         Vec3 at = {0, 20, 50}) {
        auto* object = new kxDamageObject(game, u"");
        object->LoadProperties(*Properties(entries));
        object->mesh = &mesh;
        object->position = at;
        object->bounds = Box{at, {1, 1, 1}};
        game.contextScene.Add(object);
        return *object;
    }

    static kxDamageMessage Hit(float amount, std::uint32_t kind = HIT_KIND, std::uint32_t source = 77) {
        kxDamageMessage hit;
        hit.source = source;
        hit.value = amount;
        hit.kind = kind;
        hit.flag1 = 1;
        return hit;
    }

    static void Send(MessageHandler& target, NameId message, void* payload, std::uint32_t size) {
        target.HandleMessage(message, payload, size, 0);
    }

    // One game frame: the companion's update first, if there is one, then the contacts, then the
    // step that needs them.
    void Frame(kxDamageObject& object, float dt = DT) {
        if (object.companion != nullptr) {
            kxUpdatePayload update{dt};
            object.companion->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
        space.CollideAll();
        space.Step(dt);
    }

    PhysicsSpace space;
    PlaneGeom ground{0, 1, 0, 0};
    WorldMesh mesh;
    kxCamera camera;
    std::vector<Spawned> spawned;
    // Declared last and so destroyed first: its scene goes while the space, ground and mesh its
    // objects refer to still exist.
    FakeWorldGame game;
};

TEST_F(DamageObjectTest, DamageTable) {
    // MinDamage is the lowest hit that counts: 9 is ignored, 10 is taken in full. MaxDamage cuts
    // 500 to 30, leaving 70.
    struct Case {
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> props;
        float hit;
        float expected;
    } cases[] = {
        {{{u"HP", u"100"}, {u"MinDamage", u"10"}}, 9.0f, 100.0f},
        {{{u"HP", u"100"}, {u"MinDamage", u"10"}}, 10.0f, 90.0f},
        {{{u"HP", u"100"}, {u"MaxDamage", u"30"}}, 500.0f, 70.0f},
        {{{u"HP", u"100"}}, 100.0f, 0.0f},
    };
    for (const Case& c : cases) {
        kxDamageObject& object = Make(c.props);
        kxDamageMessage hit = Hit(c.hit);
        Send(object, kxDamageMessageName.id, &hit, sizeof hit);
        EXPECT_FLOAT_EQ(object.hitPoints, c.expected) << c.hit;
        // flag2 tells the sender that the object is dead, here also when exactly 0 is left.
        EXPECT_EQ(hit.flag2, c.expected == 0.0f ? 1 : 0);
    }
}

TEST_F(DamageObjectTest, ExplosionsAndTheDeadOnlyReportKilled) {
    kxDamageObject& survivor = Make({{u"HP", u"100"}});
    // A hit of kind 5 makes the survivor spawn explosion 1 in its own name, with the hit's source
    // passed on.
    kxDamageMessage blast = Hit(10.0f, 5);
    Send(survivor, kxExtDamageMessageName.id, &blast, sizeof blast);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].kind, 1u);
    EXPECT_EQ(spawned[0].owner, survivor.id);
    EXPECT_EQ(spawned[0].source, 77u);

    kxDamageObject& bomb = Make({{u"HP", u"5"}, {u"EXPLOSIVE", u""}});
    kxDamageMessage fatal = Hit(10.0f, HIT_KIND, 9);
    Send(bomb, kxDamageMessageName.id, &fatal, sizeof fatal);
    ASSERT_EQ(spawned.size(), 2u);
    // The explosion of the killed object has owner 0 but still names the source of the fatal hit.
    EXPECT_EQ(spawned[1].kind, 4u);
    EXPECT_EQ(spawned[1].owner, 0u);
    EXPECT_EQ(spawned[1].source, 9u);
    EXPECT_EQ(fatal.flag2, 1);

    // A dead object takes no more damage and does not explode again, but still answers that it is
    // killed.
    kxDamageMessage again = Hit(10.0f, 5);
    Send(bomb, kxDamageMessageName.id, &again, sizeof again);
    EXPECT_EQ(again.flag2, 1);
    EXPECT_EQ(bomb.hitPoints, 0.0f);
    EXPECT_EQ(spawned.size(), 2u);
}

TEST_F(DamageObjectTest, WithoutMaxHpAResetRestoresTheStartingHitPoints) {
    kxDamageObject& object = Make({{u"HP", u"40"}});
    kxGameReset reset;
    Send(object, kxGameResetName.id, &reset, sizeof reset);
    EXPECT_FLOAT_EQ(object.hitPoints, 40.0f);
    kxDamageMessage hit = Hit(10.0f);
    Send(object, kxDamageMessageName.id, &hit, sizeof hit);
    EXPECT_FLOAT_EQ(object.hitPoints, 30.0f);

    kxDamageObject& capped = Make({{u"HP", u"40"}, {u"MAXHP", u"60"}});
    Send(capped, kxGameResetName.id, &reset, sizeof reset);
    EXPECT_FLOAT_EQ(capped.hitPoints, 60.0f);
}

TEST_F(DamageObjectTest, DestructionTellsListenersAndResetRestoresThePose) {
    kxDamageObject& object = Make({{u"HP", u"10"}, {u"PR", u"0.5"}});
    auto* inScene = new KillListener;
    game.contextScene.Add(inScene);
    kxAddEntityListener add;
    add.listener = inScene->id;
    Send(object, kxAddEntityListenerName.id, &add, sizeof add);
    add.listener = 4242; // not in the scene
    Send(object, kxAddEntityListenerName.id, &add, sizeof add);

    // An intact object answers with its hit points in x and y and its PR value in w; z is the
    // length of the half extents (1, 1, 1), the square root of 3.
    kxTargetMessage target;
    Send(object, kxTargetMessageName.id, &target, sizeof target);
    EXPECT_FLOAT_EQ(target.value.x, 10.0f);
    EXPECT_FLOAT_EQ(target.value.y, 10.0f);
    EXPECT_FLOAT_EQ(target.value.z, std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(target.value.w, 0.5f);
    EXPECT_EQ(target.position.z, 50.0f);

    kxDamageMessage hit = Hit(20.0f, HIT_KIND, 5);
    Send(object, kxDamageMessageName.id, &hit, sizeof hit);
    ASSERT_EQ(inScene->heard.size(), 1u);
    EXPECT_EQ(inScene->heard[0].killed, object.id);
    EXPECT_EQ(inScene->heard[0].killer, 5u);
    ASSERT_NE(object.companion, nullptr);
    EXPECT_EQ(game.contextScene.Find(object.companion->id), object.companion);
    EXPECT_EQ(object.debris.size(), 1u);
    Send(object, kxTargetMessageName.id, &target, sizeof target);
    EXPECT_EQ(target.value.x, 0.0f);
    EXPECT_EQ(target.value.w, 0.0f);

    // 30 frames are 0.4 s; free fall at 196.2 covers about 16 units in that time, far more than
    // the 1 asked for.
    for (int i = 0; i < 30; ++i) {
        Frame(object);
    }
    EXPECT_LT(object.position.y, 19.0f);

    kxGameReset reset;
    game.contextScene.Broadcast(kxGameResetName.id, &reset, sizeof reset, 0);
    game.contextScene.FlushDestroyed();
    EXPECT_EQ(object.companion, nullptr);
    EXPECT_TRUE(object.listeners.empty());
    EXPECT_TRUE(object.debris.empty());
    EXPECT_FLOAT_EQ(object.hitPoints, 10.0f);
    // Position, bounds and matrix are stored separately, and the reset has to bring back all
    // three; row 1, column 3 holds the matrix's y.
    EXPECT_EQ(object.position.y, 20.0f);
    EXPECT_EQ(object.bounds.centre.y, 20.0f);
    EXPECT_EQ(object.worldMatrix.At(1, 3), 20.0f);
}

TEST_F(DamageObjectTest, DebrisFallsFreezesAndStopsColliding) {
    kxDamageObject& object = Make({{u"HP", u"1"}, {u"Mass", u"-3"}});
    kxDamageMessage hit = Hit(5.0f);
    Send(object, kxDamageMessageName.id, &hit, sizeof hit);
    ASSERT_EQ(object.debris.size(), 1u);
    DebrisPiece& piece = *object.debris[0];
    ASSERT_NE(piece.body, nullptr);
    EXPECT_FLOAT_EQ(piece.body->GetMass(), 100.0f); // a bad mass takes the default
    float time = 0.0f;
    // The body is still there after 9.9 s and gone 20 frames later, at about 10.2 s, so the piece
    // freezes in between.
    while (time < 9.9f) {
        Frame(object);
        time += DT;
    }
    ASSERT_NE(piece.body, nullptr);
    EXPECT_LT(object.position.y, 2.0f);
    EXPECT_GT(object.position.y, 0.0f); // it lies on the ground
    for (int i = 0; i < 20; ++i) {
        Frame(object);
    }
    EXPECT_EQ(piece.body, nullptr);
    EXPECT_EQ(piece.geom, nullptr);
    const Vec3 rest = object.position;
    Frame(object);
    EXPECT_EQ(object.position.y, rest.y);
}

TEST_F(DamageObjectTest, FastScrapeThrowsThirtyTwoSparksOnce) {
    CountingSparks sparks;
    PublishedSparks() = &sparks;
    kxDamageObject& object = Make({{u"HP", u"1"}, {u"SparkVelLimit", u"10"}});
    // No visibility test runs here, so the flag that one would set is set by hand.
    object.seen = 1;
    object.Destroy(0);
    DebrisPiece& piece = *object.debris[0];
    BoxGeom wall({1, 1, 1});
    wall.SetCategoryBits(1);
    struct Case {
        float speed;
        std::uint32_t sparks;
    } cases[] = {{9.0f, 0}, {11.0f, 32}};
    for (const Case& c : cases) {
        sparks.emitted = 0;
        // Motion along x against a normal along y is pure sliding, and without spin the contact
        // moves at the body's own speed: 9 stays under the limit of 10, 11 exceeds it.
        piece.body->SetLinearVelocity({c.speed, 0, 0});
        piece.body->SetAngularVelocity(VEC3_ZERO);
        kxContact contact;
        contact.geom = piece.geom.get();
        contact.otherGeom = &wall;
        contact.body = piece.body.get();
        contact.position = object.position;
        contact.normal = {0, 1, 0};
        Send(object, kxContactName.id, &contact, sizeof contact);
        EXPECT_EQ(contact.sensor, 0);
        EXPECT_FLOAT_EQ(contact.frictionFactor, 10.0f);
        object.Update(0.0f);
        EXPECT_EQ(sparks.emitted, c.sparks) << c.speed;
        // The first update used up the collected contact, so a second one adds no sparks.
        object.Update(0.0f);
        EXPECT_EQ(sparks.emitted, c.sparks) << c.speed;
        EXPECT_EQ(piece.sparkContacts, 0u);
    }
}

TEST_F(DamageObjectTest, CarPushesDebrisAndIsNotPushed) {
    // Without gravity, and with its own motion cleared below, the debris is left for the car alone
    // to move.
    space.SetGravity(VEC3_ZERO);
    kxDamageObject& object = Make({{u"HP", u"1"}}, {0, 10, 50});
    object.Destroy(0);
    DebrisPiece& piece = *object.debris[0];
    piece.body->SetLinearVelocity(VEC3_ZERO);

    Recorder carOwner("car", nullptr);
    BoxGeom carGeom({1, 1, 1});
    carGeom.SetCategoryBits(4 | 512);
    carGeom.SetCollideBits(0xFFFF);
    carGeom.owner = &carOwner;
    carGeom.AddToSpace(&space);
    PhysicsBody car(space);
    car.SetGeom(&carGeom);
    car.SetMass(100.0f);
    car.SetPosition({-1.8f, 10, 50});
    car.Enable();
    car.SetLinearVelocity({10, 0, 0});
    // At 10 units per second ten frames carry the car about 1.33 units, from x = -1.8 towards the
    // debris at 0.
    for (int i = 0; i < 10; ++i) {
        space.CollideAll();
        space.Step(DT);
    }
    EXPECT_GT(carOwner.contacts, 0);
    EXPECT_FLOAT_EQ(car.GetLinearVelocity()[0], 10.0f);
    EXPECT_GT(piece.body->GetLinearVelocity()[0], 0.5f);
    // The geom is a local and the space is not, so it must leave the space before it is destroyed.
    car.SetGeom(nullptr);
    carGeom.RemoveFromSpace(&space);
}

TEST_F(DamageObjectTest, SettledDebrisOutOfViewRemovesTheCompanion) {
    // z = -50 lies in front of the unturned camera, and at height 1 the box already rests on the
    // ground.
    kxDamageObject& object = Make({{u"HP", u"1"}}, {0, 1, -50});
    object.Destroy(0);
    ASSERT_NE(object.companion, nullptr);
    kxVisTest test;
    test.camera = &camera;
    Send(*object.companion, kxVisTestName.id, &test, sizeof test);
    EXPECT_EQ(test.visible, 1);
    EXPECT_EQ(object.seen, 1);

    // 760 frames are about 10.1 s, enough for the debris to freeze; the companion stays all the
    // same while it is in view.
    for (int i = 0; i < 760; ++i) {
        Frame(object);
    }
    ASSERT_NE(object.companion, nullptr); // still in view
    // Half a turn puts the debris behind the camera. The visibility test then leaves keep at 0,
    // and the next update can remove the companion.
    camera.Rotation = Quat::FromAxisAngle({0, 1, 0}, 3.14159f);
    camera.Update();
    test.visible = 0;
    Send(*object.companion, kxVisTestName.id, &test, sizeof test);
    EXPECT_EQ(test.visible, 0);
    EXPECT_EQ(object.keep, 0);
    Frame(object);
    game.contextScene.FlushDestroyed();
    EXPECT_EQ(object.companion, nullptr);

    camera.Rotation = Quat{0, 0, 0, 1};
    camera.Update();
    test.visible = 0;
    Send(object, kxVisTestName.id, &test, sizeof test);
    EXPECT_EQ(test.visible, 0); // nothing answers for it before a reset
}

TEST_F(DamageObjectTest, TrianglesOfTheWorldMeshAndDebris) {
    kxDamageObject& object = Make({{u"HP", u"1"}});
    BoxGeom car({1, 1, 1});
    car.SetCategoryBits(4 | 512);
    BoxGeom bare({1, 1, 1});
    bare.SetCategoryBits(0);
    Recorder carOwner("car", nullptr);
    game.contextScene.Add(&carOwner);
    // An intact object accepts triangles for the car but not for a geom without category bits;
    // once destroyed it refuses the car too. That row comes last because the hit points stay at 0
    // afterwards.
    struct Case {
        PhysicsGeom* other;
        bool destroyed;
        std::uint8_t accept;
    } cases[] = {{&car, false, 1}, {&bare, false, 0}, {&car, true, 0}};
    for (const Case& c : cases) {
        if (c.destroyed) {
            object.hitPoints = 0.0f;
        }
        kxTriangleContact triangle(&ground, c.other, &object, &carOwner, 3);
        Send(object, kxTriangleContactName.id, &triangle, sizeof triangle);
        EXPECT_EQ(triangle.accept, c.accept);
    }
    game.contextScene.Remove(&carOwner);
}

} // namespace

namespace {

TEST_F(DamageObjectTest, DebugLinesOnlyInDebugMode) {
    LineDevice device;
    kxDamageObject& object = Make({{u"HP", u"1"}});
    object.Destroy(0);
    // Debug mode is global; the checks in the loop do not end the test on failure, so the old
    // value is still put back.
    const bool savedDebug = Application.debugMode;
    RenderPassContext context = RenderPassContext::ForPass(&camera, 1);
    struct Case {
        bool debug;
        std::size_t lines;
    } cases[] = {{false, 0}, {true, 2 + 12}};
    for (const Case& c : cases) {
        device.lines.clear();
        Application.debugMode = c.debug;
        object.companion->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        EXPECT_EQ(device.lines.size(), c.lines) << c.debug;
    }
    Application.debugMode = savedDebug;
}

} // namespace
