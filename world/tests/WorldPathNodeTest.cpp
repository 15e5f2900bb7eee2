/*
 * Covers reading path nodes from bytes and the random choices made on them: the next node, a node
 * inside given rings, and a spawn pose. Some functions take a seed that they advance themselves,
 * others draw from the shared win32 generator. The tests therefore set either one to a known value
 * before they expect a particular result.
 */
#include "world/game/WorldPathNode.h"

#include "core/files/BoundedReader.h"
#include "core/files/ReadStream.h"
#include "platform/win32/Random.h"
#include "world/WorldFileWriter.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// The stream is given the exact byte count, so a read past the written data fails instead of
// running on.
bool ReadList(const WorldFileWriter& w, WorldPathNodeList& list) {
    MemoryReadStream s(u"path", w.bytes.data(), static_cast<std::int32_t>(w.bytes.size()));
    BoundedReader in(s);
    return list.Read(in);
}

} // namespace

TEST(WorldPathNodeTest, ListReadsLinksAndRefusesBadOnes) {
    WorldFileWriter w;
    w.PathNodes({{{1, 2, 3}, {1, 2}}, {{4, 5, 6}, {0}}, {{7, 8, 9}, {}}});
    WorldPathNodeList list;
    ASSERT_TRUE(ReadList(w, list));
    ASSERT_EQ(list.nodes.size(), 3u);
    // Links are stored as indices and become pointers into the list's own nodes, so index 2 turns
    // into the address of nodes[2].
    EXPECT_EQ(list.nodes[0].links[1], &list.nodes[2]);
    EXPECT_EQ(list.nodes[1].links[0], &list.nodes[0]);
    EXPECT_EQ(list.nodes[1].position.y, 5.0f);

    WorldFileWriter bad;
    bad.PathNodes({{{0, 0, 0}, {1}}, {{0, 0, 0}, {2}}}); // index 2 of two nodes
    EXPECT_FALSE(ReadList(bad, list));

    WorldFileWriter cut;
    cut.PathNodes({{{0, 0, 0}, {1}}, {{0, 0, 0}, {0}}});
    // Leaves the file two bytes short, so its last value is incomplete.
    cut.bytes.resize(cut.bytes.size() - 2);
    EXPECT_FALSE(ReadList(cut, list));

    WorldFileWriter huge;
    // The file holds these four bytes and nothing else, so the claim of 1073741824 nodes must be
    // refused.
    huge.U32(0x40000000u); // a count the file cannot hold
    EXPECT_FALSE(ReadList(huge, list));
}

TEST(WorldPathNodeTest, PickRandomOtherFollowsItsGenerator) {
    WorldPathNode a, b, c, self;
    self.links = {&a, &b, &c};
    std::uint32_t seed = 0;
    // The new seed is the old one times 1664525 plus 1013904223. Starting from 0 this leaves
    // 1013904223, and remainder 1 picks the second link.
    EXPECT_EQ(PickRandomOther(&self, seed, nullptr), &b); // 1013904223 mod 3 = 1
    EXPECT_EQ(seed, 1013904223u);
    // The next seed is negative as a signed value and is negated before the modulo.
    const std::uint32_t next = 1013904223u * 1664525u + 1013904223u;
    // The absolute value is taken in 64 bits, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const std::int64_t value = std::llabs(static_cast<std::int32_t>(next));
    WorldPathNode* expected = self.links[static_cast<std::size_t>(value % 3)];
    EXPECT_EQ(PickRandomOther(&self, seed, nullptr), expected);

    WorldPathNode lone;
    lone.links = {&a};
    EXPECT_EQ(PickRandomOther(&lone, seed, &a), &a); // one link even when excluded
    // A node without links returns itself.
    EXPECT_EQ(PickRandomOther(&a, seed, nullptr), &a);
    WorldPathNode pair;
    pair.links = {&a, &a};
    // Both links are the excluded node, so PickRandomOther finds nothing, while RandomLinkOrSame
    // falls back to a node instead of null.
    EXPECT_EQ(PickRandomOther(&pair, seed, &a), nullptr);
    EXPECT_EQ(WorldPathNode::RandomLinkOrSame(&pair, &a), &a);
    pair.links = {&a, &b};
    win32::srand(1);
    // Twenty draws, so the exclusion is not met by one lucky number.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(WorldPathNode::RandomLinkOrSame(&pair, &a), &b);
    }
}

TEST(WorldPathNodeTest, RingsAreStrictAndBoundTheTries) {
    // The last two values are squared radii, 5 outside and 2 inside. A node at x = 3 has squared
    // distance 9, between 4 and 25.
    const RingRecord ring = {0, 0, 0, 25.0f, 4.0f};
    EXPECT_TRUE(PointInRing({3, 100, 0}, ring)); // height ignored
    EXPECT_FALSE(PointInRing({5, 0, 0}, ring));  // on the outer radius
    EXPECT_FALSE(PointInRing({0, 0, 2}, ring));  // on the inner radius

    WorldPathNodeList list;
    list.nodes.resize(4);
    list.nodes[2].position = {3, 0, 0};
    EXPECT_EQ(PickRandomPointInRings(WorldPathNodeList(), {}, true), -1);
    win32::srand(7);
    // Without rings a single draw modulo the node count decides, so the same seed predicts the
    // result.
    const int first = win32::rand() % 4;
    win32::srand(7);
    EXPECT_EQ(PickRandomPointInRings(list, {}, false), first);
    win32::srand(3);
    // Only node 2 lies in the ring, so draws repeat until they hit it.
    EXPECT_EQ(PickRandomPointInRings(list, {ring}, false), 2);

    const RingRecord far = {1000, 0, 0, 1.0f, 0.0f};
    win32::srand(5);
    EXPECT_EQ(PickRandomPointInRings(list, {far}, false), -1);
    win32::srand(5);
    // Skips 1000 numbers from the same seed, so the next one shows how many the failed search
    // used.
    for (int i = 0; i < 1000; ++i) {
        win32::rand();
    }
    const int after = win32::rand();
    win32::srand(5);
    PickRandomPointInRings(list, {far}, false);
    EXPECT_EQ(win32::rand(), after); // exactly 1000 draws were made
}

TEST(WorldPathNodeTest, SpawnPoseLooksAtTheNextNode) {
    WorldPathNode node, next;
    node.position = {1, 2, 3};
    // The next node is 10 units ahead along Z and is the only link, so the seed cannot affect the
    // result.
    next.position = {1, 2, 13};
    node.links = {&next};
    std::uint32_t seed = 0;
    WorldPathNode* pair[2] = {};
    Vec3 position;
    Quat rotation;
    WorldPathNode::PickSpawnPose(&node, seed, pair, position, rotation);
    EXPECT_EQ(pair[0], &node);
    EXPECT_EQ(pair[1], &next);
    EXPECT_EQ(position.z, 3.0f);
    // Looking along +Z with +Y up is the identity.
    EXPECT_NEAR(std::fabs(rotation.w), 1.0f, 1e-5f);
}
