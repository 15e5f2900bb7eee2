#pragma once
// Shadows under cars. kxCarShadow: the one blob-shadow entity of the process; visible cars queue one
// request a frame, and pass 9 of the main camera draws them all as boxes hanging 1000 units below the
// cars, batched by shader and texture. kxRealCarShadow: one car rendered from a directional light
// into a shared 256 x 256 map, then a receiver quad reading it (nothing makes one yet).
// kxDecalRenderer: the process-wide ring of 4096 decal quad records and the list of quads queued this
// frame, which the world renderer feeds by record number. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/Camera.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class WorldGame;
struct RenderPassContext;

extern const RegistryName kxCarShadowName;
extern const RegistryName kxRealCarShadowName;

struct ShadowVertex {
    Vec3 position;
    float colour[4];
    float textureMatrix[4][4]; // the item's texture matrix, one row per texture coordinate
};
static_assert(sizeof(ShadowVertex) == 92);

struct ShadowItem {
    Vec3 position;
    Quat rotation;
    float size[2]; // along the rotation's first axis, along its third axis
    Colour4 colour;
    Matrix44 textureMatrix;
};
static_assert(sizeof(ShadowItem) == 116);

struct ShadowBatch {
    ShaderInstance* shader = nullptr;
    VideoResource* texture = nullptr;
    std::vector<ShadowItem> items;
    std::uint32_t firstItem = 0;
    std::uint32_t itemCount = 0;
};

class kxCarShadow : public EngineObject<kxCarShadow, MessageHandler, kxCarShadowName> {
public:
    static constexpr std::uint32_t MAX_BOXES = 768;
    static constexpr std::uint32_t VERTEX_COUNT = 8 * MAX_BOXES;
    static constexpr std::uint32_t INDEX_COUNT = 30 * MAX_BOXES;
    static constexpr float DROP = 1000.0f;

    // Needs a video device for its buffers (without one it queues but draws nothing). Becomes the
    // process-wide car shadow.
    explicit kxCarShadow(WorldGame* game);
    ~kxCarShadow() override;

    // The process-wide car shadow, or null.
    static kxCarShadow* Instance();

    // Queues one shadow for this frame; a null shader is ignored.
    void AddShadow(const Vec3& position, const Quat& rotation, const float size[2], ShaderInstance* shader,
                   VideoResource* texture, const Colour4& colour);
    // Pass 9 of the main camera with the default technique: draws and empties the queue. Over
    // MAX_BOXES items only the first MAX_BOXES draw (logged).
    void Render(RenderPassContext& payload);

    // The texture matrix of an item (transposed view-projection x texture bias).
    static Matrix44 TextureMatrix(const Vec3& position, const Quat& rotation, const float size[2],
                                  float textureWidth, float textureHeight);
    // The 30 indices of box b.
    static void BoxIndices(std::uint32_t box, std::uint16_t out[30]);

    const std::vector<ShadowBatch>& Batches() const { return batches; }

    WorldGame* game = nullptr;
    ShaderVarSet variables;

private:
    void RegisterHandlers();

    VertexFormat* format = nullptr;
    DynamicBuffer<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::uint32_t shadowVarId = 0;
    std::vector<ShadowBatch> batches;
};

class kxRealCarShadow : public EngineObject<kxRealCarShadow, MessageHandler, kxRealCarShadowName> {
public:
    static constexpr std::int32_t MAP_SIZE = 256;

    kxRealCarShadow(WorldGame* game, std::uint32_t carId);
    ~kxRealCarShadow() override;

    // Stores the direction and points the orthographic 50 x 50 camera (near 0, far 200) along it.
    void SetLightDirection(const Vec3& direction);
    // Same pass, technique and camera condition as the blob shadow: the car into the shared map, then
    // the receiver quad.
    void Render(RenderPassContext& payload);

    // The shared map and depth surface, made by the first construction with a device and freed with
    // the last real car shadow.
    static VideoResource* SharedMap();
    static VideoResource* SharedDepth();

    WorldGame* game = nullptr;
    std::uint32_t carId = 0;
    Vec3 lightDirection;
    kxCamera camera;

private:
    std::unique_ptr<VertexBuffer> vertexBuffer;
    std::unique_ptr<IndexBuffer> indexBuffer;
    VertexFormat* format = nullptr;
    std::unique_ptr<ShaderInstance> shader;
    std::uint32_t shadowId = 0;
    std::uint32_t shadowMatrixId = 0;
    std::uint32_t shadowPosId = 0;
    std::uint32_t shadowTransformId = 0;
    std::uint32_t worldId = 0;
    Matrix44 shadowMatrix = MATRIX44_IDENTITY;
    Matrix44 world = MATRIX44_IDENTITY;
    Vec3 shadowPos;
};

// One quad of the ring; `owner` (may be null) receives the number the quad gets in the list.
struct DecalQuadRecord {
    std::vector<std::uint32_t>* owner = nullptr;
    Vec3 corners[4];
    Vec2 uv[4];
    Colour4 colour = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct DecalQuad {
    Vec3 corners[4];
    Vec2 uv[4];
    Colour4 colour = {1.0f, 1.0f, 1.0f, 1.0f};
};
static_assert(sizeof(DecalQuad) == 96);

class kxDecalRenderer {
public:
    static constexpr std::uint32_t RING_SIZE = 4096;

    // False when record n has been overwritten (n < counter - 4096); else queues slot n mod 4096.
    static bool QueueRecord(std::int32_t n);
    // Gives the owner the quad's number in the list, then appends the quad.
    static void QueueQuad(const DecalQuadRecord& record);
    // Empties the quad list; done once per frame (nothing draws the quads).
    static void EndFrame();

    static std::array<DecalQuadRecord, RING_SIZE>& Ring();
    // The number of records ever written.
    static std::uint32_t& Counter();
    static std::vector<DecalQuad>& Quads();
};
