#pragma once
// GarageScene: the 3D showroom of the car pages, the menu function kxVOXGarageRender. A fixed garage
// model lit by the lights stored in it, with up to six cars on display slots, seen through the camera
// moves stored in the model. An image item asks with kxMenuImage ("Index", "TimeScale", "TimeOffset",
// "Camera", "x", "y"); the scene renders into pooled targets, with the shown car mirrored on the floor,
// and hands the colour target back as the item's image. Those targets stay taken until the same item
// asks again, so several items of one frame keep their own pictures. One scene per process, made after
// the video device and destroyed before it (TheGarageScene, ReleaseGarageScene). Main thread.

#include "cars/definitions/CarDecalDraw.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "frontend/pages/MenuFunction.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "ui/MenuMessages.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class Model;
class VideoDevice;
class VideoResource;
class kxAlphaBlend;
class kxFastLight;
class kxFastLighting;
class kxGameMenuItem;
class kxRenderUtils;
struct CarDefinition;

extern const RegistryName kxVOXGarageRenderName;

// A camera move read from the garage model: key 0 the start, key 1 the end.
struct CameraTrack {
    WString name;
    Vec3 position[2];
    Quat rotation[2] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    float fov[2] = {0.0f, 0.0f}; // vertical, radians
};

// One car on show. Empty (no definition, skin -1, no instance) until its first SetCar; never emptied.
struct CarDisplaySlot {
    CarDefinition* definition = nullptr;
    std::int32_t skin = -1; // already reduced to the car's skin count
    std::int32_t decal = 0;
    bool lastModel = false;
    std::vector<std::uint32_t> parts;
    std::unique_ptr<Model> instance;
};

// Same length and the same values in the same order.
bool EqualUIntVectors(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// The variables a car picture's passes set: "World", "View", "Proj", "ViewProj", "CamPos".
struct ShowViewIds {
    std::uint32_t world = NO_VARIABLE_ID;
    std::uint32_t view = NO_VARIABLE_ID;
    std::uint32_t proj = NO_VARIABLE_ID;
    std::uint32_t viewProj = NO_VARIABLE_ID;
    std::uint32_t camPos = NO_VARIABLE_ID;
};
ShowViewIds AddShowViewVariables(ShaderVarSet& variables);
// A skin index brought into the car's skin count (which must not be 0).
std::int32_t ShownSkinIndex(const CarDefinition& definition, std::int32_t skin);
// The car's first (or last) model in the skin, under the set, its boost glow off and the part choices
// shown. The definition has model names and the skin is in range.
std::unique_ptr<Model> MakeShownCar(const CarDefinition& definition, std::int32_t skin, bool lastModel,
                                    const std::vector<std::uint32_t>& parts, ShaderVarSet& variables);
// Pushes the renderer's set-up for an off-screen picture of that size; pop it with PopRenderConfig.
void PushShowConfig(kxFastLighting& lighting, const VideoDevice& device, std::int32_t width,
                    std::int32_t height);
// The 32 passes of kxRender sent to the handler with the mode in the payload's last word, the view's
// matrices and position set in the variables around them.
void RenderShowPasses(MessageHandler& target, ShaderVarSet& variables, const ShowViewIds& ids, kxCamera& view,
                      Vec3& camPosValue, std::uint32_t mode);

class GarageScene : public MenuFunction<GarageScene, MessageHandler, kxVOXGarageRenderName> {
public:
    static constexpr std::int32_t SLOT_COUNT = 6;
    static constexpr std::int32_t PASS_COUNT = 32;
    // The mode word of the mirror pass's kxRender; the main pass sends 0. It travels in the payload's
    // last word, which the frame renderer hands on to its sub-passes.
    static constexpr std::uint32_t MIRROR_MODE = 333;
    static constexpr float DEFAULT_SIZE = 256.0f;
    static constexpr float TURN_RATE = 0.4f; // radians per second of scene time
    static constexpr float CAMERA_ASPECT = 1.3333334f;

    // Without a video device only the handlers and the empty slots.
    GarageScene();
    // Gives the held targets back to the pools first.
    ~GarageScene() override;
    GarageScene(const GarageScene&) = delete;
    GarageScene& operator=(const GarageScene&) = delete;

    // The clock steps once a frame, however many items use the scene.
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);
    // The picture of the item's request into the payload's image.
    virtual void RenderImage(kxMenuImage& payload);
    // One pass of the scene's own kxRender: the frame renderer, the garage, the shown car and its decals.
    virtual void OnRender(RenderPassContext& payload);

    using Slots = MenuSlots<MenuSlot<kxGameMenuUpdateName, &GarageScene::OnMenuUpdate>,
                            MenuSlot<kxMenuImageName, &GarageScene::RenderImage>,
                            MenuSlot<kxRenderName, &GarageScene::OnRender>>;

    // Fills a slot with the car; nothing without a video device or when the slot already shows the
    // same (the stored skin is the reduced one). A slot outside 0 to 5, or a definition without model
    // names or skins, is logged and changes nothing.
    void SetCar(CarDefinition* definition, std::int32_t skin, std::int32_t decal, std::int32_t slot,
                bool lastModel, const std::vector<std::uint32_t>& parts);
    const CarDisplaySlot& Slot(std::int32_t index) const { return slots[static_cast<std::size_t>(index)]; }

    // The buffers an item's last request took from the pools.
    struct HeldTargets {
        VideoResource* colour = nullptr;
        VideoResource* mirror = nullptr;
        VideoResource* depth = nullptr;
        std::uint32_t frame = 0;
    };

    ShaderVarSet variables;
    std::unique_ptr<kxFastLighting> lighting;
    std::vector<std::unique_ptr<kxFastLight>> lights;
    std::unique_ptr<kxAlphaBlend> alphaBlend;
    std::unique_ptr<kxRenderUtils> renderUtils;
    std::unique_ptr<Model> garage;
    std::uint32_t worldId = NO_VARIABLE_ID;
    std::uint32_t viewId = NO_VARIABLE_ID;
    std::uint32_t projId = NO_VARIABLE_ID;
    std::uint32_t viewProjId = NO_VARIABLE_ID;
    std::uint32_t camPosId = NO_VARIABLE_ID;
    std::uint32_t decalMatrixId = NO_VARIABLE_ID;
    std::uint32_t decalDirId = NO_VARIABLE_ID;
    std::uint32_t decalTextureId = NO_VARIABLE_ID;
    std::array<CarDisplaySlot, SLOT_COUNT> slots;
    std::vector<CameraTrack> tracks;
    std::int32_t shownSlot = 0;
    float clock = 0.0f;
    kxCamera camera;
    std::uint32_t lastFrame = 0;
    std::map<const kxGameMenuItem*, HeldTargets> held;

private:
    class RenderUtilsHost;

    void ReadCameraTracks();
    void ReadLights();
    void MoveCamera(const CameraTrack& track, float t);
    // The scene's 32 passes with that camera and mode, its matrices pushed around them.
    void RenderPasses(kxCamera& view, std::uint32_t mode);
    void DrawDecals(const CarDisplaySlot& slot, const Matrix44& world, const RenderPassContext& payload);
    void HandBack(HeldTargets& targets);
    // Hands back what the item took last, and what items that asked in neither this frame nor the last
    // still hold (they are no longer drawn).
    void HandBackFor(const kxGameMenuItem* item);

    std::unique_ptr<RenderUtilsHost> utilsHost;
    // Values the shader variables point at while the passes draw.
    Vec3 camPosValue;
    DecalShaderValues decalValues;
    std::set<const CarDefinition*> unshowableLogged;
};

// The one scene, made at the first call (a video device should exist by then).
GarageScene* TheGarageScene();
// Unregisters and destroys the scene, if made; the pages' release step, before the video device goes.
void ReleaseGarageScene();
// The device set-up step of the pages: makes the scene and registers it as kxVOXGarageRender.
void RegisterGarageScene();
