// The drawn world's support objects: the lookup textures and dirt-map matrix of kxRenderUtils, the
// screen matrices of kxAlphaBlend, the ad service's frame of updated ids, and what GameWorld's
// construction and Init make.

#include "world/render/RenderUtils.h"

#include "core/UpdatePayload.h"
#include "core/tests/LogCapture.h"
#include "render/ShaderDefine.h"
#include "world/WorldHooks.h"
#include "world/objects/Lumo.h"
#include "world/render/AlphaBlend.h"
#include "world/tests/GameWorldFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Builds the render support objects on a null device, or takes those the world made, and reads
// back their texture bytes, matrices and registered shader variables. Objects that work by
// messages are sent contexts with a chosen camera, pass and technique key, to show which of them
// cause an update and which are ignored. Two tests replace the device first, since the results
// depend on its shader model or back buffer size. The last one puts its own functions into the
// global creation slots and must empty them again.
const RegistryName slotProbeName("kxTestSlotProbe");
// Has no behaviour of its own; the slot test finds these objects in the scene by their type.
class RenderProbeFor : public EngineObject<RenderProbeFor, MessageHandler, slotProbeName> {};

class RenderUtilsTest : public GameWorldFixture {
protected:
    // The bytes of a one-row texture.
    static std::vector<std::uint8_t> Row(VideoResource& texture, std::int32_t width,
                                         std::int32_t bytesPerTexel) {
        // Only one row is locked, so the pitch does not matter. The bytes are copied out before
        // Unlock, after which the pointer may no longer be used.
        const LockedRect locked = texture.Lock({0, 0, width, 1}, 0);
        const auto* bits = static_cast<const std::uint8_t*>(locked.bits);
        std::vector<std::uint8_t> row(bits, bits + width * bytesPerTexel);
        texture.Unlock(0);
        return row;
    }
    static bool Registered(ShaderVarSet& set, const char16_t* name) {
        return set.FindVariable(ShaderVarSet::GetVariableId(name)) != nullptr;
    }
};

TEST_F(RenderUtilsTest, RampsHoldTheirSampleValues) {
    ShaderVarSet scope;
    kxRenderUtils utils(*game, scope);
    EXPECT_EQ(CurrentRenderUtils, &utils);
    ASSERT_NE(utils.sqrtTexture, nullptr);
    ASSERT_NE(utils.acosTexture, nullptr);
    const auto root = Row(*utils.sqrtTexture, 2048, 1);
    // The values fit the square root of i / 2047 times 255, cut and not rounded: texel 512 gives
    // 127.53 and holds 127. Dividing by 2047 is what lets the last texel reach the full 255.
    const std::uint8_t roots[] = {0, 90, 127, 156, 180, 201, 220, 238};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(root[static_cast<std::size_t>(i) * 256], roots[i]) << i;
    }
    EXPECT_EQ(root[2047], 255);
    const auto arc = Row(*utils.acosTexture, 256, 1);
    // The values fit acos(i / 255) over a quarter turn, times 255 and cut: texel 128 gives about
    // 169.6 and holds 169. The ramp falls from 255 at a cosine of 0 to 0 at a cosine of 1.
    const std::uint8_t arcs[] = {255, 234, 213, 192, 169, 144, 116, 80};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(arc[static_cast<std::size_t>(i) * 32], arcs[i]) << i;
    }
    EXPECT_EQ(arc[255], 0);
    for (const char16_t* name :
         {u"NormalizeMapSigned", u"FFFogTex", u"SqrtTex", u"ProjTex", u"ACosTex", u"DirtMapMatrix"}) {
        EXPECT_TRUE(Registered(scope, name)) << NarrowString(name).get();
    }
    const auto& defines = GlobalShaderDefines();
    EXPECT_NE(std::find(defines.begin(), defines.end(), ShaderDefine{u"UNSIGNED_CUBEMAP", u"1"}),
              defines.end());
    EXPECT_NE(utils.boxIndices, nullptr);
    // Six faces of two triangles with three indices each.
    EXPECT_EQ(utils.boxIndices->indexCount, 36u);
}

TEST_F(RenderUtilsTest, FaceZeroCentreFacesAlongX) {
    std::vector<float> texels(256 * 256 * 4, 0.0f);
    FillCubeFace(0, texels.data(), 256, 4, true, false);
    const float* centre = &texels[(128 * 256 + 128) * 4];
    // The direction (1, 0, 0) moved from the range -1..1 to 0..1 is (1, 0.5, 0.5), or about (255,
    // 128, 128) in bytes. The tolerance of 1 covers the texel lying half a step off the true
    // centre.
    const int expected[3] = {255, 128, 128};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(centre[c] * 255.0f, static_cast<float>(expected[c]), 1.0f) << c;
    }
    EXPECT_EQ(centre[3], 0.0f); // the fourth component is not written
    // Filled with 9 so that a component left unwritten would show.
    std::vector<float> two(4 * 4 * 2, 9.0f);
    FillCubeFace(4, two.data(), 4, 2, false, true);
    // Texel 2 of 4 has its centre at 2.5 / 4 * 2 - 1 = 0.25 on both axes, so the unit vector's z
    // is 1 / sqrt(1 + 0.0625 + 0.0625), about 0.943.
    EXPECT_NEAR(two[(2 * 4 + 2) * 2], 0.94f, 0.01f); // z of +Z's face near its centre
    EXPECT_EQ(two[(2 * 4 + 2) * 2 + 1], 0.0f);
}

TEST_F(RenderUtilsTest, PixelShader11GivesOnlyTheNormalisationMapAndFog) {
    // The game is dropped and made anew around the device change, so that it and the utilities
    // under test both see shader model 1.1.
    game.reset();
    MakeDevice(d3d9::SHADER_MODEL_1_1);
    Engine.video = video.get();
    game = std::make_unique<FakeWorldGame>();
    ShaderVarSet scope;
    kxRenderUtils utils(*game, scope);
    EXPECT_TRUE(Registered(scope, u"NormalizeMapSigned"));
    EXPECT_TRUE(Registered(scope, u"FFFogTex"));
    for (const char16_t* name : {u"SqrtTex", u"ProjTex", u"ACosTex"}) {
        EXPECT_FALSE(Registered(scope, name)) << NarrowString(name).get();
    }
}

TEST_F(RenderUtilsTest, TheDirtMapFollowsTheCameraOnlyInPassZeroWithTheDefaultTechnique) {
    ShaderVarSet scope;
    kxRenderUtils utils(*game, scope);
    // Away from the origin, so that the last checks also prove that the camera's position cancels
    // out of the result.
    camera.Position = {100, 200, 300};
    camera.Update();
    RenderPassContext other = RenderPassContext::ForPass(&camera, 1);
    utils.HandleMessage(kxRenderName.id, &other, sizeof other, 0);
    RenderPassContext keyed = RenderPassContext::ForPass(&camera, 0);
    keyed.techniqueKey = 5;
    utils.HandleMessage(kxRenderName.id, &keyed, sizeof keyed, 0);
    // Still 1 after both messages. A computed matrix divides by 1000, so its rotation entries
    // could not be larger than 0.001.
    EXPECT_EQ(utils.dirtMap.At(0, 0), 1.0f);
    RenderPassContext first = RenderPassContext::ForPass(&camera, 0);
    utils.HandleMessage(kxRenderName.id, &first, sizeof first, 0);
    // A view-space point times the untransposed matrix: (world z, world x, world y) / 1000.
    const Matrix44 m = Matrix44Transpose(utils.dirtMap);
    // The point goes into view space and then through the dirt matrix, which must undo the view:
    // (10, 20, 30) becomes (30, 10, 20) / 1000.
    const Vec3 world = {10, 20, 30};
    const Vec3 viewPoint = Matrix44TransformCoord(camera.View, world);
    const Vec3 dirt = Matrix44TransformCoord(m, viewPoint);
    EXPECT_NEAR(dirt.x, 0.030f, 1e-4f);
    EXPECT_NEAR(dirt.y, 0.010f, 1e-4f);
    EXPECT_NEAR(dirt.z, 0.020f, 1e-4f);
}

TEST_F(RenderUtilsTest, AlphaBlendMatricesFollowTheBackBufferAndThePassZeroCamera) {
    const Matrix44 b = ScreenBiasMatrix(800, 600);
    // Half the screen plus half a texel: 0.5 + 0.5 / 800 = 0.500625, and 0.5 + 0.5 / 600 =
    // 0.5008333 for the height. The y scale is negative because texture rows run downward while
    // clip space y runs upward.
    EXPECT_FLOAT_EQ(b.At(3, 0), 0.500625f);
    EXPECT_FLOAT_EQ(b.At(3, 1), 0.5008333f);
    EXPECT_EQ(b.At(1, 1), -0.5f);

    // The order matters: the game goes while the device it was built on still exists, then the
    // device. The new one must be in Engine.video before kxAlphaBlend is made, since its matrix
    // depends on the 800 x 600 size.
    game.reset();
    video.reset();
    video = MakeNullDevice(&log, d3d9::SHADER_MODEL_3_0, {800, 600});
    Engine.video = video.get();
    ShaderVarSet scope;
    kxAlphaBlend blend(scope);
    EXPECT_EQ(CurrentAlphaBlend, &blend);
    EXPECT_FLOAT_EQ(blend.lightMatrix.At(0, 3), 0.500625f); // transposed
    EXPECT_FLOAT_EQ(blend.lightMatrix.At(1, 3), 0.5008333f);
    camera.Update();
    RenderPassContext second = RenderPassContext::ForPass(&camera, 1);
    blend.HandleMessage(kxRenderName.id, &second, sizeof second, 0);
    EXPECT_EQ(blend.lightProjMatrix.At(3, 0), 0.0f);
    RenderPassContext first = RenderPassContext::ForPass(&camera, 0);
    blend.HandleMessage(kxRenderName.id, &first, sizeof first, 0);
    // Projection first, then the bias. Unlike lightMatrix, this product is compared entry by entry
    // without transposing.
    const Matrix44 expected = Matrix44Multiply(camera.Projection, b);
    EXPECT_FLOAT_EQ(blend.lightProjMatrix.At(2, 0), expected.At(2, 0));
    EXPECT_FLOAT_EQ(blend.lightProjMatrix.At(0, 0), expected.At(0, 0));

    video->backBufferWidth = 400;
    video->backBufferHeight = 300;
    // A changed back buffer size takes effect through the reset: 0.5 + 0.5 / 400 = 0.50125.
    blend.OnDeviceReset(video.get());
    EXPECT_FLOAT_EQ(blend.lightMatrix.At(0, 3), 0.50125f);
}

TEST_F(RenderUtilsTest, PendingAdIdsLastOneFrame) {
    kxLumo& lumo = *CurrentLumo;
    // One frame as the service sees it: a render message for the given view and pass, followed by
    // an update.
    auto frame = [&](kxCamera* view, std::int32_t pass) {
        RenderPassContext context = RenderPassContext::ForPass(view, pass);
        lumo.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        kxUpdatePayload update{0.1f};
        lumo.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    };
    frame(&camera, 0); // the service starts with a frame of its own
    LogCapture capture;
    // Sent twice on purpose. Duplicates are kept, so the list of updated ids holds two entries
    // later on.
    kxLumo::NotifyAdUpdated(7);
    kxLumo::NotifyAdUpdated(7);
    EXPECT_TRUE(capture.Contains("Ad 7 is updated"));
    kxCamera other;
    frame(&other, 0); // not the main camera: no new frame
    // The id is still pending. It becomes visible only with a frame that has pass 0 of the main
    // camera, and the next such frame drops it again.
    EXPECT_FALSE(lumo.IsAdUpdated(7));
    frame(&camera, 0);
    EXPECT_TRUE(lumo.IsAdUpdated(7));
    EXPECT_EQ(lumo.updatedAds.size(), 2u);
    // Another pass of the main camera does not start a new frame either, so the id stays.
    frame(&camera, 3);
    EXPECT_TRUE(lumo.IsAdUpdated(7));
    frame(&camera, 0);
    EXPECT_FALSE(lumo.IsAdUpdated(7));
    // The service hands back the default name it is given.
    EXPECT_EQ(lumo.AdFileName(7, u"A.KXT"), u"A.KXT");
}

TEST_F(RenderUtilsTest, AnAdBoardLoadsItsDefaultAndReloadsWhenItsAdIsUpdated) {
    folder.Write("Ads/One.KXT", "x");
    VarTree properties;
    properties.Set(u"AdID", u"4");
    // The default may be a pattern; here it can match only the one file written above.
    properties.Set(u"Default", u"Ads\\*.KXT");
    LogCapture capture;
    auto* board = new kxLumoObject(*game);
    game->scene->Add(board);
    board->SetupFromProperties(properties);
    EXPECT_EQ(board->adId, 4u);
    EXPECT_EQ(board->customDraw, 1);
    EXPECT_TRUE(capture.Contains("FileName for 4 = "));
    EXPECT_NE(board->fileName.find(u"One.KXT"), WString::npos);

    auto* blank = new kxLumoObject(*game);
    game->scene->Add(blank);
    // Without properties the id stays 0 and no file name is chosen.
    blank->SetupFromProperties(VarTree());
    EXPECT_EQ(blank->adId, 0u);
    EXPECT_TRUE(blank->fileName.empty());

    // Written straight into the service's list, which skips the notification and the frame that
    // would normally carry the id there.
    CurrentLumo->updatedAds = {4};
    kxUpdatePayload update{0.1f};
    board->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    EXPECT_TRUE(board->fileName.empty()); // the service names no content of its own
}

TEST_F(RenderUtilsTest, TheWorldPublishesItsScopeAndFillsItsCreationSlots) {
    EXPECT_EQ(WorldShaderScope, &world->shaderScope);
    EXPECT_EQ(game->worldShaderScope, &world->shaderScope);
    EXPECT_NE(world->shaderScope.FindVariable(ShaderVarSet::GetVariableId(u"Tex1")), nullptr);
    EXPECT_EQ(world->shaderScope.FindVariable(ViewVarId)->local, 1);
    EXPECT_NE(game->racingScene, nullptr);
    EXPECT_NE(game->scene->FindByClass(kxRenderUtilsName.id), nullptr);
    EXPECT_NE(game->scene->FindByClass(kxAlphaBlendName.id), nullptr);
    EXPECT_NE(game->scene->FindByClass(kxLumoName.id), nullptr);

    std::vector<std::uint32_t> order;
    // Three slots that each note their step and return one object for Init to put into the scene.
    for (std::uint32_t step : {INIT_FIRE_MAKER, INIT_HUD, INIT_REFLECTION}) {
        WorldInitSlots()[step] = [step, &order](GameWorld&) {
            order.push_back(step);
            return std::vector<MessageHandler*>{new RenderProbeFor()};
        };
    }
    // A second game is made here because the slots must be filled before its world runs Init.
    FakeWorldGame other;
    other.world = std::make_unique<GameWorld>(other);
    other.world->Init();
    // The slots are global and the functions in them hold a reference to the local order list.
    // Left in place, they would be called by the next world's Init after that list is gone.
    for (auto& slot : WorldInitSlots()) {
        slot = nullptr;
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{INIT_FIRE_MAKER, INIT_HUD, INIT_REFLECTION}));
    // One object for each filled slot must have reached the scene, counted by type among
    // everything else Init made there.
    std::size_t probes = 0;
    for (const auto& [id, object] : other.scene->idMap) {
        probes += dynamic_cast<RenderProbeFor*>(object) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(probes, 3u);
}

} // namespace
