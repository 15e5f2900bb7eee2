#pragma once
// kxSkidMarks: the tyre marks of one skidding wheel. A scene entity that lays a 5.5-wide band behind the
// wheel, a pair of vertices a point and two triangles a step, into a ring of dynamic vertex and index
// memory. The band is cut into segments that fade over the 40 s after their last point. Objects a wheel
// gives up join a first-in, first-out pool, stay in their scene while they fade, and are handed to the
// next wheel that skids. Main thread only; needs the video device.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class VideoResource;
struct RenderPassContext;

extern const RegistryName kxSkidMarksName;

struct SkidSegment {
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    float life = 0.0f;
};
static_assert(sizeof(SkidSegment) == 20);

struct SkidVertex {
    Vec3 position;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(SkidVertex) == 20);

class kxSkidMarks : public ShaderVarSet, public EngineObject<kxSkidMarks, MessageHandler, kxSkidMarksName> {
public:
    static constexpr std::uint32_t VERTEX_COUNT = 1024;
    static constexpr std::uint32_t INDEX_COUNT = 1536;
    static constexpr float LIFE = 40.0f;
    static constexpr float FULL_ALPHA_LIFE = 20.0f;
    static constexpr float HALF_WIDTH = 2.75f;
    static constexpr float TEXTURE_LENGTH = 10.0f;

    kxSkidMarks();
    ~kxSkidMarks() override;

    // The first pooled object, unchanged; else a new one whose set's parent is the owner's set, added to
    // the owner's scene. Never null.
    static kxSkidMarks* Acquire(MessageHandler& owner, ShaderVarSet* ownerSet);
    // Into the pool; the object stays in its scene.
    static void Release(kxSkidMarks* marks);
    static const std::deque<kxSkidMarks*>& Pool();

    // The next point starts a new strip.
    void BreakStrip();
    // One point pair at position + direction x offset, across the direction on the road's plane.
    void AddPoint(const Vec3& position, const Vec3& direction, const Vec3& up, float offset);

    virtual void Update(float step);
    virtual void Render(const RenderPassContext& payload);
    // kxGameReset: out of the pool, cleared, destroyed through the scene.
    virtual void Reset();

    std::unique_ptr<VertexFormat> format;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VideoResource> texture;
    std::uint32_t tex0Id = 0;
    std::uint32_t alphaId = 0;
    std::uint32_t nextVertex = 0;
    std::uint32_t nextIndex = 0;
    std::uint8_t continueStrip = 0;
    Vec3 lastPoint;
    float textureDistance = 0.0f;
    std::vector<SkidSegment> segments;

private:
    void WritePair(SkidVertex* out, const Vec3& centre, const Vec3& side);
};
