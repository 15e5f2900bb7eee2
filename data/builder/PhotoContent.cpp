/*
 * Draws two pictures from formulas and turns both into PNGs in memory before either is saved. A
 * picture is a function from pixel position to ARGB colour; the encoder calls it once per pixel,
 * row by row, drops the alpha, deflates the rows and wraps them in chunks. A failed compression
 * travels as an empty string, which the writer turns into false.
 */
#include "data/builder/PhotoContent.h"

#include "data/builder/TextureFile.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <zlib.h>

namespace {

constexpr int WIDTH = 256;
constexpr int HEIGHT = 192;

void AppendU32BigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The length counts the data alone while the checksum covers type and data, so those two are
// joined before the CRC is taken. Exactly four characters of the type are read.
void AppendChunk(std::string& out, const char* type, const std::string& data) {
    AppendU32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    AppendU32BigEndian(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                             static_cast<uInt>(body.size()))));
}

// An RGB PNG of the picture, each row with filter 0.
std::string EncodePng(const Texel& texel) {
    std::string raw;
    for (int y = 0; y < HEIGHT; ++y) {
        raw += '\0';
        for (int x = 0; x < WIDTH; ++x) {
            const std::uint32_t argb = texel(x, y);
            raw += static_cast<char>((argb >> 16) & 0xFF);
            raw += static_cast<char>((argb >> 8) & 0xFF);
            raw += static_cast<char>(argb & 0xFF);
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        return std::string();
    }
    // compressBound gave only an upper limit and compress2 has now stored the real size; without
    // this cut the IDAT data would end in leftover zero bytes.
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    AppendU32BigEndian(header, WIDTH);
    AppendU32BigEndian(header, HEIGHT);
    // The braces build the string from five separate characters; a literal would end at its first
    // zero byte.
    header += std::string{8, 2, 0, 0, 0}; // 8 bits, RGB, deflate, filter 0, no interlace
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", std::string());
    return png;
}

std::uint32_t Rgb(float r, float g, float b) {
    const auto channel = [](float v) {
        // Clamped first, then truncated: 0.5 gives 127 and 1.2 gives 255.
        return static_cast<std::uint32_t>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f);
    };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

// A sky from orange to violet over a dark hill line and a low sun.
std::uint32_t Dusk(int x, int y) {
    const float fy = static_cast<float>(y) / HEIGHT;
    const float hill = 0.7f + 0.06f * std::sin(static_cast<float>(x) * 0.03f) + 0.03f * std::sin(x * 0.11f);
    // Tested before the sun, so the hill hides its lower part: at x = 170 the hill begins at about
    // row 123, while the sun reaches from row 99 to 141.
    if (fy > hill) {
        return Rgb(0.08f, 0.06f, 0.1f);
    }
    const float dx = static_cast<float>(x - 170);
    const float dy = static_cast<float>(y - 120);
    if (dx * dx + dy * dy < 22.0f * 22.0f) {
        return Rgb(1.0f, 0.85f, 0.4f);
    }
    return Rgb(1.0f - 0.5f * fy, 0.45f - 0.2f * fy, 0.35f + 0.3f * fy);
}

// Night water with a quay, a row of lights and their reflections.
std::uint32_t Harbour(int x, int y) {
    const float fy = static_cast<float>(y) / HEIGHT;
    const bool light = y > 86 && y < 92 && x % 24 < 4;
    // Three rows lit, three dark, moved up one row from lamp to lamp: rows 114 to 116 at x = 0,
    // 113 to 115 at x = 24.
    const bool reflection = y > 110 && x % 24 < 4 && (y + x / 24) % 6 < 3;
    if (light || reflection) {
        return Rgb(1.0f, 0.9f, 0.5f);
    }
    if (y >= 92 && y < 104) {
        return Rgb(0.25f, 0.25f, 0.28f); // the quay
    }
    if (y >= 104) {
        return Rgb(0.02f, 0.08f + 0.1f * fy, 0.2f + 0.15f * fy);
    }
    return Rgb(0.05f, 0.05f, 0.15f + 0.2f * fy);
}

} // namespace

bool WritePhotoContent() {
    const std::string dusk = EncodePng(Dusk);
    const std::string harbour = EncodePng(Harbour);
    return !dusk.empty() && !harbour.empty() && WriteDataFile(u"Photos\\Dusk.PNG", dusk) &&
           WriteDataFile(u"Photos\\Harbour.PNG", harbour);
}
