#pragma once
// kxSparks: sprite sparks moved on the CPU. Each spark falls under a strong gravity, bounces off a
// plane of its own and leaves a trail of fading points; every frame's pass 1 rebuilds all visible
// trails as camera-facing ribbons in two dynamic buffers (at most 65535 vertices and indices; the
// oldest sparks give way), which every pass then draws in one call through "kxSpark.KXS". Nothing in
// the program makes one: an owner creates it, enters it into its scene and emits sparks. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class ShaderInstance;
class VertexFormat;
struct RenderPassContext;

extern const RegistryName kxSparksName;

struct SparkPoint {
    Vec3 position;
    Vec3 direction; // the spark's velocity normalised
    float fade = 0.0f;
};

struct Spark {
    // The per-axis box of the trail points; the half width does not widen it. Needs a point.
    void TrailBounds();

    float plane[4] = {}; // n.x, n.y, n.z, d: the vertical velocity flips where n . p - d > 0
    float halfWidth = 0.0f;
    float alpha = 0.0f;
    Vec3 position;
    Vec3 velocity;
    std::vector<SparkPoint> trail; // oldest first
    float stepTimer = 0.0f;
    float life = 1.0f;
    std::uint8_t visible = 0;
    Vec3 boxCentre;
    Vec3 boxHalfExtents;
};

class kxSparks : public EngineObject<kxSparks, MessageHandler, kxSparksName>, public ShaderVarSet {
public:
    static constexpr float GRAVITY = 1569.6f;
    static constexpr float MIN_STEP = 0.02f;
    static constexpr float DECAY = 4.0f; // life and fade lost per second
    static constexpr float POINT_FADE = 0.25f;
    static constexpr std::uint32_t BUFFER_ELEMENTS = 65536;

    // Needs the engine's video device: buffers, "Spark.KXT", "kxSpark.KXS" (this set its parent).
    explicit kxSparks(ShaderVarSet* parentSet);
    ~kxSparks() override;

    void Emit(const Vec3& position, float size, float alpha, const Vec3& velocity, const float plane[4]);

    void Update(float step);
    // Pass 1 with technique key 0 rebuilds the trails; every pass draws the last rebuild's ranges.
    void Render(const RenderPassContext& payload);

    // Writes the ribbons of the visible sparks, oldest first, into locked memory (16- or 32-bit
    // indices); returns the counts.
    template <class Index>
    void WriteTrails(const Vec3& cameraPosition, void* vertexMemory, Index* indexMemory,
                     std::uint32_t& outVertices, std::uint32_t& outIndices) const;

    // u of point j of n: 0 for the first, 1 for the last, 0.5 - 0.5 cos(pi j / n) between.
    static float PointU(std::size_t j, std::size_t n);
    // min(8 x fade, 1).
    static float FadeFactor(float fade);

    bool floatColour = false;
    std::unique_ptr<VertexFormat> format;
    DynamicBuffer<VertexBuffer> vertices;
    DynamicBuffer<IndexBuffer> indices;
    std::unique_ptr<VideoResource> texture;
    std::unique_ptr<ShaderInstance> shader;
    std::uint32_t tex0Id = 0;
    std::deque<Spark> sparks; // oldest first
    IntPair vertexRange = {0, 0};
    IntPair indexRange = {0, 0};
};
