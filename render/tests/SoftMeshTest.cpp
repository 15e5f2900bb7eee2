// SoftMesh: figure files read into system memory with the output layout, bones from floats, the shared
// data of one path, and the files it refuses.

#include "render/SoftMesh.h"

#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "render/d3d9/D3D9Buffers.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/ShaderTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// 36-byte figure vertices: position, bone (a float), normal, texture coordinates.
std::string FigureVertices(const std::vector<float>& bones) {
    // Nine floats make the 36 bytes of a vertex. The x position is the vertex's own index, so a
    // test that reads vertex 3 back can tell by x = 3 that it landed on the right one.
    kxm::Bytes b;
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const auto x = static_cast<float>(i);
        b.Floats({x, 1.0f, 2.0f, bones[i], 0.0f, 1.0f, 0.0f, 0.25f, 0.75f});
    }
    return b.text;
}

// The stride goes into the file as given while the vertices stay 36 bytes long, so a call with 24
// makes a file whose stream header disagrees with its data. The default bones put 3.9 at vertex 3
// and -1.5 at vertex 6, for truncation and for the lower bound.
kxm::File FigureFile(std::uint32_t stride = 36,
                     const std::vector<float>& bones = {0.0f, 1.0f, 2.0f, 3.9f, 4.0f, 5.0f, -1.5f, 7.0f}) {
    kxm::File file = kxm::BoxFile("Skin.KXS");
    file.sets[0].streams[0] = {0, stride, FigureVertices(bones)};
    // One helper, one light and one camera go in so that the layout test can show the helper kept
    // and the other two left out.
    file.helpers.push_back({"Hand", {1.0f, 2.0f, 3.0f}, {}});
    file.lights.push_back({"Lamp", 0});
    file.cameras.push_back({"Eye", false, 1.0f});
    return file;
}

class SoftMeshTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        // Meshes are built from a path alone, so the fixture's device is handed over through the
        // global. The old pointer is put back in TearDown, or later tests would find a destroyed
        // device there.
        savedVideo = Engine.video;
        Engine.video = video.get();
        WritePlainShader("Skin.KXS");
    }
    void TearDown() override {
        // The meshes of a test are locals and gone by now, so a cache entry left here means a
        // reference was not given back. This is checked while the device still exists.
        EXPECT_TRUE(SoftMeshCache().empty());
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }

    EngineVideo* savedVideo = nullptr;
};

TEST_F(SoftMeshTest, ReadsTheFigureWithTheOutputLayout) {
    folder.Write("Figure.KXM", FigureFile().Write());
    SoftMesh mesh(u"Figure.KXM");
    const auto* data = static_cast<SoftMeshData*>(mesh.data);
    EXPECT_EQ(data->materials.count, 1u);
    EXPECT_NE(data->materials.data[0].effect, nullptr);
    EXPECT_EQ(data->meshes.count, 1u);
    EXPECT_EQ(data->nodes.count, 1u);
    EXPECT_EQ(data->helpers.count, 1u);
    // The file holds a light and a camera, yet neither reaches the data of a soft mesh.
    EXPECT_EQ(data->lights.count, 0u);
    EXPECT_EQ(data->cameras.count, 0u);
    EXPECT_EQ(mesh.helpers.count, 1u);
    EXPECT_EQ(mesh.SoftSkinning, 1);

    ASSERT_EQ(data->softBufferSets.count, 1u);
    const SoftBufferSet& set = data->softBufferSets.data[0];
    ASSERT_NE(set.declaration, nullptr);
    // The file lists position and colour; the set has the 32-byte output layout all the same.
    EXPECT_EQ(static_cast<D3D9VertexFormat*>(set.declaration)->declaration->elements, SoftMeshOutputLayout());
    EXPECT_EQ(GetVertexStride(SoftMeshOutputLayout()), 32u);
    ASSERT_EQ(set.streams.count, 1u);
    const SoftStream& stream = set.streams.data[0];
    ASSERT_EQ(stream.vertexCount, 8u);
    ASSERT_NE(stream.output.buffer, nullptr);
    EXPECT_EQ(stream.output.buffer->name, u"SoftMesh");
    EXPECT_EQ(stream.output.buffer->stride, 32u);
    // 36 indices are the 12 triangles of a box.
    EXPECT_EQ(set.indexBuffer->indexCount, 36u);
    // The stream keeps its vertices as raw bytes, so offsets are multiplied by the vertex size and
    // the vertex is copied out instead of being read through a cast pointer.
    SoftVertex vertex;
    std::memcpy(&vertex, stream.vertices.data() + 3 * sizeof(SoftVertex), sizeof vertex);
    EXPECT_EQ(vertex.bone, 3); // 3.9 truncated
    EXPECT_EQ(vertex.position.x, 3.0f);
    EXPECT_EQ(vertex.normal.y, 1.0f);
    EXPECT_EQ(vertex.uv[1], 0.75f);
    std::memcpy(&vertex, stream.vertices.data() + 6 * sizeof(SoftVertex), sizeof vertex);
    EXPECT_EQ(vertex.bone, 0); // outside the bones

    // No nodes, the box of a model without them, and nothing drawn.
    EXPECT_EQ(mesh.nodes.count, 0u);
    EXPECT_EQ(mesh.centre.x, 0.0f);
    EXPECT_EQ(mesh.halfExtents.y, -1e8f);
    // The mask is empty although the shared data holds a material with an effect: a soft mesh
    // takes part in no pass by itself.
    EXPECT_EQ(mesh.GetPassMask(0), 0u);
    // Drops the calls made while loading, so that the search below sees just the two draws.
    log.clear();
    mesh.Draw(MATRIX44_IDENTITY, 3, 0);
    mesh.DrawPass(MATRIX44_IDENTITY, 3, 0, data->materials.data[0].effect);
    EXPECT_TRUE(Calls("DrawIndexedPrimitive(").empty());
}

// The accepted range is 0 to 99 after truncation, and what falls outside becomes bone 0.
// Converting 1e20, a NaN or an infinity to an integer is undefined in C++, so the range has to be
// tested on the float before the cast.
TEST_F(SoftMeshTest, BoneIndicesStayWithinTheSkeletonsBones) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> read = {99.9f, 100.0f, -1.0f, -0.5f, 1e20f, -1e20f, nan, inf};
    // Runs parallel to the list above: 99.9 is cut to 99, 100 is the first value refused, and -0.5
    // ends at 0 either way.
    const std::int32_t kept[] = {99, 0, 0, 0, 0, 0, 0, 0};
    folder.Write("Figure.KXM", FigureFile(36, read).Write());
    SoftMesh mesh(u"Figure.KXM");
    const auto* data = static_cast<SoftMeshData*>(mesh.data);
    ASSERT_EQ(data->softBufferSets.count, 1u);
    const SoftStream& stream = data->softBufferSets.data[0].streams.data[0];
    ASSERT_EQ(stream.vertexCount, read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SoftVertex vertex;
        std::memcpy(&vertex, stream.vertices.data() + i * sizeof(SoftVertex), sizeof vertex);
        EXPECT_EQ(vertex.bone, kept[i]) << read[i];
    }
}

TEST_F(SoftMeshTest, OnePathSharesItsData) {
    folder.Write("Figure.KXM", FigureFile().Write());
    auto first = std::make_unique<SoftMesh>(u"Figure.KXM");
    // The same file in another case has to find the first mesh's data, so the cache key ignores
    // case.
    auto second = std::make_unique<SoftMesh>(u"FIGURE.kxm");
    EXPECT_EQ(first->data, second->data);
    // Two meshes give a count of 2: the cache entry itself holds no reference, which is what lets
    // it vanish with the last mesh. TearDown checks that after the second reset.
    EXPECT_EQ(first->data->referenceCount, 2);
    EXPECT_EQ(SoftMeshCache().size(), 1u);
    first.reset();
    EXPECT_EQ(SoftMeshCache().size(), 1u);
    second.reset();
}

TEST_F(SoftMeshTest, RefusedFilesLoadNothingAndStayCached) {
    kxm::File revisionTwo = FigureFile();
    revisionTwo.revision = 2;
    // The refused files have a stream stride of 24 instead of 36, end after 300 bytes, or hold
    // nine bytes in all. The third column is the log line expected for each.
    const struct {
        const char* name;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"Stride.KXM", FigureFile(24).Write(), "Stride.KXM is not a valid mesh"},
        {"Cut.KXM", FigureFile().Write().substr(0, 300), "Cut.KXM is not a valid mesh"},
        {"Short.KXM", "KX2abcdef", "Short.KXM is not a valid mesh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write(c.name, c.bytes);
        LogCapture capture;
        auto first = std::make_unique<SoftMesh>(WidenString(c.name));
        EXPECT_TRUE(capture.Contains(c.line));
        // A refused file still leaves a data object, empty but not null, so its lists can be read
        // without a check.
        EXPECT_EQ(first->data->materials.count, 0u);
        EXPECT_EQ(static_cast<SoftMeshData*>(first->data)->softBufferSets.count, 0u);
        capture.lines.clear();
        // While the first mesh lives, the second takes the cached failure. The silent log shows
        // that the file was not parsed and reported again.
        SoftMesh second(WidenString(c.name));
        EXPECT_EQ(second.data, first->data);
        EXPECT_TRUE(capture.lines.empty());
    }
    // Revision 2 still loads, with a re-export line per mesh.
    folder.Write("Two.KXM", revisionTwo.Write());
    // Made after the loop, so the line it finds can come from this load alone.
    LogCapture capture;
    SoftMesh two(u"Two.KXM");
    EXPECT_EQ(two.data->nodes.count, 1u);
    EXPECT_TRUE(capture.Contains("Please re-export"));
}

} // namespace
