/*
 * Lets the user lay a road as a chain of Bézier segments by key presses and draws it as textured
 * ribbons. One key starts a segment under the current one, another adds a control point taken from
 * the camera's position; both change a single node tree that all track objects share. Rendering
 * walks that tree, builds a curve from each node's points, cuts it into chunks of about equal
 * length and draws the same small ribbon for each, with shader variables telling which stretch of
 * the curve it covers.
 */
#include "world/objects/FastTrack.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/input/InputSystem.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/roads/BezierCurve.h"
#include "world/roads/CarNet.h"

#include <cstring>

const RegistryName kxFastTrackName("kxFastTrack");

namespace {

constexpr std::uint32_t KEY_U = 22;
constexpr std::uint32_t KEY_P = 25;
constexpr float LENGTH_STEP = 0.001f;
constexpr float JOINT_NEAR = 1000.0f;
constexpr float JOINT_FAR = 11000.0f;
constexpr float RIBBON_HALF_WIDTH = 100.0f;

// D3DDECLTYPE and D3DDECLUSAGE values of the ribbon's layout.
constexpr std::uint8_t DECL_FLOAT2 = 1;
constexpr std::uint8_t DECL_FLOAT3 = 2;
constexpr std::uint8_t USAGE_POSITION = 0;
constexpr std::uint8_t USAGE_NORMAL = 3;
constexpr std::uint8_t FAST_TRACK_USAGE_TEXCOORD = 5;

// The degree is one less than the point count, so four points make a cubic. Callers check for at
// least two points first.
BezierCurve CurveOf(const std::vector<Vec3>& points) {
    BezierCurve curve;
    curve.Build(static_cast<std::int32_t>(points.size()) - 1, points.data());
    return curve;
}

} // namespace

// Built on first use. `nodes` owns the nodes; root, current and the links between nodes are plain
// pointers to them.
RoadNodeTree& RoadNodeList() {
    static RoadNodeTree tree;
    return tree;
}

// The plain pointers are cleared before the nodes they refer to are destroyed. Any RoadNode
// pointer kept elsewhere is dead afterwards.
void ResetRoadNodeList() {
    RoadNodeTree& tree = RoadNodeList();
    tree.root = nullptr;
    tree.current = nullptr;
    tree.nodes.clear();
}

// A node stores only its own points and takes its first from the parent, so both segments meet at
// the joint: a parent ending in C and a child holding D and E give C, D, E. The call climbs to the
// root, so a parent without points passes on the last one from further up.
std::vector<Vec3> RoadNode::GetCurvePoints() const {
    std::vector<Vec3> points;
    if (parent != nullptr) {
        const std::vector<Vec3> above = parent->GetCurvePoints();
        if (!above.empty()) {
            points.push_back(above.back());
        }
    }
    points.insert(points.end(), controlPoints.begin(), controlPoints.end());
    return points;
}

// Adds up short chords from `start` until they reach `length` and returns the parameter there. The
// first pass measures no distance, so only a positive length moves past `start`; DrawNode's loop
// needs that to advance. If the curve runs out first, the end is exactly 1 and the last field
// holds the length found.
RoadNode::LengthStep RoadNode::FindParamAtLength(float start, float length) const {
    const std::vector<Vec3> points = GetCurvePoints();
    if (points.size() < 2) {
        return {false, 1.0f, 0.0f};
    }
    const BezierCurve curve = CurveOf(points);
    Vec3 previous = curve.Evaluate(start);
    float covered = 0.0f;
    for (float t = start; t <= 1.0f; t += LENGTH_STEP) {
        const Vec3 point = curve.Evaluate(t);
        covered += Vec3::Length(Vec3Sub(point, previous));
        previous = point;
        if (length - covered <= 0.0f) {
            return {true, t, 0.0f};
        }
    }
    return {false, 1.0f, covered};
}

// A Bézier curve reaches its last point along the line from the point before it, so no evaluation
// is needed. Fewer than two points give the fallback direction.
Vec3 RoadNode::GetEndTangent() const {
    const std::vector<Vec3> points = GetCurvePoints();
    Vec3 tangent = VEC3_FALLBACK_DIRECTION;
    if (points.size() >= 2) {
        tangent = Vec3Sub(points[points.size() - 1], points[points.size() - 2]);
        Vec3Normalize(tangent);
    }
    return tangent;
}

// The pairs of left and right vertices differ from one another only in t; their z is 0 throughout.
// Pair k has t = 2k / 62, so pair 0 gives 0 and pair 31 gives 1; the divisor has to equal
// VERTEX_COUNT - 2 for the last pair to reach 1.
std::vector<RoadVertex> RoadMesh::RibbonVertices() {
    std::vector<RoadVertex> vertices;
    vertices.reserve(VERTEX_COUNT);
    for (std::uint32_t k = 0; k < VERTEX_COUNT / 2; ++k) {
        const float t = static_cast<float>(2 * k) / 62.0f;
        for (const float u : {0.0f, 1.0f}) {
            const float x = u == 0.0f ? -RIBBON_HALF_WIDTH : RIBBON_HALF_WIDTH;
            vertices.push_back({{x, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {u, t}, {u, t}});
        }
    }
    return vertices;
}

// Joins each pair to the next with two triangles; the first quad is 0, 1, 2 and 1, 3, 2.
std::vector<std::uint16_t> RoadMesh::RibbonIndices() {
    std::vector<std::uint16_t> indices;
    indices.reserve(INDEX_COUNT);
    for (std::uint32_t k = 0; k + 1 < VERTEX_COUNT / 2; ++k) {
        const std::uint32_t a = 2 * k;
        for (const std::uint32_t index : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) {
            indices.push_back(static_cast<std::uint16_t>(index));
        }
    }
    return indices;
}

RoadMesh::RoadMesh(ShaderVarSet& owner) : variables(owner) {
    cpId = variables.AddVariable(u"CP", SHADER_VAR_BLOCK, false, true);
    bezierScaleId = variables.AddVariable(u"BezierScale", SHADER_VAR_INLINE, false, false);
    bezierAddId = variables.AddVariable(u"BezierAdd", SHADER_VAR_INLINE, false, false);
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    vertexFormat.reset(device->CreateVertexFormat({{0, 0, DECL_FLOAT3, 0, USAGE_POSITION, 0},
                                                   {0, 12, DECL_FLOAT3, 0, USAGE_NORMAL, 0},
                                                   {0, 24, DECL_FLOAT2, 0, FAST_TRACK_USAGE_TEXCOORD, 0},
                                                   {0, 32, DECL_FLOAT2, 0, FAST_TRACK_USAGE_TEXCOORD, 1}}));
    const std::vector<RoadVertex> vertices = RibbonVertices();
    vertexBuffer.reset(device->CreateVertexBuffer(sizeof(RoadVertex), VERTEX_COUNT, false, true));
    if (vertexBuffer != nullptr) {
        if (void* bytes = vertexBuffer->Lock({0, VERTEX_COUNT}, 0)) {
            std::memcpy(bytes, vertices.data(), vertices.size() * sizeof(RoadVertex));
            vertexBuffer->Unlock();
        }
    }
    const std::vector<std::uint16_t> indices = RibbonIndices();
    indexBuffer.reset(device->CreateIndexBuffer(INDEX_COUNT, VERTEX_COUNT, false, true));
    if (indexBuffer != nullptr) {
        if (void* bytes = indexBuffer->Lock({0, INDEX_COUNT}, 0)) {
            std::memcpy(bytes, indices.data(), indices.size() * sizeof(std::uint16_t));
            indexBuffer->Unlock();
        }
    }
    RoadDrawRecord& record = records.emplace_back();
    // One shader per point count, loaded with CPCount = n and kept in slot n - 1, where DrawChunk
    // looks it up. If a load fails the slot stays null, and curves of that count are not drawn.
    for (std::size_t n = 1; n <= ROAD_MAX_CURVE_POINTS; ++n) {
        VarTree defines;
        defines.Set(u"CPCount", FormatW(u"%d", static_cast<int>(n)));
        ShaderInstance* shader = device->LoadShader(u"kxBlendedTexLight.KXS", defines);
        if (shader != nullptr) {
            shader->SetParent(&variables);
            // The variable owns its texture.
            shader->SetPointer(shader->AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, false),
                               device->LoadTexture(u"RoadTex.KXT"));
        }
        record.shaders[n - 1].reset(shader);
    }
    record.vertexCount = VERTEX_COUNT;
    record.indexCount = INDEX_COUNT;
}

RoadMesh::~RoadMesh() = default;

void RoadMesh::DrawNode(const RenderPassContext& context, const RoadNode& root) {
    // Depth first, children in order, without recursion: a long road is a long chain.
    std::vector<const RoadNode*> pending = {&root};
    while (!pending.empty()) {
        const RoadNode& node = *pending.back();
        pending.pop_back();
        const std::vector<Vec3> points = node.GetCurvePoints();
        // A curve needs two points, and shader slots end at ROAD_MAX_CURVE_POINTS. Skipping a node
        // also passes over its children, as they are pushed only at the end of the body.
        if (points.size() < 2 || points.size() > ROAD_MAX_CURVE_POINTS) {
            continue;
        }
        const BezierCurve curve = CurveOf(points);
        std::vector<Vec4> cp;
        cp.reserve(points.size());
        const std::vector<double>& weights = curve.binomials.back();
        for (std::size_t i = 0; i < points.size(); ++i) {
            cp.push_back({points[i].x, points[i].y, points[i].z, static_cast<float>(weights[i])});
        }
        variables.SetData(cpId, cp.data(), static_cast<std::uint32_t>(cp.size() * sizeof(Vec4)));
        float start = 0.0f;
        for (;;) {
            const RoadNode::LengthStep step = node.FindParamAtLength(start, chunkLength);
            // A ribbon t times the scale plus the add gives the curve parameter: a chunk from 0.25
            // to 0.4 sets 0.15 and 0.25, so t from 0 to 1 covers just that part. `start` may move
            // on only after both are set.
            variables.SetFloat(bezierScaleId, step.end - start);
            variables.SetFloat(bezierAddId, start);
            start = step.end;
            DrawChunk(context, points.size());
            if (!step.covered) {
                break;
            }
        }
        // The stack returns the latest push first, hence the reverse order.
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            pending.push_back(*child);
        }
    }
}

void RoadMesh::DrawChunk(const RenderPassContext& context, std::size_t pointCount) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr || vertexBuffer == nullptr || indexBuffer == nullptr) {
        return;
    }
    for (RoadDrawRecord& record : records) {
        ShaderInstance* shader = record.shaders[pointCount - 1].get();
        if (shader == nullptr) {
            continue;
        }
        // A key of 0 is replaced by the shader's style hash for the mask lookup only; SetShader
        // gets the context's key unchanged.
        const std::uint32_t key = context.techniqueKey != 0 ? context.techniqueKey : shader->GetStyleHash();
        // Only passes whose bit the technique's mask holds, as for every drawable.
        if ((shader->GetPassMask(key) & context.passBit) == 0) {
            continue;
        }
        device->SetStreamSource(0, vertexBuffer.get());
        device->SetIndexBuffer(indexBuffer.get());
        device->SetVertexFormat(vertexFormat.get());
        device->SetShader(shader, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
        device->DrawIndexed(
            {static_cast<std::int32_t>(record.firstIndex), static_cast<std::int32_t>(record.indexCount)},
            {static_cast<std::int32_t>(record.firstVertex), static_cast<std::int32_t>(record.vertexCount)},
            PRIMITIVE_TRIANGLE_LIST);
    }
}

kxFastTrack::kxFastTrack(ShaderVarSet* parent, WorldGame& owner) : game(owner) {
    using Table = HandlerTable<kxFastTrack>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUserInputName.id,
                  [](kxFastTrack& self, void*, std::uint32_t, std::uint32_t) { self.OnUserInput(); });
        table.Add(kxRenderName.id, [](kxFastTrack& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
    });
    variables.SetParent(parent);
    meshes.push_back(std::make_unique<RoadMesh>(variables));
}

kxFastTrack::~kxFastTrack() = default;

// P is handled before U, so when both go down together the point lands in the new node. Each new
// node becomes the current one, so input here grows a chain rather than branches.
void kxFastTrack::OnUserInput() {
    InputSystem* input = Engine.input;
    if (input == nullptr) {
        return;
    }
    RoadNodeTree& tree = RoadNodeList();
    if (input->KeyWentDown(KEY_P)) {
        auto node = std::make_unique<RoadNode>();
        node->parent = tree.current;
        if (tree.current != nullptr) {
            tree.current->children.push_back(node.get());
        } else if (tree.root == nullptr) {
            tree.root = node.get();
        }
        tree.current = node.get();
        tree.nodes.push_back(std::move(node));
    }
    const kxCamera* camera = game.MainCamera();
    if (tree.current == nullptr || camera == nullptr || !input->KeyWentDown(KEY_U)) {
        return;
    }
    RoadNode& node = *tree.current;
    // The count includes the point inherited from the parent, so a child then has room for one
    // fewer of its own.
    if (node.GetCurvePoints().size() >= ROAD_MAX_CURVE_POINTS) {
        LogPrintf("kxFastTrack: a road segment takes at most %d curve points",
                  static_cast<int>(ROAD_MAX_CURVE_POINTS));
        return;
    }
    Vec3 point = camera->Position;
    // A child's first point continues its parent's last span, so the road turns smoothly at the joint;
    // a parent of fewer than two curve points has no span, and the camera's position is kept.
    if (node.controlPoints.empty() && node.parent != nullptr && node.parent->GetCurvePoints().size() >= 2) {
        const Vec3 end = node.parent->GetCurvePoints().back();
        const Vec3 tangent = node.parent->GetEndTangent();
        const Vec3 from = Vec3Add(end, Vec3Scale(tangent, JOINT_NEAR));
        const Vec3 span = Vec3Scale(tangent, JOINT_FAR - JOINT_NEAR);
        float t = 0.0f;
        // Only t is used, the camera's place along the span. With the parent ending at the origin
        // along x and the camera at (5000, 300, 0), t is (5000 - 1000) / 10000 = 0.4 and the point
        // becomes (5000, 0, 0). A t from 0 to 1 puts it 1000 to 11000 past the parent's end.
        SegmentDistanceSquared(point, from, span, t);
        point = Vec3Add(from, Vec3Scale(span, t));
    }
    node.controlPoints.push_back(point);
}

void kxFastTrack::OnRender(const RenderPassContext& context) {
    const RoadNodeTree& tree = RoadNodeList();
    // Each track object draws the whole shared road, starting at the root and using its first mesh
    // only.
    if (tree.root != nullptr && !meshes.empty()) {
        meshes.front()->DrawNode(context, *tree.root);
    }
}
