// The boss chopper: its damage and death, its queries and pose, its sounds with and without an audio
// device, and its box from its model.

#include "cars/commands/ChopperBoss.h"

#include "core/audio/AudioDecoders.h"
#include "core/objects/Payloads.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/SoundFiles.h"
#include "core/tests/TestScene.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/UnitModels.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/tests/KillListener.h"
#include "world/tests/NoteAudio.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// One damage message to send. The kind picks a factor applied to the value: the cases below show
// kind 3 counting in full, kind 2 a tenth and kind 1 an eighth.
struct Hit {
    float value;
    std::uint32_t kind;
};

// Hands the message straight to the boss's handler, with no scene in between. The size is a
// parameter so that a test can claim a payload shorter than the struct; the default source 77 is
// what a listener should get back as the killer.
void Damage(kxChopperBoss& boss, const Hit& hit, std::uint32_t source = 77,
            std::uint32_t size = sizeof(kxDamageMessage)) {
    kxDamageMessage message;
    message.source = source;
    message.value = hit.value;
    message.kind = hit.kind;
    boss.HandleMessage(kxDamageMessageName.id, &message, size, 0);
}

// Registers by id, not by pointer, so an id that belongs to no object can be registered too.
void AddListener(kxChopperBoss& boss, std::uint32_t id) {
    kxAddEntityListener add;
    add.listener = id;
    boss.HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
}

// Fills vector and value.z with marks before asking. The boss should leave these two fields alone,
// so a caller can check that they come back unchanged.
kxTargetMessage Target(kxChopperBoss& boss) {
    kxTargetMessage target;
    target.vector = {5.0f, 6.0f, 7.0f};
    target.value.z = 9.0f;
    EXPECT_EQ(boss.HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0), 1u);
    return target;
}

void ExpectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// The same rotation: q or -q.
void ExpectSameRotation(const Quat& a, const Quat& b) {
    // For unit quaternions the dot product is 1 for q and -1 for -q, so its absolute value is 1
    // for both. Quaternions that are not of unit length would fail here even with the same axis
    // and angle.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

// Every case starts a fresh boss with 4000 hit points. 800 of kind 1 leaves 3900, so its factor is
// 1/8; 4000 of kind 2 leaves 3600; kind 9 lies past the factor table and takes nothing.
TEST(ChopperBossTest, DamageCountsDownOnceToDeathAndTellsTheListenersOnce) {
    const struct {
        const char* name;
        std::vector<Hit> hits;
        float remaining;
        // How many kill messages the listener should have heard after the last hit: 0 while the
        // boss lives, 1 once it is dead, however many hits follow.
        std::size_t told;
    } cases[] = {
        {"a plain hit", {{1000.0f, 3}}, 3000.0f, 0},
        {"kind 2 counts a tenth", {{4000.0f, 2}}, 3600.0f, 0},
        {"the table's factor", {{800.0f, 1}}, 3900.0f, 0},
        {"a kind past the table", {{4000.0f, 9}}, 4000.0f, 0},
        {"exactly the hit points", {{3999.0f, 3}, {1.0f, 3}}, 0.0f, 1},
        {"more than enough, then more", {{5000.0f, 3}, {100.0f, 3}, {100.0f, 2}}, 0.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestScene scene(10);
        auto* boss = new kxChopperBoss;
        auto* listener = new KillListener;
        scene.Add(boss);
        scene.Add(listener);
        const std::uint32_t bossId = boss->id;
        const std::uint32_t listenerId = listener->id;
        AddListener(*boss, 500); // not in the scene: skipped
        AddListener(*boss, listenerId);
        AddListener(*boss, listenerId); // a second add changes nothing
        // Id 500 is kept although no object has it, and the repeated id is not stored twice: three
        // adds give two entries. At death the unknown id must be passed over without stopping the
        // message to the real listener.
        ASSERT_EQ(boss->listeners.size(), 2u);
        for (const Hit& hit : c.hits) {
            Damage(*boss, hit);
        }
        // The hit points stop at 0: 5000 against 4000 leaves 0 and not -1000, and the later hits
        // do not lower it further.
        EXPECT_EQ(boss->hitpoints, c.remaining);
        ASSERT_EQ(listener->heard.size(), c.told);
        if (c.told == 1) {
            EXPECT_EQ(listener->heard[0].killer, 77u);
            EXPECT_EQ(listener->heard[0].killed, bossId);
        }
        // Death does not empty the list, so the single kill message cannot be explained by the
        // listeners having been dropped.
        EXPECT_EQ(boss->listeners.size(), 2u);
        // The target query still answers for a dead boss: value.x is what remains, value.y the
        // full 4000.
        const kxTargetMessage target = Target(*boss);
        EXPECT_EQ(target.value.x, c.remaining);
        EXPECT_EQ(target.value.y, 4000.0f);
        EXPECT_EQ(target.value.w, 1.0f);
    }
}

TEST(ChopperBossTest, ShortPayloadsAndRemovedListenersAreIgnored) {
    TestScene scene;
    auto* boss = new kxChopperBoss;
    auto* listener = new KillListener;
    scene.Add(boss);
    scene.Add(listener);
    const std::uint32_t listenerId = listener->id;
    AddListener(*boss, listenerId);
    kxDelEntityListener del;
    del.listener = listenerId;
    boss->HandleMessage(kxDelEntityListenerName.id, &del, sizeof del, 0);
    EXPECT_TRUE(boss->listeners.empty());

    // One byte short of the struct is enough for the hit to be dropped; the same 4000 at full size
    // would kill the boss, as it does at the end of this test.
    Damage(*boss, {4000.0f, 3}, 1, sizeof(kxDamageMessage) - 1);
    EXPECT_EQ(boss->hitpoints, 4000.0f);
    kxChopperData data;
    data.position = {1.0f, 2.0f, 3.0f};
    // The message still counts as handled and returns 1, but a payload 4 bytes short must not move
    // the boss from the origin.
    EXPECT_EQ(boss->HandleMessage(kxChopperDataName.id, &data, sizeof data - 4, 0), 1u);
    ExpectNear(boss->GetPosition(), {0.0f, 0.0f, 0.0f});
    kxAddEntityListener add;
    add.listener = listenerId;
    // Both halves of the payload check: a valid pointer with size 0, then a null pointer with the
    // full size. Neither may add the listener.
    boss->HandleMessage(kxAddEntityListenerName.id, &add, 0, 0);
    boss->HandleMessage(kxAddEntityListenerName.id, nullptr, sizeof add, 0);
    EXPECT_TRUE(boss->listeners.empty());

    // The boss really dies here, so the listener's silence comes from its removal and not from a
    // lack of a death.
    Damage(*boss, {4000.0f, 3});
    EXPECT_EQ(boss->hitpoints, 0.0f);
    EXPECT_TRUE(listener->heard.empty());
}

class ChopperBossSoundTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The decoder list is shared by the whole process, so it is filled once; appending for
        // every test would pile up duplicates.
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
        // 64 zero samples, a short silence that is still a valid file for the loader. Both sounds
        // share the same bytes.
        const std::string wav = soundfiles::Wav16(1, 22050, std::vector<std::int16_t>(64, 0));
        folder.Write("Heli.WAV", wav);
        folder.Write("Rocket_Start.WAV", wav);
    }
};

TEST_F(ChopperBossSoundTest, ItsPoseComesOnlyFromSpawnAndChopperData) {
    // Declared before the scene, so it is destroyed after it: a boss still in the scene can hand
    // its channel back to a live device.
    NoteAudio audio;
    TestScene scene(40);
    auto* boss = new kxChopperBoss;
    scene.Add(boss);
    const std::uint32_t bossId = boss->id;
    EXPECT_EQ(bossId, 40u);
    ASSERT_EQ(audio.channels.size(), 1u);
    NoteChannel& rotor = *audio.channels[0];
    // Constructing the boss sets up the rotor channel, but the loop starts with Spawn, as the
    // check after it shows.
    EXPECT_FALSE(rotor.playedLooping);
    EXPECT_EQ(rotor.distances[0], 250.0f);
    EXPECT_EQ(rotor.distances[1], 2500.0f);
    EXPECT_EQ(rotor.parent, &EntityVolumeGroup);

    // A turn of 0.8 rad about y: a quaternion holds the sine and cosine of half the angle.
    const Quat turned{0.0f, std::sin(0.4f), 0.0f, std::cos(0.4f)};
    boss->Spawn({10.0f, 20.0f, 30.0f}, turned, {3, 4}, 99);
    EXPECT_EQ(boss->ids, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_TRUE(rotor.playedLooping);
    ExpectNear(rotor.emitter, {10.0f, 20.0f, 30.0f});

    float dt = 0.5f;
    // Half a second of update must leave the pose as it was spawned, which the orientation query
    // below confirms.
    EXPECT_EQ(boss->HandleMessage(kxUpdateName.id, &dt, sizeof dt, 0), 1u);
    kxOrientation orientation;
    orientation.vector = {8.0f, 8.0f, 8.0f};
    boss->HandleMessage(kxOrientationName.id, &orientation, sizeof orientation, 0);
    ExpectNear(orientation.position, {10.0f, 20.0f, 30.0f});
    ExpectSameRotation(orientation.rotation, turned);
    ExpectNear(orientation.vector, {8.0f, 8.0f, 8.0f});

    kxChopperData data;
    data.position = {-5.0f, 100.0f, 2.0f};
    data.rotation = {std::sin(0.2f), 0.0f, 0.0f, std::cos(0.2f)};
    data.word = 1234;
    boss->HandleMessage(kxChopperDataName.id, &data, sizeof data, 0);
    EXPECT_EQ(boss->dataWord, 1234u);
    const kxTargetMessage target = Target(*boss);
    EXPECT_EQ(target.target, bossId);
    ExpectNear(target.position, data.position);
    ExpectSameRotation(target.rotation, data.rotation);
    ExpectNear(target.vector, {5.0f, 6.0f, 7.0f});
    EXPECT_EQ(target.value.z, 9.0f);
    // The rotor sound stays at the spawn point.
    ExpectNear(rotor.emitter, {10.0f, 20.0f, 30.0f});

    kxGetGeometry geometry;
    boss->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
    // The query hands out the boss's own box and not a copy, so the pointer is good only while the
    // boss lives.
    EXPECT_EQ(geometry.geometry, boss->box.get());
    EXPECT_EQ(boss->box->GetCategoryBits(), 0x18004u) << "the weapons' bits and the chopper's lock bit";
    EXPECT_NE(boss->box->flags & GeomActive, 0u);
    EXPECT_EQ(boss->box->space, nullptr);

    // Always visible; drawing without a model draws nothing.
    kxVisTest test;
    // Cleared first, so that the 1 below proves the handler wrote it.
    test.render = 0;
    boss->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 1);
    EXPECT_EQ(test.render, 1);
    RenderPassContext context = RenderPassContext::ForPass(nullptr, 1);
    EXPECT_EQ(boss->HandleMessage(kxRenderName.id, &context, sizeof context, 0), 1u);

    kxChopperRocket rocket;
    rocket.position = {1.0f, 1.0f, 1.0f};
    boss->HandleMessage(kxChopperRocketName.id, &rocket, sizeof rocket, 0);
    ASSERT_EQ(audio.oneShots.size(), 1u);
    EXPECT_EQ(audio.loops[0], u"Heli.WAV");
    EXPECT_EQ(audio.oneShots[0], u"Rocket_Start.WAV");

    // A reset releases the boss through its scene; the channel goes back to the device.
    kxGameReset reset;
    boss->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    // The reset only queues the boss; this flush deletes it, and the boss pointer must not be used
    // afterwards.
    scene.FlushDestroyed();
    EXPECT_EQ(scene.Find(bossId), nullptr);
    ASSERT_EQ(audio.released.size(), 1u);
    EXPECT_EQ(audio.released[0], &rotor);
}

TEST(ChopperBossTest, WithoutAnAudioDeviceItPlaysNothing) {
    // A device left behind by another test would make the null checks below meaningless, so the
    // test stops here if there is one.
    ASSERT_EQ(Engine.audio, nullptr);
    kxChopperBoss* boss = new kxChopperBoss;
    EXPECT_EQ(boss->channel, nullptr);
    EXPECT_EQ(boss->model, nullptr);
    const Vec3 unit = boss->box->GetExtents();
    ExpectNear(unit, {1.0f, 1.0f, 1.0f});
    boss->Spawn({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
    kxChopperRocket rocket;
    boss->HandleMessage(kxChopperRocketName.id, &rocket, sizeof rocket, 0);
    EXPECT_EQ(boss->GetClassName(), u"kxChopperBoss");
    EXPECT_TRUE(boss->IsA(kxChopperBossName.id));
    // The exact size of the handler table: adding or removing a message handler of the boss means
    // changing this number.
    EXPECT_EQ(HandlerTable<kxChopperBoss>::Get().Count(), 12u);
    // In no scene a reset deletes it at once.
    kxGameReset reset;
    // The boss has no owner, so it deletes itself inside this call. The test must neither touch
    // nor delete it afterwards.
    boss->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
}

class ChopperBossModelTest : public FolderFixture {};

TEST_F(ChopperBossModelTest, TheBoxTakesTheModelsHalfExtentsAndAModelWithoutOneKeepsTheUnitBox) {
    auto video = MakeNullDevice(nullptr);
    EngineVideoScope scope(video.get());
    {
        MeshBuildResult box = MakeUnitBox();
        // Stretching the unit box by 3 in x and 5 in z gives half extents of 3, 1 and 5, three
        // different numbers that would expose swapped axes.
        for (MeshVertex& vertex : box.buffers[0].streams[0].vertices) {
            vertex.values[0] *= 3.0f;
            vertex.values[2] *= 5.0f;
        }
        // The boss loads this path in its constructor, so the file must be saved before the boss
        // is made.
        box.name = u"Models\\ChopperBoss.KXM";
        ASSERT_TRUE(box.Save());
        kxChopperBoss boss;
        ASSERT_NE(boss.model, nullptr);
        ExpectNear(boss.box->GetExtents(), {3.0f, 1.0f, 5.0f});
        RenderPassContext context = RenderPassContext::ForPass(nullptr, 1);
        EXPECT_EQ(boss.HandleMessage(kxRenderName.id, &context, sizeof context, 0), 1u);
    }
    {
        MeshBuildResult empty(u"Models\\ChopperBoss.KXM");
        ASSERT_TRUE(empty.Save());
        kxChopperBoss boss;
        ASSERT_NE(boss.model, nullptr);
        // A model without vertices reports negative half extents. The boss has to notice that and
        // keep its unit box instead of giving the box a negative size.
        EXPECT_LT(boss.model->halfExtents.x, 0.0f);
        ExpectNear(boss.box->GetExtents(), {1.0f, 1.0f, 1.0f});
    }
}

} // namespace
