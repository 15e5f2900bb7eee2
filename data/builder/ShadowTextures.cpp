#include "data/builder/ShadowTextures.h"

#include "core/EngineString.h"
#include "data/builder/TextureFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// 0 at the centre, 1 at the middle of each edge, of a texel of a size x size image.
float Reach(int x, int y, int size) {
    const float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    const float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    return std::sqrt(dx * dx + dy * dy);
}

std::uint32_t ShadowArgb(float alpha, std::uint32_t rgb) {
    const auto a = static_cast<std::uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
    return (a << 24) | (rgb & 0x00FFFFFFu);
}

// The blob shadow: black, its alpha full over the car's middle and fading to 0 at the edges, a
// little longer than wide.
bool WriteCarShadow() {
    constexpr int SIZE = 64;
    return WriteTexture(u"Textures\\CarShadow.KXT", SIZE, SIZE, [](int x, int y) -> std::uint32_t {
        const float dx = (static_cast<float>(x) + 0.5f) / SIZE * 2.0f - 1.0f;
        const float dy = ((static_cast<float>(y) + 0.5f) / SIZE * 2.0f - 1.0f) * 0.85f;
        const float reach = std::sqrt(dx * dx * dx * dx + dy * dy * dy * dy);
        return ShadowArgb(0.8f * (1.0f - std::pow(std::min(reach, 1.0f), 2.0f)), 0x000000);
    });
}

// The five flare sprites: a bright core at the sun, soft rings and discs of warm and cool tints along
// the line through the centre. Additive, so their colour is their light.
bool WriteFlares() {
    struct Flare {
        int size;
        std::uint32_t rgb;
        float ring; // 0: a disc fading out, else the radius of a ring
    };
    const Flare flares[5] = {{64, 0xFFF4D8, 0.0f},
                             {32, 0x80A0FF, 0.7f},
                             {16, 0xFFC080, 0.0f},
                             {24, 0xA0FFA0, 0.8f},
                             {48, 0xC0C0FF, 0.6f}};
    for (int i = 0; i < 5; ++i) {
        const Flare flare = flares[i];
        const WString name = u"Textures\\vlare" + WidenString(std::to_string(i).c_str()) + u".KXT";
        const bool written = WriteTexture(name, static_cast<std::uint32_t>(flare.size),
                                          static_cast<std::uint32_t>(flare.size), [flare](int x, int y) {
                                              const float r = Reach(x, y, flare.size);
                                              float glow = 0.0f;
                                              if (flare.ring == 0.0f) {
                                                  glow = std::pow(std::max(0.0f, 1.0f - r), 2.0f);
                                              } else {
                                                  glow =
                                                      std::max(0.0f, 1.0f - std::fabs(r - flare.ring) * 6.0f);
                                              }
                                              return ShadowArgb(glow, flare.rgb);
                                          });
        if (!written) {
            return false;
        }
    }
    return true;
}

} // namespace

bool WriteShadowTextures(const std::filesystem::path& output) {
    std::error_code ignored;
    std::filesystem::create_directories(output / "Textures", ignored);
    return WriteCarShadow() && WriteFlares();
}
