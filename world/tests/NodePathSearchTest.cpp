#include "world/roads/NodePathSearch.h"

#include <cmath>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

const float BOX[6] = {0, 0, 0, 100, 100, 100};

using Link = std::pair<int, int>;

// A net of the given nodes; each link goes one way.
void Fill(kxCarNet& net, const std::vector<Vec3>& positions, const std::vector<Link>& links) {
    net.nodes.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        net.nodes[i].position = positions[i];
        net.nodes[i].active = true;
    }
    for (const auto& [from, to] : links) {
        net.nodes[static_cast<std::size_t>(from)].links.push_back(&net.nodes[static_cast<std::size_t>(to)]);
    }
}

// Five nodes 10 apart along x, linked both ways.
void FillLine(kxCarNet& net) {
    Fill(net, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}},
         {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {3, 4}, {4, 3}});
}

// A one-way square circuit of side 10: 0 (0,0) -> 1 (10,0) -> 2 (10,10) -> 3 (0,10) -> 0.
void FillCircuit(kxCarNet& net) {
    Fill(net, {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
}

std::vector<int> Indexes(const kxCarNet& net, const std::vector<kxCarNet::Node*>& path) {
    std::vector<int> out;
    for (const kxCarNet::Node* node : path) {
        out.push_back(net.NodeIndex(node));
    }
    return out;
}

kxCarNet::Node* N(kxCarNet& net, int index) {
    return &net.nodes[static_cast<std::size_t>(index)];
}

TEST(NodePathSearch, FindsPathsAlongALineAndAroundACircuit) {
    kxCarNet line(BOX);
    FillLine(line);
    kxCarNet circuit(BOX);
    FillCircuit(circuit);
    struct Case {
        const char* what;
        kxCarNet* net;
        std::vector<int> goals;
        int start;
        std::vector<int> path;
        float length;
    };
    const Case cases[] = {
        {"one link", &line, {1}, 0, {0, 1}, 10.0f},
        {"the whole line", &line, {4}, 0, {0, 1, 2, 3, 4}, 40.0f},
        {"backwards", &line, {0}, 3, {3, 2, 1, 0}, 30.0f},
        // Both goals lie 20 away: the neighbour expanded first (link order) reaches its goal first.
        {"two goals", &line, {0, 4}, 2, {2, 1, 0}, 20.0f},
        // The start is never a goal: a circuit measures a full lap.
        {"start is the goal", &circuit, {0}, 0, {0, 1, 2, 3, 0}, 40.0f},
        {"one-way links", &circuit, {0}, 1, {1, 2, 3, 0}, 30.0f},
        {"a line's start as its goal: back again", &line, {0}, 0, {0, 1, 0}, 20.0f},
        {"no goals", &line, {}, 0, {}, NO_PATH_LENGTH},
    };
    NodePathSearch search;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kxCarNet::Node*> goals;
        for (int g : c.goals) {
            goals.push_back(N(*c.net, g));
        }
        std::vector<kxCarNet::Node*> path = {N(*c.net, 2)};
        EXPECT_FLOAT_EQ(search.FindPath(goals, N(*c.net, c.start), path), c.length);
        EXPECT_EQ(Indexes(*c.net, path), c.path);
        EXPECT_TRUE(search.openSet.empty());
        EXPECT_TRUE(search.openIndex.empty());
        EXPECT_TRUE(search.closedSet.empty());
    }
}

TEST(NodePathSearch, WithoutGoalsEveryReachableNodeIsExpanded) {
    kxCarNet net(BOX);
    // The line, and two nodes it cannot reach.
    Fill(net, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {50, 0, 0}, {60, 0, 0}}, {{0, 1}, {1, 2}, {2, 1}, {3, 4}});
    NodePathSearch search;
    EXPECT_FALSE(search.Search({}, N(net, 0)));
    EXPECT_EQ(search.closedSet.size(), 3u);
    EXPECT_TRUE(search.openSet.empty());
    search.Clear();
    EXPECT_TRUE(search.closedSet.empty());
    EXPECT_FLOAT_EQ(NodePathSearch::DistanceToGoals({}, N(net, 0)), 1e8f);
}

// A node first reached through a dearer parent takes the cheaper one when it is reached again.
TEST(NodePathSearch, ANodeReachedAgainMoreCheaplyTakesTheCheaperParent) {
    kxCarNet net(BOX);
    // S, X, Y, Z, G: X is expanded first (lower estimate), but Z is cheaper through Y.
    Fill(net, {{0, 0, 0}, {10, 0, 0}, {15, 0, 25}, {20, 0, 30}, {100, 0, 0}},
         {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}});
    NodePathSearch search;
    std::vector<kxCarNet::Node*> path;
    const float length = search.PathCost(N(net, 4), N(net, 0), path);
    EXPECT_EQ(Indexes(net, path), (std::vector<int>{0, 2, 3, 4}));
    const float expected = std::sqrt(850.0f) + std::sqrt(50.0f) + std::sqrt(7300.0f);
    EXPECT_NEAR(length, expected, 1e-3f);
}

TEST(NodePathSearch, DistanceAlongRoadCorrectsForThePartOfTheNearestLinkBehind) {
    kxCarNet line(BOX);
    FillLine(line);
    kxCarNet circuit(BOX);
    FillCircuit(circuit);
    kxCarNet single(BOX);
    Fill(single, {{0, 0, 0}}, {});
    kxCarNet empty(BOX);
    struct Case {
        const char* what;
        kxCarNet* net;
        Vec3 from;
        Vec3 to;
        float distance;
    };
    const Case cases[] = {
        // Nearest link 1 -> 2 at t 0.5: the way to node 4 leads on through B.
        {"ahead through B", &line, {15, 0, 0.1f}, {40, 0, 0}, 25.0f},
        // The way to node 0 leads back through A.
        {"back through A", &line, {15, 0, 0.1f}, {1, 0, 0}, 15.0f},
        // Nearest link 0 -> 1 at t 0.25, nearest node A itself: a lap less the part behind.
        {"around the circuit to A", &circuit, {2.5f, 0, -1}, {0, 0, 0}, 37.5f},
        {"a one-node net", &single, {0, 0, 0}, {0, 0, 0}, NO_PATH_LENGTH},
        {"an empty net", &empty, {0, 0, 0}, {0, 0, 0}, NO_PATH_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodePathSearch search;
        search.net = c.net;
        EXPECT_FLOAT_EQ(search.DistanceAlongRoad(c.from, c.to), c.distance);
        EXPECT_TRUE(search.closedSet.empty());
    }
    NodePathSearch unset;
    EXPECT_FLOAT_EQ(unset.DistanceAlongRoad({}, {}), NO_PATH_LENGTH);
}

} // namespace
