#include "data/builder/MarkTextures.h"

#include "data/builder/TextureFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The distance of a texel's centre from the middle of a size x size texture, 1 at the inscribed circle.
float Distance(int x, int y, int size) {
    const float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    const float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    return std::sqrt(dx * dx + dy * dy);
}

// A multiplying mark: white at the edge, darkest (1 - depth) at the centre, over `reach` of the radius.
bool WriteDarkMark(const WString& path, float reach, float depth) {
    constexpr int SIZE = 64;
    return WriteTexture(path, SIZE, SIZE, [=](int x, int y) {
        const float shade = 1.0f - depth * std::max(0.0f, 1.0f - Distance(x, y, SIZE) / reach);
        return ArgbCut(1.0f, shade, shade * 0.97f, shade * 0.94f);
    });
}

} // namespace

bool WriteMarkTextures() {
    constexpr int SIZE = 64;
    bool written = WriteDarkMark(u"Textures\\Bullethole.KXT", 0.45f, 0.85f) &&
                   WriteDarkMark(u"Textures\\ExplosionDecal.KXT", 0.95f, 0.8f);
    // The street lamp's pool: warm light added, falling smoothly to black at the edge.
    written = written && WriteTexture(u"Textures\\Lightmap.KXT", SIZE, SIZE, [](int x, int y) {
                  const float fall = std::max(0.0f, 1.0f - Distance(x, y, SIZE));
                  const float light = 0.8f * fall * fall * (3.0f - 2.0f * fall);
                  return ArgbCut(1.0f, light, light * 0.85f, light * 0.6f);
              });
    // Tyre rubber: dark, most opaque in the middle of the band (u), with tread lines along it (v).
    written = written && WriteTexture(u"Textures\\Skid.KXT", 32, 32, [](int x, int y) {
                  const float u = (static_cast<float>(x) + 0.5f) / 32.0f;
                  const float tread = (y / 4) % 2 == 0 ? 1.0f : 0.8f;
                  return ArgbCut(0.7f * std::sin(3.14159265f * u) * tread, 0.08f, 0.08f, 0.08f);
              });
    // The trail's glow: bright along the middle of u, fading towards the tail (v 0).
    written = written && WriteTexture(u"Textures\\Trail.KXT", 32, 32, [](int x, int y) {
                  const float u = (static_cast<float>(x) + 0.5f) / 32.0f;
                  const float v = (static_cast<float>(y) + 0.5f) / 32.0f;
                  return ArgbCut(std::sin(3.14159265f * u) * v, 0.6f, 0.8f, 1.0f);
              });
    // A streak: pale blue-white, faint at both ends (u) and across (v).
    written =
        written && WriteTexture(u"Textures\\Rain.KXT", 16, 16, [](int x, int y) {
            const float u = (static_cast<float>(x) + 0.5f) / 16.0f;
            const float v = (static_cast<float>(y) + 0.5f) / 16.0f;
            return ArgbCut(0.5f * std::sin(3.14159265f * u) * std::sin(3.14159265f * v), 0.8f, 0.85f, 0.95f);
        });
    // Four frames side by side: the upright splash in the top half, the ring on the ground below; both
    // grow and fade from frame 0 to 3.
    written = written && WriteTexture(u"Textures\\RainSplat.KXT", 128, 64, [](int x, int y) {
                  const int frame = x / 32;
                  const float t = static_cast<float>(frame) / 3.0f;
                  const float fx = (static_cast<float>(x % 32) + 0.5f) / 32.0f * 2.0f - 1.0f;
                  float alpha = 0.0f;
                  if (y >= 32) {
                      const float fy = (static_cast<float>(y - 32) + 0.5f) / 32.0f * 2.0f - 1.0f;
                      const float ring = std::fabs(std::sqrt(fx * fx + fy * fy) - (0.3f + 0.6f * t));
                      alpha = std::max(0.0f, 1.0f - ring * 8.0f);
                  } else {
                      const float height = 1.0f - (static_cast<float>(y) + 0.5f) / 32.0f; // 1 at the top
                      const float spread = 0.2f + 0.6f * t;
                      alpha = std::max(0.0f, 1.0f - std::fabs(std::fabs(fx) - spread) * 6.0f) *
                              std::max(0.0f, 1.0f - height / (0.4f + 0.6f * (1.0f - t)));
                  }
                  return ArgbCut(alpha * (1.0f - 0.6f * t), 0.85f, 0.9f, 1.0f);
              });
    return written;
}
