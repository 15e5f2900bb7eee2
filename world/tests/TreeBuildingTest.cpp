/*
 * Checks how trees fall and buildings collapse by sending them messages and reading back their hit
 * points, models and loose parts. The fixture joins a game, a physics space and a camera, and the
 * objects it makes belong to the game's scene. Models are built in memory; they get vertex and
 * index buffers only when a device is passed, which a felled tree needs for its second vertex
 * stream. Damage brings an object to zero hit points and picks a fallen model or a ruin, updates
 * move time on, and a reset puts the object back so that it can be hit again.
 */
#include "world/objects/TreeBuilding.h"

#include "core/Format.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "render/Camera.h"
#include "render/MeshBuildResult.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/tests/SpriteDevice.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/WorldRecords.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/VisTest.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using fake::MemoryIndexBuffer;
using fake::MemoryVertexBuffer;
using fake::SpriteDevice;

constexpr float DT = 1.0f / 75.0f;

// Indices held as u32 so that GetIndex can hand them out.
class WordIndexBuffer : public MemoryIndexBuffer {
public:
    // The base class is initialised first, so the size is read before the list is moved into
    // words.
    explicit WordIndexBuffer(std::vector<std::uint32_t> list)
        : MemoryIndexBuffer(static_cast<std::uint32_t>(list.size())), words(std::move(list)) {}
    // The pointer leads into words, so that list must not be resized while a caller holds it.
    std::uint32_t* GetIndex(std::uint32_t index) override { return &words[index]; }
    std::vector<std::uint32_t> words;
};

// A model on fresh data of its own: the named nodes, and with a device one buffer set of six
// vertices and two triangles.
std::unique_ptr<Model> MakeModel(std::vector<std::u16string> nodeNames, VideoDevice* device = nullptr) {
    auto model = std::make_unique<Model>(MeshBuildResult(u"Test"), u"");
    auto* data = static_cast<StaticMeshData*>(model->data);
    data->device = device;
    if (!nodeNames.empty()) {
        // The node array has to be sized before its entries are written; with no names it stays
        // empty.
        data->nodes.SetCount(static_cast<std::uint32_t>(nodeNames.size()));
    }
    for (std::size_t i = 0; i < nodeNames.size(); ++i) {
        NodeDef& node = data->nodes.data[i];
        node.name = WString(nodeNames[i].begin(), nodeNames[i].end());
        node.position = {static_cast<float>(i), 0, 0};
        // Nodes stand one unit apart along X, so each part gets a box of its own.
        node.nodeBox = Box{{static_cast<float>(i), 1, 0}, {0.5f, 0.5f, 0.5f}};
    }
    if (device != nullptr) {
        data->bufferSets.Resize(1);
        BufferSet& set = data->bufferSets.data[0];
        // Becomes stream 0, with six vertices of 32 bytes. A falling tree adds its own stream
        // after it.
        set.vertexBuffers.push_back(new MemoryVertexBuffer(32, 6));
        // The two triangles share no vertex, so each can be given values of its own.
        set.indexBuffer = new WordIndexBuffer({0, 1, 2, 3, 4, 5});
    }
    return model;
}

class TreeBuildingTest : public ::testing::Test {
protected:
    void SetUp() override {
        space.CreateCollisionSpace();
        space.SetGravity({0, -196.2f, 0});
        game.scene = &game.contextScene;
        game.physics = &space;
        game.collisionMesh = &ground;
        game.worldShaderScope = &scope;
        game.camera = &camera;
        camera.Update();
        // One mesh serves the trees and buildings of a test; they only point to it.
        mesh.box = Box{{0, 0, 0}, {1, 1, 1}};
    }

    kxTree& MakeTree(float hp) {
        auto* tree = new kxTree(game, u"", u"");
        VarTree properties;
        properties.Set(u"HP", Format("%g", hp));
        // Properties come in as text, as a world file would give them, so the hit points are
        // formatted first.
        tree->LoadProperties(properties);
        tree->mesh = &mesh;
        tree->position = {0, 0, -30};
        // The bounds are set by hand because the object is placed without a world file. At 30
        // units along -Z it is in front of the default camera.
        tree->bounds = Box{tree->position, {1, 1, 1}};
        // The scene owns the tree from here; the reference is good until the scene destroys it.
        game.contextScene.Add(tree);
        return *tree;
    }

    kxBuilding& MakeBuilding() {
        auto* building = new kxBuilding(game, u"", u"");
        VarTree properties;
        properties.Set(u"HP", u"10");
        building->LoadProperties(properties);
        building->mesh = &mesh;
        // Raised by 20 so that its loose parts have room to fall.
        building->position = {0, 20, -30};
        building->bounds = Box{building->position, {1, 1, 1}};
        game.contextScene.Add(building);
        return *building;
    }

    // The damage's "killed" answer: the hitter drives on through.
    static bool Hit(MessageHandler& target, float amount) {
        kxDamageMessage hit;
        hit.source = 12;
        hit.value = amount;
        hit.kind = 2;
        target.HandleMessage(kxDamageMessageName.id, &hit, sizeof hit, 0);
        // The target answers by writing into the message it was sent.
        return hit.flag2 != 0;
    }

    PhysicsSpace space;
    PlaneGeom ground{0, 1, 0, -1000};
    ShaderVarSet scope;
    WorldMesh mesh;
    kxCamera camera;
    // Declared last and so destroyed first: the objects in its scene point to the space, mesh and
    // camera above.
    FakeWorldGame game;
};

TEST_F(TreeBuildingTest, DamageFellsATreeWithAPreparedModel) {
    SpriteDevice device(64, 48);
    kxTree& tree = MakeTree(30);
    tree.damageModels.push_back(MakeModel({u"Trunk"}, &device));
    Model& listed = *tree.damageModels[0];
    kxAddEntityListener add;
    add.listener = tree.id; // itself: it keeps no kill handler, so this only tests the lookup
    tree.HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);

    EXPECT_FALSE(Hit(tree, 20));
    // 30 - 20 leaves 10, so the tree stands. The next blow of 10 brings it to exactly 0, which is
    // enough to fell it.
    EXPECT_FLOAT_EQ(tree.hitPoints, 10.0f);
    EXPECT_EQ(tree.fallen, nullptr);
    EXPECT_TRUE(Hit(tree, 10)) << "the blow that fells it answers killed";
    EXPECT_EQ(tree.hitPoints, 0.0f);
    ASSERT_NE(tree.fallen, nullptr);
    // The fallen model is a new Model on the listed one's data, so the buffers are shared while
    // the fall timer can be its own variable.
    EXPECT_EQ(tree.fallen->data, listed.data);
    EXPECT_NE(tree.fallen->FindVariable(tree.fallTimerId), nullptr);

    auto* data = static_cast<StaticMeshData*>(listed.data);
    BufferSet& set = data->bufferSets.data[0];
    ASSERT_EQ(set.vertexBuffers.size(), 2u);
    auto* pairs = static_cast<MemoryVertexBuffer*>(set.vertexBuffers[1]);
    EXPECT_EQ(pairs->name, u"Tree");
    // Eight bytes are two floats for each vertex.
    EXPECT_EQ(pairs->stride, 8u);
    const auto pair = [&](int v) {
        float out[2];
        std::memcpy(out, pairs->bytes.data() + 8 * v, sizeof out);
        return std::make_pair(out[0], out[1]);
    };
    // The three corners of a triangle carry the same pair, and the two triangles carry different
    // ones, so a triangle can move as one piece apart from its neighbours.
    EXPECT_EQ(pair(0), pair(1));
    EXPECT_EQ(pair(1), pair(2));
    EXPECT_EQ(pair(3), pair(5));
    EXPECT_NE(pair(0), pair(3));
    ASSERT_EQ(device.elements.size(), 5u);
    // The new pair is read from the second stream under usage index 1, which keeps it apart from
    // an element of the same usage at index 0.
    EXPECT_EQ(device.elements[3].stream, 1);
    EXPECT_EQ(device.elements[3].usageIndex, 1);
    EXPECT_EQ(device.elements[2].offset, 24);

    // The data is shared, so the first fall has already added the stream. Adding it again would
    // make the set grow with each fall.
    tree.hitPoints = 1.0f; // a second fall keeps the prepared stream
    tree.Fall(0);
    EXPECT_EQ(set.vertexBuffers.size(), 2u);
    EXPECT_EQ(set.vertexBuffers[1], pairs);
}

TEST_F(TreeBuildingTest, AFallenTreeShowsForTenSecondsAndLetsCarsThrough) {
    SpriteDevice device(64, 48);
    kxTree& tree = MakeTree(5);
    tree.damageModels.push_back(MakeModel({u"Trunk"}, &device));
    Hit(tree, 5);
    struct Case {
        float dt;
        std::uint8_t visible;
    } cases[] = {{9.9f, 1}, {0.2f, 0}};
    // The timer adds up over the cases, so their order matters: 9.9 seconds still shows the tree,
    // and 9.9 + 0.2 = 10.1 is past the ten.
    for (const Case& c : cases) {
        kxUpdatePayload update{c.dt};
        tree.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        kxVisTest test;
        test.camera = &camera;
        tree.HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
        EXPECT_EQ(test.visible, c.visible) << tree.fallTimer;
    }
    BoxGeom car({1, 1, 1});
    kxTriangleContact triangle(&ground, &car, &tree, nullptr, 0);
    tree.HandleMessage(kxTriangleContactName.id, &triangle, sizeof triangle, 0);
    // Refusing the contact is what lets the car drive through.
    EXPECT_EQ(triangle.accept, 0);

    kxGameReset reset;
    tree.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    // The reset restores the hit points from the "HP" property and drops the fallen model, so the
    // tree stands again.
    EXPECT_FLOAT_EQ(tree.hitPoints, 5.0f);
    EXPECT_EQ(tree.fallen, nullptr);
}

TEST_F(TreeBuildingTest, ATreeWithoutModelsOrSoundsFallsQuietlyOnce) {
    kxTree& tree = MakeTree(5);
    Hit(tree, 50);
    // 5 - 50 is held at 0 and does not go negative.
    EXPECT_EQ(tree.hitPoints, 0.0f);
    EXPECT_EQ(tree.fallen, nullptr);
    RenderPassContext context = RenderPassContext::ForPass(&camera, 1);
    tree.HandleMessage(kxRenderName.id, &context, sizeof context, 0); // draws nothing
    EXPECT_TRUE(Hit(tree, 50)) << "fallen, it answers killed";
    EXPECT_EQ(tree.hitPoints, 0.0f);

    auto* unset = new kxTree(game, u"", u""); // no "HP": falls at its first damage
    unset->LoadProperties(VarTree());
    game.contextScene.Add(unset);
    SpriteDevice device(64, 48);
    unset->damageModels.push_back(MakeModel({u"Trunk"}, &device));
    Hit(*unset, 0.5f);
    EXPECT_EQ(unset->hitPoints, 0.0f);
    EXPECT_NE(unset->fallen, nullptr);
}

TEST_F(TreeBuildingTest, TheRuinFollowsTheBuildingsSeed) {
    kxBuilding& building = MakeBuilding();
    for (int i = 0; i < 3; ++i) {
        // The single node's name marks it as part of the ruin, so no loose debris is made from it.
        building.ruinModels.push_back(MakeModel({u"Ruin_Wall"}));
    }
    std::uint32_t seed = 0;
    for (int round = 0; round < 4; ++round) {
        // The sum wraps at 32 bits, as unsigned arithmetic does, and repeats the building's own
        // sequence from a seed of 0.
        seed = seed * 1664525u + 1013904223u;
        const std::int64_t value = static_cast<std::int32_t>(seed);
        // The seed is taken as signed and made positive in 64 bits, where even the lowest 32-bit
        // value can be negated. The first seed gives ruin 1; the second, 1196435762, gives ruin 2.
        const std::size_t expected = static_cast<std::size_t>(value < 0 ? -value : value) % 3;
        Hit(building, 100);
        ASSERT_NE(building.ruin, nullptr);
        EXPECT_EQ(building.ruin->data, building.ruinModels[expected]->data) << round;
        EXPECT_TRUE(building.debris.empty()); // only ruin parts
        EXPECT_EQ(building.ruinParts.size(), 1u);
        kxGameReset reset;
        // Sent to the whole scene, not just the building, and then flushed, so that nothing from
        // this round is left in the next. The building's seed is not reset, or each round would
        // pick the same ruin.
        game.contextScene.Broadcast(kxGameResetName.id, &reset, sizeof reset, 0);
        game.contextScene.FlushDestroyed();
        EXPECT_EQ(building.ruin, nullptr);
    }
    EXPECT_EQ(1013904223 % 3, 1); // the first ruin of every building
}

TEST_F(TreeBuildingTest, RuinPartsDebrisAndPartBits) {
    kxBuilding& building = MakeBuilding();
    // The name decides each node's part: "RUIN_base" stays with the ruin whatever its case, "Roof"
    // becomes debris that collides, and "nocol_Chimney" becomes debris that doesn't.
    building.ruinModels.push_back(MakeModel({u"RUIN_base", u"Roof", u"nocol_Chimney"}));
    Hit(building, 100);
    ASSERT_EQ(building.debris.size(), 2u);
    EXPECT_EQ(building.ruinParts.size(), 1u);
    // Debris follows the order of the nodes, so the second piece is the chimney.
    PartDebris& loose = static_cast<PartDebris&>(*building.debris[1]);
    EXPECT_EQ(loose.part.name, u"nocol_Chimney");
    EXPECT_FALSE(loose.part.followsModel);
    const float startY = loose.body->GetPosition()[1];
    // Thirty steps of 1/75 are 0.4 seconds. Free fall at 196.2 covers about 0.5 * 196.2 * 0.16 =
    // 15.7 units, well over the 1 asked for below.
    for (int i = 0; i < 30; ++i) {
        kxUpdatePayload update{DT};
        building.companion->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        space.CollideAll();
        space.Step(DT);
    }
    EXPECT_LT(loose.body->GetPosition()[1], startY - 1.0f); // falls without collision
    // The part takes its place from the body during the update, which runs before the step, so it
    // can be one step behind.
    EXPECT_LT(loose.part.position.y, startY - 1.0f);

    kxVisTest test;
    test.camera = &camera;
    building.companion->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 1);
    EXPECT_EQ(test.renderValue, 3u);
    ASSERT_EQ(test.renderList.size(), 1u);
    // One word holds a bit for each part, and the three parts in view set bits 0 to 2.
    EXPECT_EQ(test.renderList[0], 0b111u);
    EXPECT_EQ(building.seen, 1);

    // Half a turn about the vertical makes the camera look along +Z, away from the building at z =
    // -30.
    camera.Rotation = Quat::FromAxisAngle({0, 1, 0}, 3.14159f);
    camera.Update();
    // The message is used a second time, so the old word is removed to make entry 0 the new
    // answer.
    test.renderList.clear();
    building.companion->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.renderList[0] & 0b100u, 0u); // the building itself is behind the camera
}

} // namespace
