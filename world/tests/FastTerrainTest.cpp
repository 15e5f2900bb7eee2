// The terrain: its spacing rule, grid and indices, the physics mesh of a height field, the facing
// rule, and drawing only in pass 18.

#include "world/objects/FastTerrain.h"

#include "core/tests/LogCapture.h"
#include "world/physics/PhysicsGeom.h"
#include "world/tests/GameWorldFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// The step doubles with each quarter of the size, as 1 << (4 * distance / size) in whole numbers.
// For size 175, distance 43 gives 172 / 175 = 0 and step 1, while 44 gives 176 / 175 = 1 and step
// 2.
TEST(FastTerrainGridTest, LodStepKeepsOneNearTheOriginAndDoublesOutward) {
    const struct {
        std::int32_t distance, size, step;
    } cases[] = {{0, 175, 1}, {43, 175, 1}, {44, 175, 2}, {88, 175, 4}, {174, 175, 8}, {8, 35, 1},
                 {9, 35, 2},  {34, 35, 8},  {78, 315, 1}, {79, 315, 2}, {314, 315, 8}, {0, 35, 1}};
    for (const auto& c : cases) {
        float asFloat = 0.0f;
        EXPECT_EQ(LodStep(c.distance, c.size, &asFloat), c.step) << c.distance << " of " << c.size;
        EXPECT_EQ(asFloat, static_cast<float>(c.step));
    }
}

TEST(FastTerrainGridTest, TheGridRunsEvenlyThroughItsOrigin) {
    const std::vector<TerrainGridVertex> grid = kxFastTerrain::GridVertices();
    // 350 rows of 350 vertices. The origin is at column 173 but at row 33, so only 33 rows lie on
    // the negative z side and 316 on the other.
    ASSERT_EQ(grid.size(), 122500u);
    auto at = [&](int row, int column) { return grid[350 * row + column]; };
    EXPECT_EQ(at(0, 173).x, 0.0f);
    EXPECT_EQ(at(0, 174).x, 39.0f);
    EXPECT_EQ(at(0, 172).x, -39.0f);
    EXPECT_EQ(at(33, 0).z, 0.0f);
    EXPECT_EQ(at(34, 0).z, 39.0f);
    EXPECT_EQ(at(32, 0).z, -39.0f);
    // The far columns step by 8 and the last rows of either side too.
    EXPECT_EQ(at(0, 0).columnStep, 8.0f);
    EXPECT_EQ(at(0, 349).columnStep, 8.0f);
    EXPECT_EQ(at(0, 0).rowStep, 8.0f);
    EXPECT_EQ(at(349, 0).rowStep, 8.0f);
    EXPECT_EQ(at(100, 174).columnStep, 1.0f);
    EXPECT_EQ(at(100, 174).x - at(100, 173).x, 39.0f);
    EXPECT_EQ(at(100, 1).x - at(100, 0).x, 8.0f * 39.0f);
    EXPECT_EQ(at(2, 5).x, at(300, 5).x); // the column positions restart each row

    const std::vector<std::uint32_t> indices = kxFastTerrain::GridIndices();
    // 349 * 349 cells with two triangles of three indices each. With 122500 vertices the indices
    // do not fit in 16 bits.
    ASSERT_EQ(indices.size(), 730806u);
    EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.begin() + 12),
              (std::vector<std::uint32_t>{0, 350, 351, 0, 351, 1, 1, 351, 352, 1, 352, 2}));
    // A cell's last index is the vertex one column on in its own row, here for the cell at row
    // 348, column 348.
    EXPECT_EQ(indices.back(), 350u * 348u + 348u + 1u);
}

// The larger magnitude of the two picks the axis and its sign is kept; a tie goes to z. The y of
// 0.3 never counts: with x and z both 0 the result is the zero vector, although y is then the
// largest.
TEST(FastTerrainGridTest, TheGridFacesTheLargerOfTheViewsXAndZ) {
    const struct {
        float a, c;
        Vec3 facing;
    } cases[] = {{0.9f, 0.1f, {1, 0, 0}}, {-0.9f, 0.1f, {-1, 0, 0}}, {0.1f, -0.9f, {0, 0, -1}},
                 {0.5f, 0.5f, {0, 0, 1}}, {-0.5f, 0.5f, {0, 0, 1}},  {0.5f, -0.5f, {0, 0, -1}},
                 {0.0f, 0.0f, {0, 0, 0}}};
    for (const auto& c : cases) {
        Matrix44 view = MATRIX44_IDENTITY;
        view.At(2, 0) = c.a;
        view.At(2, 1) = 0.3f;
        view.At(2, 2) = c.c;
        const Vec3 facing = kxFastTerrain::FacingDirection(view);
        EXPECT_EQ(facing.x, c.facing.x) << c.a << ", " << c.c;
        EXPECT_EQ(facing.y, 0.0f);
        EXPECT_EQ(facing.z, c.facing.z) << c.a << ", " << c.c;
    }
}

TEST(FastTerrainGridTest, AHeightFieldBecomesTwoTrianglesACellInsideAWall) {
    constexpr int size = 512;
    std::vector<float> texels(static_cast<std::size_t>(size) * size * 4, 0.0f);
    // One texel, at row 5 and column 7, holds 0, 1, 2 and 3 in its four channels. Their mean of
    // 1.5 becomes a height of 4500, so a unit of mean is worth 3000.
    for (int i = 0; i < 4; ++i) {
        texels[(static_cast<std::size_t>(5) * size + 7) * 4 + i] = static_cast<float>(i); // mean 1.5
    }
    std::vector<Vec3> vertices;
    std::vector<std::uint32_t> triangles;
    // The mesh is built from raw bytes, so the row pitch is in bytes: 512 texels of four floats,
    // 16 bytes each.
    kxFastTerrain::BuildMesh(reinterpret_cast<const std::uint8_t*>(texels.data()), size, size, size * 16,
                             vertices, triangles);
    ASSERT_EQ(vertices.size(), 512u * 512u);
    EXPECT_EQ(triangles.size(), 3u * 2u * 511u * 511u);
    EXPECT_FLOAT_EQ(vertices[5 * size + 7].y, 4500.0f);
    EXPECT_FLOAT_EQ(vertices[5 * size + 8].y, 0.0f);
    // Both ends of the first row, the start of row 3 and the last corner. Their texels are 0, so
    // the 30000 of the wall does not come from the height data.
    for (std::size_t border :
         {std::size_t{0}, std::size_t{size - 1}, std::size_t{size} * 3, std::size_t{size} * size - 1}) {
        EXPECT_FLOAT_EQ(vertices[border].y, 30000.0f) << border;
    }
    EXPECT_FLOAT_EQ(vertices[0].x, 19.5f);
    EXPECT_FLOAT_EQ(vertices[size - 1].x, 19941.5f + 19.5f);
    EXPECT_FLOAT_EQ(vertices[static_cast<std::size_t>(size) * (size - 1)].z, 19941.5f + 19.5f);
    EXPECT_EQ(std::vector<std::uint32_t>(triangles.begin(), triangles.begin() + 6),
              (std::vector<std::uint32_t>{0, 512, 513, 0, 513, 1}));
}

// Only the drawing test needs the fixture's game and device; the tests above call functions that
// need no terrain object.
class FastTerrainTest : public GameWorldFixture {};

TEST_F(FastTerrainTest, AHeightTextureThatIsNotFloatBuildsNoMeshAndOnlyPass18Draws) {
    folder.Write("kxRenderFastTerrain.KXS", PLAIN_KXS);
    LogCapture capture;
    kxFastTerrain terrain(*game, &world->shaderScope);
    EXPECT_TRUE(capture.Contains("the terrain has no physics mesh"));
    ASSERT_NE(terrain.geom, nullptr);
    EXPECT_TRUE(terrain.geom->Vertices().empty());
    EXPECT_EQ(terrain.geom->GetCategoryBits(), 1u);
    // Drops what was logged while the terrain was made, so that only draws from the passes below
    // count.
    log.clear();
    for (std::int32_t pass = 0; pass < 32; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        terrain.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    RenderPassContext other = RenderPassContext::ForPass(&camera, 18);
    // Pass 18 alone is not enough: with this technique key nothing may be drawn. The one draw
    // expected is the loop's, with 730806 / 3 = 243602 triangles.
    other.techniqueKey = 5;
    terrain.OnRender(other);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 122500, 0, 243602) = 0"}));
}

} // namespace
