#pragma once
// Test support for choppers: box models whose nodes carry a box each (and optionally a turret's
// property text), written as a chopper type's "Body.KXM" below the test folder; camera presets.

#include "core/Format.h"
#include "game/drivers/EntityCamera.h"
#include "render/MeshBuildResult.h"
#include "render/UnitModels.h"

#include <utility>
#include <vector>

struct BoxNode {
    BoxNode(WString nodeName, const Vec3& at, const Vec3& halfExtents, WString properties = {})
        : name(std::move(nodeName)), centre(at), half(halfExtents), text(std::move(properties)) {}

    WString name;
    Vec3 centre;
    Vec3 half;
    WString text; // a turret's NAME=value lines
};

// One buffer of the unit box's vertices scaled per node; every node places its box at its centre.
inline MeshBuildResult BoxModel(const WString& file, const std::vector<BoxNode>& boxes) {
    MeshBuildResult result(file);
    MeshBuildResult::Material material;
    material.name = u"Cars\\kxCarBody.KXS";
    result.materials.push_back(std::move(material));
    const MeshBuildResult unit = MakeUnitBox();
    MeshBuffer buffer;
    buffer.elements = unit.buffers[0].elements;
    buffer.streams.push_back({unit.buffers[0].streams[0].stride, {}});
    for (const BoxNode& box : boxes) {
        std::vector<MeshVertex>& vertices = buffer.streams[0].vertices;
        const auto firstVertex = static_cast<std::uint32_t>(vertices.size());
        const auto firstIndex = static_cast<std::uint32_t>(buffer.indices.size());
        for (MeshVertex vertex : unit.buffers[0].streams[0].vertices) {
            vertex.values[0] *= box.half.x;
            vertex.values[1] *= box.half.y;
            vertex.values[2] *= box.half.z;
            vertices.push_back(vertex);
        }
        for (std::uint32_t index : unit.buffers[0].indices) {
            buffer.indices.push_back(firstVertex + index);
        }
        MeshSubPart sub;
        sub.vertexStart = firstVertex;
        sub.vertexCount = static_cast<std::uint32_t>(vertices.size()) - firstVertex;
        sub.indexStart = firstIndex;
        sub.indexCount = static_cast<std::uint32_t>(buffer.indices.size()) - firstIndex;
        result.parts.push_back({box.name, {}, {}, {sub}});
        MeshNode node;
        node.name = box.name;
        node.secondName = box.text;
        node.position = box.centre;
        node.partIndex = static_cast<std::uint32_t>(result.parts.size() - 1);
        result.nodes.push_back(node);
    }
    if (!boxes.empty()) {
        result.buffers.push_back(std::move(buffer));
    }
    return result;
}

// "Choppers\<type>\Body.KXM" of the boxes; true when written.
inline bool WriteChopperModel(const WString& type, const std::vector<BoxNode>& boxes) {
    return BoxModel(FormatW(u"Choppers\\%s\\Body.KXM", type), boxes).Save();
}

// A preset with its offset and look-at.
inline kxCamMode Preset(const Vec3& offset, const Vec3& lookAt) {
    kxCamMode preset;
    preset.offset = offset;
    preset.lookAt = lookAt;
    return preset;
}
