/*
 * Checks the road and connection nets apart from any world. Net sections are written into memory
 * and read back to test limits, broken links and cut data, while other tests fill the nodes
 * directly. The searches for the nearest node and segment are compared with distances worked out
 * by hand. The two debugging commands, which a net registers on the module it is given, are tested
 * through recorded lines and through the pixels of the image file. Links are pointers into a net's
 * own node array, so that array must have its final size before they are set.
 */
#include "core/Engine.h"
#include "core/MLP.h"
#include "core/files/BoundedReader.h"
#include "core/files/ReadStream.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/Random.h"
#include "render/RenderPassContext.h"
#include "render/tests/FakeVideoDevice.h"
#include "world/WorldFileWriter.h"
#include "world/roads/CarNet.h"
#include "world/tests/LineDevice.h"

#include <gtest/gtest.h>

namespace {

// Needed only by the constructor; the centres and extents expected below come from the active
// nodes instead.
const float BOX[6] = {0, 0, 0, 10, 10, 10};

// A record with bounded false is read as an inactive node, which the net's box leaves out.
WorldRoadNodeRecord RoadNode(Vec3 p, std::vector<std::uint32_t> links, bool bounded = true) {
    WorldRoadNodeRecord r;
    r.position = p;
    r.links = std::move(links);
    r.bounded = bounded;
    return r;
}

// The limit caps the links kept for each node, and 0 means no cap. The stream reads from the
// writer's bytes, so the writer must live through the call.
bool ReadNet(const WorldFileWriter& w, kxCarNet& net, kxCarNet::ReadForm form, std::size_t limit) {
    MemoryReadStream s(u"net", w.bytes.data(), static_cast<std::int32_t>(w.bytes.size()));
    BoundedReader in(s);
    return net.Read(in, form, limit);
}

// A net of the given nodes with its box over the active ones, as loading leaves it.
void Fill(kxCarNet& net, const std::vector<std::pair<Vec3, bool>>& nodes,
          const std::vector<std::pair<int, int>>& links) {
    // Sized once, before the links are made: growing it later could move the nodes and leave the
    // link pointers dangling.
    net.nodes.resize(nodes.size());
    // Starts inside out, so that the first active node sets both corners. With no active node it
    // stays so, and the half extent comes out as -1e13.
    Vec3 lo = {1e13f, 1e13f, 1e13f};
    Vec3 hi = {-1e13f, -1e13f, -1e13f};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        net.nodes[i].position = nodes[i].first;
        net.nodes[i].active = nodes[i].second;
        if (nodes[i].second) {
            const Vec3& p = nodes[i].first;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    for (const auto& [from, to] : links) {
        net.nodes[static_cast<std::size_t>(from)].links.push_back(&net.nodes[static_cast<std::size_t>(to)]);
    }
    net.centre = Vec3Scale(Vec3Add(lo, hi), 0.5f);
    net.halfExtent = Vec3Sub(hi, net.centre);
}

class PaintNodesTest : public FolderFixture {
protected:
    void TearDown() override {
        // A test sets a source that refers to a net on its own stack, so it must not outlive the
        // test.
        SetCurrentRaceNetSource(nullptr);
        FolderFixture::TearDown();
    }
    // Pixel (x, y) of a 24-bit TGA whose rows are stored from the first upward.
    static std::uint32_t Pixel(const std::string& tga, int width, int x, int y) {
        // The header takes 18 bytes and each pixel 3. In an image 2047 wide, pixel (1, 1) starts
        // at 18 + (2047 + 1) * 3 = 6162.
        const std::size_t at =
            18 +
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        // The file stores blue, green, red, so the result reads 0xRRGGBB. The bytes go through an
        // unsigned type because a signed char of 0xFF would spread its sign over the upper bits.
        return static_cast<std::uint8_t>(tga[at]) | static_cast<std::uint8_t>(tga[at + 1]) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(tga[at + 2])) << 16;
    }
    // Header numbers are stored with the low byte first.
    static int U16At(const std::string& tga, std::size_t at) {
        return static_cast<std::uint8_t>(tga[at]) | static_cast<std::uint8_t>(tga[at + 1]) << 8;
    }
};

} // namespace

TEST(RoadNetTest, ReadKeepsTheBoxOfActiveNodesAndCapsLinks) {
    WorldFileWriter w;
    w.RoadNet({RoadNode({-2, 0, 4}, {1, 2, 3, 4, 5, 6, 7}), RoadNode({6, 2, 8}, {0}),
               RoadNode({100, 100, 100}, {}, false), RoadNode({0, 0, 0}, {}), RoadNode({0, 0, 0}, {}),
               RoadNode({0, 0, 0}, {}), RoadNode({0, 0, 0}, {}), RoadNode({0, 0, 0}, {})});
    kxCarNet race(BOX), traffic(BOX);
    ASSERT_TRUE(ReadNet(w, race, kxCarNet::ReadForm::Game, 5));
    ASSERT_TRUE(ReadNet(w, traffic, kxCarNet::ReadForm::Game, 0));
    // Node 0 has seven links: the limit of 5 keeps the first five in file order, and the limit of
    // 0 keeps all of them.
    EXPECT_EQ(race.nodes[0].links.size(), 5u);
    EXPECT_EQ(traffic.nodes[0].links.size(), 7u);
    EXPECT_EQ(race.nodes[0].links[4], &race.nodes[5]);
    EXPECT_FALSE(race.nodes[2].active);
    // Active nodes span -2 to 6 in x, 0 to 2 in y and 0 to 8 in z. The inactive node at 100 would
    // have moved the centre far off.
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
    // An empty section still yields nodes: two linked ones in the game's form, a single one in the
    // server's. Code that starts from the first node therefore finds one.
    ASSERT_EQ(game.nodes.size(), 2u);
    EXPECT_EQ(game.nodes[0].links[0], &game.nodes[1]);
    EXPECT_EQ(game.nodes[1].position.z, 1.0f);
    // The added nodes do not count towards the box, which keeps its inside-out starting value.
    EXPECT_EQ(game.halfExtent.x, -1e13f);
    ASSERT_TRUE(ReadNet(empty, server, kxCarNet::ReadForm::Server, 0));
    EXPECT_EQ(server.nodes.size(), 1u);

    WorldFileWriter badLink;
    // With two nodes the valid links are 0 and 1, so 2 is the first index out of range and the
    // whole read fails.
    badLink.RoadNet({RoadNode({0, 0, 0}, {1}), RoadNode({0, 0, 0}, {2})});
    kxCarNet net(BOX);
    EXPECT_FALSE(ReadNet(badLink, net, kxCarNet::ReadForm::Game, 5));
    WorldFileWriter cut;
    cut.RoadNet({RoadNode({0, 0, 0}, {1}), RoadNode({0, 0, 0}, {0})});
    // One missing byte at the end is enough for the read to fail.
    cut.bytes.resize(cut.bytes.size() - 1);
    EXPECT_FALSE(ReadNet(cut, net, kxCarNet::ReadForm::Game, 5));
}

TEST(RoadNetTest, NearestNodeSegmentAndIndex) {
    kxCarNet net(BOX);
    net.nodes.resize(3);
    net.nodes[0].position = Vec3{10, 0, 0};
    net.nodes[1].position = Vec3{-10, 0, 0};
    // Height counts three times in the distance, so one unit up gives (3 * 1)^2 = 9.
    net.nodes[2].position = Vec3{0, 1, 0};
    EXPECT_EQ(net.FindNearestNode({0, 0, 0}), 2); // 9 against 100
    EXPECT_EQ(net.FindNearestNode({0, 10, 0}), 2);
    net.nodes[2].position = Vec3{0, 20, 0};       // (3 * 20)^2 = 3600
    EXPECT_EQ(net.FindNearestNode({0, 0, 0}), 0); // tie of 0 and 1: the lower index
    net.nodes.resize(1);
    // 30000^2 + 10000^2 is 1e9, and a node must be nearer than that to be found. From z = 1 the
    // sum is just below the limit.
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
    // The result is the place along the segment, 2.5 / 10 = 0.25, and not the distance, whose
    // square would be 1. The two ends come back through the reference arguments.
    EXPECT_FLOAT_EQ(road.FindNearestSegment({2.5f, 0, -1}, a, b), 0.25f);
    EXPECT_EQ(road.NodeIndex(a), 0);
    EXPECT_EQ(road.NodeIndex(b), 1);
    EXPECT_EQ(road.NodeIndex(nullptr), -1);

    float t = -1.0f;
    // The nearest point is clamped to the segment's end: 3^2 + 4^2 = 25 from (10, 0, 0), with t at
    // 1. Height has no extra weight here, unlike in the node search.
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
    // None of these primes divides 1000, so steps of that size, wrapped at the end, would reach
    // every node before repeating one.
    EXPECT_EQ(net.steps, (std::vector<std::uint32_t>{11, 13, 17, 19}));
    ConnectionNet small;
    small.CollectPrimeSteps();
    // An empty net still gets a step of 1, so the list is never left empty by this call.
    EXPECT_EQ(small.steps, std::vector<std::uint32_t>{1});

    WorldFileWriter bad;
    // One node with a link to index 5: the read must fail rather than point outside the array.
    bad.ConnectionNet({{{0, 0, 0}, 0.0f, {5}}});
    MemoryReadStream s(u"c", bad.bytes.data(), static_cast<std::int32_t>(bad.bytes.size()));
    BoundedReader in(s);
    EXPECT_FALSE(ConnectionNet().Read(in));

    ConnectionNet::Node& n = net.nodes[0];
    net.nodes[1].occupancy = 1u << 30; // marked, nobody holds it
    net.nodes[2].occupancy = 2;        // held
    // The choice is random, so one draw could be right by luck. With false neither node may be
    // picked; with true the marked one may, but the held one still may not.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(n.PickRandomFreeLink(false), nullptr);
        EXPECT_EQ(n.PickRandomFreeLink(true), &net.nodes[1]);
    }
    EXPECT_EQ(net.nodes[3].PickRandomFreeLink(true), nullptr);
}

TEST(RoadNetTest, ShowNodesDrawsInPass21Only) {
    LineDevice device;
    MLP module;
    kxCarNet net(BOX, &module);
    // Leaves only red, so the full and the halved colour are easy to tell apart.
    net.colour[1] = 0.0f;
    net.colour[2] = 0.0f;
    Fill(net, {{{0, 0, 0}, true}, {{4, 0, 0}, false}}, {{0, 1}, {1, 0}});
    RenderPassContext head;
    head.pass = 21;
    ASSERT_FALSE(ShowNodes());
    net.HandleMessage(kxRenderName.id, &head, sizeof(head), 0);
    // Pass 21 alone draws nothing while the switch is off.
    EXPECT_TRUE(device.lines.empty());

    ASSERT_TRUE(module.TryCommand(u"SHOWNODES", u""));
    EXPECT_TRUE(ShowNodes());
    head.pass = 20;
    net.HandleMessage(kxRenderName.id, &head, sizeof(head), 0);
    EXPECT_TRUE(device.lines.empty());
    head.pass = 21;
    EXPECT_EQ(net.HandleMessage(kxRenderName.id, &head, sizeof(head), 0), 1u);
    // Two nodes, each with one mark and one link, drawn node by node.
    ASSERT_EQ(device.lines.size(), 4u);
    const Colour4 full = {1, 0, 0, 1};
    const Colour4 half = {0.5f, 0, 0, 0.5f};
    EXPECT_EQ(device.lines[0].to.y, 10.0f); // the node's mark
    EXPECT_EQ(device.lines[0].colour, full);
    EXPECT_EQ(device.lines[1].to.x, 4.0f); // towards the inactive node
    // A link takes its colour from the node it leads to, and an inactive node halves all four
    // components, alpha included.
    EXPECT_EQ(device.lines[1].colour, half);
    EXPECT_EQ(device.lines[2].colour, half); // the inactive node's mark
    EXPECT_EQ(device.lines[3].colour, full); // back to the active node
    // The switch is shared by all nets and outlives the test, so it is turned off again here.
    EXPECT_FALSE(ToggleShowNodes());
}

TEST_F(PaintNodesTest, PaintsTheCurrentRaceNet) {
    LogCapture log;
    MLP module;
    kxCarNet plain(BOX);
    // A net made without a module registers no commands, so the module does not know this one yet.
    EXPECT_FALSE(module.TryCommand(u"PAINTNODES", u""));
    kxCarNet net(BOX, &module);
    // The command counts as handled even when there is no net to paint; only the log tells that
    // nothing was written.
    EXPECT_TRUE(module.TryCommand(u"PAINTNODES", u""));
    EXPECT_TRUE(log.Contains("PAINTNODES: no game with a race net"));

    // 20 along x, 10 along z; the inactive node's links are not painted.
    Fill(net, {{{0, 0, 0}, true}, {{20, 5, 10}, true}, {{20, 0, 0}, true}, {{0, 0, 10}, false}},
         {{0, 1}, {2, 3}, {3, 2}});
    SetCurrentRaceNetSource([&]() { return &net; });
    ASSERT_TRUE(module.TryCommand(u"PAINTNODES", u""));
    const std::string tga = folder.Read("TrackImage.TGA");
    ASSERT_EQ(tga.size(), 18u + 2047u * 1023u * 3u);
    // Type 2 is an uncompressed true-colour image; width, height and bits per pixel follow at
    // offsets 12, 14 and 16.
    EXPECT_EQ(tga[2], 2);
    EXPECT_EQ(U16At(tga, 12), 2047);
    EXPECT_EQ(U16At(tga, 14), 1023);
    EXPECT_EQ(tga[16], 24);
    EXPECT_EQ(Pixel(tga, 2047, 0, 0), 0xFFFFFFu);      // node 0
    // The span of 20 by 10 is stretched over pixels 0 to 2046 and 0 to 1022, so the link's middle
    // at (10, 5) falls on (1023, 511).
    EXPECT_EQ(Pixel(tga, 2047, 1023, 511), 0xFFFFFFu); // the middle of its link
    EXPECT_EQ(Pixel(tga, 2047, 511, 255), 0xFFFFFFu);  // a quarter of the way
    // This pixel lies between nodes 2 and 3. It stays black although node 2 is active, so a link
    // is painted only if both its ends are.
    EXPECT_EQ(Pixel(tga, 2047, 1535, 255), 0u);        // on the link to the inactive node
    EXPECT_EQ(Pixel(tga, 2047, 1023, 0), 0u);

    // Spaces around the name are dropped before the file is created.
    ASSERT_TRUE(module.TryCommand(u"PAINTNODES", u" Other.TGA "));
    EXPECT_TRUE(folder.Exists("Other.TGA"));

    // All active nodes on one spot: no image, logged.
    kxCarNet spot(BOX);
    // The nodes differ in height only. The image uses x and z, so its scale would divide by zero.
    Fill(spot, {{{3, 0, 3}, true}, {{3, 1, 3}, true}}, {{0, 1}});
    EXPECT_FALSE(spot.PaintNodes(u"Spot.TGA"));
    EXPECT_TRUE(log.Contains("no extent"));
    EXPECT_FALSE(folder.Exists("Spot.TGA"));
}
