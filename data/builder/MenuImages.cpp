// The demo menu's images: the menu cursor "Menu\Images\Mouse.KXT", the frame texture "Menu\Images\Border.KXT"
// that frames use by default, the two states of the demo button and the button's click mask, an uncompressed
// TGA, and the slider's track "Slider_Background.KXT" with the bar that fills it, "Slider_Bar.KXT"; and
// the road's texture "Textures\RoadTex.KXT", which the road mesh stretches over 1000 units of road,
// the frame renderer's motion-blur mask "Textures\MotionBlurMask.KXT"; and the online page's track and
// room pictures.

#include "data/builder/MenuImages.h"

#include "data/builder/TextureFile.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Inside a rectangle of width x height with corners rounded by the radius.
bool InRoundedRect(int x, int y, int width, int height, int radius) {
    const int cx = x < radius ? radius : (x >= width - radius ? width - radius - 1 : x);
    const int cy = y < radius ? radius : (y >= height - radius ? height - radius - 1 : y);
    const int dx = x - cx;
    const int dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

constexpr int BORDER_SIZE = 64; // 16-texel corners around a 32-texel middle
constexpr int BUTTON_WIDTH = 160;
constexpr int BUTTON_HEIGHT = 32;
constexpr int CURSOR_SIZE = 32;
constexpr int SLIDER_WIDTH = 200;
constexpr int SLIDER_HEIGHT = 20;

// A rounded panel: a light gold edge three texels wide around a dark blue, slightly clear inside.
std::uint32_t BorderTexel(int x, int y) {
    if (!InRoundedRect(x, y, BORDER_SIZE, BORDER_SIZE, 12)) {
        return 0;
    }
    const bool edge = !InRoundedRect(x - 3, y - 3, BORDER_SIZE - 6, BORDER_SIZE - 6, 9) || x < 3 || y < 3 ||
                      x >= BORDER_SIZE - 3 || y >= BORDER_SIZE - 3;
    return edge ? 0xFFE0B040u : 0xE0182850u;
}

// A rounded bar, lighter at the top: blue for the normal state, orange when active.
std::uint32_t ButtonTexel(int x, int y, bool active) {
    if (!InRoundedRect(x, y, BUTTON_WIDTH, BUTTON_HEIGHT, 10)) {
        return 0;
    }
    const auto shade = static_cast<std::uint32_t>(0x40 * (BUTTON_HEIGHT - y) / BUTTON_HEIGHT);
    if (active) {
        return 0xFF000000u | (0xC0u + shade / 2) << 16 | (0x60u + shade) << 8;
    }
    return 0xFF000000u | 0x20u << 16 | (0x50u + shade) << 8 | (0xB0u + shade);
}

// The slider's track: a dark rounded groove with a gold edge two texels wide.
std::uint32_t SliderBackgroundTexel(int x, int y) {
    if (!InRoundedRect(x, y, SLIDER_WIDTH, SLIDER_HEIGHT, 8)) {
        return 0;
    }
    const bool edge = !InRoundedRect(x - 2, y - 2, SLIDER_WIDTH - 4, SLIDER_HEIGHT - 4, 6) || x < 2 ||
                      y < 2 || x >= SLIDER_WIDTH - 2 || y >= SLIDER_HEIGHT - 2;
    return edge ? 0xFFE0B040u : 0xFF101828u;
}

// The slider's bar: orange inside the track's edge, lighter at the top; the slider shows its left part.
std::uint32_t SliderBarTexel(int x, int y) {
    if (!InRoundedRect(x - 3, y - 3, SLIDER_WIDTH - 6, SLIDER_HEIGHT - 6, 5) || x < 3 || y < 3 ||
        x >= SLIDER_WIDTH - 3 || y >= SLIDER_HEIGHT - 3) {
        return 0;
    }
    const auto shade = static_cast<std::uint32_t>(0x30 * (SLIDER_HEIGHT - y) / SLIDER_HEIGHT);
    return 0xFF000000u | (0xD0u + shade / 2) << 16 | (0x70u + shade) << 8 | 0x10u;
}

// The cursor: a white arrow with a black outline on clear texels.
bool InArrow(int x, int y) {
    const bool head = y < 19 && x <= y * 11 / 18;
    const bool stem = y >= 12 && y < 26 && x >= (y - 12) / 2 + 3 && x <= (y - 12) / 2 + 6;
    return x >= 0 && y >= 0 && (head || stem);
}

std::uint32_t CursorTexel(int x, int y) {
    if (!InArrow(x, y)) {
        return 0;
    }
    const bool edge = !InArrow(x - 1, y) || !InArrow(x + 1, y) || !InArrow(x, y - 1) || !InArrow(x, y + 1);
    return edge ? 0xFF000000u : 0xFFFFFFFFu;
}

// The button's click mask: 8-bit grey, 255 inside the rounded bar, rows bottom-up.
bool WriteButtonMask(const WString& path) {
    std::string file(18, '\0');
    file[2] = 3; // uncompressed grey
    file[12] = static_cast<char>(BUTTON_WIDTH & 0xFF);
    file[13] = static_cast<char>(BUTTON_WIDTH >> 8);
    file[14] = static_cast<char>(BUTTON_HEIGHT & 0xFF);
    file[15] = static_cast<char>(BUTTON_HEIGHT >> 8);
    file[16] = 8;
    for (int row = BUTTON_HEIGHT - 1; row >= 0; --row) {
        for (int x = 0; x < BUTTON_WIDTH; ++x) {
            file.push_back(InRoundedRect(x, row, BUTTON_WIDTH, BUTTON_HEIGHT, 10) ? static_cast<char>(0xFF)
                                                                                  : '\0');
        }
    }
    return WriteDataFile(path, file);
}

} // namespace

bool WriteMenuImages(const std::filesystem::path& output) {
    std::error_code ignored;
    std::filesystem::create_directories(output / "Menu" / "Images", ignored);
    return WriteTexture(u"Menu\\Images\\Mouse.KXT", CURSOR_SIZE, CURSOR_SIZE, CursorTexel) &&
           WriteTexture(u"Menu\\Images\\Border.KXT", BORDER_SIZE, BORDER_SIZE, BorderTexel) &&
           WriteTexture(u"Menu\\Images\\Button.KXT", BUTTON_WIDTH, BUTTON_HEIGHT,
                        [](int x, int y) { return ButtonTexel(x, y, false); }) &&
           WriteTexture(u"Menu\\Images\\ButtonActive.KXT", BUTTON_WIDTH, BUTTON_HEIGHT,
                        [](int x, int y) { return ButtonTexel(x, y, true); }) &&
           WriteButtonMask(u"Menu\\Images\\ButtonMask.TGA") &&
           WriteTexture(u"Menu\\Images\\Slider_Background.KXT", SLIDER_WIDTH, SLIDER_HEIGHT,
                        SliderBackgroundTexel) &&
           WriteTexture(u"Menu\\Images\\Slider_Bar.KXT", SLIDER_WIDTH, SLIDER_HEIGHT, SliderBarTexel);
}

bool WriteRoadTexture(const std::filesystem::path& output) {
    constexpr std::uint32_t WIDTH = 64;
    constexpr std::uint32_t HEIGHT = 256;
    std::error_code ignored;
    std::filesystem::create_directories(output / "Textures", ignored);
    // Grey asphalt across u with white edge lines and a dashed white centre line along v.
    return WriteTexture(u"Textures\\RoadTex.KXT", WIDTH, HEIGHT, [](int x, int y) -> std::uint32_t {
        const bool edge = x < 3 || x >= static_cast<int>(WIDTH) - 3;
        const bool centre = (x == 31 || x == 32) && (y / 16) % 2 == 0;
        return edge || centre ? 0xFFF0F0F0u : 0xFF505458u;
    });
}

bool WriteMotionBlurMask(const std::filesystem::path& output) {
    constexpr int SIZE = 64;
    std::error_code ignored;
    std::filesystem::create_directories(output / "Textures", ignored);
    // White, its alpha rising from 0 at the centre to 1 at the corners: the blur keeps the middle sharp.
    return WriteTexture(u"Textures\\MotionBlurMask.KXT", SIZE, SIZE, [](int x, int y) -> std::uint32_t {
        const float dx = (static_cast<float>(x) + 0.5f) / SIZE * 2.0f - 1.0f;
        const float dy = (static_cast<float>(y) + 0.5f) / SIZE * 2.0f - 1.0f;
        const float reach = std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0f);
        const auto alpha = static_cast<std::uint32_t>(std::fmin(1.0f, reach) * 255.0f);
        return (alpha << 24) | 0x00FFFFFFu;
    });
}

bool WriteRoomPictures(const std::filesystem::path& output) {
    constexpr std::uint32_t WIDTH = 128;
    constexpr std::uint32_t HEIGHT = 64;
    struct Track {
        const char* name;
        bool loop;
    };
    std::error_code ignored;
    for (const Track track : {Track{"Sprint", false}, Track{"Race", true}}) {
        std::filesystem::create_directories(output / "Scripts" / track.name, ignored);
        const WString name = WidenString(track.name);
        // The track's line on dark ground: a straight run, or a loop.
        const Texel line = [loop = track.loop](int x, int y) -> std::uint32_t {
            const float u = (static_cast<float>(x) + 0.5f) / WIDTH;
            const float v = (static_cast<float>(y) + 0.5f) / HEIGHT;
            const bool onTrack =
                loop ? std::fabs(std::hypot((u - 0.5f) * 2.0f, (v - 0.5f) * 2.0f) - 0.7f) < 0.08f
                     : std::fabs(v - 0.5f) < 0.06f && u > 0.08f && u < 0.92f;
            return onTrack ? 0xFFE8E8E8u : 0xFF203040u;
        };
        // The room card: the track's line on the room kind's colour.
        const auto card = [&line](std::uint32_t ground) {
            return [&line, ground](int x, int y) { return line(x, y) == 0xFF203040u ? ground : line(x, y); };
        };
        if (!WriteTexture(u"Scripts\\" + name + u"\\Image.KXT", WIDTH, HEIGHT, line) ||
            !WriteTexture(u"Menu\\Images\\Halvorne_" + name + u".KXT", WIDTH, HEIGHT, card(0xFF2E6B3Au)) ||
            !WriteTexture(u"Menu\\Images\\Halvorne_" + name + u"_RealMoney.KXT", WIDTH, HEIGHT,
                          card(0xFF7A5A1Eu))) {
            return false;
        }
    }
    return true;
}
