/*
 * Runs the camera by hand, one kxFinalUpdate at a time, against a fake target that answers with a
 * mode and a camera record. From the answer the camera derives its pose and lays a ray from the
 * target towards itself; a contact on that ray can then pull it closer. Input, video and audio are
 * replaced by small fakes, and tests that change engine-wide state put it back themselves, since
 * the camera fixture has no teardown. The last tests cover the record on its own: the blend of its
 * two profiles and the preset files it is saved to and loaded from.
 */
#include "game/drivers/EntityCamera.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullInput.h"
#include "core/tests/NullVideo.h"
#include "core/tests/TestScene.h"
#include "game/tests/FakeTargets.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/tests/NoteAudio.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace {

constexpr float EPSILON = 1e-3f;

void ExpectNear(const Vec3& actual, const Vec3& expected) {
    EXPECT_NEAR(actual.x, expected.x, EPSILON);
    EXPECT_NEAR(actual.y, expected.y, EPSILON);
    EXPECT_NEAR(actual.z, expected.z, EPSILON);
}

// An input device on which a fixed set of key codes is held down. A held key reports the high bit,
// 0x80, and other codes report 0.
class HeldKeys : public NullInput {
public:
    explicit HeldKeys(std::set<std::uint32_t> keys) : held(std::move(keys)) {}
    std::uint8_t KeyState(std::uint32_t code) override { return held.count(code) != 0 ? 0x80 : 0; }
    std::set<std::uint32_t> held;
};

// The engine's input device while it lives.
class InputScope {
public:
    // Null is allowed and means that there is no input system. Declare the device before the
    // scope: locals die in reverse order, so the old pointer is back before the device goes.
    explicit InputScope(InputSystem* input) : saved(Engine.input) { Engine.input = input; }
    ~InputScope() { Engine.input = saved; }

private:
    InputSystem* saved;
};

// An audio device that is its own listener, so whatever the camera sets can be read back from the
// fields.
class ListenerAudio : public NoteAudio, public Listener3D {
public:
    Listener3D* GetListener() override { return this; }
    void SetListenerPosition(const Vec3& p) override { position = p; }
    void SetListenerOrientation(const Quat& q) override { orientation = q; }
    void SetListenerVelocity(const Vec3& v) override { velocity = v; }
    Vec3 GetListenerPosition() override { return position; }
    Vec3 GetListenerVelocity() override { return velocity; }
    Quat GetListenerOrientation() override { return orientation; }

    Vec3 position;
    // A value no test expects from a move, so an untouched velocity can be told from a computed
    // one.
    Vec3 velocity{9, 9, 9};
    Quat orientation;
};

class EntityCameraTest : public ::testing::Test {
protected:
    // With the target at (100, 0, 0) and an offset of (0, 10, -30), the plain chase position is
    // (100, 10, -30), which many expectations below rely on. Both profiles get the same field of
    // view, so the blend between them does not matter.
    void SetUp() override {
        scene.Add(camera);
        scene.Add(target);
        camera->target = target->id;
        target->position = {100, 0, 0};
        target->record.offset = {0, 10, -30};
        target->record.profileA[kxCamMode::P_FOV] = 1.0f;
        target->record.profileB[kxCamMode::P_FOV] = 1.0f;
    }

    void Frame(float dt = 0.02f) {
        kxUpdatePayload update;
        update.dt = dt;
        camera->HandleMessage(kxFinalUpdateName.id, &update, sizeof update, 0);
    }

    TestScene scene;
    kxEntityCamera* camera = new kxEntityCamera(nullptr);
    FakeTarget* target = new FakeTarget();
};

TEST_F(EntityCameraTest, TheFrozenModeRefusesChangesAndTheCurrentModeSendsNothing) {
    // Writing the field skips SetMode and its question to the target, so a test can start from a
    // chosen mode.
    camera->mode = 4;
    camera->SetMode(4);
    EXPECT_TRUE(target->askedModes.empty());

    camera->SetMode(16);
    camera->SetMode(4);
    EXPECT_EQ(camera->GetMode(), 16u);
    // The one entry is from the change to 16. The change to 4 was refused before the target was
    // asked.
    EXPECT_EQ(target->askedModes, (std::vector<std::uint32_t>{16}));
    // Only a direct write leaves it.
    camera->mode = 3;
    camera->SetMode(5);
    EXPECT_EQ(camera->GetMode(), 5u);
}

TEST_F(EntityCameraTest, ATargetAnsweringTheTvModePlacesTheCameraAtOnce) {
    struct Case {
        Vec3 velocity;
        Quat rotation;
        Vec3 expected;
    };
    // The place is 500 along the direction of travel and 25 up. A velocity of (30, 0, 40) has
    // length 50 and direction (0.6, 0, 0.8), which adds 300 and 400: (400, 25, 400). In the last
    // case the half turn about Y points the body's third axis to -Z, hence -500.
    const Case cases[] = {
        {{0, 0, 20}, {0, 0, 0, 1}, {100, 25, 500}},
        {{30, 0, 40}, {0, 0, 0, 1}, {400, 25, 400}},
        // Slower than 10: along the body's third axis.
        {{3, 0, 0}, {0, 0, 0, 1}, {100, 25, 500}},
        {{3, 0, 0}, {0, 1, 0, 0}, {100, 25, -500}},
    };
    target->overrideMode = 9;
    for (const Case& c : cases) {
        // Reset for each case, because SetMode does nothing when asked for the mode it already
        // has.
        camera->mode = 0;
        camera->drawTarget = 0;
        target->velocity = c.velocity;
        target->rotation = c.rotation;
        camera->SetMode(4);
        // The answer 9 decides where the camera goes, but the mode that was asked for is the one
        // kept.
        EXPECT_EQ(camera->GetMode(), 4u);
        ExpectNear(camera->Position, c.expected);
    }
    // Modes 13 and 16 answered make the target visible.
    for (std::uint32_t answered : {13u, 16u}) {
        target->overrideMode = answered;
        camera->mode = 0;
        camera->drawTarget = 0;
        camera->SetMode(2);
        EXPECT_EQ(camera->drawTarget, 1u);
    }
}

TEST_F(EntityCameraTest, TheTvCameraJumpsOnlyWhenFartherThan750) {
    target->overrideMode = 9;
    target->position = {0, 0, 0};
    target->velocity = {0, 0, 10};
    camera->mode = 4;
    camera->Fov = 0.5f;
    // 700 from the target is within the limit, so the camera holds its place; from 800 it jumps to
    // 500 ahead and 25 up.
    camera->Position = {700, 0, 0};
    Frame();
    ExpectNear(camera->Position, {700, 0, 0});
    camera->Position = {800, 0, 0};
    Frame();
    ExpectNear(camera->Position, {0, 25, 500});
    EXPECT_FLOAT_EQ(camera->Fov, 0.5f);
    EXPECT_EQ(camera->drawTarget, 1u);
    // This mode does not ask the target for a record, which is why the field of view stays at 0.5.
    EXPECT_TRUE(target->recordAsks.empty());
}

TEST_F(EntityCameraTest, TheChaseCameraTakesTheTargetsRecordAndLooksAtIt) {
    target->record.drawTarget = 0;
    camera->mode = 3;
    Frame();
    ASSERT_EQ(target->recordAsks.size(), 1u);
    // The request carries the camera's id and its mode.
    EXPECT_EQ(target->recordAsks[0].first, camera->id);
    EXPECT_EQ(target->recordAsks[0].second, 3u);
    ExpectNear(camera->Position, {100, 10, -30});
    ExpectNear(camera->unobstructedPosition, {100, 10, -30});
    ExpectNear(camera->storedPosition, {100, 10, -30});
    EXPECT_FLOAT_EQ(camera->Fov, 1.0f);
    EXPECT_EQ(camera->drawTarget, 0u);
    // The view axis (-Z turned by the rotation) points from the camera to the target.
    Vec3 toTarget{0, -10, 30};
    Vec3Normalize(toTarget);
    ExpectNear(Vec3::TransformNormal({0, 0, -1}, QuatToMatrix44(QuatConjugate(camera->Rotation))), toTarget);

    // The occlusion ray runs from the target towards the camera, 20 in front of the target and 5 past
    // the camera.
    Vec3 start;
    Vec3 direction;
    camera->ray.Get(start, direction);
    Vec3 toCamera{0, 10, -30};
    Vec3Normalize(toCamera);
    ExpectNear(direction, toCamera);
    ExpectNear(start, Vec3Add({100, 0, 0}, Vec3Scale(toCamera, 20.0f)));
    // The camera is about 31.62 from the target, so the length is about 36.62. It counts from the
    // start of the ray, which already lies 20 along the line.
    EXPECT_NEAR(camera->ray.GetLength(), std::sqrt(1000.0f) + 5.0f, EPSILON);

    // Camera editing keeps the field of view.
    target->record.profileA[kxCamMode::P_FOV] = target->record.profileB[kxCamMode::P_FOV] = 0.7f;
    CameraEditFlag = 1;
    Frame();
    CameraEditFlag = 0;
    EXPECT_FLOAT_EQ(camera->Fov, 1.0f);
}

TEST_F(EntityCameraTest, SmoothingFactorsAboveOneReachTheGoalWithoutOvershooting) {
    // Presets write factors such as 6; a factor is a fraction of the way per frame, at most all of it.
    for (int k :
         {kxCamMode::P_ROTATION_SMOOTHING, kxCamMode::P_OFFSET_SMOOTHING, kxCamMode::P_TARGET_SMOOTHING,
          kxCamMode::P_LOOK_AT_SMOOTHING, kxCamMode::P_VIEW_SMOOTHING}) {
        // Unlimited, a factor of 6 would carry a value from 0 to six times its goal in one frame
        // and to -24 times in the next. Checking three frames in a row would show such a swing.
        target->record.profileA[k] = target->record.profileB[k] = 6.0f;
    }
    target->heading = Quat::FromAxisAngle({0, 1, 0}, 0.5f);
    target->record.viewRotation = Quat::FromAxisAngle({0, 0, 1}, 0.1f);
    camera->mode = 3;
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        EXPECT_NEAR(camera->followRotation.y, target->heading.y, EPSILON);
        EXPECT_NEAR(camera->followRotation.w, target->heading.w, EPSILON);
        EXPECT_NEAR(camera->viewRotation.z, target->record.viewRotation.z, EPSILON);
        ExpectNear(camera->targetPosition, target->position);
    }
}

TEST_F(EntityCameraTest, OwnRecordModesAndLookBack) {
    HeldKeys keys({});
    struct Case {
        std::uint32_t mode;
        bool input;
        std::uint8_t lookBack;
        Vec3 expected;
    };
    // Looking back turns the offset half round the up axis: z changes from -30 to 30 while the
    // height stays 10. Modes 10 and 11 use the camera's own record, so the target must not be
    // asked for one.
    const Case cases[] = {
        {3, false, 1, {100, 10, -30}}, // look back needs the input system
        {3, true, 1, {100, 10, 30}},
        {10, false, 0, {100, 0, 50}},
        {11, true, 1, {100, 0, -50}},
    };
    camera->ownRecord.offset = {0, 0, 50};
    for (const Case& c : cases) {
        InputScope input(c.input ? &keys : nullptr);
        camera->mode = c.mode;
        camera->lookBack = c.lookBack;
        target->recordAsks.clear();
        Frame();
        ExpectNear(camera->Position, c.expected);
        EXPECT_EQ(target->recordAsks.empty(), c.mode >= 10) << c.mode;
    }
    // Looking back works on a copy. If it turned the stored record, the view would flip again on
    // the next frame.
    EXPECT_FLOAT_EQ(camera->ownRecord.offset.z, 50.0f);
}

TEST_F(EntityCameraTest, ShakeFollowsItsWeights) {
    camera->mode = 3;
    // With the weights at their defaults there is no shake at all, however many frames pass.
    for (int frame = 0; frame < 5; ++frame) {
        Frame();
        ExpectNear(camera->shakeOffset, {0, 0, 0});
        EXPECT_FLOAT_EQ(camera->shakeRotation.w, 1.0f);
    }
    target->record.shakeWeight1 = 2.0f;
    Frame();
    // The length is checked and not the direction: the weight of 2 fixes how far the camera is
    // pushed. A w below 1 means that it is also turned.
    EXPECT_NEAR(Vec3::Length(camera->shakeOffset), 2.0f, EPSILON);
    EXPECT_LT(camera->shakeRotation.w, 1.0f);
}

TEST_F(EntityCameraTest, TheFrozenModeAndAMissingTargetKeepThePose) {
    camera->mode = 3;
    // This frame fills the stored pose, which the frozen mode then holds on to.
    Frame();
    camera->mode = 16;
    target->position = {500, 0, 0};
    camera->Position = {1, 2, 3};
    Frame();
    // The frozen mode writes the stored pose back over Position, so neither the target's move nor
    // the direct write has an effect.
    ExpectNear(camera->Position, {100, 10, -30});
    ExpectNear(camera->unobstructedPosition, {100, 10, -30});

    // The free camera moves the frozen pose.
    camera->Position = {1, 2, 3};
    // Copies the published pose into the stored one. Without this call the next frame would undo
    // the move, as it did above.
    camera->ApplyFreePose();
    ExpectNear(camera->storedPosition, {1, 2, 3});
    Frame();
    ExpectNear(camera->Position, {1, 2, 3});

    // No target, or one that does not answer: the camera stays; the stored pose follows it.
    auto* silent = new FakeListener();
    scene.Add(silent);
    // An id the scene does not hold, then an object that ignores the request. In both cases the
    // stored pose is taken from Position, the reverse of the frozen mode.
    for (std::uint32_t missing : {999u, silent->id}) {
        camera->mode = 3;
        camera->target = missing;
        camera->Position = {7, 8, 9};
        Frame();
        ExpectNear(camera->Position, {7, 8, 9});
        ExpectNear(camera->storedPosition, {7, 8, 9});
    }
}

TEST_F(EntityCameraTest, TheFrozenViewComesFromTheStoredPoseTurnedWhileBIsHeld) {
    camera->mode = 16;
    camera->storedPosition = {5, 6, 7};
    camera->storedRotation = {0, 0, 0, 1};
    // Differs from the stored position, so the view matrix shows which of the two it was built
    // from. Update must leave this one alone.
    camera->Position = {1, 1, 1};
    Quat turned{0, 0, 0, 1};
    // Holding the key shows the view behind the camera: half a turn about the up axis.
    QuatRotateAboutUp(turned, 3.1415927f);
    struct Case {
        std::set<std::uint32_t> keys;
        Quat rotation;
    };
    const Case cases[] = {{{}, {0, 0, 0, 1}}, {{0x30}, turned}};
    for (const Case& c : cases) {
        HeldKeys keys(c.keys);
        InputScope input(&keys);
        camera->Update();
        const Matrix44 expected = BuildViewMatrix({5, 6, 7}, c.rotation, camera->Scale);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(camera->View.m[i], expected.m[i], EPSILON) << i;
        }
        ExpectNear(camera->Position, {1, 1, 1});
    }
}

TEST_F(EntityCameraTest, TheMainViewFollowsTheBackBufferUnlessAnAspectRatioIsSet) {
    NullVideo video;
    video.backBuffer[0] = 640;
    video.backBuffer[1] = 480;
    EngineVideo* saved = Engine.video;
    // The device is a local object, so the old pointer has to be restored before the test ends.
    // The same goes for the console variable, which is shared as well.
    Engine.video = &video;
    struct Case {
        std::uint8_t mainView;
        const char16_t* aspectRatio;
        float expected;
    };
    // An empty text and 0 both count as not set, so 640 by 480 gives 4/3. A view that is not the
    // main one ignores the variable and keeps the 1.0 set before the frame.
    const Case cases[] = {
        {1, u"", 4.0f / 3.0f}, {1, u"0", 4.0f / 3.0f}, {1, u"2.5", 2.5f}, {0, u"2.5", 1.0f}};
    for (const Case& c : cases) {
        ConsoleVariables.Set(u"AspectRatio", c.aspectRatio);
        camera->mainView = c.mainView;
        camera->SetAspect(1.0f);
        Frame();
        EXPECT_FLOAT_EQ(camera->Aspect, c.expected) << c.mainView;
    }
    EXPECT_EQ(camera->Viewport.right, 640);
    ConsoleVariables.Set(u"AspectRatio", u"");
    Engine.video = saved;
}

TEST_F(EntityCameraTest, OnlyAnObstacleNearerThanTheCameraMovesIt) {
    struct Case {
        float contactZ;
        float expectedZ;
    };
    // The camera stands at 100 on a ray from the origin. A contact at 50 puts it 25 short of the
    // hit, at 25. A contact at its own distance or beyond changes nothing.
    const Case cases[] = {{50, 25}, {100, 100}, {150, 100}};
    for (const Case& c : cases) {
        camera->ray.Set({0, 0, 0}, {0, 0, 1});
        camera->Position = {0, 0, 100};
        kxContact contact;
        contact.position = {0, 0, c.contactZ};
        camera->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
        ExpectNear(camera->Position, {0, 0, c.expectedZ});
    }
}

TEST_F(EntityCameraTest, TheRayPutsTheCameraInFrontOfAWall) {
    camera->mode = 3;
    // Places the camera and lays the ray that the collision below uses.
    Frame();
    FakeListener wallOwner;
    // The sizes are half extents: centred at z = -25, the box has its near face at -24.
    BoxGeom wall({50, 50, 1});
    wall.owner = &wallOwner;
    wall.SetPosition({100, 5, -25});
    ASSERT_TRUE(PhysicsSpace::CollidePair(nullptr, &camera->ray, &wall));
    Vec3 toCamera{0, 10, -30};
    Vec3Normalize(toCamera);
    // The ray meets the wall's near face (z = -24); the camera stops 25 short of the hit, towards the
    // target.
    const Vec3 start = Vec3Add({100, 0, 0}, Vec3Scale(toCamera, 20.0f));
    // Solves the ray for z = -24. The start is at z of about -18.97, so another 5.3 along the ray
    // leads to the hit at (100, 8, -24).
    const Vec3 hit = Vec3Add(start, Vec3Scale(toCamera, (-24.0f - start.z) / toCamera.z));
    const Vec3 expected = Vec3Sub(hit, Vec3Scale(toCamera, 25.0f));
    // Wider than EPSILON, because the hit point here comes out of the collision code.
    EXPECT_NEAR(camera->Position.x, expected.x, 0.05f);
    EXPECT_NEAR(camera->Position.y, expected.y, 0.05f);
    EXPECT_NEAR(camera->Position.z, expected.z, 0.05f);
    // The wall moves the published position only; the pose wanted without an obstacle is kept
    // apart.
    ExpectNear(camera->unobstructedPosition, {100, 10, -30});
}

TEST_F(EntityCameraTest, TheMainViewMovesTheSoundListener) {
    ListenerAudio audio;
    camera->mode = 3;
    Frame(0.5f);
    EXPECT_FLOAT_EQ(audio.velocity.x, 9.0f); // not the main view

    camera->mainView = 1;
    Frame(0.5f);
    ExpectNear(audio.position, {100, 10, -30});
    // The listener moves from the origin to (100, 10, -30) in half a second. The velocity is the
    // old position minus the new one, divided by dt, so its sign is opposite to the movement.
    ExpectNear(audio.velocity, {-200, -20, 60});
    Quat facing = camera->storedRotation;
    // The listener faces the other way round from the stored camera rotation, by half a turn about
    // the up axis.
    QuatRotateAboutUp(facing, 3.1415927f);
    EXPECT_NEAR(audio.orientation.y, facing.y, EPSILON);
    EXPECT_NEAR(audio.orientation.w, facing.w, EPSILON);

    // A step of no time leaves the velocity.
    audio.position = {0, 0, 0};
    Frame(0.0f);
    ExpectNear(audio.velocity, {-200, -20, 60});
}

TEST_F(EntityCameraTest, DebugKeysOnTheMainViewSwitchTheMode) {
    struct Case {
        bool debug;
        std::uint8_t mainView;
        std::set<std::uint32_t> keys;
        std::uint32_t expected;
    };
    // A switch needs debug mode, the main view and the full key combination: 0x18 together with
    // 0x13 gives mode 15, while 0x18 alone leaves mode 3.
    const Case cases[] = {
        {true, 1, {0x2D}, 16}, {true, 1, {0x18, 0x13}, 15}, {true, 1, {0x18}, 3},
        {false, 1, {0x2D}, 3}, {true, 0, {0x2D}, 3},
    };
    const bool savedDebug = Application.debugMode;
    for (const Case& c : cases) {
        HeldKeys keys(c.keys);
        InputScope input(&keys);
        Application.debugMode = c.debug;
        camera->mainView = c.mainView;
        camera->mode = 3;
        float dt = 0.02f;
        // The payload of this message is a bare float, the frame time.
        camera->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
        EXPECT_EQ(camera->mode, c.expected);
    }
    Application.debugMode = savedDebug;
}

TEST(CamModeTest, DefaultsAndTheBlendBetweenProfiles) {
    const kxCamMode record;
    // A quarter of pi, the default field of view of 45 degrees in radians.
    EXPECT_NEAR(record.profileA[0], 0.785398f, 1e-6f);
    for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}) {
        EXPECT_FLOAT_EQ(record.profileA[k], 1.0f);
        EXPECT_FLOAT_EQ(record.profileB[k], 1.0f);
    }
    EXPECT_EQ(record.drawTarget, 1u);
    EXPECT_EQ(record.rigid, 0u);
    EXPECT_FLOAT_EQ(record.viewRotation.w, 1.0f);

    kxCamMode blended;
    blended.profileA[3] = 0.0f;
    blended.profileB[3] = 10.0f;
    // The blend is limited to 0 to 1 before it is used: -1 gives the first profile's 0, 2 gives
    // the second's 10, and 0.25 gives a quarter of the way, 2.5.
    for (auto [t, expected] : {std::pair{-1.0f, 0.0f}, {0.25f, 2.5f}, {2.0f, 10.0f}}) {
        blended.blend = t;
        EXPECT_FLOAT_EQ(blended.Param(3), expected);
    }
}

class CameraPresetTest : public FolderFixture {};

TEST_F(CameraPresetTest, SavedPresetsAreCentredBelowMode4AndReadBack) {
    struct Case {
        std::uint32_t mode;
        float expectedX;
    };
    // 0xFFFFFFFF counts as below 4, so the mode is compared as a signed number, where it is -1.
    const Case cases[] = {{2, 0.0f}, {0xFFFFFFFFu, 0.0f}, {4, 5.0f}};
    for (const Case& c : cases) {
        kxCamMode record;
        record.mode = c.mode;
        record.offset = {5, 3, -10};
        record.rotation = {0, 0.6f, 0, 0.8f};
        record.lookAt = {7, 1, 2};
        record.profileA[0] = 2.0f;
        ASSERT_TRUE(SaveCameraPreset(u"Cars\\Test\\2.CAM", record));
        // Saving changes the caller's record too: the sideways offset is cleared in memory and not
        // just in the file.
        EXPECT_FLOAT_EQ(record.offset.x, c.expectedX);

        const std::string bytes = folder.Read("Cars/Test/2.CAM");
        // 3 bytes of tag, 4 of version and ten floats: the offset, the rotation and the look-at
        // point.
        ASSERT_EQ(bytes.size(), 47u);
        EXPECT_EQ(bytes.substr(0, 3), "KX2");
        std::uint32_t version = 0;
        // Copied, because the version starts at byte 3, where a 32-bit read would not be aligned.
        std::memcpy(&version, bytes.data() + 3, 4);
        EXPECT_EQ(version, 3u);

        const kxCamMode loaded = LoadCameraPreset(u"Cars\\Test\\2.CAM", true);
        ExpectNear(loaded.offset, {c.expectedX, 3, -10});
        ExpectNear(loaded.lookAt, {c.expectedX == 0.0f ? 0.0f : 7.0f, 1, 2});
        EXPECT_FLOAT_EQ(loaded.rotation.y, 0.6f);
        // The profiles are not part of the file. The 2.0 set above is lost, and the loaded record
        // has the default.
        EXPECT_NEAR(loaded.profileA[0], 0.785398f, 1e-6f);
    }
}

TEST_F(CameraPresetTest, ShortOrForeignFilesCountAsMissing) {
    std::string whole(47, '\0');
    whole.replace(0, 3, "KX2");
    const float x = 4.0f;
    // Byte 7 follows the tag and the version, so this is the x of the offset. The version stays 0
    // here and the file still loads.
    std::memcpy(whole.data() + 7, &x, 4);
    folder.Write("Good.CAM", whole);
    folder.Write("Nine.CAM", whole.substr(0, 9));
    folder.Write("Cut.CAM", whole.substr(0, 46));
    folder.Write("Other.CAM", "KY2" + whole.substr(3));
    EXPECT_FLOAT_EQ(LoadCameraPreset(u"Good.CAM", true).offset.x, 4.0f);
    for (const char16_t* name : {u"Nine.CAM", u"Cut.CAM", u"Other.CAM", u"None.CAM"}) {
        // A new capture for each name, so a message about an earlier file cannot satisfy the
        // check.
        LogCapture log;
        const kxCamMode loaded = LoadCameraPreset(name, true);
        // Loading is all or nothing: Cut.CAM still holds the complete x of 4 and lacks just its
        // last byte, yet the defaults come back.
        EXPECT_FLOAT_EQ(loaded.offset.x, 0.0f);
        EXPECT_NEAR(loaded.profileA[0], 0.785398f, 1e-6f);
        EXPECT_TRUE(log.Contains(WString(name) + u" is missing!"));
    }
    LogCapture quiet;
    // The second argument decides whether a missing file is logged.
    LoadCameraPreset(u"None.CAM", false);
    EXPECT_FALSE(quiet.Contains(u"missing"));
}

} // namespace
