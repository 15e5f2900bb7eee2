/*
 * Checks that visibility data survives the way from file to scene and back. The tests build file
 * bytes from a header and node descriptions, load them through the scene and look at the objects,
 * vis nodes and traffic nodes they were linked to. Entity ids are shifted by the scene's
 * FirstEntityId minus the file's before they are looked up, and a reference that finds nothing
 * becomes a null entry. Saving is checked by comparing the written bytes with those of the same
 * builder.
 */
#include "core/files/BoundedReader.h"
#include "core/files/ReadStream.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/Camera.h"
#include "world/VisibleSet.h"
#include "world/tests/VisTestSupport.h"

#include <gtest/gtest.h>

namespace {

class VisDataTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        world.UseTrafficNet({{0, 0, 0}, {100, 0, 0}, {200, 0, 0}});
        for (std::uint32_t id = 13; id <= 15; ++id) {
            probes.push_back(world.AddProbe(id));
        }
        // With a file whose first id is 3 the shift is 10, so the stored ids 3, 4 and 5 reach
        // probes 0, 1 and 2.
        world.scene->FirstEntityId = 13;
    }
    // What WriteVisFile writes for the scene.
    std::string Saved() {
        EXPECT_TRUE(WriteVisFile(*world.scene, u"Maps\\Saved.KXV"));
        std::unique_ptr<ReadStream> saved(OpenFile(u"Maps\\Saved.KXV"));
        std::string bytes(static_cast<std::size_t>(std::max(saved->size, 0)), '\0');
        saved->Read(bytes.data(), saved->size);
        return bytes;
    }
    // Each call overwrites the same file and loads it into the same scene, so a test can see what
    // a later load replaces or keeps.
    void Load(const std::string& bytes) {
        folder.Write("Maps/World.KXV", bytes);
        world.scene->LoadVisFile(u"Maps\\World.KXV");
    }

    VisWorld world;
    std::vector<VisProbe*> probes;
};

// Two nodes as stored with FirstEntityId 3: node 0 sees entities 3 and 4 and node 1, and a view of
// entity 5; node 1 sees entity 5. Traffic nodes 1 and 2 are both nearest node 1.
std::vector<VisFileNode> TwoNodes() {
    VisFileNode a;
    a.position = {0, 0, 0};
    a.records = {{0, {3, 4}, {1}}, {5, {4}, {}}};
    a.traffic = {1, 2};
    a.nearest = {1, 1};
    VisFileNode b;
    // At x = 150 this node is 50 away from the traffic nodes at 100 and 200, while the one at 0 is
    // nearest to node 0. The stored nearest lists agree with this, so rebuilding them gives the
    // same result.
    b.position = {150, 0, 0};
    b.usable = 0;
    b.records = {{0, {5}, {0}}};
    b.traffic = {0};
    b.nearest = {0};
    return {a, b};
}

TEST_F(VisDataTest, EveryVersionMapsObjectsThroughTheIdDelta) {
    for (std::uint32_t version : {5u, 8u, 9u, 10u, 11u}) {
        SCOPED_TRACE(version);
        // A value the file does not hold, so a version that lacks the index shows up by leaving
        // the 7 in place.
        world.scene->computeIndex = 7;
        VisFileHeader header;
        header.version = version;
        header.enabled = 0;
        header.splitBegin = 1;
        header.splitEnd = 2;
        header.computeIndex = 4;
        header.firstEntityId = 3;
        Load(VisFileBytes(header, TwoNodes()));

        ASSERT_EQ(world.scene->nodes.size(), 2u);
        const VisNode& a = *world.scene->nodes[0];
        const VisNode& b = *world.scene->nodes[1];
        EXPECT_EQ(world.scene->visEnabled, 0);
        EXPECT_EQ(world.scene->splitEnd, 2u);
        EXPECT_EQ(world.scene->computeIndex, version >= 8 ? 4u : 7u);
        EXPECT_EQ(b.index, 1u);
        EXPECT_EQ(b.position.x, 150.0f);
        EXPECT_EQ(a.FindRecord(0).objects, (std::vector<MessageHandler*>{probes[0], probes[1]}));
        EXPECT_EQ(b.FindRecord(0).objects, (std::vector<MessageHandler*>{probes[2]}));
        // The radius is read from version 9 on; nodes from older files get -1.
        EXPECT_EQ(b.radius, version >= 9 ? 5.0f : -1.0f);
        // Version 5 brings just the record for RefID 0. The view of entity 5, the traffic lists
        // and the usable flag are absent, and usable falls back to 1.
        if (version < 6) {
            EXPECT_EQ(a.records.size(), 1u);
            EXPECT_TRUE(a.trafficNodes.empty());
            EXPECT_EQ(b.usable, 1);
            continue;
        }
        EXPECT_EQ(b.usable, 0);
        // RefID 0 stays 0, any other moves with the delta.
        EXPECT_EQ(a.FindRecordIndex(15), 1);
        EXPECT_EQ(a.FindRecord(0).visNodes, (std::vector<VisNode*>{world.scene->nodes[1]}));
        EXPECT_EQ(a.trafficNodes,
                  (std::vector<kxCarNet::Node*>{&world.trafficNet->nodes[1], &world.trafficNet->nodes[2]}));
        // Stored from version 10, rebuilt before: one entry per traffic node, shared or not.
        EXPECT_EQ(a.nearestNodes, (std::vector<VisNode*>{world.scene->nodes[1], world.scene->nodes[1]}));
        EXPECT_EQ(b.nearestNodes, (std::vector<VisNode*>{world.scene->nodes[0]}));
    }
}

TEST_F(VisDataTest, WrittenFilesReadBackEqual) {
    VisFileHeader header;
    header.splitBegin = 3;
    header.splitEnd = 9;
    header.computeIndex = 2;
    // Equal to the scene's FirstEntityId, so the shift is 0 and the saved ids can be compared byte
    // for byte.
    header.firstEntityId = 13;
    std::vector<VisFileNode> nodes = TwoNodes();
    // The id 0xFFFFFFFF stands for no object; it loads as a null entry and keeps its place in the
    // list.
    nodes[0].records[0].objects = {13, 14, 0xFFFFFFFF};
    nodes[0].records[1].objects = {14};
    nodes[1].records[0].objects = {15};
    Load(VisFileBytes(header, nodes));
    ASSERT_EQ(world.scene->nodes.size(), 2u);
    EXPECT_EQ(world.scene->nodes[0]->FindRecord(0).objects[2], nullptr);
    // A view answers from the loaded data.
    kxCamera camera;
    kxVisibleSet set;
    world.scene->QueryNearest(&camera, {1, 31}, 0, set);
    // The null third entry of the record does not reach the visible list.
    EXPECT_EQ(set.VisibleList, (std::vector<MessageHandler*>{probes[0], probes[1]}));

    EXPECT_EQ(Saved(), VisFileBytes(header, nodes));
}

TEST_F(VisDataTest, UnresolvedReferencesBecomeEmptyAndAreWrittenAsNone) {
    LogCapture log;
    VisFileHeader header;
    header.firstEntityId = 13;
    std::vector<VisFileNode> nodes = TwoNodes();
    // Each list mixes a reference that resolves with one that does not: there is no entity 99, no
    // vis node 7 or 9, and no traffic node 40 in a net of three.
    nodes[0].records[0] = {0, {13, 99}, {1, 7}};
    nodes[0].traffic = {2, 40};
    nodes[0].nearest = {1, 9};
    Load(VisFileBytes(header, nodes));
    ASSERT_EQ(world.scene->nodes.size(), 2u);
    const VisNode& a = *world.scene->nodes[0];
    EXPECT_EQ(a.FindRecord(0).objects, (std::vector<MessageHandler*>{probes[0], nullptr}));
    EXPECT_EQ(a.FindRecord(0).visNodes, (std::vector<VisNode*>{world.scene->nodes[1], nullptr}));
    EXPECT_EQ(a.trafficNodes, (std::vector<kxCarNet::Node*>{&world.trafficNet->nodes[2], nullptr}));
    EXPECT_EQ(a.nearestNodes, (std::vector<VisNode*>{world.scene->nodes[1], nullptr}));
    EXPECT_TRUE(log.Contains("Node 99 can not be matched"));
    EXPECT_TRUE(log.Contains("Node 40 can not be matched -> max = 3"));
    // The second node still loaded.
    EXPECT_EQ(world.scene->nodes[1]->FindRecord(0).objects, (std::vector<MessageHandler*>{nullptr}));

    constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // The failed numbers are not kept: 99, 7, 40 and 9 all come back as NONE, in the same
    // positions. The RefID 5 of the second record is written unchanged although no entity has that
    // id.
    nodes[0].records[0] = {0, {13, NONE}, {1, NONE}};
    nodes[0].records[1].objects = {NONE};
    nodes[0].traffic = {2, NONE};
    nodes[0].nearest = {1, NONE};
    nodes[1].records[0].objects = {NONE};
    EXPECT_EQ(Saved(), VisFileBytes(header, nodes));
}

TEST_F(VisDataTest, ABadOrCutFileChangesNothing) {
    VisFileHeader header;
    header.firstEntityId = 13;
    header.splitEnd = 5;
    const std::string good = VisFileBytes(header, TwoNodes());
    Load(good);
    ASSERT_EQ(world.scene->nodes.size(), 2u);
    // The pointers themselves are compared later, so a failed load must keep the same node objects
    // and not build equal ones. That means nothing may be replaced before the whole file has been
    // read.
    const std::vector<VisNode*> before = world.scene->nodes;

    // A different splitEnd reveals a header that was taken over before the rest of the file
    // failed.
    header.splitEnd = 8;
    const std::string other = VisFileBytes(header, TwoNodes());
    std::vector<std::string> bad = {"", "KX2", "KX2\x0a", "KX1" + other.substr(3)};
    for (std::size_t cut = 10; cut < other.size(); ++cut) {
        bad.push_back(other.substr(0, cut));
    }
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(bytes.size());
        Load(bytes);
        EXPECT_EQ(world.scene->nodes, before);
        EXPECT_EQ(world.scene->splitEnd, 5u);
    }
    // The complete file does load, which shows that the failures above came from the cuts and not
    // from the content.
    Load(other);
    EXPECT_EQ(world.scene->splitEnd, 8u);
}

// Looking up a missing RefID yields an empty record and adds nothing. Adding returns positions in
// order of insertion, not of RefID: 4 gets 0, then 0 gets 1.
TEST(VisDataRecordTest, FindingAndAddingRecords) {
    VisData data;
    EXPECT_EQ(data.FindRecordIndex(4), -1);
    EXPECT_TRUE(data.FindRecord(4).objects.empty());
    EXPECT_TRUE(data.records.empty());
    EXPECT_EQ(data.FindOrAddRecord(4), 0u);
    EXPECT_EQ(data.FindOrAddRecord(0), 1u);
    EXPECT_EQ(data.FindOrAddRecord(4), 0u);
    EXPECT_EQ(data.records.size(), 2u);
    EXPECT_EQ(&data.GetOrAddRecord(0), &data.RecordAt(1));
}

TEST_F(VisDataTest, TheShortLayoutReadsRecordsOnly) {
    WorldFileWriter w;
    // Two records: RefID 0 with the single object 3, then RefID 7 with the single object 9. The
    // shift of 10 turns these into object 13, RefID 17 and object 19.
    for (std::uint32_t v : {2u, 0u, 1u, 3u, 7u, 1u, 9u}) {
        w.U32(v);
    }
    MemoryReadStream stream(u"v", w.bytes.data(), static_cast<std::int32_t>(w.bytes.size()));
    BoundedReader in(stream);
    VisData data;
    data.records.resize(1);
    data.records[0].visNodes.push_back(nullptr);
    // The result is false for the unresolved object, yet both records are read to the end.
    EXPECT_FALSE(data.Load(VisLinks::Of(world.game), in, 10)); // 19 does not resolve
    ASSERT_EQ(data.records.size(), 2u);
    EXPECT_EQ(data.records[0].objects, (std::vector<MessageHandler*>{probes[0]}));
    // This layout carries no vis nodes, so the entry put there before the load stays while the
    // objects are filled in.
    EXPECT_EQ(data.records[0].visNodes.size(), 1u);
    EXPECT_EQ(data.records[1].RefID, 17u);
    EXPECT_EQ(data.records[1].objects, (std::vector<MessageHandler*>{nullptr}));
}

} // namespace
