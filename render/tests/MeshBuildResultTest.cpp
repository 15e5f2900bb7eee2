// Mesh source files: the round trip through Save and Load with the part boxes and the lights, refused
// files, welding and leaf splitting, and models built from a result.

#include "render/MeshBuildResult.h"

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/UnitModels.h"

#include <gtest/gtest.h>

namespace {

// Eight floats, 32 bytes: position, a normal along +y, and the texture coordinates (u, 0).
MeshVertex Vertex(float x, float y, float z, float u = 0.0f) {
    return {{x, y, z, 0.0f, 1.0f, 0.0f, u, 0.0f}};
}

// One buffer of the given positions, one material, one part holding one sub-part over all indices, one
// node placing it.
MeshBuildResult Result(const WString& name, const std::vector<MeshVertex>& vertices,
                       const std::vector<std::uint32_t>& indices) {
    MeshBuildResult result(name);
    MeshBuffer buffer;
    // Describes what Vertex fills: three floats at 0, three at 12 and two at 24, which ends at the
    // stride of 32. RefusedFilesLoadNothing patches these entries at fixed offsets in the saved
    // file, so adding an element here moves them.
    buffer.elements = {{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
    buffer.streams.push_back({32, vertices});
    buffer.indices = indices;
    result.buffers.push_back(buffer);
    MeshBuildResult::Material material;
    material.name = u"Plain.KXS";
    material.parameters.push_back({u"Tex0", 1, {}});
    // Five bytes, the text without its terminating zero.
    material.parameters[0].data.SetCount(5, reinterpret_cast<const std::uint8_t*>("A.TGA"));
    result.materials.push_back(material);
    // The start fields and the buffer index keep their defaults; only the counts are set, to cover
    // the whole buffer.
    MeshSubPart sub;
    sub.vertexCount = static_cast<std::uint32_t>(vertices.size());
    sub.indexCount = static_cast<std::uint32_t>(indices.size());
    result.parts.push_back({u"Body", {}, {}, {sub}});
    MeshNode node;
    node.name = u"Body";
    node.secondName = u"Turret=1";
    node.position = {1.0f, 2.0f, 3.0f};
    node.partIndex = 0;
    result.nodes.push_back(node);
    return result;
}

// Spans x 0 to 2, y 0 to 4 and z -2 to 0, so its box has the centre (1, 2, -1) and the half
// extents (1, 2, 1). The sides differ, so that swapped axes show.
MeshBuildResult Triangle(const WString& name) {
    return Result(name, {Vertex(0, 0, 0), Vertex(2, 0, 0), Vertex(0, 4, -2)}, {0, 1, 2});
}

// Gives each test a folder of its own and takes the engine's video device away, so that files and
// models load without one. The pointer is put back afterwards, since Engine is shared by all tests
// of the program.
class MeshSourceTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        savedVideo = Engine.video;
        Engine.video = nullptr;
    }
    void TearDown() override {
        // Undoes SetUp in reverse order.
        Engine.video = savedVideo;
        FolderFixture::TearDown();
    }
    EngineVideo* savedVideo = nullptr;
};

TEST_F(MeshSourceTest, SaveAndLoadRoundTrip) {
    MeshBuildResult saved = Triangle(u"Models\\Tri.KXM");
    // A part without sub-parts has no vertices to take a box from; its box is checked further
    // down.
    saved.parts.push_back({u"Empty", {}, {}, {}});
    saved.namedPairs.push_back({u"Pair", {1, 2, 3}, {4, 5, 6}});
    saved.indexLists.push_back({{7, 8}});
    ASSERT_TRUE(saved.Save());
    const std::string bytes = folder.Read("Models/Tri.KXM");

    // Starts from the name alone, so whatever is found after Load came from the file or from
    // defaults.
    MeshBuildResult loaded(u"Models\\Tri.KXM");
    ASSERT_TRUE(loaded.Load());
    ASSERT_EQ(loaded.buffers.size(), 1u);
    EXPECT_EQ(loaded.buffers[0].elements, saved.buffers[0].elements);
    EXPECT_EQ(loaded.buffers[0].indices, saved.buffers[0].indices);
    // The y of the third vertex. `values` holds the eight floats in the order Vertex gives them.
    EXPECT_EQ(loaded.buffers[0].streams[0].vertices[2].values[1], 4.0f);
    EXPECT_EQ(loaded.materials[0].name, u"Plain.KXS");
    // Result leaves `third` alone, so this is the text it has when nobody sets it.
    EXPECT_EQ(loaded.materials[0].third, u"Default");
    EXPECT_EQ(loaded.materials[0].parameters[0].data.count, 5u);
    EXPECT_EQ(loaded.parts[1].name, u"Empty");
    EXPECT_EQ(loaded.nodes[0].secondName, u"Turret=1");
    EXPECT_EQ(loaded.nodes[0].position.z, 3.0f);
    EXPECT_EQ(loaded.namedPairs[0].second.z, 6.0f);
    EXPECT_EQ(loaded.indexLists[0].values, (std::vector<std::uint32_t>{7, 8}));
    // Saving the loaded copy gives the same bytes.
    loaded.name = u"Models\\Again.KXM";
    // Comparing whole files also covers the fields that have no check of their own above.
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(folder.Read("Models/Again.KXM"), bytes);

    // The part boxes, as the model loader reads them: the vertices' box; none for a part without
    // sub-parts.
    saved.indexLists.clear();
    // Replaces the file of the first Save, now without index lists, before the model loader reads
    // it.
    ASSERT_TRUE(saved.Save());
    std::unique_ptr<StaticMeshData> data(LoadMeshFile(u"Models\\Tri.KXM", WString()));
    ASSERT_EQ(data->meshes.count, 2u);
    const Box& box = data->meshes.data[0].box;
    // From Triangle's extents: (0 + 2) / 2 = 1, (0 + 4) / 2 = 2 and (-2 + 0) / 2 = -1.
    EXPECT_EQ(box.centre.x, 1.0f);
    EXPECT_EQ(box.centre.y, 2.0f);
    EXPECT_EQ(box.centre.z, -1.0f);
    EXPECT_EQ(box.halfExtents.y, 2.0f);
    const Box& none = data->meshes.data[1].box;
    EXPECT_EQ(none.centre.x, 0.0f);
    // A negative half extent marks a box that holds no point, unlike a box of size 0, which still
    // holds its centre.
    EXPECT_EQ(none.halfExtents.x, -1e8f);
    EXPECT_EQ(data->nodes.count, 1u);
}

// One light has values in nearly every field and the other only a name, so both set and default
// values go through the file. Floats are compared exactly, since they should come back bit for
// bit.
TEST_F(MeshSourceTest, LightsRoundTripThroughSaveAndLoad) {
    MeshBuildResult saved = Triangle(u"Models\\Lit.KXM");
    MeshLight spot;
    spot.name = u"HeadLight";
    spot.type = 3;
    spot.position = {1.0f, 2.0f, 3.0f};
    // A unit quaternion: 0.36 + 0.64 = 1.
    spot.rotation = {0.0f, 0.6f, 0.0f, 0.8f};
    spot.thirdVector = {4.0f, 5.0f, 6.0f};
    spot.firstColour = {0.5f, 0.25f, 1.0f, 1.0f};
    spot.secondColour = {0.1f, 0.2f, 0.3f, 0.4f};
    spot.further[1] = 7.0f;
    spot.further[2] = 300.0f;
    spot.flag = true;
    spot.extra[0] = 256;
    spot.extra[1] = 128;
    MeshLight omni;
    omni.name = u"Glow";
    saved.lights = {spot, omni};
    ASSERT_TRUE(saved.Save());

    MeshBuildResult loaded(u"Models\\Lit.KXM");
    ASSERT_TRUE(loaded.Load());
    ASSERT_EQ(loaded.lights.size(), 2u);
    const MeshLight& back = loaded.lights[0];
    EXPECT_EQ(back.name, u"HeadLight");
    EXPECT_EQ(back.type, 3u);
    EXPECT_EQ(back.position.z, 3.0f);
    EXPECT_EQ(back.rotation.y, 0.6f);
    EXPECT_EQ(back.rotation.w, 0.8f);
    EXPECT_EQ(back.thirdVector.x, 4.0f);
    EXPECT_EQ(back.firstColour.y, 0.25f);
    EXPECT_EQ(back.secondColour.w, 0.4f);
    EXPECT_EQ(back.further[2], 300.0f);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.extra[0], 256u);
    EXPECT_EQ(back.extra[1], 128u);
    EXPECT_EQ(loaded.lights[1].name, u"Glow");
    EXPECT_FALSE(loaded.lights[1].flag);

    // The model loader reads the same section.
    std::unique_ptr<StaticMeshData> data(LoadMeshFile(u"Models\\Lit.KXM", WString()));
    ASSERT_EQ(data->lights.count, 2u);
    EXPECT_EQ(data->lights.data[0].name, u"HeadLight");
    EXPECT_EQ(data->lights.data[0].type, 3u);
    EXPECT_EQ(data->lights.data[0].further[2], 300.0f);
    EXPECT_EQ(data->lights.data[0].extra[1], 128u);
    EXPECT_EQ(data->cameras.count, 0u);

    // Without lights nothing follows the index lists; a light section cut short is refused.
    saved.lights.clear();
    saved.name = u"Models\\Dark.KXM";
    ASSERT_TRUE(saved.Save());
    // The light section adds 8 bytes of its own and 105 for each light, plus the names: 9 for
    // "HeadLight" and 4 for "Glow". The 105 are 4 for the name's length, 4 for the type, 22
    // floats, 1 for the flag and 8 for the two extra numbers.
    EXPECT_EQ(folder.Read("Models/Dark.KXM").size() + 8 + 2 * 105 + 9 + 4,
              folder.Read("Models/Lit.KXM").size());
    // Keeps 20 bytes of the light section: its first 8 and 12 of the first light, which ends
    // inside that light's name.
    folder.Write("Models/Cut.KXM",
                 folder.Read("Models/Lit.KXM").substr(0, folder.Read("Models/Dark.KXM").size() + 20));
    // Has to exist before Load to catch the line that Load logs.
    LogCapture log;
    MeshBuildResult cut(u"Models\\Cut.KXM");
    EXPECT_FALSE(cut.Load());
    EXPECT_TRUE(log.Contains("Models\\Cut.KXM is not a valid mesh"));
    EXPECT_TRUE(cut.lights.empty());
}

// Saves cameras first without lights and then with one, as their place in the file lies behind the
// light section in both cases.
TEST_F(MeshSourceTest, CamerasFollowTheLightsThroughSaveAndLoad) {
    MeshBuildResult saved = Triangle(u"Models\\Viewed.KXM");
    MeshCamera wide;
    wide.name = u"Street";
    wide.position = {10.0f, 20.0f, 30.0f};
    wide.rotation = {0.0f, 0.0f, 0.6f, 0.8f};
    wide.thirdVector = {1.0f, 2.0f, 3.0f};
    wide.fov = 60.0f;
    wide.valueA = 1.0f;
    wide.valueB = 2.0f;
    wide.valueC = 3.0f;
    MeshCamera inverted;
    inverted.name = u"Ortho";
    inverted.flag = true;
    inverted.fov = 0.25f;
    saved.cameras = {wide, inverted};
    ASSERT_TRUE(saved.Save());

    MeshBuildResult loaded(u"Models\\Viewed.KXM");
    ASSERT_TRUE(loaded.Load());
    // The cameras must not be taken for lights when the light section is empty.
    EXPECT_TRUE(loaded.lights.empty());
    ASSERT_EQ(loaded.cameras.size(), 2u);
    EXPECT_EQ(loaded.cameras[0].name, u"Street");
    EXPECT_EQ(loaded.cameras[0].position.y, 20.0f);
    EXPECT_EQ(loaded.cameras[0].rotation.z, 0.6f);
    EXPECT_EQ(loaded.cameras[0].thirdVector.z, 3.0f);
    EXPECT_EQ(loaded.cameras[0].fov, 60.0f);
    EXPECT_EQ(loaded.cameras[0].valueA, 1.0f);
    EXPECT_EQ(loaded.cameras[0].valueB, 2.0f);
    EXPECT_EQ(loaded.cameras[0].valueC, 3.0f);
    EXPECT_TRUE(loaded.cameras[1].flag);
    // The flagged camera's angle may differ by rounding, where the plain one above must come back
    // exactly.
    EXPECT_FLOAT_EQ(loaded.cameras[1].fov, 0.25f);

    // The model loader takes them after the (empty) light section, with lights as well.
    saved.lights.resize(1);
    saved.lights[0].name = u"Lamp";
    ASSERT_TRUE(saved.Save());
    std::unique_ptr<StaticMeshData> data(LoadMeshFile(u"Models\\Viewed.KXM", WString()));
    ASSERT_EQ(data->lights.count, 1u);
    ASSERT_EQ(data->cameras.count, 2u);
    EXPECT_EQ(data->cameras.data[0].name, u"Street");
    EXPECT_EQ(data->cameras.data[0].fov, 60.0f);
    EXPECT_EQ(data->cameras.data[0].position.z, 30.0f);
    EXPECT_FLOAT_EQ(data->cameras.data[1].fov, 0.25f);

    // A camera list cut short is refused.
    const std::string whole = folder.Read("Models/Viewed.KXM");
    // The 14 floats set for a camera take 56 bytes, so leaving out the last 30 cuts into the
    // second camera while the first is still whole. The empty list below shows that the first is
    // not kept either.
    folder.Write("Models/Cut.KXM", whole.substr(0, whole.size() - 30));
    LogCapture log;
    MeshBuildResult cut(u"Models\\Cut.KXM");
    EXPECT_FALSE(cut.Load());
    EXPECT_TRUE(cut.cameras.empty());
}

// Damages a good file in one place at a time. Each case expects its own log line and a result with
// nothing in it.
TEST_F(MeshSourceTest, RefusedFilesLoadNothing) {
    ASSERT_TRUE(Triangle(u"Good.KXM").Save());
    const std::string good = folder.Read("Good.KXM");
    std::string version = good;
    // Byte 7 is the low byte of the version, after the 3-byte tag and one 4-byte number. A wrong
    // version is reported as "not a mesh", the other faults as "not a valid mesh".
    version[7] = 2;
    std::string stride = good;
    // Past the first 19 bytes come the element count, four elements of 8 bytes, the vertex count,
    // the stream count and the stream's dynamic byte. A stride of 24 leaves no room for the
    // texture coordinates, which start at 24.
    stride[19 + 4 + 4 * 8 + 4 + 4 + 1] = 24; // the first stream's stride
    std::string element = good;
    // Skips the element count and two elements, then the 2-byte stream number of the third. Two
    // floats at 28 would end at 36.
    element[19 + 4 + 2 * 8 + 2] = 28; // the texture coordinates' offset: past the 32-byte vertex
    const struct {
        const char* name;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"Short.KXM", good.substr(0, 9), "Short.KXM is not a valid mesh"},
        {"Version.KXM", version, "Version.KXM is not a mesh"},
        {"Stride.KXM", stride, "Stride.KXM is not a valid mesh"},
        {"Element.KXM", element, "Element.KXM is not a valid mesh"},
        {"Cut.KXM", good.substr(0, good.size() - 6), "Cut.KXM is not a valid mesh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write(c.name, c.bytes);
        // Made anew for each case, so a line logged for one file cannot satisfy the check for the
        // next.
        LogCapture log;
        MeshBuildResult result(WidenString(c.name));
        EXPECT_FALSE(result.Load());
        EXPECT_TRUE(log.Contains(c.line));
        // Matters most for Cut.KXM, which lacks only its last 6 bytes: the buffers near its front
        // are intact, and still none may remain.
        EXPECT_TRUE(result.buffers.empty());
        EXPECT_TRUE(result.materials.empty());
        EXPECT_TRUE(result.parts.empty());
        EXPECT_TRUE(result.nodes.empty());
    }
}

// The third vertex equals the first and always joins it, so the count tells whether the second
// did. A shift of 0.005 welds in either direction and 0.02 does not, so the limit lies between
// them.
TEST(MeshWeldTest, EquivalentVerticesMergeWithinASubPart) {
    const struct {
        float dx;
        std::size_t vertices;
    } cases[] = {{0.005f, 1}, {0.02f, 2}, {-0.005f, 1}};
    for (const auto& c : cases) {
        MeshBuildResult result =
            Result(u"W", {Vertex(1, 1, 1), Vertex(1 + c.dx, 1, 1), Vertex(1, 1, 1)}, {0, 1, 2});
        // WeldVertices prints its totals. Each capture has to be ended by GetCapturedStdout before
        // the next one starts, as Google Test allows only one at a time.
        testing::internal::CaptureStdout();
        result.WeldVertices();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.buffers[0].streams[0].vertices.size(), c.vertices) << c.dx;
        // Welding redirects indices but does not drop the triangle, even when its three corners
        // have become one vertex.
        EXPECT_EQ(result.buffers[0].indices.size(), 3u);
    }
}

TEST(MeshWeldTest, VerticesFarOutWeldLikeAnyOther) {
    // Positions whose grid cells lie at the clamp (1e15 cells) and beyond the float range's middle.
    const float far[] = {1e30f, -1e30f, 3e20f, -7e17f};
    for (float x : far) {
        // The first two vertices are equal and must weld; the third shares only x with them and
        // must stay, which makes two. Floats of this size lie much further apart than the weld
        // distance, so only equal coordinates can meet.
        MeshBuildResult result =
            Result(u"W", {Vertex(x, x, -x), Vertex(x, x, -x), Vertex(x, 1, 1)}, {0, 1, 2});
        testing::internal::CaptureStdout();
        result.WeldVertices();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.buffers[0].streams[0].vertices.size(), 2u) << x;
        EXPECT_EQ(result.buffers[0].indices.size(), 3u);
    }
}

TEST(MeshWeldTest, BuffersGatherIntoOneAndTotalsArePrinted) {
    // 300 vertices, of which the one sub-part uses 120, each twice or three times.
    std::vector<MeshVertex> vertices;
    for (int i = 0; i < 300; ++i) {
        vertices.push_back(Vertex(static_cast<float>(i), 0, 0));
    }
    std::vector<std::uint32_t> indices;
    // Triangle t uses t, t + 1 and t + 2, wrapping at 120, so the last one is 119, 0, 1. Vertices
    // 120 to 299 are in no triangle.
    for (std::uint32_t t = 0; t < 120; ++t) {
        indices.insert(indices.end(), {t, (t + 1) % 120, (t + 2) % 120});
    }
    MeshBuildResult result = Result(u"W", vertices, indices);
    testing::internal::CaptureStdout();
    result.WeldVertices();
    // The used vertices lie one unit apart, so none of them weld; the drop from 300 to 120 comes
    // from leaving out the unused ones.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "300 vertices reduced to 120 vertices\n120 triangles reduced to 120 triangles\n");

    // Three buffers, one of them with a second stream; a vertex used by two sub-parts is stored twice.
    MeshBuildResult three = Triangle(u"T");
    three.buffers.push_back(three.buffers[0]);
    three.buffers.push_back(three.buffers[0]);
    // Added after the copies were made, so only the first buffer has a second stream.
    three.buffers[0].streams.push_back({32, three.buffers[0].streams[0].vertices});
    MeshSubPart second = three.parts[0].subParts[0];
    second.bufferIndex = 1;
    MeshSubPart third = second;
    third.bufferIndex = 2;
    three.parts[0].subParts.push_back(second);
    three.parts.push_back({u"Other", {}, {}, {third}});
    testing::internal::CaptureStdout();
    three.WeldVertices();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(three.buffers.size(), 1u);
    // Three sub-parts of three vertices each. The positions are the same in all of them, but
    // welding stops at the border of a sub-part.
    EXPECT_EQ(three.buffers[0].streams[0].vertices.size(), 9u);
    ASSERT_EQ(three.buffers[0].streams.size(), 2u);
    EXPECT_TRUE(three.buffers[0].streams[1].vertices.empty());
    EXPECT_EQ(three.parts[0].subParts[1].bufferIndex, 0u);
    // Vertices and indices are laid end to end in the order of the sub-parts: they start at 0, 3
    // and 6.
    EXPECT_EQ(three.parts[0].subParts[1].vertexStart, 3u);
    EXPECT_EQ(three.parts[1].subParts[0].indexStart, 6u);
    EXPECT_EQ(three.parts[1].subParts[0].indexCount, 3u);
    // The last corner of the third triangle: 6 + 2 = 8. Indices count from the start of the shared
    // buffer, not from the sub-part's `vertexStart`.
    EXPECT_EQ(three.buffers[0].indices[8], 8u);
}

TEST(MeshWeldTest, LeafPartsGiveEveryCornerItsOwnVertex) {
    std::vector<std::uint32_t> indices;
    // Ten triangles over the same three vertices, so sharing and splitting give clearly different
    // counts.
    for (int t = 0; t < 10; ++t) {
        indices.insert(indices.end(), {0, 1, 2});
    }
    MeshBuildResult result = Result(u"L", {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)}, indices);
    result.parts.push_back(result.parts[0]);
    // Renamed after the copy, so the second part keeps the name "Body" and is welded as usual.
    result.parts[0].name = u"LEAFS 1";
    testing::internal::CaptureStdout();
    result.WeldAndSplitLeafs();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Splitting...\n");
    // Ten triangles with three corners each give 30 vertices; the other part still shares its 3,
    // which makes 33 in the buffer.
    EXPECT_EQ(result.parts[0].subParts[0].vertexCount, 30u);
    EXPECT_EQ(result.parts[1].subParts[0].vertexCount, 3u);
    EXPECT_EQ(result.buffers[0].streams[0].vertices.size(), 33u);
}

// Builds two models from one result, which must neither share their data nor enter the model
// cache, as a model loaded by name could otherwise pick up data from a result.
TEST_F(MeshSourceTest, ModelsFromAResultHaveFreshDataOfTheirOwn) {
    MeshBuildResult result = Triangle(u"Tri.KXM");
    MeshNode marker;
    marker.name = u"Marker";
    result.nodes.push_back(marker); // no mesh
    Model first(result, WString());
    Model second(result, u"_Red");
    EXPECT_NE(first.data, second.data);
    EXPECT_TRUE(ModelCache().empty());
    // The second argument is appended to the result's name, which tells variants of one mesh
    // apart.
    EXPECT_EQ(second.data->keyName, u"Tri.KXM_Red");
    ASSERT_EQ(first.nodes.count, 2u);
    EXPECT_EQ(first.nodes.data[0].parts.count, 1u);
    // The node's `secondName` arrives as the model's property text.
    EXPECT_EQ(first.nodes.data[0].propertyText, u"Turret=1");
    EXPECT_EQ(first.nodes.data[1].parts.count, 0u);
    EXPECT_EQ(first.data->materials.data[0].name, u"Plain.KXS");
    // Although Result gives the material a "Tex0" parameter, the model's material lists none.
    EXPECT_TRUE(first.data->materials.data[0].parameters.empty());
    // The node box: its position with no extent.
    EXPECT_EQ(first.data->nodes.data[0].nodeBox.centre.y, 2.0f);
    EXPECT_EQ(first.data->nodes.data[0].nodeBox.halfExtents.x, 0.0f);

    // A result whose parts name what it does not hold is refused.
    result.parts[0].subParts[0].value = 3;
    LogCapture log;
    Model refused(result, WString());
    EXPECT_TRUE(log.Contains("Tri.KXM is not a valid mesh"));
    // The constructor reports the refusal through the log and leaves a model without nodes.
    EXPECT_EQ(refused.nodes.count, 0u);
}

} // namespace

namespace {

// Goes through the global unit models: written into the test's folder, loaded from there and freed
// again, so that no later test finds them set.
TEST_F(MeshSourceTest, UnitModelsAreWrittenAndLoaded) {
    ASSERT_TRUE(WriteUnitModels());
    // Starts after the writing, so the check for an empty log below covers the loading and what
    // follows it.
    LogCapture log;
    LoadUnitModels();
    ASSERT_NE(UnitBoxModel, nullptr);
    ASSERT_NE(UnitSphereModel, nullptr);
    EXPECT_EQ(UnitBoxModel->nodes.count, 1u);
    // A box has six sides of two triangles, 12 x 3 = 36 indices.
    EXPECT_EQ(UnitBoxModel->nodes.data[0].parts.data[0].indexCount, 36u);
    EXPECT_EQ(UnitSphereModel->data->materials.data[0].name, u"kxUnitModel.KXS");
    // The boxes the files carry: half extent 1 each way.
    EXPECT_NEAR(UnitBoxModel->halfExtents.x, 1.0f, 1e-6f);
    EXPECT_NEAR(UnitSphereModel->halfExtents.y, 1.0f, 1e-6f);
    EXPECT_NEAR(UnitSphereModel->centre.y, 0.0f, 1e-6f);
    EXPECT_TRUE(log.lines.empty());
    // Must run before the test ends: the models are globals and would outlive the folder they came
    // from. The cache has to be empty afterwards as well.
    FreeUnitModels();
    EXPECT_EQ(UnitBoxModel, nullptr);
    EXPECT_TRUE(ModelCache().empty());
}

} // namespace
