/*
 * Loads skinned figures whose vertices stay in system memory, and shares the loaded data between
 * instances. A file is read in one forward pass: header, buffer sets, materials, meshes and nodes
 * in the form its revision calls for, then helpers. Set sizes noted on the way are handed to the
 * mesh readers, and read errors gather in the ModelReader until the end. Load finds or makes the
 * data and SetMesh counts a reference; the destructor gives it back, and the last holder deletes
 * the data.
 */
#include "render/SoftMesh.h"

#include "core/ContainerUtil.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "render/RenderLocal.h"
#include "render/Skeleton.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace {

constexpr std::uint32_t FIGURE_STRIDE = 36;
constexpr std::uint32_t OUTPUT_STRIDE = 32;
constexpr std::uint32_t OUTPUT_VERTICES = 65536;
constexpr std::uint64_t SET_BYTES = 16;
constexpr std::uint64_t SOFT_MESH_STREAM_BYTES = 5;
constexpr std::uint32_t SOFT_MESH_WORLD_MATRIX_TYPE = 3;
constexpr std::uint64_t OLD_NODE_BYTES = 56; // a revision-0 node with its part count

// Truncation toward zero; values outside the skeleton's bones (0 to MAX_BONES - 1) give 0.
std::int32_t BoneIndex(float value) {
    // The negated range test also catches NaN, which fails both comparisons, and keeps the cast
    // defined. For example -0.5 and 200000000 give 0 and 3.9 gives 3.
    if (!(value > -1.0f && value < static_cast<float>(MAX_BONES))) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

void ReadFigureStream(ModelReader& in, VideoDevice* device, SoftStream& stream, std::uint32_t vertexCount) {
    in.U8();
    const std::uint32_t stride = in.U32();
    // Tested before vertexCount sizes the vertex array, so a damaged count fails the read instead
    // of asking for a huge allocation.
    if (in.Failed() || stride != FIGURE_STRIDE || !in.Fits(vertexCount, FIGURE_STRIDE)) {
        in.Fail();
        return;
    }
    // Without a device the stream has no output buffer, but its vertices are still read.
    if (device != nullptr) {
        stream.output = CreateVertexBufferRef(device, OUTPUT_STRIDE, OUTPUT_VERTICES, true);
        if (stream.output.buffer != nullptr) {
            stream.output.buffer->name = u"SoftMesh";
        }
    }
    stream.vertexCount = vertexCount;
    stream.vertices.assign(static_cast<std::size_t>(vertexCount) * stride, 0);
    // The file puts the bone, stored as a float, between position and normal, while SoftVertex has
    // it after the normal. The records are therefore converted field by field: 12 + 4 + 12 + 8
    // bytes, 36 in both forms.
    for (std::uint32_t i = 0; i < vertexCount && !in.Failed(); ++i) {
        SoftVertex vertex;
        vertex.position = in.ReadVec3();
        vertex.bone = BoneIndex(in.F32());
        vertex.normal = in.ReadVec3();
        vertex.uv[0] = in.F32();
        vertex.uv[1] = in.F32();
        // The array holds plain bytes, so the record is copied in rather than written through a
        // cast pointer.
        std::memcpy(stream.vertices.data() + static_cast<std::size_t>(i) * FIGURE_STRIDE, &vertex,
                    sizeof vertex);
    }
}

// Fills sizes in step with the sets, so sizes[s] describes set s. A count of 0 leaves both empty.
void ReadSoftBufferSets(ModelReader& in, SoftMeshData& data, std::vector<SetSize>& sizes) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, SET_BYTES) || count == 0) {
        return;
    }
    data.softBufferSets.Resize(count);
    sizes.resize(count);
    for (std::uint32_t s = 0; s < count && !in.Failed(); ++s) {
        SoftBufferSet& set = data.softBufferSets.data[s];
        // Widened before multiplying: in 32 bits a count of 0x20000000 times 8 would wrap to 0 and
        // nothing would be skipped.
        in.Skip(static_cast<std::uint64_t>(in.U32()) * 8);
        if (data.device != nullptr) {
            // The declaration is made from the fixed output layout and does not depend on what the
            // file held.
            set.declaration = data.device->CreateVertexFormat(SoftMeshOutputLayout());
        }
        const std::uint32_t vertexCount = in.U32();
        const std::uint32_t streamCount = in.U32();
        if (!in.Fits(streamCount, SOFT_MESH_STREAM_BYTES)) {
            return;
        }
        if (streamCount > 0) {
            set.streams.Resize(streamCount);
        }
        for (std::uint32_t stream = 0; stream < streamCount && !in.Failed(); ++stream) {
            ReadFigureStream(in, data.device, set.streams.data[stream], vertexCount);
        }
        const std::uint32_t indexCount = in.U32();
        set.indexBuffer = ReadIndices(in, data.device, u"SoftMesh", indexCount, vertexCount);
        sizes[s] = {vertexCount, indexCount};
    }
}

// Revision 0: node i places mesh i, whose parts follow the node.
void ReadOldNodes(ModelReader& in, SoftMeshData& data, const std::vector<SetSize>& sizes) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, OLD_NODE_BYTES) || count == 0) {
        return;
    }
    data.nodes.SetCount(count);
    data.meshes.SetCount(count);
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        ReadNodeDef(in, data.nodes.data[i]);
        // This form pairs nodes and meshes by position, so both arrays have the same count and the
        // mesh number is the node's own.
        data.nodes.data[i].mesh = i;
        ReadMeshParts(in, data, data.meshes.data[i], sizes);
    }
}

LoadResult ReadSoftMeshFile(ModelReader& in, SoftMeshData& data, const WString& path) {
    std::uint32_t revision = 0;
    const LoadResult header = ReadMeshHeader(in, revision);
    if (header != LOAD_DONE) {
        return header;
    }
    // The sections follow one another without offsets, so each reader has to start where the one
    // before it stopped. The sets come first because the mesh readers need their sizes.
    std::vector<SetSize> sizes;
    ReadSoftBufferSets(in, data, sizes);
    ReadMaterials(in, data, WString());
    if (revision == 0) {
        LogPrintf("Please re-export %s", path);
        ReadOldNodes(in, data, sizes);
    } else {
        ReadMeshes(in, data, path, revision, sizes);
        ReadNodes(in, data, revision >= 2, path);
    }
    ReadHelpers(in, data);
    return in.Failed() ? LOAD_NOT_VALID : LOAD_DONE;
}

} // namespace

// The offsets 0, 12 and 24 plus two floats make 32 bytes; the layout and OUTPUT_STRIDE must change
// together.
std::vector<VertexElement> SoftMeshOutputLayout() {
    // FLOAT3 position, FLOAT3 normal, FLOAT2 texture coordinate 0.
    return {{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
}

// Leaves null pointers behind, so the source's destructor has nothing to delete twice.
SoftBufferSet::SoftBufferSet(SoftBufferSet&& other) noexcept
    : declaration(std::exchange(other.declaration, nullptr)), streams(std::move(other.streams)),
      indexBuffer(std::exchange(other.indexBuffer, nullptr)) {}

SoftBufferSet& SoftBufferSet::operator=(SoftBufferSet&& other) noexcept {
    // Moving a set onto itself would otherwise delete the objects it is about to take.
    if (this != &other) {
        this->~SoftBufferSet();
        declaration = std::exchange(other.declaration, nullptr);
        streams = std::move(other.streams);
        indexBuffer = std::exchange(other.indexBuffer, nullptr);
    }
    return *this;
}

SoftBufferSet::~SoftBufferSet() {
    delete indexBuffer;
    indexBuffer = nullptr;
    streams.Free();
    delete declaration;
    declaration = nullptr;
}

SoftMeshData::SoftMeshData() {
    // May be null; the readers then make no device objects.
    device = static_cast<VideoDevice*>(Engine.video);
}

SoftMeshData::SoftMeshData(const WString& path) : SoftMeshData() {
    // Set before reading, so a figure that failed to load is still found by its path in the cache.
    keyName = path;
    const std::unique_ptr<ReadStream> stream(OpenFile(path));
    ModelReader in(*stream);
    const LoadResult result = ReadSoftMeshFile(in, *this, path);
    if (result != LOAD_DONE) {
        LogMeshLoadFailure(result, path);
        // Drops what was read before the failure, so that no half-filled mesh is used.
        softBufferSets.Free();
        ClearMeshData(*this);
    }
}

SoftMeshData::~SoftMeshData() {
    softBufferSets.Free();
}

std::vector<SoftMeshData*>& SoftMeshCache() {
    static std::vector<SoftMeshData*> cache;
    return cache;
}

namespace {

// Held across a lookup with its load and across every change of a figure's reference to its data:
// server games make and free figures on their worker threads.
std::recursive_mutex& SoftMeshCacheLock() {
    // Recursive because Load holds it while SetMesh locks it again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

} // namespace

SoftMesh::SoftMesh(const WString& file) {
    Load(file);
}

SoftMesh::~SoftMesh() {
    MeshData* released = nullptr;
    if (data != nullptr) {
        // Counting down and unlisting happen under one hold, so Load on another thread cannot pick
        // up data that is about to go. The deletion itself waits until the lock is released.
        std::lock_guard hold(SoftMeshCacheLock());
        if (--data->referenceCount <= 0) {
            RemoveFromVector(SoftMeshCache(), static_cast<SoftMeshData*>(data));
            released = data;
        }
    }
    delete released;
    data = nullptr;
}

void SoftMesh::Load(const WString& file) {
    const WString path = SkinnedMeshFactory().FindFile(file, true);
    if (path.empty()) {
        // SetMesh makes this reference the first, so the destructor of this one figure deletes the
        // data.
        SetMesh(new SoftMeshData); // never cached
        return;
    }
    // Held through the load as well: two threads that ask for the same file get one copy, the
    // second waiting for the first.
    std::lock_guard hold(SoftMeshCacheLock());
    for (SoftMeshData* cached : SoftMeshCache()) {
        if (EqualsNoCase(cached->keyName, path)) {
            SetMesh(cached);
            return;
        }
    }
    auto* loaded = new SoftMeshData(path);
    SoftMeshCache().push_back(loaded);
    SetMesh(loaded);
}

void SoftMesh::SetMesh(SoftMeshData* meshData) {
    SoftSkinning = 1;
    worldVariable = AddVariable(u"World", SOFT_MESH_WORLD_MATRIX_TYPE, false, true);
    data = meshData;
    {
        std::lock_guard hold(SoftMeshCacheLock());
        ++data->referenceCount;
    }
    helpers = data->helpers;
    // No nodes: the box of a model without nodes.
    centre = VEC3_ZERO;
    halfExtents = {-1e8f, -1e8f, -1e8f};
    GetPassMask(0);
}

void SoftMesh::Draw(const Matrix44&, std::uint32_t, std::uint32_t) {}

void SoftMesh::DrawPass(const Matrix44& world, std::uint32_t pass, std::uint32_t, ShaderInstance*) {
    Draw(world, pass, 0);
}

std::uint32_t SoftMesh::GetPassMask(std::uint32_t) {
    return passMask;
}
