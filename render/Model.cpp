/*
 * Gives shared mesh data a drawable instance with its own nodes, parts and bounds. SetMesh
 * attaches the data, counts the reference and copies what an instance may change, while effects
 * and GPU buffers stay with the data. GetPassMask gathers which passes the parts take part in and
 * caches the answer per technique. DrawPass uses those masks to skip work, then binds buffers and
 * shader for each remaining part. Effects are shared between models, so each draw first makes this
 * model the effect's parent.
 */
#include "render/Model.h"

#include "render/ModelCache.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"

namespace {

constexpr std::uint32_t WORLD_MATRIX_TYPE = 3;
// Passes are bits of a 32-bit mask, so 31 is the highest; shifting by 32 or more would be
// undefined.
constexpr std::uint32_t LAST_PASS = 31;

// The effect's mask for a style hash: its own cache of validated styles first.
std::uint32_t PassMaskOf(ShaderInstance* effect, std::uint32_t technique) {
    // Technique 0 stands for the effect's current style, so it is replaced by that style's hash
    // before the lookup.
    const std::uint32_t style = technique != 0 ? technique : effect->GetStyleHash();
    if (effect->validatedStyles != nullptr) {
        const auto found = effect->validatedStyles->find(style);
        if (found != effect->validatedStyles->end()) {
            return found->second;
        }
    }
    return effect->GetPassMask(style);
}

Matrix44 NodeMatrix(const ModelNode& node) {
    return Matrix::FromRotationPosition(QuatToMatrix34(node.rotation), node.position);
}

} // namespace

// Clears the parameter caches of the parts' effects before switching, so that nothing cached under
// the old parent is used with the new one. Passing the present parent again costs nothing.
void ModelInstance::SetParent(ShaderVarSet* set) {
    if (set != parent && nodes.count > 0) {
        for (std::uint32_t n = 0; n < nodes.count; ++n) {
            const ModelNode& node = nodes.data[n];
            for (std::uint32_t p = 0; p < node.parts.count; ++p) {
                if (node.parts.data[p].effect != nullptr) {
                    node.parts.data[p].effect->ClearParameterCaches();
                }
            }
        }
    }
    parent = set;
}

Model::Model(const WString& file) : Model(file, WString()) {}

Model::Model(const WString& file, const WString& suffix) {
    Load(*this, file, suffix);
}

Model::Model(const MeshBuildResult& built, const WString& suffix) {
    LoadBuilt(*this, built, suffix);
}

// Shares the source's mesh data and adds a reference. Nodes are built afresh from the definitions,
// so changes made to the source's nodes are not copied.
Model::Model(const Model& source) : ModelInstance() {
    SetMesh(static_cast<StaticMeshData*>(source.data));
}

Model::~Model() {
    Release();
}

Model* Model::NewModel() const {
    return new Model(*this);
}

// Attaches the mesh data and rebuilds effects, nodes and bounds from it. Returns the pass mask for
// technique 0.
std::uint32_t Model::SetMesh(StaticMeshData* meshData) {
    worldVariable = AddVariable(u"World", WORLD_MATRIX_TYPE, false, true);
    data = meshData;
    {
        // The count belongs to data shared through the model cache, so it changes only under the
        // cache's lock, held no longer than needed.
        std::lock_guard hold(ModelCacheLock());
        ++data->referenceCount;
    }

    effects.Free();
    if (data->materials.count > 0) {
        effects.SetCount(data->materials.count);
    }
    for (std::uint32_t i = 0; i < effects.count; ++i) {
        // Borrowed pointers: the mesh data deletes the effects, so they must not be used once it
        // is gone.
        effects.data[i] = data->materials.data[i].effect;
        if (effects.data[i] != nullptr) {
            effects.data[i]->SetParent(this);
        }
    }

    nodes.Free();
    if (data->nodes.count > 0) {
        nodes.SetCount(data->nodes.count);
    }
    // Starts inside out, so that the first node's box replaces both ends.
    Vec3 low{1e8f, 1e8f, 1e8f};
    Vec3 high{-1e8f, -1e8f, -1e8f};
    for (std::uint32_t i = 0; i < nodes.count; ++i) {
        const NodeDef& definition = data->nodes.data[i];
        ModelNode& node = nodes.data[i];
        if (definition.mesh != NO_MESH) {
            const MeshDef& mesh = data->meshes.data[definition.mesh];
            node.meshBox = mesh.box;
            if (mesh.parts.count > 0) {
                node.parts.SetCount(mesh.parts.count);
            }
            for (std::uint32_t p = 0; p < mesh.parts.count; ++p) {
                const MeshPart& source = mesh.parts.data[p];
                ModelPart& part = node.parts.data[p];
                part.bufferSet = source.bufferSet;
                // Needs no range check, because the loaders accept only parts whose material
                // exists. The effect may still be null.
                part.effect = effects.data[source.material];
                part.startIndex = source.startIndex;
                part.indexCount = source.indexCount;
                part.minVertex = source.minVertex;
                part.vertexCount = source.vertexCount;
            }
        }
        node.name = definition.name;
        node.position = definition.position;
        node.rotation = definition.rotation;
        node.thirdVector = definition.thirdVector;
        node.propertyText = definition.propertyText;
        node.nodeBox = definition.nodeBox;
        const Vec3& c = node.nodeBox.centre;
        const Vec3& e = node.nodeBox.halfExtents;
        const float lows[3] = {c.x - e.x, c.y - e.y, c.z - e.z};
        const float highs[3] = {c.x + e.x, c.y + e.y, c.z + e.z};
        float* minimum[3] = {&low.x, &low.y, &low.z};
        float* maximum[3] = {&high.x, &high.y, &high.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (lows[axis] < *minimum[axis]) {
                *minimum[axis] = lows[axis];
            }
            if (highs[axis] > *maximum[axis]) {
                *maximum[axis] = highs[axis];
            }
        }
    }
    // Boxes from -1 to 3 and from 2 to 6 on one axis give low -1 and high 6, so centre 2.5 and
    // half extent 3.5.
    centre = Vec3Scale(Vec3Add(low, high), 0.5f);
    halfExtents = Vec3Sub(high, centre);

    helpers = data->helpers;
    SoftSkinning = 0;
    lastTechnique = NO_TECHNIQUE;
    // The cache is reset before the call to force a fresh count over the new nodes, and again
    // after it so that the first draw asks the effects once more.
    const std::uint32_t mask = GetPassMask(0);
    lastTechnique = NO_TECHNIQUE;
    return mask;
}

// Ignores case and returns the first match, or null. The pointer goes into the node array, so a
// later SetMesh makes it invalid.
ModelNode* Model::FindNode(const WString& name) {
    for (std::uint32_t i = 0; i < nodes.count; ++i) {
        if (EqualsNoCase(nodes.data[i].name, name)) {
            return &nodes.data[i];
        }
    }
    return nullptr;
}

// Combines the part masks into node masks and those into the model's mask: parts with masks 1 and
// 4 give their node 5. The stored node masks belong to the technique asked for last.
std::uint32_t Model::GetPassMask(std::uint32_t technique) {
    if (technique == lastTechnique) {
        return passMask;
    }
    lastTechnique = technique;
    passMask = 0;
    for (std::uint32_t n = 0; n < nodes.count; ++n) {
        ModelNode& node = nodes.data[n];
        node.passMask = 0;
        for (std::uint32_t p = 0; p < node.parts.count; ++p) {
            ModelPart& part = node.parts.data[p];
            part.passMask = 0;
            if (part.effect == nullptr) {
                continue;
            }
            if (!part.effect->IsStyleValid(technique)) {
                lastTechnique = NO_TECHNIQUE; // asked again next time, when the shaders may be ready
            }
            part.passMask = PassMaskOf(part.effect, technique);
            node.passMask |= part.passMask;
        }
        passMask |= node.passMask;
    }
    return passMask;
}

void Model::Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t technique) {
    DrawPass(world, pass, technique, nullptr);
}

// Draws the visible nodes for one pass. An override effect replaces the parts' own effects and
// turns off the mask tests, so parts that would sit out this pass, or have no effect, are drawn as
// well. Hidden nodes stay hidden.
void Model::DrawPass(const Matrix44& world, std::uint32_t pass, std::uint32_t technique,
                     ShaderInstance* overrideEffect) {
    if (pass > LAST_PASS || data == nullptr || data->device == nullptr) {
        return;
    }
    const std::uint32_t bit = 1u << pass;
    // Also brings the node masks up to date for this technique, so it has to come before the loop
    // that reads them.
    if (overrideEffect == nullptr && (GetPassMask(technique) & bit) == 0) {
        return;
    }
    VideoDevice* device = data->device;
    const auto& bufferSets = static_cast<StaticMeshData*>(data)->bufferSets;
    for (std::uint32_t n = 0; n < nodes.count; ++n) {
        const ModelNode& node = nodes.data[n];
        if (node.hidden || (overrideEffect == nullptr && (node.passMask & bit) == 0)) {
            continue;
        }
        Matrix44 placement = NodeMatrix(node);
        // The node's placement is applied first and the world matrix second. A node that does not
        // follow the model ignores the world matrix and stays at its own placement.
        if (node.followsModel) {
            placement = Matrix44Multiply(placement, world);
        }
        const Matrix44 transposed = Matrix44Transpose(placement);
        SetMatrix(worldVariable, &transposed);
        for (std::uint32_t p = 0; p < node.parts.count; ++p) {
            const ModelPart& part = node.parts.data[p];
            const std::uint32_t mask = part.effect != nullptr ? PassMaskOf(part.effect, technique) : 0;
            // The node's mask is the union of its parts: for masks 1 and 4, pass 2 enters the node
            // but must skip the first part. A part without an effect has mask 0 and is skipped
            // too, so the effect below is not null.
            if (overrideEffect == nullptr && (mask & bit) == 0) {
                continue;
            }
            ShaderInstance* effect = overrideEffect != nullptr ? overrideEffect : part.effect;
            const BufferSet& set = bufferSets.data[part.bufferSet];
            for (std::size_t stream = 0; stream < set.vertexBuffers.size(); ++stream) {
                device->SetStreamSource(static_cast<std::uint32_t>(stream), set.vertexBuffers[stream]);
            }
            device->SetIndexBuffer(set.indexBuffer);
            device->SetVertexFormat(set.declaration);
            // Other models on the same mesh data use this same effect and may have set themselves
            // as its parent. Without this, the shader could be given another model's variables,
            // such as its world matrix.
            effect->SetParent(this);
            device->SetShader(effect, pass, technique);
            device->DrawIndexed(
                {static_cast<std::int32_t>(part.startIndex), static_cast<std::int32_t>(part.indexCount)},
                {static_cast<std::int32_t>(part.minVertex), static_cast<std::int32_t>(part.vertexCount)},
                PRIMITIVE_TRIANGLE_LIST);
        }
    }
}

// Picks a random direction from a box and gives it the length high. The lower limit affects only
// the direction: with -2 and 2 the result has length 2, and with 0 and 2 it also has length 2 but
// no negative component.
Vec3 RandomVector(float low, float high) {
    Vec3 v;
    v.x = RandomRange(low, high);
    v.y = RandomRange(low, high);
    v.z = RandomRange(low, high);
    Vec3Normalize(v);
    return Vec3Scale(v, high);
}
