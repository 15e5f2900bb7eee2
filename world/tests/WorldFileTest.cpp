/*
 * Builds whole world files in memory, writes them to a test folder and loads them through a fake
 * game, then checks what the world, its geometry and the game's road and path lists hold
 * afterwards. Good files must fill every checked list without a log message about the world.
 * Faulty ones, whether damaged in a value, a count or their length, must be logged and still leave
 * a world with its geometry in the scene. Cases that run in a loop each make their own game, so
 * nothing loaded by one case can satisfy the checks of the next.
 */
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "world/WorldGeometry.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"
#include "world/roads/CarNet.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldFixtures.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

// PATH and NAME are the same file in two spellings: the folder helper writes with a forward slash,
// the game asks for it with a backslash, which is also how it appears in the log messages.
constexpr const char* PATH = "Maps/T.KXW";
constexpr const char16_t* NAME = u"Maps\\T.KXW";

class WorldFileTest : public FolderFixture {
protected:
    // The file has to be on disk before the load, because the game opens it by the name it was
    // constructed with. The returned world belongs to the fixture's game.
    WorldBase& LoadBytes(const std::string& bytes) {
        folder.Write(PATH, bytes);
        return game.Load<WorldBase>();
    }

    // What every faulty file still leaves: the geometry in the scene and no open stream.
    void ExpectLoadedAfterFault(const WorldBase& world, const std::string& what) {
        // A failed ASSERT leaves only this helper, not the calling test, so the pointer is checked
        // here before the next line follows it.
        ASSERT_NE(world.geometry, nullptr) << what;
        EXPECT_EQ(world.geometry->MessageHandler::owner, &game.contextScene) << what;
        EXPECT_EQ(world.worldStream, nullptr) << what;
        EXPECT_EQ(world.reader, nullptr) << what;
    }

    // Works for road nodes and path nodes alike, since both keep their neighbours as pointers in
    // `links`. A null there would mean an index from the file was stored without being resolved to
    // a node.
    template <typename NodeT>
    static bool HasNullLink(const std::vector<NodeT>& nodes) {
        for (const NodeT& node : nodes) {
            for (const auto* link : node.links) {
                if (link == nullptr) {
                    return true;
                }
            }
        }
        return false;
    }

    FakeWorldGame game{NAME};
};

// Eight nodes: node 0 links to nodes 1 to 7, and each of those links back to 0. Seven links on one
// node is more than the race net keeps, so the same data shows how the two nets differ.
std::vector<WorldRoadNodeRecord> SevenLinkNet() {
    std::vector<WorldRoadNodeRecord> nodes = {RoadNodeAt({-10, 0, 0}, {1, 2, 3, 4, 5, 6, 7})};
    for (int i = 1; i < 8; ++i) {
        nodes.push_back(RoadNodeAt({static_cast<float>(i), 2, 4}, {0}));
    }
    return nodes;
}

// Overwrites four bytes in place, in the machine's own byte order. The caller must make sure that
// offset + 4 lies within the string.
void PatchU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

} // namespace

TEST_F(WorldFileTest, MinimalWorldLoadsItsSections) {
    WorldFixture fixture;
    fixture.race = SevenLinkNet();
    fixture.traffic = SevenLinkNet();
    LogCapture log;
    WorldBase& world = LoadBytes(fixture.Bytes());
    EXPECT_FALSE(log.Contains("world"));

    ExpectLoadedAfterFault(world, "minimal");
    // The fixture's square has 4 corners and 2 triangles. Triangles() holds corner indices, 2 * 3
    // = 6, while triangleOwners has one entry per triangle.
    EXPECT_EQ(world.geometry->Vertices().size(), 4u);
    EXPECT_EQ(world.geometry->Triangles().size(), 6u);
    EXPECT_EQ(world.geometry->triangleOwners.size(), 2u);
    EXPECT_TRUE(world.geometry->meshData->built.load());
    EXPECT_EQ(std::memcmp(world.worldBox, fixture.box, sizeof fixture.box), 0);

    ASSERT_NE(game.carNets.race, nullptr);
    ASSERT_NE(game.carNets.traffic, nullptr);
    // Both nets were written with seven links on node 0. The race net keeps five of them, the
    // traffic net all seven.
    EXPECT_EQ(game.carNets.race->nodes[0].links.size(), 5u);
    EXPECT_EQ(game.carNets.traffic->nodes[0].links.size(), 7u);
    EXPECT_FLOAT_EQ(game.carNets.race->colour[1], 0.0f);
    EXPECT_FLOAT_EQ(game.carNets.traffic->colour[1], 1.0f);
    EXPECT_FLOAT_EQ(game.carNets.race->worldBounds[3], 100.0f);
    ASSERT_NE(game.pathNodes, nullptr);
    EXPECT_EQ(game.pathNodes->nodes.size(), 2u);
    EXPECT_EQ(CurrentVisibleSet, &world.visibleSet);
    // Geometry 1000, the nets 1001 and 1002, then one id for each of the two decoroutes.
    EXPECT_EQ(world.geometry->id, 1000u);
    EXPECT_EQ(game.contextScene.nextId, 1005u);
}

TEST_F(WorldFileTest, BadHeadersLoadAnEmptyWorld) {
    WorldFixture version4;
    version4.version = 4;
    WorldFixture good;
    std::string wrongTag = good.Bytes();
    // Changes one byte of the tag at the start of the file and leaves the length and all else as
    // they were.
    wrongTag[2] = '3';
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // An unsupported version has its own message, "is not a world". Files that are too short or
    // carry the wrong tag share "is not a valid world".
    const Case cases[] = {
        {"version 4", version4.Bytes(), "Maps\\T.KXW is not a world"},
        {"short", good.Bytes().substr(0, 9), "Maps\\T.KXW is not a valid world"},
        {"wrong tag", wrongTag, "Maps\\T.KXW is not a valid world"},
        {"cut header", good.Bytes().substr(0, 12), "Maps\\T.KXW is not a valid world"},
    };
    for (const Case& c : cases) {
        FakeWorldGame fresh(NAME);
        folder.Write(PATH, c.bytes);
        LogCapture log;
        WorldBase& world = fresh.Load<WorldBase>();
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        ASSERT_NE(world.geometry, nullptr) << c.what;
        EXPECT_EQ(world.geometry->MessageHandler::owner, &fresh.contextScene) << c.what;
        EXPECT_TRUE(world.geometry->Vertices().empty()) << c.what;
        EXPECT_EQ(fresh.carNets.race, nullptr) << c.what;
        EXPECT_EQ(fresh.pathNodes, nullptr) << c.what;
        // The collision space exists even when nothing could be read, so physics can run in the
        // empty world.
        EXPECT_NE(world.physics->collisionSpace, nullptr) << c.what;
    }
}

TEST_F(WorldFileTest, EmptyNetsGetTwoLinkedNodes) {
    WorldFixture fixture;
    LoadBytes(fixture.Bytes());
    // The fixture's nets are empty by default. Each net is then given two nodes, the first linked
    // to the second and the second at z = 1, so code that follows links has somewhere to go.
    for (kxCarNet* net : {game.carNets.race, game.carNets.traffic}) {
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(net->nodes.size(), 2u);
        EXPECT_EQ(net->nodes[0].links, std::vector<kxCarNet::Node*>{&net->nodes[1]});
        EXPECT_FLOAT_EQ(net->nodes[1].position.z, 1.0f);
        EXPECT_FLOAT_EQ(net->halfExtent.x, -1e13f);
    }
}

TEST_F(WorldFileTest, BadIndexOrCountRejectsTheFileFromItsSection) {
    // A case damages the file in one of two ways: `change` edits the records before they are
    // written, `patch` edits the finished bytes. The one not used is null.
    struct Case {
        const char* section;
        std::function<void(WorldFixture&)> change;
        std::function<void(std::string&, WorldFixture&)> patch;
    };
    // Each bad index points past its list: corner 4 of vertices 0 to 3, link 9 of two road nodes,
    // link 5 of two path nodes. For the materials, sections[6] is the seventh mark in the file,
    // and the 4 added to its offset step over the material count to reach the length of the shader
    // name.
    const Case cases[] = {
        {"collision triangles", [](WorldFixture& f) { f.corners[4] = 4; }, nullptr},
        {"first road network",
         [](WorldFixture& f) {
             f.race = {RoadNodeAt({0, 0, 0}, {1, 9}), RoadNodeAt({1, 0, 0}, {0})};
         },
         nullptr},
        {"path nodes",
         [](WorldFixture& f) {
             f.pathNodes[1].links = {0, 5};
         },
         nullptr},
        // A lying count of the first material's shader name.
        {"materials", nullptr,
         [](std::string& bytes, WorldFixture& f) { PatchU32(bytes, f.sections[6].second + 4, 0x7FFFFF); }},
    };
    for (const Case& c : cases) {
        WorldFixture fixture;
        if (c.change) {
            c.change(fixture);
        }
        // Bytes() also fills `sections`, so it must run before a patch that looks up an offset
        // there.
        std::string bytes = fixture.Bytes();
        if (c.patch) {
            c.patch(bytes, fixture);
        }
        FakeWorldGame fresh(NAME);
        folder.Write(PATH, bytes);
        LogCapture log;
        WorldBase& world = fresh.Load<WorldBase>();
        EXPECT_TRUE(
            log.Contains(("Maps\\T.KXW (" + std::string(c.section) + ") is not a valid world").c_str()))
            << c.section;
        ASSERT_NE(world.geometry, nullptr);
        EXPECT_EQ(world.geometry->MessageHandler::owner, &fresh.contextScene);
        EXPECT_EQ(world.worldStream, nullptr);
        // Collision data comes before the roads in the file, so a bad triangle index leaves no
        // triangles and no road net at all.
        if (std::string(c.section) == "collision triangles") {
            EXPECT_TRUE(world.geometry->Triangles().empty());
            EXPECT_EQ(fresh.carNets.race, nullptr);
        }
        // A net may or may not exist, depending on which section failed. If it does, every link in
        // it must be a real node.
        if (fresh.carNets.race != nullptr) {
            EXPECT_FALSE(HasNullLink(fresh.carNets.race->nodes)) << c.section;
        }
        if (fresh.pathNodes != nullptr) {
            EXPECT_FALSE(HasNullLink(fresh.pathNodes->nodes)) << c.section;
        }
    }
}

TEST_F(WorldFileTest, FileCutInsideAnySectionStillLoads) {
    WorldFixture fixture;
    fixture.race = SevenLinkNet();
    // This call also records the section offsets that the loop below reads.
    const std::string whole = fixture.Bytes();
    // Every section up to the instance groups is read (the base reads nothing after them).
    for (std::size_t s = 1; s + 1 < fixture.sections.size(); ++s) {
        const auto& [name, start] = fixture.sections[s];
        const std::size_t end = fixture.sections[s + 1].second;
        // Cuts one byte into the section, at its middle and one byte before its end. A section
        // from 100 to 200 would give files of 101, 150 and 199 bytes.
        for (std::size_t cut : {start + 1, (start + end) / 2, end - 1}) {
            FakeWorldGame fresh(NAME);
            folder.Write(PATH, whole.substr(0, cut));
            LogCapture log;
            WorldBase& world = fresh.Load<WorldBase>();
            EXPECT_TRUE(log.Contains("is not a valid world")) << name << " cut at " << cut;
            ASSERT_NE(world.geometry, nullptr);
            EXPECT_EQ(world.geometry->MessageHandler::owner, &fresh.contextScene);
            EXPECT_EQ(world.worldStream, nullptr);
        }
    }
}
