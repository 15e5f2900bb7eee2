#pragma once
// Shortest way over a car net's links from a start node to the nearest of several goal nodes (an A*
// search whose estimate is 1.1 times the straight distance), and the distance along the road between
// two positions. Not re-entrant: its owner uses it from the game's update only.

#include "core/Math.h"
#include "world/roads/CarNet.h"

#include <map>
#include <set>
#include <vector>

struct SearchRecord {
    // The record this one was reached from; null for the start.
    SearchRecord* parent = nullptr;
    kxCarNet::Node* node = nullptr;
    // Path length from the start.
    float cost = 0.0f;
    // The cost plus the weighted remaining distance.
    float estimate = 0.0f;
};

class NodePathSearch {
public:
    NodePathSearch() = default;
    NodePathSearch(const NodePathSearch&) = delete;
    NodePathSearch& operator=(const NodePathSearch&) = delete;
    ~NodePathSearch();

    // True when a node linked to an expanded one lies within 1/1.1 of a goal; `result` then holds it.
    // The start itself is never tested as a goal. Leaves its records until `Clear`.
    bool Search(const std::vector<kxCarNet::Node*>& goals, kxCarNet::Node* start);
    // The nodes from `start` to the goal reached in driving order and the path's length; empty and
    // 1e10 when no goal is reached. Always clears the records.
    float FindPath(const std::vector<kxCarNet::Node*>& goals, kxCarNet::Node* start,
                   std::vector<kxCarNet::Node*>& path);
    float PathCost(kxCarNet::Node* goal, kxCarNet::Node* start, std::vector<kxCarNet::Node*>& path);
    // Length of the way along `net` from the nearest link to `from` to the node nearest `to`, less
    // (or plus) the part of that link already behind `from`. 1e10 without a way, a link or a node.
    float DistanceAlongRoad(const Vec3& from, const Vec3& to);
    // Frees every record and empties the three collections.
    void Clear();
    // Straight distance from the node to the nearest goal; 1e8 with no goals.
    static float DistanceToGoals(const std::vector<kxCarNet::Node*>& goals, const kxCarNet::Node* node);

    struct ByEstimate {
        bool operator()(const SearchRecord* a, const SearchRecord* b) const {
            return a->estimate < b->estimate;
        }
    };

    // Set by the owner: the net whose nodes the distance query uses.
    kxCarNet* net = nullptr;
    // The goal reached by the last successful search.
    SearchRecord result;
    // Records still to expand, lowest estimate first; equal estimates in the order they came.
    std::multiset<SearchRecord*, ByEstimate> openSet;
    // The open records by their node's address.
    std::map<const kxCarNet::Node*, SearchRecord*> openIndex;
    // Expanded records by their node's address; they own them, as openSet owns the open ones.
    std::map<const kxCarNet::Node*, SearchRecord*> closedSet;
};

// Returned when no way leads to a goal.
constexpr float NO_PATH_LENGTH = 1e10f;
