#pragma once
// kxSky: a sky folder below "Skies" loaded for a drawn world. It draws the dome around the camera,
// publishes the reflection texture, the water values and the sky rotation as world variables, and
// keeps the fog values and the flare direction that the lighting, the lens flare and the reflection
// read from the current sky. At most one sky is current. Client only (it needs the video device);
// main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"
#include "render/VideoDevice.h"

#include <cstdint>
#include <memory>

class GameWorld;
class Model;
class ShaderVarSet;
class VideoResource;
class kxCamera;
struct RenderPassContext;

extern const RegistryName kxSkyName;

// The far distance at which the dome is drawn at 0.8 of its modelled size.
inline constexpr float SKY_DOME_FAR = 25406.859f;

// The dome's world matrix for a camera: scaled by 0.8 x far / SKY_DOME_FAR, turned by the rotation
// about the vertical axis, centred on the camera.
Matrix44 SkyDomeMatrix(const kxCamera& camera, float rotation);

class kxSky : public DeviceListener, public EngineObject<kxSky, MessageHandler, kxSkyName> {
public:
    // Loads the folder (for example "Skies\" plus the sky's name) and becomes the current sky; a sky
    // that was current loses its dome.
    kxSky(GameWorld& world, float rotation, const WString& folder);
    ~kxSky() override;

    // Pass 0 with the default technique publishes the water values; the dome draws in its passes.
    void OnRender(const RenderPassContext& context);
    // Leaves through its scene.
    void OnGameReset();
    void OnDeviceChange();
    void OnDeviceLost(VideoDevice*) override { OnDeviceChange(); }
    void OnDeviceReset(VideoDevice*) override { OnDeviceChange(); }

    GameWorld& world;
    std::unique_ptr<Model> dome;
    std::uint32_t reflectionTexId = NO_VARIABLE_ID;
    std::uint32_t skySizeId = NO_VARIABLE_ID;
    float rotation = 0.0f;
    WString folder;
    std::uint8_t hasFlare = 0;
    std::uint8_t refresh = 0;
    std::uint8_t domeReady = 0;
    Vec3 flareVector{0.0f, 0.0f, 0.0f};
    float FogNear = 0.0f;
    float FogFar = 1000000.0f;
    Vec4 FogColor{1.0f, 1.0f, 1.0f, 1.0f};
    float FogInt = 1.0f;
    Vec4 WaterColor{1.0f, 1.0f, 1.0f, 1.0f};
    float WaterInt0 = 0.0f;
    float WaterInt1 = 1.0f;
    float WaterAlpha = 1.0f;
    std::uint8_t carLights = 0;
    std::uint32_t waterColorId = NO_VARIABLE_ID;
    std::uint32_t waterStartId = NO_VARIABLE_ID;
    std::uint32_t waterAlphaId = NO_VARIABLE_ID;
    std::uint32_t invSkyRotId = NO_VARIABLE_ID;
    Vec4 scaledFogColor{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4 scaledWaterColor{1.0f, 1.0f, 1.0f, 1.0f};
    std::unique_ptr<VideoResource> reflection;
    Matrix44 invSkyRotation = MATRIX44_IDENTITY;

private:
    void ReadFlare();
    void ReadLighting();
};

// The sky made last while it lives; null otherwise.
extern kxSky* CurrentSky;
