/*
 * Simulates rain around the main camera and draws it as streaks and splashes. Update moves the
 * drops, turns those that have reached their impact time into splashes and emits new ones; Render,
 * in the first pass, has PrepareFrame cast rays for newly visible drops and rebuild the vertex
 * buffers that the later passes reuse. Drops and splashes live in two rings, oldest at the read
 * index, where equal indices mean empty. The ray's contacts come back through OnContact while
 * currentDrop names the drop being tested. Init must come first for anything to be drawn.
 */
#include "lighting/effects/Weather.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"

#include <cmath>

const RegistryName kxWeatherName("kxWeather");

namespace {

constexpr Colour4 WEATHER_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

float Length(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 WeatherRow(const Matrix34& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

// Inside when no plane has n . p - d <= 0; drops are points, tested without a radius.
bool InFrustum(const kxCamera& camera, const Vec3& p) {
    for (const FrustumPlane& plane : camera.Planes) {
        if (Dot(plane.normal, p) - plane.d <= 0.0f) {
            return false;
        }
    }
    return true;
}

// The camera-facing pair at q about the axis with half width s: q - S s, q + S s, S the unit side
// axis x (q - eye); the way to q needs no normalising of its own, it only scales the cross product.
// Inline arithmetic: this runs twice for each drawn drop.
void FacingPair(const Vec3& q, const Vec3& axis, float s, const Vec3& eye, Vec3& outLow, Vec3& outHigh) {
    const float tx = q.x - eye.x;
    const float ty = q.y - eye.y;
    const float tz = q.z - eye.z;
    float sx = axis.y * tz - axis.z * ty;
    float sy = axis.z * tx - axis.x * tz;
    float sz = axis.x * ty - axis.y * tx;
    const float lengthSquared = sx * sx + sy * sy + sz * sz;
    if (!(lengthSquared > 0.0f)) {
        // Seen along the axis or from q itself: the normalising's fallback directions decide.
        Vec3 toPoint{tx, ty, tz};
        Vec3Normalize(toPoint);
        Vec3 side = Vec3Cross(axis, toPoint);
        Vec3Normalize(side);
        outLow = Vec3Sub(q, Vec3Scale(side, s));
        outHigh = Vec3Add(q, Vec3Scale(side, s));
        return;
    }
    const float scale = s / std::sqrt(lengthSquared);
    sx *= scale;
    sy *= scale;
    sz *= scale;
    outLow = {q.x - sx, q.y - sy, q.z - sz};
    outHigh = {q.x + sx, q.y + sy, q.z + sz};
}

// One static index list serves both streaks and splashes, each quad using four vertices in a row:
// quad 1 gets 4, 6, 5 and 5, 6, 7. If the lock fails the buffer is left unfilled.
void FillRainIndices(IndexBuffer* buffer) {
    constexpr std::uint32_t count = kxWeather::INDEX_QUADS * 6;
    if (buffer == nullptr || buffer->Lock({0, count}, 0) == nullptr) {
        return;
    }
    constexpr std::uint32_t CORNERS[6] = {0, 2, 1, 1, 2, 3};
    for (std::uint32_t quad = 0; quad < kxWeather::INDEX_QUADS; ++quad) {
        for (std::uint32_t i = 0; i < 6; ++i) {
            *buffer->GetIndex(quad * 6 + i) = quad * 4 + CORNERS[i];
        }
    }
    buffer->Unlock();
}

} // namespace

kxWeather::kxWeather(WorldGame& owningGame, ShaderVarSet* parentSet)
    : game(owningGame), drops(RING), splashes(RING) {
    using Table = HandlerTable<kxWeather>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](kxWeather& self, void*, std::uint32_t, std::uint32_t) { self.Release(); });
        table.Add(kxUpdateName.id, [](kxWeather& self, void* p, std::uint32_t size, std::uint32_t) {
            self.Update(FrameStepOf(p, size));
        });
        table.Add(kxRenderName.id, [](kxWeather& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
        table.Add(kxContactName.id, [](kxWeather& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(kxContact)) {
                self.OnContact(*static_cast<const kxContact*>(p));
            }
        });
    });
    SetParent(parentSet);
    ray.owner = this;
    ray.SetCategoryBits(0); // never part of the space's own passes
    ray.SetCollideBits(0);
}

kxWeather::~kxWeather() {
    // The ray and the shaders point back to this object, so those links are cut before the members
    // are destroyed.
    ray.owner = nullptr;
    for (ShaderInstance* shader : {dropShader.get(), splashShader.get()}) {
        if (shader != nullptr) {
            shader->SetParent(nullptr);
        }
    }
}

// Also restarts the rain: the rings are emptied by resetting their indices, and old entries are
// overwritten as new ones arrive.
void kxWeather::Init(const WString& dropTextureName, const WString& dropShaderName) {
    accumulator = 0.0f;
    dropCount = 0;
    splashCount = 0;
    dropRead = dropWrite = splashRead = splashWrite = 0;
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    floatColour = UsesFloatColour(device);
    format.reset(device->CreateVertexFormat(ParticleElements(floatColour)));
    // The stride, the vertex format and the writes in PrepareFrame all depend on floatColour and
    // must agree on it.
    const std::uint32_t stride = floatColour ? sizeof(FloatParticleVertex) : sizeof(PackedParticleVertex);
    dropVertices = CreateVertexBufferRef(device, stride, BUFFER_VERTICES, true);
    splashVertices = CreateVertexBufferRef(device, stride, BUFFER_VERTICES, true);
    indices.reset(device->CreateIndexBuffer(INDEX_QUADS * 6, BUFFER_VERTICES, false, true));
    FillRainIndices(indices.get());
    dropTexture.reset(device->LoadTexture(dropTextureName));
    splashTexture.reset(device->LoadTexture(u"RainSplat.KXT"));
    dropShader.reset(device->LoadShader(dropShaderName, VarTree()));
    // A second instance of the same shader, because each instance holds its own Tex0: one the
    // streak texture, the other the splash texture.
    splashShader.reset(device->LoadShader(dropShaderName, VarTree()));
    const std::pair<ShaderInstance*, VideoResource*> pairs[] = {{dropShader.get(), dropTexture.get()},
                                                                {splashShader.get(), splashTexture.get()}};
    for (const auto& [shader, texture] : pairs) {
        if (shader != nullptr) {
            shader->SetParent(this);
            shader->SetPointer(shader->AddVariable(u"Tex0", SHADER_VAR_TEXTURE, true, true), texture);
        }
    }
}

void kxWeather::Release() {
    MessageHandler::Release();
}

// Wind and fall speed are read afresh on each call, so a change turns all falling drops at once.
void kxWeather::Update(float step) {
    velocity = {wind.x, wind.y - fallSpeed, wind.z};
    speed = Length(velocity);
    // Written as a negated comparison so that NaN is caught along with zero.
    if (!std::isfinite(speed) || !(speed > 0.0f)) {
        // No direction for the drops and their rays (the physics layer refuses such rays).
        if (!badMotionLogged) {
            LogPrintf("kxWeather: wind (%f, %f, %f) and fall speed %f move no rain", wind.x, wind.y, wind.z,
                      fallSpeed);
            badMotionLogged = true;
        }
        // Empties the drop ring, since no drop can move without a direction. Splashes already made
        // still play out.
        dropRead = dropWrite;
        accumulator = 0.0f;
        AgeSplashes(step);
        return;
    }
    direction = velocity;
    Vec3Normalize(direction);
    // Half the streak, pointing the way the drops travel: adding it to a drop's position gives the
    // leading end, subtracting it the trailing end.
    streakHalf = Vec3Scale(direction, streakLength * 0.5f);
    // As far as a drop travels in its whole life, so a surface beyond the ray could not be reached
    // anyway.
    ray.SetLength(DROP_LIFE * speed);
    ray.Set(VEC3_ZERO, direction);
    kxCamera* camera = game.MainCamera();
    const Vec3 eye = camera != nullptr ? camera->Position : VEC3_ZERO;
    // New drops start half a second upstream of the eye and so pass its height after 0.5 s. With a
    // fall speed of 1000 and no wind they appear 500 above it; wind shifts the start sideways
    // against its own direction.
    const Vec3 centre = Vec3Sub(eye, Vec3Scale(velocity, 0.5f));

    for (std::uint32_t i = dropRead; i != dropWrite; i = (i + 1) & RING_MASK) {
        RainDrop& drop = drops[i];
        drop.age += step;
        // impactTime starts at DROP_LIFE and a contact can only lower it, so this one test covers
        // both landing and old age.
        if (drop.age >= drop.impactTime) {
            if (drop.age >= DROP_LIFE) {
                dropRead = (i + 1) & RING_MASK; // drops age in ring order: all before it are gone too
                continue;
            }
            // Reached only when impactTime is below DROP_LIFE, which means a contact has filled in
            // the impact point and normal. The dot product keeps splashes to surfaces that face
            // the falling rain.
            if (drop.falling != 0 && Dot(direction, drop.impactNormal) < 0.0f) {
                RainSplash& splash = splashes[splashWrite];
                // The normal is added unscaled, which lifts the splash one unit off the surface
                // for a unit normal.
                splash.position = Vec3Add(drop.impactPoint, drop.impactNormal);
                splash.normal = drop.impactNormal;
                LookRotation3(direction, drop.impactNormal, splash.orientation);
                splash.age = 0.0f;
                splash.drawn = 0;
                splashWrite = (splashWrite + 1) & RING_MASK;
                // The ring is full: the oldest splash gives way, because equal indices would read
                // as empty. It therefore holds at most one less than its size.
                if (splashWrite == splashRead) {
                    splashRead = (splashRead + 1) & RING_MASK;
                }
            }
            // A landed drop keeps its slot until DROP_LIFE so that the ring stays in age order.
            // Clearing the flag stops it from moving, being drawn or splashing again.
            drop.falling = 0;
        }
        if (drop.falling != 0) {
            drop.position = Vec3Add(drop.position, Vec3Scale(velocity, step));
        }
    }

    accumulator += step;
    // Clearing the accumulator keeps the loop below from running; drops already in the air carry
    // on.
    if (!(dropRate > 0.0f) || !std::isfinite(dropRate)) {
        if (!badRateLogged) {
            LogPrintf("kxWeather: drop rate %f emits no rain", dropRate);
            badRateLogged = true;
        }
        accumulator = 0.0f;
    }
    // The accumulator is time owed in drops and may end below zero, which delays the next one. At
    // a rate of 100 and a step of 0.025 s, three drops leave -0.005 s to carry over.
    const float interval = dropRate > 0.0f ? 1.0f / dropRate : 0.0f;
    for (std::uint32_t emitted = 0; accumulator > 0.0f; ++emitted) {
        if (emitted == RING) {
            accumulator = 0.0f; // one ring a step at most: a huge rate would stall the frame
            break;
        }
        RainDrop& drop = drops[dropWrite];
        drop.position = Vec3Add(centre, {RandomRange(-SPAWN_HALF_SIZE, SPAWN_HALF_SIZE), 0.0f,
                                         RandomRange(-SPAWN_HALF_SIZE, SPAWN_HALF_SIZE)});
        drop.falling = 1;
        drop.drawn = 0;
        drop.rayCast = 0;
        drop.age = 0.0f;
        // Until a ray finds a surface, the drop simply lives out its time.
        drop.impactTime = DROP_LIFE;
        accumulator -= interval;
        dropWrite = (dropWrite + 1) & RING_MASK;
        if (dropWrite == dropRead) {
            dropRead = (dropRead + 1) & RING_MASK;
        }
    }

    AgeSplashes(step);
}

// All splashes age by the same step and are stored oldest first, so expired ones can only be at
// the read end.
void kxWeather::AgeSplashes(float step) {
    for (std::uint32_t i = splashRead; i != splashWrite; i = (i + 1) & RING_MASK) {
        splashes[i].age += step;
    }
    while (splashRead != splashWrite && splashes[splashRead].age >= SPLASH_LIFE) {
        splashRead = (splashRead + 1) & RING_MASK;
    }
}

// Finds when the drop will land, as an age in seconds to compare with drop.age. It is called once
// per drop, when the drop is first seen in the frustum, so drops that never come into view cost no
// ray.
void kxWeather::CastDropRay(RainDrop& drop) {
    // Steps back along the current velocity to where the drop began, so that depth along the ray
    // matches age. Starting at the streak's leading end makes the tip, not the middle, decide the
    // landing.
    const Vec3 start = Vec3Add(Vec3Sub(drop.position, Vec3Scale(velocity, drop.age)), streakHalf);
    ray.Set(start, direction);
    // Holds a distance while the ray runs, because OnContact compares it with contact depths; it
    // is turned back into seconds below. At a speed of 1000, a contact at depth 300 becomes 0.3 s.
    drop.impactTime = DROP_LIFE * speed;
    currentDrop = &drop;
    if (game.collisionMesh != nullptr) {
        ray.CollideWith(game.collisionMesh);
    }
    currentDrop = nullptr;
    // If the surface lies behind the drop's present position, this time is already less than its
    // age and the next Update ends the drop.
    drop.impactTime = speed > 0.0f ? drop.impactTime / speed : DROP_LIFE;
    drop.rayCast = 1;
}

// Keeps the nearest contact: after one at depth 300, another at 500 is ignored. Contacts that
// arrive outside CastDropRay find no current drop and are dropped.
void kxWeather::OnContact(const kxContact& contact) {
    if (currentDrop == nullptr || !(contact.depth < currentDrop->impactTime)) {
        return;
    }
    currentDrop->impactTime = contact.depth;
    currentDrop->impactPoint = contact.position;
    currentDrop->impactNormal = contact.normal;
}

// Works in two passes over each ring, first marking and counting what is visible so the lock can
// be sized, then writing vertices for the marked entries in the same order.
void kxWeather::PrepareFrame(const kxCamera& camera) {
    const Vec3 eye = camera.Position;
    for (std::uint32_t i = dropRead; i != dropWrite; i = (i + 1) & RING_MASK) {
        RainDrop& drop = drops[i];
        // Once its ray is cast a drop must stay where it is, because its impact point is fixed in
        // the world.
        if (drop.falling == 0 || drop.rayCast != 0) {
            continue;
        }
        // Wraps drops around the eye in x and z, so the rain follows a moving camera: a drop 10
        // units beyond one side returns 10 units inside the opposite one. Height is left alone,
        // and a drop moves by at most one box width per axis in a call.
        for (float Vec3::*axis : {&Vec3::x, &Vec3::z}) {
            const float offset = drop.position.*axis - eye.*axis;
            if (offset < -WRAP_HALF_SIZE) {
                drop.position.*axis += 2.0f * WRAP_HALF_SIZE;
            } else if (offset > WRAP_HALF_SIZE) {
                drop.position.*axis -= 2.0f * WRAP_HALF_SIZE;
            }
        }
    }

    dropCount = 0;
    for (std::uint32_t i = dropRead; i != dropWrite; i = (i + 1) & RING_MASK) {
        RainDrop& drop = drops[i];
        drop.drawn = 0;
        if (drop.falling == 0 || !InFrustum(camera, drop.position)) {
            continue;
        }
        // A drop seen for the first time only gets its ray; it can be drawn from the next rebuild
        // on, if it is still falling and visible. Rays are cast even when the drawing limit is
        // reached.
        if (drop.rayCast == 0) {
            CastDropRay(drop);
        } else if (dropCount < MAX_DRAWN_DROPS) {
            drop.drawn = 1;
            ++dropCount;
        }
    }
    if (dropCount > 0) {
        if (void* out = dropVertices.Lock(4 * dropCount)) {
            const float halfWidth = streakWidth * 0.5f;
            std::uint32_t v = 0;
            for (std::uint32_t i = dropRead; i != dropWrite && v < 4 * dropCount; i = (i + 1) & RING_MASK) {
                const RainDrop& drop = drops[i];
                if (drop.drawn == 0) {
                    continue;
                }
                const Vec3& p = drop.position;
                const Vec3& h = streakHalf;
                Vec3 pair[4];
                // Vertices 0 and 1 are the trailing end and 2 and 3 the leading end, so u runs
                // along the streak and v across it.
                FacingPair({p.x - h.x, p.y - h.y, p.z - h.z}, direction, halfWidth, eye, pair[0], pair[1]);
                FacingPair({p.x + h.x, p.y + h.y, p.z + h.z}, direction, halfWidth, eye, pair[2], pair[3]);
                constexpr float UV[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
                for (int k = 0; k < 4; ++k) {
                    WriteParticleVertex(out, v++, floatColour, pair[k], WEATHER_WHITE, UV[k][0], UV[k][1]);
                }
            }
            dropVertices.Commit(4 * dropCount);
        } else {
            // Render draws by this count, so zeroing it after a failed lock skips the buffer.
            dropCount = 0;
        }
    }

    splashCount = 0;
    for (std::uint32_t i = splashRead; i != splashWrite; i = (i + 1) & RING_MASK) {
        RainSplash& splash = splashes[i];
        // The limit is tested first, which saves the frustum test once enough splashes are marked.
        splash.drawn = splashCount < MAX_DRAWN_SPLASHES && InFrustum(camera, splash.position) ? 1 : 0;
        splashCount += splash.drawn;
    }
    if (splashCount > 0) {
        if (void* out = splashVertices.Lock(8 * splashCount)) {
            std::uint32_t v = 0;
            for (std::uint32_t i = splashRead; i != splashWrite && v < 8 * splashCount;
                 i = (i + 1) & RING_MASK) {
                const RainSplash& splash = splashes[i];
                if (splash.drawn == 0) {
                    continue;
                }
                // The animation moves one quarter-width column every 1/16 s: at age 0.13 s, 2.08
                // is cut to 2 and u is 0.5.
                const float u = std::trunc(16.0f * splash.age) * 0.25f;
                const Vec3 r0 = Vec3Scale(WeatherRow(splash.orientation, 0), SPLASH_HALF_SIZE);
                const Vec3 r2 = Vec3Scale(WeatherRow(splash.orientation, 2), SPLASH_HALF_SIZE);
                const Vec3& p = splash.position;
                // The first quad lies flat on the surface, spanned by rows 0 and 2 of the
                // orientation.
                Vec3 corners[8] = {Vec3Sub(Vec3Sub(p, r0), r2), Vec3Sub(Vec3Add(p, r0), r2),
                                   Vec3Add(Vec3Sub(p, r0), r2), Vec3Add(Vec3Add(p, r0), r2)};
                // The second quad stands on the surface along the normal and turns about it
                // towards the eye, from the splash position up to SPLASH_HALF_SIZE above it.
                FacingPair(p, splash.normal, SPLASH_HALF_SIZE, eye, corners[4], corners[5]);
                FacingPair(Vec3Add(p, Vec3Scale(splash.normal, SPLASH_HALF_SIZE)), splash.normal,
                           SPLASH_HALF_SIZE, eye, corners[6], corners[7]);
                // The flat quad uses the lower half of the texture, v 0.5 to 1. The standing one
                // uses the upper half, with v 0.5 at its foot and 0 at its top.
                const float uv[8][2] = {{u, 0.5f}, {u + 0.25f, 0.5f}, {u, 1.0f}, {u + 0.25f, 1.0f},
                                        {u, 0.5f}, {u + 0.25f, 0.5f}, {u, 0.0f}, {u + 0.25f, 0.0f}};
                for (int k = 0; k < 8; ++k) {
                    WriteParticleVertex(out, v++, floatColour, corners[k], WEATHER_WHITE, uv[k][0], uv[k][1]);
                }
            }
            splashVertices.Commit(8 * splashCount);
        } else {
            splashCount = 0;
        }
    }
}

void kxWeather::Render(const RenderPassContext& payload) {
    kxCamera* view = game.MainCamera();
    // The vertices are built to face the main camera, so passes for other cameras draw no rain.
    if (payload.camera == nullptr || payload.camera != view) {
        return;
    }
    // Rebuilding once per frame keeps the counts and vertices the same for all passes that follow;
    // a pass drawn before it would still use the previous rebuild.
    if (payload.pass == 1 && payload.techniqueKey == 0) {
        PrepareFrame(*view);
    }
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    auto draw = [&](ShaderInstance* shader, DynamicBuffer<VertexBuffer>& buffer, std::uint32_t quads) {
        if (quads == 0 || shader == nullptr || buffer.buffer == nullptr ||
            (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
            return;
        }
        device->SetStreamSource(0, buffer.buffer.get());
        device->SetIndexBuffer(indices.get());
        device->SetVertexFormat(format.get());
        device->SetShader(shader, static_cast<std::uint32_t>(payload.pass), payload.techniqueKey);
        device->DrawIndexed({0, static_cast<std::int32_t>(6 * quads)},
                            {0, static_cast<std::int32_t>(4 * quads)}, PRIMITIVE_TRIANGLE_LIST);
    };
    draw(dropShader.get(), dropVertices, dropCount);
    // Each splash is two quads, eight vertices in all, hence the doubled count.
    draw(splashShader.get(), splashVertices, 2 * splashCount);
}
