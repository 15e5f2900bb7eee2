#pragma once
// A scripted camera shot: fired, kxCreateCamera switches the game camera to its mode, points it at the
// entity its target link (or the firer) stands for, becomes the game's active script camera and flies
// the camera from its start pose to its end pose, each of position, rotation and field of view over
// its own blend time, with optional ease-in and ease-out. The targets fire when the flight is complete;
// a reset or another shot ends it without firing. Its visibility samples stand in for the world's own
// while the shot runs. Main thread.

#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "world/visibility/VisData.h"

#include <cstdint>

struct kxTriggerRender;

extern const RegistryName kxCreateCameraName;

// The blend factor at t: 1 from t = 1 on; linear, or eased at the ends whose flags are set.
float CameraBlend(float t, std::uint32_t smoothStart, std::uint32_t smoothEnd);

class kxCreateCamera : public EngineObject<kxCreateCamera, kxTrigger, kxCreateCameraName> {
public:
    // The camera modes the flight treats apart (the entity camera's numbering).
    static constexpr std::uint32_t MODE_SCRIPTED = 13;
    static constexpr std::uint32_t MODE_TV = 9;
    // The lengths and colours of the editor's axis lines.
    static constexpr float AXIS_LENGTH = 10.0f;

    struct Pose {
        Vec3 position;
        Quat rotation;
        float fov = 0.0f;
        bool complete = false;
    };

    kxCreateCamera();
    // Clears the world's visibility override when it is this shot's data.
    ~kxCreateCamera() override;

    // While enabled: forwards, starts the shot and runs the flight once with a step of 0.
    virtual void OnTrigger(std::uint32_t& value);
    virtual void OnUpdate(float dt);
    // Ends the shot without firing.
    virtual void OnReset();
    virtual void OnTriggerOrientation(kxTriggerOrientation& placement);
    // The editor visual: the axes of both poses and the line between them, on every call.
    virtual void OnRender(kxTriggerRender& render);
    void Save(SerialWriter& writer) override;
    // Smooth end flags from content version 36, the visibility base from 39 and the samples from 38
    // (the current reader from 43); samples that do not read are dropped and the load goes on.
    void Load(SerialReader& reader) override;

    // The pose at elapsed time t. A blend time of 0 or less gives its end value at once.
    Pose PoseAt(float t) const;

    std::uint8_t active = 0;
    float elapsed = 0.0f;
    std::uint32_t TargetLink = 0;
    std::uint32_t Mode = MODE_SCRIPTED;
    Vec3 StartPosition;
    Quat StartRotation{0.0f, 0.0f, 0.0f, 1.0f};
    float StartFov = 1.3089969f;
    Vec3 EndPosition;
    Quat EndRotation{0.0f, 0.0f, 0.0f, 1.0f};
    float EndFov = 1.3089969f;
    float PositionBlend = 5.0f;
    float RotationBlend = 5.0f;
    float FovBlend = 5.0f;
    std::uint32_t SmoothStart[3] = {0, 0, 0}; // position, rotation, field of view
    std::uint32_t SmoothEnd[3] = {0, 0, 0};
    VisData Visibility;
    std::uint32_t VisibilityBase = 0;

private:
    void ClearOverride();
};
