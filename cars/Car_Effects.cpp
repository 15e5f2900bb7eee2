// Smoke, sparks, speed trails, lamp fades and loose parts.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/VarTree.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/effects/SpeedTrail.h"
#include "lighting/lights/FastLight.h"
#include "platform/win32/Random.h"
#include "render/Model.h"
#include "world/WorldHooks.h"
#include "world/physics/PhysicsGeom.h"

#include <algorithm>
#include <cmath>

namespace {

// Runs the visual side of a car's frame: hinged and broken-off parts, speed trails, tyre smoke,
// lamp levels and scrape sparks. The handling update calls these steps and passes a CarFrameState
// with the frame's time, velocity and acceleration. For damage parts, UpdateDamageHinges first
// moves the hinge angle or the loose part, then PlaceDamagePartsAndLights turns that into model
// node and collision poses, so the two must keep this order. Hinges, trails and smoke stop while
// the body is inactive; lamp fades, part placement and sparks go on.
constexpr float GRAVITY = 98.1f;
constexpr float TRAIL_START_SPEED = 400.0f;
constexpr float SMOKE_BATCH_TIME = 0.025f;
constexpr float SMOKE_SIZE = 7.0f;
constexpr std::uint32_t SCRAPE_SPARKS = 128;
// Inverted on purpose: with min above max, taking the min and max with a first point sets both
// corners to that point.
const Vec3 EMPTY_BOUNDS_MIN = {1e7f, 1e7f, 1e7f};
const Vec3 EMPTY_BOUNDS_MAX = {-1e7f, -1e7f, -1e7f};

// The default when unset or empty.
int IntVariable(const char16_t* name, int defaultValue) {
    const VarEntry& entry = ConsoleVariables.Get(name);
    // A variable that is set but holds an empty string counts as unset and gives the default.
    return entry.isSet && !entry.value.empty() ? ToInt(entry.value) : defaultValue;
}

Vec3 RowOf(const Matrix44& m, int row) {
    // With row vectors, rows 0 to 2 are the axes and row 3 is the translation.
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

Matrix34 RotationOf(const Matrix44& m) {
    // The translation row is left out, so the result can be multiplied as a pure rotation.
    Matrix34 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.At(r, c) = m.At(r, c);
        }
    }
    return out;
}

// The intensity of a lamp's halo is its set's alpha; a halo without a set has none.
void FadeHalos(DynArray<kxCar::LightHalo>& halos, bool rising, float dt) {
    // Halos rise twice as fast as they fall: at dt 0.02 the alpha gains 0.2 or loses 0.1.
    const float step = rising ? 10.0f * dt : -5.0f * dt;
    for (std::uint32_t i = 0; i < halos.count; ++i) {
        if (ParticleSet* set = halos.data[i].set) {
            set->colour[3] += step;
        }
    }
}

// Whether the car's dynamic lights shine under "CarLighting".
bool CarLightsWanted(const kxCar& car, int mode) {
    switch (mode) {
        case 0:
            return true;
        case 1:
            return !car.IsTraffic();
        case 2: {
            const GameMLP* game = car.game;
            const kxPlayer* local =
                game != nullptr && game->scriptGame != nullptr ? game->scriptGame->CurrentPlayer() : nullptr;
            // The id must be non-zero, or a car with id 0 would match a player whose current id is
            // 0 too.
            return local != nullptr && car.id != 0 && local->current == car.id;
        }
        default:
            return false;
    }
}

} // namespace

// Advances each part's hinge from the frame's local acceleration, or lets the part fall once its
// hitpoints are used up. A part that breaks at a stop here is released by
// PlaceDamagePartsAndLights later in the same frame and starts to fall in the next active one.
void kxCar::UpdateDamageHinges(const CarFrameState& frame) {
    if (!frame.active) {
        return;
    }
    const float dt = frame.dt;
    const Vec3& a = frame.localAcceleration;
    for (const auto& part : damageObjects) {
        DamageObject& d = *part;
        if (d.partHitpoints <= 0.0f) {
            // Velocity changes before position, so the new speed already counts: from rest with dt
            // 0.02, velocity.y becomes -1.962 and the part drops about 0.039. The starting
            // velocity is the car's, stored by PlaceDamagePartsAndLights while the part was still
            // attached.
            d.velocity.y -= GRAVITY * dt;
            d.worldPosition = Vec3Add(d.worldPosition, Vec3Scale(d.velocity, dt));
            continue;
        }
        if (d.isDoor != 0) {
            // A door swings against the sideways acceleration. The blend of dt / 2 makes it
            // sluggish: at dt 0.02 the speed covers 1% of the gap to its target.
            d.hingeSpeed = LerpClamped(d.hingeSpeed, -a.x * 0.2f, dt / 2.0f);
        } else {
            // Other parts are drawn back to their rest angle by a constant 2, so a forward or
            // backward acceleration must exceed 40 in size (40 * 0.05 = 2) to overcome it.
            const float pull = 2.0f * SignOf(d.hingeAngle - d.restAngle);
            d.hingeSpeed = LerpClamped(d.hingeSpeed, a.z * 0.05f - pull, dt / 2.0f);
        }
        d.hingeAngle += d.hingeSpeed * dt;
        if (d.hingeAngle < d.hingeMin) {
            d.hingeAngle = d.hingeMin;
            if (d.isDoor != 0) {
                // A door stops dead and pays for the hit with the square of its speed: a speed of
                // 10 costs 1 hitpoint.
                d.partHitpoints -= d.hingeSpeed * d.hingeSpeed / 100.0f;
                d.hingeSpeed = 0.0f;
            } else if (d.hingeSpeed < 0.0f) {
                // At the lower stop other parts bounce back with 60% of their speed and lose no
                // hitpoints.
                d.hingeSpeed = -0.6f * d.hingeSpeed;
            }
        }
        if (d.hingeAngle > d.hingeMax) {
            d.hingeAngle = d.hingeMax;
            if (d.isDoor != 0) {
                d.partHitpoints -= d.hingeSpeed * d.hingeSpeed / 100.0f;
                d.hingeSpeed = 0.0f;
            } else if (d.hingeSpeed > 0.0f) {
                d.hingeSpeed = -0.6f * d.hingeSpeed;
                // The damage uses the speed after the bounce: 10 becomes -6, which costs 0.36.
                d.partHitpoints -= d.hingeSpeed * d.hingeSpeed / 100.0f;
            }
        }
    }
}

// Adds one point per trail each frame while the car is fast, visible and in a scene, and otherwise
// ends the strips. An inactive frame returns first and leaves the trails as they are.
void kxCar::UpdateSpeedTrails(const CarFrameState& frame) {
    if (!frame.active || definition == nullptr) {
        return;
    }
    // The shorter of the two lists limits the loop, so neither is read past its end.
    const std::size_t points = std::min(trailStates.size(), definition->TrailPoints.size());
    const float s = Vec3::Length(frame.localVelocity);
    const float c = Clamp((s - TRAIL_START_SPEED) / 100.0f, 0.0f, 1.0f);
    // A trail lives in the car's scene; out of any scene nothing would ever free it.
    if (visibleInMainView != 0 && s > TRAIL_START_SPEED && c > 0.0f && owner != nullptr) {
        // Opacity grows with speed up to a half: 420 gives 0.2, and 450 or more gives 0.5.
        const float alpha = std::min(c, 0.5f);
        Matrix44 r;
        GetRenderMatrix(r, true, true);
        const Vec3 axis = RowOf(r, 2);
        for (std::size_t i = 0; i < points; ++i) {
            if (trailStates[i] == nullptr) {
                trailStates[i] =
                    kxSpeedTrail::Acquire(owner, game != nullptr ? game->RenderVariables() : nullptr);
            }
            trailStates[i]->AddPoint(Vec3::TransformCoord(definition->TrailPoints[i], r), axis, 2.0f, alpha);
        }
        return;
    }
    // Clearing the pointer after the break makes the next fast run acquire a new trail instead of
    // joining up across the gap.
    for (kxSpeedTrail*& trail : trailStates) {
        if (trail != nullptr) {
            kxSpeedTrail::BreakStrip(trail);
            trail = nullptr;
        }
    }
}

// Drops the pointers without touching the trails themselves, unlike the break in
// UpdateSpeedTrails, so it also works when the trails no longer exist.
void kxCar::ForgetSpeedTrails() {
    std::fill(trailStates.begin(), trailStates.end(), nullptr);
}

// Emits puffs at the wheels in fixed time batches while the car skids. It reads the steer factor,
// drift and wheel speeds, so it must run after the steps that set them.
void kxCar::UpdateSkidSmoke(const CarFrameState& frame) {
    if (!frame.active) {
        return;
    }
    const float speed = Vec3::Length(GetLinearVelocity());
    // One sign of slip is enough. Full brake counts above speed 100, half brake above 200. The rpm
    // test can only pass on the ground in gear, since OnUpdate otherwise sets both speeds equal.
    const bool skid = (1.0f - steerFactor) * std::fabs(frame.targetWheelAngle) > 0.75f ||
                      controls.brake * speed > 100.0f || driftAmount * speed > 100.0f ||
                      std::fabs(driftAngle) * controls.throttle > 0.5f ||
                      std::fabs(wheelRpm - engineRpm) > 1000.0f;
    if (!skid || visibleInMainView == 0 || IsTraffic()) {
        // Back to zero, so the next skid emits a batch in its first frame.
        smokeTime = 0.0f;
        return;
    }
    if (IntVariable(u"SpecialFX", 0) != 1) {
        return;
    }
    smokeTime += frame.dt;
    Matrix44 r;
    GetRenderMatrix(r, false, false);
    const Matrix44 inverse = InvertRigidTransform(r);
    const int minSmoke = IntVariable(u"MinSmoke", 2);
    const int maxSmoke = IntVariable(u"MaxSmoke", 4);
    kxFastParticleRenderer* renderer = CurrentFastParticleRenderer;
    // Batches follow time, not frame rate: from 0, a frame of 0.06 runs at 0.06, 0.035 and 0.01,
    // then leaves -0.015 to wait off. The time is used up even without a renderer, so no backlog
    // builds.
    while (smokeTime >= 0.0f) {
        const int range = maxSmoke - minSmoke;
        // The upper limit is exclusive: the defaults 2 and 4 give 2 or 3. A range of zero or less
        // skips the modulo, which would divide by zero.
        const int drawn = range > 0 ? minSmoke + win32::rand() % range : minSmoke;
        const int n = std::clamp(drawn, 0, WHEELS);
        if (renderer != nullptr) {
            renderer->LockParticles(static_cast<std::uint32_t>(n));
            for (int i = 0; i < n; ++i) {
                const Wheel& wheel = wheels[i];
                if (wheel.sphere == nullptr) {
                    continue;
                }
                const float* at = wheel.sphere->GetPosition();
                Vec3 p = {at[0], at[1], at[2]};
                if (isScooter != 0) {
                    // A scooter smokes only at even wheel indices, and not at wheel 0 while a
                    // wheelie lifts it.
                    if (i % 2 != 0 || (i == 0 && scooterWheelie > 0.01f)) {
                        continue;
                    }
                    Vec3 local = Vec3::TransformCoord(p, inverse);
                    // A zero x in the car's frame puts the puff on the scooter's centre line.
                    local.x = 0.0f;
                    p = Vec3::TransformCoord(local, r);
                }
                // DriveActiveFrame has already added this frame's dt to the air time, so a small
                // tolerance is needed for wheels that touch the ground.
                if (wheel.airTime > 0.05f) {
                    continue;
                }
                FastParticle puff = FastParticle::MakeSmoke();
                const float px = RandomRange(-0.5f, 0.5f);
                const float py = RandomRange(0.0f, 1.0f);
                const float pz = RandomRange(-0.5f, 0.5f);
                puff.position = Vec3Add(p, {px, py, pz});
                const float vx = RandomRange(-12.5f, 12.5f);
                const float vy = RandomRange(0.0f, 1.0f) * 25.0f;
                const float vz = RandomRange(-12.5f, 12.5f);
                puff.velocity = {vx, vy, vz};
                puff.colour1[3] = 0.0f;
                puff.halfSize[0] = SMOKE_SIZE;
                puff.halfSize[1] = SMOKE_SIZE;
                puff.value28 = 1.0f;
                renderer->AddParticle(puff);
            }
            renderer->Unlock();
        }
        smokeTime -= SMOKE_BATCH_TIME;
    }
}

// Moves lamp levels and halos towards their on or off state at fixed rates: the lamp level takes
// 0.1 s to reach full and 0.2 s to go out.
void kxCar::UpdateLightFades(const CarFrameState& frame) {
    const float dt = frame.dt;
    lampLevel =
        lightsOn != 0 ? std::min(lampLevel + 10.0f * dt, 1.0f) : std::max(lampLevel - 5.0f * dt, 0.0f);
    FadeHalos(brakeLightHalos, lightsOn != 0 || controls.brake > 0.1f, dt);
    FadeHalos(rearLightHalos, controls.gear == -1, dt);
    FadeHalos(thirdBrakeLightHalos, controls.brake > 0.1f, dt);
    // The target stays between 0.75 and 1, so the level settles at 0.75 with the brake released.
    brakeLampLevel += (Clamp(controls.brake, 0.75f, 1.0f) - brakeLampLevel) * Clamp(2.0f * dt, 0.0f, 1.0f);
}

// Poses the attached parts from the car, hands loose ones their own world pose, then places the
// dynamic lights. The parts come before the video check, so their geoms follow the car without
// video too.
void kxCar::PlaceDamagePartsAndLights(const CarFrameState&) {
    Matrix44 r;
    GetRenderMatrix(r, true, true);
    const Matrix34 carRotation = RotationOf(r);
    const Vec3 carVelocity = GetLinearVelocity();
    for (const auto& part : damageObjects) {
        DamageObject& d = *part;
        ModelNode* node =
            model != nullptr && d.partIndex < model->nodes.count ? &model->nodes.data[d.partIndex] : nullptr;
        if (d.partHitpoints <= 0.0f) {
            if (node != nullptr) {
                // A loose part leaves the model's transform, and from here its node holds a world
                // pose instead of one relative to the model.
                node->followsModel = false;
                node->position = d.worldPosition;
                node->rotation = d.worldRotation;
            }
            continue;
        }
        const Matrix34 hinge = QuatToMatrix34(Quat::FromAxisAngle(d.hingeAxis, d.hingeAngle));
        const Matrix34 pose = Matrix::MulRotation3x4(d.baseRotation, hinge);
        if (node != nullptr) {
            node->followsModel = true;
            node->rotation = MatrixToQuat(pose);
            d.worldPosition = Vec3::TransformCoord(node->position, r);
        }
        d.worldRotation = MatrixToQuat(Matrix::MulRotation3x4(pose, carRotation));
        // Stored every frame while attached, so a part that breaks off keeps the car's speed.
        d.velocity = carVelocity;
        if (d.geom != nullptr) {
            d.geom->SetPosition(d.worldPosition);
            d.geom->SetRotation(d.worldRotation);
        }
    }

    if (Engine.video == nullptr) {
        return;
    }
    const Matrix44 m = GetBodyTransform();
    const Quat inverseRotation = QuatConjugate(GetRotation());
    const bool on = CarLightsWanted(*this, IntVariable(u"CarLighting", 0));
    for (CarLight& lamp : lights) {
        kxFastLight* light = lamp.light;
        if (light == nullptr) {
            continue;
        }
        light->position = Vec3::TransformCoord(lamp.position, m);
        light->rotation = QuatMultiply(inverseRotation, lamp.rotation);
        if (on) {
            light->TurnOn();
            light->UpdateView();
        } else {
            light->TurnOff();
        }
    }
}

// Turns the scrapes gathered since the last reset into one burst of sparks, spread at random over
// the box around them, then empties the sums. The early return on a zero count also protects the
// division for the mean normal.
void kxCar::UpdateScrapeSparks(const CarFrameState&) {
    if (scrapeCount == 0 || visibleInMainView == 0) {
        return;
    }
    if (SparkSink* sparks = PublishedSparks()) {
        const Vec3 e = Vec3Sub(boundsMax, boundsMin);
        const Vec3 meanNormal = Vec3Scale(scrapeNormalSum, 1.0f / static_cast<float>(scrapeCount));
        const Matrix44 m = GetBodyTransform();
        const Vec3 carVelocity = Vec3Scale(GetLinearVelocity(), 0.25f);
        sparks->LockVertices(SCRAPE_SPARKS);
        for (std::uint32_t i = 0; i < SCRAPE_SPARKS; ++i) {
            const float fx = RandomRange(0.0f, 1.0f);
            const float fy = RandomRange(0.0f, 1.0f);
            const float fz = RandomRange(0.0f, 1.0f);
            // The box is in the body's frame; the body transform then takes the point to the
            // world.
            const Vec3 pt = {boundsMin.x + fx * e.x, boundsMin.y + fy * e.y, boundsMin.z + fz * e.z};
            const Vec3 w = Vec3::TransformCoord(pt, m);
            const float dx = RandomRange(-1.0f, 1.0f);
            const float dy = RandomRange(-1.0f, 1.0f);
            const float dz = RandomRange(-1.0f, 1.0f);
            Vec3 d = {dx, dy, dz};
            Vec3Normalize(d);
            const Vec3 push =
                Vec3Add(Vec3Add(Vec3Scale(d, 10.0f), {0.0f, 10.0f, 0.0f}), Vec3Scale(meanNormal, 10.0f));
            const Vec3 vel = Vec3Add(Vec3Scale(push, 4.0f), carVelocity);
            const float lead = RandomRange(0.0f, 0.1f);
            const float size = RandomRange(0.01f, 0.25f) * 0.25f;
            // Each spark starts up to 0.1 s along its path, so the burst does not show the shape
            // of the box.
            sparks->Emit(Vec3Add(w, Vec3Scale(vel, lead)), size, 1.0f, vel);
        }
        sparks->UnlockVertices();
    }
    // Without a sparks renderer the scrapes are dropped all the same.
    scrapeNormalSum = VEC3_ZERO;
    boundsMin = EMPTY_BOUNDS_MIN;
    boundsMax = EMPTY_BOUNDS_MAX;
    scrapeCount = 0;
}
