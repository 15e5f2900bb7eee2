// The rear-view mirror on the recording wrapper: the HUD fixture's game built with a null-backend
// device (so its world is drawn), a stand-in frame renderer that notes its configuration records, and
// a probe in the mirror's visible set that notes the passes it is drawn in.

#include "frontend/pages/hud/HudMirror.h"

#include "frontend/pages/tests/HudFixture.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/GameMenuItem.h"
#include "world/VisibleSet.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/visibility/RacingScene.h"

#include <deque>
#include <gtest/gtest.h>

namespace {

// Found in the scene as the game's frame renderer.
class FakeFrameRenderer : public EngineObject<FakeFrameRenderer, MessageHandler, kxFastLightingName>,
                          public FrameRendererStack {
public:
    // The deque matters here: growing it at the end keeps references to its elements valid, so a
    // record that a caller is still filling survives a nested push. A vector could move it.
    RenderConfig& PushRenderConfig() override { return stack.emplace_back(); }
    // The record is copied before it is dropped, so the test sees what was written into it after
    // the push. Each pop needs an earlier push, because back() on an empty deque is undefined.
    void PopRenderConfig() override {
        popped.push_back(stack.back());
        stack.pop_back();
    }
    void PushFaceTarget(VideoResource*) override {}
    void PopFaceTarget() override {}

    std::deque<RenderConfig> stack;
    std::vector<RenderConfig> popped;
};

inline const RegistryName mirrorProbeName("kxTestMirrorProbe");

// Notes each pass, the pass's camera and the target bound while it draws.
class MirrorProbe : public EngineObject<MirrorProbe, MessageHandler, mirrorProbeName> {
public:
    // The handler table is fetched per class and not per object, so the handler captures nothing
    // and receives the probe it acts on as its first argument.
    MirrorProbe() {
        HandlerTable<MirrorProbe>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](MirrorProbe& self, void* p, std::uint32_t, std::uint32_t) {
                const auto& context = *static_cast<RenderPassContext*>(p);
                self.passes.push_back(context.pass);
                self.passBits.push_back(context.passBit);
                // Passes and bits accumulate, but camera, target and depth are overwritten on each
                // draw. After a render they hold the values of the last pass.
                self.camera = *context.camera;
                auto* device = static_cast<VideoDevice*>(Engine.video);
                // The bound target is the top of the device's stack. It must be read during the
                // draw, since the mirror pops its targets again before the request returns.
                self.target = device->renderTargetStack.back().resource;
                self.depth = device->depthStencilStack.back().resource;
            });
        });
    }
    std::vector<std::int32_t> passes;
    std::vector<std::uint32_t> passBits;
    kxCamera camera;
    VideoResource* target = nullptr;
    VideoResource* depth = nullptr;
};

// Looks the texture up among the pool's records. A texture with no record gives false, the same
// answer as one that has been given back.
bool HudMirrorTestTaken(const VideoResource* texture) {
    for (const TexturePoolRecord& record : TexturePool()) {
        if (record.texture == texture) {
            return record.free == 0;
        }
    }
    return false;
}

class HudMirrorTest : public HudFixture {
protected:
    // The device must be in Engine.video before the base fixture builds the game, and the frame
    // renderer can only be added afterwards, when the scene exists.
    void SetUp() override {
        video = MakeNullDevice(&log);
        ASSERT_NE(video->device, nullptr);
        video->pixelShaderLevel = 20;
        savedVideo = Engine.video;
        Engine.video = video.get();
        HudFixture::SetUp();
        // The cast gives null when the game's world is of another type, which is why the first
        // test asserts on it and TearDown checks it.
        world = dynamic_cast<GameWorld*>(game->world.get());
        frameRenderer = new FakeFrameRenderer();
        scene->Add(frameRenderer);
        ConsoleVariables.Set(u"PlayerMirror", u"1");
    }
    // The order matters: the probe leaves the world while the world still exists, the mirror gives
    // its target back before the pools are emptied, and the device is destroyed last, once the
    // game is gone and Engine.video points elsewhere.
    void TearDown() override {
        if (world != nullptr && world->racingGroup != nullptr) {
            // The probe is a member of the fixture, so the group's raw pointer to it must go
            // first. This does nothing in the tests that never added it.
            std::erase(world->racingGroup->RenderOnlyEntities, &probe);
        }
        ConsoleVariables.entries.erase(u"PlayerMirror");
        mirror.HandBack();
        video->ReleaseBufferPools(true);
        HudFixture::TearDown();
        Engine.video = savedVideo;
        video.reset();
    }

    // Sends one picture request and returns the answered payload. A request has side effects: the
    // target from the previous one goes back to the pool.
    kxMenuImage Image(const VarTree& params = {}) {
        kxMenuImage image;
        image.Params = params;
        Send(mirror, kxMenuImageName, image);
        return image;
    }

    d3d9::CallLog log;
    std::unique_ptr<D3D9Video> video;
    EngineVideo* savedVideo = nullptr;
    GameWorld* world = nullptr;
    FakeFrameRenderer* frameRenderer = nullptr;
    kxPlayerMirror mirror;
    MirrorProbe probe;
};

TEST_F(HudMirrorTest, RendersTwentyPassesBackwardsIntoAPooledTargetKeptUntilTheNextRequest) {
    ASSERT_NE(world, nullptr);
    // The car stands away from the origin, so a camera left at its default position could not pass
    // the checks below.
    kxCar* car = AddCar(true, {10.0f, 2.0f, -30.0f});
    ASSERT_NE(world->racingGroup, nullptr);
    world->racingGroup->RenderOnlyEntities.push_back(&probe);
    // The depths of both stacks are noted before the request, so an unbalanced push or pop inside
    // the mirror shows up as a difference.
    const std::size_t targets = video->renderTargetStack.size();
    const std::size_t depths = video->depthStencilStack.size();
    // Drops records popped while the game was set up, so that exactly one is expected from the
    // request below.
    frameRenderer->popped.clear();

    const kxMenuImage image = Image(Params({{u"x", u"512"}}));
    ASSERT_NE(image.Texture, nullptr);
    EXPECT_FLOAT_EQ(image.Texture->GetWidth(), 512.0f);
    EXPECT_FLOAT_EQ(image.Texture->GetHeight(), 256.0f);

    std::vector<std::int32_t> passes;
    std::vector<std::uint32_t> bits;
    // Passes run from 1 to 20 in rising order and each bit is 1 shifted by the pass number: pass 1
    // gives 2 and pass 20 gives 1048576. Bit 0 stays unused.
    for (std::int32_t pass = 1; pass <= 20; ++pass) {
        passes.push_back(pass);
        bits.push_back(1u << pass);
    }
    EXPECT_EQ(probe.passes, passes);
    EXPECT_EQ(probe.passBits, bits);
    EXPECT_EQ(probe.target, image.Texture);
    EXPECT_EQ(probe.depth, mirror.depth);
    EXPECT_EQ(video->renderTargetStack.size(), targets);
    EXPECT_EQ(video->depthStencilStack.size(), depths);

    // The view record: pushed for the target's size and popped again.
    EXPECT_TRUE(frameRenderer->stack.empty());
    ASSERT_EQ(frameRenderer->popped.size(), 1u);
    const RenderConfig& config = frameRenderer->popped[0];
    EXPECT_EQ(config.width, 512);
    EXPECT_EQ(config.height, 256);
    EXPECT_EQ(config.formats, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(config.multipleTargets, 1);
    EXPECT_EQ(config.forceOffScreen, 1);

    // The backward camera on the car.
    const Vec3 at = car->GetPosition();
    EXPECT_FLOAT_EQ(probe.camera.Position.x, at.x);
    EXPECT_FLOAT_EQ(probe.camera.Position.z, at.z);
    // The camera's rotation is the inverse of the car's, followed by half a turn about the
    // vertical axis. For an unrotated car this leaves y with magnitude 1 and w close to 0.
    Quat expected = QuatConjugate(car->GetRotation());
    QuatRotateAboutY(expected, 3.1415927f);
    EXPECT_NEAR(probe.camera.Rotation.y, expected.y, 1e-6f);
    EXPECT_NEAR(probe.camera.Rotation.w, expected.w, 1e-6f);
    // The field of view is held in radians: 20 degrees is about 0.349.
    EXPECT_NEAR(probe.camera.Fov, 20.0f * 3.1415927f / 180.0f, 1e-6f);
    EXPECT_FLOAT_EQ(probe.camera.Far, 1000000.0f);
    EXPECT_EQ(probe.camera.Viewport.right, 512);
    EXPECT_EQ(probe.camera.Viewport.bottom, 256);

    // Still taken while the item draws it; handed back when the next picture is made.
    EXPECT_TRUE(HudMirrorTestTaken(image.Texture));
    const std::size_t pooled = TexturePool().size();
    // Getting the same texture from a pool that has not grown shows that the old target is given
    // back before a new one is taken. In the other order a second record would be needed.
    const kxMenuImage again = Image(Params({{u"x", u"512"}}));
    EXPECT_EQ(again.Texture, image.Texture);
    EXPECT_EQ(TexturePool().size(), pooled);

    // A release of every pooled buffer (a game load) leaves nothing to hand back.
    video->ReleaseBufferPools(true);
    // Without an x parameter the width falls back to 256. The single pool record is the new
    // target, as the release emptied the pool.
    const kxMenuImage fresh = Image();
    EXPECT_FLOAT_EQ(fresh.Texture->GetWidth(), 256.0f);
    EXPECT_EQ(TexturePool().size(), 1u);
}

TEST_F(HudMirrorTest, TheVisibleSetIsRebuiltForANewGame) {
    AddCar(true);
    Image();
    const kxVisibleSet* first = mirror.visibleSet.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->game, game);
    Image();
    EXPECT_EQ(mirror.visibleSet.get(), first);

    // The game object stays the same and only the counter moves, so the mirror has to compare the
    // counter. A new game could sit at the address of the old one.
    root->gamesBuilt += 1;
    Image();
    // Only the addresses are compared; first must not be dereferenced after a rebuild.
    EXPECT_NE(mirror.visibleSet.get(), first);
    EXPECT_EQ(mirror.visibleSetGame, root->gamesBuilt);
}

TEST_F(HudMirrorTest, WithoutACarOrFrameRendererThePoolsTargetIsShownUnrendered) {
    kxMenuImage image = Image();
    ASSERT_NE(image.Texture, nullptr);
    EXPECT_EQ(image.Texture->GetWidth(), 256.0f);
    // No visible set and no popped record show that the mirror stopped before rendering, although
    // it still supplied a texture.
    EXPECT_EQ(mirror.visibleSet, nullptr);
    EXPECT_TRUE(frameRenderer->popped.empty());

    AddCar(true);
    // The renderer leaves the scene before it is deleted, so no lookup can find a dead object.
    // With a car present, it is now the only thing the mirror lacks.
    scene->Remove(frameRenderer);
    delete frameRenderer;
    image = Image();
    EXPECT_NE(image.Texture, nullptr);
    EXPECT_EQ(mirror.visibleSet, nullptr);
}

TEST_F(HudMirrorTest, ColourAlphaIsTheSettingAndTheRestIsTheOptionFunctions) {
    struct Case {
        const char16_t* setting;
        float alpha;
    };
    // A null setting stands for a variable that does not exist, which must read as 0 and so hide
    // the mirror. Red and blue are the same in all four cases, because the setting drives alpha
    // alone.
    for (const Case& c : {Case{u"1", 1.0f}, Case{u"0", 0.0f}, Case{u"0.5", 0.5f}, Case{nullptr, 0.0f}}) {
        if (c.setting != nullptr) {
            ConsoleVariables.Set(u"PlayerMirror", c.setting);
        } else {
            ConsoleVariables.entries.erase(u"PlayerMirror");
        }
        const kxMenuColor colour = Colour(mirror);
        EXPECT_FLOAT_EQ(colour.A, c.alpha);
        EXPECT_FLOAT_EQ(colour.R, 0.2f);
        EXPECT_FLOAT_EQ(colour.B, 0.6f);
    }
    EXPECT_TRUE(mirror.IsA(kxConfigFuncName.id));
    EXPECT_TRUE(mirror.IsA(kxPlayerMirrorName.id));
    kxGameMenuItem option;
    // The option's IntName is the name of the console variable whose value the inherited handler
    // reports.
    option.IntName = u"PlayerMirror";
    kxMenuValue value;
    value.Item = &option;
    ConsoleVariables.Set(u"PlayerMirror", u"1");
    Send(mirror, kxMenuValueName, value); // kxConfigFunc's handler
    EXPECT_FLOAT_EQ(value.Value, 1.0f);
}

} // namespace
