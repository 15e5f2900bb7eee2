// The Direct3D 9 device on the stand-in's null backend, watched through the recording wrapper.

#include "render/d3d9/D3D9Video.h"

#include "core/Application.h"
#include "core/tests/LogCapture.h"
#include "platform/d3d9/D3D9Testing.h"
#include "render/Camera.h"
#include "render/PluginTextureLink.h"
#include "render/ShaderDefine.h"
#include "render/ShaderVarSet.h"
#include "render/d3d9/D3D9Buffers.h"
#include "render/tests/DeviceTestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using namespace d3d9;

class RecordedDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        video = MakeNullDevice(&log);
        ASSERT_NE(video->device, nullptr);
        // Creating the device records calls of its own. Clearing them lets a test count only what
        // it causes.
        log.clear();
    }

    // The recorded calls whose line starts with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const { return CallsStartingWith(log, prefix); }
    std::size_t Index(const std::string& prefix) const {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(prefix, 0) == 0) {
                return i;
            }
        }
        return log.size();
    }

    // Members are destroyed in reverse order, so the device declared below goes first and can
    // still record its last calls here.
    CallLog log; // outlives the device
    std::unique_ptr<D3D9Video> video;
};

TEST_F(RecordedDeviceTest, StateCachesDropRepeatedSetsOfEveryState) {
    struct Case {
        const char* what;
        std::function<void(D3D9Video&, DWORD)> set;
        std::string call;
    };
    // The entries sit at the edges of the cached ranges. Sampler 14's state 13 and sampler 15's
    // state 1 are the last and first of neighbouring samplers, where a wrong index would overlap.
    // Each prefix ends before the value, so sets of 1 and of 0 are counted together.
    const Case cases[] = {
        {"cull mode", [](D3D9Video& v, DWORD x) { v.SetRenderStateCached(D3DRS_CULLMODE, x); },
         "SetRenderState(22, "},
        {"blend op alpha, the last render state",
         [](D3D9Video& v, DWORD x) { v.SetRenderStateCached(D3DRS_BLENDOPALPHA, x); },
         "SetRenderState(209, "},
        {"sampler 0 address U",
         [](D3D9Video& v, DWORD x) { v.SetSamplerStateCached(0, D3DSAMP_ADDRESSU, x); },
         "SetSamplerState(0, 1, "},
        {"sampler 14 displacement offset",
         [](D3D9Video& v, DWORD x) { v.SetSamplerStateCached(14, D3DSAMP_DMAPOFFSET, x); },
         "SetSamplerState(14, 13, "},
        {"sampler 15 address U",
         [](D3D9Video& v, DWORD x) { v.SetSamplerStateCached(15, D3DSAMP_ADDRESSU, x); },
         "SetSamplerState(15, 1, "},
        {"sampler 15 displacement offset",
         [](D3D9Video& v, DWORD x) { v.SetSamplerStateCached(15, D3DSAMP_DMAPOFFSET, x); },
         "SetSamplerState(15, 13, "},
        {"stage 7 constant",
         [](D3D9Video& v, DWORD x) { v.SetTextureStageStateCached(7, D3DTSS_CONSTANT, x); },
         "SetTextureStageState(7, 32, "},
        {"software vertex processing",
         [](D3D9Video& v, DWORD x) { v.SetSoftwareVertexProcessingCached(x != 0); },
         "SetSoftwareVertexProcessing("},
    };
    // Neighbouring entries must not share a slot: setting every state first, then each one again with
    // the same value, sends nothing more.
    for (const Case& c : cases) {
        c.set(*video, 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loop above already sent 1, so this repeat must leave the count at one. Of the two
        // sets to 0 that follow, the first is sent and the second dropped, which makes two.
        c.set(*video, 1);
        EXPECT_EQ(Calls(c.call).size(), 1u);
        c.set(*video, 0);
        c.set(*video, 0);
        EXPECT_EQ(Calls(c.call).size(), 2u);
    }
}

TEST_F(RecordedDeviceTest, TexturesAndStreamsAreBoundOnlyWhenTheyChange) {
    TextureDesc description;
    description.width = description.height = description.textureWidth = description.textureHeight = 4;
    description.mipLevels = 1;
    std::unique_ptr<Texture> texture(video->CreateTexture(description));
    std::unique_ptr<VertexBuffer> buffer(video->CreateVertexBuffer(16, 4, false, true));
    ASSERT_NE(texture, nullptr);
    log.clear();

    video->SetTexture(3, texture.get());
    video->SetTexture(3, texture.get());
    // Sampler 257, the first vertex texture sampler, is not cached: both binds reach the device.
    // With the single bind of stage 3 that makes the three texture switches counted below.
    video->SetTexture(D3DVERTEXTEXTURESAMPLER0, texture.get());
    video->SetTexture(D3DVERTEXTEXTURESAMPLER0, texture.get());
    video->SetStreamSource(0, buffer.get());
    video->SetStreamSource(0, buffer.get());
    EXPECT_EQ(Calls("SetTexture(3, ").size(), 1u);
    EXPECT_EQ(Calls("SetTexture(257, ").size(), 2u);
    EXPECT_EQ(video->renderStats.textureSwitches, 3);
    // The sampler settings of the second bind of stage 3 are already in place.
    EXPECT_EQ(Calls("SetSamplerState(3, ").size(), 8u);
    EXPECT_EQ(Calls("SetStreamSource(0, ").size(), 1u);

    // A texture or buffer that goes leaves the caches, so one made later at its address is bound.
    texture.reset();
    buffer.reset();
    // The caches hold plain pointers, so these entries must be emptied when the objects are
    // destroyed, while the device lives on.
    EXPECT_EQ(video->textureCache[3], nullptr);
    EXPECT_EQ(video->streams[0].buffer, nullptr);
}

TEST_F(RecordedDeviceTest, ConstantShadowUploadsOnlyTheDirtyRanges) {
    ShaderVarSet scope;
    const std::uint32_t worldId = scope.AddVariable(u"TestWorld", SHADER_VAR_BLOCK, false, true);
    const std::uint32_t tintId = scope.AddVariable(u"TestTint", SHADER_VAR_BLOCK, false, true);
    float world[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float tint[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    scope.SetData(worldId, world, sizeof world);
    scope.SetData(tintId, tint, sizeof tint);
    ShaderVariable* worldVariable = scope.FindVariable(worldId);
    ShaderVariable* tintVariable = scope.FindVariable(tintId);

    // The pair is the first register and the number of registers. A register is four floats, so
    // the eight floats of world fill registers 4 and 5.
    video->SetVertexConstants({4, 2}, worldVariable);
    video->SetVertexConstants({10, 1}, tintVariable);
    video->FlushConstants();
    // Marking 4 to 5 and then 10 leaves one dirty range from 4 up to 11, sent as a single call of
    // seven registers. Registers 6 to 9 in the gap go along. The part after the equals sign is the
    // call's result.
    EXPECT_EQ(Calls("SetVertexShaderConstantF("),
              std::vector<std::string>{"SetVertexShaderConstantF(4, 7) = 0"});
    float shadow[8] = {};
    // The shadow is addressed in bytes, 16 to a register, so register 4 starts at byte 64.
    std::memcpy(shadow, video->vertexConstants.data.data() + 4 * 16, sizeof shadow);
    EXPECT_EQ(std::memcmp(shadow, world, sizeof world), 0);

    // Unchanged values upload nothing.
    log.clear();
    video->SetVertexConstants({4, 2}, worldVariable);
    video->SetVertexConstants({10, 1}, tintVariable);
    video->FlushConstants();
    EXPECT_TRUE(Calls("SetVertexShaderConstantF(").empty());

    // One changed value uploads its own registers only; the same for pixel constants.
    log.clear();
    tint[0] = 0.75f;
    scope.SetData(tintId, tint, sizeof tint);
    video->SetVertexConstants({4, 2}, worldVariable);
    video->SetVertexConstants({10, 1}, tintVariable);
    // The pixel constants have a shadow and a dirty range of their own. This is their first use,
    // so the value is sent even though the vertex side has seen it before.
    video->SetPixelConstants({2, 1}, tintVariable);
    video->FlushConstants();
    EXPECT_EQ(Calls("SetVertexShaderConstantF("),
              std::vector<std::string>{"SetVertexShaderConstantF(10, 1) = 0"});
    EXPECT_EQ(Calls("SetPixelShaderConstantF("),
              std::vector<std::string>{"SetPixelShaderConstantF(2, 1) = 0"});

    // Another variable taking over a register range uploads it even with an equal CRC.
    log.clear();
    // The count of one register limits the upload, although this variable holds enough data for
    // two.
    video->SetVertexConstants({10, 1}, worldVariable);
    video->FlushConstants();
    EXPECT_EQ(Calls("SetVertexShaderConstantF("),
              std::vector<std::string>{"SetVertexShaderConstantF(10, 1) = 0"});
    // Ranges outside the shadow are ignored.
    video->SetPixelConstants({127, 2}, tintVariable);
    video->SetPixelConstants({-1, 1}, tintVariable);
    // A dirty range is empty when its first register is not below its end. The flush above left it
    // so, and the two refused ranges must not open it again.
    EXPECT_GE(video->pixelConstants.first, video->pixelConstants.end);
}

class OrderListener : public DeviceListener {
public:
    // The log and the event list are kept by reference, so both must outlive the listener.
    OrderListener(const char* listenerName, const CallLog& calls, std::vector<std::string>& told)
        : name(listenerName), log(calls), events(told) {}
    void OnDeviceLost(VideoDevice*) override { Note("lost"); }
    void OnDeviceReset(VideoDevice*) override { Note("reset"); }
    void Note(const char* what) {
        // Looks through the whole log, so a Reset recorded earlier would also count. The test
        // clears the log just before the Present that resets the device.
        const bool afterReset = std::any_of(
            log.begin(), log.end(), [](const std::string& line) { return line.rfind("Reset(", 0) == 0; });
        events.push_back(std::string(what) + " " + name + (afterReset ? " after Reset" : " before Reset"));
    }
    const char* name;
    const CallLog& log;
    std::vector<std::string>& events;
};

TEST_F(RecordedDeviceTest, LostDeviceResetsWithListenersToldLostThenReset) {
    std::vector<std::string> events;
    OrderListener first("A", log, events);
    OrderListener second("B", log, events);
    video->AddListener(&first);
    video->AddListener(&second);
    TextureDesc description;
    description.width = description.height = description.textureWidth = description.textureHeight = 8;
    description.mipLevels = 1;
    description.renderTarget = 1;
    std::unique_ptr<Texture> target(video->CreateTexture(description));
    std::unique_ptr<VertexBuffer> dynamic(video->CreateVertexBuffer(16, 8, true, true));
    std::unique_ptr<DepthStencilSurface> depth(
        video->CreateDepthStencil({8, 8}, PIXEL_D24S8, false, nullptr, 0, 0));
    // The same description serves again with the flag off, because CreateRenderTargetSurface makes
    // the object a target by itself.
    description.renderTarget = 0;
    std::unique_ptr<VideoResource> surface(video->CreateRenderTargetSurface(description, 0, 0));
    // Puts a value in the state cache before the loss, so that the same value can show afterwards
    // whether the cache was cleared.
    video->SetRenderStateCached(D3DRS_ZENABLE, 0);

    LogCapture capture;
    ASSERT_TRUE(LoseDevice(video->device));
    video->Present();
    EXPECT_TRUE(capture.Contains("D3D9Video: Device is lost"));
    // While the device cannot be reset yet, Present only reports the loss. Listeners hear nothing
    // until a reset is about to be made.
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(AllowDeviceReset(video->device));
    log.clear();
    video->Present();
    // Both listeners hear of the loss before the Reset call, and of the reset only after it, each
    // time in the order they were added.
    EXPECT_EQ(events, (std::vector<std::string>{"lost A before Reset", "lost B before Reset",
                                                "reset A after Reset", "reset B after Reset"}));
    // Every default-pool resource was released first, so the reset succeeded, and each object got a
    // native object again.
    EXPECT_EQ(Calls("Reset("), std::vector<std::string>{"Reset(64, 48, 22) = 0"});
    EXPECT_FALSE(capture.Contains("Reset failed"));
    EXPECT_TRUE(target->IsValid());
    EXPECT_NE(static_cast<D3D9VertexBuffer*>(dynamic.get())->buffer, nullptr);
    EXPECT_NE(static_cast<D3D9DepthStencilSurface*>(depth.get())->surface, nullptr);
    EXPECT_NE(static_cast<D3D9RenderTargetSurface*>(surface.get())->surface, nullptr);
    // The caches forgot what the device had.
    log.clear();
    video->SetRenderStateCached(D3DRS_ZENABLE, 0);
    // State 7 is the depth test switch. It is set to the value it had before the loss, so a cache
    // that survived the reset would drop this call.
    EXPECT_EQ(Calls("SetRenderState(7, 0)").size(), 1u);
    video->Present();
    // One recorded call shows that the device presents normally again after the reset.
    EXPECT_EQ(Calls("Present(").size(), 1u);
}

// A plug-in surface of 2 x 2 pixels.
class SmallSurface : public PluginSurface {
public:
    // The description points at this object's own 16 bytes, four for each of the 2 x 2 pixels, so
    // it is valid only while the surface lives.
    PluginSurfaceDesc GetDescription() override {
        PluginSurfaceDesc d;
        d.width = 2;
        d.height = 2;
        d.format = 1;
        d.pixels = pixels;
        return d;
    }
    std::uint8_t pixels[16] = {};
};

TEST_F(RecordedDeviceTest, LinkedTexturesGetTheDrawnBoxsAreaUnderTheCamera) {
    SmallSurface surface;
    auto* link = new PluginTextureLink;
    std::unique_ptr<Texture> texture(link->Bind(u"Screen", &surface, video.get(), false));
    ASSERT_NE(texture, nullptr);
    // An orthographic camera of one unit per pixel.
    kxCamera camera;
    camera.SetViewport(0, 0, 800, 600);
    camera.flags |= kxCamera::Ortho;
    camera.OrthoWidth = 800.0f;
    camera.OrthoHeight = 600.0f;
    // Runs after the viewport, flag and sizes are set, so that the camera works from the new
    // values.
    camera.Update();
    // Much smaller than the camera's 800 x 600, so the second case can tell a limit taken from the
    // device's viewport from one taken from the camera's.
    video->viewportWidth = 100;
    video->viewportHeight = 50;
    struct Case {
        const char* what;
        kxCamera* camera;
        Box bounds;
        std::int32_t area;
    };
    // A box is a centre and half sizes: 10 and 5 cover 20 x 10 = 200 pixels. In the second case
    // the 600-pixel width is cut to 100 while the height stays 2, giving 200 again. Without a
    // camera the area is 0.
    for (const Case& c :
         {Case{"a 20 x 10 box", &camera, {{0, 0, -10}, {10, 5, 1}}, 200},
          Case{"each side at most the viewport's", &camera, {{0, 0, -10}, {300, 1, 1}}, 100 * 2},
          Case{"no camera", nullptr, {{0, 0, -10}, {10, 5, 1}}, 0}}) {
        SCOPED_TRACE(c.what);
        video->SetShader(nullptr, 0, 0);
        video->SetTexture(0, texture.get());
        // Both fields start at values that no case expects, so a result left from the case before
        // cannot pass.
        link->dirty = 0;
        link->area = -1;
        video->CurrentCamera = c.camera;
        video->CurrentBounds = c.bounds;
        video->DrawIndexed({0, 3}, {0, 3}, PRIMITIVE_TRIANGLE_LIST);
        EXPECT_EQ(link->area, c.area);
        // The draw marks the link dirty in every case, even when there is no camera to measure the
        // area with.
        EXPECT_EQ(link->dirty, 1);
    }
    // The camera is a local of this test while the device outlives it, so the pointer is dropped
    // here, and the texture is unbound before it is destroyed.
    video->CurrentCamera = nullptr;
    video->SetTexture(0, nullptr);
}

TEST(D3D9VideoTest, RendererLevelFollowsTheCapabilities) {
    struct Case {
        ShaderModel model;
        // An upper limit on the pixel shader level. 40 is above every level listed and so limits
        // nothing, while 11 brings a 2.0 device down to 1.1.
        std::int32_t pixelCap;
        std::int32_t pixelLevel;
        const char16_t* pixelProfile;
        const char16_t* vertexProfile;
        const char16_t* define; // null: none
        std::uint32_t renderTargets;
        // Bits that must be on, while the next field lists bits that must be off. A flag named in
        // neither is not checked, such as hardware transform in the 2.0 rows.
        std::uint32_t flagsSet;
        std::uint32_t flagsClear;
    };
    constexpr std::uint32_t HW_VS = VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
    constexpr std::uint32_t HW_TNL = VideoDevice::DEVICE_HARDWARE_TRANSFORM;
    constexpr std::uint32_t PS20 = VideoDevice::DEVICE_PIXEL_SHADER_20;
    constexpr std::uint32_t FP16 = VideoDevice::DEVICE_FLOAT16_TARGETS | VideoDevice::DEVICE_FLOAT16_BLENDING;
    // The cap touches only the pixel side: the third row falls to ps_1_1 with one render target
    // but keeps vs_2_0. The last row has level 0 and still defines PS11.
    const Case cases[] = {
        {SHADER_MODEL_3_0, 40, 30, u"ps_3_0", u"vs_3_0", nullptr, 4,
         HW_VS | HW_TNL | PS20 | FP16 | VideoDevice::DEVICE_INSTANCING, 0},
        {SHADER_MODEL_2_0, 40, 20, u"ps_2_0", u"vs_2_0", nullptr, 4, HW_VS | PS20 | FP16, 0},
        {SHADER_MODEL_2_0, 11, 11, u"ps_1_1", u"vs_2_0", u"PS11", 1, HW_VS, PS20 | FP16},
        {SHADER_MODEL_1_4, 40, 14, u"ps_1_4", u"vs_1_1", u"PS14", 1, HW_VS, PS20 | FP16},
        {SHADER_MODEL_1_1, 40, 11, u"ps_1_1", u"vs_1_1", u"PS11", 1, HW_VS, PS20 | FP16},
        {SHADER_MODEL_NONE, 40, 0, u"ps_0_0", u"vs_1_1", u"PS11", 1, HW_TNL, HW_VS | PS20 | FP16},
    };
    // The settings are global, so a copy is kept and put back after the loop for the tests that
    // follow.
    const ApplicationSettings saved = Application;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelLevel);
        // Creating a device can add to this global list. It is emptied first so that the exact
        // comparison below sees only this case's define.
        GlobalShaderDefines().clear();
        // Has to be set before the device is made, because the shader level is chosen during
        // creation.
        Application.pixelShaderCap = c.pixelCap;
        std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr, c.model);
        ASSERT_NE(video->device, nullptr);
        EXPECT_EQ(video->pixelShaderLevel, c.pixelLevel);
        EXPECT_EQ(video->pixelShaderProfile, c.pixelProfile);
        EXPECT_EQ(video->vertexShaderProfile, c.vertexProfile);
        EXPECT_EQ(video->maxRenderTargets, c.renderTargets);
        EXPECT_EQ(video->deviceFlags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(video->deviceFlags & c.flagsClear, 0u);
        const std::vector<ShaderDefine> expected =
            c.define != nullptr ? std::vector<ShaderDefine>{{c.define, u"1"}} : std::vector<ShaderDefine>{};
        EXPECT_EQ(GlobalShaderDefines(), expected);
    }
    Application = saved;
    GlobalShaderDefines().clear();
}

TEST(D3D9VideoTest, ReadBackStaysInsideTheSurfaces) {
    // The null desktop is 1024 x 768; the back buffer is larger.
    std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr, SHADER_MODEL_3_0, {1100, 800});
    ASSERT_NE(video->device, nullptr);
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(video->GrabScreen(pixels, width, height));
    // The grab is cut to the desktop on both sides, 1100 to 1024 and 800 to 768, and the pixel
    // array has exactly that size.
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_EQ(pixels.size(), 1024u * 768u);

    TextureDesc description;
    description.format = PIXEL_X8R8G8B8;
    description.width = description.height = 4;
    std::unique_ptr<VideoResource> surface(video->CreateRenderTargetSurface(description, 0, 0));
    // Twice the 64 bytes of a 4 x 4 surface with four bytes per pixel. The filler value makes any
    // write past the surface's data visible.
    std::vector<std::uint8_t> bytes(128, 0xAB);
    // More than the surface holds: only its 64 bytes are copied.
    ASSERT_TRUE(video->ReadPixels(surface.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    // All 64 bytes of the second half must still hold the filler.
    EXPECT_EQ(std::count(bytes.begin() + 64, bytes.end(), 0xAB), 64);
}

TEST(D3D9VideoTest, GammaRampRisesBetweenTheContrastEnds) {
    std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    video->SetGamma(0.0f, 0.0f);
    for (int i = 0; i < 256; ++i) {
        // With both arguments zero the ramp is a straight line in steps of 256, ending at 65280
        // for entry 255.
        ASSERT_EQ(video->gammaRamp.red[i], 256 * i) << i;
    }
    video->SetGamma(0.2f, 0.25f);
    // The low end is 0.2 of 65535, which is 13107, and it holds up to entry 64, a quarter of 256.
    // From there each step is 512, twice that of the plain ramp.
    EXPECT_EQ(video->gammaRamp.green[63], 13107);
    EXPECT_EQ(video->gammaRamp.green[64], 13107);
    EXPECT_EQ(video->gammaRamp.green[65], 13107 + 512);
    // At 512 a step, entry 191 would come to 13107 + 127 x 512 = 78131, more than 16 bits can
    // hold, so it must stop at 65535.
    EXPECT_EQ(video->gammaRamp.blue[191], 65535);
    EXPECT_EQ(video->gammaRamp.blue[192], 65535);
    // Out of range: the nearest end, no wrap-around.
    video->SetGamma(5.0f, 0.0f);
    // Five times 65535 is 327675, whose low 16 bits are 65531. The exact 65535 therefore shows
    // that the value was limited before it was narrowed.
    EXPECT_EQ(video->gammaRamp.red[0], 65535);
}

} // namespace
