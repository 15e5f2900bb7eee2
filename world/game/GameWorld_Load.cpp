// The drawn world's load steps after the collision mesh: the road connection graph with its
// decoroutes, the stream sets, the materials and the meshes, into the world renderer. Every count is
// checked against the bytes left and every index and range against its table; a failed check
// rejects the file from there on.

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/files/BoundedReader.h"
#include "render/ShaderVarSet.h"
#include "render/VertexBuffer.h"
#include "render/VertexElement.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/VisibleSet.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/objects/DecoObject.h"
#include "world/render/WorldRender.h"
#include "world/roads/CarNet.h"
#include "world/visibility/RacingScene.h"

#include <algorithm>
#include <cstring>

namespace {

// A parameter of this kind stores its value as a string naming a texture; any other kind stores a
// byte length followed by raw bytes.
constexpr std::uint32_t TEXTURE_PARAMETER = 1;
// The first element type without an entry in TYPE_BYTES. ReadStreamSet tests against it before it
// indexes that table.
constexpr std::uint8_t DECL_UNUSED = 17;
constexpr std::uint8_t DECL_FLOAT4 = 3;
constexpr std::uint8_t USAGE_TEXCOORD = 5;
constexpr std::uint32_t INSTANCE_MATRIX_ROWS = 4;
// The record sizes from here to DECOROUTE_BYTES are the smallest a record can take in the file,
// with a string or a nested list counted as 4 bytes. They only bound a count before memory is
// sized for it; the real records may be longer.
constexpr std::uint64_t ELEMENT_BYTES = 8;
constexpr std::uint64_t VERTEX_BUFFER_BYTES = 1 + 4;
constexpr std::uint64_t STREAM_SET_BYTES = 4 + 4 + 4 + 4;
constexpr std::uint64_t MATERIAL_BYTES = 4 + 4 + 4;
constexpr std::uint64_t PARAMETER_BYTES = 4 + 4 + 4;
constexpr std::uint64_t MESH_BYTES = 24 + 4 + 4;
// 24 bytes that are skipped, the stream set and material indices, the vertex range and the index
// range: 48 bytes, with nothing of variable length.
constexpr std::uint64_t PART_BYTES = 24 + 4 + 4 + 8 + 8;
constexpr std::uint64_t DECOROUTE_BYTES = 4 + 4;

// Bytes of each vertex element type (FLOAT1 .. FLOAT16_4).
constexpr std::uint8_t TYPE_BYTES[DECL_UNUSED] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};

// May be null. The readers below then still consume and check the file's data, but make no
// graphics objects from it.
VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// The step's position as an unsigned counter (a negative one counts as the start).
std::uint32_t Position(std::int32_t subStep) {
    return subStep > 0 ? static_cast<std::uint32_t>(subStep) : 0u;
}

// The 64-bit sum keeps two 32-bit values from wrapping: a first of 0xFFFFFFFF with a count of 2
// gives 0x100000001 and fails, where 32 bits would give 1 and pass. An empty range that starts
// exactly at the limit passes.
bool InsideRange(std::uint64_t first, std::uint64_t count, std::uint64_t limit) {
    return first + count <= limit;
}

// A list step's first call: reads the count, checks the bytes left can hold it and sizes the list.
template <typename List>
bool ReadListCount(BoundedReader& in, List& list, std::uint64_t itemBytes) {
    const std::uint32_t count = in.U32();
    // Checked before the resize, so a corrupt count cannot ask for a huge list.
    if (!in.Fits(count, itemBytes)) {
        return false;
    }
    // Clearing first makes every entry a fresh one; a resize alone would keep the contents of
    // entries left from an earlier load.
    list.clear();
    list.resize(count);
    return true;
}

} // namespace

// Only sub-step 2 is handled here, in one call: the connection net, then the decoroutes that
// follow it in the file. Every other sub-step goes to the base.
float GameWorld::LoadRoadGraph(std::int32_t& subStep) {
    if (reader == nullptr || game.scene == nullptr) {
        return 1.0f;
    }
    if (subStep != 2) {
        return WorldBase::LoadRoadGraph(subStep);
    }
    ++subStep;
    BoundedReader& in = *reader;
    auto* net = new ConnectionNet();
    // Until it is added to the scene the net belongs to this function, so a failed read deletes
    // it. The failures further down leave it alone, because the scene has it by then.
    if (!net->Read(in)) {
        delete net;
        RejectWorldFile("connection network");
        return 1.0f;
    }
    game.scene->Add(net);
    net->CollectPrimeSteps();
    const std::uint32_t routes = in.U32();
    if (!in.Fits(routes, DECOROUTE_BYTES)) {
        RejectWorldFile("decoroutes");
        return 1.0f;
    }
    for (std::uint32_t r = 0; r < routes; ++r) {
        const std::uint32_t letter = in.U32();
        // The model is chosen by a letter counted from zero: 0 gives Models\A.KXM and 2 gives
        // Models\C.KXM.
        const WString name(1, static_cast<char16_t>(u'A' + letter));
        auto* deco = new kxDecoObject(game, FormatW(u"Models\\%s.KXM", name), &shaderScope);
        deco->network = net;
        const std::uint32_t length = in.U32();
        if (!in.Fits(length, 4)) {
            delete deco;
            RejectWorldFile("decoroutes");
            return 1.0f;
        }
        deco->route.resize(length);
        // A bad point only marks the route. The remaining points are still read, so that the next
        // route starts at the right byte, and this one route is dropped instead of the whole file.
        bool broken = false;
        for (std::uint32_t& point : deco->route) {
            point = in.U32();
            // Past the net's nodes is as broken as past the fixed limit.
            broken = broken || point > DECOROUTE_INDEX_LIMIT || point >= net->nodes.size();
        }
        if (in.Failed()) {
            delete deco;
            RejectWorldFile("decoroutes");
            return 1.0f;
        }
        // A route needs at least three points. A shorter one is logged and dropped, and the load
        // goes on with the next.
        if (length <= 2) {
            LogPrintf("Too short decoroute detected");
            delete deco;
        } else if (broken) {
            LogPrintf("Broken decoroute detected");
            delete deco;
        } else {
            game.scene->Add(deco);
            if (racingGroup != nullptr) {
                racingGroup->AddStaticObject(deco);
            }
        }
    }
    return 1.0f;
}

// Sub-step 0 reads the count and sub-step k reads set k - 1, one set a call. With 7 sets the calls
// return 0.2 for the count, 0.2 for the first set, up to 0.8 for the seventh, and a last call that
// finds no set left returns 1.
float GameWorld::LoadStreamSets(std::int32_t& subStep) {
    if (reader == nullptr || worldRender == nullptr) {
        return 1.0f;
    }
    const std::uint32_t k = Position(subStep);
    if (k == 0) {
        subStep = 1;
        if (!ReadListCount(*reader, worldRender->streamSets, STREAM_SET_BYTES)) {
            RejectWorldFile("stream sets");
            return 1.0f;
        }
        return 0.2f;
    }
    const auto count = static_cast<std::uint32_t>(worldRender->streamSets.size());
    // Also ends the step for an empty list, and keeps the division by the count below from meeting
    // a zero.
    if (k - 1 >= count) {
        return 1.0f;
    }
    if (!ReadStreamSet(k - 1)) {
        RejectWorldFile("stream sets");
        return 1.0f;
    }
    subStep = static_cast<std::int32_t>(k + 1);
    return 0.2f + 0.7f * static_cast<float>(k - 1) / static_cast<float>(count);
}

// Reads one set in file order: elements, stride, buffer count, the buffers with their bytes, then
// the indices. False means the data is cut short or inconsistent, and the set may then be partly
// filled.
bool GameWorld::ReadStreamSet(std::uint32_t index) {
    BoundedReader& in = *reader;
    VideoDevice* device = Device();
    WorldStreamSet& set = worldRender->streamSets[index];
    const std::uint32_t elementCount = in.U32();
    if (!in.Fits(elementCount, ELEMENT_BYTES)) {
        return false;
    }
    std::vector<VertexElement> elements(elementCount);
    for (VertexElement& e : elements) {
        e.stream = in.U16();
        e.offset = in.U16();
        e.type = in.U8();
        e.method = in.U8();
        e.usage = in.U8();
        e.usageIndex = in.U8();
    }
    const std::uint32_t stride = in.U32();
    const std::uint32_t bufferCount = in.U32();
    // A stride of zero is refused because the later test of vertices against the bytes left would
    // then accept any vertex count.
    if (in.Failed() || stride == 0 || !in.Fits(bufferCount, VERTEX_BUFFER_BYTES)) {
        return false;
    }
    for (const VertexElement& e : elements) {
        // The type test has to come first, since the last test uses the type as a table index. An
        // element must end inside the stride: type 2 takes 12 bytes, so at offset 12 it needs a
        // stride of at least 24.
        if (e.type >= DECL_UNUSED || e.stream >= bufferCount ||
            static_cast<std::uint32_t>(e.offset) + TYPE_BYTES[e.type] > stride) {
            return false;
        }
    }
    // The instanced format is the plain one plus a matrix from stream 1, as four float4 rows at
    // offsets 0, 16, 32 and 48 with texture coordinate indices 1 to 4. Instanced shaders and the
    // instance buffer have to agree with this layout.
    std::vector<VertexElement> instanced = elements;
    for (std::uint32_t j = 0; j < INSTANCE_MATRIX_ROWS; ++j) {
        instanced.push_back({1, static_cast<std::uint16_t>(16 * j), DECL_FLOAT4, 0, USAGE_TEXCOORD,
                             static_cast<std::uint8_t>(j + 1)});
    }
    if (device != nullptr) {
        set.vertexFormat.reset(device->CreateVertexFormat(elements));
        set.instancedFormat.reset(device->CreateVertexFormat(instanced));
    }
    // Starts at the maximum so that the first buffer lowers it. It ends as the smallest vertex
    // count, because one index fetches from all streams alike: buffers of 500 and 300 vertices
    // give a limit of 300, while largest becomes 500.
    set.vertexLimit = 0xFFFFFFFFu;
    std::uint32_t largest = 0;
    set.vertexBuffers.clear();
    for (std::uint32_t b = 0; b < bufferCount; ++b) {
        const bool dynamic = in.U8() != 0;
        const std::uint32_t vertices = in.U32();
        if (in.Failed() || vertices == 0 || !in.Fits(vertices, stride)) {
            return false;
        }
        set.vertexLimit = std::min(set.vertexLimit, vertices);
        largest = std::max(largest, vertices);
        // Widened before multiplying, as the product of two 32-bit values can exceed 32 bits.
        const std::uint64_t bytes = static_cast<std::uint64_t>(vertices) * stride;
        std::unique_ptr<VertexBuffer> buffer;
        if (device != nullptr) {
            buffer.reset(device->CreateVertexBuffer(stride, vertices, dynamic, true));
        }
        void* out = buffer != nullptr ? buffer->Lock({0, vertices}, 0) : nullptr;
        if (out == nullptr) {
            // With nowhere to put the vertices their bytes are still passed over, or the next
            // buffer's header would be read from the middle of them.
            if (!in.Skip(bytes)) {
                return false;
            }
            // Nothing to name or store here, though this buffer's vertices already count towards
            // the limit above.
            if (buffer == nullptr) {
                continue;
            }
        } else {
            // The result is held so that the buffer is unlocked before a failed read returns.
            const bool read = in.Bytes(out, bytes);
            buffer->Unlock();
            if (!read) {
                return false;
            }
        }
        buffer->name = u"World";
        set.vertexBuffers.push_back(std::move(buffer));
    }
    // Without buffers the limit would still be 0xFFFFFFFF and let any index through. At zero,
    // every index fails, so such a set can only have an empty index list.
    if (bufferCount == 0) {
        set.vertexLimit = 0;
    }
    const std::uint32_t indexCount = in.U32();
    if (in.Failed() || !in.Fits(indexCount, 4)) {
        return false;
    }
    // The indices go through a temporary list, so that all are checked against the vertex limit
    // before an index buffer is created.
    std::vector<std::uint32_t> indices(indexCount);
    for (std::uint32_t& value : indices) {
        value = in.U32();
        if (value >= set.vertexLimit) {
            return false;
        }
    }
    if (in.Failed()) {
        return false;
    }
    if (device != nullptr && indexCount > 0) {
        // The width follows the largest vertex count: indices past 65535 need 32 bits.
        set.indexBuffer.reset(device->CreateIndexBuffer(indexCount, largest, false, true));
        if (set.indexBuffer != nullptr) {
            set.indexBuffer->name = u"World";
            if (set.indexBuffer->Lock({0, indexCount}, 0) != nullptr) {
                for (std::uint32_t i = 0; i < indexCount; ++i) {
                    *set.indexBuffer->GetIndex(i) = indices[i];
                }
                set.indexBuffer->Unlock();
            }
        }
    }
    // Taken from the file's count even if no index buffer was made, since ReadMesh checks each
    // part's index range against it.
    set.indexTotal = indexCount;
    return true;
}

float GameWorld::LoadMaterials(std::int32_t& subStep) {
    // Each way the step can end runs this, a rejected file included, so the visibility groups are
    // prepared and the current visible set points at this world's own set whatever was loaded.
    auto finish = [this] {
        PrepareVisGroups(visibleSet);
        CurrentVisibleSet = &visibleSet;
        return 1.0f;
    };
    if (reader == nullptr || worldRender == nullptr) {
        return finish();
    }
    const std::uint32_t k = Position(subStep);
    if (k == 0) {
        subStep = 1;
        if (!ReadListCount(*reader, worldRender->materials, MATERIAL_BYTES)) {
            RejectWorldFile("materials");
            return finish();
        }
        return 0.0f;
    }
    const auto count = static_cast<std::uint32_t>(worldRender->materials.size());
    std::uint32_t position = k;
    std::uint32_t loaded = 0;
    // The position is at least 1 here, because 0 returned above, so the unsigned subtraction
    // cannot wrap.
    while (position - 1 < count && loaded < MATERIALS_PER_CALL) {
        if (!ReadMaterial(position - 1)) {
            RejectWorldFile("materials");
            return finish();
        }
        ++position;
        ++loaded;
    }
    subStep = static_cast<std::int32_t>(position);
    // A full batch means there may be more. With 25 materials the calls return 0.396 at position
    // 11 and 0.756 at 21, and the one after loads the last 5 and finishes. With exactly 20, a
    // further call loads none and finishes.
    if (loaded == MATERIALS_PER_CALL) {
        return static_cast<float>(position) / static_cast<float>(count) * 0.9f;
    }
    return finish();
}

// Reads the whole record before any shader is made, so a damaged record fails without touching the
// device.
bool GameWorld::ReadMaterial(std::uint32_t index) {
    BoundedReader& in = *reader;
    VideoDevice* device = Device();
    WorldMaterial& material = worldRender->materials[index];
    const WString shaderName = in.String();
    const WString technique = in.String();
    const std::uint32_t parameterCount = in.U32();
    if (in.Failed() || !in.Fits(parameterCount, PARAMETER_BYTES)) {
        return false;
    }
    material.parameters.resize(parameterCount);
    for (MaterialParam& parameter : material.parameters) {
        parameter.name = in.String();
        parameter.kind = in.U32();
        if (parameter.kind == TEXTURE_PARAMETER) {
            const WString texture = TrimString(in.String());
            const char16_t* units = texture.c_str();
            // The trimmed name is kept twice: here as its raw UTF-16 bytes without a terminator,
            // and in textureNames, which holds only the texture parameters in their order.
            parameter.bytes.assign(reinterpret_cast<const std::uint8_t*>(units),
                                   reinterpret_cast<const std::uint8_t*>(units + texture.size()));
            material.textureNames.push_back(texture);
        } else {
            const std::uint32_t length = in.U32();
            if (!in.Fits(length, 1)) {
                return false;
            }
            parameter.bytes.resize(length);
            if (length > 0 && !in.Bytes(parameter.bytes.data(), length)) {
                return false;
            }
        }
        if (in.Failed()) {
            return false;
        }
    }
    // Without a device the parameters and texture names are kept and the material counts as read,
    // with no shaders or textures.
    if (device == nullptr) {
        return true;
    }
    // Both variants come from the same shader name; only the INSTANCED define tells them apart.
    VarTree plainDefines;
    VarTree instancedDefines;
    instancedDefines.Set(u"INSTANCED", u"1");
    material.shader.reset(device->LoadShader(shaderName, plainDefines));
    material.instancedShader.reset(device->LoadShader(shaderName, instancedDefines));
    for (ShaderInstance* shader : {material.shader.get(), material.instancedShader.get()}) {
        if (shader == nullptr) {
            continue;
        }
        shader->SelectStyleByName(technique);
        // Joins the shader to the world's scope, through which it reads the camera variables
        // shared by all materials.
        shader->SetParent(&shaderScope);
        // Restarts for each shader, because it walks textureNames in step with the texture
        // parameters. Each shader adds its own entries to the texture list, so two texture
        // parameters and both shaders give four.
        std::size_t textureName = 0;
        for (const MaterialParam& parameter : material.parameters) {
            if (parameter.kind == TEXTURE_PARAMETER) {
                const std::uint32_t id = shader->AddVariable(parameter.name, SHADER_VAR_TEXTURE, false, true);
                material.textures.emplace_back(device->LoadTexture(material.textureNames[textureName++]));
                shader->SetPointer(id, material.textures.back().get());
            } else {
                const std::uint32_t id = shader->AddVariable(parameter.name, SHADER_VAR_BLOCK, false, false);
                // An empty block still gets its variable, just with no data set.
                if (!parameter.bytes.empty()) {
                    shader->SetData(id, parameter.bytes.data(),
                                    static_cast<std::uint32_t>(parameter.bytes.size()));
                }
            }
        }
    }
    // These two exist on the plain shader only; code that sets them must not expect them on the
    // instanced one.
    if (material.shader != nullptr) {
        material.shader->AddVariable(u"AlphaNear", SHADER_VAR_INLINE, true, false);
        material.shader->AddVariable(u"InvAlphaRange", SHADER_VAR_INLINE, true, false);
    }
    return true;
}

// Works in batches as LoadMaterials does, but has to run after the stream sets and materials,
// since ReadMesh checks part indices against both lists. For 2500 meshes it returns about 0.36,
// then 0.72, then 1.
float GameWorld::LoadWorldMeshes(std::int32_t& subStep) {
    if (reader == nullptr || worldRender == nullptr) {
        return 1.0f;
    }
    const std::uint32_t k = Position(subStep);
    if (k == 0) {
        subStep = 1;
        if (!ReadListCount(*reader, worldRender->meshes, MESH_BYTES)) {
            RejectWorldFile("meshes");
            return 1.0f;
        }
        return 0.0f;
    }
    const auto count = static_cast<std::uint32_t>(worldRender->meshes.size());
    std::uint32_t position = k;
    std::uint32_t loaded = 0;
    while (position - 1 < count && loaded < MESHES_PER_CALL) {
        if (!ReadMesh(position - 1)) {
            RejectWorldFile("meshes");
            return 1.0f;
        }
        ++position;
        ++loaded;
    }
    subStep = static_cast<std::int32_t>(position);
    if (loaded == MESHES_PER_CALL) {
        return static_cast<float>(position) / static_cast<float>(count) * 0.9f;
    }
    return 1.0f;
}

bool GameWorld::ReadMesh(std::uint32_t index) {
    BoundedReader& in = *reader;
    WorldMesh& mesh = worldRender->meshes[index];
    float box[6];
    for (float& value : box) {
        value = in.F32();
    }
    mesh.box = {{box[0], box[1], box[2]}, {box[3], box[4], box[5]}};
    mesh.value = in.U32();
    const std::uint32_t partCount = in.U32();
    if (in.Failed() || !in.Fits(partCount, PART_BYTES)) {
        return false;
    }
    mesh.parts.resize(partCount);
    for (WorldMeshPart& part : mesh.parts) {
        // These bytes are not used, but must be passed over for the fields after them to line up.
        in.Skip(24);
        part.streamSet = in.U32();
        part.material = in.U32();
        part.minVertex = in.U32();
        part.vertexCount = in.U32();
        part.indexStart = in.U32();
        part.indexCount = in.U32();
        if (in.Failed()) {
            return false;
        }
        if (part.material != NO_MATERIAL) {
            if (part.material >= worldRender->materials.size()) {
                return false;
            }
            // A plain pointer to a shader the material owns: the materials must outlive the
            // meshes. It is null when the shader was not made.
            part.shader = worldRender->materials[part.material].shader.get();
        }
        if (part.streamSet != NO_STREAM_SET) {
            if (part.streamSet >= worldRender->streamSets.size()) {
                return false;
            }
            const WorldStreamSet& set = worldRender->streamSets[part.streamSet];
            // Draws rely on these ranges without another test here. With a vertex limit of 300, a
            // part starting at 200 may cover 100 vertices but not 101. A part without a stream set
            // has no tables to be checked against.
            if (!InsideRange(part.minVertex, part.vertexCount, set.vertexLimit) ||
                !InsideRange(part.indexStart, part.indexCount, set.indexTotal)) {
                return false;
            }
        }
    }
    return true;
}
