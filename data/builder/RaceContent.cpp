/*
 * Makes a ring mesh, a small icon and a chime from formulas and writes them as a model, a texture
 * and a sound. The ring is a grid of vertices, with rows around the tube and columns around the
 * ring, which the index loops join into two triangles per cell, so both parts must agree on the
 * row length. The folders are made first, then the files one after another until one fails.
 */
#include "data/builder/RaceContent.h"

#include "core/Math.h"
#include "core/tests/SoundFiles.h"
#include "data/builder/TextureFile.h"
#include "render/UnitModels.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The ring's radius to the middle of its tube, and the tube's: 3 x the horizontal half-diagonal of its
// box (the automatic gate radius) comes to about 100.
constexpr float RING_RADIUS = 30.0f;
// The ring's box reaches 33 from its middle in x and 3 in z; the half-diagonal is about 33.1, and
// three times that is 99.4.
constexpr float TUBE_RADIUS = 3.0f;
constexpr int RING_STEPS = 32;
constexpr int TUBE_STEPS = 8;
constexpr int ICON_SIZE = 32;

// A chequered flag with a light border, opaque.
std::uint32_t IconTexel(int x, int y) {
    if (x < 2 || y < 2 || x >= ICON_SIZE - 2 || y >= ICON_SIZE - 2) {
        return 0xFFF0F0F0u;
    }
    // Squares are counted from the icon's edge, so the border covers part of the outer ones. At
    // (7, 3) the sum is 1 + 0, odd, and the texel is white.
    return ((x / 6) + (y / 6)) % 2 == 0 ? 0xFF101010u : 0xFFFFFFFFu;
}

// Two rising tones, each fading, 16-bit mono at 22050 Hz.
std::string ChimeSound() {
    constexpr std::uint32_t RATE = 22050;
    constexpr double TONE_SECONDS = 0.15;
    const double tones[2] = {880.0, 1320.0};
    std::vector<std::int16_t> samples;
    for (double frequency : tones) {
        // 3307.5 is cut to 3307 samples. Time starts again at 0 for the second tone, which so
        // begins at full envelope; by a tone's end the envelope is down to about 0.17.
        const auto count = static_cast<std::uint32_t>(RATE * TONE_SECONDS);
        for (std::uint32_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / RATE;
            const double envelope = std::exp(-12.0 * t);
            samples.push_back(static_cast<std::int16_t>(10000.0 * envelope *
                                                        std::sin(2.0 * std::numbers::pi * frequency * t)));
        }
    }
    return soundfiles::Wav16(1, RATE, samples);
}

} // namespace

MeshBuildResult MakeCheckpointRing() {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    // The lowest point of the ring would be at y = -33; this lift puts it on 0.
    const float lift = RING_RADIUS + TUBE_RADIUS;
    // Both loops include their end, so the last row and column repeat the first positions with
    // texture coordinate 1. With shared vertices the closing cells would run back to 0. This makes
    // 9 x 33 = 297 vertices.
    for (int tube = 0; tube <= TUBE_STEPS; ++tube) {
        const float beta = 2.0f * std::numbers::pi_v<float> * static_cast<float>(tube) / TUBE_STEPS;
        for (int step = 0; step <= RING_STEPS; ++step) {
            const float alpha = 2.0f * std::numbers::pi_v<float> * static_cast<float>(step) / RING_STEPS;
            const Vec3 along{std::cos(alpha), std::sin(alpha), 0.0f};
            // Of length 1, as `along` is a unit vector at right angles to z; it serves both as the
            // normal and as the way from the tube's middle to its surface.
            const Vec3 n = Vec3Add(Vec3Scale(along, std::cos(beta)), Vec3{0.0f, 0.0f, std::sin(beta)});
            const Vec3 p = Vec3Add(Vec3Add(Vec3Scale(along, RING_RADIUS), Vec3Scale(n, TUBE_RADIUS)),
                                   Vec3{0.0f, lift, 0.0f});
            vertices.push_back({{p.x, p.y, p.z, n.x, n.y, n.z, static_cast<float>(step) / RING_STEPS,
                                 static_cast<float>(tube) / TUBE_STEPS}});
        }
    }
    // Around the ring, then around the tube: the same winding as the unit sphere's.
    const std::uint32_t row = RING_STEPS + 1;
    for (std::uint32_t tube = 0; tube < TUBE_STEPS; ++tube) {
        for (std::uint32_t step = 0; step < RING_STEPS; ++step) {
            // With rows of 33, tube 1 and step 2 give a = 35 and b = 68: the triangles 35, 36, 69
            // and 35, 69, 68.
            const std::uint32_t a = tube * row + step;
            const std::uint32_t b = a + row;
            indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    }
    return UnitModel(u"Models\\Checkpoint.KXM", u"Checkpoint", std::move(vertices), std::move(indices));
}

bool WriteRaceContent(const std::filesystem::path& output) {
    std::error_code failed;
    for (const char* folder : {"Models", "Textures", "Audio"}) {
        std::filesystem::create_directories(output / folder, failed);
    }
    return !failed && MakeCheckpointRing().Save() &&
           WriteTexture(u"Textures\\Checkpoint.KXT", ICON_SIZE, ICON_SIZE, IconTexel) &&
           WriteDataFile(u"Audio\\Checkpoint.WAV", ChimeSound());
}
