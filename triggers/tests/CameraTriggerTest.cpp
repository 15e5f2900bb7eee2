/*
 * Flies a fake game's camera through scripted shots and checks pose, timing, ownership of the
 * camera and the saved record. Shot builds a shot with a recorder as its target, Fire starts it,
 * and game.Step moves time on, so the shared log shows when and how often the shot ended. The
 * record tests write dumps by hand or through SerialWriter and read them back with ReadDump. SetUp
 * must empty the log and hand the camera to the game before a shot is fired.
 */
#include "triggers/CameraTrigger.h"

#include "core/Engine.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "lighting/renderer/FastLighting.h"
#include "render/Camera.h"
#include "render/TriggerRender.h"
#include "render/tests/FakeVideoDevice.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

constexpr float PI = 3.1415927f;

// A sine ease from 0 to 1 with flat ends: t = 0 gives (-1 + 1) / 2 = 0, t = 0.5 gives 0.5 and t =
// 1 gives 1, while t = 0.25 gives about 0.146, behind the straight line.
float Eased(float t) {
    return (std::sin(t * PI + 1.5f * PI) + 1.0f) * 0.5f;
}

struct DrawnLine {
    Vec3 from;
    Vec3 to;
    Colour4 colour;
};

// Stands in for the video device and keeps the lines in call order, so a test can check them by
// index.
class LineRecorder : public fake::Device {
public:
    void DrawLine(const Vec3& from, const Vec3& to, const Colour4& colour) override {
        lines.push_back({from, to, colour});
    }
    std::vector<DrawnLine> lines;
};

void ExpectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    EXPECT_NEAR(a.z, b.z, 1e-3f);
}

class CameraTriggerTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
        camera.SetViewport(0, 0, 640, 480);
        game.camera = &camera;
    }
    void TearDown() override {
        // Destroys the scene's objects while the game and the camera they may refer to still
        // exist.
        game.scene.reset();
        Engine.video = nullptr;
        FolderFixture::TearDown();
    }
    // A flight of 100 units along x with a quarter turn about the up axis. The recorder's name
    // tells shots apart in the log when a test uses two.
    kxCreateCamera& Shot(const std::string& recorder = "after") {
        kxCreateCamera& shot = game.Make<kxCreateCamera>();
        shot.StartPosition = Vec3{0.0f, 10.0f, 0.0f};
        shot.EndPosition = Vec3{100.0f, 10.0f, 0.0f};
        shot.EndRotation = Quat::FromAxisAngle(VEC3_UP, PI / 2.0f);
        shot.EndFov = 1.0f;
        shot.targets = {game.Make<Recorder>(recorder).id};
        return shot;
    }
    // The value travels as the firer's id, which a shot without a target link asks for its target;
    // 0 means no firer.
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // Steps of 0.1 s until the shot's targets fired; the number of steps (-1 when not within limit).
    int StepsUntilFired(int limit) {
        // Any new log entry ends the count, not just one from a certain shot, so only one running
        // shot should be able to fire meanwhile.
        const std::size_t before = ReceivedLog().size();
        for (int i = 1; i <= limit; ++i) {
            game.Step(0.1f);
            if (ReceivedLog().size() != before) {
                return i;
            }
        }
        return -1;
    }

    // Declared before game and therefore destroyed after it, as game.camera points here.
    kxCamera camera;
    FakeTriggerGame game;
};

TEST_F(CameraTriggerTest, TheBlendFactor) {
    // With just one end smoothed the result slides from one curve to the other by t. At t = 0.25,
    // start only gives 0.146 + 0.104 * 0.25 = 0.172, and end only gives 0.25 - 0.104 * 0.25 =
    // 0.224. Past the end, t = 3 is held at 1.
    const struct {
        float t;
        std::uint32_t start, end;
        float expected;
    } cases[] = {
        {0.5f, 1, 1, 0.5f},
        {0.5f, 1, 0, 0.5f},
        {0.25f, 1, 0, Eased(0.25f) + (0.25f - Eased(0.25f)) * 0.25f},
        {0.25f, 0, 1, 0.25f + (Eased(0.25f) - 0.25f) * 0.25f},
        {0.25f, 1, 1, Eased(0.25f)},
        {0.3f, 0, 0, 0.3f},
        {1.0f, 0, 0, 1.0f},
        {3.0f, 1, 1, 1.0f},
        {0.0f, 1, 1, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << " " << c.start << c.end);
        EXPECT_NEAR(CameraBlend(c.t, c.start, c.end), c.expected, 1e-6f);
    }
    // A blend time of 0 jumps to the end value at once.
    kxCreateCamera& shot = Shot();
    // Zero and negative blend times are mixed on purpose: both must count as finished at time 0,
    // with no division by them.
    shot.PositionBlend = 0.0f;
    shot.RotationBlend = -1.0f;
    shot.FovBlend = 0.0f;
    const kxCreateCamera::Pose pose = shot.PoseAt(0.0f);
    EXPECT_TRUE(pose.complete);
    ExpectNear(pose.position, shot.EndPosition);
    EXPECT_EQ(pose.fov, 1.0f);
}

TEST_F(CameraTriggerTest, AFiveSecondShotFliesTheCameraToTheEndPoseAndFiresOnce) {
    kxCreateCamera& shot = Shot();
    // A value other than 0, so that the check after the firing proves the shot switched the blur
    // off.
    MotionBlurAmount() = 0.7f;
    Fire(shot);
    EXPECT_EQ(game.cameraMode, kxCreateCamera::MODE_SCRIPTED);
    EXPECT_EQ(game.activeScriptCamera, &shot);
    EXPECT_EQ(MotionBlurAmount(), 0.0f);
    ExpectNear(camera.Position, shot.StartPosition);
    // Half of the five seconds. At t = 0.5 the eased and the straight curve are both 0.5, so x is
    // 50 whatever the smooth flags are.
    for (int i = 0; i < 25; ++i) {
        game.Step(0.1f);
    }
    ExpectNear(camera.Position, Vec3{50.0f, 10.0f, 0.0f});
    const int steps = StepsUntilFired(30);
    // One step of leeway either way, because 0.1 is not exact in a float and the sum may reach the
    // end a step early or late.
    EXPECT_GE(steps, 24);
    EXPECT_LE(steps, 26);
    ExpectNear(camera.Position, shot.EndPosition);
    EXPECT_NEAR(camera.Rotation.y, shot.EndRotation.y, 1e-5f);
    EXPECT_NEAR(camera.Fov, 1.0f, 1e-6f);
    EXPECT_EQ(game.activeScriptCamera, nullptr);
    EXPECT_EQ(shot.active, 0);
    // Two more seconds without an entry: a finished shot must not fire again.
    EXPECT_EQ(StepsUntilFired(20), -1);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", shot.id}}));
}

TEST_F(CameraTriggerTest, TheShotEndsWithItsLongestBlend) {
    // Position takes 2 s and field of view 1 s, so rotation ties with the longest at first and
    // then sets the end alone: about 20 steps, then about 40.
    for (float rotationBlend : {2.0f, 4.0f}) {
        SCOPED_TRACE(rotationBlend);
        kxCreateCamera& shot = Shot();
        shot.PositionBlend = 2.0f;
        shot.RotationBlend = rotationBlend;
        shot.FovBlend = 1.0f;
        Fire(shot);
        const int steps = StepsUntilFired(60);
        EXPECT_GE(steps, rotationBlend * 10 - 1);
        EXPECT_LE(steps, rotationBlend * 10 + 1);
    }
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

TEST_F(CameraTriggerTest, ASecondShotTakesOverWithoutTheFirstFiring) {
    kxCreateCamera& first = Shot("first");
    kxCreateCamera& second = Shot("second");
    Fire(first);
    game.Step(1.0f);
    Fire(second);
    EXPECT_EQ(game.activeScriptCamera, &second);
    // The game's active camera changes at the firing itself, but the first shot's own flag is only
    // checked after a step has run.
    game.Step(0.1f);
    EXPECT_EQ(first.active, 0);
    StepsUntilFired(60);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"second", "fire", second.id}}));
    EXPECT_EQ(first.active, 0);
}

TEST_F(CameraTriggerTest, TheModeDecidesWhatTheFlightMoves) {
    FakeSpawner& spawner = game.Make<FakeSpawner>();
    // Two entities, so that the expected target 42 shows the last answer is taken, not the first.
    spawner.entities = {41, 42};
    const struct {
        std::uint32_t mode;
        bool linked;
        bool moves;
        bool turns;
    } cases[] = {
        {13, true, false, false}, {13, false, true, true}, {9, true, true, false}, {4, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        game.cameraMode = 0;
        // A place no shot starts from: x becomes 0 only if the start pose was applied. Likewise
        // the start rotation of 1 radian has a y part other than 0, unlike the identity set below.
        camera.Position = Vec3{-5.0f, -5.0f, -5.0f};
        camera.Rotation = Quat{0.0f, 0.0f, 0.0f, 1.0f};
        kxCreateCamera& shot = Shot();
        shot.Mode = c.mode;
        shot.StartRotation = Quat::FromAxisAngle(VEC3_UP, 1.0f);
        shot.StartFov = 0.5f;
        shot.TargetLink = c.linked ? spawner.id : 0;
        Fire(shot, spawner.id);
        EXPECT_EQ(game.cameraTarget, 42u);
        // The field of view is applied in all four cases, even where position and rotation are
        // left alone.
        EXPECT_NEAR(camera.Fov, 0.5f, 1e-6f);
        EXPECT_EQ(camera.Position.x == 0.0f, c.moves);
        EXPECT_EQ(camera.Rotation.y != 0.0f, c.turns);
        // Ends this shot before the next case sets the camera up again.
        shot.OnReset();
    }
    // Without a target link, the firer is asked.
    kxCreateCamera& shot = Shot();
    Fire(shot, spawner.id);
    EXPECT_EQ(game.cameraTarget, 42u);
    Fire(shot, 0);
    EXPECT_EQ(game.cameraTarget, 0u);
}

TEST_F(CameraTriggerTest, AResetEndsTheShotAndGivesBackTheWorldsVisibility) {
    kxCreateCamera& shot = Shot();
    Fire(shot);
    EXPECT_EQ(game.visibilityOverride, nullptr); // no samples
    // One record, even an empty one, is enough for the shot to put its own visibility in place of
    // the world's.
    shot.Visibility.records.resize(1);
    Fire(shot);
    // The game holds the address of the shot's member, so both a reset and a release have to take
    // it back before the shot can go.
    EXPECT_EQ(game.visibilityOverride, &shot.Visibility);
    std::uint8_t unused = 0;
    shot.HandleMessage(kxTriggerResetName.id, &unused, 1, 0);
    EXPECT_EQ(shot.active, 0);
    EXPECT_EQ(game.activeScriptCamera, nullptr);
    EXPECT_EQ(game.visibilityOverride, nullptr);
    // Six seconds, longer than the whole flight, so a shot that was only paused would show up
    // here.
    EXPECT_EQ(StepsUntilFired(60), -1);

    Fire(shot);
    shot.Release();
    EXPECT_EQ(game.visibilityOverride, nullptr);
    EXPECT_EQ(game.activeScriptCamera, nullptr);
}

TEST_F(CameraTriggerTest, TheEditorLinesShowBothPosesAndTheFlight) {
    LineRecorder device;
    Engine.video = &device;
    kxCreateCamera& shot = Shot();
    kxTriggerRender render;
    render.passIndex = 3;
    shot.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    // Asserted, not just expected, since the indexing below would run past the end of a shorter
    // list. Three axis lines for each pose come first, then the flight.
    ASSERT_EQ(device.lines.size(), 7u);
    ExpectNear(device.lines[0].from, shot.StartPosition);
    // The axis lines are 10 units long: from (0, 10, 0) the x axis ends at (10, 10, 0) and the y
    // axis at (0, 20, 0).
    ExpectNear(device.lines[0].to, Vec3{10.0f, 10.0f, 0.0f});
    EXPECT_EQ(device.lines[0].colour, (Colour4{1.0f, 0.0f, 0.0f, 1.0f}));
    ExpectNear(device.lines[1].to, Vec3{0.0f, 20.0f, 0.0f});
    EXPECT_EQ(device.lines[2].colour, (Colour4{0.0f, 0.0f, 1.0f, 1.0f}));
    // The end pose is turned a quarter about +Y: its x axis points along -z.
    ExpectNear(device.lines[3].to, Vec3{100.0f, 10.0f, -10.0f});
    ExpectNear(device.lines[6].from, shot.StartPosition);
    ExpectNear(device.lines[6].to, shot.EndPosition);
    EXPECT_EQ(device.lines[6].colour, (Colour4{1.0f, 1.0f, 1.0f, 1.0f}));
}

// The record of a camera command of that version, without the visibility fields it does not carry.
DumpBytes CameraRecord(std::uint32_t version) {
    DumpBytes dump;
    dump.Header(version, 1).Object(0, kxCreateCameraName.id);
    dump.Empty(1).U32(9);
    dump.F32(1).F32(2).F32(3).F32(0).F32(0).F32(0).F32(1).F32(0.5f);
    dump.F32(4).F32(5).F32(6).F32(0).F32(0).F32(0).F32(1).F32(0.7f);
    dump.F32(2.0f).F32(3.0f).F32(4.0f);
    dump.U32(1).U32(0).U32(1);
    // Up to version 35 there is one set of smooth flags, 1 0 1. From 36 the end flags follow as 0
    // 1 0, the opposite, so the reader cannot pass by copying.
    if (version >= 36) {
        dump.U32(0).U32(1).U32(0);
    }
    if (version >= 39) {
        dump.U32(3);
    }
    return dump;
}

TEST_F(CameraTriggerTest, OlderVersionsCopyTheSmoothFlagsAndCarryNoSamples) {
    // One version on each side of 36, and both below 39, so neither record carries a visibility
    // base.
    for (std::uint32_t version : {35u, 37u}) {
        SCOPED_TRACE(version);
        DumpBytes dump = CameraRecord(version);
        dump.Base(0);
        folder.Write("Camera.kxScript", dump.bytes);
        TestScene scene;
        // Starts as true, so the test passes only if ReadDump really reports success.
        bool failed = true;
        const auto roots = ReadDump(u"Camera.kxScript", scene, nullptr, &failed);
        ASSERT_FALSE(failed);
        auto* shot = dynamic_cast<kxCreateCamera*>(scene.Find(roots.at(0)));
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(shot->Mode, 9u);
        EXPECT_EQ(shot->EndFov, 0.7f);
        EXPECT_EQ(shot->FovBlend, 4.0f);
        // For version 35 this is 1 0 1, copied from the start flags; for 37 it is 0 1 0, read from
        // the record.
        const std::uint32_t expectedEnd[3] = {version >= 36 ? 0u : 1u, version >= 36 ? 1u : 0u,
                                              1u - (version >= 36)};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(shot->SmoothEnd[i], expectedEnd[i]) << i;
        }
        EXPECT_TRUE(shot->Visibility.records.empty());
        // The rectangle comes after the camera's fields, so a right value shows that the reader
        // consumed exactly as many bytes as this version holds.
        EXPECT_EQ(shot->header.rect[2], 3);
    }
}

TEST_F(CameraTriggerTest, TheSamplesRoundTripInsideADumpShiftedByTheBaseIndex) {
    fake::Device device;
    Engine.video = &device;
    FakeCar& seen = MakeCar(game);
    FakeCar& shifted = MakeCar(game);
    (void)shifted;
    kxCreateCamera& shot = Shot();
    kxDummyTrigger& next = game.Make<kxDummyTrigger>();
    shot.targets = {next.id};
    // The base saved with the samples. The world's base is 7 at reading, so ids in the samples
    // move by 7 - 5 = 2.
    shot.VisibilityBase = 5;
    shot.Visibility.records.resize(1);
    shot.Visibility.records[0].objects = {&seen};
    SerialWriter writer;
    writer.scene = game.scene.get();
    ASSERT_TRUE(writer.WriteOne(u"Shot.kxScript", shot.id));

    // Read back against a world whose visibility data moved on by two ids.
    game.visibilityBase = 7;
    bool failed = true;
    const auto roots = ReadDump(u"Shot.kxScript", *game.scene, static_cast<TriggerOwner*>(&game), &failed);
    ASSERT_FALSE(failed);
    auto* read = dynamic_cast<kxCreateCamera*>(game.scene->Find(roots.at(0)));
    ASSERT_NE(read, nullptr);
    // The shot keeps the base from its record; only the sample ids are shifted.
    EXPECT_EQ(read->VisibilityBase, 5u);
    ASSERT_EQ(read->Visibility.records.size(), 1u);
    ASSERT_EQ(read->Visibility.records[0].objects.size(), 1u);
    // The sample was written with the id of seen and must now refer to whatever the scene holds
    // two ids further on.
    EXPECT_EQ(read->Visibility.records[0].objects[0], game.scene->Find(seen.id + 2));
    ASSERT_EQ(read->targets.size(), 1u);
    EXPECT_NE(dynamic_cast<kxDummyTrigger*>(game.scene->Find(read->targets[0])), nullptr);
}

TEST_F(CameraTriggerTest, SamplesThatDoNotResolveAreDroppedAndTheLoadGoesOn) {
    // Version 40 is past both limits in CameraRecord, so the end flags and the base of 3 are
    // present and samples are expected next.
    DumpBytes dump = CameraRecord(40);
    // The older layout: one record naming an id the scene does not hold.
    dump.Raw(1).Raw(0).Raw(1).Raw(777);
    dump.Base(0);
    folder.Write("Camera.kxScript", dump.bytes);
    TestScene scene;
    bool failed = true;
    const auto roots = ReadDump(u"Camera.kxScript", scene, nullptr, &failed);
    ASSERT_FALSE(failed);
    auto* shot = dynamic_cast<kxCreateCamera*>(scene.Find(roots.at(0)));
    ASSERT_NE(shot, nullptr);
    // The record goes as a whole; no entry with a null object is left behind.
    EXPECT_TRUE(shot->Visibility.records.empty());
    EXPECT_EQ(shot->VisibilityBase, 3u);
    // Read from the base part after the samples, so it proves the unresolved id did not put the
    // reader out of step.
    EXPECT_EQ(shot->header.rect[3], 4);
}

} // namespace
