// The decal, skid, trail and rain demo shaders on the Direct3D 9 device over OpenGL (llvmpipe when
// headless): each compiles and draws in its pass, and a street-light decal projected onto a wall drawn
// by the frame renderer lights the wall inside its box and nowhere else.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "lighting/effects/SkidMarks.h"
#include "lighting/effects/SmartDecalRenderer.h"
#include "lighting/effects/SpeedTrail.h"
#include "lighting/effects/Weather.h"
#include "lighting/renderer/FastLighting.h"
#include "lighting/tests/LightingGLFixture.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/tests/FakeWorldGame.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Draws small frames through the lighting's frame renderer and reads the pixels back. The fixture
// fills one shader variable scope with the camera's matrix and the wall's colour, and the wall,
// the renderer and the decals are all built on that scope. Frame walks passes 0 to 31, giving each
// pass first to the renderer and then to the effect, so the wall drawn in pass 0 is in the
// geometry buffers when the decal's pass 3 comes. The second test draws no frame: it loads the
// remaining shaders and checks their pass masks, their parts and the log.
constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;
constexpr float WALL_COLOUR[4] = {1.0f, 1.0f, 1.0f, 1.0f};

const RegistryName decalWallName("kxTestDecalWall");

// A wall at z = -10 facing +Z, drawn with the world shader into the geometry buffers.
class DecalWall : public EngineObject<DecalWall, MessageHandler, decalWallName> {
public:
    DecalWall(D3D9Video& device, ShaderVarSet& scope) : video(device), variables(scope) {
        // The table belongs to the class, not to one wall, so it is filled once and the handler
        // gets its wall as self instead of capturing it.
        HandlerTable<DecalWall>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](DecalWall& self, void* p, std::uint32_t, std::uint32_t) {
                self.Draw(*static_cast<RenderPassContext*>(p));
            });
        });
        shader.reset(video.LoadShader(u"kxWorld.KXS", VarTree()));
        shader->SetParent(&variables);
        // Four corners of six floats, position then normal: 24 bytes each, which must agree with
        // the stride below and with the format's offsets 0 and 12.
        const float corners[4][6] = {{-100, -100, -10, 0, 0, 1},
                                     {100, -100, -10, 0, 0, 1},
                                     {100, 100, -10, 0, 0, 1},
                                     {-100, 100, -10, 0, 0, 1}};
        vertices.reset(video.CreateVertexBuffer(24, 4, false, true));
        std::memcpy(vertices->Lock({0, 4}, 0), corners, sizeof corners);
        vertices->Unlock();
        indices.reset(video.CreateIndexBuffer(6, 4, false, true));
        indices->Lock({0, 6}, 0);
        // Two triangles sharing the diagonal from corner 0 to corner 2, both counter-clockwise
        // when seen from the +Z side the wall faces.
        const std::uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (std::uint32_t i = 0; i < 6; ++i) {
            *indices->GetIndex(i) = order[i];
        }
        indices->Unlock();
        format.reset(video.CreateVertexFormat({{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}}));
    }
    // Draws in pass 0 only, and only under a technique key other than 0; any other render message
    // leaves the device untouched.
    void Draw(const RenderPassContext& context) {
        if (context.techniqueKey == 0 || context.pass != 0) {
            return;
        }
        const Matrix44 identity = MATRIX44_IDENTITY;
        variables.SetMatrix(ShaderVarSet::GetVariableId(u"World"), &identity);
        video.SetVertexFormat(format.get());
        video.SetStreamSource(0, vertices.get());
        video.SetIndexBuffer(indices.get());
        shader->GetPassMask(context.techniqueKey);
        video.SetShader(shader.get(), 0, context.techniqueKey);
        video.DrawIndexed({0, 6}, {0, 4}, PRIMITIVE_TRIANGLE_LIST);
    }

    D3D9Video& video;
    ShaderVarSet& variables;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<VertexFormat> format;
};

class EffectShadersGLTest : public LightingGLFixture<FolderFixture, WIDTH, HEIGHT> {
protected:
    void SetUp() override {
        LightingGLFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // check the set-up would go on without a working device.
        if (HasFatalFailure()) {
            return;
        }
        TextureFactory().decoders = {&kxtDecoder};
        ConsoleVariables.Set(u"VideoMode", u"32x24@32");
        ConsoleVariables.Set(u"LightingQuality", u"2");
        ConsoleVariables.Set(u"SpecialFX", u"1");
        scope.AddVariable(u"World", 3, false, true);
        viewProjId = scope.AddVariable(u"ViewProj", 3, false, true);
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Update();
        // The shaders take the matrix transposed. The copy is a member, so the address handed to
        // the scope stays valid through the test.
        viewProjection = Matrix44Transpose(camera.ViewProjection);
        scope.SetMatrix(viewProjId, &viewProjection);
        scope.SetData(scope.AddVariable(u"WorldColour", 2, false, true), WALL_COLOUR, sizeof WALL_COLOUR);
    }
    // The renderer goes first because its targetObject is a plain pointer to the wall, and both go
    // before the base class takes the device down. The decoder list must be put back too, as it
    // points at this fixture's own kxtDecoder.
    void TearDown() override {
        renderer.reset();
        wall.reset();
        ConsoleVariables.Set(u"VideoMode", u"");
        ConsoleVariables.Set(u"LightingQuality", u"");
        ConsoleVariables.Set(u"SpecialFX", u"");
        TextureFactory().decoders = savedDecoders;
        LightingGLFixture::TearDown();
    }
    // Every pass through the frame renderer, then the effect.
    std::vector<std::uint32_t> Frame(MessageHandler& effect) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
        for (std::int32_t pass = 0; pass < 32; ++pass) {
            RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
            renderer->Render(context);
            // The effect comes after the renderer within the same pass, so it draws over what the
            // renderer has done there.
            effect.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        }
        video->EndScene();
        video->Present();
        return GrabFrame(*video, WIDTH, HEIGHT);
    }
    static int Red(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return static_cast<int>((pixels[static_cast<std::size_t>(y * WIDTH + x)] >> 16) & 0xFF);
    }

    DemoContent content;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
    ShaderVarSet scope;
    std::uint32_t viewProjId = 0;
    Matrix44 viewProjection;
    kxCamera camera;
    std::unique_ptr<DecalWall> wall;
    std::unique_ptr<kxFastLighting> renderer;
};

TEST_F(EffectShadersGLTest, AStreetLightDecalLightsTheWallInsideItsBox) {
    renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
    wall = std::make_unique<DecalWall>(*video, scope);
    renderer->targetObject = wall.get();
    kxSmartDecalRenderer decals(&scope, 1);
    decals.SetTexture(video->LoadTexture(u"Lightmap.KXT"),
                      video->LoadShader(u"kxSmartDecal_Add.KXS", VarTree()));
    // Bit n of the mask stands for pass n. If bit 3 were missing the decal would not draw at all,
    // and the dark pixels below would say nothing about the box.
    ASSERT_NE(decals.shader->GetPassMask(0) & (1u << 3), 0u);
    // Centred on the wall 2 in front of it, reaching 10 behind: 8 wide, about a third of the view.
    decals.AddDecal({0.0f, 0.0f, -8.0f}, {0.0f, 0.0f, 1.0f}, {8.0f, 8.0f, 10.0f});
    const auto pixels = Frame(decals);
    // The box covers columns 10 to 22 and rows 6 to 18 of the view; the pool's light shows there.
    int lit = 0;
    // Nine by nine samples, two pixels inside the box's edges, so rounding at the border does not
    // count. Needing more than 60 of the 81 leaves room for dim corners of the light texture.
    for (int y = 8; y <= 16; ++y) {
        for (int x = 12; x <= 20; ++x) {
            lit += Red(pixels, x, y) > 8 ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 60) << "of 81 pixels inside the box";
    // Besides three corners, the point above the box shares its columns and the point to its left
    // shares its rows, so a decal left unbounded along one axis would be caught.
    for (const auto& [x, y] :
         {std::pair{1, 1}, {WIDTH - 2, 1}, {1, HEIGHT - 2}, {WIDTH / 2, 1}, {2, HEIGHT / 2}}) {
        EXPECT_LT(Red(pixels, x, y), 8) << x << ", " << y << ": outside the box";
    }
}

TEST_F(EffectShadersGLTest, TheMarkTrailAndRainShadersDrawInPassTwenty) {
    LogCapture capture;
    for (const char16_t* name :
         {u"kxSmartDecal_Mod.KXS", u"kxSkidMarks.KXS", u"kxSpeedTrail.KXS", u"kxRain.KXS"}) {
        SCOPED_TRACE(NarrowString(name));
        std::unique_ptr<ShaderInstance> shader(video->LoadShader(name, VarTree()));
        ASSERT_NE(shader, nullptr);
        // The decal shader draws in pass 3 and the other three in pass 20. The mask is compared
        // whole, so a further pass bit fails as well: pass 3 must give exactly 8.
        const std::uint32_t pass = name == WString(u"kxSmartDecal_Mod.KXS") ? 3 : 20;
        EXPECT_EQ(shader->GetPassMask(0), 1u << pass);
        EXPECT_TRUE(shader->HasAllShaders());
        for (const WString& line : capture.lines) {
            // Searching for "rror" matches both "Error" and "error"; other lines in the log are
            // let through.
            if (NarrowString(line).get() == std::string() ||
                std::string(NarrowString(line).get()).find("rror") == std::string::npos) {
                continue;
            }
            ADD_FAILURE() << NarrowString(line).get();
        }
        // Emptied for each shader, so that a message is reported once, under the name of the
        // shader that caused it.
        capture.lines.clear();
    }
}

} // namespace
