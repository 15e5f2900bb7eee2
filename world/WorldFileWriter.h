#pragma once
// Writes the sections of a world file (".KXW") from plain records into a byte buffer, in the
// order the world reads them. Link and vertex indices are written as given.

#include "core/Math.h"

#include <cstdint>
#include <string>
#include <vector>

struct WorldRoadNodeRecord {
    std::uint32_t id = 0;
    Vec3 position;
    bool bounded = true;
    std::vector<std::uint32_t> links;
    std::uint32_t tag = 0;
};

struct WorldPathNodeRecord {
    Vec3 position;
    std::vector<std::uint32_t> links;
};

struct WorldConnectionNodeRecord {
    Vec3 position;
    float value = 0.0f;
    std::vector<std::uint32_t> links;
};

struct WorldDecorouteRecord {
    std::uint32_t model = 0;
    std::vector<std::uint32_t> points;
};

struct WorldVertexElementRecord {
    std::uint16_t stream = 0;
    std::uint16_t offset = 0;
    std::uint8_t type = 2; // three floats
    std::uint8_t method = 0;
    std::uint8_t usage = 0;
    std::uint8_t usageIndex = 0;
};

// Vertex buffers of `stride` bytes a vertex; each buffer's bytes hold whole vertices.
struct WorldStreamSetRecord {
    std::vector<WorldVertexElementRecord> elements;
    std::uint32_t stride = 12;
    std::vector<std::string> buffers;
    std::vector<std::uint32_t> indices;
};

struct WorldMaterialParamRecord {
    std::string name;
    // 1: a texture name; else the value's bytes.
    std::uint32_t kind = 0;
    std::string value;
};

struct WorldMaterialRecord {
    std::string shader;
    std::string technique = "Default";
    std::vector<WorldMaterialParamRecord> parameters;
};

struct WorldMeshPartRecord {
    std::uint32_t streamSet = 0;
    std::uint32_t material = 0;
    std::uint32_t minVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t indexStart = 0;
    std::uint32_t indexCount = 0;
};

struct WorldMeshRecord {
    Box box;
    std::uint32_t value = 0;
    std::vector<WorldMeshPartRecord> parts;
};

struct WorldPlacedRecord {
    std::string name;
    // The properties file below "Maps\Properties\".
    std::string properties;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t mesh = 0;
    std::uint32_t firstTriangle = 0;
    std::uint32_t triangleCount = 0;
};

struct WorldMarkerRecord {
    std::string name;
    Vec3 a;
    Vec3 b;
};

struct WorldPointRecord {
    std::string name;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

struct WorldLightRecord {
    std::string name;
    // 0 omni, 2 directional, 3 spot.
    std::uint32_t type = 0;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec4 diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4 specular{1.0f, 1.0f, 1.0f, 1.0f};
    float innerAngle = 30.0f; // degrees
    float outerAngle = 45.0f;
    float zNear = 1.0f;
    float zFar = 1000.0f;
    std::int8_t shadowMode = 0;
    std::uint32_t shadowWidth = 0;
    std::uint32_t shadowHeight = 0;
};

class WorldFileWriter {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U32(std::uint32_t v);
    void F32(float v);
    void Vec(const Vec3& v);
    // u32 count, then one byte a character.
    void String(const std::string& text);

    // "KX2", a reserved u32, the version, a reserved u32.
    void Header(std::uint32_t version = 5);
    void Collision(const std::vector<Vec3>& vertices, const std::vector<std::uint32_t>& triangleCorners,
                   const float worldBox[6]);
    void RoadNet(const std::vector<WorldRoadNodeRecord>& nodes);
    void PathNodes(const std::vector<WorldPathNodeRecord>& nodes);
    void ConnectionNet(const std::vector<WorldConnectionNodeRecord>& nodes);
    void Decoroutes(const std::vector<WorldDecorouteRecord>& routes);
    // The drawn world's models: stream sets, materials and meshes.
    void StreamSets(const std::vector<WorldStreamSetRecord>& sets);
    void Materials(const std::vector<WorldMaterialRecord>& materials);
    void Meshes(const std::vector<WorldMeshRecord>& meshes);
    // The last four sections: placed objects, markers, points and world lights.
    void PlacedObjects(const std::vector<WorldPlacedRecord>& objects);
    void Markers(const std::vector<WorldMarkerRecord>& markers);
    void Points(const std::vector<WorldPointRecord>& points);
    void Lights(const std::vector<WorldLightRecord>& lights);
    void Quaternion(const Quat& q);

    std::vector<unsigned char> bytes;
};
