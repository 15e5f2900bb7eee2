#pragma once
// Test and demo support: a room of six inward walls about the origin, each its own colour and marked
// near the top right as seen from the centre in the cube layout (+X with +Y up and -Z right, +Y with
// -Z up and +X right ...), so that a cube-map capture of it shows each face's place and turn. Vertices
// are a position, a colour (in the normal's place) and an unused texture coordinate; both windings are
// drawn. The demo content's "kxCubeRoom.KXS" draws it.

#include "core/Math.h"
#include "render/MeshBuildResult.h"

#include <cstdint>
#include <vector>

struct CubeRoomWall {
    Vec3 forward;
    Vec3 up;
    Vec3 right;
    Vec3 colour;
};

// In the cube texture's face order.
inline const CubeRoomWall CUBE_ROOM_WALLS[6] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}},
    {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}},  {{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}, {0, 1, 1}},
};

// The walls at `halfSize` from the origin, the marks (black) over right and up from 0.3 to 0.8 of it.
inline MeshBuildResult MakeCubeRoom(const WString& fileName, const WString& shaderName, float halfSize) {
    MeshBuildResult result(fileName);
    MeshBuffer buffer;
    // FLOAT3 position, FLOAT3 colour (as the normal), FLOAT2 texture coordinate 0.
    buffer.elements = {{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    auto quad = [&](const CubeRoomWall& wall, float distance, float low, float high, const Vec3& colour) {
        const auto first = static_cast<std::uint32_t>(vertices.size());
        const float corners[4][2] = {{low, low}, {low, high}, {high, high}, {high, low}};
        for (const auto& c : corners) {
            const Vec3 p =
                Vec3Add(Vec3Scale(wall.forward, distance),
                        Vec3Add(Vec3Scale(wall.right, c[0] * halfSize), Vec3Scale(wall.up, c[1] * halfSize)));
            vertices.push_back({{p.x, p.y, p.z, colour.x, colour.y, colour.z, 0.0f, 0.0f}});
        }
        indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3, first,
                                       first + 2, first + 1, first, first + 3, first + 2});
    };
    for (const CubeRoomWall& wall : CUBE_ROOM_WALLS) {
        quad(wall, halfSize, -1.0f, 1.0f, wall.colour);
        quad(wall, halfSize * 0.98f, 0.3f, 0.8f, {0.0f, 0.0f, 0.0f});
    }
    MeshSubPart sub;
    sub.vertexCount = static_cast<std::uint32_t>(vertices.size());
    sub.indexCount = static_cast<std::uint32_t>(indices.size());
    buffer.streams.push_back({32, std::move(vertices)});
    buffer.indices = std::move(indices);
    result.buffers.push_back(std::move(buffer));
    MeshBuildResult::Material material;
    material.name = shaderName;
    result.materials.push_back(material);
    result.parts.push_back({u"Room", {}, {}, {sub}});
    MeshNode node;
    node.name = u"Room";
    node.partIndex = 0;
    result.nodes.push_back(node);
    return result;
}
