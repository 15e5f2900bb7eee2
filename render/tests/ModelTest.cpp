// Model instances over shared mesh data: the model cache without a device, and drawing on the
// Direct3D 9 stand-in's null backend watched through the recording wrapper.

#include "render/Model.h"

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/ModelCache.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/ShaderTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs without a device, with the files in memory. The cache is global to the process, so each
// test has to drop its models before it ends.
class ModelCacheTest : public testing::Test {
protected:
    void SetUp() override {
        savedVideo = Engine.video;
        Engine.video = nullptr;
        kxm::File file = kxm::BoxFile("Plain.KXS");
        file.nodes.push_back({"wheel", {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, "", 0});
        // Differs from the node before it only in case, which lets a lookup show that it ignores
        // case and takes the first match.
        file.nodes.push_back({"Wheel", {-3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, "", 0});
        file.nodes.push_back({"Marker", {0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, "", NO_MESH});
        files.Add("Car.KXM", file.Write());
    }
    void TearDown() override {
        // Models local to a test body are gone by now, so an entry left here means a reference was
        // not released.
        EXPECT_TRUE(ModelCache().empty());
        Engine.video = savedVideo;
    }

    kxm::MemoryFiles files;
    EngineVideo* savedVideo = nullptr;
};

TEST_F(ModelCacheTest, ModelsOfOneFileAndSuffixShareTheirData) {
    auto first = std::make_unique<Model>(u"Car.KXM");
    auto second = std::make_unique<Model>(u"CAR.kxm"); // the key ignores case
    ASSERT_EQ(ModelCache().size(), 1u);
    EXPECT_EQ(first->data, second->data);
    EXPECT_EQ(first->data->referenceCount, 2);
    // The suffix is part of the key, Car.KXM_Red, so the same file gets a second, separate data.
    auto red = std::make_unique<Model>(u"Car.KXM", u"_Red");
    EXPECT_EQ(ModelCache().size(), 2u);
    EXPECT_NE(red->data, first->data);
    EXPECT_EQ(red->data->keyName, u"Car.KXM_Red");

    // A plain pointer that adds no reference. It may be read after the first model goes because
    // the second still holds the data.
    MeshData* shared = first->data;
    first.reset();
    EXPECT_EQ(shared->referenceCount, 1);
    EXPECT_EQ(ModelCache().size(), 2u);
    second.reset();
    // The last reference to the plain data takes its entry out of the cache, which leaves the one
    // with the suffix.
    ASSERT_EQ(ModelCache().size(), 1u);
    EXPECT_EQ(ModelCache()[0], red->data);
    red.reset();
}

// Server games make and free their models on their worker threads: threads loading, copying and
// releasing models of one file at once share one cached data, and the last release empties the cache.
TEST_F(ModelCacheTest, ThreadsLoadingAndReleasingOneFileAtOnceShareItsData) {
    // Held for the whole run so that the count cannot fall to zero between rounds. Otherwise the
    // data could be freed and loaded again at another address, and the comparison in the threads
    // would mean nothing.
    auto held = std::make_unique<Model>(u"Car.KXM");
    std::atomic<int> foreign{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                Model model(u"Car.KXM");
                // The copy takes a reference of its own, so each round adds two and releases two
                // while the other threads do the same.
                Model copy(model);
                if (model.data != held->data || copy.data != held->data) {
                    ++foreign;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(foreign.load(), 0);
    ASSERT_EQ(ModelCache().size(), 1u);
    // After 4 * 50 rounds, 400 references have come and gone; one lost or doubled update would
    // leave a count other than 1.
    EXPECT_EQ(held->data->referenceCount, 1);
    held.reset();
}

// Data for a file that is not found stays out of the cache, so each model gets its own empty data
// and the next load looks for the file again.
TEST_F(ModelCacheTest, AMissingFileIsReportedEachTimeAndNeverShared) {
    LogCapture log;
    Model first(u"Nope.KXM");
    Model second(u"Nope.KXM");
    int reported = 0;
    for (const WString& line : log.lines) {
        reported += line.find(u"ResourceFactory: Resource ^1Nope.KXM^7 not found!") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(reported, 2);
    EXPECT_NE(first.data, second.data);
    EXPECT_TRUE(ModelCache().empty());
    EXPECT_EQ(first.nodes.count, 0u);
    EXPECT_EQ(first.FindNode(u"Box"), nullptr);
    EXPECT_EQ(first.centre.x, 0.0f);
    // With no nodes to enclose, the half extents are hugely negative, an inside-out box. Code that
    // uses them as a size has to allow for that.
    EXPECT_EQ(first.halfExtents.x, -1e8f);
    EXPECT_EQ(first.halfExtents.z, -1e8f);
}

// Unlike a missing file, one that is found but cannot be read keeps its cache entry. The second
// model shares the empty data and does not parse again, hence a single report.
TEST_F(ModelCacheTest, AFileThatFailsToLoadIsStillCached) {
    files.Add("Broken.KXM", "KX2 but nothing more");
    LogCapture log;
    Model first(u"Broken.KXM");
    Model second(u"Broken.KXM");
    EXPECT_EQ(first.data, second.data);
    int reported = 0;
    for (const WString& line : log.lines) {
        reported += line.find(u"is not a") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(reported, 1);
}

TEST_F(ModelCacheTest, NodesBoxesAndClones) {
    Model model(u"Car.KXM");
    ASSERT_EQ(model.nodes.count, 4u);
    EXPECT_EQ(model.FindNode(u"WHEEL"), &model.nodes.data[1]); // the first of two equal names
    EXPECT_EQ(model.FindNode(u"Box")->parts.count, 1u);
    EXPECT_EQ(model.FindNode(u"Marker")->parts.count, 0u); // a node without a mesh
    // The nodes' boxes: x from -4 to 4, y and z from -1 to 1.
    EXPECT_EQ(model.centre.x, 0.0f);
    // The wheels stand at x = 3 and -3 with a half extent of 1, which gives 4; the marker has no
    // mesh and lies inside the box anyway.
    EXPECT_EQ(model.halfExtents.x, 4.0f);
    EXPECT_EQ(model.halfExtents.y, 1.0f);
    EXPECT_EQ(model.SoftSkinning, 0);

    // Changes made to the nodes of one model must stay with it: the clone shares the mesh data but
    // starts from the node values of the file.
    model.nodes.data[0].hidden = true;
    model.nodes.data[0].followsModel = false;
    model.nodes.data[0].position = {9.0f, 9.0f, 9.0f};
    std::unique_ptr<Model> clone(model.NewModel());
    EXPECT_EQ(clone->data, model.data);
    EXPECT_EQ(model.data->referenceCount, 2);
    EXPECT_FALSE(clone->nodes.data[0].hidden);
    EXPECT_TRUE(clone->nodes.data[0].followsModel);
    EXPECT_EQ(clone->nodes.data[0].position.x, 0.0f);
}

TEST(RandomVectorTest, HasTheLengthHigh) {
    // The direction is random, so several draws are checked; the length is the second argument
    // each time.
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(Vec3::Length(RandomVector(-1.0f, 3.0f)), 3.0f, 1e-5f);
    }
}

// Two shaders: the default style draws in pass 3, the style "Other" in pass 5; one in pass 31.
class ModelDrawTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        savedVideo = Engine.video;
        // Set before the model is made, so that the model is built on this device.
        Engine.video = video.get();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        // The passes share one fragment, so they differ in style and index and not in what they
        // draw with.
        const char* fragment = R"(<Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/>)";
        folder.Write("Three.KXS",
                     std::string(R"(<Root><Style Name="Default"><Technique><Pass Index="3">)") + fragment +
                         R"(</Pass></Technique></Style><Style Name="Other"><Technique>)" +
                         R"(<Pass Index="5">)" + fragment + "</Pass></Technique></Style></Root>");
        folder.Write("Top.KXS", std::string(R"(<Root><Style Name="Default"><Technique><Pass Index="31">)") +
                                    fragment + "</Pass></Technique></Style></Root>");
        // Node "Body": one part of Three.KXS; node "Lamp" at (1, 2, 3): parts of Top.KXS and Three.KXS.
        kxm::File file = kxm::BoxFile("Three.KXS");
        file.materials.push_back({"Top.KXS", {}});
        // A part's second number picks the material, and the last four are first vertex, vertex
        // count, first index and index count. The first part uses Top.KXS and 12 indices from
        // index 6; the second uses Three.KXS and 6 indices from the start.
        file.meshes.push_back({{}, {{0, 1, 0, 8, 6, 12}, {0, 0, 2, 6, 0, 6}}});
        file.nodes.push_back({"Lamp", {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, "", 1});
        folder.Write("Lamp.KXM", file.Write());
        model = std::make_unique<Model>(u"Lamp.KXM");
        ASSERT_EQ(model->nodes.count, 2u);
        // Loading makes device calls of its own; dropping them lets the tests count the calls of
        // their draws alone.
        log.clear();
    }
    // The model goes while the device it was built on still exists; the base fixture is taken down
    // last.
    void TearDown() override {
        model.reset();
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }

    std::vector<std::string> Draws() const { return Calls("DrawIndexedPrimitive("); }

    std::unique_ptr<Model> model;
    EngineVideo* savedVideo = nullptr;
};

TEST_F(ModelDrawTest, EachPartBindsItsBuffersAndDrawsItsRanges) {
    model->Draw(MATRIX44_IDENTITY, 3, 0);
    // The arguments are the triangle list type, base vertex, first vertex, vertex count, first
    // index and triangle count. The body draws the whole box, 12 triangles, and the lamp's second
    // part 6 / 3 = 2.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 8, 0, 12) = 0",
                                                 "DrawIndexedPrimitive(4, 0, 2, 6, 0, 2) = 0"}));
    EXPECT_EQ(Calls("SetStreamSource(0, ").size(), 1u); // bound once, then cached
    EXPECT_EQ(Calls("SetIndices(").size(), 1u);
    EXPECT_EQ(Calls("SetVertexDeclaration(").size(), 1u);
    log.clear();
    model->Draw(MATRIX44_IDENTITY, 31, 0);
    // Only the lamp's first part has a pass 31: 12 indices from index 6 make 4 triangles.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 8, 6, 4) = 0"}));
    log.clear();
    model->Draw(MATRIX44_IDENTITY, 4, 0); // no part takes part in pass 4
    EXPECT_TRUE(Draws().empty());
    // One bit for each pass that some part takes part in. Pass 31 uses the top bit, so the shift
    // has to be unsigned.
    EXPECT_EQ(model->GetPassMask(0), (1u << 3) | (1u << 31));
}

TEST_F(ModelDrawTest, PassMasksFollowTheStyleAsked) {
    const std::uint32_t other = CrcOfWideString(u"Other");
    // The styles are asked for in turn, twice, so a mask remembered for one style and returned for
    // the other would show.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(model->GetPassMask(0), (1u << 3) | (1u << 31));
        // Top.KXS has no style of this name and adds no bit, so pass 31 is missing here.
        EXPECT_EQ(model->GetPassMask(other), 1u << 5);
    }
    model->Draw(MATRIX44_IDENTITY, 5, other);
    EXPECT_EQ(Draws().size(), 2u);
    log.clear();
    model->Draw(MATRIX44_IDENTITY, 3, 0);
    EXPECT_EQ(Draws().size(), 2u);
}

TEST_F(ModelDrawTest, AnOverrideDrawsEveryVisibleNodesPartsButNoHiddenOnes) {
    std::unique_ptr<ShaderInstance> override(video->LoadShader(u"Top.KXS", VarTree()));
    model->nodes.data[0].hidden = true;
    // Neither the parts' own shaders nor the override has a pass 4, yet both lamp parts are drawn:
    // with an override the pass index does not filter parts.
    model->DrawPass(MATRIX44_IDENTITY, 4, 0, override.get());
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 8, 6, 4) = 0",
                                                 "DrawIndexedPrimitive(4, 0, 2, 6, 0, 2) = 0"}));
    // The override is hung below the model, which lets it read the model's variables, and it stays
    // there after the draw.
    EXPECT_EQ(override->parent, model.get());
    log.clear();
    model->nodes.data[1].hidden = true;
    model->DrawPass(MATRIX44_IDENTITY, 4, 0, override.get());
    EXPECT_TRUE(Draws().empty());
    model->nodes.data[0].hidden = false;
    model->nodes.data[1].hidden = false;
    // Passes run from 0 to 31, one for each bit of the mask; 32 draws nothing, even with an
    // override and visible nodes.
    model->DrawPass(MATRIX44_IDENTITY, 32, 0, override.get()); // beyond the last pass
    EXPECT_TRUE(Draws().empty());
}

TEST_F(ModelDrawTest, WorldIsTheTransposedNodeTimesWorldUnlessTheNodeStandsAlone) {
    Matrix44 world = MATRIX44_IDENTITY;
    // Row-vector matrices keep their translation in the fourth row, so this moves the model 10
    // along x.
    world.At(3, 0) = 10.0f;
    // With the body hidden, the lamp is the one node drawn, so World still holds its matrix after
    // the draw.
    model->nodes.data[0].hidden = true;
    // Draws, then reads World back from the model. The matrix is returned by value, so a later
    // draw does not change a result already taken.
    auto drawnWorld = [&] {
        model->Draw(world, 31, 0);
        const ShaderVariable* variable = model->FindVariable(model->worldVariable);
        return *static_cast<const Matrix44*>(variable->Value());
    };
    Matrix44 drawn = drawnWorld();
    // Transposed: the translation (1 + 10, 2, 3) is in column 3.
    EXPECT_EQ(drawn.At(0, 3), 11.0f);
    EXPECT_EQ(drawn.At(1, 3), 2.0f);
    EXPECT_EQ(drawn.At(2, 3), 3.0f);
    // A matrix that was not transposed would have 11 here.
    EXPECT_EQ(drawn.At(3, 0), 0.0f);
    // A node that does not follow the model uses its own place as the world place, so x is 1 and
    // not 1 + 10.
    model->nodes.data[1].followsModel = false;
    drawn = drawnWorld();
    EXPECT_EQ(drawn.At(0, 3), 1.0f);
    EXPECT_EQ(drawn.At(2, 3), 3.0f);
    EXPECT_EQ(ShaderVarSet::GetVariableName(model->worldVariable), u"World");
}

} // namespace
