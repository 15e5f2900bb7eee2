// DXT1, DXT3 and DXT5 blocks: decoding, and encoding with stb_dxt for the colours.

#include "platform/d3dx9/D3DX9Local.h"

#include <cstring>
#include <stb_dxt.h>
#include <utility>

namespace d3dx::detail {

namespace {

struct Rgb {
    int r, g, b;
};

// Copies the top bits into the low ones so the full range is reached: 31 becomes 248 | 7 = 255,
// and 0 stays 0.
Rgb Expand565(std::uint32_t v) {
    int r = static_cast<int>((v >> 11) & 31);
    int g = static_cast<int>((v >> 5) & 63);
    int b = static_cast<int>(v & 31);
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

std::uint32_t U16(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

std::uint32_t DxtU32(const std::uint8_t* p) {
    return U16(p) | (U16(p + 2) << 16);
}

void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void DxtPutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}

// The colour half of a block; threeColour allows DXT1's mode with a transparent fourth entry.
void DecodeColours(const std::uint8_t* block, bool threeColour, std::uint8_t rgba[64]) {
    std::uint32_t c0 = U16(block);
    std::uint32_t c1 = U16(block + 2);
    Rgb p[4] = {Expand565(c0), Expand565(c1), {}, {}};
    int alpha3 = 255;
    // The order of the raw 565 values selects the mode. DXT2 to DXT5 callers pass false and get
    // four colours whatever the order.
    if (c0 > c1 || !threeColour) {
        p[2] = {(2 * p[0].r + p[1].r) / 3, (2 * p[0].g + p[1].g) / 3, (2 * p[0].b + p[1].b) / 3};
        p[3] = {(p[0].r + 2 * p[1].r) / 3, (p[0].g + 2 * p[1].g) / 3, (p[0].b + 2 * p[1].b) / 3};
    } else {
        p[2] = {(p[0].r + p[1].r) / 2, (p[0].g + p[1].g) / 2, (p[0].b + p[1].b) / 2};
        p[3] = {0, 0, 0};
        alpha3 = 0;
    }
    // Two bits per pixel, the first pixel in the lowest bits.
    std::uint32_t indices = DxtU32(block + 4);
    for (int i = 0; i < 16; ++i) {
        std::uint32_t k = (indices >> (2 * i)) & 3;
        rgba[i * 4 + 0] = static_cast<std::uint8_t>(p[k].r);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(p[k].g);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(p[k].b);
        // Only index 3 of the three-colour mode is transparent. For the formats with their own
        // alpha half, the 255 written here is replaced afterwards.
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(k == 3 ? alpha3 : 255);
    }
}

// The squared distance is enough, since results are only compared with each other.
int Distance(const Rgb& a, const std::uint8_t* p) {
    int dr = a.r - p[0];
    int dg = a.g - p[1];
    int db = a.b - p[2];
    return dr * dr + dg * dg + db * db;
}

// A colour block from stb_dxt, with equal end points given one index so that both block modes read
// the same colour.
void EncodeColours(const std::uint8_t rgba[64], std::uint8_t* block) {
    stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
    // Equal end points would select the three-colour mode in DXT1, where index 3 means transparent
    // black. Index 0 reads the end point itself in both modes.
    if (U16(block) == U16(block + 2)) {
        DxtPutU32(block + 4, 0);
    }
}

// DXT1 with transparent pixels: the three-colour mode, index 3 for alpha below one half.
void EncodeDxt1WithAlpha(const std::uint8_t rgba[64], std::uint8_t* block) {
    std::uint8_t opaque[64];
    int first = -1;
    for (int i = 0; i < 16; ++i) {
        if (rgba[i * 4 + 3] >= 128) {
            first = first < 0 ? i : first;
        }
    }
    // With no pixel at 128 or above, equal end points select the three-colour mode and index 3
    // throughout makes the block transparent.
    if (first < 0) {
        PutU16(block, 0);
        PutU16(block + 2, 0);
        DxtPutU32(block + 4, 0xFFFFFFFFu);
        return;
    }
    for (int i = 0; i < 16; ++i) {
        // Transparent pixels borrow the first opaque pixel's colour, so their hidden colours do
        // not pull the end points away.
        int from = rgba[i * 4 + 3] >= 128 ? i : first;
        std::memcpy(opaque + i * 4, rgba + from * 4, 4);
    }
    std::uint8_t colours[8];
    stb_compress_dxt_block(colours, opaque, 0, STB_DXT_HIGHQUAL);
    // Only the end points are taken from stb_dxt. Its indices belong to the order it chose, so
    // they are worked out again below for the three-colour palette.
    std::uint32_t high = U16(colours);
    std::uint32_t low = U16(colours + 2);
    if (high < low) {
        std::swap(high, low);
    }
    // colour0 <= colour1 selects the three-colour mode.
    PutU16(block, low);
    PutU16(block + 2, high);
    Rgb p[3] = {Expand565(low), Expand565(high), {}};
    // Must match the midpoint in DecodeColours, or the nearest index would be picked against a
    // colour the decoder does not produce.
    p[2] = {(p[0].r + p[1].r) / 2, (p[0].g + p[1].g) / 2, (p[0].b + p[1].b) / 2};
    std::uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        std::uint32_t k = 3;
        if (rgba[i * 4 + 3] >= 128) {
            k = 0;
            for (std::uint32_t c = 1; c < 3; ++c) {
                // The strict comparison keeps the lower index on a tie.
                if (Distance(p[c], rgba + i * 4) < Distance(p[k], rgba + i * 4)) {
                    k = c;
                }
            }
        }
        indices |= k << (2 * i);
    }
    DxtPutU32(block + 4, indices);
}

} // namespace

void DecodeDxtBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]) {
    if (format == d3d9::D3DFMT_DXT1) {
        DecodeColours(block, true, rgba);
        return;
    }
    // Colours are decoded first because that step also writes alpha as 255; the alpha half, in the
    // first eight bytes, then overwrites it.
    DecodeColours(block + 8, false, rgba);
    if (format == d3d9::D3DFMT_DXT2 || format == d3d9::D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
            // Multiplying by 17 spreads four bits over eight: 15 becomes 255. Even pixels use the
            // low half of each byte.
            std::uint32_t a = (block[i / 2] >> (4 * (i % 2))) & 15;
            rgba[i * 4 + 3] = static_cast<std::uint8_t>(a * 17);
        }
        return;
    }
    int a0 = block[0];
    int a1 = block[1];
    int alphas[8] = {a0, a1};
    // The order of the two alphas selects the palette: six steps between them, or four steps plus
    // exact 0 and 255. With 70 and 0, entry 2 is 6 * 70 / 7 = 60.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) {
            alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i < 5; ++i) {
            alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        }
        alphas[6] = 0;
        alphas[7] = 255;
    }
    // The 3-bit indices cross byte borders, so the six bytes are joined into one 48-bit number
    // first.
    std::uint64_t indices = 0;
    for (int i = 0; i < 6; ++i) {
        indices |= std::uint64_t(block[2 + i]) << (8 * i);
    }
    for (int i = 0; i < 16; ++i) {
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(alphas[(indices >> (3 * i)) & 7]);
    }
}

void EncodeDxtBlock(D3DFORMAT format, const std::uint8_t rgba[64], std::uint8_t* block) {
    if (format == d3d9::D3DFMT_DXT1) {
        // One pixel below 128 sends the whole block to the three-colour mode.
        for (int i = 0; i < 16; ++i) {
            if (rgba[i * 4 + 3] < 128) {
                EncodeDxt1WithAlpha(rgba, block);
                return;
            }
        }
        EncodeColours(rgba, block);
        return;
    }
    if (format == d3d9::D3DFMT_DXT2 || format == d3d9::D3DFMT_DXT3) {
        // The halves of each byte are merged in with OR, so the alpha bytes must start at 0.
        std::memset(block, 0, 8);
        for (int i = 0; i < 16; ++i) {
            // Rounds to the nearest of 16 steps: 128 gives (1920 + 127) / 255 = 8, which decodes
            // to 136.
            auto a = static_cast<std::uint8_t>((rgba[i * 4 + 3] * 15 + 127) / 255);
            block[i / 2] = static_cast<std::uint8_t>(block[i / 2] | (a << (4 * (i % 2))));
        }
        EncodeColours(rgba, block + 8);
        return;
    }
    // With the alpha argument set, stb_dxt writes the alpha half first and the colours at byte 8,
    // so the equal end points check from EncodeColours is repeated there.
    stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
    if (U16(block + 8) == U16(block + 10)) {
        DxtPutU32(block + 12, 0);
    }
}

} // namespace d3dx::detail
