/*
 * Reads a mesh source file into the lists of a MeshBuildResult and writes them back. Load opens
 * the stream, has the header checked and then runs the section readers in file order on one shared
 * ModelReader, so a reader that takes a byte too many or too few shifts everything after it. Later
 * readers check their indices against lists filled by earlier ones. Save writes the same sections
 * in the same order, which means that a change to a record has to be made in its reader, in Save
 * and in the record's minimum size.
 */
#include "render/MeshBuildResult.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "render/RenderLocal.h"
#include "render/VertexElement.h"

#include <algorithm>
#include <memory>

namespace {

// Vertices are read straight into MeshVertex, so this has to stay equal to sizeof(MeshVertex).
constexpr std::uint32_t SOURCE_STRIDE = 32;
constexpr std::uint32_t SOURCE_REVISION = 4;
// The smallest number of bytes each record takes in the file, to check counts before sizing.
constexpr std::uint64_t BUFFER_BYTES = 16;
// The leading byte and the stride: 1 + 4. The vertices are checked separately, once their count
// and stride are known.
constexpr std::uint64_t STREAM_BYTES = 5;
constexpr std::uint64_t MATERIAL_BYTES = 8;
constexpr std::uint64_t PARAMETER_BYTES = 12;
// The box of 24 bytes, a name of at least 4 and the sub-part count: 24 + 4 + 4 = 32.
constexpr std::uint64_t PART_BYTES = 32;
constexpr std::uint64_t SUB_PART_BYTES = 24;
// Two strings of at least 4 bytes each, the position, the rotation, three further floats and three
// single words: 8 + 12 + 16 + 12 + 12 = 60.
constexpr std::uint64_t NODE_BYTES = 60;
constexpr std::uint64_t PAIR_BYTES = 28;

// The count is checked before the resize, so a damaged count such as 0xFFFFFFFF in a small file
// ends the load instead of asking for about 16 GB.
bool ReadU32List(ModelReader& in, std::vector<std::uint32_t>& values, std::uint32_t count) {
    if (!in.Fits(count, 4)) {
        return false;
    }
    values.resize(count);
    for (std::uint32_t& value : values) {
        value = in.U32();
    }
    return !in.Failed();
}

bool ReadBuffers(ModelReader& in, std::vector<MeshBuffer>& buffers) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, BUFFER_BYTES)) {
        return false;
    }
    buffers.resize(count);
    for (MeshBuffer& buffer : buffers) {
        if (!in.Records8(buffer.elements, in.U32())) {
            return false;
        }
        const std::uint32_t vertexCount = in.U32();
        const std::uint32_t streamCount = in.U32();
        if (!in.Fits(streamCount, STREAM_BYTES)) {
            return false;
        }
        buffer.streams.resize(streamCount);
        for (MeshStream& stream : buffer.streams) {
            in.U8();
            stream.stride = in.U32();
            // The vertex count is shared by the buffer's streams, but each stream has its own
            // bytes, so the fit is checked anew for each one.
            if (in.Failed() || stream.stride != SOURCE_STRIDE || !in.Fits(vertexCount, SOURCE_STRIDE)) {
                return false;
            }
            stream.vertices.resize(vertexCount);
            // Widened before the product: 0x08000000 vertices of 32 bytes are 2^32 bytes, which
            // would wrap to 0 in 32 bits.
            in.Bytes(stream.vertices.data(), static_cast<std::uint64_t>(vertexCount) * SOURCE_STRIDE);
        }
        const std::vector<std::uint32_t> strides(buffer.streams.size(), SOURCE_STRIDE);
        // The elements stand before the streams in the file but can be checked only here, when the
        // number of streams is known.
        if (!VertexElementsFit(buffer.elements, strides) || !ReadU32List(in, buffer.indices, in.U32())) {
            return false;
        }
        for (std::uint32_t index : buffer.indices) {
            // Indices count from the start of the buffer, not from a sub-part's vertexStart. With
            // 100 vertices, 99 is the last one accepted.
            if (index >= vertexCount) {
                return false;
            }
        }
    }
    return !in.Failed();
}

bool ReadMaterialList(ModelReader& in, std::vector<MeshBuildResult::Material>& materials) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MATERIAL_BYTES)) {
        return false;
    }
    // Only the name and the parameters come from the file; the other fields of Material keep their
    // defaults.
    materials.resize(count);
    for (MeshBuildResult::Material& material : materials) {
        material.name = in.String();
        const std::uint32_t parameterCount = in.U32();
        if (!in.Fits(parameterCount, PARAMETER_BYTES)) {
            return false;
        }
        material.parameters.resize(parameterCount);
        for (NamedBlob& parameter : material.parameters) {
            parameter.name = in.String();
            parameter.value = in.U32();
            const std::uint32_t size = in.U32();
            if (!in.Fits(size, 1)) {
                return false;
            }
            if (size > 0) {
                parameter.data.SetCount(size);
                in.Bytes(parameter.data.data, size);
            }
        }
    }
    return !in.Failed();
}

// Needs the buffers and materials already read. The buffer index is tested first because the
// ranges are measured against that buffer.
bool SubPartFits(const MeshSubPart& sub, const MeshBuildResult& result) {
    if (sub.bufferIndex >= result.buffers.size()) {
        return false;
    }
    const MeshBuffer& buffer = result.buffers[sub.bufferIndex];
    const std::uint64_t vertices = buffer.streams.empty() ? 0 : buffer.streams[0].vertices.size();
    // The marker stands for material 0, so even a sub-part without a material of its own needs a
    // list with at least one entry.
    const std::uint32_t material = sub.value == 0xFFFFFFFFu ? 0 : sub.value;
    // The sums are made in 64 bits: a start of 0xFFFFFFF0 with a count of 0x20 would wrap to 0x10
    // in 32 bits and pass. A range may end exactly at the size, hence <=.
    return material < result.materials.size() &&
           std::uint64_t{sub.vertexStart} + sub.vertexCount <= vertices &&
           std::uint64_t{sub.indexStart} + sub.indexCount <= buffer.indices.size();
}

bool ReadParts(ModelReader& in, MeshBuildResult& result) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, PART_BYTES)) {
        return false;
    }
    result.parts.resize(count);
    for (MeshBuildResult::Part& part : result.parts) {
        // The part's box, six floats. It is not kept, since Save works it out again from the
        // vertices.
        in.Skip(24);
        part.name = in.String();
        const std::uint32_t subCount = in.U32();
        if (!in.Fits(subCount, SUB_PART_BYTES)) {
            return false;
        }
        part.subParts.resize(subCount);
        for (MeshSubPart& sub : part.subParts) {
            // The file has the vertex range before the index range, the reverse of the order in
            // MeshSubPart, so the struct cannot be read as one block.
            sub.bufferIndex = in.U32();
            sub.value = in.U32();
            sub.vertexStart = in.U32();
            sub.vertexCount = in.U32();
            sub.indexStart = in.U32();
            sub.indexCount = in.U32();
            if (in.Failed() || !SubPartFits(sub, result)) {
                return false;
            }
        }
    }
    return !in.Failed();
}

bool ReadNodeList(ModelReader& in, MeshBuildResult& result) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, NODE_BYTES)) {
        return false;
    }
    result.nodes.resize(count);
    for (MeshNode& node : result.nodes) {
        node.name = in.String();
        node.position = in.ReadVec3();
        node.rotation = in.ReadQuat();
        for (float& value : node.further) {
            value = in.F32();
        }
        // Read only to keep the position in the file; Save writes 0 in its place.
        in.U32();
        node.secondName = in.String();
        node.partIndex = in.U32();
        node.lastWord = in.U32();
        // Nodes refer to parts by index, so the parts have to be read first. 0xFFFFFFFF means no
        // part and is exempt from the range check.
        if (in.Failed() || (node.partIndex != 0xFFFFFFFFu && node.partIndex >= result.parts.size())) {
            return false;
        }
    }
    return !in.Failed();
}

bool ReadTail(ModelReader& in, MeshBuildResult& result) {
    const std::uint32_t pairCount = in.U32();
    if (!in.Fits(pairCount, PAIR_BYTES)) {
        return false;
    }
    result.namedPairs.resize(pairCount);
    for (MeshNamedPair& pair : result.namedPairs) {
        pair.name = in.String();
        pair.first = in.ReadVec3();
        pair.second = in.ReadVec3();
    }
    const std::uint32_t listCount = in.U32();
    if (!in.Fits(listCount, 4)) {
        return false;
    }
    result.indexLists.resize(listCount);
    for (MeshIndexList& list : result.indexLists) {
        if (!ReadU32List(in, list.values, in.U32())) {
            return false;
        }
    }
    return !in.Failed();
}

bool ReadLightList(ModelReader& in, std::vector<MeshLight>& lights) {
    // A file may end after the index lists. That is a good file without lights, not a short one.
    if (in.Remaining() <= 0) {
        return true;
    }
    // The section's first word is dropped; WriteLightList writes 0 there.
    in.U32();
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MESH_LIGHT_BYTES)) {
        return false;
    }
    lights.resize(count);
    for (MeshLight& light : lights) {
        ReadMeshLight(in, light);
    }
    return !in.Failed();
}

bool ReadCameraList(ModelReader& in, std::vector<MeshCamera>& cameras) {
    // As with the lights, a file that ends here is complete and has no cameras.
    if (in.Remaining() <= 0) {
        return true;
    }
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MESH_CAMERA_BYTES)) {
        return false;
    }
    cameras.resize(count);
    for (MeshCamera& camera : cameras) {
        ReadMeshCamera(in, camera);
    }
    return !in.Failed();
}

void WriteVec3(WriteStream& out, const Vec3& v) {
    out.WriteF32(v.x);
    out.WriteF32(v.y);
    out.WriteF32(v.z);
}

void WriteVec4(WriteStream& out, const Vec4& v) {
    for (float value : {v.x, v.y, v.z, v.w}) {
        out.WriteF32(value);
    }
}

// The fields have to go out in the order in which ReadMeshLight takes them, and a change in their
// size also affects MESH_LIGHT_BYTES.
void WriteLightList(WriteStream& out, const std::vector<MeshLight>& lights) {
    out.WriteU32(0);
    out.WriteU32(static_cast<std::uint32_t>(lights.size()));
    for (const MeshLight& light : lights) {
        out.WriteString(light.name);
        out.WriteU32(light.type);
        WriteVec3(out, light.position);
        WriteVec4(out, {light.rotation.x, light.rotation.y, light.rotation.z, light.rotation.w});
        WriteVec3(out, light.thirdVector);
        WriteVec4(out, light.firstColour);
        WriteVec4(out, light.secondColour);
        for (float value : light.further) {
            out.WriteF32(value);
        }
        out.WriteU8(light.flag ? 1 : 0);
        out.WriteU32(light.extra[0]);
        out.WriteU32(light.extra[1]);
    }
}

void WriteCameraList(WriteStream& out, const std::vector<MeshCamera>& cameras) {
    out.WriteU32(static_cast<std::uint32_t>(cameras.size()));
    for (const MeshCamera& camera : cameras) {
        out.WriteString(camera.name);
        out.WriteU8(camera.flag ? 1 : 0);
        WriteVec3(out, camera.position);
        WriteVec4(out, {camera.rotation.x, camera.rotation.y, camera.rotation.z, camera.rotation.w});
        WriteVec3(out, camera.thirdVector);
        // With the flag set the file holds the reciprocal: a fov of 2 goes out as 0.5. With the
        // flag clear it goes out unchanged.
        out.WriteF32(camera.flag ? 1.0f / camera.fov : camera.fov);
        // The order here is C, A, B; it is the file's order and not to be sorted by name.
        out.WriteF32(camera.valueC);
        out.WriteF32(camera.valueA);
        out.WriteF32(camera.valueB);
    }
}

// The box of the sub-parts' vertices in their buffers' first streams.
void PartBox(const MeshBuildResult& result, const MeshBuildResult::Part& part, Vec3& outCentre,
             Vec3& outHalfExtent) {
    // The box starts inside out, so the first vertex within 1e8 of zero sets both ends on each
    // axis.
    float low[3] = {1e8f, 1e8f, 1e8f};
    float high[3] = {-1e8f, -1e8f, -1e8f};
    for (const MeshSubPart& sub : part.subParts) {
        // The lists are public and can be changed after Load, so the checks made there are not
        // relied on here.
        if (sub.bufferIndex >= result.buffers.size() || result.buffers[sub.bufferIndex].streams.empty()) {
            continue;
        }
        const std::vector<MeshVertex>& vertices = result.buffers[sub.bufferIndex].streams[0].vertices;
        // The box covers the sub-part's vertex range, whether or not an index uses each vertex,
        // cut off at the end of the stream.
        const std::uint64_t end =
            std::min<std::uint64_t>(std::uint64_t{sub.vertexStart} + sub.vertexCount, vertices.size());
        for (std::uint64_t v = sub.vertexStart; v < end; ++v) {
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], vertices[v].values[axis]);
                high[axis] = std::max(high[axis], vertices[v].values[axis]);
            }
        }
    }
    // With x from 1 to 5 the centre is 3 and the half extent 2. A part without vertices gives
    // centre 0 and half extent -1e8, as the starting values are still in place.
    outCentre = {(low[0] + high[0]) / 2.0f, (low[1] + high[1]) / 2.0f, (low[2] + high[2]) / 2.0f};
    outHalfExtent = {high[0] - outCentre.x, high[1] - outCentre.y, high[2] - outCentre.z};
}

} // namespace

bool MeshBuildResult::Load() {
    // The readers resize these lists and fill them in place. Starting from empty gives every
    // record its default values, so nothing of an earlier load remains in fields the file does not
    // hold.
    buffers.clear();
    materials.clear();
    parts.clear();
    nodes.clear();
    namedPairs.clear();
    indexLists.clear();
    lights.clear();
    cameras.clear();
    const std::unique_ptr<ReadStream> stream(OpenFile(name));
    // The reader works on the stream, so it is declared after it and goes away before it.
    ModelReader in(*stream);
    std::uint32_t revision = 0;
    LoadResult result = ReadMeshHeader(in, revision);
    // The order is both the file's and that of the checks: parts need buffers and materials, nodes
    // need parts. The first reader to fail stops the rest.
    if (result == LOAD_DONE && !(ReadBuffers(in, buffers) && ReadMaterialList(in, materials) &&
                                 ReadParts(in, *this) && ReadNodeList(in, *this) && ReadTail(in, *this) &&
                                 ReadLightList(in, lights) && ReadCameraList(in, cameras))) {
        result = LOAD_NOT_VALID;
    }
    if (result == LOAD_DONE) {
        return true;
    }
    LogMeshLoadFailure(result, name);
    // A reader may have failed halfway through a list, so what was read up to then is dropped too.
    buffers.clear();
    materials.clear();
    parts.clear();
    nodes.clear();
    namedPairs.clear();
    indexLists.clear();
    lights.clear();
    cameras.clear();
    return false;
}

bool MeshBuildResult::Save() const {
    ReplacingFileWriteStream out(Format("%s", name));
    out.WriteBytes("KX2", 3);
    out.WriteU32(0);
    out.WriteU32(3);
    out.WriteU32(SOURCE_REVISION);
    out.WriteU32(0);
    out.WriteString(WString());

    out.WriteU32(static_cast<std::uint32_t>(buffers.size()));
    for (const MeshBuffer& buffer : buffers) {
        out.WriteU32(static_cast<std::uint32_t>(buffer.elements.size()));
        out.WriteBytes(buffer.elements.data(), static_cast<std::uint32_t>(buffer.elements.size() * 8));
        // The first stream decides the count for the whole buffer, as the file has room for only
        // one.
        const std::size_t vertexCount = buffer.streams.empty() ? 0 : buffer.streams[0].vertices.size();
        out.WriteU32(static_cast<std::uint32_t>(vertexCount));
        out.WriteU32(static_cast<std::uint32_t>(buffer.streams.size()));
        for (const MeshStream& stream : buffer.streams) {
            out.WriteU8(0);
            out.WriteU32(stream.stride);
            // With 100 vertices in the first stream, a second one of 60 is followed by 40 zero
            // vertices, and one of 120 is cut to 100.
            const std::size_t kept = std::min(vertexCount, stream.vertices.size());
            out.WriteBytes(stream.vertices.data(), static_cast<std::uint32_t>(kept * sizeof(MeshVertex)));
            const MeshVertex zero;
            for (std::size_t v = kept; v < vertexCount; ++v) {
                out.WriteBytes(&zero, sizeof zero);
            }
        }
        out.WriteU32(static_cast<std::uint32_t>(buffer.indices.size()));
        out.WriteBytes(buffer.indices.data(), static_cast<std::uint32_t>(buffer.indices.size() * 4));
    }

    out.WriteU32(static_cast<std::uint32_t>(materials.size()));
    for (const Material& material : materials) {
        out.WriteString(material.name);
        out.WriteU32(static_cast<std::uint32_t>(material.parameters.size()));
        for (const NamedBlob& parameter : material.parameters) {
            out.WriteString(parameter.name);
            out.WriteU32(parameter.value);
            out.WriteU32(parameter.data.count);
            out.WriteBytes(parameter.data.data, parameter.data.count);
        }
    }

    out.WriteU32(static_cast<std::uint32_t>(parts.size()));
    for (const Part& part : parts) {
        Vec3 centre;
        Vec3 halfExtent;
        // Worked out into locals because Save is const; the part's own centre and halfExtent are
        // not used.
        PartBox(*this, part, centre, halfExtent);
        WriteVec3(out, centre);
        WriteVec3(out, halfExtent);
        out.WriteString(part.name);
        out.WriteU32(static_cast<std::uint32_t>(part.subParts.size()));
        for (const MeshSubPart& sub : part.subParts) {
            // The same order as in ReadParts, with the vertex range first.
            for (std::uint32_t value : {sub.bufferIndex, sub.value, sub.vertexStart, sub.vertexCount,
                                        sub.indexStart, sub.indexCount}) {
                out.WriteU32(value);
            }
        }
    }

    out.WriteU32(static_cast<std::uint32_t>(nodes.size()));
    for (const MeshNode& node : nodes) {
        out.WriteString(node.name);
        WriteVec3(out, node.position);
        for (float value : {node.rotation.x, node.rotation.y, node.rotation.z, node.rotation.w,
                            node.further[0], node.further[1], node.further[2]}) {
            out.WriteF32(value);
        }
        out.WriteU32(0);
        out.WriteString(node.secondName);
        out.WriteU32(node.partIndex);
        out.WriteU32(node.lastWord);
    }

    out.WriteU32(static_cast<std::uint32_t>(namedPairs.size()));
    for (const MeshNamedPair& pair : namedPairs) {
        out.WriteString(pair.name);
        WriteVec3(out, pair.first);
        WriteVec3(out, pair.second);
    }
    out.WriteU32(static_cast<std::uint32_t>(indexLists.size()));
    for (const MeshIndexList& list : indexLists) {
        out.WriteU32(static_cast<std::uint32_t>(list.values.size()));
        out.WriteBytes(list.values.data(), static_cast<std::uint32_t>(list.values.size() * 4));
    }
    // The cameras are found only behind the lights, so cameras alone still need a light section:
    // two zero words, the second being the light count.
    if (!lights.empty() || !cameras.empty()) {
        WriteLightList(out, lights);
    }
    if (!cameras.empty()) {
        WriteCameraList(out, cameras);
    }
    // The writes above are not checked one by one; the result of Commit is the result of Save.
    return out.Commit();
}
