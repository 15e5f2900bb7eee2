#pragma once
// kxGlobalLighting: the mission script object holding a world's global light set: an ambient colour,
// three directional lights and the shadow camera of the first. Pre-cache registers the global
// lighting variables in the game's variable set; firing makes it the current global lighting of the
// process. RenderShadow draws the global shadow map from the first light. Main thread.

#include "core/triggers/Trigger.h"
#include "render/Camera.h"
#include "render/VideoResource.h"
#include "world/VisibleSet.h"

#include <array>
#include <cstdint>
#include <memory>

class ShaderVarSet;
struct kxTriggerRender;

extern const RegistryName kxGlobalLightingName;

class kxGlobalLighting : public EngineObject<kxGlobalLighting, kxTrigger, kxGlobalLightingName> {
public:
    static constexpr std::uint32_t PASS_EDITOR = 25;
    static constexpr float SHADOW_JITTER = 0.0001220703125f; // 2^-13

    struct Light {
        Vec3 position;
        Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
        Colour4 colour = {1.0f, 1.0f, 1.0f, 1.0f};
        Vec3 direction;
    };

    kxGlobalLighting();
    // Clears the current global lighting when it is this one.
    ~kxGlobalLighting() override;

    // With a video device: the variables into the game's set, the visible set's groups prepared.
    virtual void PreCache();
    virtual void Reset() {}
    virtual void MakeCurrent();
    virtual void Ignore() {}
    // With show set, pass 25: the three lights' view volumes.
    virtual void Draw(kxTriggerRender& render);
    void Save(SerialWriter& writer) override;
    // z scale and z bias from content version 38 on.
    void Load(SerialReader& reader) override;

    // The shadow camera from light 1 and the view values, then the seven shadow matrices.
    void UpdateShadowCamera();
    // Camera and matrices; with pixel shaders and a drawn world the global shadow map (made at the
    // first call and anew when the size changes) from the world's static objects.
    void RenderShadow(bool flag);

    Colour4 ambient = {1.0f, 1.0f, 1.0f, 0.25f};
    std::array<Light, 3> lights;
    std::int32_t reserved = 1;
    std::int32_t shadowWidth = 2048;
    std::int32_t shadowHeight = 2048;
    float fov = 1.5707964f;
    float aspect = 1.0f;
    float zNear = 1.0f;
    float zFar = 1000.0f;
    float zScale = 0.9999f;
    float zBias = 0.0f;
    std::int32_t currentLight = 0;
    std::uint8_t show = 0;
    kxCamera shadowCamera;
    std::array<Matrix44, 7> shadowMatrices;
    std::uint32_t techniqueId = 0;
    kxVisibleSet visibleSet;
    // The game's set the variables were registered in; null before pre-cache.
    ShaderVarSet* variables = nullptr;
    std::uint32_t zNearId = 0;
    std::uint32_t zFarId = 0;
    std::uint32_t invZFarId = 0;
    float invZFar = 0.0f;
};

// The global lighting fired last while it lives; null otherwise.
extern kxGlobalLighting* CurrentGlobalLighting;
// The global shadow map and its depth surface (shadow width x height, R32F and D24S8); null until the
// first RenderShadow with pixel shaders.
extern std::unique_ptr<VideoResource> GlobalShadowMap;
extern std::unique_ptr<VideoResource> GlobalShadowDepth;
