/*
 * Scans the world's markers in order for a name prefix and returns where to resume, so a caller
 * walks all matches by passing each result back as the next start.
 */
#include "world/MarkerSearch.h"

#include "world/WorldBase.h"

std::int32_t FindMarker(const WorldBase& world, const WString& prefix, std::int32_t start, MarkerMatch& out) {
    const std::size_t first = start > 0 ? static_cast<std::size_t>(start) : 0;
    for (std::size_t i = first; i < world.markers.size(); ++i) {
        const WorldMarker& marker = world.markers[i];
        if (!StartsWithNoCase(marker.name, prefix)) {
            continue;
        }
        out.name = marker.name.substr(prefix.size());
        out.first = marker.a;
        out.second = marker.b;
        const Vec3 d = Vec3Sub(marker.b, marker.a);
        const float length = Vec3::Length(d);
        out.direction = length > 0.0f ? Vec3Divide(d, length) : Vec3{0.0f, 0.0f, 0.0f};
        // A match at index 4 returns 5; the result is at least 1.
        return static_cast<std::int32_t>(i + 1);
    }
    // A resumed search that finds nothing leaves the caller's last match untouched.
    if (start == 0) {
        out = MarkerMatch();
        out.name = prefix;
    }
    return -1;
}
