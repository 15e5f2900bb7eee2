/*
 * Draws sparks as ribbons that follow a ballistic path, keeping one ring slot and a fixed strip of
 * vertices per spark. Emit writes the start values once, with the times staggered along the strip,
 * so no vertex is rewritten as the spark flies. Update moves the clock and retires expired sparks;
 * Render culls the live ones by the bounds of their trails and draws the remaining span. The ring
 * index, the vertex slot and the index pattern all rely on the same slot layout.
 */
#include "lighting/effects/FastSparks.h"

#include "core/VarTree.h"
#include "lighting/effects/EffectsLocal.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const RegistryName kxFastSparksName("kxFastSparks");

kxFastSparks* CurrentFastSparks = nullptr;

namespace {

void FillSparkIndices(IndexBuffer* buffer, std::uint32_t sparks) {
    if (buffer == nullptr || buffer->Lock({0, sparks * kxFastSparks::SLOT_INDICES}, 0) == nullptr) {
        return;
    }
    // Each pair of neighbouring trail points forms a quad of two triangles. The second segment of
    // spark 0 has b = 2 and yields 2, 3, 4 and 3, 5, 4. SLOT_INDICES has to equal 6 x
    // (TRAIL_POINTS - 1), or the sparks' index ranges shift against their slots.
    constexpr std::uint32_t SEGMENT[6] = {0, 1, 2, 1, 3, 2};
    std::uint32_t at = 0;
    for (std::uint32_t spark = 0; spark < sparks; ++spark) {
        for (std::uint32_t k = 0; k + 1 < kxFastSparks::TRAIL_POINTS; ++k) {
            const std::uint32_t b = spark * kxFastSparks::SLOT_VERTICES + 2 * k;
            for (std::uint32_t i : SEGMENT) {
                *buffer->GetIndex(at++) = b + i;
            }
        }
    }
    buffer->Unlock();
}

} // namespace

Vec3 FastSpark::PositionAt(float age) const {
    return Vec3Add(Vec3Add(position, Vec3Scale(velocity, age)), Vec3Scale(acceleration, age * age * 0.5f));
}

// Bounds the path between age and age + trailSpan. On each axis the position is a quadratic in
// time, so its extremes lie at the two ends or at the turning point between them.
Box FastSpark::TrailBounds(float age) const {
    const float end = age + trailSpan;
    Vec3 low = PositionAt(age);
    Vec3 high = low;
    auto include = [&](const Vec3& p) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    };
    include(PositionAt(end));
    const float accelerations[3] = {acceleration.x, acceleration.y, acceleration.z};
    const float velocities[3] = {velocity.x, velocity.y, velocity.z};
    for (int axis = 0; axis < 3; ++axis) {
        // Without acceleration the axis moves in a straight line and the ends are enough; skipping
        // it also avoids a division by zero.
        if (accelerations[axis] == 0.0f) {
            continue;
        }
        const float turn = -velocities[axis] / accelerations[axis];
        // The turning point counts only inside the trail. With velocity 4 and acceleration -8 the
        // turn is at 0.5, so a trail from 0.3 to 0.7 includes the peak offset of 1, and a trail
        // from 0.6 on does not.
        if (turn > age && turn < end) {
            include(PositionAt(turn));
        }
    }
    Box box;
    box.centre = Vec3Scale(Vec3Add(low, high), 0.5f);
    // Grown by the half width on all three axes, so the ribbon's edges are covered whichever way
    // it is turned.
    box.halfExtents = Vec3Add(Vec3Scale(Vec3Sub(high, low), 0.5f), {halfWidth, halfWidth, halfWidth});
    return box;
}

kxFastSparks::kxFastSparks(std::uint32_t capacity) {
    AddUpdateAndRender<kxFastSparks>();
    Init(capacity);
}

kxFastSparks::~kxFastSparks() {
    UnlockVertices();
    // The two pointers are set in different places, CurrentFastSparks by Init and the published
    // sink by the creation slot, so each is checked on its own.
    if (CurrentFastSparks == this) {
        CurrentFastSparks = nullptr;
    }
    if (PublishedSparks() == this) {
        PublishedSparks() = nullptr;
    }
    // Clears the variable before the texture member it points to is destroyed.
    SetPointer(tex0Id, nullptr);
}

void kxFastSparks::Init(std::uint32_t capacity) {
    clock = 0.0f;
    slots.Init(capacity, SLOT_VERTICES);
    ring.assign(slots.capacity, FastSpark());
    tex0Id = AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, true);
    // Set before the device check, so the instance is reachable even when it has no buffers to
    // draw from.
    CurrentFastSparks = this;
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    format.reset(device->CreateVertexFormat(FastSparkElements()));
    slots.CreateBuffers(*device, sizeof(FastSparkVertex), SLOT_INDICES, u"FastSparkRenderer", vertices,
                        indices);
    FillSparkIndices(indices.get(), slots.capacity);
    shader.reset(device->LoadShader(u"kxFastSpark.KXS", VarTree()));
    if (shader != nullptr) {
        shader->SetParent(this);
    }
}

void kxFastSparks::SetTexture(const WString& name) {
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    texture.reset(device->LoadTexture(name));
    SetPointer(tex0Id, texture.get());
}

void kxFastSparks::LockVertices(std::uint32_t n) {
    slots.Lock(vertices.get(), n);
}

void kxFastSparks::UnlockVertices() {
    slots.Unlock(vertices.get());
}

void kxFastSparks::Emit(const Vec3& position, float size, float alpha, const Vec3& velocity) {
    // Tested before the ring is touched, so a refused spark uses no slot and overwrites nothing.
    if (!UsesFloatColour(EffectDevice()) || !SpecialEffectsOn()) {
        return;
    }
    FastSpark& spark = ring[slots.writeIndex];
    spark.position = position;
    spark.velocity = velocity;
    // Gravity pulls along negative y; the same vector goes into the vertices and into TrailBounds,
    // which keeps culling in step with the data drawn.
    spark.acceleration = {0.0f, -FastSpark::GRAVITY, 0.0f};
    spark.emitTime = clock;
    spark.trailSpan = FastSpark::TRAIL_SPAN;
    spark.lifetime = FastSpark::LIFETIME;
    spark.halfWidth = size * FastSpark::WIDTH_SCALE;

    bool ownLock = false;
    if (std::uint8_t* slot = slots.TakeSlot(vertices.get(), ownLock)) {
        auto* out = reinterpret_cast<FastSparkVertex*>(slot);
        for (std::uint32_t i = 0; i < TRAIL_POINTS; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(TRAIL_POINTS - 1);
            // Runs from the full TRAIL_SPAN at the first point to 0 at the last. Subtracted from
            // the emit time, it makes the time elapsed since timing[0] range from age + TRAIL_SPAN
            // down to age along the ribbon, the same range TrailBounds covers.
            const float lag = (1.0f - t) * FastSpark::TRAIL_SPAN;
            for (std::uint32_t j = 0; j < 2; ++j) {
                FastSparkVertex vertex;
                vertex.position = position;
                vertex.colour0[3] = alpha;
                vertex.colour1[3] = 0.0f;
                vertex.uv[0] = static_cast<float>(j);
                // Eases the coordinate from 0 to 1 with a cosine: t = 0.25 gives about 0.15, 0.5
                // gives 0.5, and both ends are flat.
                vertex.uv[1] = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t);
                vertex.acceleration = spark.acceleration;
                vertex.velocity = velocity;
                vertex.timing[0] = clock - lag;
                vertex.timing[1] = 0.5f;
                vertex.timing[2] = 2.0f;
                vertex.timing[3] = FastSpark::LIFETIME - lag;
                // Maps j = 0 to minus and j = 1 to plus the half width, the two edges of the
                // ribbon.
                vertex.side[0] = (2.0f * static_cast<float>(j) - 1.0f) * spark.halfWidth;
                // The two edges of a point are adjacent, which is the order FillSparkIndices
                // counts on.
                out[2 * i + j] = vertex;
            }
        }
        if (ownLock) {
            UnlockVertices();
        }
    }
    slots.Advance();
}

void kxFastSparks::Update(float step) {
    clock += step;
    // The sparks share one lifetime and are stamped from the same clock, so they expire in the
    // order they were emitted.
    slots.Retire([this](std::uint32_t slot) { return clock > ring[slot].emitTime + ring[slot].lifetime; });
}

bool kxFastSparks::IsVisible(const kxCamera& camera, std::uint32_t slot) const {
    const FastSpark& spark = ring[slot];
    // A box is tested rather than a circle around one point, because the trail can be in view
    // while its starting point is not.
    return camera.BoxVisible(spark.TrailBounds(clock - spark.emitTime));
}

void kxFastSparks::Render(const RenderPassContext& payload) {
    VideoDevice* device = EffectDevice();
    // Besides missing resources, this skips passes in which the shader's technique does not take
    // part.
    if (device == nullptr || shader == nullptr || payload.camera == nullptr || vertices == nullptr ||
        (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
        return;
    }
    const kxCamera& camera = *payload.camera;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    if (!slots.VisibleSpan([&](std::uint32_t slot) { return IsVisible(camera, slot); }, first, end)) {
        return;
    }
    device->SetStreamSource(0, vertices.get());
    device->SetIndexBuffer(indices.get());
    device->SetVertexFormat(format.get());
    device->SetShader(shader.get(), static_cast<std::uint32_t>(payload.pass), payload.techniqueKey);
    slots.DrawSpan(*device, first, end, SLOT_INDICES);
}
