#include "data/builder/HudTextures.h"

#include "data/builder/TextureFile.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int DIAL_SIZE = 256;
constexpr int NEEDLE_WIDTH = 8;
constexpr int NEEDLE_HEIGHT = 96;
constexpr int DOT_SIZE = 16;
constexpr int SHADE_SIZE = 8;
constexpr float HUD_TEXTURES_PI = 3.14159265f;
// The scale sweeps 270 degrees, from the lower left (-135 from straight up) to the lower right.
constexpr float SWEEP_START = -135.0f;
constexpr float SWEEP = 270.0f;
constexpr int TICKS = 27;

// A dark, slightly clear disc with a light rim and a tick every tenth of the scale, long and gold at
// every fifth.
std::uint32_t DialTexel(int x, int y) {
    const float half = DIAL_SIZE * 0.5f;
    const float dx = static_cast<float>(x) + 0.5f - half;
    const float dy = static_cast<float>(y) + 0.5f - half;
    const float radius = std::sqrt(dx * dx + dy * dy);
    if (radius > half - 1.0f) {
        return 0;
    }
    if (radius > half - 6.0f) {
        return 0xFFD0D8E0u;
    }
    // Degrees clockwise from straight up, -180 to 180.
    const float angle = std::atan2(dx, -dy) * 180.0f / HUD_TEXTURES_PI;
    const float along = (angle - SWEEP_START) / SWEEP * TICKS;
    if (along >= -0.02f && along <= TICKS + 0.02f) {
        const float nearest = std::round(along);
        const int tick = static_cast<int>(nearest);
        const bool major = tick % 5 == 0;
        const float offAngle = std::fabs(along - nearest) * SWEEP / TICKS * HUD_TEXTURES_PI / 180.0f * radius;
        const float inner = half - (major ? 30.0f : 18.0f);
        if (radius > inner && radius < half - 8.0f && offAngle < (major ? 2.0f : 1.0f)) {
            return major ? 0xFFF0C040u : 0xFFE0E0E0u;
        }
    }
    return 0xC0101820u;
}

// A red needle pointing up, its tip at row 0 and narrowing toward it; the hub sits at row 88.
std::uint32_t NeedleTexel(int x, int y) {
    const float halfWidth = 1.0f + 3.0f * static_cast<float>(y) / NEEDLE_HEIGHT;
    const float dx = std::fabs(static_cast<float>(x) + 0.5f - NEEDLE_WIDTH * 0.5f);
    return dx <= halfWidth ? 0xFFFF3020u : 0;
}

// A white disc with a dark edge.
std::uint32_t DotTexel(int x, int y) {
    const float half = DOT_SIZE * 0.5f;
    const float dx = static_cast<float>(x) + 0.5f - half;
    const float dy = static_cast<float>(y) + 0.5f - half;
    const float radius = std::sqrt(dx * dx + dy * dy);
    if (radius > half - 0.5f) {
        return 0;
    }
    return radius > half - 2.5f ? 0xFF202020u : 0xFFFFFFFFu;
}

} // namespace

bool WriteHudTextures(const std::filesystem::path& output) {
    std::error_code ignored;
    std::filesystem::create_directories(output / "Menu" / "Images", ignored);
    return WriteTexture(u"Menu\\Images\\HudDial.KXT", DIAL_SIZE, DIAL_SIZE, DialTexel) &&
           WriteTexture(u"Menu\\Images\\HudNeedle.KXT", NEEDLE_WIDTH, NEEDLE_HEIGHT, NeedleTexel) &&
           WriteTexture(u"Menu\\Images\\HudDot.KXT", DOT_SIZE, DOT_SIZE, DotTexel) &&
           WriteTexture(u"Menu\\Images\\HudShade.KXT", SHADE_SIZE, SHADE_SIZE,
                        [](int, int) -> std::uint32_t { return 0x90000000u; });
}
