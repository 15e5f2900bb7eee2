#pragma once
// kxFastSparks: short-lived sparks drawn as ribbons of ten points. Each spark is written once, when it
// is emitted, into a ring slot and its 20 vertices; the vertex program of "kxFastSpark.KXS" moves every
// point along a ballistic path, the tail lagging the head. The CPU retires sparks at the read end and
// culls the live span by each spark's trail box. The game world makes one (3275 sparks, "Spark.KXT");
// it publishes itself while it lives and serves the world's spark sink. Main thread only.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "lighting/effects/EffectRing.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/ShaderVarSet.h"
#include "world/WorldHooks.h"

#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class kxCamera;
struct RenderPassContext;

extern const RegistryName kxFastSparksName;

struct FastSpark {
    static constexpr float GRAVITY = 392.4f;
    static constexpr float TRAIL_SPAN = 0.08f;
    static constexpr float LIFETIME = 0.25f;
    static constexpr float WIDTH_SCALE = 2.5f;

    // position + velocity x age + acceleration x age^2 / 2.
    Vec3 PositionAt(float age) const;
    // The box of the positions over the ages [age, age + trail span]: both ends and the turning point
    // of each accelerated axis inside that range, widened by the half width.
    Box TrailBounds(float age) const;

    Vec3 position;
    Vec3 velocity;
    Vec3 acceleration;
    float emitTime = 0.0f;
    float trailSpan = 0.0f;
    float lifetime = 0.0f;
    float halfWidth = 0.0f;
};
static_assert(sizeof(FastSpark) == 13 * sizeof(float));

class kxFastSparks : public ShaderVarSet,
                     public EngineObject<kxFastSparks, MessageHandler, kxFastSparksName>,
                     public SparkSink {
public:
    static constexpr std::uint32_t TRAIL_POINTS = 10;
    static constexpr std::uint32_t SLOT_VERTICES = 20;
    static constexpr std::uint32_t SLOT_INDICES = 54;

    // Runs Init; needs the engine's video device for its buffers and shader.
    explicit kxFastSparks(std::uint32_t capacity);
    ~kxFastSparks() override;

    // Clock and indices 0, buffers "FastSparkRenderer" (the index buffer filled), the ring, the shader
    // with this renderer as its parent, "Tex0"; publishes the instance.
    void Init(std::uint32_t capacity);
    void SetTexture(const WString& name);

    // A lock for n sparks from the write index, in two parts when it wraps.
    void LockVertices(std::uint32_t n) override;
    void UnlockVertices() override;
    // Only with hardware vertex processing and a non-zero "SpecialFX": the spark into the ring and its
    // 20 vertices into the open lock (or a one-slot lock of its own). A used-up lock logs "Error".
    void Emit(const Vec3& position, float size, float alpha, const Vec3& velocity) override;

    virtual void Update(float step);
    virtual void Render(const RenderPassContext& payload);

    bool IsVisible(const kxCamera& camera, std::uint32_t slot) const;

    std::unique_ptr<VertexFormat> format;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VideoResource> texture;
    std::uint32_t tex0Id = 0;
    std::vector<FastSpark> ring;
    EffectRing slots;
    float clock = 0.0f;
};

// Set by Init, cleared when that instance goes.
extern kxFastSparks* CurrentFastSparks;
