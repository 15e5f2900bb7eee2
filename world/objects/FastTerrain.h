#pragma once
// kxFastTerrain: a height-field terrain drawn in pass 18 as one fixed grid whose vertices the vertex
// shader lifts from a float height texture, densest at its origin and turned in quarter turns toward
// the camera; backed by a physics mesh built from the same heights. Nothing in the game makes one; it
// is whole in itself for whoever adds it to a scene. Main thread.

#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"

#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class TriMeshGeom;
class VertexBuffer;
class VertexFormat;
class VideoResource;
class WorldGame;
struct RenderPassContext;

extern const RegistryName kxFastTerrainName;

// The grid's spacing: 1 within a quarter of `size` of the origin, doubling every further quarter.
std::int32_t LodStep(std::int32_t distance, std::int32_t size, float* asFloat = nullptr);

// One grid vertex: its position on the plane and the spacings of its column and row.
struct TerrainGridVertex {
    float x, z, columnStep, rowStep;
};
static_assert(sizeof(TerrainGridVertex) == 16);

class kxFastTerrain : public EngineObject<kxFastTerrain, MessageHandler, kxFastTerrainName> {
public:
    static constexpr std::int32_t GRID = 350;
    static constexpr std::uint32_t VERTEX_COUNT = GRID * GRID;
    static constexpr std::uint32_t INDEX_COUNT = (GRID - 1) * (GRID - 1) * 6;
    static constexpr float CELL = 39.0f;

    // The grid, the textures and the physics mesh in the world's space; the game is not kept.
    kxFastTerrain(WorldGame& game, ShaderVarSet* parent);
    ~kxFastTerrain() override;

    // Pass 18 with the default technique only.
    void OnRender(const RenderPassContext& context);

    // The grid's vertices and indices, as the buffers hold them.
    static std::vector<TerrainGridVertex> GridVertices();
    static std::vector<std::uint32_t> GridIndices();
    // The physics mesh of w x h texels of four floats (rows `pitch` bytes apart) into the geom's lists.
    static void BuildMesh(const std::uint8_t* texels, std::int32_t width, std::int32_t height,
                          std::int32_t pitch, std::vector<Vec3>& vertices,
                          std::vector<std::uint32_t>& triangles);
    // The quarter turn the grid faces for a view matrix: its third row's larger of x and z, by sign.
    static Vec3 FacingDirection(const Matrix44& view);

    ShaderVarSet variables;
    std::unique_ptr<ShaderInstance> terrainShader;
    std::unique_ptr<ShaderInstance> renderShader;
    std::unique_ptr<VideoResource> heightTexture;
    std::unique_ptr<VideoResource> normalTexture;
    std::uint32_t worldId = NO_VARIABLE_ID;
    std::unique_ptr<VertexBuffer> vertexBuffer;
    std::unique_ptr<IndexBuffer> indexBuffer;
    std::unique_ptr<VertexFormat> vertexFormat;
    TriMeshGeom* geom = nullptr;
    Matrix44 world = MATRIX44_IDENTITY;
};
