#pragma once
// kxFastTrack: a road laid along a tree of chained Bezier segments and bent on the graphics card. The
// surface is one flat ribbon of 64 vertices that the vertex shader places along the current segment,
// 1000 units of arc length a draw, so the texture keeps its scale along the road. P starts a segment
// below the current one; U drops a control point where the game's camera stands. The tree is one for
// the whole process, shared by every kxFastTrack. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"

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

extern const RegistryName kxFastTrackName;

// A segment can hold this many curve points: one shader variant per count.
constexpr std::size_t ROAD_MAX_CURVE_POINTS = 32;

struct RoadNode {
    struct LengthStep {
        bool covered = false;
        float end = 0.0f;
        float length = 0.0f;
    };

    // The parent's last curve point (when there is a parent), then the node's own control points.
    std::vector<Vec3> GetCurvePoints() const;
    // Walks the curve from `start` in steps of 0.001 until `length` is covered: (true, that parameter,
    // 0); past the end (false, 1, the length covered).
    LengthStep FindParamAtLength(float start, float length) const;
    // The normalised last span of the curve points; (0, 0, 1) with fewer than two.
    Vec3 GetEndTangent() const;

    RoadNode* parent = nullptr;
    std::vector<RoadNode*> children;
    std::vector<Vec3> controlPoints;
};

// Every node ever made in creation order (owned until the program ends), the root and the editing
// cursor.
struct RoadNodeTree {
    std::vector<std::unique_ptr<RoadNode>> nodes;
    RoadNode* root = nullptr;
    RoadNode* current = nullptr;
};
RoadNodeTree& RoadNodeList();
// Empties the tree; the game never does, only tests that need a fresh one.
void ResetRoadNodeList();

struct RoadVertex {
    float position[3];
    float normal[3];
    float uv0[2];
    float uv1[2];
};
static_assert(sizeof(RoadVertex) == 40);

struct RoadDrawRecord {
    // Entry n - 1 is the variant compiled for n curve points.
    std::array<std::unique_ptr<ShaderInstance>, ROAD_MAX_CURVE_POINTS> shaders;
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
};

class RoadMesh {
public:
    static constexpr std::uint32_t VERTEX_COUNT = 64;
    static constexpr std::uint32_t INDEX_COUNT = 186;

    // The buffers and the 32 shader variants on the current video device (none without one).
    explicit RoadMesh(ShaderVarSet& owner);
    ~RoadMesh();

    // The node's curve in chunks, then its children in order; nothing below two curve points.
    void DrawNode(const RenderPassContext& context, const RoadNode& node);

    // The ribbon: pairs at x -100 and +100, t from 0 to 1 along it; 31 quads of two triangles.
    static std::vector<RoadVertex> RibbonVertices();
    static std::vector<std::uint16_t> RibbonIndices();

    ShaderVarSet& variables;
    std::unique_ptr<VertexFormat> vertexFormat;
    std::unique_ptr<VertexBuffer> vertexBuffer;
    std::unique_ptr<IndexBuffer> indexBuffer;
    std::vector<RoadDrawRecord> records;
    float chunkLength = 1000.0f;
    std::uint32_t cpId = NO_VARIABLE_ID;
    std::uint32_t bezierScaleId = NO_VARIABLE_ID;
    std::uint32_t bezierAddId = NO_VARIABLE_ID;

private:
    void DrawChunk(const RenderPassContext& context, std::size_t pointCount);
};

class kxFastTrack : public EngineObject<kxFastTrack, MessageHandler, kxFastTrackName> {
public:
    // The control points come from the game's main camera.
    kxFastTrack(ShaderVarSet* parent, WorldGame& game);
    ~kxFastTrack() override;

    // P and U, as they went down this frame.
    void OnUserInput();
    // The whole tree from its root.
    void OnRender(const RenderPassContext& context);

    ShaderVarSet variables;
    std::vector<std::unique_ptr<RoadMesh>> meshes;
    WorldGame& game;
};
