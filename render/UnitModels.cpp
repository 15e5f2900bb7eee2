/*
 * Generates a box and a sphere as vertex and index lists, saves them as model files and keeps the
 * loaded models in two global pointers. Both generators hand their lists to UnitModel, which wraps
 * them in one buffer, material, part and node. LoadUnitModels opens the files by the same names
 * the generators give their results, so the names must change together.
 */
#include "render/UnitModels.h"

#include "render/Geometry.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"

#include <cmath>
#include <numbers>

Model* UnitBoxModel = nullptr;
Model* UnitSphereModel = nullptr;

namespace {

constexpr int SPHERE_SLICES = 16;
constexpr int SPHERE_STACKS = 12;

// The eight floats must keep this order, since UnitModel declares the position at byte 0, the
// normal at 12 and the texture coordinate at 24.
MeshVertex Vertex(const Vec3& p, const Vec3& n, float u, float v) {
    return {{p.x, p.y, p.z, n.x, n.y, n.z, u, v}};
}

} // namespace

MeshBuildResult UnitModel(const WString& name, const WString& partName, std::vector<MeshVertex> vertices,
                          std::vector<std::uint32_t> indices) {
    MeshBuildResult result(name);
    MeshBuffer buffer;
    // FLOAT3 position, FLOAT3 normal, FLOAT2 texture coordinate 0.
    buffer.elements = {{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
    MeshSubPart sub;
    // The counts are taken before the vectors are moved into the buffer, after which their sizes
    // can no longer be relied on.
    sub.vertexCount = static_cast<std::uint32_t>(vertices.size());
    sub.indexCount = static_cast<std::uint32_t>(indices.size());
    // 32 is the stride in bytes: eight floats of four bytes.
    buffer.streams.push_back({32, std::move(vertices)});
    buffer.indices = std::move(indices);
    result.buffers.push_back(std::move(buffer));
    MeshBuildResult::Material material;
    material.name = u"kxUnitModel.KXS";
    result.materials.push_back(material);
    result.parts.push_back({partName, {}, {}, {sub}});
    MeshNode node;
    node.name = partName;
    node.partIndex = 0;
    result.nodes.push_back(node);
    return result;
}

MeshBuildResult MakeUnitBox() {
    // Four corners per face, each face with its own normal; wound clockwise on screen seen from outside
    // (the default culling's front faces).
    const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    for (const Vec3& n : normals) {
        // Two axes across the face: s x t = n.
        const Vec3 s = std::fabs(n.y) > 0.5f ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
        // The choice of s is never parallel to n, so t has unit length. For n = (1, 0, 0), s is
        // (0, 1, 0) and t is (0, 0, 1), and the first corner is (1, -1, -1).
        const Vec3 t = Vec3Cross(n, s);
        // Indices count from the start of the whole list: the second face begins at 4 and gets the
        // triangles 4, 6, 5 and 4, 7, 6.
        const auto first = static_cast<std::uint32_t>(vertices.size());
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        for (const auto& c : corners) {
            const Vec3 p = Vec3Add(n, Vec3Add(Vec3Scale(s, c[0]), Vec3Scale(t, c[1])));
            vertices.push_back(Vertex(p, n, (c[0] + 1) / 2, (c[1] + 1) / 2));
        }
        // The corners turn clockwise about n in a right-handed frame, which the left-handed view shows
        // counter-clockwise: the triangles take them in the other order.
        indices.insert(indices.end(), {first, first + 2, first + 1, first, first + 3, first + 2});
    }
    return UnitModel(u"Models\\UnitBox.KXM", u"UnitBox", std::move(vertices), std::move(indices));
}

MeshBuildResult MakeUnitSphere() {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    for (int stack = 0; stack <= SPHERE_STACKS; ++stack) {
        const float v = static_cast<float>(stack) / SPHERE_STACKS;
        const float polar = v * std::numbers::pi_v<float>;
        // Both loops include their end value, giving 13 rings of 17 vertices. The last vertex of a
        // ring repeats the first one's place with u = 1 instead of 0, so the last slice does not
        // run the texture backwards.
        for (int slice = 0; slice <= SPHERE_SLICES; ++slice) {
            const float u = static_cast<float>(slice) / SPHERE_SLICES;
            const float azimuth = u * 2.0f * std::numbers::pi_v<float>;
            const Vec3 n{std::sin(polar) * std::cos(azimuth), std::cos(polar),
                         std::sin(polar) * std::sin(azimuth)};
            // With radius 1 about the origin, the position is also the outward normal.
            vertices.push_back(Vertex(n, n, u, v));
        }
    }
    const std::uint32_t row = SPHERE_SLICES + 1;
    for (std::uint32_t stack = 0; stack < SPHERE_STACKS; ++stack) {
        for (std::uint32_t slice = 0; slice < SPHERE_SLICES; ++slice) {
            const std::uint32_t a = stack * row + slice;
            const std::uint32_t b = a + row;
            // For stack 1, slice 2, a is 19 and b is 36, giving 19, 20, 37 and 19, 37, 36. At each
            // pole one triangle of the pair shrinks to practically no area, as two of its corners
            // meet there.
            indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    }
    return UnitModel(u"Models\\UnitSphere.KXM", u"UnitSphere", std::move(vertices), std::move(indices));
}

bool WriteUnitModels() {
    // Both saves run before the results are combined, so a failed box does not keep the sphere
    // from being written.
    const bool box = MakeUnitBox().Save();
    const bool sphere = MakeUnitSphere().Save();
    return box && sphere;
}

void LoadUnitModels() {
    // Frees the earlier pair first, so that loading again does not leak it.
    FreeUnitModels();
    UnitBoxModel = new Model(u"Models\\UnitBox.KXM");
    UnitSphereModel = new Model(u"Models\\UnitSphere.KXM");
}

void FreeUnitModels() {
    delete UnitSphereModel;
    // Clearing the pointers makes a repeated call harmless, as deleting null does nothing.
    UnitSphereModel = nullptr;
    delete UnitBoxModel;
    UnitBoxModel = nullptr;
}
