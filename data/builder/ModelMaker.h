#pragma once
// The demo content's box models: one buffer of position, normal and texture coordinate vertices, every
// box a part placed by its node, nodes with turret property texts, marker nodes, tags and lights.

#include "render/MeshBuildResult.h"
#include "render/UnitModels.h"

#include <cstdint>
#include <string>
#include <utility>

// One buffer of position, normal and texture coordinate vertices (none until the first box); every box
// a part placed by a node.
class ModelMaker {
public:
    explicit ModelMaker(const WString& name) : result(name) {}

    // A material of the shader with one texture parameter; its index.
    std::uint32_t Material(const WString& shader, const WString& parameter, const std::string& texture) {
        MeshBuildResult::Material material;
        material.name = shader;
        NamedBlob blob;
        blob.name = parameter;
        blob.value = 1;
        blob.data.SetCount(static_cast<std::uint32_t>(texture.size()),
                           reinterpret_cast<const std::uint8_t*>(texture.data()));
        material.parameters.push_back(std::move(blob));
        result.materials.push_back(std::move(material));
        return static_cast<std::uint32_t>(result.materials.size() - 1);
    }

    // A box of the half extents about its node's origin; the node sits at `centre`. Texture
    // coordinates run over [0, 1], v moved by `vOffset`.
    void Box(const WString& node, std::uint32_t material, const Vec3& centre, const Vec3& half,
             float vOffset = 0.0f) {
        if (result.buffers.empty()) {
            MeshBuffer buffer;
            buffer.elements = {
                {0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
            buffer.streams.push_back({32, {}});
            result.buffers.push_back(std::move(buffer));
        }
        MeshBuffer& buffer = result.buffers[0];
        std::vector<MeshVertex>& vertices = buffer.streams[0].vertices;
        const MeshBuildResult unit = MakeUnitBox();
        const auto firstVertex = static_cast<std::uint32_t>(vertices.size());
        const auto firstIndex = static_cast<std::uint32_t>(buffer.indices.size());
        for (MeshVertex vertex : unit.buffers[0].streams[0].vertices) {
            vertex.values[0] *= half.x;
            vertex.values[1] *= half.y;
            vertex.values[2] *= half.z;
            vertex.values[7] += vOffset;
            vertices.push_back(vertex);
        }
        for (std::uint32_t index : unit.buffers[0].indices) {
            buffer.indices.push_back(firstVertex + index);
        }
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
        result.nodes.push_back(placed);
    }

    // A box whose node carries a turret's property text.
    void Turret(const WString& node, std::uint32_t material, const Vec3& centre, const Vec3& half,
                const WString& text) {
        Box(node, material, centre, half);
        result.nodes.back().secondName = text;
    }
    // A node without a mesh.
    void Marker(const WString& node, const Vec3& position, const Quat& rotation) {
        MeshNode marker;
        marker.name = node;
        marker.position = position;
        marker.rotation = rotation;
        result.nodes.push_back(marker);
    }

    void Tag(const WString& name, const Vec3& position, const Vec3& second) {
        result.namedPairs.push_back({name, position, second});
    }
    void Tag(const WString& name, const Vec3& position) { Tag(name, position, position); }

    // A light node: type 0 omni, 3 spot; range, shadow flag and shadow-map size.
    void Light(const WString& name, std::uint32_t type, const Vec3& position, const Quat& rotation,
               const Vec4& colour, float range, bool shadow) {
        MeshLight light;
        light.name = name;
        light.type = type;
        light.position = position;
        light.rotation = rotation;
        light.firstColour = colour;
        light.secondColour = colour;
        light.further[2] = 0.5f;
        light.further[3] = range;
        light.flag = shadow;
        light.extra[0] = shadow ? 256u : 0u;
        light.extra[1] = shadow ? 256u : 0u;
        result.lights.push_back(light);
    }

    MeshBuildResult result;
};
