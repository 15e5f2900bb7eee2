// The vis commands of the racing scene and the placing, splitting and merging of vis nodes, with the
// view ray casting against a small mesh made in code.

#include "core/Application.h"
#include "core/VarTree.h"
#include "core/tests/HostileNames.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "render/Camera.h"
#include "world/MarkerSearch.h"
#include "world/WorldBase.h"
#include "world/physics/PhysicsGeom.h"
#include "world/tests/VisTestSupport.h"
#include "world/visibility/VisCompute.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>

namespace {

const char16_t* const VIS_COMMANDS[] = {u"VISENABLE", u"TRAFFICVIS",   u"GRIDVIS",        u"CAMVIS",
                                        u"VISSPLIT",  u"VISCOMPILE",   u"NODEVISCOMPILE", u"VISMERGE",
                                        u"VISSAVE",   u"SHOWVISNODES", u"VISCLEAR"};

// A racing scene on a world base (markers, world box) whose collision mesh is a floor at y = 0 from
// -1000 to 1000, with walls added by the tests.
struct NodeWorld {
    // The base is made the game's current world, which is where the commands find the markers and
    // the world box.
    NodeWorld() : base(w.game) {
        w.game.currentWorld = &base;
        mesh.Vertices() = {{-1000, 0, -1000}, {1000, 0, -1000}, {1000, 0, 1000}, {-1000, 0, 1000}};
        mesh.Triangles() = {0, 2, 1, 0, 3, 2};
    }
    // Members are destroyed in reverse order, so the base goes before the game in w; clearing the
    // pointer keeps the game from holding a dead world in between.
    ~NodeWorld() { w.game.currentWorld = nullptr; }

    // A wall in the plane x = `x`, from y = 0 to 200 and z = -200 to 200, facing -x.
    void AddWallAtX(float x) {
        // Indices are counted from the vertices already present, so several walls can be added one
        // after the other. Call this before Finish, which builds the mesh from the lists as they
        // stand.
        auto first = static_cast<std::uint32_t>(mesh.Vertices().size());
        for (Vec3 corner : {Vec3{x, 0, -200}, Vec3{x, 200, -200}, Vec3{x, 200, 200}, Vec3{x, 0, 200}}) {
            mesh.Vertices().push_back(corner);
        }
        for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) {
            mesh.Triangles().push_back(first + i);
        }
    }
    // Builds the mesh and gives it to the game's view ray.
    void Finish() {
        ASSERT_TRUE(mesh.Build());
        w.game.collisionMesh = &mesh;
    }
    kxRacingScene& scene() { return *w.scene; }

    VisWorld w;
    WorldBase base;
    TriMeshGeom mesh;
};

// Sets the global debug mode for a scope and puts the old value back at its end, also when an
// assertion leaves the test early. It cannot be copied, so the value is restored once.
class DebugMode {
public:
    explicit DebugMode(bool on) : saved(Application.debugMode) { Application.debugMode = on; }
    ~DebugMode() { Application.debugMode = saved; }
    DebugMode(const DebugMode&) = delete;
    DebugMode& operator=(const DebugMode&) = delete;

private:
    bool saved;
};

// Leaving out the arguments sends an empty string, which the commands take as no argument given.
bool RunCommand(MLP& module, const char16_t* name, const WString& arguments = WString()) {
    return module.TryCommand(name, arguments);
}

int CountLines(const LogCapture& log, const WString& text) {
    int count = 0;
    for (const WString& line : log.lines) {
        count += line.find(text) != WString::npos ? 1 : 0;
    }
    return count;
}

void ExpectNear(const Vec3& actual, const Vec3& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-2f);
    EXPECT_NEAR(actual.y, expected.y, 1e-2f);
    EXPECT_NEAR(actual.z, expected.z, 1e-2f);
}

TEST(VisNodesTest, TheCommandsExistOnlyInDebugModeAndLeaveWithTheScene) {
    for (bool debug : {false, true}) {
        DebugMode mode(debug);
        VisWorld w;
        MLP& module = w.game.module;
        w.scene->RegisterCommands();
        // Registering a second time must do no harm: the scene still takes all its commands away
        // when it is destroyed.
        w.scene->RegisterCommands();
        for (const char16_t* name : VIS_COMMANDS) {
            EXPECT_EQ(module.commands.count(name), debug ? 1u : 0u) << debug;
        }
        w.scene.reset();
        EXPECT_TRUE(module.commands.empty());
    }
}

TEST(VisNodesTest, VisEnableSetsTheFlagAndTogglesWithoutAnArgument) {
    DebugMode mode(true);
    VisWorld w;
    w.scene->RegisterCommands();
    struct Case {
        const char16_t* arguments;
        std::uint8_t expected;
    };
    // The rows run on one scene, so an empty argument toggles what the row before it left. A blank
    // string counts as empty, and a number other than 0 is stored as 1: after 7 the flag is 1, and
    // the last row toggles it to 0.
    const Case cases[] = {{u"0", 0}, {u"", 1}, {u" ", 0}, {u"1", 1}, {u"1", 1}, {u"7", 1}, {u"", 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(RunCommand(w.game.module, u"VisEnable", c.arguments));
        EXPECT_EQ(w.scene->visEnabled, c.expected) << static_cast<int>(&c - cases);
    }
    EXPECT_TRUE(RunCommand(w.game.module, u"SHOWVISNODES"));
    EXPECT_EQ(w.scene->showNodes, 1);
}

TEST(VisNodesTest, TrafficVisOnEmptyNetsWithoutMarkersGeneratesNothing) {
    DebugMode mode(true);
    NodeWorld world;
    world.Finish();
    world.w.UseTrafficNet({});
    world.scene().RegisterCommands();
    // A leftover index from an earlier computation; generating nodes starts it again from 0, even
    // when no node results.
    world.scene().computeIndex = 4;
    LogCapture log;
    EXPECT_TRUE(RunCommand(world.w.game.module, u"TRAFFICVIS"));
    // One line comes after the traffic nodes and one after the markers, and both stages run even
    // though they find nothing.
    EXPECT_EQ(CountLines(log, u"Generated 0 nodes"), 2);
    EXPECT_TRUE(world.scene().nodes.empty());
    EXPECT_EQ(world.scene().computeIndex, 0u);
}

TEST(VisNodesTest, TrafficVisPlacesNodesBelowTheCeilingAtRoadsAndVisMarkers) {
    DebugMode mode(true);
    NodeWorld world;
    // A roof at y = 30 over x < 0.
    const auto first = static_cast<std::uint32_t>(world.mesh.Vertices().size());
    for (Vec3 corner : {Vec3{-500, 30, -500}, Vec3{0, 30, -500}, Vec3{0, 30, 500}, Vec3{-500, 30, 500}}) {
        world.mesh.Vertices().push_back(corner);
    }
    // The first six indices face down and the last six are the same two triangles facing up, so
    // the roof can be hit from either side.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u, 0u, 2u, 1u, 0u, 3u, 2u}) {
        world.mesh.Triangles().push_back(first + i);
    }
    world.Finish();
    world.w.UseTrafficNet({{-100, 0, 0}, {100, 0, 0}});
    // Active traffic nodes give usable vis nodes; node 0 is left inactive and its vis node is
    // expected to be unusable.
    world.w.trafficNet->nodes[1].active = true;
    // The first name begins with VIS and gives a node. The second does not, so it must not add a
    // fourth.
    world.base.markers = {{u"VISTOWER", {300, 0, 300}, {0, 0, 0}}, {u"TRAM", {0, 0, 0}, {0, 0, 0}}};
    world.scene().RegisterCommands();
    LogCapture log;
    EXPECT_TRUE(RunCommand(world.w.game.module, u"TRAFFICVIS", u"0"));
    EXPECT_TRUE(log.Contains("Generated 2 nodes"));
    // The second count is the running total: the two road nodes plus the one from the marker.
    EXPECT_TRUE(log.Contains("Generated 3 nodes"));
    const auto& nodes = world.scene().nodes;
    ASSERT_EQ(nodes.size(), 3u);
    // Under the roof: halfway from 10 up to the roof at 30; in the open: from 10 up to 10 + 60.
    ExpectNear(nodes[0]->position, {-100, 20, 0});
    ExpectNear(nodes[1]->position, {100, 40, 0});
    ExpectNear(nodes[2]->position, {300, 40, 300});
    EXPECT_EQ(nodes[0]->usable, 0);
    EXPECT_EQ(nodes[1]->usable, 1);
    EXPECT_EQ(nodes[2]->usable, 1);
    // Nodes from the traffic net get a radius of 50 and those from markers a radius of 1.
    EXPECT_FLOAT_EQ(nodes[0]->radius, 50.0f);
    EXPECT_FLOAT_EQ(nodes[2]->radius, 1.0f);
    EXPECT_EQ(nodes[2]->index, 2u);
    // The split range takes in the whole list, so a following split would work on all three nodes.
    EXPECT_EQ(world.scene().splitEnd, 3u);
}

TEST(VisNodesTest, GridVisOverASmallWorldPlacesOneColumnAtMinusN) {
    DebugMode mode(true);
    NodeWorld world;
    world.Finish();
    // The box is 100 wide in x and 400 in z. Divided by a cell of 250 this gives the 0.4 and 1.6
    // of n. The steps run from -n upwards by 1 while they stay below n, and each is multiplied by
    // 250 again: -1.6 becomes z = -400 and 1.4 becomes z = 350.
    const float box[6] = {0, 0, 0, 100, 50, 400};
    std::copy(std::begin(box), std::end(box), world.base.worldBox);
    world.scene().RegisterCommands();
    // Far from the grid points, so it blocks none of them. It stays at index 0, and the grid nodes
    // follow from 1.
    world.w.AddNode({900, 10, 900});
    EXPECT_TRUE(RunCommand(world.w.game.module, u"GRIDVIS", u"0"));
    // n = (0.4, 1.6): i = -0.4 only, j = -1.6, -0.6, 0.4, 1.4.
    const auto& nodes = world.scene().nodes;
    ASSERT_EQ(nodes.size(), 5u);
    const float zs[] = {-400, -150, 100, 350};
    for (int k = 0; k < 4; ++k) {
        ExpectNear(nodes[static_cast<std::size_t>(k) + 1]->position, {-100, 10, zs[k]});
    }
    // The range begins at 0, so the node that was there before the command is included.
    EXPECT_EQ(world.scene().splitBegin, 0u);
    EXPECT_EQ(world.scene().splitEnd, 5u);
}

TEST(VisNodesTest, AddVisNodeWithRadiusZeroRejectsOnlyAnExactMatch) {
    NodeWorld world;
    world.Finish();
    world.w.AddNode({10, 10, 10});
    struct Case {
        Vec3 point;
        float radius;
        bool added;
    };
    // Accepted points stay in the scene for the rows after them. (13, 14, 10) is 5 from the first
    // node and slightly less from the one at 10.001, so radius 5 refuses it. (16, 10, 10) is about
    // 6 from both and is added.
    const Case cases[] = {
        {{10, 10, 10}, 0, false}, {{10.001f, 10, 10}, 0, true}, {{13, 14, 10}, 5, false},
        {{16, 10, 10}, 5, true},  {{40, 1, 40}, 0, true},
    };
    for (const Case& c : cases) {
        const std::size_t before = world.scene().nodes.size();
        EXPECT_EQ(world.scene().AddVisNode(c.point.x, c.point.y, c.point.z, c.radius, false, true), c.added);
        EXPECT_EQ(world.scene().nodes.size(), before + (c.added ? 1 : 0));
    }
    // Ground is needed: nothing within 100 below y = 150.
    EXPECT_FALSE(world.scene().AddVisNode(500, 150, 500, 0, true, true));
    // Here the floor is 90 below the point and so within reach.
    EXPECT_TRUE(world.scene().AddVisNode(500, 90, 500, 0, true, true));
}

// The refused point lies 10 from an unusable node, inside the radius of 50. If the view between
// them is free, the old node takes over the role of the new one by becoming usable; a wall at x =
// 5 between them prevents that.
TEST(VisNodesTest, AddVisNodeMakesANearUnusableNodeUsableOnlyWhenTheRayMisses) {
    for (bool wall : {false, true}) {
        NodeWorld world;
        if (wall) {
            world.AddWallAtX(5);
        }
        world.Finish();
        VisNode* near = world.w.AddNode({0, 5, 0}, 0);
        // A usable point within the radius is refused either way.
        EXPECT_FALSE(world.scene().AddVisNode(10, 5, 0, 50, false, true));
        EXPECT_EQ(near->usable, wall ? 0 : 1) << wall;
        // Reset so that the second call starts from the same state. It offers an unusable point,
        // which must leave the flag alone with or without the wall.
        near->usable = 0;
        EXPECT_FALSE(world.scene().AddVisNode(10, 5, 0, 50, false, false));
        EXPECT_EQ(near->usable, 0);
        EXPECT_EQ(world.scene().nodes.size(), 1u);
    }
}

TEST(VisNodesTest, SplitNodeCastsTenRaysAgainstTheMesh) {
    NodeWorld world;
    world.AddWallAtX(35);
    world.Finish();
    VisNode* origin = world.w.AddNode({0, 5, 0});
    // AddNode does not move the range, so it is set by hand to cover node 0, the one to be split.
    world.scene().splitEnd = 1;
    LogCapture log;
    world.scene().SplitNodes(20);
    const auto& nodes = world.scene().nodes;
    ASSERT_EQ(nodes.size(), 11u);
    EXPECT_EQ(nodes[0], origin);
    for (int k = 0; k < 10; ++k) {
        // The ten rays are 36 degrees apart and start along +z, with the angle turning towards +x.
        const float angle = static_cast<float>(k) * 2.0f * std::numbers::pi_v<float> / 10.0f;
        const Vec3 direction = {std::sin(angle), 0.0f, std::cos(angle)};
        // Without a hit the new node goes two radii out, 40 for the radius of 20 given to the
        // split.
        Vec3 expected = Vec3Scale(direction, 40.0f);
        // The rays at 72 and 108 degrees meet the wall at x = 35 within 40; the node goes 4 off it.
        if (k == 2 || k == 3) {
            // At 72 degrees the ray meets the wall after about 36.8, at z of about 11.4. Moving 4
            // along the wall's normal puts the node at x = 31, clear of the surface.
            expected = Vec3Add(Vec3Scale(direction, 35.0f / direction.x), {-4.0f, 0.0f, 0.0f});
        }
        ExpectNear(nodes[static_cast<std::size_t>(k) + 1]->position, Vec3Add(expected, {0, 5, 0}));
        EXPECT_FLOAT_EQ(nodes[static_cast<std::size_t>(k) + 1]->radius, 20.0f);
    }
    EXPECT_TRUE(log.Contains("Splitted 10 nodes "));
    EXPECT_TRUE(log.Contains("Total: 11 nodes"));
    // The range now covers the ten new nodes and leaves out the split one, so another split would
    // go on from these.
    EXPECT_EQ(world.scene().splitBegin, 1u);
    EXPECT_EQ(world.scene().splitEnd, 11u);
    EXPECT_EQ(nodes[10]->index, 10u);
}

TEST(VisNodesTest, VisMergeZeroMergesNodesCloserThan220AndAHalf) {
    DebugMode mode(true);
    VisWorld w;
    w.scene->RegisterCommands();
    VisProbe* seen = w.AddProbe(40);
    VisProbe* other = w.AddProbe(41);
    VisNode* source = w.AddNode({0, 0, 0});
    // Only this node is within the limit of 220.5 from the source: 220 is just inside, the 221 of
    // the next one just outside, and those two are 441 apart.
    VisNode* close = w.AddNode({220, 0, 0});
    VisNode* far = w.AddNode({-221, 0, 0});
    for (VisNode* node : {source, close, far}) {
        node->radius = 0.0f;
    }
    source->records = {{0, {seen}, {far}}, {9, {other}, {}}};
    // A single null entry is enough to show whether traffic lists are merged: the close node's
    // list must still be empty afterwards.
    source->trafficNodes = {nullptr};
    close->records = {{0, {other}, {}}};
    EXPECT_TRUE(RunCommand(w.game.module, u"VISMERGE", u"0"));
    ASSERT_EQ(close->records.size(), 2u);
    // A node keeps its own objects first and the merged ones are appended. A record it lacks, such
    // as the one for RefID 9, is added as a new one.
    EXPECT_EQ(close->records[0].objects, (std::vector<MessageHandler*>{other, seen}));
    EXPECT_EQ(close->records[0].visNodes, (std::vector<VisNode*>{far}));
    EXPECT_EQ(close->records[1].RefID, 9u);
    EXPECT_TRUE(close->trafficNodes.empty());
    // The source takes the close node's view as it was before the merge.
    EXPECT_EQ(source->records[0].objects, (std::vector<MessageHandler*>{seen, other}));
    // The source lists this node as seen, but being seen does not matter for merging, only the
    // distance does.
    EXPECT_TRUE(far->records.empty());
}

TEST(VisNodesTest, VisSaveWritesTheGivenNameAndRefusesOneLeavingTheWriteFolder) {
    DebugMode mode(true);
    VisWorld w;
    w.scene->RegisterCommands();
    TempFolder elsewhere;
    std::vector<WString> names = HostileNames();
    // This folder exists and could be written to, so an absent file there is the result of the
    // refusal and not of a missing folder.
    names.push_back(elsewhere.Prefix() + u"Outside");
    for (const WString& name : names) {
        SCOPED_TRACE(ToNarrow(name));
        LogCapture log;
        // The command counts as handled even when it refuses the name; the refusal shows in the
        // log and in nothing being written.
        EXPECT_TRUE(RunCommand(w.game.module, u"VISSAVE", name + u".KXV"));
        EXPECT_TRUE(log.Contains(u"VISSAVE: " + name + u".KXV leaves the write folder; nothing written"));
    }
    EXPECT_TRUE(elsewhere.Read("Outside.KXV").empty());
    EXPECT_FALSE(std::filesystem::exists("/tmp/Outside.KXV"));
}

TEST(VisNodesTest, FindMarkerWalksTheMarkersWithThePrefix) {
    VisWorld w;
    WorldBase base(w.game);
    base.markers = {
        {u"VISA", {0, 0, 0}, {0, 0, 4}}, {u"CAM", {1, 1, 1}, {2, 2, 2}}, {u"visB", {5, 5, 5}, {5, 5, 5}}};
    MarkerMatch match;
    // The result is the index after the match, ready to be passed in as the next start. The name
    // is what follows the prefix, and the direction runs from the first point to the second at
    // length 1, so (0, 0, 4) gives (0, 0, 1).
    EXPECT_EQ(FindMarker(base, u"VIS", 0, match), 1);
    EXPECT_EQ(match.name, u"A");
    ExpectNear(match.direction, {0, 0, 1});
    // Starting at 1 passes over CAM and finds the third marker, as the prefix is compared without
    // regard to case. Its two points coincide, which gives a zero direction.
    EXPECT_EQ(FindMarker(base, u"VIS", 1, match), 3);
    EXPECT_EQ(match.name, u"B");
    ExpectNear(match.direction, {0, 0, 0});
    // Starting after the last marker returns -1 and leaves the previous match as it was.
    EXPECT_EQ(FindMarker(base, u"VIS", 3, match), -1);
    EXPECT_EQ(match.name, u"B");
    // This failed search does change the match: the name becomes the prefix and the first point
    // becomes zero, so callers must go by the return value.
    EXPECT_EQ(FindMarker(base, u"TRAM", 0, match), -1);
    EXPECT_EQ(match.name, u"TRAM");
    ExpectNear(match.first, {0, 0, 0});
}

} // namespace

namespace {

TEST(VisNodesTest, EachAxisViewLooksAlongItsForwardWithItsUpAbove) {
    struct Axis {
        Vec3 forward;
        Vec3 up;
    };
    // The two vertical views take their up from the z axis, since an up along y would be parallel
    // to the forward.
    const Axis views[6] = {
        {{-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
        {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}},
    };
    const Vec3 eye = {5, 6, 7};
    for (const Axis& view : views) {
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, 100, 100);
        // Six views of 90 degrees would just cover all directions; at 91 neighbouring views
        // overlap a little at their edges.
        camera.SetFov(91.0f * std::numbers::pi_v<float> / 180.0f);
        camera.Position = eye;
        camera.Rotation = AxisViewRotation(view.forward, view.up);
        camera.Update();
        const Vec3 ahead = Vec3Add(eye, Vec3Scale(view.forward, 10.0f));
        EXPECT_TRUE(camera.BoxVisible({ahead, {0.1f, 0.1f, 0.1f}}));
        EXPECT_FALSE(camera.BoxVisible({Vec3Sub(eye, Vec3Scale(view.forward, 10.0f)), {0.1f, 0.1f, 0.1f}}));
        const Vec2 centre = camera.ProjectPoint(ahead);
        EXPECT_NEAR(centre.x, 50.0f, 0.5f);
        EXPECT_NEAR(centre.y, 50.0f, 0.5f);
        // Up is towards the top of the picture.
        EXPECT_LT(camera.ProjectPoint(Vec3Add(ahead, view.up)).y, 48.0f);
    }
}

} // namespace
