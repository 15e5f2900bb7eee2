// The frame renderer on the recording wrapper: the bottom record from the settings and the device's
// capabilities, the pass table with its sub-passes and clears, the proxy meshes, the light sweeps and
// the final pass.

#include "core/tests/LogCapture.h"
#include "lighting/tests/LightingFixture.h"
#include "render/BufferPools.h"
#include "render/d3d9/D3D9Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Sends numbered passes to kxFastLighting and compares its state and the Direct3D calls logged by
// the wrapper with expected ones. Settings are console variables that are set before the renderer
// is built, as building it turns them into the bottom record. Within passes 0 to 31 the geometry
// is drawn from pass 1, lights in pass 3, the second layer in passes 10 to 15 and the final image
// in pass 20. Buffers taken in pass 1 stay held until later passes give them back, so a test that
// looks at a few passes usually sends the rest too. The log is cleared just before the passes
// being measured.
struct SettingsCase {
    const char* name;
    std::vector<std::pair<const char16_t*, const char16_t*>> settings;
    std::uint32_t maxTargets;
    IntPair size;
    std::size_t formatCount;
    std::uint8_t multipleTargets;
    std::uint8_t localShadows;
    std::uint8_t offScreen;
};

class FastLightingTest : public LightingFixture {};

// A frame goes off screen when its size differs from the 64 x 48 back buffer, or when FSAA or post
// effects are on. Simultaneous targets need room for every format: reflection asks for three, so a
// device with two falls back to one target at a time, as FSAA does on any of these devices.
TEST_F(FastLightingTest, SettingsAndCapsGiveTheBottomRecord) {
    const SettingsCase cases[] = {
        {"window size, nothing off screen", {}, 4, {64, 48}, 2, 1, 0, 0},
        {"pixel doubling halves 800x600",
         {{u"VideoMode", u"800x600@32"}, {u"PixelDoubling", u"1"}},
         4,
         {400, 300},
         2,
         1,
         0,
         1},
        {"unset mode reads as 800x600", {{u"VideoMode", u""}}, 4, {800, 600}, 2, 1, 0, 1},
        {"zero-size mode takes the back buffer", {{u"VideoMode", u"0x0@32"}}, 4, {64, 48}, 2, 1, 0, 0},
        {"reflection gives three targets", {{u"ReflectionQuality", u"1"}}, 4, {64, 48}, 3, 1, 0, 0},
        {"FSAA 4 draws per target", {{u"FSAA", u"4"}}, 4, {64, 48}, 2, 0, 0, 1},
        {"two targets cannot hold three", {{u"ReflectionQuality", u"1"}}, 2, {64, 48}, 3, 0, 0, 0},
        {"post effects draw off screen", {{u"PostFX", u"1"}}, 4, {64, 48}, 2, 1, 0, 1},
        {"no local shadows without lighting quality",
         {{u"LocalShadowQuality", u"1"}},
         4,
         {64, 48},
         2,
         1,
         0,
         0},
        {"local shadows with lighting quality",
         {{u"LocalShadowQuality", u"1"}, {u"LightingQuality", u"1"}},
         4,
         {64, 48},
         2,
         1,
         1,
         0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The capabilities are set afresh for each row, because the row then overwrites the number
        // of targets.
        FullCaps();
        video->maxRenderTargets = c.maxTargets;
        // The back buffer's own size is the starting point, so a row without a mode draws straight
        // to the screen. It comes before the row's settings so that they can replace it.
        ConsoleVariables.Set(u"VideoMode", u"64x48@32");
        for (const auto& [name, value] : c.settings) {
            ConsoleVariables.Set(name, value);
        }
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        const RenderConfig& bottom = renderer->Bottom();
        EXPECT_EQ(bottom.width, c.size[0]);
        EXPECT_EQ(bottom.height, c.size[1]);
        EXPECT_EQ(bottom.formats.size(), c.formatCount);
        EXPECT_EQ(bottom.multipleTargets, c.multipleTargets);
        EXPECT_EQ(bottom.localShadows, c.localShadows);
        EXPECT_EQ(bottom.secondLayer, 1);
        // The record can be read right after construction, but offScreen is checked once pass 1
        // has run.
        Send(1);
        EXPECT_EQ(renderer->offScreen, c.offScreen);
        Frame();
        renderer.reset();
        // Settings outlive the renderer, so they are emptied before the next row, which would
        // otherwise inherit them.
        ClearSettings();
    }
}

// The handler refuses the value by writing "0" back into the console variable, so the setting and
// the record agree afterwards. It still returns true, as the setting is one it handles.
TEST_F(FastLightingTest, HighQualityOnAPixelShader14DeviceGoesBackToZero) {
    video->pixelShaderLevel = 14;
    MakeRenderer();
    ConsoleVariables.Set(u"LightingQuality", u"1");
    EXPECT_TRUE(renderer->OnSettingChanged(u"LightingQuality", u"1"));
    EXPECT_EQ(ConsoleVariables.GetString(u"LightingQuality", u""), u"0");
    EXPECT_EQ(renderer->Bottom().highQuality, 0);
}

// Four targets are available in both halves, so it is FSAA that switches simultaneous drawing off.
// It also changes the first and third formats and leaves the second as it was.
TEST_F(FastLightingTest, UpdateTargetFormatsFollowsTheRecordsFlags) {
    RenderConfig config;
    config.specular = 1;
    config.highQuality = 1;
    UpdateTargetFormats(config, 4);
    EXPECT_EQ(config.formats, (std::vector<std::int32_t>{9, 9, 9}));
    EXPECT_EQ(config.multipleTargets, 1);
    config.FSAA = 2;
    UpdateTargetFormats(config, 4);
    EXPECT_EQ(config.formats, (std::vector<std::int32_t>{0, 9, 0}));
    EXPECT_EQ(config.multipleTargets, 0);
}

// Each mesh starts where the one before ends: the cone at vertex 4 and index 6, the sphere at
// vertex 4 + 8 = 12 and index 6 + 36 = 42. The total is 12 + 162 = 174 vertices. The light sweeps'
// expected draws repeat these ranges, so a changed mesh changes those strings as well.
TEST_F(FastLightingTest, ProxyMeshesShareOneBuffer) {
    MakeRenderer();
    const auto& quad = renderer->QuadRange();
    const auto& cone = renderer->ConeRange();
    const auto& sphere = renderer->SphereRange();
    EXPECT_EQ(quad.vertices, (IntPair{0, 4}));
    EXPECT_EQ(quad.indices, (IntPair{0, 6}));
    EXPECT_EQ(cone.vertices, (IntPair{4, 8}));
    EXPECT_EQ(cone.indices, (IntPair{6, 36}));
    EXPECT_EQ(sphere.vertices, (IntPair{12, 162}));
    EXPECT_EQ(sphere.indices, (IntPair{42, 960}));
    EXPECT_EQ(renderer->ProxyVertices().size(), 174u);
    // Sphere vertices lie at distance 1 from the origin, so scaling by a radius gives a sphere of
    // that radius.
    for (std::size_t i = 12; i < renderer->ProxyVertices().size(); ++i) {
        EXPECT_NEAR(Vec3::Length(renderer->ProxyVertices()[i]), 1.0f, 1e-5f);
    }
    const auto& indices = renderer->ProxyIndices();
    // Indices count from the start of the shared buffer, not from the sphere's first vertex: they
    // run from 12 up to 12 + 162 - 1 = 173. That is why the draws use a base vertex of 0.
    EXPECT_GE(*std::min_element(indices.begin() + 42, indices.end()), 12);
    EXPECT_EQ(*std::max_element(indices.begin() + 42, indices.end()), 173);
}

// With simultaneous targets, one round of sub-passes 0 to 2 fills them all and 10 to 12 follow for
// the second layer. Per target, the round 0 to 2 is repeated with another key for each target.
TEST_F(FastLightingTest, SubPassesCarryTheirKeysAndClears) {
    struct PassCase {
        const char* name;
        const char16_t* fsaa;
        std::vector<std::pair<std::int32_t, kxFastLighting::Technique>> expected;
    };
    const PassCase cases[] = {
        {"multiple targets",
         u"",
         {{0, kxFastLighting::KEY_2MRT_LQ},
          {1, kxFastLighting::KEY_2MRT_LQ},
          {2, kxFastLighting::KEY_2MRT_LQ},
          {10, kxFastLighting::KEY_2MRT_LQ},
          {11, kxFastLighting::KEY_2MRT_LQ},
          {12, kxFastLighting::KEY_2MRT_LQ}}},
        {"per target",
         u"2",
         {{0, kxFastLighting::KEY_TARGET0_LQ},
          {1, kxFastLighting::KEY_TARGET0_LQ},
          {2, kxFastLighting::KEY_TARGET0_LQ},
          {0, kxFastLighting::KEY_TARGET1_LQ},
          {1, kxFastLighting::KEY_TARGET1_LQ},
          {2, kxFastLighting::KEY_TARGET1_LQ}}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        FullCaps();
        ConsoleVariables.Set(u"FSAA", c.fsaa);
        MakeRenderer();
        Frame();
        std::vector<std::pair<std::int32_t, std::uint32_t>> expected;
        for (const auto& [pass, slot] : c.expected) {
            // The table names technique slots; the probe sees the keys that the renderer made for
            // them, so the slots are translated first.
            expected.push_back({pass, renderer->TechniqueKey(slot)});
        }
        // Sub-passes after the listed ones are not compared. Too few still fail, because the
        // shortened list is then held against the full expected one.
        const std::size_t shown = std::min(probe.seen.size(), expected.size());
        EXPECT_EQ(std::vector(probe.seen.begin(), probe.seen.begin() + static_cast<long>(shown)), expected);
        probe.seen.clear();
        renderer.reset();
        ClearSettings();
    }
    // Pass 1 clears target, depth and stencil to 0; pass 10 keeps the depth and clears stencil to 255.
    MakeRenderer();
    std::unique_ptr<ShaderInstance> shader(video->LoadShader(u"kxDirectionalLight.KXS", VarTree()));
    // The second layer is set up by the first draw into it, so without this quad its clear would
    // be missing from the log.
    probe.draw = [&](const RenderPassContext& context) {
        if (context.pass == 10) {
            renderer->DrawFullScreenQuad(shader.get(), 0);
        }
    };
    Frame();
    // The callback holds a reference to the local shader, so it is dropped before the shader goes
    // out of scope.
    probe.draw = nullptr;
    const auto clears = Calls("Clear(");
    ASSERT_GE(clears.size(), 3u);
    // Direct3D's clear flags are 1 for the target, 2 for depth and 4 for stencil: 7 clears all
    // three, 5 leaves the depth alone.
    EXPECT_NE(clears[0].find(", 7, "), std::string::npos) << clears[0];
    const auto second = std::find_if(clears.begin() + 1, clears.end(), [](const std::string& line) {
        return line.find(", 5, ") != std::string::npos;
    });
    ASSERT_NE(second, clears.end());
    EXPECT_NE(second->find("255"), std::string::npos) << *second;
}

// With simultaneous targets the second layer is set up at the first draw into it: a frame whose
// passes 10 to 14 draw nothing takes, clears, lights and composites nothing for it.
class SecondLayerTest : public LightingFixture {
protected:
    // The directional light gives the layer's light pass something to draw, so a count of zero
    // draws means that the layer was skipped and not that there was no light.
    void SetUp() override {
        LightingFixture::SetUp();
        FullCaps();
        MakeRenderer();
        AddLight(kxFastLight::TYPE_DIRECTIONAL);
        shader.reset(video->LoadShader(u"kxDirectionalLight.KXS", VarTree()));
    }
    // The callbacks of these tests draw with the shader, so they go first, then the shader, and
    // the fixture it was loaded through last.
    void TearDown() override {
        probe.draw = nullptr;
        shader.reset();
        LightingFixture::TearDown();
    }
    // Passes `from` to `to` of the renderer, then the log of them alone.
    std::vector<std::string> Passes(std::int32_t from, std::int32_t to) {
        log.clear();
        for (std::int32_t pass = from; pass <= to; ++pass) {
            Send(pass);
        }
        return log;
    }
    // Searching backwards from position 0 can match only at the start of a line, so this is a
    // prefix test. "Draw" counts all kinds of draw calls, while a name with its bracket counts
    // that one call.
    static std::size_t Count(const std::vector<std::string>& calls, const std::string& prefix) {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
    void DrawQuad() { renderer->DrawFullScreenQuad(shader.get(), 0); }

    std::unique_ptr<ShaderInstance> shader;
};

TEST_F(SecondLayerTest, NothingDrawnLeavesOnlyTheStencilClear) {
    Passes(0, 9);
    // Remembered before the layer's passes, to show below that an empty layer leaves the first
    // layer's output in place.
    const VideoResource* output = renderer->buffers[kxFastLighting::BUFFER_OUTPUT];
    const auto calls = Passes(10, 15);
    EXPECT_EQ(Count(calls, "Draw"), 0u);
    const auto clears = CallsStartingWith(calls, "Clear(");
    ASSERT_EQ(clears.size(), 1u);
    // Flag 4 is the stencil by itself: neither colour nor depth is touched while nothing has been
    // drawn.
    EXPECT_NE(clears[0].find(", 4, "), std::string::npos) << clears[0];
    EXPECT_NE(clears[0].find("255"), std::string::npos) << clears[0];
    EXPECT_EQ(Count(calls, "CreateTexture("), 0u);
    for (auto slot : {kxFastLighting::BUFFER_RENDER, kxFastLighting::BUFFER_NORMAL,
                      kxFastLighting::BUFFER_DIFFUSE, kxFastLighting::BUFFER_LIGHT}) {
        EXPECT_EQ(renderer->buffers[slot], nullptr) << slot;
    }
    EXPECT_EQ(renderer->buffers[kxFastLighting::BUFFER_OUTPUT], output);
    // Pass 10 arms the set-up that waits for a first draw. It has to be gone once the layer's
    // passes are over, or a later draw would set the layer up again.
    EXPECT_EQ(ArmedDrawSetup(), nullptr);
    Passes(16, 31);
}

TEST_F(SecondLayerTest, ADrawInItsSubPassesSetsItUpFirst) {
    probe.draw = [&](const RenderPassContext& context) {
        if (context.pass == 11) {
            DrawQuad();
        }
    };
    Passes(0, 9);
    // Sub-pass 11 is run from within the renderer's pass 10, so sending that single pass already
    // contains the probe's draw.
    const auto geometry = Passes(10, 10);
    const auto clears = CallsStartingWith(geometry, "Clear(");
    // First the stencil clear that pass 10 makes in any case, then the set-up's clear of colour
    // and stencil, set off by the draw.
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_NE(clears[1].find(", 5, "), std::string::npos) << clears[1];
    // The clear comes before the draw, which lands in the layer's colour target.
    const auto clear = std::find(geometry.begin(), geometry.end(), clears[1]);
    const auto draw = std::find_if(geometry.begin(), geometry.end(),
                                   [](const std::string& line) { return line.rfind("Draw", 0) == 0; });
    ASSERT_NE(draw, geometry.end());
    EXPECT_LT(clear, draw);
    EXPECT_NE(renderer->buffers[kxFastLighting::BUFFER_RENDER], nullptr);
    EXPECT_EQ(video->GetRenderTarget(), renderer->buffers[kxFastLighting::BUFFER_RENDER]);
    probe.draw = nullptr;
    // Lit (the directional light) and composited (the layer's quad) as the first layer.
    EXPECT_EQ(Count(Passes(11, 13), "DrawIndexedPrimitive("), 1u);
    EXPECT_EQ(Count(Passes(14, 15), "DrawIndexedPrimitive("), 1u);
    // Compositing gives the layer's target back, so the slot is empty again before the final pass.
    EXPECT_EQ(renderer->buffers[kxFastLighting::BUFFER_RENDER], nullptr);
    Passes(16, 31);
}

// The sub-passes end with pass 10, but the set-up stays armed, so a draw made between passes still
// triggers it.
TEST_F(SecondLayerTest, ADrawAfterItsSubPassesStillFindsItsTargets) {
    Passes(0, 10);
    EXPECT_EQ(renderer->buffers[kxFastLighting::BUFFER_RENDER], nullptr);
    // Another entity's draw in pass 11.
    log.clear();
    DrawQuad();
    EXPECT_EQ(Count(log, "Clear("), 1u);
    EXPECT_NE(renderer->buffers[kxFastLighting::BUFFER_RENDER], nullptr);
    EXPECT_EQ(video->GetRenderTarget(), renderer->buffers[kxFastLighting::BUFFER_RENDER]);
    // One draw lights the layer and one composites it, the same two that a draw inside the
    // sub-passes leads to.
    EXPECT_EQ(Count(Passes(11, 15), "DrawIndexedPrimitive("), 2u);
    Passes(16, 31);
}

// By pass 13 the geometry stage is over, so a late draw gets the layer's diffuse buffer as its
// target and not the output. As the geometry target was never taken, there is nothing to
// composite: passes 14 and 15 draw nothing, free the buffer and bind the output again.
TEST_F(SecondLayerTest, ADrawInTheLightPassesOfAnEmptyLayerStaysOffTheOutput) {
    Passes(0, 13);
    const VideoResource* output = renderer->buffers[kxFastLighting::BUFFER_OUTPUT];
    DrawQuad();
    ASSERT_NE(renderer->buffers[kxFastLighting::BUFFER_DIFFUSE], nullptr);
    EXPECT_NE(video->GetRenderTarget(), output);
    EXPECT_EQ(video->GetRenderTarget(), renderer->buffers[kxFastLighting::BUFFER_DIFFUSE]);
    EXPECT_EQ(renderer->buffers[kxFastLighting::BUFFER_RENDER], nullptr);
    EXPECT_EQ(Count(Passes(14, 15), "DrawIndexedPrimitive("), 0u);
    EXPECT_EQ(renderer->buffers[kxFastLighting::BUFFER_DIFFUSE], nullptr);
    EXPECT_EQ(video->GetRenderTarget(), output);
    Passes(16, 31);
}

TEST_F(SecondLayerTest, AFrameEndedInsideTheLayerDisarmsItsSetUp) {
    Passes(0, 10);
    EXPECT_NE(ArmedDrawSetup(), nullptr);
    // A new frame's pass 1 ends the abandoned layer. Otherwise the first geometry draw of this
    // frame would set off the old set-up.
    Passes(1, 1);
    EXPECT_EQ(ArmedDrawSetup(), nullptr);
    Passes(2, 31);
    Passes(0, 10);
    // Destroying the renderer must disarm too, as an armed set-up would otherwise outlive the
    // object it works on.
    renderer.reset();
    EXPECT_EQ(ArmedDrawSetup(), nullptr);
}

TEST_F(FastLightingTest, ASubPassPayloadAndOtherPassesDoNothing) {
    MakeRenderer();
    // A payload marks a context as a sub-pass, which is meant for the entities drawn and not for
    // the renderer; pass 7 is one it has no work for.
    Send(1, 1234);
    Send(7);
    EXPECT_TRUE(probe.seen.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(FastLightingTest, AHeldBufferLogsALeakOncePerFrame) {
    MakeRenderer();
    LogCapture capture;
    Send(1);
    Send(1);
    Send(1);
    std::size_t leaks = 0;
    for (const WString& line : capture.lines) {
        leaks += line.find(u"Buffer leak") != WString::npos ? 1 : 0;
    }
    // The first pass 1 takes the buffers, and the second and third each find them still held. That
    // makes two lines for three passes, whatever the number of buffers.
    EXPECT_EQ(leaks, 2u);
    Frame();
}

TEST_F(FastLightingTest, ARefusedBufferSkipsItsDrawsLogged) {
    MakeRenderer();
    video->ReleaseBufferPools(true);
    TextureDesc description;
    description.width = 64;
    description.height = 48;
    description.textureWidth = 64;
    description.textureHeight = 48;
    description.mipLevels = 1;
    description.renderTarget = 1;
    // A record the device refused stays in use; taking every free one leaves the renderer none.
    LogCapture capture;
    for (PixelFormat format : {PIXEL_A8R8G8B8}) {
        description.format = format;
        TexturePool().push_back({description, nullptr, 0});
    }
    Frame();
    // Reaching this line shows that the frame ran to its end without the buffer, and the log shows
    // that it said so.
    EXPECT_FALSE(capture.lines.empty());
    // Empties the pool again so that the planted record with its null texture does not stay
    // behind.
    video->ReleaseBufferPools(true);
}

// The same light added twice is listed twice. Remove takes out one entry and leaves the other for
// Forget. Adding also builds the light's shaders, as the filled leaf shows.
TEST_F(FastLightingTest, EntityGroupListsLightsAndErasesTheFirstEqual) {
    MakeRenderer();
    kxFastLight light;
    renderer->Add(&light);
    renderer->Add(&light);
    EXPECT_EQ(renderer->lights.size(), 2u);
    EXPECT_FALSE(light.SelectShaders(0, 0, 0).empty());
    renderer->Remove(&light);
    EXPECT_EQ(renderer->lights.size(), 1u);
    renderer->Forget(&light);
    EXPECT_TRUE(renderer->lights.empty());
}

// Runs with high lighting quality, since omni and spot lights are not drawn without it.
class LightSweepTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        FullCaps();
        ConsoleVariables.Set(u"LightingQuality", u"1");
    }
    // The draws of pass 3 alone.
    std::vector<std::string> LightDraws() {
        Send(1);
        // Pass 1 is needed for the buffers that the light pass reads, but its own calls must not
        // be counted.
        log.clear();
        Send(3);
        auto draws = Draws();
        // Passes 5 and 20 close the layer and the frame. The draws are copied before them, as both
        // may add their own.
        Send(5);
        Send(20);
        return draws;
    }
};

// Four lights become a draw of three and a draw of one, matching the three shaders in a leaf. Each
// draw is the proxy quad: 4 vertices from 0 and 2 triangles from index 0.
TEST_F(LightSweepTest, DirectionalLightsShareFullScreenDrawsOfUpToThree) {
    MakeRenderer();
    for (int i = 0; i < 4; ++i) {
        AddLight(kxFastLight::TYPE_DIRECTIONAL);
    }
    EXPECT_EQ(LightDraws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 4, 0, 2) = 0",
                                                      "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2) = 0"}));
}

TEST_F(LightSweepTest, OmniLightsOfDifferentShadersDrawInTheirOwnSweeps) {
    MakeRenderer();
    // Without instancing each light is a draw of its own over the whole sphere, 960 / 3 = 320
    // triangles.
    video->deviceFlags &= ~VideoDevice::DEVICE_INSTANCING;
    AddLight(kxFastLight::TYPE_OMNI);
    kxFastLight* other = ownedLights.emplace_back(std::make_unique<kxFastLight>()).get();
    other->SetType(kxFastLight::TYPE_OMNI);
    // Set before Add, which builds the shaders from this name.
    other->shaderName = u"kxOtherOmni.KXS";
    other->position = {5.0f, 0.0f, -50.0f};
    other->zFar = 10.0f;
    other->TurnOn();
    renderer->Add(other);
    const auto draws = LightDraws();
    EXPECT_EQ(draws, (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 12, 162, 42, 320) = 0",
                                               "DrawIndexedPrimitive(4, 0, 12, 162, 42, 320) = 0"}));
}

TEST_F(LightSweepTest, LocalLightsNeedHighQualityAndTheFirstLayer) {
    ConsoleVariables.Set(u"LightingQuality", u"0");
    MakeRenderer();
    AddLight(kxFastLight::TYPE_OMNI);
    AddLight(kxFastLight::TYPE_SPOT);
    EXPECT_TRUE(LightDraws().empty());
    renderer.reset();
    ConsoleVariables.Set(u"LightingQuality", u"1");
    MakeRenderer();
    // The new renderer starts with an empty list, while the lights belong to the fixture and
    // outlive the old one.
    for (auto& light : ownedLights) {
        renderer->Add(light.get());
    }
    Send(1);
    Send(3);
    Send(5);
    Send(10);
    log.clear();
    // Pass 13 is to the second layer what pass 3 is to the first; the local lights stay out of it
    // even in high quality.
    Send(13);
    EXPECT_TRUE(Draws().empty());
    Send(15);
    Send(20);
}

TEST_F(LightSweepTest, ManyInstancedLightsDrawInChunksOfTheBuffer) {
    MakeRenderer();
    // One light listed 2049 times: the sweep sees as many lights of one shader.
    kxFastLight* light = AddLight(kxFastLight::TYPE_OMNI, {0.0f, 0.0f, -60.0f});
    // Fills the list directly instead of calling Add 2049 times, which would go through the shader
    // set-up each time.
    renderer->lights.assign(2049, light);
    const auto draws = LightDraws();
    // A single chunk cannot hold all 2049 lights, so the remainder goes into a second draw.
    ASSERT_EQ(draws.size(), 2u);
    // SetStreamSourceFreq is how Direct3D 9 sets up instancing, so its presence tells instanced
    // draws from plain ones.
    const auto frequencies = Calls("SetStreamSourceFreq(");
    EXPECT_FALSE(frequencies.empty());
}

TEST_F(FastLightingTest, FinalPassCopiesAndBloomsOffScreen) {
    FullCaps();
    ConsoleVariables.Set(u"PostFX", u"1");
    MakeRenderer();
    Frame();
    // Bright pass, two blurs, the add and the copy.
    EXPECT_GE(Draws().size(), 5u);
    // A slot still filled after the whole frame would be reported as a leak by the next pass 1.
    for (VideoResource* buffer : renderer->buffers) {
        EXPECT_EQ(buffer, nullptr);
    }
}

// Each blur slot holds its texel term under the name its shader reads, whichever file sits in it:
// 1 / width in the first, 1 / height in the second (as "Config.Res" and as "InvTexSize").
TEST_F(FastLightingTest, BloomGivesBothBlurSlotsTheirTexelTerms) {
    FullCaps();
    ConsoleVariables.Set(u"PostFX", u"1");
    MakeRenderer();
    Frame();
    // Reads a shader's float by variable name. A missing variable fails the check and yields 0,
    // which matches none of the expected terms, instead of copying through a null pointer.
    auto value = [](ShaderInstance* shader, const char16_t* name) {
        const ShaderVariable* variable = shader->FindVariable(ShaderVarSet::GetVariableId(name));
        EXPECT_NE(variable, nullptr) << ToNarrow(WString(name));
        float v = 0.0f;
        if (variable != nullptr) {
            std::memcpy(&v, variable->Value(), sizeof v);
        }
        return v;
    };
    // The terms come from the full 64 x 48 frame, not from the quarter-size bloom textures of 16 x
    // 12.
    EXPECT_FLOAT_EQ(value(renderer->blurShaders[0].get(), u"InvTexSize"), 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(value(renderer->blurShaders[1].get(), u"Config.Res"), 1.0f / 48.0f);
    EXPECT_FLOAT_EQ(value(renderer->blurShaders[1].get(), u"InvTexSize"), 1.0f / 48.0f);
}

// An off-screen output follows "PIXELFILTERING": linear both ways when set, point magnification at 0;
// clamped either way.
TEST_F(FastLightingTest, TheOutputFilterFollowsPixelFiltering) {
    FullCaps();
    ConsoleVariables.Set(u"PostFX", u"1");
    const struct {
        const char16_t* value;
        std::uint32_t magnification;
    } cases[] = {{u"1", 2}, {u"0", 1}, {u"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ToNarrow(WString(c.value)));
        ConsoleVariables.Set(u"PIXELFILTERING", c.value);
        MakeRenderer();
        // Stops short of the final pass, which gives the output buffer back; its sampler has to be
        // read while the slot is filled.
        for (std::int32_t pass = 0; pass < 20; ++pass) {
            Send(pass);
        }
        auto* sampler = dynamic_cast<SamplerSettings*>(renderer->buffers[kxFastLighting::BUFFER_OUTPUT]);
        ASSERT_NE(sampler, nullptr);
        // In Direct3D 9 a filter of 1 is point and 2 is linear, and an address mode of 3 is clamp.
        // An unset variable behaves like "0".
        EXPECT_EQ(sampler->magFilter, c.magnification);
        if (c.magnification == 2) {
            EXPECT_EQ(sampler->minFilter, 2u);
        }
        EXPECT_EQ(sampler->addressU, 3u);
        EXPECT_EQ(sampler->addressV, 3u);
        for (std::int32_t pass = 20; pass < 32; ++pass) {
            Send(pass);
        }
    }
}

TEST_F(FastLightingTest, FinalShadersTakeFogDefinesOnlyWithFogAlpha) {
    MakeRenderer();
    renderer->fogColour[3] = 0.0f;
    // The fog alpha was changed after the renderer was built, so the final shaders are loaded
    // again to take it in.
    renderer->LoadFinalShaders();
    for (const auto& shader : renderer->finalShaders) {
        ASSERT_NE(shader, nullptr);
    }
    EXPECT_NE(renderer->finalShaders[0]->definition, renderer->finalShaders[3]->definition);
}

TEST_F(FastLightingTest, TheFrameStackPushesAndPops) {
    MakeRenderer();
    RenderConfig& pushed = renderer->PushRenderConfig();
    pushed.width = 256;
    EXPECT_EQ(renderer->Top().width, 256);
    renderer->PopRenderConfig();
    // One pop more than there were pushes: the bottom record stays, so Top and Bottom still have
    // something to return.
    renderer->PopRenderConfig();
    EXPECT_EQ(renderer->configs.size(), 1u);
    EXPECT_EQ(renderer->Top().width, 64);
}

// The colour target by FP16 blending, with two and three targets drawn at once: with blending the
// scene draws into a 16-bit float colour target directly; without, into a float surface copied into an
// 8-bit colour target.
TEST_F(FastLightingTest, TheColourTargetFollowsFloatBlending) {
    // Direct3D's numbers for A8R8G8B8 and A16B16G16R16F, in the form in which the log prints them.
    constexpr int ARGB8 = 21;
    constexpr int FLOAT16 = 113;
    const struct {
        const char* name;
        bool blending;
        const char16_t* reflection;
        std::vector<int> formats;
    } cases[] = {
        {"blending, two targets", true, u"0", {FLOAT16, FLOAT16}},
        {"blending, three targets", true, u"1", {FLOAT16, FLOAT16, FLOAT16}},
        {"no blending, two targets", false, u"0", {ARGB8, FLOAT16}},
        {"no blending, three targets", false, u"1", {ARGB8, FLOAT16, FLOAT16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullCaps();
        if (!c.blending) {
            // Takes away this one capability; FullCaps at the top of the loop restores it for the
            // next row.
            video->deviceFlags &= ~VideoDevice::DEVICE_FLOAT16_BLENDING;
        }
        ConsoleVariables.Set(u"LightingQuality", u"1");
        ConsoleVariables.Set(u"ReflectionQuality", c.reflection);
        MakeRenderer();
        ASSERT_EQ(renderer->Bottom().multipleTargets, 1);
        Send(1);
        // The geometry targets are the first textures the fresh pools make.
        std::vector<int> formats;
        for (const std::string& line : Calls("CreateTexture(")) {
            int width = 0;
            int height = 0;
            int levels = 0;
            int usage = 0;
            int format = 0;
            // The fifth argument of the logged call is the format. Asking for five conversions
            // makes a changed log layout fail here and not as a wrong format.
            ASSERT_EQ(std::sscanf(line.c_str(), "CreateTexture(%d, %d, %d, %d, %d", &width, &height, &levels,
                                  &usage, &format),
                      5);
            EXPECT_EQ(width, 64);
            EXPECT_EQ(height, 48);
            formats.push_back(format);
        }
        EXPECT_EQ(formats, c.formats);
        const auto surfaces = Calls("CreateRenderTarget(");
        const auto copies = Calls("StretchRect(");
        if (c.blending) {
            EXPECT_TRUE(surfaces.empty());
            EXPECT_TRUE(copies.empty());
        } else {
            // One float surface is enough for two or three targets, since only the colour target
            // needs blending.
            ASSERT_EQ(surfaces.size(), 1u);
            EXPECT_EQ(surfaces[0].rfind("CreateRenderTarget(64, 48, 113, 0,", 0), 0u) << surfaces[0];
            // The float surface is render target 0 while the scene draws, then copied from.
            const std::string surface = surfaces[0].substr(surfaces[0].find("out ") + 4, 3);
            const auto bound = Calls("SetRenderTarget(0, " + surface);
            EXPECT_FALSE(bound.empty());
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].rfind("StretchRect(" + surface, 0), 0u) << copies[0];
        }
        for (std::int32_t pass = 2; pass < 32; ++pass) {
            Send(pass);
        }
        renderer.reset();
        ClearSettings();
        log.clear();
    }
}

// Drawn one target at a time, the geometry pass uploads the inverse view-projection of the last light
// pass: identity in the first frame, the previous frame's camera afterwards.
TEST_F(FastLightingTest, PerTargetGeometryTakesTheLastLightPassesInverseViewProjection) {
    FullCaps();
    video->maxRenderTargets = 1;
    MakeRenderer();
    ASSERT_EQ(renderer->Bottom().multipleTargets, 0);
    const std::uint32_t id = ShaderVarSet::GetVariableId(u"InvViewProj");
    // Reads the matrix the shaders would get at this moment; without a value it gives the
    // identity.
    auto uploaded = [&] {
        Matrix44 value = MATRIX44_IDENTITY;
        const ShaderVariable* variable = scope.FindVariable(id);
        EXPECT_NE(variable, nullptr);
        if (variable != nullptr && variable->Value() != nullptr) {
            std::memcpy(value.m, variable->Value(), sizeof value.m);
        }
        return value;
    };
    auto expectNear = [](const Matrix44& a, const Matrix44& b) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(a.m[i], b.m[i], 1e-4f) << i;
        }
    };
    Send(1);
    expectNear(uploaded(), MATRIX44_IDENTITY);
    Send(3);
    const Matrix44 first = uploaded();
    // The light pass's value inverts the first camera's view-projection (transposed for the shaders).
    expectNear(Matrix44Multiply(Matrix44Transpose(first), Matrix44Multiply(camera.View, camera.Projection)),
               MATRIX44_IDENTITY);
    for (std::int32_t pass = 4; pass < 32; ++pass) {
        Send(pass);
    }
    camera.Position = {3.0f, 2.0f, 1.0f};
    camera.Update();
    // The camera has moved, but the geometry pass comes before the light pass that renews the
    // matrix, so the old value is still there.
    Send(1);
    expectNear(uploaded(), first);
    Send(3);
    // Elements 3 and 12 mirror each other across the diagonal, so the sum notices the move in
    // either storage order.
    EXPECT_GT(std::abs(uploaded().m[12] - first.m[12]) + std::abs(uploaded().m[3] - first.m[3]), 0.1f);
    for (std::int32_t pass = 4; pass < 32; ++pass) {
        Send(pass);
    }
}

// The render targets bound in the final pass and the draws into them, each target named by its first
// appearance: "0d1d" binds a target, draws, binds another, draws.
std::string FinalPassTrace(const d3d9::CallLog& calls) {
    std::vector<std::string> targets;
    std::string trace;
    for (const std::string& line : calls) {
        if (line.rfind("SetRenderTarget(0, ", 0) == 0) {
            // The prefix "SetRenderTarget(0, " is 19 characters long, so the name runs from there
            // to the closing bracket.
            const std::string target = line.substr(19, line.find(')') - 19);
            auto at = std::find(targets.begin(), targets.end(), target);
            if (at == targets.end()) {
                // Inserting can move the vector's storage, so the iterator is taken anew from the
                // call before it is turned into an index.
                at = targets.insert(targets.end(), target);
            }
            trace += std::to_string(at - targets.begin());
        } else if (line.rfind("DrawIndexedPrimitive(", 0) == 0) {
            trace += "d";
        }
    }
    return trace;
}

// Motion blur blends the output into "FinalRT" and back; bloom bright-passes the output into A, blurs
// A into B and back once per bloom pass, and adds A over the output; then the output is copied.
TEST_F(FastLightingTest, MotionBlurAndBloomDrawInOrder) {
    // Bloom of n passes makes 1 bright pass, 2n blurs, 1 add and 1 copy: 7 draws for n = 2. Motion
    // blur puts 2 more in front, so with n = 1 the total is again 2 + 5 = 7. With neither, the
    // copy alone is left.
    const struct {
        const char* name;
        const char16_t* postEffects;
        float amount;
        std::int32_t bloomPasses;
        const char* trace;
    } cases[] = {
        // FinalRT 0, output 1, A 2, B 3, the remembered target 4.
        {"motion blur and bloom", u"1", 0.5f, 1, "0d1d2d3d2d1d4d"},
        // A 0, B 1, output 2, the remembered target 3.
        {"bloom of two passes", u"1", 0.0f, 2, "0d1d0d1d0d2d3d"},
        {"no bloom passes", u"1", 0.0f, 0, "0d"},
        {"motion blur alone", u"0", 0.5f, 1, "0d1d2d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullCaps();
        ConsoleVariables.Set(u"PostFX", c.postEffects);
        ConsoleVariables.Set(u"MotionBlur", u"1");
        MakeRenderer();
        MotionBlurAmount() = c.amount;
        renderer->bloomPasses = c.bloomPasses;
        for (std::int32_t pass = 0; pass < 20; ++pass) {
            Send(pass);
        }
        // Leaves the final pass alone in the log, so the targets are numbered from its first
        // binding.
        log.clear();
        Send(20);
        EXPECT_EQ(FinalPassTrace(log), c.trace);
        const auto textures = Calls("CreateTexture(");
        if (c.postEffects[0] == u'1' && c.bloomPasses != 0) {
            // The two quarter-size textures.
            ASSERT_EQ(textures.size(), 2u);
            for (const std::string& line : textures) {
                // A quarter of 64 x 48 is 16 x 12. A second bloom pass reuses the same two
                // textures.
                EXPECT_EQ(line.rfind("CreateTexture(16, 12, 1, 1, 21,", 0), 0u) << line;
            }
        }
        // The amount is not part of the renderer, so it is put back by hand or it would blur the
        // frames of later tests.
        MotionBlurAmount() = 0.0f;
        renderer.reset();
        ClearSettings();
    }
}

} // namespace
