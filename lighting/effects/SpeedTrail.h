#pragma once
// kxSpeedTrail: the glowing tube behind a fast car or a flying rocket. A scene entity: every point adds
// a ring of 15 vertices at the path (each with its radial direction, the axis, the time it was laid and
// two caller values) and joins it to the previous ring with 30 triangles; "kxSpeedTrail.KXS" gives the
// tube its shape and fade. Bands die 3.1 / 7 s after they are laid; a trail with nothing left leaves its
// scene and joins a first-in, first-out pool that keeps its device buffers. The pool is per thread: a
// trail goes back to the pool of the thread that runs its game and is handed out again only there.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class IndexBuffer;
class Scene;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class VideoResource;
struct RenderPassContext;

extern const RegistryName kxSpeedTrailName;

struct TrailSegment {
    float timer = 0.0f;
    std::vector<float> bandExpiry; // oldest first
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
};

struct TrailVertex {
    Vec3 centre;
    Vec3 radial;
    Vec3 axis;
    float laidAt = 0.0f; // the segment's timer when the ring was laid, plus 0.1
    float value1 = 0.0f;
    float value2 = 0.0f;
};
static_assert(sizeof(TrailVertex) == 48);

class kxSpeedTrail : public ShaderVarSet,
                     public EngineObject<kxSpeedTrail, MessageHandler, kxSpeedTrailName> {
public:
    static constexpr std::uint32_t RING_VERTICES = 15;
    static constexpr std::uint32_t BAND_INDICES = 90;
    static constexpr std::uint32_t VERTEX_COUNT = 2415;
    static constexpr std::uint32_t INDEX_COUNT = 7200;
    static constexpr std::uint32_t VERTEX_WRAP = 2400;
    static constexpr std::uint32_t INDEX_WRAP = 7185;
    static constexpr float AGEING_RATE = 7.0f;
    static constexpr float BAND_LIFE = 3.1f;

    kxSpeedTrail();
    ~kxSpeedTrail() override;

    // The first pooled trail or a new one, added to the scene under a new id, the scene's set its
    // parent. Never null.
    static kxSpeedTrail* Acquire(Scene* scene, ShaderVarSet* sceneSet);
    // The calling thread's pool, first out first.
    static const std::deque<kxSpeedTrail*>& Pool();
    // Deletes the calling thread's pooled trails (they belong to no scene); before the video device goes.
    static void DestroyPool();

    void AddPoint(const Vec3& centre, const Vec3& axis, float value1, float value2);
    // The next point starts a new strip; the holder then forgets the trail.
    void BreakStrip();
    static void BreakStrip(kxSpeedTrail* trail);

    virtual void Update(float step);
    virtual void Render(const RenderPassContext& payload);
    // kxGameReset: out of the scene (into the pool), the strip broken and every segment gone.
    virtual void Reset();
    // kxSceneDel: into the pool.
    virtual void OnSceneDel();

    std::unique_ptr<VertexFormat> format;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VideoResource> texture;
    std::uint32_t tex0Id = 0;
    std::uint32_t timerId = 0;
    std::uint32_t nextVertex = 0;
    std::uint32_t nextIndex = 0;
    std::uint8_t continueStrip = 0;
    std::vector<TrailSegment> segments;
};
