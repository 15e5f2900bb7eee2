/*
 * Finds a way over a car net's links by expanding the open record with the lowest estimate, which
 * is the path length so far plus a weighted straight distance to the goals. Parent pointers let
 * the finished way be read backwards. A path query runs the search, copies the node chain out and
 * then frees the records. The road distance between two positions builds on such a query and
 * corrects it for the part of the first link already covered.
 */
#include "world/roads/NodePathSearch.h"

#include <cmath>

namespace {

constexpr float ESTIMATE_WEIGHT = 1.1f;

float Distance(const Vec3& a, const Vec3& b) {
    return Vec3::Length(Vec3Sub(a, b));
}

} // namespace

NodePathSearch::~NodePathSearch() {
    Clear();
}

float NodePathSearch::DistanceToGoals(const std::vector<kxCarNet::Node*>& goals, const kxCarNet::Node* node) {
    // Compares squares and takes one root at the end; 1e16 is the square of the 1e8 that comes
    // back without goals.
    float best = 1e16f;
    for (const kxCarNet::Node* goal : goals) {
        const Vec3 d = Vec3Sub(goal->position, node->position);
        const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
        if (squared < best) {
            best = squared;
        }
    }
    return std::sqrt(best);
}

bool NodePathSearch::Search(const std::vector<kxCarNet::Node*>& goals, kxCarNet::Node* start) {
    if (start == nullptr) {
        return false;
    }
    auto* first = new SearchRecord{nullptr, start, 0.0f, DistanceToGoals(goals, start)};
    openSet.insert(first);
    openIndex[start] = first;
    while (!openSet.empty()) {
        SearchRecord* current = *openSet.begin();
        openSet.erase(openSet.begin());
        openIndex.erase(current->node);
        // The record moves to the closed set before its links are tried, so an early return still
        // leaves it where Clear frees it.
        closedSet[current->node] = current;
        for (kxCarNet::Node* next : current->node->links) {
            const float step = Distance(next->position, current->node->position);
            const float h = ESTIMATE_WEIGHT * DistanceToGoals(goals, next);
            const float g = current->cost + step;
            const float f = g + h;
            // The goal test comes before the closed test: the start is closed first, and a start
            // that is a goal is reached again only this way (once around a circuit). No other closed
            // node can lie near a goal, since reaching it would have ended the search.
            if (h < 1.0f) {
                result = {current, next, g, f};
                return true;
            }
            if (closedSet.count(next) != 0) {
                continue;
            }
            auto known = openIndex.find(next);
            if (known != openIndex.end()) {
                SearchRecord* record = known->second;
                // Both estimates contain the same remaining distance, so a lower one means a
                // shorter way from the start. The estimate is the set's sort key, so the record
                // has to be out of the set while it changes.
                if (f < record->estimate) {
                    // Only this record leaves the open set, not others of the same estimate.
                    auto [at, end] = openSet.equal_range(record);
                    while (at != end && *at != record) {
                        ++at;
                    }
                    if (at != end) {
                        openSet.erase(at);
                    }
                    *record = {current, next, g, f};
                    openSet.insert(record);
                }
            } else {
                auto* record = new SearchRecord{current, next, g, f};
                openIndex[next] = record;
                openSet.insert(record);
            }
        }
    }
    return false;
}

float NodePathSearch::FindPath(const std::vector<kxCarNet::Node*>& goals, kxCarNet::Node* start,
                               std::vector<kxCarNet::Node*>& path) {
    path.clear();
    float length = NO_PATH_LENGTH;
    if (Search(goals, start)) {
        path.push_back(result.node);
        for (const SearchRecord* record = result.parent; record != nullptr; record = record->parent) {
            path.insert(path.begin(), record->node);
        }
        length = result.cost;
    }
    // result.parent points at a record freed here, so the chain is copied out first and must not
    // be followed afterwards.
    Clear();
    return length;
}

float NodePathSearch::PathCost(kxCarNet::Node* goal, kxCarNet::Node* start,
                               std::vector<kxCarNet::Node*>& path) {
    return FindPath({goal}, start, path);
}

float NodePathSearch::DistanceAlongRoad(const Vec3& from, const Vec3& to) {
    if (net == nullptr) {
        return NO_PATH_LENGTH;
    }
    kxCarNet::Node* a = nullptr;
    kxCarNet::Node* b = nullptr;
    const float t = net->FindNearestSegment(from, a, b);
    const std::int32_t nearest = net->FindNearestNode(to);
    // A net without a link (the server's one-node net) or without a node near `to` has no way.
    if (a == nullptr || b == nullptr || nearest < 0) {
        return NO_PATH_LENGTH;
    }
    std::vector<kxCarNet::Node*> path;
    const float length = PathCost(&net->nodes[static_cast<std::size_t>(nearest)], a, path);
    float distance = length;
    if (path.size() >= 2) {
        // t is the share of the link from a to b that lies behind. With a link of 100, t = 0.25
        // and a way of 400 from a, a way over b gives 400 - 25 = 375; one leaving a elsewhere must
        // first go back, 400 + 25 = 425.
        const float behind = Distance(b->position, a->position) * t;
        distance = path[1] == b ? length - behind : length + behind;
    }
    Clear();
    return distance;
}

// A record sits in either openSet or closedSet, not in both, so it is deleted once; openIndex
// merely repeats the open ones.
void NodePathSearch::Clear() {
    for (SearchRecord* record : openSet) {
        delete record;
    }
    for (auto& [node, record] : closedSet) {
        delete record;
    }
    openSet.clear();
    openIndex.clear();
    closedSet.clear();
}
