#pragma once
// Test support for the lighting: a null-backend device watched through the recording wrapper, light
// shaders made of fixed-function fragments in the fixture's folder, a frame renderer without a game
// whose target object notes the sub-passes it is sent, and lights made in code.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "render/Camera.h"
#include "render/SpriteRenderer.h"
#include "render/tests/ShaderTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline const RegistryName subPassProbeName("kxTestSubPassProbe");

// Notes each sub-pass as (pass, technique key) and runs `draw`, when set, for it.
class SubPassProbe : public EngineObject<SubPassProbe, MessageHandler, subPassProbeName> {
public:
    SubPassProbe() {
        HandlerTable<SubPassProbe>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](SubPassProbe& self, void* p, std::uint32_t, std::uint32_t) {
                const auto& context = *static_cast<RenderPassContext*>(p);
                self.seen.push_back({context.pass, context.techniqueKey});
                if (self.draw) {
                    self.draw(context);
                }
            });
        });
    }
    std::vector<std::pair<std::int32_t, std::uint32_t>> seen;
    std::function<void(const RenderPassContext&)> draw;
};

// A light shader whose styles draw in any pass.
inline std::string LightKxs(const char* marker) {
    std::string text = std::string("<Root><!-- ") + marker + " -->";
    for (const char* style : {"Default", "Single", "Instanced", "Compatible_Diffuse"}) {
        text += std::string("<Style Name=\"") + style +
                "\"><Technique><Pass Index=\"0\"><Fragment VShader=\"Plain.VKXLS\" "
                "PShader=\"Plain.PKXLS\"/></Pass></Technique></Style>";
    }
    return text + "</Root>";
}

inline const char* const SETTING_NAMES[] = {
    "VideoMode",         "PixelDoubling", "LightingQuality", "ShadowQuality", "LocalShadowQuality",
    "ReflectionQuality", "FSAA",          "PostFX",          "MotionBlur",    "PIXELFILTERING"};

class LightingFixture : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        for (const char* name :
             {"kxDirectionalLight.KXS", "kxOmniLight.KXS", "kxSpotLight.KXS", "kxNull.KXS",
              "kxFinalRender.KXS", "kxCompatibleFinalRender.KXS", "kxRenderReflection.KXS",
              "kxSprite_Solid.KXS", "kxSprite_Alpha.KXS", "kxSprite_Add.KXS", "kxDownScale4x.KXS",
              "kxGaussianBlur_V.KXS", "kxGaussianBlur_H.KXS", "kxMotionBlur.KXS"}) {
            folder.Write(name, LightKxs(name));
        }
        folder.Write("kxOtherOmni.KXS", LightKxs("other"));
        savedVideo = Engine.video;
        Engine.video = video.get();
        savedSprites = TheSpriteRenderer;
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
        ClearSettings();
        camera.SetDefaults();
        camera.SetViewport(0, 0, 64, 48);
        camera.Update();
    }
    void TearDown() override {
        renderer.reset();
        ownedLights.clear();
        ClearSettings();
        video->ReleaseBufferPools(true);
        TheSpriteRenderer = savedSprites;
        sprites.reset();
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }
    static void ClearSettings() {
        for (const char* name : SETTING_NAMES) {
            ConsoleVariables.Set(WidenString(name), u"");
        }
    }
    // Float targets and blending, instancing, pixel shaders 2.0 and four targets.
    void FullCaps() {
        video->deviceFlags |= VideoDevice::DEVICE_FLOAT16_TARGETS | VideoDevice::DEVICE_FLOAT16_BLENDING |
                              VideoDevice::DEVICE_INSTANCING | VideoDevice::DEVICE_PIXEL_SHADER_20;
        video->pixelShaderLevel = 20;
        video->maxRenderTargets = 4;
    }
    // A renderer without a game, drawing for the back buffer's size unless the mode says otherwise.
    kxFastLighting& MakeRenderer(const char16_t* mode = u"64x48@32") {
        ConsoleVariables.Set(u"VideoMode", mode);
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        renderer->targetObject = &probe;
        log.clear();
        return *renderer;
    }
    // A light of the type at the position, on, listed in the renderer.
    kxFastLight* AddLight(std::int32_t type, Vec3 position = {0.0f, 0.0f, -50.0f}, float range = 10.0f) {
        auto& light = ownedLights.emplace_back(std::make_unique<kxFastLight>());
        light->SetType(type);
        light->position = position;
        light->zFar = range;
        light->TurnOn();
        renderer->Add(light.get());
        return light.get();
    }
    void Send(std::int32_t pass, std::uint32_t technique = 0) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        context.techniqueKey = technique;
        renderer->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    void Frame() {
        for (std::int32_t pass = 0; pass < 32; ++pass) {
            Send(pass);
        }
    }
    std::vector<std::string> Draws() const { return Calls("DrawIndexedPrimitive("); }

    EngineVideo* savedVideo = nullptr;
    SpriteRenderer* savedSprites = nullptr;
    std::unique_ptr<SpriteRenderer> sprites;
    ShaderVarSet scope;
    SubPassProbe probe;
    kxCamera camera;
    std::vector<std::unique_ptr<kxFastLight>> ownedLights;
    std::unique_ptr<kxFastLighting> renderer;
};
