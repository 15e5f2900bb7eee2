#pragma once
// The path nodes of a world: points joined by links along which pedestrians and traffic choose
// their way, with the random-choice and ring tests their users call.

#include "core/Math.h"

#include <cstdint>
#include <vector>

class BoundedReader;

struct WorldPathNode {
    Vec3 position;
    // Nodes of the same list, in file order.
    std::vector<WorldPathNode*> links;

    void ClearList() { links.clear(); }

    // The only link when there is one; the node itself without links; else up to 10 draws of
    // rand() mod the link count until one differs from `excluded`, and `excluded` after that.
    static WorldPathNode* RandomLinkOrSame(WorldPathNode* node, WorldPathNode* excluded);
    // The spawn pose at a node: its position, and the rotation that looks toward the next node
    // (`PickRandomOther` with the seed, nothing excluded) with world up. `outPair` gets the node and
    // that next node; the seed is advanced.
    static void PickSpawnPose(WorldPathNode* node, std::uint32_t& seed, WorldPathNode* outPair[2],
                              Vec3& outPosition, Quat& outRotation);
};

// A world's own path-node list; links point into it, so it is never resized after loading.
class WorldPathNodeList {
public:
    // Reads `node count, per node {position, link count, link indices}`; false (reader failed)
    // on a count that cannot be in the file or a link index outside the list.
    bool Read(BoundedReader& in);

    std::vector<WorldPathNode> nodes;
};

// Ring of the spawn area: centre, outer and inner squared radius.
struct RingRecord {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float outerSquared = 0.0f;
    float innerSquared = 0.0f;
};
static_assert(sizeof(RingRecord) == 20);

// A linked node other than `excluded` by the LCG seed = seed * 1664525 + 1013904223: one link gives
// it, no link gives the node itself, else null after 10 draws that hit `excluded`.
WorldPathNode* PickRandomOther(WorldPathNode* node, std::uint32_t& seed, WorldPathNode* excluded);
// Horizontal squared distance strictly between the ring's inner and outer squared radius.
bool PointInRing(const Vec3& point, const RingRecord& ring);
// A random node index inside every ring, or -1 after the node count of tries (flag set) or 1000.
std::int32_t PickRandomPointInRings(const WorldPathNodeList& list, const std::vector<RingRecord>& rings,
                                    bool flag);
