#pragma once
// MeshBuildResult: the editable in-memory form of a mesh source file (a ".KXM" file of revision 4):
// buffers of 32-byte vertices with their vertex elements and indices, materials with named
// parameters, parts cut into sub-parts, nodes, named pairs, index lists, lights and cameras. The
// mesh builder loads and simplifies it, the welding operations rebuild its buffers, Save writes it
// back and Model (render/Model.h) draws it. Plain data; main thread only.

#include "core/EngineString.h"
#include "core/Math.h"
#include "render/MeshData.h"
#include "render/ModelRecords.h"
#include "render/VertexElement.h"

#include <cstdint>
#include <vector>

// Eight floats, the first three the position; the others as the buffer's elements say.
struct MeshVertex {
    float values[8] = {};
};
static_assert(sizeof(MeshVertex) == 32);

struct MeshStream {
    std::uint32_t stride = 32;
    std::vector<MeshVertex> vertices;
};

struct MeshBuffer {
    std::vector<VertexElement> elements; // as in the file, with the end marker
    std::vector<std::uint32_t> indices;  // three per triangle
    std::vector<MeshStream> streams;     // each with the first stream's vertex count
    std::uint32_t extra = 0;             // not in files
};

struct MeshSubPart {
    std::uint32_t bufferIndex = 0;
    std::uint32_t wordA = 0; // not in files
    std::uint32_t wordB = 0; // not in files
    std::uint32_t value = 0; // the material; 0xFFFFFFFF means material 0
    std::uint32_t indexStart = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
};

struct MeshNode {
    WString name;
    WString secondName; // the property text
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float further[3] = {};
    std::uint32_t partIndex = 0xFFFFFFFFu; // none
    std::uint32_t lastWord = 0;
};

struct MeshNamedPair {
    WString name;
    Vec3 first;
    Vec3 second;
};

struct MeshIndexList {
    std::vector<std::uint32_t> values;
};

class MeshBuildResult {
public:
    struct Material {
        WString first;
        WString name; // the shader definition
        WString third = u"Default";
        std::vector<NamedBlob> parameters;
        std::int32_t signedValue = -1;
        std::uint32_t word = 0;
    };
    struct Part {
        WString name;
        Vec3 centre; // Save writes the box of the vertices; Load does not fill it
        Vec3 halfExtent;
        std::vector<MeshSubPart> subParts;
    };

    MeshBuildResult() = default;
    explicit MeshBuildResult(const WString& fileName) : name(fileName) {}

    // Reads the file named by `name` through the file providers into the lists. A file that is short,
    // has a wrong tag or version, a stream whose stride is not 32, or counts, sizes and indices that do
    // not fit its data, logs ("%s is not a mesh" for the version, else "%s is not a valid mesh") and
    // leaves every list empty. False then. The lights are read when bytes follow the index lists, the
    // cameras when bytes follow the lights.
    bool Load();
    // Writes the file named by `name` below WritePath (through a temporary file), each part with the box
    // of its sub-parts' vertices; every stream is written with the first stream's vertex count (missing
    // vertices as zeros), then the light section when there are lights or cameras, then the cameras
    // when there are some. False (logged) when it cannot be written. The model loader reads the lights
    // and cameras only when there are no index lists.
    bool Save() const;

    // Gathers every part's triangles into one buffer, sharing equivalent vertices (every float within
    // 0.01) within each sub-part; prints the vertex and triangle totals before and after.
    void WeldVertices();
    // The same, but parts whose name holds the variable LEAFS give every triangle corner a vertex of
    // its own ("Splitting...").
    void WeldAndSplitLeafs();

    std::vector<MeshBuffer> buffers;
    std::vector<Material> materials;
    std::vector<Part> parts;
    std::vector<MeshNode> nodes;
    std::vector<MeshNamedPair> namedPairs;
    std::vector<MeshIndexList> indexLists;
    std::vector<MeshLight> lights;
    std::vector<MeshCamera> cameras;
    WString name;

private:
    void Rebuild(bool splitLeafs);
};
