// Benchmark of the road path search: DistanceAlongRoad between random points of a 500-node circuit,
// then of a 64 x 64 street grid linked both ways. Prints microseconds per query, the grid last. Not
// run by CTest.
// Usage: road_search_bench [queries]

#include "platform/win32/Random.h"
#include "world/roads/NodePathSearch.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const float BOUNDS[6] = {-1e4f, -1e4f, -1e4f, 1e4f, 1e4f, 1e4f};

void Link(kxCarNet& net, std::size_t from, std::size_t to) {
    net.nodes[from].links.push_back(&net.nodes[to]);
}

// 500 nodes on a circle of radius 2000, linked one way.
void FillCircuit(kxCarNet& net) {
    constexpr std::size_t COUNT = 500;
    net.nodes.resize(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / COUNT;
        net.nodes[i].position = {2000.0f * std::cos(angle), 0.0f, 2000.0f * std::sin(angle)};
        net.nodes[i].active = true;
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        Link(net, i, (i + 1) % COUNT);
    }
}

// 64 x 64 crossings 50 apart, each street linked both ways.
void FillGrid(kxCarNet& net) {
    constexpr std::size_t SIDE = 64;
    net.nodes.resize(SIDE * SIDE);
    for (std::size_t row = 0; row < SIDE; ++row) {
        for (std::size_t column = 0; column < SIDE; ++column) {
            kxCarNet::Node& node = net.nodes[row * SIDE + column];
            node.position = {50.0f * static_cast<float>(column), 0.0f, 50.0f * static_cast<float>(row)};
            node.active = true;
        }
    }
    for (std::size_t row = 0; row < SIDE; ++row) {
        for (std::size_t column = 0; column < SIDE; ++column) {
            const std::size_t at = row * SIDE + column;
            if (column + 1 < SIDE) {
                Link(net, at, at + 1);
                Link(net, at + 1, at);
            }
            if (row + 1 < SIDE) {
                Link(net, at, at + SIDE);
                Link(net, at + SIDE, at);
            }
        }
    }
}

Vec3 RandomPoint(const kxCarNet& net) {
    const auto index = static_cast<std::size_t>(win32::rand()) % net.nodes.size();
    const Vec3 p = net.nodes[index].position;
    const float jitter = static_cast<float>(win32::rand() % 200) / 10.0f - 10.0f;
    return {p.x + jitter, p.y, p.z - jitter};
}

// Microseconds per query; the sum of distances keeps the work from being optimised away.
double Time(kxCarNet& net, int queries, double& outSum) {
    NodePathSearch search;
    search.net = &net;
    win32::srand(1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
        const Vec3 from = RandomPoint(net);
        const Vec3 to = RandomPoint(net);
        outSum += search.DistanceAlongRoad(from, to);
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / queries;
}

} // namespace

int main(int argc, char** argv) {
    const int queries = argc > 1 ? std::atoi(argv[1]) : 200;
    if (queries <= 0) {
        std::fprintf(stderr, "usage: road_search_bench [queries]\n");
        return 2;
    }
    kxCarNet circuit(BOUNDS);
    FillCircuit(circuit);
    kxCarNet grid(BOUNDS);
    FillGrid(grid);
    double sum = 0.0;
    const double circuitUs = Time(circuit, queries, sum);
    const double gridUs = Time(grid, queries, sum);
    std::printf("(checksum %.0f)\n", sum);
    std::printf("road-search-us circuit500=%.1f grid64=%.1f\n", circuitUs, gridUs);
    return 0;
}
