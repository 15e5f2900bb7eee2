// Model files read into mesh data: the format's edge cases and texture variants without a device, the
// buffers on the Direct3D 9 stand-in's null backend, and files whose counts do not fit their bytes.

#include "render/MeshData.h"

#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/tests/LogCapture.h"
#include "render/VertexBuffer.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxmTestFile.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Loads the bytes as "Test.KXM" with no video device.
class MeshDataTest : public testing::Test {
protected:
    // With no device the loader still fills nodes, boxes, materials and the other lists, but
    // creates no buffers or effects. The old pointer is kept for TearDown.
    void SetUp() override {
        savedVideo = Engine.video;
        Engine.video = nullptr;
    }
    void TearDown() override { Engine.video = savedVideo; }

    // The caller owns the returned data. Tests call this repeatedly, and each call puts its bytes
    // under the same file name.
    std::unique_ptr<StaticMeshData> Load(const std::string& bytes, const WString& suffix = WString()) {
        files.Add("Test.KXM", bytes);
        return std::unique_ptr<StaticMeshData>(LoadMeshFile(u"Test.KXM", suffix));
    }

    // Also records in readPastEnd whether a read went beyond a file's bytes; the loops over
    // damaged files clear it before each load.
    kxm::MemoryFiles files;
    EngineVideo* savedVideo = nullptr;
};

// Counts lines, not occurrences: a line holding the text twice adds one. Used where the number of
// messages matters and not just their presence.
int CountLines(const LogCapture& log, const char* text) {
    int n = 0;
    for (const WString& line : log.lines) {
        n += line.find(WidenString(text)) != WString::npos ? 1 : 0;
    }
    return n;
}

// A file with two boxes at revision r: meshes of box half size 1 and 2, nodes placing them.
kxm::File TwoBoxes(std::uint32_t revision) {
    kxm::File file = kxm::BoxFile("Plain.KXS");
    file.revision = revision;
    // The box is centred at x = 1 with half size 2, away from the origin, so that a node's box
    // shows whether the mesh centre was added. The part draws 8 vertices with 36 indices, the 12
    // triangles of a box.
    file.meshes.push_back({{{1.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}}, {{0, 0xFFFFFFFFu, 0, 8, 0, 36}}});
    // Places mesh 1 at x = 10 without rotation, so its node box should be centred at 10 + 1 = 11.
    file.nodes.push_back({"Second", {10.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, "Turret=1", 1});
    file.helpers.push_back({"Exhaust", {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f}});
    file.lights.push_back({"Lamp", 3});
    // The flag and 0.5 are chosen together: with the flag set, the loader is expected to store the
    // inverse, 2.
    file.cameras.push_back({"View", true, 0.5f});
    return file;
}

TEST_F(MeshDataTest, FormatEdgeCases) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged; // null: nothing at level 1 or below
        // The check also gets the log, because some cases count or look for further messages.
        std::function<void(const StaticMeshData&, const LogCapture&)> check;
    };
    // Refused files still give an object: its lists are empty, but the key name is filled in.
    auto empty = [](const StaticMeshData& d, const LogCapture&) {
        EXPECT_EQ(d.materials.count, 0u);
        EXPECT_EQ(d.nodes.count, 0u);
        EXPECT_EQ(d.meshes.count, 0u);
        EXPECT_EQ(d.keyName, u"Test.KXM");
    };
    kxm::File wrongTag = TwoBoxes(4);
    wrongTag.tag = "KX3";
    kxm::File version2 = TwoBoxes(4);
    version2.version = 2;
    kxm::File fiveMeshes = TwoBoxes(2);
    for (int i = 0; i < 3; ++i) {
        // Three copies on top of the two boxes make five meshes, while the nodes stay at two, so a
        // count of messages shows which of them it follows.
        fiveMeshes.meshes.push_back(fiveMeshes.meshes[0]);
    }
    kxm::File oneGroup = TwoBoxes(4);
    oneGroup.helperGroups = 1;
    kxm::File endsAfterGroups = TwoBoxes(4);
    endsAfterGroups.writeLights = false;
    kxm::File endsAfterLights = TwoBoxes(4);
    endsAfterLights.writeCameras = false;
    // The 9-byte string passes its length because it contains zero bytes; without it the text
    // would end after KX2. A short file or wrong tag is reported as not a valid mesh, a wrong
    // version as not a mesh, so the two messages can be told apart.
    const Case cases[] = {
        {"9 bytes", std::string("KX2\0\0\0\0\3\0", 9), "Test.KXM is not a valid mesh", empty},
        {"a wrong tag byte", wrongTag.Write(), "Test.KXM is not a valid mesh", empty},
        {"version 2", version2.Write(), "Test.KXM is not a mesh", empty},
        {"revision 4", TwoBoxes(4).Write(), nullptr,
         [](const StaticMeshData& d, const LogCapture&) {
             // Fatal checks on a count come before indexing into that list. They leave only this
             // lambda, and the loop goes on.
             ASSERT_EQ(d.nodes.count, 2u);
             EXPECT_EQ(d.meshes.data[1].box.halfExtents.x, 2.0f);
             // Node position 10 plus mesh box centre 1; the half size of 2 is carried over
             // unchanged.
             EXPECT_EQ(d.nodes.data[1].nodeBox.centre.x, 11.0f);
             EXPECT_EQ(d.nodes.data[1].nodeBox.halfExtents.y, 2.0f);
             EXPECT_EQ(d.nodes.data[1].propertyText, u"Turret=1");
             // A part's material 0xFFFFFFFF is material 0.
             EXPECT_EQ(d.meshes.data[1].parts.data[0].material, 0u);
             EXPECT_EQ(d.meshes.data[1].parts.data[0].indexCount, 36u);
             ASSERT_EQ(d.helpers.count, 1u);
             EXPECT_EQ(d.helpers.data[0].first.z, 3.0f);
             ASSERT_EQ(d.lights.count, 1u);
             EXPECT_EQ(d.lights.data[0].type, 3u);
             EXPECT_TRUE(d.lights.data[0].flag);
             ASSERT_EQ(d.cameras.count, 1u);
             EXPECT_EQ(d.cameras.data[0].fov, 2.0f); // flag set: 1 / 0.5
             EXPECT_EQ(d.materials.data[0].name, u"Plain.KXS");
             EXPECT_EQ(d.materials.data[0].effect, nullptr); // no device
             EXPECT_EQ(d.bufferSets.count, 1u);
             // The buffer set is kept as an entry even though no device was there to make its
             // buffers.
             EXPECT_EQ(d.bufferSets.data[0].indexBuffer, nullptr);
         }},
        {"revision 3: names but no boxes", TwoBoxes(3).Write(), nullptr,
         [](const StaticMeshData& d, const LogCapture&) {
             ASSERT_EQ(d.nodes.count, 2u);
             // Without boxes in the file, the mesh box stays zero and the node's box shrinks to
             // the node's position, 10.
             EXPECT_EQ(d.meshes.data[1].box.halfExtents.x, 0.0f);
             EXPECT_EQ(d.nodes.data[1].nodeBox.centre.x, 10.0f);
             EXPECT_EQ(d.nodes.data[1].nodeBox.halfExtents.x, 0.0f);
         }},
        {"revision 2 with five meshes", fiveMeshes.Write(), nullptr,
         [](const StaticMeshData& d, const LogCapture& log) {
             // One message per mesh: five, not the two that the nodes would give.
             EXPECT_EQ(CountLines(log, "Please re-export Test.KXM"), 5);
             EXPECT_EQ(d.meshes.count, 5u);
             EXPECT_EQ(d.nodes.count, 2u);
         }},
        {"one helper group", oneGroup.Write(), nullptr,
         [](const StaticMeshData& d, const LogCapture& log) {
             // Reading stops here, but what was read before is kept: the nodes and the helper
             // stay, the lights and cameras remain empty.
             EXPECT_TRUE(log.Contains("Test.KXM has 1 helper groups. Aborting"));
             EXPECT_EQ(d.nodes.count, 2u);
             EXPECT_EQ(d.helpers.count, 1u);
             EXPECT_EQ(d.lights.count, 0u);
             EXPECT_EQ(d.cameras.count, 0u);
         }},
        {"ending after the helper groups", endsAfterGroups.Write(), nullptr,
         [](const StaticMeshData& d, const LogCapture&) {
             EXPECT_EQ(d.helpers.count, 1u);
             // A file may end at a section boundary; the sections not reached are empty and
             // nothing is refused.
             EXPECT_EQ(d.lights.count, 0u);
             EXPECT_EQ(d.cameras.count, 0u);
         }},
        {"ending after the lights", endsAfterLights.Write(), nullptr,
         [](const StaticMeshData& d, const LogCapture&) {
             EXPECT_EQ(d.lights.count, 1u);
             EXPECT_EQ(d.cameras.count, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const std::unique_ptr<StaticMeshData> data = Load(c.bytes);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        // Where no message is expected, the file must not have been refused either.
        EXPECT_FALSE(log.Contains("not a valid") && c.logged == nullptr);
        // The loader takes no reference of its own; the data starts at zero.
        EXPECT_EQ(data->referenceCount, 0);
        c.check(*data, log);
        EXPECT_FALSE(files.readPastEnd);
    }
}

TEST_F(MeshDataTest, TextureNamesTakeTheSuffixWhenThatTextureExists) {
    kxm::File file = kxm::BoxFile("Plain.KXS");
    // The first parameter is a texture name, which may be replaced. The second is a plain value
    // and has to come through unchanged.
    file.materials[0].params = {{"sv_Diffuse", 1, "Body.tga"}, {"sv_Value", 0, "abcd"}};
    struct Case {
        const char* what;
        const char* existing;
        const char16_t* suffix;
        const char* expected;
    };
    // Body.tga with suffix _Red is looked up as Body_Red.KXT. If that is missing, the name stays
    // Body.tga, even though the plain Body.KXT exists; without a suffix, Body.KXT is taken.
    for (const Case& c : {Case{"variant found", "Body_Red.KXT", u"_Red", "Body_Red.KXT"},
                          Case{"variant missing", "Body.KXT", u"_Red", "Body.tga"},
                          Case{"no suffix", "Body.KXT", u"", "Body.KXT"}}) {
        SCOPED_TRACE(c.what);
        // A new set for each case, holding just the one texture that case names.
        kxm::MemoryFiles textures;
        textures.Add(c.existing, "texture");
        const std::unique_ptr<StaticMeshData> data = Load(file.Write(), c.suffix);
        ASSERT_EQ(data->materials.count, 1u);
        const std::vector<NamedBlob>& params = data->materials.data[0].parameters;
        ASSERT_EQ(params.size(), 2u);
        const ByteArray& value = params[0].data;
        // Built from pointer and count, so the stored length has to match the new name exactly;
        // Body_Red.KXT is longer than the Body.tga it replaces.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data), value.count), c.expected);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(params[1].data.data), params[1].data.count),
                  "abcd");
        // The suffix is part of the key, so variants of one file have different keys.
        EXPECT_EQ(data->keyName, WString(u"Test.KXM") + c.suffix);
    }
}

// Every file here claims more than it holds or points outside its own arrays.
TEST_F(MeshDataTest, LyingFilesAreRefusedWithoutReadingPastTheEnd) {
    struct Case {
        const char* what;
        // Changes one thing in an otherwise good file before it is written, so a refusal can be
        // traced to that change.
        std::function<void(kxm::File&)> lie;
        std::size_t cut = 0; // bytes taken off the end
    };
    // Several values lie just past the limit: buffer set 1 and material 1 where there is one of
    // each, mesh 2 of two, index 8 and vertex count 9 with eight vertices. Start 3 plus 36 indices
    // ends at 39 in a list of 36.
    const Case cases[] = {
        {"cut inside the nodes", [](kxm::File& f) { f.writeLights = false; }, 20},
        {"cut inside the lights", [](kxm::File& f) { f.writeCameras = false; }, 3},
        {"cut inside the cameras", [](kxm::File&) {}, 5},
        {"a part's buffer set", [](kxm::File& f) { f.meshes[0].parts[0].bufferSet = 1; }},
        {"a part's material", [](kxm::File& f) { f.meshes[0].parts[0].material = 1; }},
        {"a node's mesh", [](kxm::File& f) { f.nodes[0].mesh = 2; }},
        {"an index beyond the vertices", [](kxm::File& f) { f.sets[0].indices[5] = 8; }},
        {"indices beyond the list", [](kxm::File& f) { f.meshes[0].parts[0].startIndex = 3; }},
        {"vertices beyond the set", [](kxm::File& f) { f.meshes[0].parts[0].vertexCount = 9; }},
        {"an element past its stream's stride", [](kxm::File& f) { f.sets[0].elements[1].offset = 13; }},
        {"an element in a stream the set lacks", [](kxm::File& f) { f.sets[0].elements[1].stream = 1; }},
        {"an element of no known type", [](kxm::File& f) { f.sets[0].elements[0].type = 18; }},
        {"a stride shorter than the elements", [](kxm::File& f) { f.sets[0].streams[0].stride = 12; }},
        {"a wrapping index range",
         [](kxm::File& f) {
             // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, or 16, which is below 36. A check that
             // only adds the two and compares would accept the range.
             f.meshes[0].parts[0].startIndex = 0xFFFFFFF0u;
             f.meshes[0].parts[0].indexCount = 0x20u;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxm::File file = TwoBoxes(4);
        c.lie(file);
        std::string bytes = file.Write();
        // The cut is made on the written bytes, so the counts in the file still promise the full
        // content.
        bytes.resize(bytes.size() - c.cut);
        // Cleared for each case, so that an earlier overrun is not reported again here.
        files.readPastEnd = false;
        LogCapture log;
        const std::unique_ptr<StaticMeshData> data = Load(bytes);
        EXPECT_TRUE(log.Contains("Test.KXM is not a valid mesh"));
        EXPECT_EQ(data->bufferSets.count, 0u);
        // Nothing read before the fault is kept: a file cut inside its cameras loses its nodes and
        // helpers as well.
        EXPECT_EQ(data->nodes.count, 0u);
        EXPECT_EQ(data->helpers.count, 0u);
        EXPECT_FALSE(files.readPastEnd);
    }

    // Counts far beyond the file's size, at each count the format has.
    const std::string good = TwoBoxes(4).Write();
    // 27 + 4 + 24 = 55: past the element count at 27 and three elements of 8 bytes each.
    constexpr std::size_t VERTEX_COUNT = 27 + 4 + 3 * 8;
    // 55 + 8 + 5 + 128 = 196, where 128 is eight vertices of 16 bytes. Any change to the elements,
    // stride or vertices of the test box moves these offsets.
    constexpr std::size_t INDEX_COUNT = VERTEX_COUNT + 8 + 5 + 8 * 16;
    const std::size_t offsets[] = {
        23,                      // buffer sets
        27,                      // vertex elements
        VERTEX_COUNT,            // vertices
        VERTEX_COUNT + 4,        // streams
        INDEX_COUNT,             // indices
        INDEX_COUNT + 4 + 36 * 4 // materials
    };
    for (std::size_t offset : offsets) {
        SCOPED_TRACE(offset);
        std::string bytes = good;
        // The counts are stored low byte first, so this sets the highest byte and makes the count
        // at least 0x7F000000, over two thousand million, while it stays positive even as a signed
        // number.
        bytes[offset + 3] = '\x7F';
        files.readPastEnd = false;
        LogCapture log;
        const std::unique_ptr<StaticMeshData> data = Load(bytes);
        EXPECT_TRUE(log.Contains("Test.KXM is not a valid mesh"));
        EXPECT_EQ(data->bufferSets.count, 0u);
        EXPECT_FALSE(files.readPastEnd);
    }
}

// On the null backend: buffers with the file's bytes, 16- or 32-bit indices by the vertex count.
TEST_F(MeshDataTest, BuffersHoldTheFilesDataWithIndicesSizedByTheVertexCount) {
    const std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    // Replaces the null set by SetUp, so that this test's loads do create buffers and effects.
    Engine.video = video.get();
    // 65536 is the largest count whose last index, 65535, still fits 16 bits; 70000 needs 32.
    for (std::uint32_t vertexCount : {70000u, 65536u}) {
        SCOPED_TRACE(vertexCount);
        kxm::File file = kxm::BoxFile("Missing.KXS");
        file.sets[0].vertexCount = vertexCount;
        file.sets[0].streams[0].dynamic = 1;
        // Raised along with the set's count, so that the part covers the vertex its last index
        // refers to.
        file.meshes[0].parts[0].vertexCount = vertexCount;
        // The last index names the last vertex. Cut to 16 bits, 69999 would become 4463, so a
        // buffer of the wrong width fails the check below.
        file.sets[0].indices[35] = vertexCount - 1;
        const std::unique_ptr<StaticMeshData> data = Load(file.Write());
        ASSERT_EQ(data->bufferSets.count, 1u);
        const BufferSet& set = data->bufferSets.data[0];
        EXPECT_EQ(data->device, video.get());
        ASSERT_NE(set.indexBuffer, nullptr);
        EXPECT_EQ(set.indexBuffer->Is16Bit(), vertexCount <= 65536);
        EXPECT_EQ(set.indexBuffer->indexCount, 36u);
        EXPECT_EQ(set.indexBuffer->name, u"Test.KXM");
        ASSERT_EQ(set.vertexBuffers.size(), 1u);
        VertexBuffer* vertices = set.vertexBuffers[0];
        EXPECT_EQ(vertices->stride, 16u);
        EXPECT_EQ(vertices->elementCount, vertexCount);
        const auto* corner = static_cast<const float*>(vertices->Lock({0, 8}, 0));
        ASSERT_NE(corner, nullptr);
        // A stride of 16 bytes is four floats, so the second vertex starts at float 4.
        EXPECT_EQ(corner[4 + 0], 1.0f); // corner 1 is (+, -, -)
        EXPECT_EQ(corner[4 + 1], -1.0f);
        vertices->Unlock();
        // The index buffer is locked with the flag for reading, and GetIndex is called only
        // between this lock and the unlock.
        ASSERT_NE(set.indexBuffer->Lock({0, 36}, LOCK_READ_INDICES), nullptr);
        EXPECT_EQ(*set.indexBuffer->GetIndex(1), 2u);
        EXPECT_EQ(*set.indexBuffer->GetIndex(35), vertexCount - 1);
        set.indexBuffer->Unlock();
        ASSERT_EQ(data->materials.count, 1u);
        EXPECT_NE(data->materials.data[0].effect, nullptr); // an instance even for a missing file
    }
    // Cleared before the device goes out of scope; the data loaded in the loop is already gone by
    // then.
    Engine.video = nullptr;
}

TEST(BufferSetTest, MovingHandsTheBuffersOver) {
    // Declared first, so the device outlives both the source set and the array whose buffers it
    // made.
    const std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    BufferSet source;
    source.declaration = video->CreateVertexFormat(kxm::PositionColour());
    source.vertexBuffers = {video->CreateVertexBuffer(16, 4, false, true)};
    source.indexBuffer = video->CreateIndexBuffer(6, 4, false, true);
    // Remembered so that the moved set can be shown to hold the same buffer and not a copy.
    VertexBuffer* vertices = source.vertexBuffers[0];
    DynArray<BufferSet> sets;
    sets.Resize(1);
    sets.data[0] = std::move(source);
    // The source has to be left empty; otherwise its destructor and the array's would both delete
    // the same buffers.
    EXPECT_EQ(source.declaration, nullptr);
    EXPECT_TRUE(source.vertexBuffers.empty());
    EXPECT_EQ(source.indexBuffer, nullptr);
    sets.Resize(3); // growing moves the set again; each buffer is deleted once, with the array
    EXPECT_EQ(sets.data[0].vertexBuffers[0], vertices);
    EXPECT_NE(sets.data[0].indexBuffer, nullptr);
}

} // namespace
