// Placed objects made from their property texts, the bonus, the street light, and the collision
// walls and contact surfaces against a fake car.

#include "world/objects/WorldEntity.h"

#include "core/ResourceFactory.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/VolumeGroup.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/SoundFiles.h"
#include "world/WorldCar.h"
#include "world/WorldHooks.h"
#include "world/objects/Lumo.h"
#include "world/objects/PostAndArrow.h"
#include "world/objects/StreetFurniture.h"
#include "world/objects/TreeBuilding.h"
#include "world/objects/WallSurface.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/Ocean.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/NoteAudio.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

const RegistryName testCarName("kxTestSurfaceCar");

// Being both a WorldCar and a MessageHandler, one object can be passed as the owner in a contact
// and then have its surface values read back.
class TestCar : public WorldCar, public EngineObject<TestCar, MessageHandler, testCarName> {
public:
    void RequestReset() override {}
};

// Notes the looped plays as well.
class LoopAudio : public NoteAudio {
public:
    // Keeps the request's name only, which is enough to count the plays and tell which sound was
    // asked for.
    void PlayRequestLooped(SoundRequest* request) override { looped.push_back(request->name); }
    std::vector<WString> looped;
};

class WorldEntityTest : public FolderFixture {
protected:
    // The sound factory and the console variables are shared by the whole test program. Decoders
    // are added only when there are none, so they do not pile up with each test, and the fade
    // variables are erased so that each test starts from the defaults.
    void SetUp() override {
        FolderFixture::SetUp();
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
        ConsoleVariables.entries.erase(u"ALPHA_NEAR");
        ConsoleVariables.entries.erase(u"ALPHA_RANGE");
        space.CreateCollisionSpace();
        game.scene = &game.contextScene;
        game.physics = &space;
        EntityVolumeGroup.SetValue(1.0f);
    }
    // The hooks are global and the street light tests store lambdas there that capture the
    // fixture, so they have to be cleared before the fixture is destroyed.
    void TearDown() override {
        ConsoleVariables.entries.erase(u"ALPHA_NEAR");
        ConsoleVariables.entries.erase(u"ALPHA_RANGE");
        StreetLightDecal() = nullptr;
        StreetHaloHook() = nullptr;
        FolderFixture::TearDown();
    }
    std::unique_ptr<kxWorldObject> Make(const char16_t* text) {
        return std::unique_ptr<kxWorldObject>(CreateWorldObject(game, u"Object", text));
    }

    // Declared before the game, which points to it, so it is destroyed after the game. Geoms held
    // by derived fixtures are destroyed earlier still, while the space exists.
    PhysicsSpace space;
    FakeWorldGame game;
};

// An ENTITY name that matches, in whatever case, decides the class. Without a match HP decides: 50
// or 10 makes a building, even after an unknown ENTITY name, while -1 or no HP leaves a plain
// world object.
TEST_F(WorldEntityTest, EntityPicksTheClassWithoutCase) {
    struct Case {
        const char16_t* text;
        const RegistryName* expected;
    };
    const Case cases[] = {
        {u"ENTITY kxtree\r\n", &kxTreeName},
        {u"ENTITY kxOcean\r\n", &kxOceanName},
        {u"ENTITY kxTrackArrow\r\n", &kxTrackArrowName},
        {u"ENTITY KXCOLLISIONWALL\r\n", &kxCollisionWallName},
        {u"ENTITY kxDamageObject\r\n", &kxDamageObjectName},
        {u"ENTITY kxContactSurface\r\n", &kxContactSurfaceName},
        {u"ENTITY kxFlitsPaal\r\n", &kxFlitsPaalName},
        {u"ENTITY kxQuillBonus\r\n", &kxQuillBonusName},
        {u"ENTITY kxStreetLight\r\n", &kxStreetLightName},
        {u"ENTITY kxLumoObject\r\n", &kxLumoObjectName},
        {u"HP 50\r\n", &kxBuildingName},
        {u"ENTITY kxNothing\r\nHP 10\r\n", &kxBuildingName},
        {u"HP -1\r\n", &kxWorldObjectName},
        {u"", &kxWorldObjectName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NarrowString(c.text));
        auto object = Make(c.text);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetClassID(), c.expected->id);
    }
}

// VIS replaces the near distance and marks the object as having its own setting; VISRANGE replaces
// the range without setting that mark. ALPHA_RANGE stays unset here, so the range falls back to
// ALPHA_NEAR and not to VIS: with 300 in the variable and VIS 40 the result is 40 and 300.
TEST_F(WorldEntityTest, VisAndVisRangeSetTheFade) {
    struct Case {
        const char16_t* alphaNear; // null: unset
        const char16_t* text;
        float fadeIn;
        float range;
        std::uint8_t own;
    };
    const Case cases[] = {
        {nullptr, u"", 100000.0f, 100000.0f, 0},
        {nullptr, u"VIS 500\r\n", 500.0f, 100000.0f, 1},
        {nullptr, u"VIS 500\r\nVISRANGE 20\r\n", 500.0f, 20.0f, 1},
        {nullptr, u"VISRANGE 20\r\n", 100000.0f, 20.0f, 0},
        {u"300", u"", 300.0f, 300.0f, 0},
        {u"300", u"VIS 40\r\n", 40.0f, 300.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NarrowString(c.text));
        // Clears the value of the case before, since null stands for a variable that does not
        // exist.
        ConsoleVariables.entries.erase(u"ALPHA_NEAR");
        if (c.alphaNear != nullptr) {
            ConsoleVariables.Set(u"ALPHA_NEAR", c.alphaNear);
        }
        auto object = Make(c.text);
        EXPECT_FLOAT_EQ(object->alphaNear, c.fadeIn);
        EXPECT_FLOAT_EQ(object->alphaRange, c.range);
        EXPECT_EQ(object->ownAlphaSettings, c.own);
    }
}

// The lamp's class comes from its own file and its fade distance from the file named by FILE, so
// both texts take part. A missing file still yields an object, of the plain class, and a log line
// with the path that was tried.
TEST_F(WorldEntityTest, PlacedEntityReadsItsPropertiesFileAndItsIncludes) {
    folder.Write("Maps/Properties/Lamp.txt", "FILE Common.txt\r\nENTITY kxStreetLight\r\n");
    folder.Write("Maps/Properties/Common.txt", "VIS 250\r\n");
    std::unique_ptr<kxWorldObject> lamp(CreatePlacedEntity(game, u"Lamp01", u"Lamp.txt"));
    EXPECT_EQ(lamp->GetClassID(), kxStreetLightName.id);
    EXPECT_FLOAT_EQ(lamp->alphaNear, 250.0f);

    LogCapture log;
    std::unique_ptr<kxWorldObject> missing(CreatePlacedEntity(game, u"Gone", u"Missing.txt"));
    EXPECT_EQ(missing->GetClassID(), kxWorldObjectName.id);
    EXPECT_TRUE(log.Contains("Script Maps\\Properties\\Missing.txt not found"));
}

// Keys left out of the text get defaults while it is read. The rumble shows that these are not the
// constructor's values: 1.5 after reading, 0 on a surface that was only constructed.
TEST_F(WorldEntityTest, ContactSurfaceKeysAndTheirDefaults) {
    auto read = Make(u"ENTITY kxContactSurface\r\nSurfSticky 2\r\nSurfSteerScale 3\r\n");
    auto& surface = static_cast<kxContactSurface&>(*read);
    EXPECT_FLOAT_EQ(surface.sticky, 2.0f);
    EXPECT_FLOAT_EQ(surface.slip, 0.5f);
    EXPECT_FLOAT_EQ(surface.slippery, 1.5f);
    EXPECT_FLOAT_EQ(surface.steerScale, 3.0f);
    EXPECT_FLOAT_EQ(surface.rumble, 1.5f);
    EXPECT_FLOAT_EQ(kxContactSurface(game).rumble, 0.0f);
}

class BonusTest : public WorldEntityTest {
protected:
    void SetUp() override {
        WorldEntityTest::SetUp();
        folder.Write("Audio/Bling.wav", soundfiles::Wav16(1, 22050, std::vector<std::int16_t>(64, 0)));
        // The factory's folder list is global, so it is saved before being replaced and TearDown
        // restores it.
        folders = SoundFactory().folders;
        SoundFactory().folders = {u"Audio"};
        bonus = std::make_unique<kxQuillBonus>(game);
        car.SetCategoryBits(0x200);
        // The count is global as well, and the tests compare it with absolute numbers.
        CollectedBonusCount = 0;
    }
    void Tick(float dt) {
        kxUpdatePayload payload;
        payload.dt = dt;
        bonus->HandleMessage(kxUpdateName.id, &payload, sizeof payload, 0);
    }
    // Sends the contact straight to the bonus, without a physics step, and returns the accept
    // value its handler left.
    std::uint8_t Touch(PhysicsGeom& other) {
        kxTriangleContact contact(nullptr, &other, bonus.get(), nullptr, 0);
        bonus->HandleMessage(kxTriangleContactName.id, &contact, sizeof contact, 0);
        return contact.accept;
    }

    void TearDown() override {
        SoundFactory().folders = folders;
        WorldEntityTest::TearDown();
    }

    std::vector<WString> folders;
    // Declared before the bonus, so it is still there when the bonus is destroyed.
    LoopAudio audio;
    std::unique_ptr<kxQuillBonus> bonus;
    SphereGeom car{1.0f};
};

// A touch counts and plays the sound at once, while hiding is checked after the next update.
// Touches while hidden neither count nor play.
TEST_F(BonusTest, CollectedOnceComesBackAfterThirtySeconds) {
    Tick(0.1f);
    EXPECT_EQ(bonus->hidden, 0);
    EXPECT_EQ(Touch(car), 0);
    EXPECT_EQ(CollectedBonusCount.load(), 1);
    ASSERT_EQ(audio.looped.size(), 1u);
    EXPECT_NE(audio.looped[0].find(u"Bling.wav"), WString::npos);
    Tick(0.1f);
    EXPECT_EQ(bonus->hidden, 1);
    EXPECT_EQ(Touch(car), 0);
    EXPECT_EQ(CollectedBonusCount.load(), 1);
    EXPECT_EQ(audio.looped.size(), 1u);
    // With the tick above this makes 300 ticks of 0.1 s, about 30 s, and the bonus is still
    // hidden. Two more ticks pass before it is checked again, which leaves room for rounding in
    // the summed time.
    for (int i = 0; i < 299; ++i) {
        Tick(0.1f);
    }
    EXPECT_EQ(bonus->hidden, 1);
    Tick(0.1f);
    Tick(0.1f);
    EXPECT_EQ(bonus->hidden, 0);
    Touch(car);
    EXPECT_EQ(CollectedBonusCount.load(), 2);

    // The bonus was touched just before, so without the reset the next tick would hide it, as it
    // did after the first touch.
    bonus->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    Tick(0.1f);
    EXPECT_EQ(bonus->hidden, 0);
}

// Category 0x4 is ignored, while 0x400 collects just as 0x200 does in the other test. The bonus
// has been collected by the time it is ticked, so the turn and the matrix are updated regardless;
// 0.25 s gives a yaw of 1, a rate of 4 per second.
TEST_F(BonusTest, OnlyCarsAndBikesCollectAndItSpins) {
    SphereGeom crate{1.0f};
    crate.SetCategoryBits(0x4);
    EXPECT_EQ(Touch(crate), 0);
    EXPECT_EQ(CollectedBonusCount.load(), 0);
    SphereGeom bike{1.0f};
    bike.SetCategoryBits(0x400);
    Touch(bike);
    EXPECT_EQ(CollectedBonusCount.load(), 1);

    bonus->position = {1, 2, 3};
    Tick(0.25f);
    Quat expected{0, 0, 0, 1};
    Quat::Yaw(expected, 1.0f);
    EXPECT_NEAR(bonus->rotation.y, expected.y, 1e-6f);
    EXPECT_NEAR(bonus->rotation.w, expected.w, 1e-6f);
    EXPECT_EQ(bonus->worldMatrix.At(3, 0), 1.0f);
    EXPECT_EQ(bonus->worldMatrix.At(3, 2), 3.0f);
}

// A floor at y = 0 and a raised step at y = 5 whose upward face the lamp's ray meets first.
class StreetLightTest : public WorldEntityTest {
protected:
    // The hooks record their arguments in place of real decals and halos, so the tests can read
    // positions and sizes directly.
    void SetUp() override {
        WorldEntityTest::SetUp();
        StreetLightDecal() = [this](WorldGame&, const Vec3& p, const Vec3& n, const Vec3& s) {
            decals.push_back({p, n, s});
        };
        StreetHaloHook() = [this](const Vec3& head) { halos.push_back(head); };
    }
    // Three corner indices make a triangle, and their order sets the side it faces: 0, 2, 1 on the
    // floor used below gives a normal pointing up. The mesh is built before it joins the space.
    void Floor(std::vector<Vec3> vertices, std::vector<std::uint32_t> corners) {
        floor.Vertices() = std::move(vertices);
        floor.Triangles() = std::move(corners);
        floor.Build();
        floor.AddToSpace(&space);
        game.collisionMesh = &floor;
    }
    // The position has to be set before the add, because adding the lamp is what places its halo
    // and decal.
    kxStreetLight& Lamp(Vec3 position) {
        auto* lamp = new kxStreetLight(game);
        lamp->position = position;
        game.scene->Add(lamp);
        return *lamp;
    }

    struct Decal {
        Vec3 position;
        Vec3 normal;
        Vec3 size;
    };
    std::vector<Decal> decals;
    std::vector<Vec3> halos;
    TriMeshGeom floor;
};

// For a lamp at y = 20 the head is 8 lower and 4 back, at y = 12 and z = -4. The ray down from
// there meets the floor at y = 0 and the decal is lifted 1.6 along the normal. Its width is only
// held to a range, but height and width must be equal.
TEST_F(StreetLightTest, DecalSitsAboveTheHitAlongTheNormal) {
    Floor({{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}}, {0, 2, 1, 0, 3, 2});
    Lamp({0, 20, 0});
    ASSERT_EQ(halos.size(), 1u);
    EXPECT_FLOAT_EQ(halos[0].y, 12.0f);
    EXPECT_FLOAT_EQ(halos[0].z, -4.0f);
    ASSERT_EQ(decals.size(), 1u);
    EXPECT_NEAR(decals[0].position.x, 0.0f, 1e-4f);
    EXPECT_NEAR(decals[0].position.y, 1.6f, 1e-4f);
    EXPECT_NEAR(decals[0].position.z, -4.0f, 1e-4f);
    EXPECT_NEAR(decals[0].normal.y, 1.0f, 1e-4f);
    EXPECT_GE(decals[0].size.x, 150.0f);
    EXPECT_LE(decals[0].size.x, 225.0f);
    EXPECT_EQ(decals[0].size.x, decals[0].size.y);
    EXPECT_EQ(decals[0].size.z, 25.0f);
}

// The first lamp stands beyond the floor's edge at x = 50, and the second is too high for its ray
// to reach the floor. Both still get a halo, which does not depend on a hit.
TEST_F(StreetLightTest, AMissGivesNoDecal) {
    Floor({{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}}, {0, 2, 1, 0, 3, 2});
    Lamp({500, 20, 0});
    Lamp({0, 300, 0});
    EXPECT_EQ(halos.size(), 2u);
    EXPECT_TRUE(decals.empty());
}

// Normals with y of 0.8, 0.6, 1 and 0 arrive in turn, and the kept one goes 0.8, 0.8, 1, 1. The
// lower values after higher ones prove that it is neither the first nor the last contact that
// counts.
TEST_F(StreetLightTest, TheMostUpwardContactWins) {
    kxLightCallback callback;
    PhysicsGeom* first = reinterpret_cast<PhysicsGeom*>(&callback);
    const struct {
        Vec3 normal;
        float expectedY;
    } steps[] = {{{0.6f, 0.8f, 0}, 0.8f}, {{0.8f, 0.6f, 0}, 0.8f}, {{0, 1, 0}, 1.0f}, {{1, 0, 0}, 1.0f}};
    for (const auto& step : steps) {
        kxContact contact;
        contact.otherGeom = first;
        contact.position = {0, 10, 0};
        contact.normal = step.normal;
        callback.HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
        EXPECT_FLOAT_EQ(callback.normal.y, step.expectedY);
    }
    // 10 plus 1.6 along the straight-up normal; the point of the first contact would have been at
    // 10 + 0.8 * 1.6 = 11.28.
    EXPECT_FLOAT_EQ(callback.lightPoint.y, 11.6f);
}

class WallSurfaceTest : public WorldEntityTest {
protected:
    std::uint8_t Contact(kxWorldObject& object, PhysicsGeom& other, MessageHandler* owner) {
        kxTriangleContact contact(nullptr, &other, &object, owner, 0);
        // 7 is neither of the values the wall answers with, so a handler that leaves accept alone
        // can be told from one that writes 0 or 1.
        contact.accept = 7;
        object.HandleMessage(kxTriangleContactName.id, &contact, sizeof contact, 0);
        return contact.accept;
    }
};

// The car is stopped until passesWalls is set. For a geom without an owner the bit 0x10 decides,
// tested as a mask: 0x11 is solid too, while 0x1, 0x4 and 0 pass.
TEST_F(WallSurfaceTest, WallStopsCarsWithoutTheFlagAndCategoryTen) {
    kxCollisionWall wall(game);
    TestCar car;
    SphereGeom carGeom{1.0f};
    carGeom.SetCategoryBits(0x200 | 0x4);
    EXPECT_EQ(Contact(wall, carGeom, &car), 1);
    car.passesWalls = 1;
    EXPECT_EQ(Contact(wall, carGeom, &car), 0);
    struct Case {
        std::uint32_t category;
        std::uint8_t solid;
    } cases[] = {{0x10, 1}, {0x11, 1}, {0x1, 0}, {0x4, 0}, {0, 0}};
    for (const Case& c : cases) {
        SphereGeom other{1.0f};
        other.SetCategoryBits(c.category);
        EXPECT_EQ(Contact(wall, other, nullptr), c.solid) << c.category;
    }
}

TEST_F(WallSurfaceTest, ThirdWheelOnASurfaceAppliesIt) {
    auto made = Make(u"ENTITY kxContactSurface\r\nSurfSticky 2\r\nSurfSlip 3\r\nSurfSlippery 4\r\n"
                     u"SurfSteerScale 5\r\n");
    kxWorldObject& surface = *made;
    TestCar car;
    SphereGeom wheels[4] = {SphereGeom{1}, SphereGeom{1}, SphereGeom{1}, SphereGeom{1}};
    // A contact counts as a wheel's by matching its geom against these pointers, which is why the
    // separate body geom below changes nothing.
    for (int i = 0; i < 4; ++i) {
        car.wheelGeoms[i] = &wheels[i];
    }
    // A value the surface does not hold, so it shows whether the surface has been applied yet.
    car.surfaceSticky = -1.0f;
    SphereGeom body{1.0f};
    EXPECT_EQ(Contact(surface, body, &car), 7);
    Contact(surface, wheels[0], &car);
    Contact(surface, wheels[2], &car);
    // The repeated contact of wheel 2 must not count as a third wheel: the marks still add up to 2
    // and the car keeps its old values. Wheel 3 is then the third distinct one, and all the
    // surface's values are copied, including the default rumble of 1.5.
    Contact(surface, wheels[2], &car);
    EXPECT_FLOAT_EQ(car.surfaceSticky, -1.0f);
    EXPECT_EQ(car.wheelOnSurface[0] + car.wheelOnSurface[1] + car.wheelOnSurface[2], 2);
    EXPECT_EQ(Contact(surface, wheels[3], &car), 7);
    EXPECT_FLOAT_EQ(car.surfaceSticky, 2.0f);
    EXPECT_FLOAT_EQ(car.surfaceSlip, 3.0f);
    EXPECT_FLOAT_EQ(car.surfaceSlippery, 4.0f);
    EXPECT_FLOAT_EQ(car.surfaceSteerScale, 5.0f);
    EXPECT_FLOAT_EQ(car.surfaceRumble, 1.5f);

    // The geom is one of the car's wheels, but the owner passed is no WorldCar, so the car's mark
    // for it stays 0.
    kxWorldObject stranger;
    Contact(surface, wheels[1], &stranger);
    EXPECT_EQ(car.wheelOnSurface[1], 0);
}

} // namespace
