#pragma once
// The game's search through the markers of the world file's last section, one match after another.
// Main thread.

#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>

class WorldBase;

struct MarkerMatch {
    // The marker's name without the prefix.
    WString name;
    Vec3 first;
    Vec3 second;
    // From the first point to the second, normalised; zero when the points are equal.
    Vec3 direction;
};

// The next marker from `start` on whose name begins with the prefix (ignoring case): its match and the
// index after it. -1 when none from `start` on matches; when `start` was 0 the match then holds the
// prefix as name and zero points.
std::int32_t FindMarker(const WorldBase& world, const WString& prefix, std::int32_t start, MarkerMatch& out);
