/*
 * Drives a track arrow and a post by sending them update, visibility, reset and render messages
 * directly, then reads their public fields. The fixture wires a fake game to its own scene, shader
 * scope and camera, and supplies a two-part mesh. The arrow is checked through the matrix it holds
 * after SetupShader, the post through its flash, cooldown, hit points and visibility answer.
 * Console variables, the HUD direction hook and the video and renderer pointers are global, so
 * they have to be put back after use.
 */
#include "world/objects/PostAndArrow.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "render/tests/SpriteDevice.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/render/WorldRecords.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/VisTest.h"

#include <gtest/gtest.h>

namespace {

void Update(MessageHandler& target, float dt) {
    kxUpdatePayload update{dt};
    target.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
}

class PostAndArrowTest : public ::testing::Test {
protected:
    void SetUp() override {
        game.scene = &game.contextScene;
        game.worldShaderScope = &scope;
        game.camera = &camera;
        camera.Update();
        mesh.box = Box{{0, 0, 0}, {1, 1, 1}};
        mesh.parts.resize(2);
    }
    void TearDown() override {
        // Both settings outlive the fixture. A leftover hook would change the direction that the
        // arrow test expects when there are no HUD windows.
        ConsoleVariables.Set(u"TrackArrowAnimation", u"0");
        LastHudWindowDirection() = nullptr;
    }

    ShaderVarSet scope;
    WorldMesh mesh;
    kxCamera camera;
    // Declared last and so destroyed first, while the scope, mesh and camera that it and its
    // objects point to still exist.
    FakeWorldGame game;
};

TEST_F(PostAndArrowTest, ArrowScrollsInQuarterStepsAndPointsTheRaceWay) {
    auto* arrow = new kxTrackArrow(game);
    game.contextScene.Add(arrow);
    arrow->mesh = &mesh;
    arrow->AfterPlacement();
    EXPECT_EQ(arrow->customDraw, 1);
    // ASSERT ends the test here if a variable is missing, before any shader setup runs.
    ASSERT_NE(scope.FindVariable(arrow->offsetId), nullptr);
    ASSERT_NE(scope.FindVariable(arrow->matrixId), nullptr);

    // The offset is minus the time, rounded down to a quarter: 1.3 holds five whole quarters,
    // giving -1.25, and 0.2 holds none. 2.0 gives -2.0, so the offset does not wrap at 1. With the
    // animation off it stays 0.
    struct Case {
        const char16_t* animation;
        float time;
        float offset;
    } cases[] = {{u"1", 1.3f, -1.25f}, {u"1", 2.0f, -2.0f}, {u"0", 1.3f, 0.0f}, {u"1", 0.2f, 0.0f}};
    for (const Case& c : cases) {
        ConsoleVariables.Set(u"TrackArrowAnimation", c.animation);
        // Restarts the clock so that each case measures its own time; otherwise 2.0 would follow
        // on from 1.3.
        arrow->timer = 0.0f;
        Update(*arrow, c.time);
        arrow->SetupShader(nullptr);
        EXPECT_FLOAT_EQ(arrow->arrowMatrix.At(0, 2), c.offset) << c.time;
        EXPECT_FLOAT_EQ(arrow->arrowMatrix.At(0, 0), 1.0f); // no HUD windows
        EXPECT_FLOAT_EQ(arrow->arrowMatrix.At(1, 1), 1.0f);
    }
    LastHudWindowDirection() = [](std::int32_t& direction) {
        direction = -1;
        return true;
    };
    EXPECT_FLOAT_EQ(kxTrackArrow::Direction(), -1.0f);
    // A hook that returns false counts as no answer, and the direction falls back to 1.
    LastHudWindowDirection() = [](std::int32_t&) { return false; };
    EXPECT_FLOAT_EQ(kxTrackArrow::Direction(), 1.0f);
}

TEST_F(PostAndArrowTest, PostUpdateVisibilityAndFlash) {
    auto* post = new kxFlitsPaal(game, u"");
    VarTree properties;
    properties.Set(u"HP", u"10");
    post->LoadProperties(properties);
    post->mesh = &mesh;
    post->position = {0, 0, -3000};
    post->bounds = Box{post->position, {1, 1, 1}};
    post->alphaNear = 100000.0f;
    game.contextScene.Add(post);
    EXPECT_TRUE(post->IsA(kxDamageObjectName.id));
    EXPECT_EQ(post->cooldown, -5.0f);

    // The flash fades by 0.25 a second, so 2 seconds take 1.0 to 0.5. Another 4 seconds would give
    // -0.5 without the clamp. The cooldown rises by the elapsed time, from -5 to -3.
    post->flash = 1.0f;
    Update(*post, 2.0f);
    EXPECT_FLOAT_EQ(post->flash, 0.5f);
    EXPECT_FLOAT_EQ(post->cooldown, -3.0f);
    Update(*post, 4.0f);
    EXPECT_EQ(post->flash, 0.0f); // never below 0

    // Out of the frustum: only a flash within 1000 units makes it visible.
    struct Case {
        float flash;
        float z;
        std::uint8_t visible;
    } cases[] = {{0.0f, -999.0f, 0}, {0.5f, -999.0f, 1}, {0.5f, -1001.0f, 0}};
    for (const Case& c : cases) {
        post->flash = c.flash;
        // Position and bounds are set apart on purpose: the position decides the distance for the
        // flash, the bounds decide the frustum test.
        post->position = {0, 0, c.z};
        post->bounds = Box{{0, 0, 3000}, {1, 1, 1}}; // behind the camera
        kxVisTest test;
        test.camera = &camera;
        // Starts at 1, so an expected 0 must have been written by the post.
        test.visible = 1;
        post->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
        EXPECT_EQ(test.visible, c.visible) << c.flash << " " << c.z;
    }
    kxVisTest own;
    own.camera = &post->camera;
    // 7 is neither of the usual answers, so finding it again proves the field was not written.
    own.visible = 7;
    post->HandleMessage(kxVisTestName.id, &own, sizeof own, 0);
    EXPECT_EQ(own.visible, 7); // its own camera's views are ignored

    // Without hit points the flash goes out at once; at the normal rate 0.1 seconds would leave
    // 0.975.
    post->hitPoints = 0.0f;
    post->flash = 1.0f;
    Update(*post, 0.1f);
    EXPECT_EQ(post->flash, 0.0f);
    kxGameReset reset;
    post->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(post->cooldown, -5.0f);
    // The reset brings back the HP value loaded from the properties, not the 0 set above.
    EXPECT_FLOAT_EQ(post->hitPoints, 10.0f);
}

TEST_F(PostAndArrowTest, ThePassThirtyFlashStaysUndrawnWhileTheLevelIsZero) {
    fake::SpriteDevice device(64, 48);
    EngineVideo* savedVideo = Engine.video;
    Engine.video = &device;
    auto renderer = std::make_unique<SpriteRenderer>(&device);
    device.scope = renderer.get();
    SpriteRenderer* savedRenderer = TheSpriteRenderer;
    TheSpriteRenderer = renderer.get();

    auto* post = new kxFlitsPaal(game, u"");
    game.contextScene.Add(post);
    RenderPassContext context = RenderPassContext::ForPass(&camera, kxFlitsPaal::FLASH_PASS);
    // No flash is ever started here, so three rounds of update and render must leave the device
    // without a draw.
    for (int frame = 0; frame < 3; ++frame) {
        Update(*post, 0.5f);
        post->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    EXPECT_EQ(post->flash, 0.0f);
    EXPECT_TRUE(device.draws.empty());

    // The global pointer is restored before the renderer is destroyed, and the device stays
    // installed until the renderer is gone. The checks above are EXPECTs, so a failure there still
    // reaches this cleanup.
    TheSpriteRenderer = savedRenderer;
    renderer.reset();
    Engine.video = savedVideo;
}

} // namespace
