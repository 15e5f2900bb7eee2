// The visibility computation on the Direct3D 9 device over OpenGL (llvmpipe when headless) with real
// occlusion queries, in a tiny world of squares drawn with the demo world shader; the unit box draws
// with a test style of its own for the vis and traffic nodes.

#include "core/Application.h"
#include "core/Engine.h"
#include "core/files/ReadStream.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/Camera.h"
#include "render/UnitModels.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/VisTestSupport.h"
#include "world/tests/WorldDrawSupport.h"
#include "world/visibility/VisCompute.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

constexpr int SIZE = 32;

// The unit model's shader with the occlusion test style: depth tested, not written.
const char* const UNIT_MODEL_SHADER = R"(<?xml version="1.0" encoding="utf-8"?>
<Shader>
    <Style Name="Default">
        <Technique DetailID="2">
            <Pass Index="0">
                <Fragment VShader="kxUnitModel_VS.hlsl" PShader="kxUnitModel_PS.hlsl"/>
            </Pass>
        </Technique>
    </Style>
    <Style Name="Occlusion_Test">
        <Technique DetailID="2">
            <Pass Index="0">
                <Fragment VShader="kxUnitModel_VS.hlsl" PShader="kxUnitModel_PS.hlsl" ZWrite="0"/>
            </Pass>
        </Technique>
    </Style>
</Shader>
)";

// Records what the computation asks of it; keeps the plain passes.
class FakeProvider : public ViewProvider {
public:
    void ReflectCamera(kxCamera&) override { ++reflected; }
    bool GetOcclusionTechnique(std::uint32_t& kind) override {
        asked.push_back(kind);
        return false;
    }
    void RenderOcclusion(kxCamera&, std::uint32_t kind, kxVisibleSet&) override { phases.push_back(kind); }

    int reflected = 0;
    // Holds the kind as it was passed in, before a provider could replace it.
    std::vector<std::uint32_t> asked;
    std::vector<std::uint32_t> phases;
};

// Sets up a device, the unit models and a world where a large wall at z = -50 stands between the
// node at the origin and a small target at z = -100. The tests move these pieces to change what
// the node can see.
class VisComputeGLTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Written before LoadUnitModels, so that the models load with the style the occlusion test
        // needs.
        folder.Write("Shaders/Utils/kxUnitModel.KXS", UNIT_MODEL_SHADER);
        video = MakeGLDevice({SIZE, SIZE});
        ASSERT_NE(video->device, nullptr);
        engineVideo = std::make_unique<EngineVideoScope>(video.get());
        LoadUnitModels();
        game = std::make_unique<FakeWorldGame>();
        world = new GameWorld(*game);
        // The game owns the world from here on; the raw pointer kept in the fixture is for access
        // and must not be deleted.
        game->world.reset(world);
        world->Init();
        mesh = &AddSquareMesh(*world, *video);
        target = AddSquareObject(*world, *mesh, {0, 0, -100}, 4.0f);
        wall = AddSquareObject(*world, *mesh, {0, 0, -50}, 200.0f);
        node = AddNode({0, 0, 0});
    }
    void TearDown() override {
        // The limit is a global that one test shortens. Putting it back here also covers a test
        // that stopped at a failed assertion.
        VisQueryWaitLimit = 5.0f;
        // The game goes first because its world holds meshes made on the device; the pools, the
        // unit models and the device follow in that order.
        game.reset();
        video->ReleaseBufferPools(true);
        FreeUnitModels();
        engineVideo.reset();
        video.reset();
        FolderFixture::TearDown();
    }

    kxRacingScene& Scene() { return *world->racingScene; }
    // The scene keeps the node. Numbering again after each addition keeps the indices in step with
    // the list, which matters because files and the compile command refer to nodes by index.
    VisNode* AddNode(Vec3 position, std::uint8_t usable = 1) {
        Scene().nodes.push_back(new VisNode());
        Scene().nodes.back()->position = position;
        Scene().nodes.back()->usable = usable;
        Scene().NumberNodes();
        return Scene().nodes.back();
    }
    // The translation sits in the fourth row of the matrix. The bounds are set by hand to match,
    // with a depth of 0.1 because the square is flat.
    void Move(kxWorldObject* object, Vec3 position, float scale) {
        Matrix44 matrix = MATRIX44_IDENTITY;
        matrix.At(0, 0) = matrix.At(1, 1) = scale;
        matrix.At(3, 0) = position.x;
        matrix.At(3, 1) = position.y;
        matrix.At(3, 2) = position.z;
        object->SetWorldMatrix(matrix);
        object->bounds = {position, {scale, scale, 0.1f}};
    }
    // A failed assertion in here leaves this helper but not the calling test, which then goes on
    // to its own expectations.
    void Compute(VisNode& computed) {
        ASSERT_TRUE(BeginOcclusionPass(Scene()));
        computed.Compute(Scene(), true, Scene().StaticOccludees);
        EndOcclusionPass();
    }
    static bool Lists(const VisRecord& record, const MessageHandler* object) {
        return std::find(record.objects.begin(), record.objects.end(), object) != record.objects.end();
    }
    std::string Read(const WString& name) {
        std::unique_ptr<ReadStream> file(OpenFile(name));
        // A negative size is clamped first, as the cast would otherwise turn it into a huge
        // length.
        std::string bytes(static_cast<std::size_t>(std::max(file->size, 0)), '\0');
        file->Read(bytes.data(), file->size);
        return bytes;
    }

    DemoContent content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> engineVideo;
    std::unique_ptr<FakeWorldGame> game;
    GameWorld* world = nullptr;
    WorldMesh* mesh = nullptr;
    kxWorldObject* target = nullptr;
    kxWorldObject* wall = nullptr;
    VisNode* node = nullptr;
};

TEST_F(VisComputeGLTest, AWallHidesTheObjectBehindItAndNotOneInFront) {
    Compute(*node);
    EXPECT_TRUE(Lists(node->FindRecord(0), wall));
    EXPECT_FALSE(Lists(node->FindRecord(0), target));

    Move(target, {0, 0, -20}, 4.0f);
    // A new node starts without records, so nothing from the first computation can count as a
    // result of this one.
    VisNode* second = AddNode({0, 0, 0.5f});
    Compute(*second);
    EXPECT_TRUE(Lists(second->FindRecord(0), wall));
    EXPECT_TRUE(Lists(second->FindRecord(0), target));
}

TEST_F(VisComputeGLTest, VisNodesAndTrafficNodesAreRecordedByKind) {
    // The list holds the traffic net's nodes, never the race net's, whose indices would not match.
    std::unique_ptr<kxCarNet> net = MakeCarNet({{0, -50, -300}, {0, -50, 300}});
    // This node stands in open view at z = 310, so it would turn up in the results if the race net
    // were used.
    std::unique_ptr<kxCarNet> race = MakeCarNet({{0, -50, 310}});
    game->carNets.traffic = net.get();
    game->carNets.race = race.get();
    // The line from the origin to this node crosses the wall's plane z = -50 at y = -12.5, well
    // inside the wall. The node at z = 200 has nothing in front of it.
    VisNode* ahead = AddNode({0, -50, -200});
    VisNode* behind = AddNode({0, -50, 200});
    Compute(*node);
    const VisRecord& record = node->FindRecord(0);
    // Behind the wall: nothing; the other way: the object's neighbours of each kind.
    EXPECT_TRUE(std::find(record.visNodes.begin(), record.visNodes.end(), behind) != record.visNodes.end());
    EXPECT_TRUE(std::find(record.visNodes.begin(), record.visNodes.end(), ahead) == record.visNodes.end());
    EXPECT_EQ(node->trafficNodes, (std::vector<kxCarNet::Node*>{&net->nodes[1]}));
    // One entry per recorded traffic node: the vis node nearest to the one at z = 300 is the one
    // at z = 200.
    EXPECT_EQ(node->nearestNodes, (std::vector<VisNode*>{behind}));
    EXPECT_EQ(record.objects, (std::vector<MessageHandler*>{wall}));
    // The nets are locals that die with the test body, before TearDown destroys the game, so the
    // game must not keep pointers to them.
    game->carNets.traffic = nullptr;
    game->carNets.race = nullptr;
}

TEST_F(VisComputeGLTest, AProviderGetsARecordUnderItsRefId) {
    // With the wall moved to the other side, both objects are in open view, in opposite
    // directions.
    Move(wall, {0, 0, 50}, 200.0f);
    FakeProvider provider;
    ASSERT_TRUE(BeginOcclusionPass(Scene()));
    node->ComputeAround(Scene(), true, node->position, Scene().StaticOccludees, provider, 77);
    EndOcclusionPass();
    // The result went under 77 alone; no record 0 for the node's own view was made.
    ASSERT_EQ(node->records.size(), 1u);
    EXPECT_EQ(node->records[0].RefID, 77u);
    EXPECT_TRUE(Lists(node->records[0], target));
    EXPECT_TRUE(Lists(node->records[0], wall));
    // The surroundings are taken as six views, one per axis direction. Each reflects the camera
    // once, asks for a technique once with kind 2, and then renders kind 0 followed by kind 1.
    EXPECT_EQ(provider.reflected, 6);
    EXPECT_EQ(provider.asked, std::vector<std::uint32_t>(6, 2));
    EXPECT_EQ(provider.phases, (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    // Traffic lists belong to the node's own view.
    EXPECT_TRUE(node->trafficNodes.empty());
}

TEST_F(VisComputeGLTest, ALostDeviceEndsTheWaitAtTheBoundAndCountsAsVisible) {
    VisQueryWaitLimit = 0.05f;
    LogCapture log;
    ASSERT_TRUE(BeginOcclusionPass(Scene()));
    // The device is lost after the pass has begun, which is why this test does not use the Compute
    // helper.
    ASSERT_TRUE(d3d9::LoseDevice(video->device));
    node->Compute(Scene(), true, Scene().StaticOccludees);
    EndOcclusionPass();
    EXPECT_TRUE(log.Contains("they count as visible"));
    // The wall still hides the target here, so it is listed only because its query got no answer.
    EXPECT_TRUE(Lists(node->FindRecord(0), target));
}

TEST_F(VisComputeGLTest, VisCompileAutosavesAndGoesOnFromTheStoredIndexAfterAReload) {
    const bool savedDebug = Application.debugMode;
    // Debug mode has to be on while the commands are registered; they keep working after it is put
    // back.
    Application.debugMode = true;
    Scene().RegisterCommands();
    Application.debugMode = savedDebug;
    // Nodes 1 to 51 are skipped by the computation but counted; the last one is computed.
    for (int i = 1; i < 52; ++i) {
        AddNode({static_cast<float>(i) * 100.0f, 0, 0}, i == 51 ? 1 : 0);
    }
    node->usable = 0;
    // Moved to the origin so that the one computed node has the wall in view. Node 0, which stood
    // there, was made unusable just above.
    Scene().nodes.back()->position = {0, 0, 0};
    {
        LogCapture log;
        EXPECT_TRUE(game->module.TryCommand(u"VISCOMPILE", WString()));
        // Two saves: the autosave after node 50 and one more that leaves TempVis alone, since the
        // index read from that file below is still 50.
        EXPECT_EQ(
            std::count_if(log.lines.begin(), log.lines.end(),
                          [](const WString& line) { return line.find(u"Saving visdata") != WString::npos; }),
            2);
        EXPECT_TRUE(log.Contains("Finished 51"));
    }
    // There are 52 nodes, 0 to 51, so the index now stands one past the last.
    EXPECT_EQ(Scene().computeIndex, 52u);
    EXPECT_TRUE(Lists(Scene().nodes[51]->FindRecord(0), wall));
    // The autosave after node 50 holds index 50: a reload computes that node once more.
    const std::string autosaved = Read(u"Maps\\TempVis.KXV");
    // The compute index takes bytes 16 to 19 of the file, so at least 20 are needed before it is
    // copied out.
    ASSERT_GE(autosaved.size(), 20u);
    std::uint32_t storedIndex = 0;
    std::memcpy(&storedIndex, autosaved.data() + 16, 4);
    EXPECT_EQ(storedIndex, 50u);

    Scene().LoadVisFile(u"Maps\\TempVis.KXV");
    EXPECT_EQ(Scene().computeIndex, 50u);
    // The autosave was written before node 51 was computed, so loading it drops that node's
    // records.
    EXPECT_TRUE(Scene().nodes[51]->records.empty());
    {
        LogCapture log;
        EXPECT_TRUE(game->module.TryCommand(u"VisCompile", WString()));
        // The second run starts at the loaded index instead of 0. Node 50 is unusable but is still
        // counted and logged.
        EXPECT_FALSE(log.Contains("Computing node 49"));
        EXPECT_TRUE(log.Contains("Computing node 50"));
        EXPECT_TRUE(log.Contains("Computing node 51"));
    }
    EXPECT_TRUE(Lists(Scene().nodes[51]->FindRecord(0), wall));

    EXPECT_TRUE(game->module.TryCommand(u"VISSAVE", u"Maps\\Done.KXV"));
    Scene().LoadVisFile(u"Maps\\Done.KXV");
    // Without a name the command writes the world's own file. Equal bytes show that loading
    // Done.KXV and saving again loses nothing.
    EXPECT_TRUE(game->module.TryCommand(u"VISSAVE", WString()));
    EXPECT_EQ(Read(u"Maps\\World.KXV"), Read(u"Maps\\Done.KXV"));
    EXPECT_TRUE(Lists(Scene().nodes[51]->FindRecord(0), wall));
}

} // namespace
