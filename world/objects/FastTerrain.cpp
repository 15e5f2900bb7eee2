/*
 * Lays out one flat grid whose spacing grows away from its origin, and draws it in pass 18 turned
 * to the nearest quarter turn of the view. The constructor does the heavy work: it loads shaders
 * and textures, fills the vertex and index buffers and turns the height texture into a triangle
 * mesh for physics. Rendering then only replaces the world matrix and issues one draw call.
 * Without a video device the object still holds a physics geom, but an empty one, and rendering
 * returns early.
 */
#include "world/objects/FastTerrain.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/physics/PhysicsGeom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

const RegistryName kxFastTerrainName("kxFastTerrain");

namespace {

constexpr std::int32_t TERRAIN_PASS = 18;
constexpr float TERRAIN_EXTENT = 19941.5f;
constexpr float TERRAIN_OFFSET = 19.5f;
constexpr float HEIGHT_SCALE = 3000.0f;
// Takes the place of a texel's height on the outermost ring and is scaled like one, so the physics
// mesh's rim stands at 10 * 3000 = 30000.
constexpr float BORDER_HEIGHT = 10.0f;
constexpr std::uint8_t FAST_TERRAIN_DECL_FLOAT4 = 3;

struct Offset {
    std::int32_t offset;
    std::int32_t sign;
    std::int32_t step;
};

// The column offsets run -174..175; the rows -34..314, rows 34 and 35 both at 0.
Offset ColumnOffset(std::int32_t c) {
    const std::int32_t dx = c - 174;
    return {dx, dx >= 0 ? 1 : -1, LodStep(std::abs(dx), 175)};
}

// The grid is lopsided, with 34 rows on the negative side and 316 on the other, so each side
// passes its own size. A quarter is 8.75 rows on the short side, where the spacing doubles from
// distance 9, and 78.75 on the long side, where it doubles from 79.
Offset RowOffset(std::int32_t r) {
    const std::int32_t dz = r <= 34 ? r - 34 : r - 35;
    return {dz, dz >= 0 ? 1 : -1, dz >= 0 ? LodStep(dz, 315) : LodStep(-dz, 35)};
}

} // namespace

// Takes quarters of `size` off the distance, dropping the fraction, and doubles the step for each.
// With size 175 a quarter is 43.75: distance 100 shrinks to 56 and then 12, which gives step 4. A
// distance of 0 or less gives 1. `size` must be positive, since a quarter of 0 would never bring a
// positive distance down.
std::int32_t LodStep(std::int32_t distance, std::int32_t size, float* asFloat) {
    const float band = static_cast<float>(size) * 0.25f;
    std::int32_t step = 1;
    std::int32_t d = distance;
    while (band < static_cast<float>(d)) {
        d = static_cast<std::int32_t>(static_cast<float>(d) - band);
        step *= 2;
    }
    if (asFloat != nullptr) {
        *asFloat = static_cast<float>(step);
    }
    return step;
}

// Places rows and columns by running sums of their steps, which count down to 0 on the negative
// side and up again on the other; the sign then makes the first part negative. The line at offset
// -1 lands on 0, so rows 32 to 35 come out at z -39, 0, 39 and 78, and the two rows of offset 0
// stay apart.
std::vector<TerrainGridVertex> kxFastTerrain::GridVertices() {
    // Each accumulator starts at the sum of the steps on its negative side, so the positions run
    // evenly through 0 at the origin.
    std::int32_t columnStart = 0;
    for (std::int32_t c = 0; c < GRID; ++c) {
        const Offset column = ColumnOffset(c);
        if (column.offset < 0) {
            columnStart += column.step;
        }
    }
    std::int32_t rowAccumulator = 0;
    for (std::int32_t r = 0; r < GRID; ++r) {
        const Offset row = RowOffset(r);
        if (row.offset < 0) {
            rowAccumulator += row.step;
        }
    }
    std::vector<TerrainGridVertex> vertices;
    vertices.reserve(VERTEX_COUNT);
    for (std::int32_t r = 0; r < GRID; ++r) {
        const Offset row = RowOffset(r);
        rowAccumulator += row.sign * row.step;
        const float z = static_cast<float>(row.sign * rowAccumulator) * CELL;
        std::int32_t columnAccumulator = columnStart;
        for (std::int32_t c = 0; c < GRID; ++c) {
            const Offset column = ColumnOffset(c);
            columnAccumulator += column.sign * column.step;
            const float x = static_cast<float>(column.sign * columnAccumulator) * CELL;
            vertices.push_back({x, z, static_cast<float>(column.step), static_cast<float>(row.step)});
        }
    }
    return vertices;
}

// Relies on the order GridVertices pushes in: vertex r * 350 + c is column c of row r. The first
// cell gives 0, 350, 351 and 0, 351, 1. The 122500 vertices are more than 16-bit indices can
// address, hence the 32-bit ones.
std::vector<std::uint32_t> kxFastTerrain::GridIndices() {
    std::vector<std::uint32_t> indices;
    indices.reserve(INDEX_COUNT);
    for (std::uint32_t r = 0; r + 1 < GRID; ++r) {
        std::uint32_t c = GRID * r;
        for (std::uint32_t column = 0; column + 1 < GRID; ++column, ++c) {
            indices.insert(indices.end(), {c, c + GRID, c + GRID + 1, c, c + GRID + 1, c + 1});
        }
    }
    return indices;
}

// Makes one vertex per texel, its height the mean of the four channels times 3000, so a mean of
// 0.5 gives 1500. Both lists are emptied first, so unusable input leaves them empty, which the
// constructor takes as nothing to build. Two texels each way are the minimum because the
// coordinates divide by width - 1 and height - 1.
void kxFastTerrain::BuildMesh(const std::uint8_t* texels, std::int32_t width, std::int32_t height,
                              std::int32_t pitch, std::vector<Vec3>& vertices,
                              std::vector<std::uint32_t>& triangles) {
    vertices.clear();
    triangles.clear();
    if (texels == nullptr || width < 2 || height < 2) {
        return;
    }
    vertices.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = texels + static_cast<std::ptrdiff_t>(y) * pitch;
        for (std::int32_t x = 0; x < width; ++x) {
            float channels[4];
            std::memcpy(channels, row + static_cast<std::ptrdiff_t>(x) * 16, sizeof channels);
            const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            const float h =
                border ? BORDER_HEIGHT : (channels[0] + channels[1] + channels[2] + channels[3]) * 0.25f;
            const float u = Clamp(static_cast<float>(x) / static_cast<float>(width - 1), 0.0f, 1.0f);
            const float v = Clamp(static_cast<float>(y) / static_cast<float>(height - 1), 0.0f, 1.0f);
            vertices.push_back(
                {u * TERRAIN_EXTENT + TERRAIN_OFFSET, HEIGHT_SCALE * h, v * TERRAIN_EXTENT + TERRAIN_OFFSET});
        }
    }
    const auto w = static_cast<std::uint32_t>(width);
    triangles.reserve(static_cast<std::size_t>(width - 1) * static_cast<std::size_t>(height - 1) * 6);
    for (std::uint32_t y = 0; y + 1 < static_cast<std::uint32_t>(height); ++y) {
        for (std::uint32_t x = 0; x + 1 < w; ++x) {
            const std::uint32_t b = y * w + x;
            triangles.insert(triangles.end(), {b, b + w, b + w + 1, b, b + w + 1, b + 1});
        }
    }
}

// Snaps to the stronger of the two horizontal axes: x -0.8 with z 0.6 gives (-1, 0, 0). Equal
// magnitudes go to z.
Vec3 kxFastTerrain::FacingDirection(const Matrix44& view) {
    const float a = view.At(2, 0);
    const float c = view.At(2, 2);
    if (std::fabs(a) > std::fabs(c)) {
        return {SignOf(a), 0.0f, 0.0f};
    }
    return {0.0f, 0.0f, SignOf(c)};
}

kxFastTerrain::kxFastTerrain(WorldGame& game, ShaderVarSet* parent) {
    using Table = HandlerTable<kxFastTerrain>;
    // The table belongs to the class, so it is filled once for all objects. The size check keeps a
    // short payload from being read as a context.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxFastTerrain& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
    });
    variables.SetParent(parent);
    worldId = variables.AddVariable(u"World", 3, false, true);
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device != nullptr) {
        terrainShader.reset(device->LoadShader(u"kxFastTerrain.KXS", VarTree()));
        renderShader.reset(device->LoadShader(u"kxRenderFastTerrain.KXS", VarTree()));
        for (ShaderInstance* shader : {terrainShader.get(), renderShader.get()}) {
            if (shader != nullptr) {
                shader->SetParent(&variables);
            }
        }
        heightTexture.reset(device->LoadTexture(u"Menu\\Images\\Terrain.dds"));
        normalTexture.reset(device->LoadTexture(u"Menu\\Images\\TerrainNormals.dds"));
        // Layer textures belong to their variables.
        auto own = [&](const WString& variable, const WString& file) {
            variables.SetPointer(variables.AddVariable(variable, SHADER_VAR_TEXTURE, false, false),
                                 device->LoadTexture(file));
        };
        own(u"Terrain0", u"TerrainLayers.KXT");
        for (int i = 0; i < 4; ++i) {
            own(FormatW(u"Tex%d", i), FormatW(u"Tex%d.KXT", i));
        }
        own(u"Tex10", u"Detail.KXT");
        // The heightTexture and normalTexture members own these two; the variables only point at
        // them.
        variables.SetPointer(variables.AddVariable(u"Tex9", SHADER_VAR_TEXTURE, false, true),
                             heightTexture.get());
        variables.SetPointer(variables.AddVariable(u"TerrainNormals", SHADER_VAR_TEXTURE, false, true),
                             normalTexture.get());

        const std::vector<TerrainGridVertex> grid = GridVertices();
        vertexBuffer.reset(device->CreateVertexBuffer(sizeof(TerrainGridVertex), VERTEX_COUNT, false, true));
        if (vertexBuffer != nullptr) {
            if (void* bytes = vertexBuffer->Lock({0, VERTEX_COUNT}, 0)) {
                std::memcpy(bytes, grid.data(), grid.size() * sizeof(TerrainGridVertex));
                vertexBuffer->Unlock();
            }
        }
        const std::vector<std::uint32_t> indices = GridIndices();
        indexBuffer.reset(device->CreateIndexBuffer(INDEX_COUNT, VERTEX_COUNT, false, true));
        if (indexBuffer != nullptr) {
            if (void* bytes = indexBuffer->Lock({0, INDEX_COUNT}, 0)) {
                std::memcpy(bytes, indices.data(), indices.size() * sizeof(std::uint32_t));
                indexBuffer->Unlock();
            }
        }
        vertexFormat.reset(device->CreateVertexFormat({{0, 0, FAST_TERRAIN_DECL_FLOAT4, 0, 0, 0}}));
    }

    // Made even without a device or usable heights, so the code below can set it up in every case;
    // it then simply has no triangles.
    geom = new TriMeshGeom();
    VideoResource* heights = heightTexture.get();
    if (heights == nullptr || heights->GetFormat() != PIXEL_A32B32G32R32F) {
        LogPrintf("Terrain: the height texture is not 32-bit float RGBA; the terrain has no physics mesh");
    } else {
        const auto width = static_cast<std::int32_t>(heights->GetWidth());
        const auto height = static_cast<std::int32_t>(heights->GetHeight());
        const LockedRect locked = heights->Lock({0, 0, width, height}, 0);
        if (locked.bits != nullptr && locked.pitch >= width * 16) {
            BuildMesh(static_cast<const std::uint8_t*>(locked.bits), width, height, locked.pitch,
                      geom->Vertices(), geom->Triangles());
        } else {
            LogPrintf("Terrain: the height texture cannot be read; the terrain has no physics mesh");
        }
        // The lock is also released when the pitch was refused. BuildMesh has copied the heights
        // by now, so the mesh does not need the texture's memory.
        if (locked.bits != nullptr) {
            heights->Unlock(0);
        }
    }
    geom->owner = this;
    geom->SetCategoryBits(1);
    geom->SetCollideBits(0);
    if (!geom->Vertices().empty()) {
        geom->Build();
    }
    if (game.physics != nullptr) {
        geom->AddToSpace(game.physics);
    }
}

kxFastTerrain::~kxFastTerrain() {
    // The geom is the one resource here held by a raw pointer. The shaders are destroyed before
    // `variables`, their parent, because they are declared after it.
    delete geom;
}

void kxFastTerrain::OnRender(const RenderPassContext& context) {
    if (context.pass != TERRAIN_PASS || context.techniqueKey != 0 || context.camera == nullptr) {
        return;
    }
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr || renderShader == nullptr || vertexBuffer == nullptr || indexBuffer == nullptr) {
        return;
    }
    const Vec3 forward = FacingDirection(context.camera->View);
    const Vec3 right = Vec3Cross(VEC3_UP, forward);
    world = MATRIX44_IDENTITY;
    // As rows of the matrix these send the grid's z axis to `forward`, so the long side of the
    // grid lies that way. The matrix holds a turn only, no translation.
    const Vec3 rows[3] = {right, VEC3_UP, forward};
    // A zero direction would flatten the grid to a line, so the identity stays in that case.
    if (forward.x != 0.0f || forward.z != 0.0f) {
        for (int r = 0; r < 3; ++r) {
            world.At(r, 0) = rows[r].x;
            world.At(r, 1) = rows[r].y;
            world.At(r, 2) = rows[r].z;
        }
    }
    const Matrix44 transposed = Matrix44Transpose(world);
    variables.SetMatrix(worldId, &transposed);
    device->SetVertexFormat(vertexFormat.get());
    device->SetStreamSource(0, vertexBuffer.get());
    device->SetIndexBuffer(indexBuffer.get());
    device->SetShader(renderShader.get(), 0, 0);
    device->DrawIndexed({0, static_cast<std::int32_t>(INDEX_COUNT)},
                        {0, static_cast<std::int32_t>(VERTEX_COUNT)}, PRIMITIVE_TRIANGLE_LIST);
}
