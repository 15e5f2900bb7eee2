#include "data/builder/HudMapContent.h"

#include "data/builder/DemoWorld.h"
#include "data/builder/TextureFile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The picture's border outside the net's box on each side (the mini-map leaves 32 texels in all).
constexpr int BORDER = 16;
// The box's texels: the demo net is twice as wide (x) as it is deep (z).
constexpr int INNER_WIDTH = 256;
constexpr int INNER_HEIGHT = 128;
constexpr int MARKER_SIZE = 12;
// The race net's links are drawn this wide (world units) over the ground.
constexpr float LINK_HALF_WIDTH = 10.0f;
constexpr std::uint32_t LINK_COLOUR = 0xFFD0D0C0u;

float SegmentDistance(float x, float z, const Vec3& a, const Vec3& b) {
    const float abx = b.x - a.x;
    const float abz = b.z - a.z;
    const float length = abx * abx + abz * abz;
    const float t =
        length > 0.0f ? std::clamp(((x - a.x) * abx + (z - a.z) * abz) / length, 0.0f, 1.0f) : 0.0f;
    const float dx = x - (a.x + t * abx);
    const float dz = z - (a.z + t * abz);
    return std::sqrt(dx * dx + dz * dz);
}

// The race net's box as the game reads it: the centre and half extents of its active nodes.
void RaceNetBox(const std::vector<Vec3>& activeNodes, Vec3& outCentre, Vec3& outHalfExtent) {
    Vec3 lo{1e30f, 1e30f, 1e30f};
    Vec3 hi{-1e30f, -1e30f, -1e30f};
    for (const Vec3& p : activeNodes) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    outCentre = Vec3Scale(Vec3Add(lo, hi), 0.5f);
    outHalfExtent = Vec3Sub(hi, outCentre);
}

} // namespace

bool WriteHudMapContent() {
    const std::vector<WorldRoadNodeRecord> net = DemoRaceNet();
    std::vector<Vec3> active;
    for (const WorldRoadNodeRecord& node : net) {
        active.push_back(node.position);
    }
    Vec3 centre;
    Vec3 half;
    RaceNetBox(active, centre, half);
    // Texel column u and row v of the box: x grows to the right, z upwards (the mini-map's turn puts the
    // camera's heading up).
    const auto ground = [=](int x, int y) {
        const float u = (static_cast<float>(x - BORDER) + 0.5f) / static_cast<float>(INNER_WIDTH);
        const float v = 1.0f - (static_cast<float>(y - BORDER) + 0.5f) / static_cast<float>(INNER_HEIGHT);
        const float worldX = centre.x - half.x + u * 2.0f * half.x;
        const float worldZ = centre.z - half.z + v * 2.0f * half.z;
        for (const WorldRoadNodeRecord& node : net) {
            for (std::uint32_t link : node.links) {
                if (link < net.size() &&
                    SegmentDistance(worldX, worldZ, node.position, net[link].position) <= LINK_HALF_WIDTH) {
                    return LINK_COLOUR;
                }
            }
        }
        return DemoGroundColour(worldX, worldZ);
    };
    const auto marker = [](int x, int y) {
        const float dx = (static_cast<float>(x) + 0.5f) / MARKER_SIZE * 2.0f - 1.0f;
        const float dy = (static_cast<float>(y) + 0.5f) / MARKER_SIZE * 2.0f - 1.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float alpha = std::clamp((1.0f - r) * 4.0f, 0.0f, 1.0f);
        return (static_cast<std::uint32_t>(alpha * 255.0f) << 24) | 0x00FFFFFFu;
    };
    return WriteTexture(u"Maps\\Demo.KXT", INNER_WIDTH + 2 * BORDER, INNER_HEIGHT + 2 * BORDER, ground) &&
           WriteTexture(u"Menu\\Images\\HudMarker.KXT", MARKER_SIZE, MARKER_SIZE, marker);
}
