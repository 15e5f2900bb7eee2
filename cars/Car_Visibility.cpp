// Visibility, lamps and the blob shadow; the body and wheel matrices; fast-particle defaults.

#include "cars/Car.h"
#include "cars/commands/BoostEffect.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/VarTree.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "lighting/effects/CarShadow.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/lights/FastLight.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "world/physics/PhysicsGeom.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr Vec3 X_AXIS{1.0f, 0.0f, 0.0f};
constexpr Vec3 Y_AXIS{0.0f, 1.0f, 0.0f};
constexpr Vec3 Z_AXIS{0.0f, 0.0f, 1.0f};
// The halo set's own flag: it has something to show.
constexpr std::uint16_t HALO_ENABLED = 0x40;
// Facing below this shows no halo; distances are scaled by the divisor before the clamp.
constexpr float HALO_FACING_EDGE = 0.33f;
// The divisor meets a squared distance in SizeHalos, so the clamp covers squared distances of
// 150000 to 600000, about 387 to 775 units from the eye. Nearer or farther, the factor stays at
// its limit.
constexpr float HALO_DISTANCE_DIVISOR = 100000.0f;
constexpr float HALO_SCALE_MIN = 1.5f;
constexpr float HALO_SCALE_MAX = 6.0f;

float CarVisibilityDot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 CarVisibilityRow(const Matrix44& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

enum class HaloKind {
    HEAD,
    BRAKE,
    REAR,
    THIRD_BRAKE
};

// Size and enable bit of one array's halos for the facing term D.
void SizeHalos(DynArray<kxCar::LightHalo>& halos, HaloKind kind, float facing, const Vec3& eye,
               float lampLevel, float brakeLampLevel) {
    // Head lamps grow as the car faces the camera (facing toward -1), the others as it faces away.
    // At facing -1 a head lamp gets sqrt(1 - 0.33), about 0.82, and from -0.33 upward 0. The max
    // keeps the square root off negative numbers.
    const float s = kind == HaloKind::HEAD ? std::sqrt(std::max(0.0f, -facing - HALO_FACING_EDGE))
                                           : std::sqrt(std::max(0.0f, facing - HALO_FACING_EDGE));
    const float spread = kind == HaloKind::THIRD_BRAKE ? 5.0f : 10.0f;
    for (std::uint32_t i = 0; i < halos.count; ++i) {
        ParticleSet* set = halos.data[i].set;
        if (set == nullptr) {
            continue;
        }
        // The distance is measured from where PlaceHalos last put the set, since OnVisTest sizes
        // the halos before it places them.
        const float k = Clamp(CarVisibilityDot(Vec3Sub(eye, set->position), Vec3Sub(eye, set->position)) /
                                  HALO_DISTANCE_DIVISOR,
                              HALO_SCALE_MIN, HALO_SCALE_MAX);
        float size = k * s;
        if (kind == HaloKind::HEAD) {
            set->colour[3] = lampLevel;
        } else if (kind == HaloKind::BRAKE || kind == HaloKind::THIRD_BRAKE) {
            size *= brakeLampLevel;
        }
        if (!set->quads.empty()) {
            ParticleQuad& quad = set->quads[0];
            // Keeps the quad centred on the lamp: a size of 1.2 with spread 10 is 12 wide and
            // starts at -6.
            quad.x = quad.y = -0.5f * spread * size;
            quad.w = quad.h = spread * size;
        }
        set->colour[3] = Clamp(set->colour[3], 0.0f, 1.0f);
        const bool enabled = set->colour[3] > 0.0f && size > 0.0f;
        // This bit only records that there is something to show. PlaceHalos combines it with the
        // car's visibility to set SET_VISIBLE, so sizing has to run first.
        set->flags =
            static_cast<std::uint16_t>(enabled ? set->flags | HALO_ENABLED : set->flags & ~HALO_ENABLED);
    }
}

// Places each halo at its lamp point; shown when enabled and the car is visible.
void PlaceHalos(DynArray<kxCar::LightHalo>& halos, const std::vector<CarLightPoint>& points,
                const Matrix44& m, bool visible) {
    for (std::uint32_t i = 0; i < halos.count; ++i) {
        const kxCar::LightHalo& halo = halos.data[i];
        if (halo.set == nullptr) {
            continue;
        }
        if (halo.index < points.size()) {
            halo.set->position = Matrix44TransformCoord(m, points[halo.index].Position);
        }
        const bool shown = visible && (halo.set->flags & HALO_ENABLED) != 0;
        halo.set->flags = static_cast<std::uint16_t>(shown ? halo.set->flags | ParticleSet::SET_VISIBLE
                                                           : halo.set->flags & ~ParticleSet::SET_VISIBLE);
    }
}

// The alpha of the array's first halo; null without one.
const float* FirstHaloAlpha(const DynArray<kxCar::LightHalo>& halos) {
    if (halos.count == 0 || halos.data[0].set == nullptr) {
        return nullptr;
    }
    // The pointer leads into the particle set, so it is good only while that set lives. OnVisTest
    // reads it after SizeHalos has clamped the value to 0 to 1.
    return &halos.data[0].set->colour[3];
}

void SetIntensities(kxFastLight& light, float intensity) {
    light.diffuse[3] = intensity;
    light.specular[3] = intensity;
}

} // namespace

// Answers whether the tested camera sees the car and then, for the game's main camera alone, adds
// the shadow and updates halos and lamp lights. Other views must not reach that second half,
// because it writes state kept on the car itself.
void kxCar::OnVisTest(kxVisTest& test) {
    float bounds[6] = {};
    if (chassisGeom != nullptr && chassisGeom->geometry != nullptr) {
        chassisGeom->GetBounds(bounds);
    }
    Matrix44 m;
    GetRenderMatrix(m, true, true);

    kxCamera* view = test.camera;
    kxEntityCamera* mainCamera = game != nullptr ? game->camera : nullptr;
    const bool isMain = view != nullptr && mainCamera != nullptr && view == mainCamera;

    bool visible = false;
    // The main camera does not show the car it targets: with drawTarget 0, a target equal to the
    // car's id or its player's id hides it. The nonzero test keeps a camera without a target from
    // matching a car whose id is 0.
    const bool hiddenFromMain =
        isMain && mainCamera->drawTarget == 0 && mainCamera->target != 0 &&
        (mainCamera->target == id || (owningPlayer != nullptr && mainCamera->target == owningPlayer->id));
    if (!hiddenFromMain && view != nullptr) {
        visible = view->SphereVisible({bounds[0], bounds[1], bounds[2]}, bounds[3]) &&
                  kxVisTest::IsVisibleFrom(test, kxVisTest::GetOcclusionData(test), visNode);
    }
    test.visible = visible ? 1 : 0;
    if (!isMain) {
        return;
    }

    // kxCarCop::Update reads this to decide whether to update its lamps, so only the main view may
    // write it.
    visibleInMainView = visible ? 1 : 0;
    const auto frame = static_cast<std::uint32_t>(Engine.frameCounter);
    if (visible && lastShadowFrame != frame) {
        lastShadowFrame = frame;
        kxCarShadow* shadows = kxCarShadow::Instance();
        if (shadows != nullptr && definition != nullptr) {
            const Vec3 half = definition->BoxHalfSize;
            Vec3 position = GetPosition();
            // Lowers the point from the car's origin to the underside of its box: with half height
            // 5 and the box centre 2 above the origin it drops by 3.
            position.y -= half.y - definition->BoxCentre.y;
            const float size[2] = {2.0f * half.x * 1.03125f, 2.0f * half.z};
            shadows->AddShadow(position, GetRotation(), size, shadowShader.get(), shadowTexture.get(),
                               {shadowColour.x, shadowColour.y, shadowColour.z, shadowColour.w});
        }
    }

    const Vec3 camForward = CarVisibilityRow(QuatToMatrix44(QuatConjugate(view->Rotation)), 2);
    const float facing = CarVisibilityDot(camForward, CarVisibilityRow(m, 2));
    const Vec3 eye = view->Position;
    SizeHalos(headLightHalos, HaloKind::HEAD, facing, eye, lampLevel, brakeLampLevel);
    SizeHalos(brakeLightHalos, HaloKind::BRAKE, facing, eye, lampLevel, brakeLampLevel);
    SizeHalos(rearLightHalos, HaloKind::REAR, facing, eye, lampLevel, brakeLampLevel);
    SizeHalos(thirdBrakeLightHalos, HaloKind::THIRD_BRAKE, facing, eye, lampLevel, brakeLampLevel);

    Matrix44 placed;
    GetRenderMatrix(placed, true, true);
    if (definition != nullptr) {
        PlaceHalos(headLightHalos, definition->HeadLights, placed, visible);
        PlaceHalos(brakeLightHalos, definition->BrakeLights, placed, visible);
        PlaceHalos(rearLightHalos, definition->RearLights, placed, visible);
        PlaceHalos(thirdBrakeLightHalos, definition->ThirdBrakeLights, placed, visible);
    }

    // Each first halo stands for its whole group, so the matching lights follow the alpha just
    // sized. Without it, head and brake lights keep their last intensity while reverse lights go
    // to 0.
    const float* headAlpha = FirstHaloAlpha(headLightHalos);
    const float* brakeAlpha = FirstHaloAlpha(brakeLightHalos);
    const float* rearAlpha = FirstHaloAlpha(rearLightHalos);
    for (CarLight& record : lights) {
        if (record.light == nullptr) {
            continue;
        }
        kxFastLight& light = *record.light;
        if (StartsWithNoCase(record.name, u"HeadLight") && headAlpha != nullptr) {
            SetIntensities(light, *headAlpha);
            // The value after the three intensities: the light's scale.
            light.fogFalloff = 2.0f;
        } else if (StartsWithNoCase(record.name, u"BrakeLight") && brakeAlpha != nullptr) {
            SetIntensities(light, 4.0f * *brakeAlpha * (brakeLampLevel - 0.75f));
        } else if (StartsWithNoCase(record.name, u"ReverseLight")) {
            SetIntensities(light, rearAlpha != nullptr ? *rearAlpha : 0.0f);
        } else if (StartsWithNoCase(record.name, u"BoostLight")) {
            SetIntensities(light, boostEffect != nullptr && boostEffect->active != 0 ? 1.0f : 0.0f);
        }
    }
}

// The console variable picks who casts: 3 every car, 2 every car that is not traffic, 1 the local
// player's car alone, and anything else, or an unset variable, none. The centre is written in all
// cases.
void kxCar::OnComputeShadow(kxComputeShadow& shadow) {
    const std::int32_t quality = ConsoleVariables.Get(u"LocalShadowQuality").isSet
                                     ? ToInt(ConsoleVariables.Get(u"LocalShadowQuality").value)
                                     : 0;
    bool casts = false;
    if (quality == 3) {
        casts = true;
    } else if (quality == 2) {
        casts = traffic == 0;
    } else if (quality == 1) {
        const kxPlayer* local =
            game != nullptr && game->scriptGame != nullptr ? game->scriptGame->CurrentPlayer() : nullptr;
        casts = local != nullptr && id != 0 && local->current == id;
    }
    shadow.casts = casts ? 1 : 0;
    shadow.centre = GetPosition();
}

void kxCar::GetRenderMatrix(Matrix44& out, bool align, bool tilt) {
    out = MATRIX44_IDENTITY;
    if (chassisGeom != nullptr) {
        chassisGeom->GetTransform(out);
    }
    if (align && isScooter != 0 && CarWheelContact(*this, contactThreshold)) {
        Vec3 up = CarVisibilityRow(out, 1);
        const Vec3 forward = CarVisibilityRow(out, 2);
        // A surface within about 8 degrees of level (cosine 0.99) counts as level, so a scooter on
        // it stands exactly upright.
        if (up.y > 0.99f) {
            up = VEC3_UP;
        }
        LookRotation(forward, up, out);
    }
    if (!tilt) {
        return;
    }
    Matrix::PreRotateAxis(out, X_AXIS, pitchTilt);
    Matrix::PreRotateAxis(out, Z_AXIS, rollTilt);
    if (isScooter != 0 && definition != nullptr) {
        // The wheelie turns the body about the rear axle.
        const Vec3 axle = definition->WheelPairCentre34;
        Matrix::PreTranslate(out, axle);
        // The square root needs a scooterWheelie of 0 or more and makes small values count
        // strongly: 0.04 turns the body by 0.2.
        Matrix::PreRotateAxis(out, X_AXIS, std::sqrt(scooterWheelie));
        Matrix::PreTranslate(out, Vec3Negate(axle));
        // Squaring softens small leans and SignOf restores the direction it loses: 0.5 gives
        // 0.1875 and -0.5 gives -0.1875.
        Matrix::PreRotateAxis(out, Z_AXIS, SignOf(scooterLean) * scooterLean * scooterLean * 0.75f);
    }
}

// Builds spin, steering, then position. Local gives the wheel relative to the body and ignores
// parent; otherwise the result is multiplied by parent, or by the car's own untilted pose if that
// is null. A wheel number out of range yields identity.
void kxCar::GetWheelMatrix(Matrix44& out, const Matrix44* parent, int wheel, bool local) {
    out = MATRIX44_IDENTITY;
    if (wheel < 0 || wheel >= WHEELS) {
        return;
    }
    const Wheel& w = wheels[wheel];
    if (local) {
        // Spin has to come before steering, or the wheel would spin about the body's x axis
        // instead of its own turned axle.
        Matrix::PostRotateAxis(out, X_AXIS, w.spinAngle);
    }
    if (wheel < 2) {
        // Only wheels 0 and 1 steer. The local angle is the midpoint between the raw and the
        // scaled one: 0.4 with factor 0.5 gives 0.3.
        const float angle =
            local ? LerpClamped(visualSteerAngle, visualSteerAngle * steerFactor, 0.5f) : steerAngle;
        Matrix::PostRotateAxis(out, Y_AXIS, angle);
    }
    Matrix44Translate(out, Vec3Add(w.position, {0.0f, w.heightOffset, 0.0f}));
    if (local) {
        // The body's tilt is not the wheels'.
        Matrix::PostRotateAxis(out, X_AXIS, -pitchTilt);
        // GetRenderMatrix pre-rotates by pitch and then roll, so these post-rotations must undo
        // pitch first and roll second for the pairs to cancel.
        Matrix::PostRotateAxis(out, Z_AXIS, -rollTilt);
        return;
    }
    Matrix44 body;
    if (parent == nullptr) {
        GetRenderMatrix(body, false, false);
        parent = &body;
    }
    out = Matrix44Multiply(out, *parent);
}

FastParticle FastParticleDefaults() {
    return FastParticle();
}

// The particle comes from MakeSmoke unchanged, so any spin it has is chosen there.
FastParticle RandomSpinParticle() {
    return FastParticle::MakeSmoke();
}
