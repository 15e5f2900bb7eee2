#pragma once
// Spot lights of mission scripts. kxCreateSpotLight is the script command that carries a spot light's
// parameters in the mission file (new ones start disabled), fires its targets and draws its frustum in
// the editor pass. kxSpotLight is the runtime light: falloff and flare textures, three unshadowed
// lighting shaders, a camera and the matrices that map world positions into the falloff textures and a
// shadow map. Nothing in the game creates a kxSpotLight yet. Main thread.

#include "core/triggers/Trigger.h"
#include "render/Camera.h"
#include "render/VideoResource.h"
#include "world/VisibleSet.h"

#include <array>
#include <cstdint>
#include <memory>

class ShaderInstance;
class VertexFormat;
class WorldGame;
class kxSpotLight;
struct RenderPassContext;
struct kxSetOrientation;
struct kxTriggerRender;

extern const RegistryName kxCreateSpotLightName;
extern const RegistryName kxSpotLightName;

struct SpotLightParams {
    WString name = u"SpotLight_1";
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Colour4 ambient = {1.0f, 1.0f, 1.0f, 0.25f};
    Colour4 diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour4 specular = {1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t dynamicShadows = 1;
    std::uint32_t shadowWidth = 512;
    std::uint32_t shadowHeight = 512;
    std::uint32_t dynamic = 1;
    std::uint32_t ambientInShadow = 1;
    float fov = 1.5707964f;
    float aspect = 1.0f;
    WString xyFalloff = u"Lights\\Spot_XY.KXT";
    float zNear = 1.0f;
    float zFar = 1000.0f;
    WString zFalloff = u"Lights\\Spot_Z.KXT";
    WString flare;

    // The frustum lines of pass 25 while `show` is set.
    void DrawFrustum(std::int32_t pass, std::uint8_t show) const;
    // Position, rotation, then the FOV from the payload's further value.
    void SetOrientation(const kxSetOrientation& placement);
};

class kxCreateSpotLight : public EngineObject<kxCreateSpotLight, kxTrigger, kxCreateSpotLightName> {
public:
    static constexpr std::int32_t PASS_EDITOR = 25;

    // Disabled, with the default parameters.
    kxCreateSpotLight();

    virtual void PreCache() {}
    virtual void Fire() { FireTargets(0); }
    virtual void TargetQuery() {}
    virtual void OnSetOrientation(kxSetOrientation& placement) { params.SetOrientation(placement); }
    virtual void OnTriggerRender(kxTriggerRender& render);
    void Save(SerialWriter& writer) override;
    // The dynamic and ambient-in-shadowed-area switches from content version 37 on.
    void Load(SerialReader& reader) override;

    // Every parameter but name, position and rotation.
    void CopyParamsTo(kxSpotLight& light) const;

    SpotLightParams params;
    std::uint8_t showFrustum = 0;
};

class kxSpotLight : public EngineObject<kxSpotLight, kxTrigger, kxSpotLightName> {
public:
    static constexpr std::int32_t PASS_EDITOR = 25;
    static constexpr float DEPTH_SCALE = 0.992f;
    static constexpr float SHADOW_JITTER = 1.0f / 8192.0f;

    // Off; the visibility sets prepared by the game's world; with a video device the three shaders,
    // parented to the game's variables, and "Tex1" in the specular shader's set.
    explicit kxSpotLight(WorldGame* game);
    ~kxSpotLight() override;

    // The textures (falloffs clamped), the 36-byte vertex declaration, then UpdateView. Nothing
    // without a video device.
    void LoadResources();
    // Camera and matrices from the parameters.
    void UpdateView();
    // On, the targets fired, the view updated.
    virtual void TurnOn();
    virtual void TurnOff() { on = 0; }
    virtual void TargetQuery() {}
    virtual void OnSetOrientation(kxSetOrientation& placement) { params.SetOrientation(placement); }
    virtual void OnRender(RenderPassContext& payload);
    virtual void OnTriggerRender() {}
    void SetOn() { on = 1; }
    void ClearOn() { on = 0; }

    WorldGame* game = nullptr;
    SpotLightParams params;
    std::unique_ptr<VideoResource> xyTexture;
    std::unique_ptr<VideoResource> zTexture;
    std::unique_ptr<VideoResource> flareTexture;
    std::uint8_t on = 0;
    std::uint8_t showFrustum = 0;
    kxVisibleSet visibleSets[2];
    VertexFormat* vertexFormat = nullptr; // owned
    std::unique_ptr<ShaderInstance> ambientShader;
    std::unique_ptr<ShaderInstance> diffuseShader;
    std::unique_ptr<ShaderInstance> specularShader;
    std::uint32_t tex1Id = 0;
    kxCamera camera;
    Matrix44 falloffMatrix = MATRIX44_IDENTITY;
    Matrix44 shadowMatrix = MATRIX44_IDENTITY;
    std::array<Matrix44, 4> jitterMatrices;
    Matrix44 depthMatrix = MATRIX44_IDENTITY;
};
