// The car's answers to the game camera.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/EngineString.h"
#include "core/VarTree.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "game/drivers/EntityCamera.h"
#include "render/Geometry.h"
#include "world/physics/PhysicsBody.h"

namespace {

// OnCamModeOverride forces this mode on a car that is at 0 hit points or in water.
constexpr std::uint32_t WRECK_MODE = kxEntityCamera::MODE_TV;
constexpr std::uint32_t KEPT_MODE = kxEntityCamera::MODE_SCRIPTED;

// An unset variable reads as "0" and so counts as off; any text that converts to a nonzero integer
// is on.
bool SwitchOn(const char16_t* name) {
    return ToInt(ConsoleVariables.GetString(name, u"0")) != 0;
}

// The translation column is left out. Row 2 is what the callers use as a forward axis.
Vec3 CarCameraRow(const Matrix34& m, int row) {
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

Matrix34 LookRotation34(const Vec3& direction) {
    Matrix44 look;
    LookRotationWorldUp(direction, look);
    Matrix34 rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            rotation.At(r, c) = look.At(r, c);
        }
    }
    return rotation;
}

} // namespace

// While the rider is aboard the body supplies the answer. Once he is thrown, his figure fills in
// the same struct, and if no figure can be found the caller's values stay untouched.
void kxCar::OnCamOrientation(kxCamOrientation& orientation) {
    if (riderOnBoard == 0) {
        // The thrown rider answers for the car, so that the camera follows the figure.
        MessageHandler* figure =
            driverFigureId != 0 && owner != nullptr ? owner->Find(driverFigureId) : nullptr;
        if (figure != nullptr) {
            figure->HandleMessage(kxCamOrientationName.id, &orientation, sizeof orientation, 0);
        }
        return;
    }
    if (body == nullptr) {
        return;
    }
    const float* p = body->GetPosition();
    orientation.position = {p[0], p[1], p[2]};
    body->GetRotation(orientation.rotation);
    const Matrix34 bodyRotation = QuatToMatrix34(orientation.rotation);
    Vec3 forward = CarCameraRow(bodyRotation, 2);
    Vec3Normalize(forward);
    const Matrix34 view = LookRotation34(forward);
    orientation.heading = MatrixToQuat(view);
    // Only the 3x3 rotation is copied, so laggedVelocity is turned from the car's frame into the
    // world's without picking up a translation.
    Matrix44 turn = MATRIX44_IDENTITY;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            turn.At(r, c) = bodyRotation.At(r, c);
        }
    }
    orientation.velocity = Matrix44TransformNormal(turn, laggedVelocity);

    if (SwitchOn(u"ROTATECAM")) {
        Vec3 aim = CarCameraRow(QuatToMatrix34(turretAim), 2);
        if (!SwitchOn(u"NOVERTICALAIM")) {
            aim.y = 0.0f;
        }
        Vec3Normalize(aim);
        orientation.heading = MatrixToQuat(Matrix::MulRotation3x4(LookRotation34(aim), view));
    }
    orientation.third = netRotationError;
}

void kxCar::OnCamModeOverride(kxCamModeOverride& mode) {
    if ((hitpoints == 0.0f || inWater != 0) && mode.mode != KEPT_MODE) {
        mode.mode = WRECK_MODE;
    }
}

// The requested number wraps round the definition's presets: with 3 presets, mode 4 takes preset
// 1. Without presets the caller's record is kept, and without a body the ramp is computed for
// speed 0.
void kxCar::OnCamMode(kxCamMode& mode) {
    const std::vector<kxCamMode>& modes = definition->CameraModes;
    if (!modes.empty()) {
        mode = modes[mode.mode % modes.size()];
    }
    float speed = 0.0f;
    if (body != nullptr) {
        const float* v = body->GetLinearVelocity();
        speed = Vec3::Length({v[0], v[1], v[2]});
    }
    mode.ComputeRamp(speed);
    mode.viewRotation = Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, mode.BlendRotateAngle() * steerAngle);
    const float k = Clamp(mode.BlendShockLerp(), 0.0f, 1.0f);
    // Each call removes the share k of the shake that OnDamageMessage built up: 0.8 with k = 0.25
    // becomes 0.6. The clamp on k keeps it from overshooting past zero.
    damageShake = damageShake + (0.0f - damageShake) * k;
    mode.shakeWeight2 = damageShake;
    mode.shakeWeight1 = 1.0f;
}

void kxCar::OnCamEdit(void* payload, std::uint32_t size) {
    auto* edit = PayloadAs<kxCamEdit>(payload, size);
    if (edit == nullptr) {
        return;
    }
    std::vector<kxCamMode>& modes = definition->CameraModes;
    // The record points into the definition's own vector, so a write through it changes the preset
    // itself. The pointer holds only until that vector reallocates.
    edit->record = modes.empty() ? nullptr : &modes[edit->mode % modes.size()];
}

void kxCar::OnCamSave() {
    SaveCarCameraPresets(*definition);
}
