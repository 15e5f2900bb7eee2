/*
 * Turns the first buffer of a mesh source file into a cleaned D3DX mesh and, from that, into
 * reduced models. Build has to succeed before Simplify: it leaves the mesh, its adjacency and the
 * loaded source data in members, and Simplify works from these without changing them, so one Build
 * can serve several ratios. The running number of a sub-part ties the two halves together: Build
 * stores it as the attribute of the sub-part's faces, and Simplify finds the reduced face range
 * again under the same number.
 */
#include "render/d3d9/D3D9MeshBuilder.h"

#include "core/Logger.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "render/d3d9/D3D9Video.h"

#include <algorithm>
#include <cstring>

using namespace d3d9;
using namespace d3dx;

namespace {

// The highest 16-bit index is 65535, so exactly 65536 vertices still fit and 65537 need the wide
// format.
constexpr DWORD MAX_16BIT_VERTICES = 65536;
constexpr DWORD MAX_ATTRIBUTE_RANGES = 1024;

// True means failure, already logged with the call's name, so callers only have to clean up and
// leave.
bool Failed(HRESULT result, const char* call, const WString& name) {
    if (SUCCEEDED(result)) {
        return false;
    }
    LogError("D3D9MeshBuilder: %S failed for %s (0x%08X)", call, name, static_cast<std::uint32_t>(result));
    return true;
}

// The sub-parts in list order across all parts, as Build numbers their attributes.
template <class Visit>
void ForEachSubPart(std::vector<MeshBuildResult::Part>& parts, Visit visit) {
    // The count advances for sub-parts the visitor ignores as well. With parts of two and three
    // sub-parts the numbers are 0, 1 and then 2, 3, 4, the same in Build and in Simplify.
    DWORD number = 0;
    for (MeshBuildResult::Part& part : parts) {
        for (MeshSubPart& sub : part.subParts) {
            visit(sub, number++);
        }
    }
}

} // namespace

D3D9MeshBuilder::D3D9MeshBuilder(D3D9Video* owner) : device(owner) {}

D3D9MeshBuilder::~D3D9MeshBuilder() {
    ReleaseMesh();
}

// The adjacency goes together with the mesh because it describes the faces of that mesh alone.
// Calling this without a mesh does no harm.
void D3D9MeshBuilder::ReleaseMesh() {
    if (mesh != nullptr) {
        mesh->Release();
        mesh = nullptr;
    }
    adjacency.clear();
}

// The negated test also catches NaN. Clamping comes before the cast, since converting a float
// outside the integer's range is undefined. For 1001 vertices, ratio 0.5 gives 500.5 and so 500,
// and ratio 1.5 gives 1001.
std::uint32_t D3D9MeshBuilder::TargetVertexCount(float ratio, std::uint32_t vertexCount) {
    const float wanted = ratio * static_cast<float>(vertexCount);
    if (!(wanted > 0.0f)) {
        return 0;
    }
    if (wanted >= static_cast<float>(vertexCount)) {
        return vertexCount;
    }
    return static_cast<std::uint32_t>(wanted);
}

// The former mesh is dropped before the file is looked at, so after a failed Build there is no
// mesh and Simplify returns null.
bool D3D9MeshBuilder::Build(const WString& fileName) {
    ReleaseMesh();
    declaration.clear();
    data = std::make_unique<MeshBuildResult>(fileName);
    data->Load();
    if (data->buffers.empty() || data->buffers[0].streams.empty() ||
        data->buffers[0].streams[0].vertices.empty() || data->buffers[0].indices.size() < 3) {
        LogError("D3D9MeshBuilder: %s holds no mesh to build", fileName);
        return false;
    }
    const MeshBuffer& buffer = data->buffers[0];
    const std::vector<MeshVertex>& vertices = buffer.streams[0].vertices;
    const auto vertexCount = static_cast<DWORD>(vertices.size());
    // Only whole triangles count: 11 indices make 3 faces, and the last two are left out of the
    // copy below.
    const auto faceCount = static_cast<DWORD>(buffer.indices.size() / 3);

    // Copying stops at the list's own end marker and Direct3D's marker is appended afterwards, so
    // the declaration is terminated exactly once, whether or not the list carried a marker.
    for (const VertexElement& e : buffer.elements) {
        if (e == VERTEX_ELEMENT_END) {
            break;
        }
        declaration.push_back({e.stream, e.offset, e.type, e.method, e.usage, e.usageIndex});
    }
    declaration.push_back(D3DDECL_END());

    // 16-bit indices cannot address more vertices.
    const DWORD options = D3DXMESH_MANAGED | (vertexCount > MAX_16BIT_VERTICES ? D3DXMESH_32BIT : 0);
    IDirect3DDevice9* native = device != nullptr ? device->device : nullptr;
    if (Failed(D3DXCreateMesh(faceCount, vertexCount, options, declaration.data(), native, &mesh),
               "D3DXCreateMesh", fileName)) {
        mesh = nullptr;
        return false;
    }

    // Each source vertex is 32 bytes; the mesh's vertex is as long as its declaration says.
    const DWORD stride = mesh->GetNumBytesPerVertex();
    // The smaller length keeps the copy inside both vertices. A stride of 24 takes the first 24
    // bytes; a stride of 48 takes all 32 and leaves the other 16 unwritten.
    const std::size_t copied = std::min<std::size_t>(stride, sizeof(MeshVertex));
    void* meshVertices = nullptr;
    mesh->LockVertexBuffer(0, &meshVertices);
    auto* vertexBytes = static_cast<std::uint8_t*>(meshVertices);
    for (DWORD v = 0; v < vertexCount; ++v) {
        std::memcpy(vertexBytes + std::size_t{v} * stride, &vertices[v], copied);
    }
    mesh->UnlockVertexBuffer();

    // Triangles as they stand, degenerate ones too.
    void* indexBytes = nullptr;
    mesh->LockIndexBuffer(0, &indexBytes);
    for (std::size_t i = 0; i < std::size_t{faceCount} * 3; ++i) {
        // The width written has to match the option the mesh was created with, or the indices
        // would be misread.
        if ((options & D3DXMESH_32BIT) != 0) {
            static_cast<std::uint32_t*>(indexBytes)[i] = buffer.indices[i];
        } else {
            static_cast<std::uint16_t*>(indexBytes)[i] = static_cast<std::uint16_t>(buffer.indices[i]);
        }
    }
    mesh->UnlockIndexBuffer();

    // One attribute per sub-part of this buffer; the numbers count every sub-part.
    DWORD* attributes = nullptr;
    mesh->LockAttributeBuffer(0, &attributes);
    ForEachSubPart(data->parts, [&](const MeshSubPart& sub, DWORD number) {
        if (sub.bufferIndex != 0) {
            return;
        }
        // The attribute buffer has one entry per face, so index positions are divided by three.
        // indexStart 30 with indexCount 12 marks faces 10 to 12; both ends are held to faceCount
        // so that a bad range cannot write past the buffer.
        const DWORD first = std::min(sub.indexStart / 3, faceCount);
        const DWORD last = std::min<DWORD>(first + sub.indexCount / 3, faceCount);
        std::fill(attributes + first, attributes + last, number);
    });
    mesh->UnlockAttributeBuffer();

    adjacency.resize(std::size_t{faceCount} * 3);
    // With a tolerance of zero, corners have to coincide in position to join two faces.
    if (Failed(mesh->GenerateAdjacency(0.0f, adjacency.data()), "GenerateAdjacency", fileName)) {
        ReleaseMesh();
        return false;
    }
    // Each step reads the old adjacency from a copy and writes the new one into the member, which
    // thus keeps describing the mesh as its faces are reordered.
    std::vector<DWORD> adjacencyIn = adjacency;
    if (Failed(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_DEVICEINDEPENDENT, adjacencyIn.data(),
                                     adjacency.data(), nullptr, nullptr),
               "OptimizeInplace", fileName)) {
        ReleaseMesh();
        return false;
    }
    adjacencyIn = adjacency;
    LPD3DXMESH cleaned = nullptr;
    if (Failed(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh, adjacencyIn.data(), &cleaned, adjacency.data(),
                             nullptr),
               "D3DXCleanMesh", fileName)) {
        ReleaseMesh();
        return false;
    }
    // The cleaned mesh comes with a reference of its own, so the one on the input is given up only
    // now that cleaning has succeeded.
    mesh->Release();
    mesh = cleaned;
    return true;
}

// The caller receives a model made with new, or null when nothing was built or D3DX fails.
Model* D3D9MeshBuilder::Simplify(float ratio) {
    if (mesh == nullptr || data == nullptr) {
        LogError("D3D9MeshBuilder: no mesh built to simplify");
        return nullptr;
    }
    const DWORD facesBefore = mesh->GetNumFaces();
    LPD3DXMESH simplified = nullptr;
    // D3DXMESHSIMP_VERTEX makes the target a number of vertices rather than faces.
    if (Failed(D3DXSimplifyMesh(mesh, adjacency.data(), nullptr, nullptr,
                                TargetVertexCount(ratio, mesh->GetNumVertices()), D3DXMESHSIMP_VERTEX,
                                &simplified),
               "D3DXSimplifyMesh", data->name)) {
        return nullptr;
    }
    const DWORD faces = simplified->GetNumFaces();
    LogPrintf("%d reduced to %d", facesBefore, faces);

    // Working on a copy keeps the source data whole for the next ratio.
    MeshBuildResult copy = *data;
    MeshBuffer& buffer = copy.buffers[0];
    std::vector<MeshVertex>& vertices = buffer.streams[0].vertices;
    // Fresh default vertices take care of a short stride: the bytes it does not cover keep
    // defaults instead of values from old vertices.
    vertices.assign(simplified->GetNumVertices(), MeshVertex());
    const DWORD stride = simplified->GetNumBytesPerVertex();
    const std::size_t copied = std::min<std::size_t>(stride, sizeof(MeshVertex));
    void* simplifiedVertices = nullptr;
    simplified->LockVertexBuffer(0, &simplifiedVertices);
    const auto* vertexBytes = static_cast<const std::uint8_t*>(simplifiedVertices);
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        std::memcpy(&vertices[v], vertexBytes + v * stride, copied);
    }
    simplified->UnlockVertexBuffer();

    buffer.indices.resize(std::size_t{faces} * 3);
    void* indexBytes = nullptr;
    simplified->LockIndexBuffer(0, &indexBytes);
    // Asked of the mesh itself, because a small reduced vertex count does not prove that its
    // indices are 16-bit.
    const bool wide = (simplified->GetOptions() & D3DXMESH_32BIT) != 0;
    for (std::size_t i = 0; i < buffer.indices.size(); ++i) {
        buffer.indices[i] = wide ? static_cast<const std::uint32_t*>(indexBytes)[i]
                                 : static_cast<const std::uint16_t*>(indexBytes)[i];
    }
    simplified->UnlockIndexBuffer();

    std::vector<D3DXATTRIBUTERANGE> table(MAX_ATTRIBUTE_RANGES);
    // Goes in as the capacity of the table and comes back as the number of ranges.
    DWORD rangeCount = MAX_ATTRIBUTE_RANGES;
    simplified->GetAttributeTable(table.data(), &rangeCount);
    table.resize(std::min(rangeCount, MAX_ATTRIBUTE_RANGES));
    simplified->Release();

    ForEachSubPart(copy.parts, [&](MeshSubPart& sub, DWORD number) {
        if (sub.bufferIndex != 0) {
            return;
        }
        const auto range = std::find_if(table.begin(), table.end(),
                                        [&](const D3DXATTRIBUTERANGE& r) { return r.AttribId == number; });
        if (range != table.end()) {
            sub.vertexStart = range->VertexStart;
            sub.vertexCount = range->VertexCount;
            // Ranges count faces while sub-parts count indices: FaceStart 100 and FaceCount 40
            // become indexStart 300 and indexCount 120.
            sub.indexStart = 3 * range->FaceStart;
            sub.indexCount = 3 * range->FaceCount;
        }
    });
    return new Model(copy, WString());
}
