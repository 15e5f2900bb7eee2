#pragma once
// The camera of a running game: a camera that is also a scene entity, follows one target entity and
// computes its pose and field of view every frame from what the target answers to kxCamOrientation,
// kxCamModeOverride and kxCamMode; a ray from the target keeps walls out from between them. The game
// module owns one as its main view. The camera presets (".CAM" files) that the vehicles answer from
// are read and written here. Thread of its game.

#include "core/EngineString.h"
#include "render/Camera.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>

class GameMLP;
struct kxContact;

extern const RegistryName kxEntityCameraName;
extern const RegistryName kxCamOrientationName;
extern const RegistryName kxCamModeOverrideName;
extern const RegistryName kxCamModeName;
extern const RegistryName kxCamEditName;
// Asks the followed entity to write its camera presets back to their files.
extern const RegistryName kxCamSaveName;

// The camera-edit flag of the debug commands (CAMEDIT toggles it); while set the camera keeps its
// field of view. Per thread, like the current game.
extern thread_local std::uint8_t CameraEditFlag;

// The camera's placement query: the camera fills the mode, the target the rest.
struct kxCamOrientation {
    kxCamOrientation();

    std::uint32_t mode = 0;
    Vec3 position;
    // The target's body rotation.
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    // What the camera follows when the mode is not rigid.
    Quat heading{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity;
    // Not read by the camera.
    Quat third{0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(kxCamOrientation) == 76);

// The camera's mode; the target may replace it (a wrecked car answers the TV mode).
struct kxCamModeOverride {
    kxCamModeOverride();

    std::uint32_t mode = 0;
};

// How the camera behaves in one mode: 48 words. The camera sends it with `camera` and `mode` set and
// the target overwrites what it wants, normally from a preset.
struct kxCamMode {
    static constexpr int PROFILE_SIZE = 13;
    enum Profile : int {
        P_FOV = 0,
        P_ROTATION_SMOOTHING = 1,
        P_OFFSET_SMOOTHING = 2,
        P_TARGET_SMOOTHING = 3,
        P_LOOK_AT_SMOOTHING = 4,
        P_SHAKE_A1 = 5,
        P_SHAKE_B1 = 6,
        P_SHAKE_SMOOTHING = 7,
        P_SHAKE_A2 = 8,
        P_SHAKE_B2 = 9,
        P_SHOCK_LERP = 10,
        P_ROTATE_ANGLE = 11,
        P_VIEW_SMOOTHING = 12,
    };

    // The defaults: 45 degrees of field of view and every other used factor 1 in both profiles.
    kxCamMode();

    // profile A's parameter k towards profile B's by the blend, the blend clamped to [0, 1].
    float Param(int k) const;
    // The blend from a speed between rampLow and rampHigh: 0 at or below rampLow, 1 at or above
    // rampHigh, linear between.
    void ComputeRamp(float value);
    // Param of the shock fade and of the lean angle.
    float BlendShockLerp() const;
    float BlendRotateAngle() const;

    // The scene id of the asking camera.
    std::uint32_t camera = 0;
    std::uint32_t mode = 0;
    // Relative to the target in its smoothed frame.
    Vec3 offset;
    // Applied to the view.
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 lookAt;
    float profileA[PROFILE_SIZE] = {};
    float profileB[PROFILE_SIZE] = {};
    // What the target computes the blend from.
    float rampLow = 0.0f;
    float rampHigh = 0.0f;
    // 1: the target stays visible to this camera.
    std::uint8_t drawTarget = 1;
    // 1: follow the body rotation, no look-at.
    std::uint8_t rigid = 0;
    std::uint8_t padding[2] = {};
    float blend = 0.0f;
    // Applied before the look-at rotation.
    Quat viewRotation{0.0f, 0.0f, 0.0f, 1.0f};
    float shakeWeight2 = 0.0f;
    float shakeWeight1 = 0.0f;
};
static_assert(sizeof(kxCamMode) == 192);

// The camera editor's request to the entity it edits (the current player's): the entity points
// `record` at its camera mode of that index (a car takes it modulo its number of modes), which the
// editor then changes in place. A local message only: it carries a pointer.
struct kxCamEdit {
    std::uint32_t mode = 0;
    kxCamMode* record = nullptr;
};

class kxEntityCamera : public EngineObject<kxEntityCamera, kxCamera, kxEntityCameraName> {
public:
    static constexpr std::uint32_t MODE_TV = 9;
    static constexpr std::uint32_t MODE_OWN_RECORD = 10;
    static constexpr std::uint32_t MODE_OWN_RECORD2 = 11;
    static constexpr std::uint32_t MODE_SCRIPTED = 13;
    static constexpr std::uint32_t MODE_DEBUG_CHASE = 15;
    // The frozen mode: SetMode refuses every change while it holds.
    static constexpr std::uint32_t MODE_FROZEN = 16;
    static constexpr float FAR_PLANE = 300000.0f;
    // The TV camera moves once it is farther than 750 from the target.
    static constexpr float TV_JUMP_DISTANCE_SQUARED = 562500.0f;
    static constexpr float TV_AHEAD = 500.0f;
    static constexpr float TV_HEIGHT = 25.0f;
    static constexpr float TV_MIN_SPEED = 10.0f;
    static constexpr float RAY_START_OFFSET = 20.0f;
    static constexpr float RAY_EXTRA_LENGTH = 5.0f;
    static constexpr float OBSTACLE_GAP = 25.0f;
    static constexpr std::uint32_t RAY_CATEGORY = 16;

    // Near 1, far 300000; the ray is this camera's. Without a game module nothing is occluded.
    explicit kxEntityCamera(GameMLP* gameModule);

    // kxFinalUpdate: the frame update (the viewport, the pose from the target's answers, the occlusion
    // ray, the stored pose and, for the main view, the sound listener).
    void FrameUpdate(float dt);
    std::uint32_t GetMode() const { return mode; }
    // Nothing in the frozen mode or when the mode is the current one; else stores it and tells the
    // target, and places the camera at once when the target answers the TV mode.
    void SetMode(std::uint32_t newMode);

    // The view from the pose, in the frozen mode from the stored pose (turned half about the up axis
    // while B is held); then the projection and the frustum.
    void Update() override;
    // The free camera's step: the position and rotation that the debug input gave the camera become the
    // stored pose, which the frozen mode keeps; then the view update.
    void ApplyFreePose();

    // kxUserInput: with DEBUG on the main view, X held freezes the camera and O with R held gives the
    // debug chase mode.
    void OnUserInput();
    // kxContact from the ray: an obstacle nearer to the ray's start than the camera puts the camera just
    // in front of it.
    void OnContact(const kxContact& contact);

    GameMLP* game = nullptr;
    RayGeom ray{1.0f};
    std::uint32_t mode = 0;
    std::uint32_t target = 0;
    // The smoothed values: target position, offset, look-at and shake offset; the followed rotation,
    // the shake rotation and the view rotation.
    Vec3 targetPosition;
    Vec3 offset;
    Vec3 lookAt;
    Vec3 shakeOffset;
    Quat followRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Quat shakeRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Quat viewRotation{0.0f, 0.0f, 0.0f, 1.0f};
    // Used instead of the target's answer in modes 10 and 11.
    kxCamMode ownRecord;
    // Set by the game module for its camera: the viewport, the debug keys and the sound listener.
    std::uint8_t mainView = 0;
    // The record's draw-target byte; the vehicles hide from this camera while it is 0.
    std::uint8_t drawTarget = 1;
    // Set by the human driver while its look-back key is held.
    std::uint8_t lookBack = 0;
    // The last pose outside the frozen mode, or the frozen pose.
    Vec3 storedPosition;
    Quat storedRotation{0.0f, 0.0f, 0.0f, 1.0f};
    // The chase position before the ray moved the camera.
    Vec3 unobstructedPosition;

private:
    // The target's answer to kxCamOrientation with the mode; false when there is no target or it does
    // not answer.
    bool AskOrientation(kxCamOrientation& out);
    std::uint32_t AskModeOverride();
    void ChaseUpdate(std::uint32_t answeredMode, const kxCamOrientation& answer);
    void TvUpdate(const kxCamOrientation& answer);
    // Casts the ray from `from` towards the camera against the world's collision mesh.
    void CastOcclusionRay(const Vec3& from);
    void UpdateListener(float dt);
};

// The preset file: "KX2", u32 version, offset, rotation, look-at (47 bytes). A missing file, one of
// fewer than 47 bytes or one without the tag gives the default record, logged "%s is missing!" when
// `reportMissing` is set.
kxCamMode LoadCameraPreset(const WString& path, bool reportMissing);
// Writes the record's preset below WritePath (version 3) over any old file; in modes below 4 the record's
// offset and look-at are first centred (x = 0) in place. False (logged) when the file cannot be written.
bool SaveCameraPreset(const WString& path, kxCamMode& record);

// The camera presets of a chopper, airplane or ship type: ten records, the first four from the
// type's ".CAM" files. The three vehicles answer the camera's messages through these.
inline constexpr std::uint32_t VEHICLE_CAMERA_PRESETS = 10;
inline constexpr std::uint32_t VEHICLE_CAMERA_PRESET_FILES = 4;
using VehicleCameraPresets = kxCamMode[VEHICLE_CAMERA_PRESETS];

// Records 0 to 3 from "<folder>\1.CAM" to "4.CAM" (a missing or short file logged and left at the
// defaults), each with its index word; records 4 to 9 keep the defaults.
void LoadVehicleCameraPresets(const WString& folder, VehicleCameraPresets& presets);
// kxCamMode: the whole record of the asked mode modulo ten, which carries its own index.
void AnswerVehicleCamMode(const VehicleCameraPresets& presets, kxCamMode& asked);
// kxCamEdit: the address of the record of the asked mode modulo ten.
void AnswerVehicleCamEdit(VehicleCameraPresets& presets, kxCamEdit& edit);
// kxCamSave: records 0 to 3 to "<folder>\1.CAM" to "4.CAM" (SaveCameraPreset, which centres them in
// place). False when one could not be written.
bool SaveVehicleCameraPresets(const WString& folder, VehicleCameraPresets& presets);
