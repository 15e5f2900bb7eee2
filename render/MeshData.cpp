/*
 * Fills mesh data from a model file or from an in-memory build result, and deletes what that data
 * owns. A file is read strictly in order: header, buffer sets, materials, meshes, nodes, helpers,
 * then optional lights and cameras, with one ModelReader carrying position and failure through the
 * steps. Later sections are checked against earlier ones: parts against buffer set sizes and the
 * material count, nodes against the meshes. A build result is checked whole first and then copied.
 * Without a video device the contents are still checked, but no GPU object or effect is made.
 */
#include "render/MeshData.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "render/MeshBuildResult.h"
#include "render/RenderLocal.h"
#include "render/VertexBuffer.h"
#include "render/VertexElement.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// The smallest number of bytes each record can take in the file, to check counts before sizing.
constexpr std::uint64_t BUFFER_SET_BYTES = 16;
// One byte for the dynamic flag and four for the stride, for a stream whose vertices take no
// bytes.
constexpr std::uint64_t MESH_DATA_STREAM_BYTES = 5;
// Four bytes for an empty name and four for the parameter count.
constexpr std::uint64_t MESH_DATA_MATERIAL_BYTES = 8;
constexpr std::uint64_t MESH_DATA_PARAMETER_BYTES = 12;
constexpr std::uint64_t MESH_DATA_PART_BYTES = 24;
// Adds up as 4 + 12 + 16 + 12 + 4 + 4 + 4 + 4: name, position, rotation, third vector, a skipped
// word, property text, mesh index and final word, with both strings empty. ReadNodes takes off 4
// when there is no final word.
constexpr std::uint64_t MESH_DATA_NODE_BYTES = 60;
constexpr std::uint64_t HELPER_BYTES = 28;
// Indices handled per read; the stack buffer in ReadIndices is therefore 1024 x 4 = 4096 bytes.
constexpr std::uint32_t INDEX_CHUNK = 1024;

// Returns the stream's stride.
std::uint32_t ReadVertexStream(ModelReader& in, VideoDevice* device, const WString& path, BufferSet& set,
                               std::uint32_t stream, std::uint32_t vertexCount) {
    const bool dynamic = in.U8() != 0;
    const std::uint32_t stride = in.U32();
    // Widened before multiplying: 65536 vertices with a stride of 65536 would wrap to 0 in 32 bits
    // and pass the size check.
    const std::uint64_t bytes = static_cast<std::uint64_t>(vertexCount) * stride;
    if (!in.Fits(bytes, 1)) {
        return stride;
    }
    // Without a device the vertices are stepped over, so that the reader stands at the next
    // stream. The stride is still returned because the caller checks the vertex elements against
    // it.
    if (device == nullptr) {
        in.Skip(bytes);
        return stride;
    }
    VertexBuffer* buffer = device->CreateVertexBuffer(stride, vertexCount, dynamic, true);
    // Stored at once, so the set owns the buffer even if the rest of the file turns out bad.
    set.vertexBuffers[stream] = buffer;
    if (buffer != nullptr) {
        buffer->name = path;
    }
    // Null when the buffer was not made, the stream is empty or the lock fails. The bytes are then
    // skipped and loading goes on, since none of these means that the file is bad.
    void* target = buffer != nullptr && bytes > 0 ? buffer->Lock({0, vertexCount}, 0) : nullptr;
    if (target == nullptr) {
        in.Skip(bytes);
        return stride;
    }
    in.Bytes(target, bytes);
    buffer->Unlock();
    return stride;
}

} // namespace

// Reads indexCount 32-bit indices and checks each against vertexCount, with or without a device.
// The caller owns the returned buffer, which is also returned when a bad index has failed the
// reader, so it must be stored before the failure is acted on. Null means that the count does not
// fit the file or that no buffer was made.
IndexBuffer* ReadIndices(ModelReader& in, VideoDevice* device, const WString& name, std::uint32_t indexCount,
                         std::uint32_t vertexCount) {
    if (!in.Fits(indexCount, 4)) {
        return nullptr;
    }
    IndexBuffer* buffer = nullptr;
    if (device != nullptr) {
        buffer = device->CreateIndexBuffer(indexCount, vertexCount, false, true);
        if (buffer != nullptr) {
            buffer->name = name;
        }
    }
    // Indices are copied only if this holds; otherwise the loop below just checks them and moves
    // the reader on.
    const bool locked = buffer != nullptr && indexCount > 0 && buffer->Lock({0, indexCount}, 0) != nullptr;
    std::uint8_t chunk[INDEX_CHUNK * 4];
    for (std::uint32_t done = 0; done < indexCount && !in.Failed();) {
        // The last chunk takes what is left: 2500 indices are read as 1024, 1024 and 452.
        const std::uint32_t n = std::min(INDEX_CHUNK, indexCount - done);
        if (!in.Bytes(chunk, static_cast<std::uint64_t>(n) * 4)) {
            break;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* b = chunk + static_cast<std::size_t>(i) * 4;
            // The file stores the low byte first, and building the value by shifts works on any
            // host: bytes 10 27 00 00 in hex give 0x2710, which is 10000.
            const std::uint32_t index =
                static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
            // With 3 vertices the indices 0 to 2 pass. The break leaves only the inner loop; the
            // failed reader then ends the outer one, so the unlock below is still reached.
            if (index >= vertexCount) {
                in.Fail();
                break;
            }
            if (locked) {
                *buffer->GetIndex(done + i) = index;
            }
        }
        done += n;
    }
    if (locked) {
        buffer->Unlock();
    }
    return buffer;
}

namespace {

// Reads each set's vertex elements, streams and indices, and records its vertex and index counts
// in sizes. ReadMeshParts checks the part ranges against those counts, which are there even when
// no GPU buffers exist.
void ReadBufferSets(ModelReader& in, StaticMeshData& data, const WString& path, std::vector<SetSize>& sizes) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, BUFFER_SET_BYTES) || count == 0) {
        return;
    }
    // Both arrays get their full length together, so a buffer set index is valid in either of
    // them.
    data.bufferSets.Resize(count);
    sizes.resize(count);
    for (std::uint32_t s = 0; s < count && !in.Failed(); ++s) {
        BufferSet& set = data.bufferSets.data[s];
        const std::uint32_t elementCount = in.U32();
        std::vector<VertexElement> elements;
        if (!in.Records8(elements, elementCount)) {
            return;
        }
        // Made before the elements are checked; if the check fails, the buffer set's destructor
        // deletes it.
        if (data.device != nullptr) {
            set.declaration = data.device->CreateVertexFormat(elements);
        }
        const std::uint32_t vertexCount = in.U32();
        const std::uint32_t streamCount = in.U32();
        if (!in.Fits(streamCount, MESH_DATA_STREAM_BYTES)) {
            return;
        }
        // One slot per stream from the start, since the position is the stream number used when
        // drawing. A buffer that cannot be made leaves a null slot and does not shift the later
        // ones.
        set.vertexBuffers.assign(streamCount, nullptr);
        std::vector<std::uint32_t> strides;
        for (std::uint32_t stream = 0; stream < streamCount && !in.Failed(); ++stream) {
            strides.push_back(ReadVertexStream(in, data.device, path, set, stream, vertexCount));
        }
        // Needs the strides of all the streams, so it can run only after the loop. With a stride
        // of 16, for instance, an element starting at offset 16 would belong to the next vertex.
        if (!in.Failed() && !VertexElementsFit(elements, strides)) {
            LogPrintf("%s: a vertex element lies outside its stream", path);
            in.Fail();
            return;
        }
        const std::uint32_t indexCount = in.U32();
        set.indexBuffer = ReadIndices(in, data.device, path, indexCount, vertexCount);
        sizes[s] = {vertexCount, indexCount};
    }
}

// "name.ext" becomes "name<suffix>.KXT" when the textures factory has that file.
void RewriteTextureName(NamedBlob& parameter, const WString& suffix) {
    // The blob's length is passed along because its text is stored without a terminator, as the
    // strlen below shows.
    const WString name = WidenChars(reinterpret_cast<const char*>(parameter.data.data),
                                    static_cast<int>(parameter.data.count));
    // Drops the last four characters, taken to be a dot and a three-letter extension: "brick.dds"
    // with the suffix "_low" becomes "brick_low.KXT". An empty suffix is tried in the same way and
    // gives "brick.KXT".
    const WString base = Substring(name, 0, static_cast<int>(name.size()) - 4);
    const WString candidate = Format("%s%s.KXT", base, suffix);
    const WString chosen = TextureFactory().FindFile(candidate, false).empty() ? name : candidate;
    const std::unique_ptr<char[]> narrow = NarrowString(chosen);
    const auto length = static_cast<std::uint32_t>(std::strlen(narrow.get()));
    // The text now lives in its own narrow copy, so the old bytes can go before the new length is
    // set. An empty name leaves the blob empty.
    parameter.data.Free();
    if (length > 0) {
        parameter.data.SetCount(length, reinterpret_cast<const std::uint8_t*>(narrow.get()));
    }
}

} // namespace

// Reads the materials with their parameters and, given a device, makes each one's effect. It has
// to run before ReadMeshes, because parts name materials by index and are checked against the
// count set here.
void ReadMaterials(ModelReader& in, MeshData& data, const WString& suffix) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MESH_DATA_MATERIAL_BYTES) || count == 0) {
        return;
    }
    // The records exist with null effects before any is read, so DeleteEffects can run over a
    // partly read list.
    data.materials.SetCount(count);
    for (std::uint32_t m = 0; m < count && !in.Failed(); ++m) {
        MeshMaterial& material = data.materials.data[m];
        material.name = in.String();
        const std::uint32_t parameterCount = in.U32();
        if (!in.Fits(parameterCount, MESH_DATA_PARAMETER_BYTES)) {
            return;
        }
        material.parameters.resize(parameterCount);
        for (NamedBlob& parameter : material.parameters) {
            parameter.name = in.String();
            parameter.value = in.U32();
            const std::uint32_t size = in.U32();
            if (!in.Fits(size, 1)) {
                return;
            }
            if (size > 0) {
                parameter.data.SetCount(size);
                in.Bytes(parameter.data.data, size);
            }
            // Checked before the rename below, so that a name cut short by the end of the file is
            // never looked up.
            if (in.Failed()) {
                return;
            }
            // A value of 1 marks a parameter whose data is a texture name; others keep their bytes
            // as read.
            if (parameter.value == 1) {
                RewriteTextureName(parameter, suffix);
            }
        }
        // Comes after the parameter loop because LoadParameters needs the texture names in their
        // final form.
        if (data.device != nullptr) {
            material.effect = data.device->LoadShader(material.name, VarTree());
            if (material.effect != nullptr) {
                material.effect->LoadParameters(data.device, material.parameters);
            }
        }
    }
}

void ReadMeshes(ModelReader& in, MeshData& data, const WString& path, std::uint32_t revision,
                const std::vector<SetSize>& sizes) {
    const std::uint32_t count = in.U32();
    // The smallest mesh record depends on the revision: 4 bytes for the part count, 4 more for an
    // empty string from revision 3 and 24 more for the box from revision 4. That makes 4, 8 or 32
    // bytes.
    const std::uint64_t meshBytes = 4 + (revision >= 3 ? 4 : 0) + (revision >= 4 ? 24 : 0);
    if (!in.Fits(count, meshBytes) || count == 0) {
        return;
    }
    data.meshes.SetCount(count);
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        MeshDef& mesh = data.meshes.data[i];
        // Older revisions store no box, so the mesh keeps its default one and the node boxes are
        // computed from that.
        if (revision >= 4) {
            mesh.box.centre = in.ReadVec3();
            mesh.box.halfExtents = in.ReadVec3();
        }
        if (revision >= 3) {
            // The string is not kept, but it must be read to reach the part count.
            in.String();
        } else {
            LogPrintf("Please re-export %s", path);
        }
        ReadMeshParts(in, data, mesh, sizes);
    }
}

// Reads the triangle ranges of one mesh. Each must lie inside its buffer set and name an existing
// material; Model relies on this when it uses these numbers as array indices without checking them
// again.
void ReadMeshParts(ModelReader& in, const MeshData& data, MeshDef& mesh, const std::vector<SetSize>& sizes) {
    const std::uint32_t partCount = in.U32();
    if (!in.Fits(partCount, MESH_DATA_PART_BYTES) || partCount == 0) {
        return;
    }
    mesh.parts.SetCount(partCount);
    for (std::uint32_t p = 0; p < partCount && !in.Failed(); ++p) {
        MeshPart& part = mesh.parts.data[p];
        part.bufferSet = in.U32();
        part.material = in.U32();
        // All bits set means that no material was given, and the first one is used. A part
        // therefore needs at least one material in the file, or the check below fails.
        if (part.material == 0xFFFFFFFFu) {
            part.material = 0;
        }
        // The file puts the vertex range before the index range, the reverse of the order in
        // MeshPart.
        part.minVertex = in.U32();
        part.vertexCount = in.U32();
        part.startIndex = in.U32();
        part.indexCount = in.U32();
        // The sums are made in 64 bits: a first vertex of 0xFFFFFFF0 with a count of 0x20 would
        // wrap to 0x10 in 32 bits and pass. A range may end exactly at the set's size.
        if (in.Failed() || part.bufferSet >= sizes.size() || part.material >= data.materials.count ||
            std::uint64_t{part.minVertex} + part.vertexCount > sizes[part.bufferSet].vertices ||
            std::uint64_t{part.startIndex} + part.indexCount > sizes[part.bufferSet].indices) {
            in.Fail();
        }
    }
}

void ReadNodeDef(ModelReader& in, NodeDef& node) {
    node.name = in.String();
    node.position = in.ReadVec3();
    node.rotation = in.ReadQuat();
    node.thirdVector = in.ReadVec3();
    // A word that is not kept, read to reach the property text.
    in.U32();
    node.propertyText = in.String();
}

// Reads the node placements and works out each node's box in model space. The meshes must already
// be loaded, as their count limits the mesh index and their boxes are used here. The finalWord
// argument says whether each record ends with one more word.
void ReadNodes(ModelReader& in, MeshData& data, bool finalWord, const WString& path) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MESH_DATA_NODE_BYTES - (finalWord ? 0 : 4)) || count == 0) {
        return;
    }
    data.nodes.SetCount(count);
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        NodeDef& node = data.nodes.data[i];
        ReadNodeDef(in, node);
        node.mesh = in.U32();
        if (finalWord) {
            in.U32();
        } else {
            LogPrintf("Please re-export %s", path);
        }
        // Checked before the mesh index is used, since a failed read gives no index worth testing.
        if (in.Failed()) {
            return;
        }
        if (node.mesh == NO_MESH) {
            continue; // a node without parts
        }
        if (node.mesh >= data.meshes.count) {
            in.Fail();
            return;
        }
        // The node's rotation and position, without its third vector, carry the mesh's box into
        // model space.
        const Matrix44 placement = Matrix::FromRotationPosition(QuatToMatrix34(node.rotation), node.position);
        node.nodeBox = TransformBox(data.meshes.data[node.mesh].box, placement);
    }
}

void ReadHelpers(ModelReader& in, MeshData& data) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, HELPER_BYTES) || count == 0) {
        return;
    }
    data.helpers.SetCount(count);
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        MeshHelper& helper = data.helpers.data[i];
        helper.name = in.String();
        helper.first = in.ReadVec3();
        helper.second = in.ReadVec3();
    }
}

// The order of these reads is the file layout, so moving a line would shift the values that follow
// it.
void ReadMeshLight(ModelReader& in, MeshLight& light) {
    light.name = in.String();
    light.type = in.U32();
    light.position = in.ReadVec3();
    light.rotation = in.ReadQuat();
    light.thirdVector = in.ReadVec3();
    light.firstColour = in.ReadVec4();
    light.secondColour = in.ReadVec4();
    for (float& value : light.further) {
        value = in.F32();
    }
    light.flag = in.U8() != 0;
    light.extra[0] = in.U32();
    light.extra[1] = in.U32();
}

void ReadMeshCamera(ModelReader& in, MeshCamera& camera) {
    camera.name = in.String();
    camera.flag = in.U8() != 0;
    camera.position = in.ReadVec3();
    camera.rotation = in.ReadQuat();
    camera.thirdVector = in.ReadVec3();
    camera.fov = in.F32();
    camera.valueC = in.F32();
    camera.valueA = in.F32();
    camera.valueB = in.F32();
    // With the flag set, the stored number is the reciprocal of the value kept: 2.0 in the file
    // becomes 0.5.
    if (camera.flag) {
        camera.fov = 1.0f / camera.fov;
    }
}

namespace {

void ReadLights(ModelReader& in, MeshData& data) {
    // The section starts with a word that is not kept; the light count follows it.
    in.U32();
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MESH_LIGHT_BYTES) || count == 0) {
        return;
    }
    data.lights.SetCount(count);
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        ReadMeshLight(in, data.lights.data[i]);
    }
}

void ReadCameras(ModelReader& in, MeshData& data) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MESH_CAMERA_BYTES) || count == 0) {
        return;
    }
    data.cameras.SetCount(count);
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        ReadMeshCamera(in, data.cameras.data[i]);
    }
}

// Runs the section readers in file order and turns the reader's state into a result. The helpers
// between them return nothing: a failure stays in the reader, ends their loops and is picked up
// here.
LoadResult ReadMeshFile(ModelReader& in, StaticMeshData& data, const WString& path, const WString& suffix) {
    std::uint32_t revision = 0;
    const LoadResult header = ReadMeshHeader(in, revision);
    if (header != LOAD_DONE) {
        return header;
    }
    std::vector<SetSize> sizes;
    ReadBufferSets(in, data, path, sizes);
    ReadMaterials(in, data, suffix);
    ReadMeshes(in, data, path, revision, sizes);
    ReadNodes(in, data, true, path);
    ReadHelpers(in, data);
    // Checked for failure first, so that a count read past the end is not reported as helper
    // groups.
    const std::uint32_t helperGroups = in.U32();
    if (in.Failed()) {
        return LOAD_NOT_VALID;
    }
    // Counts as loaded: the geometry, nodes and helpers read so far stay in use, while the lights
    // and cameras remain empty.
    if (helperGroups != 0) {
        LogPrintf("%s has %d helper groups. Aborting", path, static_cast<std::int32_t>(helperGroups));
        return LOAD_DONE;
    }
    // A file may end after the helper groups or after the lights, so missing sections are no
    // error.
    if (in.Remaining() > 0) {
        ReadLights(in, data);
    }
    if (in.Remaining() > 0) {
        ReadCameras(in, data);
    }
    return in.Failed() ? LOAD_NOT_VALID : LOAD_DONE;
}

} // namespace

// Tells a foreign file from one of this format that holds something other than a mesh, which gives
// the two results logged by LogMeshLoadFailure. A header cut short after the second word can still
// return LOAD_DONE; the caller finds out from the reader's failure state.
LoadResult ReadMeshHeader(ModelReader& in, std::uint32_t& outRevision) {
    char tag[3] = {};
    if (in.Remaining() < 10 || !in.Bytes(tag, 3) || tag[0] != 'K' || tag[1] != 'X' || tag[2] != '2') {
        return LOAD_NOT_VALID;
    }
    in.U32();
    if (in.U32() != 3) {
        return LOAD_NOT_A_MESH;
    }
    outRevision = in.U32();
    in.U32();
    in.String();
    return LOAD_DONE;
}

// The pointers are set to null so that a second call does no harm: after a failed load,
// ClearMeshData runs this once and the destructor runs it again.
void DeleteEffects(MeshData& data) {
    for (std::uint32_t i = 0; i < data.materials.count; ++i) {
        delete data.materials.data[i].effect;
        data.materials.data[i].effect = nullptr;
    }
}

// Effects go first because the only owning pointers to them are in the material records freed
// next. Device, key name and reference count are left alone, and buffer sets are freed by the
// caller since they belong to StaticMeshData.
void ClearMeshData(MeshData& data) {
    DeleteEffects(data);
    data.materials.Free();
    data.meshes.Free();
    data.nodes.Free();
    data.helpers.Free();
    data.lights.Free();
    data.cameras.Free();
}

void LogMeshLoadFailure(LoadResult result, const WString& path) {
    if (result == LOAD_NOT_A_MESH) {
        LogError("%s is not a mesh", path);
    } else if (result == LOAD_NOT_VALID) {
        LogError("%s is not a valid mesh", path);
    }
}

MeshData::~MeshData() {
    DeleteEffects(*this);
}

// Takes over the GPU objects and leaves the other set empty, so that its destructor does not
// delete them a second time.
BufferSet::BufferSet(BufferSet&& other) noexcept
    : declaration(std::exchange(other.declaration, nullptr)), vertexBuffers(std::move(other.vertexBuffers)),
      indexBuffer(std::exchange(other.indexBuffer, nullptr)) {
    other.vertexBuffers.clear();
}

BufferSet& BufferSet::operator=(BufferSet&& other) noexcept {
    if (this != &other) {
        this->~BufferSet();
        declaration = std::exchange(other.declaration, nullptr);
        vertexBuffers = std::move(other.vertexBuffers);
        other.vertexBuffers.clear();
        indexBuffer = std::exchange(other.indexBuffer, nullptr);
    }
    return *this;
}

BufferSet::~BufferSet() {
    delete indexBuffer;
    indexBuffer = nullptr;
    for (VertexBuffer* buffer : vertexBuffers) {
        delete buffer;
    }
    vertexBuffers.clear();
    delete declaration;
    declaration = nullptr;
}

StaticMeshData::~StaticMeshData() {
    bufferSets.Free();
}

StaticMeshData* LoadMeshFile(const WString& path, const WString& suffix) {
    auto* data = new StaticMeshData;
    data->device = static_cast<VideoDevice*>(Engine.video);
    // Set before anything is read, so an object that fails to load still has the key it was asked
    // for under.
    data->keyName = path + suffix;
    const std::unique_ptr<ReadStream> stream(OpenFile(path));
    ModelReader in(*stream);
    const LoadResult result = ReadMeshFile(in, *data, path, suffix);
    if (result == LOAD_DONE) {
        return data;
    }
    LogMeshLoadFailure(result, path);
    // Whatever was read goes: the data is empty but for its key.
    data->bufferSets.Free();
    ClearMeshData(*data);
    return data;
}

namespace {

// The first stream decides for the whole buffer. Without streams the count is 0, so a single index
// is enough to make the build result invalid.
std::uint32_t BuiltVertexCount(const MeshBuffer& buffer) {
    return buffer.streams.empty() ? 0 : static_cast<std::uint32_t>(buffer.streams[0].vertices.size());
}

// Every part's group, material and ranges, every index and every node's mesh name something there.
bool BuildResultFits(const MeshBuildResult& result) {
    for (const MeshBuffer& buffer : result.buffers) {
        const std::uint32_t vertexCount = BuiltVertexCount(buffer);
        for (std::uint32_t index : buffer.indices) {
            if (index >= vertexCount) {
                return false;
            }
        }
    }
    for (const MeshBuildResult::Part& part : result.parts) {
        for (const MeshSubPart& sub : part.subParts) {
            // The same replacement as in LoadBuiltMesh, so the value checked is the value later
            // stored. A result with parts must therefore have a material.
            const std::uint32_t material = sub.value == 0xFFFFFFFFu ? 0 : sub.value;
            if (sub.bufferIndex >= result.buffers.size() || material >= result.materials.size()) {
                return false;
            }
            const MeshBuffer& buffer = result.buffers[sub.bufferIndex];
            // Added in 64 bits, as in ReadMeshParts, so that large values cannot wrap round and
            // pass.
            if (std::uint64_t{sub.vertexStart} + sub.vertexCount > BuiltVertexCount(buffer) ||
                std::uint64_t{sub.indexStart} + sub.indexCount > buffer.indices.size()) {
                return false;
            }
        }
    }
    for (const MeshNode& node : result.nodes) {
        if (node.partIndex != NO_MESH && node.partIndex >= result.parts.size()) {
            return false;
        }
    }
    return true;
}

// Makes one set of GPU buffers from a build buffer. A buffer that cannot be made or locked stays
// null or unfilled, and the others are still built.
void BuildBufferSet(const MeshBuffer& group, const WString& name, VideoDevice* device, BufferSet& set) {
    std::vector<VertexElement> elements = group.elements;
    set.declaration = device->CreateVertexFormat(elements);
    const std::uint32_t vertexCount = BuiltVertexCount(group);
    set.vertexBuffers.assign(group.streams.size(), nullptr);
    for (std::size_t s = 0; s < group.streams.size(); ++s) {
        const MeshStream& stream = group.streams[s];
        VertexBuffer* buffer = device->CreateVertexBuffer(stream.stride, vertexCount, false, true);
        set.vertexBuffers[s] = buffer;
        if (buffer == nullptr) {
            continue;
        }
        buffer->name = name;
        // The stream holds 32-byte vertices; a larger stride copies no more than it has.
        const std::uint64_t wanted = std::uint64_t{stream.stride} * vertexCount;
        const std::uint64_t held = stream.vertices.size() * sizeof(MeshVertex);
        void* target = wanted > 0 ? buffer->Lock({0, vertexCount}, 0) : nullptr;
        if (target != nullptr) {
            // Clears the memory first for a stream that holds fewer vertices than the first one:
            // with stride 32, 100 wanted and 80 held, 2560 bytes are copied and the last 640 stay
            // zero.
            std::memset(target, 0, wanted);
            std::memcpy(target, stream.vertices.data(), std::min(wanted, held));
            buffer->Unlock();
        }
    }
    const auto indexCount = static_cast<std::uint32_t>(group.indices.size());
    set.indexBuffer = device->CreateIndexBuffer(indexCount, vertexCount, false, true);
    if (set.indexBuffer != nullptr) {
        set.indexBuffer->name = name;
        if (indexCount > 0 && set.indexBuffer->Lock({0, indexCount}, 0) != nullptr) {
            for (std::uint32_t i = 0; i < indexCount; ++i) {
                *set.indexBuffer->GetIndex(i) = group.indices[i];
            }
            set.indexBuffer->Unlock();
        }
    }
}

} // namespace

StaticMeshData* LoadBuiltMesh(const MeshBuildResult& result, const WString& suffix) {
    auto* data = new StaticMeshData;
    data->device = static_cast<VideoDevice*>(Engine.video);
    data->keyName = result.name + suffix;
    // Everything is checked before anything is made, so the loops below can index freely and a
    // rejected result needs no clean-up.
    if (!BuildResultFits(result)) {
        LogError("%s is not a valid mesh", result.name);
        return data;
    }
    // Without a device there are no buffer sets, yet materials, meshes and nodes are still filled
    // in.
    if (data->device != nullptr && !result.buffers.empty()) {
        data->bufferSets.Resize(static_cast<std::uint32_t>(result.buffers.size()));
        for (std::size_t g = 0; g < result.buffers.size(); ++g) {
            BuildBufferSet(result.buffers[g], result.name, data->device, data->bufferSets.data[g]);
        }
    }
    if (!result.materials.empty()) {
        data->materials.SetCount(static_cast<std::uint32_t>(result.materials.size()));
    }
    for (std::size_t m = 0; m < result.materials.size(); ++m) {
        MeshMaterial& material = data->materials.data[m];
        material.name = result.materials[m].name;
        if (data->device != nullptr) {
            material.effect = data->device->LoadShader(material.name, VarTree());
        }
    }
    if (!result.parts.empty()) {
        data->meshes.SetCount(static_cast<std::uint32_t>(result.parts.size()));
    }
    for (std::size_t i = 0; i < result.parts.size(); ++i) {
        const std::vector<MeshSubPart>& subParts = result.parts[i].subParts;
        MeshDef& mesh = data->meshes.data[i];
        if (!subParts.empty()) {
            mesh.parts.SetCount(static_cast<std::uint32_t>(subParts.size()));
        }
        for (std::size_t p = 0; p < subParts.size(); ++p) {
            const MeshSubPart& sub = subParts[p];
            // The values follow the member order of MeshPart, index range before vertex range;
            // swapping the pairs would still compile.
            mesh.parts.data[p] = {sub.bufferIndex, sub.value == 0xFFFFFFFFu ? 0 : sub.value,
                                  sub.indexStart,  sub.indexCount,
                                  sub.vertexStart, sub.vertexCount};
        }
    }
    if (!result.nodes.empty()) {
        data->nodes.SetCount(static_cast<std::uint32_t>(result.nodes.size()));
    }
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        const MeshNode& source = result.nodes[i];
        NodeDef& node = data->nodes.data[i];
        node.name = source.name;
        node.propertyText = source.secondName;
        node.position = source.position;
        node.rotation = source.rotation;
        // Only the first three of the further values are kept.
        node.thirdVector = {source.further[0], source.further[1], source.further[2]};
        node.mesh = source.partIndex;
        // NO_MESH passed the check above without being an index, so it has to be left out before
        // the lookup.
        if (node.mesh != NO_MESH) {
            const Matrix44 placement =
                Matrix::FromRotationPosition(QuatToMatrix34(node.rotation), node.position);
            node.nodeBox = TransformBox(data->meshes.data[node.mesh].box, placement);
        }
    }
    return data;
}
