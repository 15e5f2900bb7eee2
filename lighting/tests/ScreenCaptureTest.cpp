// SCREENCAP on the recording wrapper: a game world whose frame renderer comes from the lighting's
// registration, captured at 64 x 64.

#include "lighting/renderer/ScreenCapture.h"

#include "core/tests/LogCapture.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/tests/LightingFixture.h"
#include "render/BufferPools.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/VisTest.h"

#include <gtest/gtest.h>

namespace {

// Runs a screen capture through a game world and checks the written TGA file, what the scene saw
// during the drawing, and the state left behind. The fixture registers the lighting before it
// builds the world, so that the world's Init can add the lighting's frame renderer to the scene. A
// probe is the whole visible set; it copies the renderer's top record during pass 1, and the tests
// look at the copy after the capture has returned. Files put in the folder beforehand decide which
// name is free.
constexpr int SIZE = 64;

inline const RegistryName configProbeName("kxTestCaptureProbe");

// Notes the passes of the scene (not the renderer's sub-passes), the frame renderer's top record and
// the camera's aspect in pass 1.
class ConfigProbe : public EngineObject<ConfigProbe, MessageHandler, configProbeName> {
public:
    ConfigProbe() {
        HandlerTable<ConfigProbe>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](ConfigProbe& self, void* p, std::uint32_t, std::uint32_t) {
                const auto& context = *static_cast<RenderPassContext*>(p);
                if (context.techniqueKey == 0) {
                    self.passes.push_back(context.pass);
                }
                if (context.pass == 1 && self.renderer != nullptr) {
                    // A copy, because the capture takes its record off the renderer again before
                    // the test can look.
                    self.seen = self.renderer->Top();
                    self.aspect = context.camera->Aspect;
                }
            });
        });
    }
    kxFastLighting* renderer = nullptr;
    RenderConfig seen;
    float aspect = 0.0f;
    std::vector<std::int32_t> passes;
};

class ScreenCaptureTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        FullCaps();
        RegisterLightingSubsystem();
        game->camera = &camera;
        game->world = std::make_unique<GameWorld>(*game);
        game->world->Init();
        // Null if Init added no such renderer; the first test asserts this before using the
        // pointer.
        frameRenderer = dynamic_cast<kxFastLighting*>(game->scene->FindByClass(kxFastLightingName.id));
        probe.renderer = frameRenderer;
        visible.RenderList = {&probe};
        game->world->currentVisibleSet = &visible;
        log.clear();
    }
    void TearDown() override {
        // The set is a member of the fixture, so the world drops its pointer to it before being
        // destroyed.
        game->world->currentVisibleSet = nullptr;
        game.reset();
        // These slots are global: left filled, they would pass the lighting's creators on to
        // worlds of later tests in the same process.
        WorldInitSlots()[INIT_FRAME_RENDERER] = nullptr;
        WorldLightCreator() = nullptr;
        CarBlobShadowQueue() = nullptr;
        LightingFixture::TearDown();
    }

    std::unique_ptr<FakeWorldGame> game = std::make_unique<FakeWorldGame>();
    kxFastLighting* frameRenderer = nullptr;
    ConfigProbe probe;
    kxVisibleSet visible;
};

TEST_F(ScreenCaptureTest, WritesTheCaptureUnderTheFirstFreeNameAndLeavesStackAndPoolsAsBefore) {
    ASSERT_NE(frameRenderer, nullptr);
    EXPECT_EQ(game->module.commands.count(u"SCREENCAP"), 1u);
    // With 0001 to 0009 taken the next name is 0010, which also shows that the number is padded to
    // four digits.
    for (int n = 1; n <= 9; ++n) {
        folder.Write("ScreenCap000" + std::to_string(n) + ".TGA", "x");
    }
    const std::size_t records = frameRenderer->configs.size();
    ASSERT_TRUE(CaptureScreenshot(game.get(), SIZE));

    const std::string file = folder.Read("ScreenCap0010.TGA");
    ASSERT_EQ(file.size(), 18u + SIZE * SIZE * 3);
    // The length is passed because the text holds zero bytes, which would end it early. In a TGA
    // header 2 means uncompressed true colour, 0x40 gives 64 for width and height, low byte first,
    // and 0x18 is 24 bits a pixel.
    const std::string header = std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\0", 18);
    EXPECT_EQ(file.substr(0, 18), header);

    std::vector<std::int32_t> expectedPasses;
    for (std::int32_t pass = 1; pass <= 20; ++pass) {
        expectedPasses.push_back(pass);
    }
    EXPECT_EQ(probe.passes, expectedPasses);
    EXPECT_EQ(probe.seen.width, SIZE);
    EXPECT_EQ(probe.seen.height, SIZE);
    EXPECT_EQ(probe.seen.formats, (std::vector<std::int32_t>{9, 9, 9}));
    EXPECT_EQ(probe.seen.multipleTargets, 1);
    EXPECT_EQ(probe.seen.motionBlur, 0);
    EXPECT_EQ(probe.seen.postEffects, 1);
    EXPECT_EQ(probe.seen.secondLayer, 1);
    EXPECT_EQ(probe.seen.FSAA, 0u);
    EXPECT_FLOAT_EQ(probe.aspect, 1.0f);

    // The record pushed for the capture is popped again, and each stack is back to its one bottom
    // entry.
    EXPECT_EQ(frameRenderer->configs.size(), records);
    EXPECT_EQ(video->renderTargetStack.size(), 1u);
    EXPECT_EQ(video->depthStencilStack.size(), 1u);
    EXPECT_TRUE(RenderTargetPool().empty());
    EXPECT_TRUE(DepthStencilPool().empty());
    EXPECT_TRUE(TexturePool().empty());
}

TEST_F(ScreenCaptureTest, ANamePresentOnlyBelowTheWriteFolderIsSkipped) {
    folder.Write("out/ScreenCap0001.TGA", "x");
    // The taken name now lies under the write path alone, yet it must still count as taken, or the
    // capture would overwrite the "x".
    ConsoleVariables.Set(u"WritePath", folder.Prefix() + u"out\\");
    ASSERT_TRUE(CaptureScreenshot(game.get(), SIZE));
    EXPECT_EQ(folder.Read("out/ScreenCap0001.TGA"), "x");
    EXPECT_TRUE(folder.Exists("out/ScreenCap0002.TGA"));
}

TEST_F(ScreenCaptureTest, WithoutAMainCameraOrAGameNothingIsWritten) {
    LogCapture captured;
    game->camera = nullptr;
    game->module.TryCommand(u"SCREENCAP", u"");
    EXPECT_FALSE(CaptureScreenshot(nullptr, SIZE));
    EXPECT_FALSE(folder.Exists("ScreenCap0001.TGA"));
    EXPECT_TRUE(captured.Contains(u"SCREENCAP needs a running game"));
}

} // namespace
