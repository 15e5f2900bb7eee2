/*
 * Loads the path nodes and makes the random choices on them: a next node, a spawn pose, or a node
 * inside a set of rings. Read turns the file's link indices into pointers into the list itself,
 * and the pickers follow those pointers. Two sources of chance are used: rand(), and a seed the
 * caller passes in, which gives the same choices again for the same start value.
 */
#include "world/game/WorldPathNode.h"

#include "core/files/BoundedReader.h"
#include "platform/win32/Random.h"
#include "render/Geometry.h"

namespace {
constexpr int PICK_TRIES = 10;
constexpr int RING_TRIES = 1000;
// Smallest bytes of a node in the file: position and link count.
constexpr std::uint64_t NODE_BYTES = 16;
} // namespace

WorldPathNode* WorldPathNode::RandomLinkOrSame(WorldPathNode* node, WorldPathNode* excluded) {
    const std::size_t count = node->links.size();
    if (count == 1) {
        return node->links[0];
    }
    if (count == 0) {
        return node;
    }
    for (int i = 0; i < PICK_TRIES; ++i) {
        WorldPathNode* link = node->links[static_cast<std::size_t>(win32::rand()) % count];
        if (link != excluded) {
            return link;
        }
    }
    return excluded;
}

void WorldPathNode::PickSpawnPose(WorldPathNode* node, std::uint32_t& seed, WorldPathNode* outPair[2],
                                  Vec3& outPosition, Quat& outRotation) {
    outPosition = node->position;
    WorldPathNode* next = PickRandomOther(node, seed, nullptr);
    outPair[0] = node;
    outPair[1] = next;
    Vec3 direction = next != nullptr ? Vec3Sub(next->position, node->position) : VEC3_ZERO;
    // A node without links gets itself back as next, so the difference is zero and has no
    // direction to normalize; the fallback steps in.
    if (Vec3::Length(direction) <= 0.0f) {
        direction = VEC3_FALLBACK_DIRECTION;
    }
    Vec3Normalize(direction);
    Matrix44 m = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, m);
    outRotation = MatrixToQuat(m);
}

bool WorldPathNodeList::Read(BoundedReader& in) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, NODE_BYTES)) {
        return false;
    }
    // All nodes exist before the first link is set, so a link may point to a node further on, and
    // no growth moves the targets.
    nodes.assign(count, WorldPathNode());
    for (WorldPathNode& node : nodes) {
        node.position = in.Vec3();
        const std::uint32_t links = in.U32();
        if (!in.Fits(links, 4)) {
            return false;
        }
        node.links.resize(links);
        for (WorldPathNode*& link : node.links) {
            const std::uint32_t index = in.U32();
            if (in.Failed() || index >= count) {
                // Marks the reader failed too, since an index out of range is no read error by
                // itself.
                in.Fail();
                return false;
            }
            link = &nodes[index];
        }
    }
    return !in.Failed();
}

WorldPathNode* PickRandomOther(WorldPathNode* node, std::uint32_t& seed, WorldPathNode* excluded) {
    const std::size_t count = node->links.size();
    if (count == 1) {
        return node->links[0];
    }
    if (count == 0) {
        return node;
    }
    for (int i = 0; i < PICK_TRIES; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Widened to 64 bits before the sign change, because -2147483648 has no positive 32-bit
        // counterpart. With 3 links it becomes 2147483648, and mod 3 picks link 2.
        std::int64_t value = static_cast<std::int32_t>(seed);
        if (value < 0) {
            value = -value;
        }
        WorldPathNode* link = node->links[static_cast<std::size_t>(value % static_cast<std::int64_t>(count))];
        if (link != excluded) {
            return link;
        }
    }
    return nullptr;
}

bool PointInRing(const Vec3& point, const RingRecord& ring) {
    const float dx = point.x - ring.x;
    const float dz = point.z - ring.z;
    const float d = dx * dx + dz * dz;
    return ring.innerSquared < d && d < ring.outerSquared;
}

std::int32_t PickRandomPointInRings(const WorldPathNodeList& list, const std::vector<RingRecord>& rings,
                                    bool flag) {
    const std::size_t count = list.nodes.size();
    if (count == 0) {
        return -1;
    }
    // Draws may repeat a node, so -1 does not prove that no node fits. With an empty ring list the
    // first draw is taken.
    const std::size_t tries = flag ? count : RING_TRIES;
    for (std::size_t t = 0; t < tries; ++t) {
        const std::size_t i = static_cast<std::size_t>(win32::rand()) % count;
        bool inside = true;
        for (const RingRecord& ring : rings) {
            if (!PointInRing(list.nodes[i].position, ring)) {
                inside = false;
                break;
            }
        }
        if (inside) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}
