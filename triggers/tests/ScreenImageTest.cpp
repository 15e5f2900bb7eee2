/*
 * Tests the screen image, the text note and the show model: their timing, what they draw, what
 * they pass on to their targets and how their records are read. Objects are made in a
 * FakeTriggerGame, fired, reset or rendered by message, and stepped through the game's clock.
 * Sprite drawing is observed as vertices in a fake device, which needs UseSprites first. Model
 * drawing is observed in a RecordingModel, which has to be put in after the firing that creates
 * the model instance, because the next firing replaces it.
 */
#include "triggers/ScreenImage.h"

#include "core/Engine.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "render/Camera.h"
#include "render/ClipStack.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/TriggerRender.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/SpriteDevice.h"
#include "triggers/TriggerTarget.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Notes each draw's world matrix and pass; draws in every pass.
class RecordingModel : public Model {
public:
    RecordingModel() : Model(u"Models\\Recorded.KXM") {
        // No mesh is loaded, so the bounds are set by hand: a box from -1 to 1 on each axis around
        // the model's origin.
        centre = VEC3_ZERO;
        halfExtents = Vec3{1.0f, 1.0f, 1.0f};
    }
    void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t) override {
        draws.push_back({world, pass});
    }
    // Bit n stands for pass n. All bits are set by default, so a test that wants a pass refused
    // narrows passMask.
    std::uint32_t GetPassMask(std::uint32_t) override { return passMask; }
    struct DrawRecord {
        Matrix44 world;
        std::uint32_t pass;
    };
    std::vector<DrawRecord> draws;
    std::uint32_t passMask = 0xFFFFFFFFu;
};

// The matrix is a flat array of 16 floats with the translation in elements 12 to 14.
Vec3 Translation(const Matrix44& m) {
    return Vec3{m.m[12], m.m[13], m.m[14]};
}

class ScreenImageTest : public FolderFixture {
protected:
    // The screen size that the flat rectangle is measured against.
    ScreenImageTest() : device(640, 480) {}
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
    }
    void TearDown() override {
        // The scene goes first, while the renderer its objects may draw with still exists. The
        // global pointers are cleared before the renderer they point to is destroyed, so that no
        // later test finds a dangling one.
        game.scene.reset();
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
        FolderFixture::TearDown();
    }
    // Called only by tests that draw sprites; the others run with no video device set.
    void UseSprites() {
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        // The fake device loads no shaders: draws with none count as drawn.
        device.silentShader = reinterpret_cast<ShaderInstance*>(&silentTag);
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // The reset carries one byte without meaning; its handlers do not depend on the content.
    static void Reset(MessageHandler& trigger) {
        std::uint8_t unused = 0;
        trigger.HandleMessage(kxTriggerResetName.id, &unused, 1, 0);
    }
    // Packs pass and camera into the context the render handler expects. Without a camera there is
    // nothing to cull against, so placement does not decide whether something is drawn.
    static void Render(MessageHandler& object, std::int32_t pass, kxCamera* camera = nullptr) {
        RenderPassContext context = RenderPassContext::ForPass(camera, pass);
        object.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    // The three lengths change after construction, so Elapsed has to be moved to the new total as
    // well. An image is idle once Elapsed has reached that total; a smaller value would leave it
    // in the middle of a show.
    kxScreenImage& Image(float fadeIn, float wait, float fadeOut) {
        kxScreenImage& image = game.Make<kxScreenImage>();
        image.FadeIn = fadeIn;
        image.Wait = wait;
        image.FadeOut = fadeOut;
        image.Elapsed = image.TotalLength();
        image.targets = {game.Make<Recorder>("after").id};
        return image;
    }
    // Replaces the show model's instance by a recording one.
    static RecordingModel& Record(kxShowModel& show) {
        // The show model owns its instance, so the old one is deleted and the new one must come
        // from new. The returned reference ends with the next firing, a reset or the show model
        // itself.
        delete show.ModelInstance;
        auto* recording = new RecordingModel();
        show.ModelInstance = recording;
        return *recording;
    }

    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    int silentTag = 0;
    FakeTriggerGame game;
};

TEST_F(ScreenImageTest, TheFadeFactorOverTheShow) {
    // The phases end at 1, 3 and 7 seconds. At 0.25 the factor is 0.25 / 1; through the hold it
    // stays 1; at 5 it is (7 - 5) / 4 = 0.5. The end itself is already outside, so 7.0 draws
    // nothing.
    kxScreenImage& image = Image(1.0f, 2.0f, 4.0f);
    const struct {
        float elapsed;
        bool drawn;
        float factor;
    } cases[] = {{0.0f, true, 0.0f}, {0.25f, true, 0.25f}, {1.0f, true, 1.0f},  {2.9f, true, 1.0f},
                 {3.0f, true, 1.0f}, {5.0f, true, 0.5f},   {7.0f, false, 0.0f}, {10001.0f, false, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        image.Elapsed = c.elapsed;
        float factor = -1.0f;
        EXPECT_EQ(image.FadeFactor(factor), c.drawn);
        // The factor has no promised value when nothing is drawn, so it is left unchecked then.
        if (c.drawn) {
            EXPECT_FLOAT_EQ(factor, c.factor);
        }
    }
}

TEST_F(ScreenImageTest, ANewImageIsIdleAndAFiringRunsItsShowOnTheScaledStep) {
    // The hold ends at 0.5 + 1.0 = 1.5 seconds and the whole show at 2.0.
    kxScreenImage& image = Image(0.5f, 1.0f, 0.5f);
    EXPECT_FALSE(image.Showing());
    game.timeScale = 0.5f;
    Fire(image);
    EXPECT_EQ(image.Elapsed, 0.0f);
    // Five steps bring the clock to 1.25, short of the 1.5 at which the targets are fired. The
    // sixth step lands on it, so reaching the end of the hold is enough.
    for (int i = 0; i < 5; ++i) {
        game.Step(0.5f); // 0.25 s of the image's clock each
    }
    EXPECT_TRUE(ReceivedLog().empty());
    game.Step(0.5f);
    // The target gets the image's own id as the value.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", image.id}}));
    // Four more steps reach 2.5, past the end at 2.0. The fade-out must finish without a second
    // firing.
    for (int i = 0; i < 4; ++i) {
        game.Step(0.5f);
    }
    EXPECT_FALSE(image.Showing());
    EXPECT_EQ(ReceivedLog().size(), 1u);
    image.enabled = 0;
    Fire(image);
    EXPECT_FALSE(image.Showing());
}

TEST_F(ScreenImageTest, AResetSkipsToTheFadeOutAndOneInTheFadeOutFiresAgain) {
    // HoldEnd is 100.5 here. Without the reset, the steps below would stay deep inside the hold
    // and never fire.
    kxScreenImage& image = Image(0.5f, 100.0f, 2.0f);
    Reset(image); // idle: ignored
    EXPECT_FALSE(image.Showing());
    Fire(image);
    game.Step(1.0f);
    Reset(image);
    game.Step(0.1f);
    EXPECT_EQ(ReceivedLog().size(), 1u);
    // The expected time puts the reset a thousandth of a second before the end of the hold:
    // 100.499 + 0.1 = 100.599. The step then crosses 100.5 as an ordinary one would, and that
    // crossing fires the targets.
    EXPECT_NEAR(image.Elapsed, image.HoldEnd() + 0.099f, 1e-3f);
    game.Step(1.0f);
    // The clock stands at about 101.6, inside the fade-out. This reset takes it back to just
    // before 100.5, so the fade-out starts over and the crossing fires a second time.
    Reset(image);
    game.Step(0.1f);
    EXPECT_EQ(ReceivedLog().size(), 2u);
    float factor = 0.0f;
    ASSERT_TRUE(image.FadeFactor(factor));
    // 0.099 of the 2 second fade-out has passed, so about 0.95 of the image is left.
    EXPECT_NEAR(factor, 1.0f - 0.099f / 2.0f, 1e-3f);
}

TEST_F(ScreenImageTest, DrawsAFlatRectangleOverTheScreenInPass28OnlyAndPopsItsClip) {
    UseSprites();
    kxScreenImage& image = Image(1.0f, 5.0f, 1.0f);
    image.Color = {0.2f, 0.4f, 0.6f, 0.8f};
    Fire(image);
    game.Step(0.5f);
    image.enabled = 0; // drawing does not look at it
    // Drawing pushes a clip of its own; the depth must be the same afterwards, in the passes that
    // draw and in those that do not.
    const std::size_t depth = ClipStack.size();
    for (std::int32_t pass : {27, 29, 31, 28, 28}) {
        Render(image, pass);
    }
    EXPECT_EQ(ClipStack.size(), depth);
    // Five passes are rendered and only the two calls with 28 draw. The second shows that drawing
    // does not use up the image.
    ASSERT_EQ(device.draws.size(), 2u);
    const fake::DrawCall& draw = device.draws[0];
    ASSERT_GE(draw.vertices.size(), 4u);
    // Starts with the extremes the wrong way round, so the first vertex sets all four. The corners
    // can then come in any order.
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (std::size_t i = 0; i < 4; ++i) {
        left = std::min(left, draw.vertices[i].x);
        top = std::min(top, draw.vertices[i].y);
        right = std::max(right, draw.vertices[i].x);
        bottom = std::max(bottom, draw.vertices[i].y);
    }
    EXPECT_NEAR(left, 0.0f, 1.0f);
    EXPECT_NEAR(top, 0.0f, 1.0f);
    EXPECT_NEAR(right, 640.0f, 1.0f);
    EXPECT_NEAR(bottom, 480.0f, 1.0f);
    // Half way through the fade-in: the alpha is halved.
    EXPECT_NEAR(draw.vertices[0].a, 0.4f, 1e-4f);
    // Green keeps its full 0.4: the fade scales the alpha alone and does not darken the colour.
    EXPECT_NEAR(draw.vertices[0].g, 0.4f, 1e-4f);
}

TEST_F(ScreenImageTest, OlderVersionsLackTheSparesAndTheVolumeLink) {
    for (std::uint32_t version : {1u, 13u, 14u}) {
        SCOPED_TRACE(version);
        DumpBytes dump;
        dump.Header(version, 1).Object(0, kxScreenImageName.id);
        // The part that all versions share: three lengths, four colour components, then the image
        // and shader names. The values differ, so that a field read out of order shows up.
        dump.F32(1.0f)
            .F32(2.0f)
            .F32(3.0f)
            .F32(0.1f)
            .F32(0.2f)
            .F32(0.3f)
            .F32(0.4f)
            .Str("Title.KXT")
            .Str("S.KXS");
        // The four spare words are absent in version 1 only, and the byte for the volume link
        // arrives with 14. Version 13 sits between the two conditions and has the spares without
        // the byte.
        if (version != 1) {
            dump.F32(5.0f).F32(6.0f).U32(7).U32(8);
        }
        if (version >= 14) {
            dump.U8(0);
        }
        dump.Base(0);
        folder.Write("Image.kxScript", dump.bytes);
        TestScene scene;
        // Starts as true, so the check below also proves that the reader reported success.
        bool failed = true;
        const auto roots = ReadDump(u"Image.kxScript", scene, nullptr, &failed);
        ASSERT_FALSE(failed);
        auto* image = dynamic_cast<kxScreenImage*>(scene.Find(roots.at(0)));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Wait, 2.0f);
        EXPECT_EQ(image->Color[3], 0.4f);
        EXPECT_EQ(image->Image, u"Title.KXT");
        EXPECT_EQ(image->Shader, u"S.KXS");
        // What a record lacks keeps its default: 18 for SpareA, 0 for SpareVec2 and 1 for
        // LinkFXVolume. The stored byte is 0, which tells it apart from that default.
        EXPECT_EQ(image->SpareA, version == 1 ? 18u : 7u);
        EXPECT_EQ(image->SpareVec2.y, version == 1 ? 0.0f : 6.0f);
        EXPECT_EQ(image->LinkFXVolume, version >= 14 ? 0 : 1);
        EXPECT_FALSE(image->Showing());
        EXPECT_EQ(image->header.rect[3], 4);
    }
}

TEST_F(ScreenImageTest, ATextNoteRelaysTheValueItReceived) {
    kxTextNote& note = game.Make<kxTextNote>();
    note.targets = {game.Make<Recorder>("after").id};
    // As the host, the note also sends its firing to the peers, once and under its own id.
    game.host = true;
    Fire(note, 7);
    // The 7 goes through unchanged, unlike the screen image, which sends its own id.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", 7}}));
    ASSERT_EQ(game.peerLog.size(), 1u);
    EXPECT_EQ(game.peerLog[0].objectId, note.id);
    note.enabled = 0;
    Fire(note, 8);
    EXPECT_EQ(ReceivedLog().size(), 1u);
}

TEST_F(ScreenImageTest, AShowModelDrawsOncePerAnsweringTargetAndSkipsTheDestroyed) {
    kxShowModel& show = game.Make<kxShowModel>();
    show.Offset = Vec3{0.0f, 5.0f, 0.0f};
    FakeSpawner& subject = game.Make<FakeSpawner>();
    FakeCar& alive = MakeCar(game, Vec3{10.0f, 0.0f, 0.0f});
    FakeCar& wrecked = MakeCar(game, Vec3{20.0f, 0.0f, 0.0f});
    // No hit points left marks the car as destroyed, so it gets no draw.
    wrecked.hitPoints = 0.0f;
    kxTriggerTarget& marker = game.Make<kxTriggerTarget>();
    marker.Position = Vec3{30.0f, 0.0f, 0.0f};
    FakeDriver& silent = *new FakeDriver();
    game.scene->Add(&silent);
    subject.entities = {alive.id, wrecked.id, marker.id, silent.id};
    // The second spawner has no entities and 4242 names no object; both must be passed over
    // without ending the loop.
    show.Subjects = {subject.id, game.Make<FakeSpawner>().id, 4242};
    Render(show, 5); // nothing before the firing
    Fire(show, 3);
    Fire(show, 3); // the first instance goes
    // Taken only after the second firing, because each firing makes a new instance and would throw
    // the recorder away.
    RecordingModel& model = Record(show);
    Render(show, 5);
    // Of the four entities the wrecked car drops out. The car, the marker and the silent driver
    // remain, in the order of the list, and Offset raises each by 5.
    ASSERT_EQ(model.draws.size(), 3u);
    EXPECT_EQ(Translation(model.draws[0].world).x, 10.0f);
    EXPECT_EQ(Translation(model.draws[1].world).x, 30.0f);
    EXPECT_EQ(Translation(model.draws[0].world).y, 5.0f);
    // The one that answers neither keeps the last placement.
    EXPECT_EQ(Translation(model.draws[2].world).x, 30.0f);
    EXPECT_EQ(model.draws[0].pass, 5u);

    // Behind the camera, or in a pass the model does not draw in: nothing.
    model.draws.clear();
    kxCamera camera;
    camera.SetViewport(0, 0, 640, 480);
    camera.Position = Vec3{0.0f, 0.0f, 100.0f};
    camera.Update();
    // With no rotation, the camera at z = 100 looks towards smaller z: 50 is in front of it and
    // 300 behind.
    alive.position = Vec3{0.0f, 0.0f, 50.0f};
    marker.Position = Vec3{0.0f, 0.0f, 300.0f};
    subject.entities = {alive.id, marker.id};
    Render(show, 5, &camera);
    ASSERT_EQ(model.draws.size(), 1u);
    EXPECT_EQ(Translation(model.draws[0].world).z, 50.0f);
    // Only bit 4 is left, so pass 5 is refused although the car is in view. The count stays at the
    // 1 from the render before.
    model.passMask = 1u << 4;
    Render(show, 5, &camera);
    EXPECT_EQ(model.draws.size(), 1u);
}

TEST_F(ScreenImageTest, AShowModelWithoutSubjectsDrawsAtItsPlacementAndGoesOnAReset) {
    kxShowModel& show = game.Make<kxShowModel>();
    show.Offset = Vec3{1.0f, 2.0f, 3.0f};
    show.targets = {game.Make<Recorder>("after").id};
    Fire(show, 9);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", 9}}));
    RecordingModel& model = Record(show);
    kxCamera camera;
    camera.Update();
    Render(show, 2, &camera);
    ASSERT_EQ(model.draws.size(), 1u);
    // With no subject to add to, Offset alone is the placement.
    EXPECT_EQ(Translation(model.draws[0].world).z, 3.0f);
    // The reset deletes the instance, so the model reference above must not be used from here on.
    Reset(show);
    EXPECT_EQ(show.ModelInstance, nullptr);
    // Rendering without an instance has to return quietly; there is nothing left to count.
    Render(show, 2, &camera);
}

TEST_F(ScreenImageTest, AsATriggerTheShowModelDrawsAtEachSubjectsPlacement) {
    kxShowModel& show = game.Make<kxShowModel>();
    kxTriggerRender render;
    render.passIndex = 6;
    // This message creates the instance by itself, without a firing. With no recorder in place
    // yet, the first one serves only that purpose.
    show.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    ASSERT_NE(show.ModelInstance, nullptr);
    RecordingModel& model = Record(show);
    kxTriggerTarget& marker = game.Make<kxTriggerTarget>();
    marker.Position = Vec3{0.0f, 0.0f, 7.0f};
    show.Subjects = {marker.id, game.Make<FakeSpawner>().id};
    show.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    // A subject is asked for its own placement here, not for entities it holds. The marker answers
    // and the spawner does not, which leaves one draw.
    ASSERT_EQ(model.draws.size(), 1u);
    EXPECT_EQ(Translation(model.draws[0].world).z, 7.0f);
    EXPECT_EQ(model.draws[0].pass, 6u);
    EXPECT_TRUE(ReceivedLog().empty());
}

TEST_F(ScreenImageTest, FiringAShowModelMovesTheCameraToTheMeshCamera) {
    kxm::MemoryFiles files;
    kxm::File file = kxm::BoxFile("Plain.KXS");
    file.cameras.push_back({"Shot", false, 60.0f});
    files.Add("Shot.KXM", file.Write());
    // The plain mesh has no camera. Firing its show model must leave the position and the field of
    // view as set below.
    files.Add("Plain.KXM", kxm::BoxFile("Plain.KXS").Write());
    kxCamera camera;
    camera.Position = Vec3{9.0f, 9.0f, 9.0f};
    camera.SetFov(1.0f);
    game.camera = &camera;
    kxShowModel& plain = game.Make<kxShowModel>();
    plain.Model = u"Plain.KXM";
    Fire(plain);
    EXPECT_EQ(camera.Position.x, 9.0f);
    EXPECT_EQ(camera.Fov, 1.0f);

    kxShowModel& show = game.Make<kxShowModel>();
    show.Model = u"Shot.KXM";
    Fire(show);
    EXPECT_EQ(camera.Position.x, 0.0f);
    // The mesh holds the angle in degrees and the camera in radians: 60 degrees become about
    // 1.047.
    EXPECT_NEAR(camera.Fov, 60.0f * PI / 180.0f, 1e-6f);
    // Roll about +Z, pitch about -X, yaw about +Y, each applied before what came, then the conjugate.
    Quat q = Quat::FromAxisAngle(Vec3{0.0f, 0.0f, 1.0f}, PI / 2.0f);
    q = QuatMultiply(Quat::FromAxisAngle(Vec3{-1.0f, 0.0f, 0.0f}, -PI / 2.0f), q);
    q = QuatMultiply(Quat::FromAxisAngle(Vec3{0.0f, 1.0f, 0.0f}, PI / 2.0f), q);
    // The conjugate of a unit quaternion is its inverse: x, y and z change sign and w stays.
    EXPECT_NEAR(camera.Rotation.x, -q.x, 1e-5f);
    EXPECT_NEAR(camera.Rotation.y, -q.y, 1e-5f);
    EXPECT_NEAR(camera.Rotation.z, -q.z, 1e-5f);
    EXPECT_NEAR(camera.Rotation.w, q.w, 1e-5f);
    // The camera and the files are locals and end before TearDown runs, so the scene that uses
    // them has to go here.
    game.scene.reset();
}

TEST_F(ScreenImageTest, Version15HoldsOneSubjectReference) {
    for (std::uint32_t version : {15u, 16u}) {
        SCOPED_TRACE(version);
        DumpBytes dump;
        dump.Header(version, 1).Object(0, kxShowModelName.id);
        dump.Str("Models\\Arrow.KXM").U8(1);
        if (version >= 16) {
            // From version 16 on a count precedes the references. The second one is empty and
            // still takes its place in Subjects, so the list has two entries.
            dump.U32(2).Object(1, kxTriggerTargetName.id).F32(1).F32(2).F32(3);
            dump.F32(0).F32(0).F32(0).F32(1).Empty(2).Base(0).Empty(3);
        } else {
            // Version 15 has no count: the single reference follows the collision byte directly.
            dump.Object(1, kxTriggerTargetName.id).F32(1).F32(2).F32(3);
            dump.F32(0).F32(0).F32(0).F32(1).Empty(2).Base(0);
        }
        // Offset and rotation come after the subjects. Reading 6 and 1 back shows that the
        // subjects took exactly their own bytes.
        dump.F32(4.0f).F32(5.0f).F32(6.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f).Base(0);
        folder.Write("Show.kxScript", dump.bytes);
        TestScene scene;
        bool failed = true;
        const auto roots = ReadDump(u"Show.kxScript", scene, nullptr, &failed);
        ASSERT_FALSE(failed);
        auto* show = dynamic_cast<kxShowModel*>(scene.Find(roots.at(0)));
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->Collision, 1);
        ASSERT_EQ(show->Subjects.size(), version >= 16 ? 2u : 1u);
        EXPECT_NE(dynamic_cast<kxTriggerTarget*>(scene.Find(show->Subjects[0])), nullptr);
        EXPECT_EQ(show->Offset.z, 6.0f);
        EXPECT_EQ(show->Rotation.w, 1.0f);
    }
}

} // namespace
