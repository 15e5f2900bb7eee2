// The mesh builder on the null Direct3D device: building from mesh source files, refused files,
// simplification to a share of the vertices and the models it makes.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/MeshBuildResult.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9MeshBuilder.h"
#include "render/tests/DeviceTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// The eight floats are position, a normal pointing up and a texture coordinate of (x, z), 32 bytes
// in all, so vertices at different points on the ground also differ in texture coordinate.
MeshVertex MeshBuilderTestVertex(float x, float y, float z) {
    return {{x, y, z, 0.0f, 1.0f, 0.0f, x, z}};
}

// One buffer of position, normal and texture coordinate; one sub-part per entry of `faceRanges`
// ({first triangle, triangle count}), each in a part and node of its own.
MeshBuildResult Source(const WString& name, const std::vector<MeshVertex>& vertices,
                       const std::vector<std::uint32_t>& indices,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& faceRanges) {
    MeshBuildResult result(name);
    MeshBuffer buffer;
    // Three floats at offset 0, three at 12 and two at 24 end at byte 32, the stride given to the
    // stream below. The position has to stay the first entry, because the test without positions
    // erases the first one.
    buffer.elements = {{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
    buffer.streams.push_back({32, vertices});
    buffer.indices = indices;
    result.buffers.push_back(buffer);
    result.materials.push_back({});
    result.materials[0].name = u"Plain.KXS";
    for (const auto& [first, count] : faceRanges) {
        MeshSubPart sub;
        // Ranges arrive in triangles and are stored in indices: {0, 2} becomes start 0 and count
        // 6.
        sub.indexStart = first * 3;
        sub.indexCount = count * 3;
        // Each sub-part claims the whole vertex list, whichever triangles it draws.
        sub.vertexCount = static_cast<std::uint32_t>(vertices.size());
        result.parts.push_back({u"Part", {}, {}, {sub}});
        MeshNode node;
        node.name = u"Part";
        // The node refers to the part pushed just above, so the part has to be added first.
        node.partIndex = static_cast<std::uint32_t>(result.parts.size() - 1);
        result.nodes.push_back(node);
    }
    return result;
}

// `count` separate triangles side by side, in one sub-part.
MeshBuildResult Triangles(const WString& name, std::uint32_t count) {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t t = 0; t < count; ++t) {
        const auto x = static_cast<float>(t);
        vertices.insert(vertices.end(), {MeshBuilderTestVertex(x, 0, 0), MeshBuilderTestVertex(x, 0, 1),
                                         MeshBuilderTestVertex(x + 0.5f, 0, 0)});
        // No two triangles share a vertex, so the index at position i is i itself. The test of
        // unreduced meshes relies on this to check the order after a build.
        indices.insert(indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    return Source(name, vertices, indices, {{0, count}});
}

// A flat grid of columns x rows vertices, two triangles per cell.
MeshBuildResult Grid(const WString& name, std::uint32_t columns, std::uint32_t rows) {
    std::vector<MeshVertex> vertices;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            vertices.push_back(MeshBuilderTestVertex(static_cast<float>(c), 0, static_cast<float>(r)));
        }
    }
    std::vector<std::uint32_t> indices;
    // Adding one to r and c instead of subtracting one from the limits keeps the unsigned
    // comparison right for zero rows or columns, which then give no cells.
    for (std::uint32_t r = 0; r + 1 < rows; ++r) {
        for (std::uint32_t c = 0; c + 1 < columns; ++c) {
            const std::uint32_t v = r * columns + c;
            // Both triangles share the edge from v + 1 to v + columns. With 7 columns, the first
            // cell gives 0, 7, 1 and 1, 7, 8.
            indices.insert(indices.end(), {v, v + columns, v + 1, v + 1, v + columns, v + columns + 1});
        }
    }
    const auto faces = static_cast<std::uint32_t>(indices.size() / 3);
    return Source(name, vertices, indices, {{0, faces}});
}

// Gives each test a null device, installed as the global Engine.video, and a builder made by it.
// Sources go through a saved file, since the builder takes only a name.
class MeshBuilderTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        video = MakeNullDevice(nullptr);
        // Kept before the global is overwritten, so that TearDown can put back whatever was
        // installed.
        savedVideo = Engine.video;
        Engine.video = video.get();
        // The device returns the general builder type; the cast gives the tests access to the
        // Direct3D 9 builder's own mesh.
        builder.reset(static_cast<D3D9MeshBuilder*>(video->CreateMeshBuilder()));
    }
    void TearDown() override {
        // The builder goes before the device that made it, and the global is restored before the
        // device is destroyed, so Engine.video doesn't point at a dead object.
        builder.reset();
        Engine.video = savedVideo;
        video.reset();
        FolderFixture::TearDown();
    }

    // Saves the source and builds it.
    bool Build(const MeshBuildResult& source) {
        // An EXPECT, because the fatal ASSERT form can't be used in a function that returns a
        // value. A failed save is reported and the build still runs.
        EXPECT_TRUE(source.Save());
        return builder->Build(source.name);
    }

    // The indices of the model's first buffer set; none when it has none.
    static std::vector<std::uint32_t> Indices(const Model& model) {
        const auto* data = static_cast<const StaticMeshData*>(model.data);
        if (data->bufferSets.count == 0 || data->bufferSets.data[0].indexBuffer == nullptr) {
            return {};
        }
        IndexBuffer* buffer = data->bufferSets.data[0].indexBuffer;
        std::vector<std::uint32_t> indices(buffer->indexCount);
        const void* locked = buffer->Lock({0, buffer->indexCount}, 0);
        for (std::uint32_t i = 0; i < buffer->indexCount; ++i) {
            // The locked bytes are 16 or 32 bits per index depending on the buffer; both are
            // widened to 32 bits so that callers compare one type.
            indices[i] = buffer->Is16Bit() ? static_cast<const std::uint16_t*>(locked)[i]
                                           : static_cast<const std::uint32_t*>(locked)[i];
        }
        buffer->Unlock();
        return indices;
    }

    std::unique_ptr<D3D9Video> video;
    EngineVideo* savedVideo = nullptr;
    // Declared after the device, so it would also be destroyed first if TearDown did not run.
    std::unique_ptr<D3D9MeshBuilder> builder;
};

TEST(MeshBuilderTargetTest, TheRatioOfTheVerticesIsCutToAWholeNumber) {
    // Fractions are dropped: 0.5 of 1001 is 500.5 and gives 500, 0.25 of 10 is 2.5 and gives 2.
    // Ratios above one keep the full count, while negative ones and NaN give zero.
    const struct {
        float ratio;
        std::uint32_t vertices;
        std::uint32_t target;
    } cases[] = {
        {0.5f, 1001, 500}, {0.25f, 10, 2}, {1.0f, 70000, 70000},
        {3.0f, 10, 10},    {-0.5f, 10, 0}, {std::numeric_limits<float>::quiet_NaN(), 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(D3D9MeshBuilder::TargetVertexCount(c.ratio, c.vertices), c.target) << c.ratio;
    }
}

TEST_F(MeshBuilderTest, SimplifyReducesToTheShareAskedAndEveryCallGivesItsOwnModel) {
    ASSERT_TRUE(Build(Grid(u"Grid.KXM", 7, 143))); // 1001 vertices
    ASSERT_NE(builder->mesh, nullptr);
    EXPECT_EQ(builder->mesh->GetNumVertices(), 1001u);
    // Started after the build, so only lines written by the two Simplify calls are searched.
    LogCapture log;
    // The caller owns each returned model. Both are alive together, which lets the test compare
    // their data pointers.
    std::unique_ptr<Model> half(builder->Simplify(0.5f));
    std::unique_ptr<Model> quarter(builder->Simplify(0.25f));
    ASSERT_NE(half, nullptr);
    ASSERT_NE(quarter, nullptr);
    // 6 by 142 cells with two triangles each make the 1704 faces in the log line.
    EXPECT_TRUE(log.Contains("1704 reduced to "));
    EXPECT_NE(half->data, quarter->data);
    const MeshPart& halfPart = half->data->meshes.data[0].parts.data[0];
    const MeshPart& quarterPart = quarter->data->meshes.data[0].parts.data[0];
    // The share is checked as an upper limit, not an exact count: half of 1001 is cut to 500 and a
    // quarter to 250.
    EXPECT_LE(halfPart.vertexCount, 500u);
    EXPECT_LE(quarterPart.vertexCount, 250u);
    EXPECT_LT(quarterPart.vertexCount, halfPart.vertexCount);
    EXPECT_LT(quarterPart.indexCount, halfPart.indexCount);
    // The model has a single part, so its index count has to cover the whole index buffer.
    EXPECT_EQ(halfPart.indexCount, Indices(*half).size());
    // The built mesh stays as it was.
    EXPECT_EQ(builder->mesh->GetNumVertices(), 1001u);
}

TEST_F(MeshBuilderTest, UnreducedMeshesComeBackWithTheirIndices) {
    // Past 32767 the 16-bit indices must not turn negative; past 65536 vertices the mesh needs 32-bit
    // indices to keep its triangles.
    const struct {
        std::uint32_t triangles;
        bool wide;
    } cases[] = {{12000, false}, {23334, true}};
    // 12000 triangles have 36000 vertices, past 32767 but within 16 bits. 23334 triangles have
    // 70002, so their highest index, 70001, needs 32 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.triangles);
        ASSERT_TRUE(Build(Triangles(u"Many.KXM", c.triangles)));
        EXPECT_EQ((builder->mesh->GetOptions() & d3dx::D3DXMESH_32BIT) != 0, c.wide);
        // A ratio of one asks for all the vertices, so what comes back is the built mesh with
        // nothing removed.
        std::unique_ptr<Model> model(builder->Simplify(1.0f));
        ASSERT_NE(model, nullptr);
        const std::vector<std::uint32_t> indices = Indices(*model);
        ASSERT_EQ(indices.size(), 3u * c.triangles);
        for (std::uint32_t i = 0; i < indices.size(); ++i) {
            // Fatal, so that a wrong order stops at the first mismatch and does not report tens of
            // thousands of failures.
            ASSERT_EQ(indices[i], i);
        }
        EXPECT_EQ(model->data->meshes.data[0].parts.data[0].vertexCount, 3u * c.triangles);
    }
}

TEST_F(MeshBuilderTest, SubPartsTakeTheRangesOfTheirAttributes) {
    // The first sub-part draws triangles 3 and 4, the second 0 to 2; a sub-part of another buffer
    // keeps its ranges.
    MeshBuildResult source = Triangles(u"Parts.KXM", 5);
    // Index 9 is the start of triangle 3, and six indices cover triangles 3 and 4.
    source.parts[0].subParts[0].indexStart = 9;
    source.parts[0].subParts[0].indexCount = 6;
    // The braces copy the sub-part into a new part before the vector grows, so the reference into
    // its old storage is no longer needed by then.
    source.parts.push_back({u"Second", {}, {}, {source.parts[0].subParts[0]}});
    source.parts[1].subParts[0].indexStart = 0;
    source.parts[1].subParts[0].indexCount = 9;
    source.buffers.push_back(source.buffers[0]);
    MeshSubPart other = source.parts[1].subParts[0];
    other.bufferIndex = 1;
    // A vertex range unlike that of the whole buffer, so the test can tell a kept range from a
    // recalculated one.
    other.vertexStart = 2;
    other.vertexCount = 7;
    source.parts.push_back({u"Other", {}, {}, {other}});
    ASSERT_TRUE(Build(source));
    std::unique_ptr<Model> model(builder->Simplify(1.0f));
    ASSERT_NE(model, nullptr);
    // Only the first part has a node, yet three meshes are expected: they follow the parts, not
    // the nodes.
    ASSERT_EQ(model->data->meshes.count, 3u);
    // Triangles are grouped by sub-part in the order of the parts. The first sub-part's two
    // triangles move to the front with indices 0 to 5 and vertices 0 to 5; the second's three
    // follow from 6 with nine of each. The third row equals the values set above.
    const struct {
        std::uint32_t start, count, minVertex, vertexCount;
    } expected[] = {{0, 6, 0, 6}, {6, 9, 6, 9}, {0, 9, 2, 7}};
    for (std::uint32_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        const MeshPart& part = model->data->meshes.data[m].parts.data[0];
        EXPECT_EQ(part.startIndex, expected[m].start);
        EXPECT_EQ(part.indexCount, expected[m].count);
        EXPECT_EQ(part.minVertex, expected[m].minVertex);
        EXPECT_EQ(part.vertexCount, expected[m].vertexCount);
    }
}

TEST_F(MeshBuilderTest, DegenerateTrianglesReachTheMeshUnchanged) {
    // The repeated index takes each pair of corners in turn: first and second, second and third,
    // first and third.
    const struct { std::uint32_t a, b, c; } cases[] = {{1, 1, 3}, {1, 3, 3}, {3, 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << c.b << c.c);
        const std::vector<MeshVertex> vertices = {
            MeshBuilderTestVertex(0, 0, 0), MeshBuilderTestVertex(1, 0, 0), MeshBuilderTestVertex(0, 0, 1),
            MeshBuilderTestVertex(5, 0, 5)};
        ASSERT_TRUE(Build(Source(u"Flat.KXM", vertices, {0, 1, 2, c.a, c.b, c.c}, {{0, 2}})));
        ASSERT_EQ(builder->mesh->GetNumFaces(), 2u);
        void* indexBytes = nullptr;
        void* vertexBytes = nullptr;
        builder->mesh->LockIndexBuffer(0, &indexBytes);
        builder->mesh->LockVertexBuffer(0, &vertexBytes);
        // Skips the three indices of the sound first triangle. Four source vertices keep the mesh
        // within 16-bit indices.
        const std::uint16_t* face = static_cast<const std::uint16_t*>(indexBytes) + 3;
        const auto* positions = static_cast<const MeshVertex*>(vertexBytes);
        // Corners may be split into copies, but each keeps its point.
        const std::uint32_t source[3] = {c.a, c.b, c.c};
        for (int corner = 0; corner < 3; ++corner) {
            // Compares points instead of index values, because a split corner has a new index.
            // Only x and z are checked, since y is zero throughout.
            EXPECT_EQ(positions[face[corner]].values[0], vertices[source[corner]].values[0]);
            EXPECT_EQ(positions[face[corner]].values[2], vertices[source[corner]].values[2]);
        }
        builder->mesh->UnlockVertexBuffer();
        builder->mesh->UnlockIndexBuffer();
    }
}

TEST_F(MeshBuilderTest, SourcesWithoutAMeshBuildNothingAndSimplifyToNull) {
    MeshBuildResult noBuffer(u"NoBuffer.KXM");
    MeshBuildResult noStream = Triangles(u"NoStream.KXM", 1);
    noStream.buffers[0].streams.clear();
    noStream.buffers[0].indices.clear();
    // The sub-part's counts are emptied along with the buffer, so it claims no vertices or indices
    // that the buffer lacks.
    noStream.parts[0].subParts[0].vertexCount = 0;
    noStream.parts[0].subParts[0].indexCount = 0;
    MeshBuildResult noPosition = Triangles(u"NoPosition.KXM", 1);
    // Takes out the position element. The vertices are still there, so this source gets as far as
    // creating the mesh and fails at that step.
    noPosition.buffers[0].elements.erase(noPosition.buffers[0].elements.begin());
    const struct {
        const MeshBuildResult* source;
        const char* line;
    } cases[] = {
        {nullptr, "Missing.KXM holds no mesh to build"},
        {&noBuffer, "NoBuffer.KXM holds no mesh to build"},
        {&noStream, "NoStream.KXM holds no mesh to build"},
        {&noPosition, "D3DXCreateMesh failed for NoPosition.KXM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A good mesh is built first in each round, so the null mesh checked below shows that a
        // failed build drops the earlier result.
        ASSERT_TRUE(Build(Triangles(u"Good.KXM", 2)));
        LogCapture log;
        if (c.source != nullptr) {
            EXPECT_FALSE(Build(*c.source));
        } else {
            // This name is never saved, so the build meets a file that does not exist.
            EXPECT_FALSE(builder->Build(u"Missing.KXM"));
        }
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(builder->mesh, nullptr);
        EXPECT_EQ(builder->Simplify(0.5f), nullptr);
        EXPECT_TRUE(log.Contains("no mesh built to simplify"));
    }

    // Without a device no mesh can be made.
    D3D9MeshBuilder detached(nullptr);
    LogCapture log;
    // Good.KXM is still in the folder from the loop above, so the file itself is readable and the
    // failure comes from creating the mesh.
    EXPECT_FALSE(detached.Build(u"Good.KXM"));
    EXPECT_TRUE(log.Contains("D3DXCreateMesh failed for Good.KXM"));
}

} // namespace
