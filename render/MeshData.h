#pragma once
// The shared, reference-counted contents of one ".KXM" model file: materials with their shaders,
// meshes as triangle ranges in GPU buffers, node placements, helper points, lights and cameras.
// StaticMeshData adds the GPU buffer sets. The model cache creates and deletes them; model instances
// hold references. Main thread only.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "render/ModelRecords.h"

#include <cstdint>
#include <vector>

class IndexBuffer;
class MeshBuildResult;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class VideoDevice;

// A node's mesh index for a node without parts.
constexpr std::uint32_t NO_MESH = 0xFFFFFFFFu;

struct MeshMaterial {
    WString name; // the shader definition that draws the material
    std::vector<NamedBlob> parameters;
    // Made from the name by the data's device; the data deletes it. Null without a device.
    ShaderInstance* effect = nullptr;
};

struct MeshPart {
    std::uint32_t bufferSet = 0;
    std::uint32_t material = 0;
    std::uint32_t startIndex = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t minVertex = 0;
    std::uint32_t vertexCount = 0;
};

struct MeshDef {
    Box box; // in the mesh's own space; zero when the file has none
    DynArray<MeshPart> parts;
};

struct NodeDef {
    WString name;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 thirdVector;
    WString propertyText;
    std::uint32_t mesh = NO_MESH;
    Box nodeBox; // the mesh's box carried into model space by the node's transform
};

struct MeshHelper {
    WString name;
    Vec3 first;
    Vec3 second;
};

struct MeshLight {
    WString name;
    std::uint32_t type = 0; // 0 omni, 2 directional, 3 spot
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 thirdVector;
    Vec4 firstColour{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4 secondColour{1.0f, 1.0f, 1.0f, 1.0f};
    float further[4] = {};
    bool flag = false;
    std::uint32_t extra[2] = {};
};

struct MeshCamera {
    WString name;
    bool flag = false;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 thirdVector;
    float valueA = 0.0f;
    float valueB = 0.0f;
    float fov = 0.0f;
    float valueC = 0.0f;
};

class MeshData {
public:
    MeshData() = default;
    // Deletes the materials' effects.
    virtual ~MeshData();
    MeshData(const MeshData&) = delete;
    MeshData& operator=(const MeshData&) = delete;

    std::int32_t referenceCount = 0; // model instances attached
    VideoDevice* device = nullptr;   // the global video device when loaded; binds and draws the buffers
    WString keyName;                 // the path followed by the texture suffix
    DynArray<MeshMaterial> materials;
    DynArray<MeshDef> meshes;
    DynArray<NodeDef> nodes;
    DynArray<MeshHelper> helpers;
    DynArray<MeshLight> lights;
    DynArray<MeshCamera> cameras;
};

// The GPU geometry of some mesh parts; owns its objects. Never copied: moving hands them over.
struct BufferSet {
    BufferSet() = default;
    BufferSet(BufferSet&& other) noexcept;
    BufferSet& operator=(BufferSet&& other) noexcept;
    BufferSet(const BufferSet&) = delete;
    BufferSet& operator=(const BufferSet&) = delete;
    // Deletes the index buffer, the vertex buffers and the declaration.
    ~BufferSet();

    VertexFormat* declaration = nullptr;
    std::vector<VertexBuffer*> vertexBuffers; // the index is the stream
    IndexBuffer* indexBuffer = nullptr;
};

class StaticMeshData : public MeshData {
public:
    StaticMeshData() = default;
    // The buffer sets go first, then the rest.
    ~StaticMeshData() override;

    DynArray<BufferSet> bufferSets;
};

// The data of a model file: key name = path + suffix, device = the global video device (no GPU object
// and no effect without one). A texture parameter "name.ext" becomes "name<suffix>.KXT" when the
// textures factory has that file. Always an object: a file that is not a model, or whose counts,
// sizes or indices do not fit its data, logs "%s is not a valid mesh" and gives empty data; version
// other than 3 logs "%s is not a mesh"; a helper-group count other than 0 stops before the lights.
StaticMeshData* LoadMeshFile(const WString& path, const WString& suffix);

// Fresh data from a build result: one buffer set per buffer (vertex count = the first stream's), one
// material per builder material with its name and the effect made from it (no parameters), one mesh
// per part with a zero box, one node definition per node. Key name = the result's name + suffix. A
// result whose parts, indices or nodes name something it does not hold logs "%s is not a valid mesh"
// and gives empty data.
StaticMeshData* LoadBuiltMesh(const MeshBuildResult& result, const WString& suffix);
