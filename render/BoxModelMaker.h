#pragma once
// Models made of boxes, for the content builder and the tests' own models: one buffer of 32-byte
// vertices (position, normal, texture coordinate), made at the first box; each box the unit box scaled,
// a part of its own placed by a node, wound as the unit box (front faces clockwise on screen, seen from
// outside).

#include "core/EngineString.h"
#include "core/Math.h"
#include "render/MeshBuildResult.h"

#include <cstdint>
#include <string>

class BoxModelMaker {
public:
    explicit BoxModelMaker(const WString& name) : result(name) {}

    // A material of the shader with (r, g, b, 1) as its "WorldColour"; its index.
    std::uint32_t ColourMaterial(const WString& shader, float r, float g, float b);
    // A material of the shader with one texture parameter naming the file; its index.
    std::uint32_t TextureMaterial(const WString& shader, const WString& parameter,
                                  const std::string& texture);
    // A box of the half extents about its node's origin, a part and a node named `node`; the node sits
    // at `centre`. Texture coordinates run over [0, 1], v moved by `vOffset`. The node, for more fields.
    MeshNode& Box(const WString& node, std::uint32_t material, const Vec3& centre, const Vec3& half,
                  float vOffset = 0.0f);

    MeshBuildResult result;
};
