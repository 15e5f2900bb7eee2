#pragma once
// The demo content's box models: boxes placed by their nodes, nodes with turret property texts, marker
// nodes, tags and lights.

#include "render/BoxModelMaker.h"

#include <cstdint>

// Boxes, markers, tags and lights of a car's, a chopper's or a weapon's model.
class ModelMaker : public BoxModelMaker {
public:
    using BoxModelMaker::BoxModelMaker;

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
};
