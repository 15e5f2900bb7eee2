/*
 * Builds a model out of boxes by appending to one shared MeshBuildResult. ColourMaterial or
 * TextureMaterial adds a material and returns its index, which Box stores in the sub-part it
 * makes. Box adds scaled vertices and shifted indices to buffer 0, then one part and one node that
 * refers to it.
 */
#include "render/BoxModelMaker.h"

#include "render/UnitModels.h"

#include <cstring>
#include <utility>
#include <vector>

std::uint32_t BoxModelMaker::ColourMaterial(const WString& shader, float r, float g, float b) {
    MeshBuildResult::Material material;
    material.name = shader;
    const float colour[4] = {r, g, b, 1.0f};
    NamedBlob blob;
    blob.name = u"WorldColour";
    // 16 bytes: the four floats, with the last fixed at 1.
    blob.data.SetCount(sizeof colour, reinterpret_cast<const std::uint8_t*>(colour));
    material.parameters.push_back(std::move(blob));
    result.materials.push_back(std::move(material));
    return static_cast<std::uint32_t>(result.materials.size() - 1);
}

std::uint32_t BoxModelMaker::TextureMaterial(const WString& shader, const WString& parameter,
                                             const std::string& texture) {
    MeshBuildResult::Material material;
    material.name = shader;
    NamedBlob blob;
    blob.name = parameter;
    blob.value = 1;
    // The length is that of the text alone, without a terminating zero.
    blob.data.SetCount(static_cast<std::uint32_t>(texture.size()),
                       reinterpret_cast<const std::uint8_t*>(texture.data()));
    material.parameters.push_back(std::move(blob));
    result.materials.push_back(std::move(material));
    return static_cast<std::uint32_t>(result.materials.size() - 1);
}

MeshNode& BoxModelMaker::Box(const WString& node, std::uint32_t material, const Vec3& centre,
                             const Vec3& half, float vOffset) {
    const MeshBuildResult unit = MakeUnitBox();
    if (result.buffers.empty()) {
        MeshBuffer buffer;
        buffer.elements = unit.buffers[0].elements;
        buffer.streams.push_back({32, {}});
        result.buffers.push_back(std::move(buffer));
    }
    MeshBuffer& buffer = result.buffers[0];
    std::vector<MeshVertex>& vertices = buffer.streams[0].vertices;
    // Both starts are taken before anything is appended: with 24 vertices already present, index 5
    // of the unit box becomes 29.
    const auto firstVertex = static_cast<std::uint32_t>(vertices.size());
    const auto firstIndex = static_cast<std::uint32_t>(buffer.indices.size());
    for (MeshVertex vertex : unit.buffers[0].streams[0].vertices) {
        // The normals need no change, since scaling by positive amounts along the axes keeps a
        // box's faces pointing the same way.
        vertex.values[0] *= half.x;
        vertex.values[1] *= half.y;
        vertex.values[2] *= half.z;
        if (vOffset != 0.0f) {
            vertex.values[7] += vOffset;
        }
        vertices.push_back(vertex);
    }
    for (std::uint32_t index : unit.buffers[0].indices) {
        buffer.indices.push_back(firstVertex + index);
    }
    // The indices already count from the start of the shared buffer; vertexStart and vertexCount
    // mark the range they reach.
    MeshSubPart sub;
    sub.value = material;
    sub.vertexStart = firstVertex;
    sub.vertexCount = static_cast<std::uint32_t>(vertices.size()) - firstVertex;
    sub.indexStart = firstIndex;
    sub.indexCount = static_cast<std::uint32_t>(buffer.indices.size()) - firstIndex;
    result.parts.push_back({node, {}, {}, {sub}});
    MeshNode placed;
    placed.name = node;
    placed.position = centre;
    placed.partIndex = static_cast<std::uint32_t>(result.parts.size() - 1);
    result.nodes.push_back(std::move(placed));
    // The reference points into result.nodes, so fill in further fields before the next Box call,
    // which may move the nodes.
    return result.nodes.back();
}
