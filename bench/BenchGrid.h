#pragma once
// The benchmarks' flat ground: 128 x 128 cells of 40 units, two triangles each, 32768 triangles around
// the origin at height 0.

#include "world/physics/PhysicsGeom.h"

#include <cstdint>

inline constexpr int GRID_CELLS = 128;
inline constexpr float CELL_SIZE = 40.0f;

// Built, and owned by the caller.
inline TriMeshData* MakeGrid() {
    auto* data = new TriMeshData();
    const float half = GRID_CELLS * CELL_SIZE * 0.5f;
    for (int z = 0; z <= GRID_CELLS; ++z) {
        for (int x = 0; x <= GRID_CELLS; ++x) {
            data->vertices.push_back({x * CELL_SIZE - half, 0.0f, z * CELL_SIZE - half});
        }
    }
    for (int z = 0; z < GRID_CELLS; ++z) {
        for (int x = 0; x < GRID_CELLS; ++x) {
            const std::uint32_t i = z * (GRID_CELLS + 1) + x;
            const std::uint32_t below = i + GRID_CELLS + 1;
            data->triangles.insert(data->triangles.end(), {i, below, i + 1, i + 1, below, below + 1});
        }
    }
    data->Build();
    return data;
}
