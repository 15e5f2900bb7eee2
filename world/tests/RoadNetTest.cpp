#include "core/files/BoundedReader.h"
#include "core/files/ReadStream.h"
#include "platform/win32/Random.h"
#include "world/WorldFileWriter.h"
#include "world/roads/CarNet.h"

#include <gtest/gtest.h>

namespace {

const float BOX[6] = {0, 0, 0, 10, 10, 10};

WorldRoadNodeRecord RoadNode(Vec3 p, std::vector<std::uint32_t> links, bool bounded = true) {
    WorldRoadNodeRecord r;
    r.position = p;
    r.links = std::move(links);
    r.bounded = bounded;
    return r;
}

bool ReadNet(const WorldFileWriter& w, kxCarNet& net, kxCarNet::ReadForm form, std::size_t limit) {
    MemoryReadStream s(u"net", w.bytes.data(), static_cast<std::int32_t>(w.bytes.size()));
    BoundedReader in(s);
    return net.Read(in, form, limit);
}

} // namespace

TEST(RoadNetTest, ReadKeepsTheBoxOfActiveNodesAndCapsLinks) {
    WorldFileWriter w;
    w.RoadNet({RoadNode({-2, 0, 4}, {1, 2, 3, 4, 5, 6, 7}), RoadNode({6, 2, 8}, {0}),
               RoadNode({100, 100, 100}, {}, false), RoadNode({0, 0, 0}, {}), RoadNode({0, 0, 0}, {}),
               RoadNode({0, 0, 0}, {}), RoadNode({0, 0, 0}, {}), RoadNode({0, 0, 0}, {})});
    kxCarNet race(BOX), traffic(BOX);
    ASSERT_TRUE(ReadNet(w, race, kxCarNet::ReadForm::Game, 5));
    ASSERT_TRUE(ReadNet(w, traffic, kxCarNet::ReadForm::Game, 0));
    EXPECT_EQ(race.nodes[0].links.size(), 5u);
    EXPECT_EQ(traffic.nodes[0].links.size(), 7u);
    EXPECT_EQ(race.nodes[0].links[4], &race.nodes[5]);
    EXPECT_FALSE(race.nodes[2].active);
    EXPECT_EQ(race.centre.x, 2.0f);
    EXPECT_EQ(race.halfExtent.x, 4.0f);
    EXPECT_EQ(race.halfExtent.y, 1.0f);
    EXPECT_EQ(race.halfExtent.z, 4.0f);
}

TEST(RoadNetTest, EmptyNetsAndBadSections) {
    WorldFileWriter empty;
    empty.RoadNet({});
    kxCarNet game(BOX), server(BOX);
    ASSERT_TRUE(ReadNet(empty, game, kxCarNet::ReadForm::Game, 5));
    ASSERT_EQ(game.nodes.size(), 2u);
    EXPECT_EQ(game.nodes[0].links[0], &game.nodes[1]);
    EXPECT_EQ(game.nodes[1].position.z, 1.0f);
    EXPECT_EQ(game.halfExtent.x, -1e13f);
    ASSERT_TRUE(ReadNet(empty, server, kxCarNet::ReadForm::Server, 0));
    EXPECT_EQ(server.nodes.size(), 1u);

    WorldFileWriter badLink;
    badLink.RoadNet({RoadNode({0, 0, 0}, {1}), RoadNode({0, 0, 0}, {2})});
    kxCarNet net(BOX);
    EXPECT_FALSE(ReadNet(badLink, net, kxCarNet::ReadForm::Game, 5));
    WorldFileWriter cut;
    cut.RoadNet({RoadNode({0, 0, 0}, {1}), RoadNode({0, 0, 0}, {0})});
    cut.bytes.resize(cut.bytes.size() - 1);
    EXPECT_FALSE(ReadNet(cut, net, kxCarNet::ReadForm::Game, 5));
}

TEST(RoadNetTest, NearestNodeSegmentAndIndex) {
    kxCarNet net(BOX);
    net.nodes.resize(3);
    net.nodes[0].position = Vec3{10, 0, 0};
    net.nodes[1].position = Vec3{-10, 0, 0};
    net.nodes[2].position = Vec3{0, 1, 0};
    EXPECT_EQ(net.FindNearestNode({0, 0, 0}), 2); // 9 against 100
    EXPECT_EQ(net.FindNearestNode({0, 10, 0}), 2);
    net.nodes[2].position = Vec3{0, 20, 0};       // (3 * 20)^2 = 3600
    EXPECT_EQ(net.FindNearestNode({0, 0, 0}), 0); // tie of 0 and 1: the lower index
    net.nodes.resize(1);
    net.nodes[0].position = Vec3{30000, 0, 10000};
    EXPECT_EQ(net.FindNearestNode({0, 0, 0}), -1); // exactly 1e9 away
    EXPECT_EQ(net.FindNearestNode({0, 0, 1}), 0);
    EXPECT_EQ(kxCarNet(BOX).FindNearestNode({0, 0, 0}), -1);

    kxCarNet road(BOX);
    road.nodes.resize(3);
    road.nodes[0].position = Vec3{0, 0, 0};
    road.nodes[1].position = Vec3{10, 0, 0};
    road.nodes[2].position = Vec3{10, 0, 10};
    road.nodes[0].links = {&road.nodes[1]};
    road.nodes[1].links = {&road.nodes[2]};
    kxCarNet::Node* a = nullptr;
    kxCarNet::Node* b = nullptr;
    EXPECT_FLOAT_EQ(road.FindNearestSegment({2.5f, 0, -1}, a, b), 0.25f);
    EXPECT_EQ(road.NodeIndex(a), 0);
    EXPECT_EQ(road.NodeIndex(b), 1);
    EXPECT_EQ(road.NodeIndex(nullptr), -1);

    float t = -1.0f;
    EXPECT_FLOAT_EQ(SegmentDistanceSquared({13, 4, 0}, {0, 0, 0}, {10, 0, 0}, t), 25.0f);
    EXPECT_EQ(t, 1.0f);
    EXPECT_FLOAT_EQ(SegmentDistanceSquared({-3, 4, 0}, {0, 0, 0}, {10, 0, 0}, t), 25.0f);
    EXPECT_EQ(t, 0.0f);
}

TEST(RoadNetTest, ConnectionNetLinksStepsAndFreeLinks) {
    WorldFileWriter w;
    std::vector<WorldConnectionNodeRecord> nodes(1000);
    nodes[0].links = {1, 2};
    nodes[0].value = 30.0f;
    w.ConnectionNet(nodes);
    ConnectionNet net;
    {
        MemoryReadStream s(u"c", w.bytes.data(), static_cast<std::int32_t>(w.bytes.size()));
        BoundedReader in(s);
        ASSERT_TRUE(net.Read(in));
    }
    EXPECT_EQ(net.nodes[0].speed, 30.0f);
    EXPECT_EQ(net.nodes[0].links[1], &net.nodes[2]);
    net.CollectPrimeSteps();
    EXPECT_EQ(net.steps, (std::vector<std::uint32_t>{11, 13, 17, 19}));
    ConnectionNet small;
    small.CollectPrimeSteps();
    EXPECT_EQ(small.steps, std::vector<std::uint32_t>{1});

    WorldFileWriter bad;
    bad.ConnectionNet({{{0, 0, 0}, 0.0f, {5}}});
    MemoryReadStream s(u"c", bad.bytes.data(), static_cast<std::int32_t>(bad.bytes.size()));
    BoundedReader in(s);
    EXPECT_FALSE(ConnectionNet().Read(in));

    ConnectionNet::Node& n = net.nodes[0];
    net.nodes[1].occupancy = 1u << 30; // marked, nobody holds it
    net.nodes[2].occupancy = 2;        // held
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(n.PickRandomFreeLink(false), nullptr);
        EXPECT_EQ(n.PickRandomFreeLink(true), &net.nodes[1]);
    }
    EXPECT_EQ(net.nodes[3].PickRandomFreeLink(true), nullptr);
}
