/*
 * Paints the effect textures pixel by pixel from formulas and computes the samples of one sound.
 * WriteEffectContent first creates the folders below output, then writes the glows, the spark
 * streak, the frames of both flip-books and last the sound. A flag carries success along this
 * chain, so the first failed write skips the ones after it. The lambdas handed to WriteTexture
 * give the colour of the pixel at x, y.
 */
#include "data/builder/EffectTextures.h"

#include "core/tests/SoundFiles.h"
#include "data/builder/TextureFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double EFFECT_TEXTURES_PI = 3.14159265358979;

// 0 at the edge of the inscribed circle, 1 at the centre, with the falloff's power.
float Radial(int x, int y, int size, float power) {
    const float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    const float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
    // The clamp matters outside the circle: a corner of the square lies about 1.4 from the centre,
    // and a negative base under a fractional power would give NaN. A higher power narrows the
    // bright middle.
    const float fall = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
    return std::pow(fall, power);
}

// A round glow of one colour whose alpha falls from the centre.
bool WriteGlow(const WString& path, float r, float g, float b, float power) {
    constexpr int SIZE = 64;
    return WriteTexture(path, SIZE, SIZE,
                        [=](int x, int y) { return ArgbCut(Radial(x, y, SIZE, power), r, g, b); });
}

// Frame `frame` of `count`: a fireball that grows, turns from yellow to red and fades. Its middle is
// opaque in the first frames.
bool WriteExplosionFrame(const WString& path, int frame, int count, float redShift) {
    constexpr int SIZE = 64;
    // Runs from 0 to 1 across the flip-book, so count must be at least 2 or this divides by zero.
    const float t = static_cast<float>(frame) / static_cast<float>(count - 1);
    return WriteTexture(path, SIZE, SIZE, [=](int x, int y) {
        const float reach = 0.55f + 0.45f * t;
        const float dx = ((static_cast<float>(x) + 0.5f) / SIZE * 2.0f - 1.0f) / reach;
        const float dy = ((static_cast<float>(y) + 0.5f) / SIZE * 2.0f - 1.0f) / reach;
        const float core = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        // Tripling core confines the falloff to the outer third of the radius, while the second
        // factor sinks from 1 to 0.3 in the last frame.
        const float alpha = std::min(1.0f, core * 3.0f) * (1.0f - 0.7f * t);
        // Green drops from 0.9 to 0.3, or to 0 with a redShift of 0.3; blue reaches 0 halfway,
        // where the clamp holds it.
        return ArgbCut(alpha, 1.0f, std::max(0.0f, 0.9f - t * (0.6f + redShift)), std::max(0.0f, 0.5f - t));
    });
}

// A second of falling noise with a low rumble, 16-bit mono at 22050 Hz.
bool WriteExplosionSound() {
    constexpr std::uint32_t RATE = 22050;
    std::vector<std::int16_t> samples;
    samples.reserve(RATE);
    std::uint32_t noise = 12345;
    for (std::uint32_t i = 0; i < RATE; ++i) {
        const double t = static_cast<double>(i) / RATE;
        noise = noise * 1664525u + 1013904223u;
        // Maps 15 bits of the generator, 0 to 32767, onto -1 to 1. The fixed seed gives the same
        // noise on each run.
        const double white = static_cast<double>((noise >> 16) & 0x7FFF) / 16383.5 - 1.0;
        const double rumble = std::sin(2.0 * EFFECT_TEXTURES_PI * 55.0 * t);
        const double envelope = std::exp(-4.0 * t);
        // The weights 0.7 and 0.3 add up to 1, so the peak of 12000 fits 16 bits without a clamp.
        const auto value = static_cast<std::int16_t>(12000.0 * envelope * (0.7 * white + 0.3 * rumble));
        samples.push_back(value);
    }
    return WriteDataFile(u"Audio\\Explosion1.WAV", soundfiles::Wav16(1, RATE, samples));
}

} // namespace

bool WriteEffectContent(const std::filesystem::path& output) {
    std::error_code ignored;
    std::filesystem::create_directories(output / "Audio", ignored);
    const struct {
        const char16_t* folder;
        float redShift;
    } flipbooks[] = {{u"Explosion1", 0.0f}, {u"Building Explosion1", 0.3f}};
    for (const auto& book : flipbooks) {
        std::filesystem::create_directories(output / "Textures" / "FX" / std::u16string(book.folder),
                                            ignored);
    }
    bool written = WriteGlow(u"Textures\\Smoke.KXT", 0.55f, 0.55f, 0.55f, 1.5f) &&
                   WriteGlow(u"Textures\\Halo01.KXT", 1.0f, 1.0f, 0.9f, 2.0f) &&
                   WriteGlow(u"Textures\\Halo02.KXT", 1.0f, 0.95f, 0.8f, 3.0f) &&
                   WriteGlow(u"Textures\\halo_copred.KXT", 1.0f, 0.1f, 0.05f, 2.0f) &&
                   WriteGlow(u"Textures\\halo_copblue.KXT", 0.1f, 0.2f, 1.0f, 2.0f) &&
                   WriteGlow(u"Textures\\StreetHalo.KXT", 1.0f, 0.8f, 0.5f, 2.5f) &&
                   WriteGlow(u"Textures\\Fire.KXT", 1.0f, 0.5f, 0.1f, 1.2f);
    // The spark streak: white, its alpha highest along the middle of v.
    written = written && WriteTexture(u"Textures\\Spark.KXT", 16, 16, [](int, int y) {
                  const float v = (static_cast<float>(y) + 0.5f) / 16.0f;
                  return ArgbCut(static_cast<float>(std::sin(EFFECT_TEXTURES_PI * v)), 1.0f, 0.95f, 0.7f);
              });
    constexpr int FRAMES = 8;
    for (const auto& book : flipbooks) {
        for (int frame = 0; written && frame < FRAMES; ++frame) {
            // The number is a single digit, Frame00 to Frame07, so FRAMES can't exceed 10.
            const WString name = WString(u"Textures\\FX\\") + book.folder + u"\\Frame0" +
                                 static_cast<char16_t>(u'0' + frame) + u".KXT";
            written = WriteExplosionFrame(name, frame, FRAMES, book.redShift);
        }
    }
    return written && WriteExplosionSound();
}
