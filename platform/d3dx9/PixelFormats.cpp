// Decoding and encoding pixels of the Direct3D formats the engine uses, to and from float RGBA.

#include "platform/d3dx9/D3DX9Local.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3dx::detail {

namespace {

using d3d9::D3DFMT_A16B16G16R16;
using d3d9::D3DFMT_A16B16G16R16F;
using d3d9::D3DFMT_A1R5G5B5;
using d3d9::D3DFMT_A2R10G10B10;
using d3d9::D3DFMT_A32B32G32R32F;
using d3d9::D3DFMT_A4R4G4B4;
using d3d9::D3DFMT_A8;
using d3d9::D3DFMT_A8B8G8R8;
using d3d9::D3DFMT_A8L8;
using d3d9::D3DFMT_A8R8G8B8;
using d3d9::D3DFMT_DXT1;
using d3d9::D3DFMT_DXT2;
using d3d9::D3DFMT_DXT3;
using d3d9::D3DFMT_DXT4;
using d3d9::D3DFMT_DXT5;
using d3d9::D3DFMT_G16R16F;
using d3d9::D3DFMT_G32R32F;
using d3d9::D3DFMT_L16;
using d3d9::D3DFMT_L8;
using d3d9::D3DFMT_R16F;
using d3d9::D3DFMT_R32F;
using d3d9::D3DFMT_R5G6B5;
using d3d9::D3DFMT_R8G8B8;
using d3d9::D3DFMT_X1R5G5B5;
using d3d9::D3DFMT_X8B8G8R8;
using d3d9::D3DFMT_X8R8G8B8;

// Converts single pixels and whole rectangles between Direct3D memory layouts and float RGBA, the
// form in which images are held as ColorImage. GetFormatInfo is the gate: DecodeRect and
// EncodeImage refuse a format it does not list, then walk either pixels, through DecodePixel and
// EncodePixel, or 4x4 blocks, through the DXT routines with an 8-bit scratch block. RowBytes and
// RowCount derive buffer sizes from the same table. A new uncompressed format therefore needs an
// entry in the table and a case in both pixel switches, or it would be accepted and then fall to
// their defaults.
float Unorm(std::uint32_t value, std::uint32_t max) {
    return static_cast<float>(value) / static_cast<float>(max);
}

// Clamps to 0..max and rounds to nearest by adding one half before truncation: 0.5 with max 255
// gives 127.5 + 0.5 = 128. Results stay within max, which lets EncodePixel shift and combine
// fields without masks.
std::uint32_t ToUnorm(float value, std::uint32_t max) {
    if (!(value > 0.0f)) {
        return 0; // also NaN
    }
    if (value >= 1.0f) {
        return max;
    }
    return static_cast<std::uint32_t>(value * static_cast<float>(max) + 0.5f);
}

// The weights add up to 1, so a grey pixel keeps its value when stored in an L format.
float Luminance(const float* p) {
    return 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
}

// Assembles a little-endian value byte by byte, which needs no alignment and does not depend on
// the host's byte order: 0x34, 0x12 gives 0x1234. At most 4 bytes fit the result.
std::uint32_t Read(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= std::uint32_t(p[i]) << (8 * i);
    }
    return v;
}

// The inverse of Read: the lowest byte goes first, and bits above the given number of bytes are
// dropped.
void Write(std::uint8_t* p, int bytes, std::uint32_t v) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Copies the bytes because p need not be aligned for a float; unlike Read, this takes them in the
// host's byte order.
float ReadFloat(const std::uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void WriteFloat(std::uint8_t* p, float f) {
    std::memcpy(p, &f, 4);
}

void DecodePixel(D3DFORMAT format, const std::uint8_t* p, float* out) {
    // Whatever a case leaves unset keeps these values: formats without alpha read as opaque and A8
    // reads as black with its own alpha.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            // The format names list channels from the high bits down, so in little-endian memory
            // blue comes first and alpha last.
            out[0] = Unorm(p[2], 255);
            out[1] = Unorm(p[1], 255);
            out[2] = Unorm(p[0], 255);
            // The fourth byte of an X format is ignored and the pixel reads as opaque.
            out[3] = format == D3DFMT_A8R8G8B8 ? Unorm(p[3], 255) : 1.0f;
            break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
            out[0] = Unorm(p[0], 255);
            out[1] = Unorm(p[1], 255);
            out[2] = Unorm(p[2], 255);
            out[3] = format == D3DFMT_A8B8G8R8 ? Unorm(p[3], 255) : 1.0f;
            break;
        case D3DFMT_R8G8B8:
            out[0] = Unorm(p[2], 255);
            out[1] = Unorm(p[1], 255);
            out[2] = Unorm(p[0], 255);
            break;
        case D3DFMT_R5G6B5: {
            std::uint32_t v = Read(p, 2);
            // Read filled 16 bits at most, so the top field needs no mask: 0xF800 >> 11 = 31,
            // which becomes 1.0.
            out[0] = Unorm(v >> 11, 31);
            out[1] = Unorm((v >> 5) & 63, 63);
            out[2] = Unorm(v & 31, 31);
            break;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            std::uint32_t v = Read(p, 2);
            out[0] = Unorm((v >> 10) & 31, 31);
            out[1] = Unorm((v >> 5) & 31, 31);
            out[2] = Unorm(v & 31, 31);
            // A single bit is already 0 or 1 and needs no scaling.
            out[3] = format == D3DFMT_A1R5G5B5 ? static_cast<float>(v >> 15) : 1.0f;
            break;
        }
        case D3DFMT_A4R4G4B4: {
            std::uint32_t v = Read(p, 2);
            out[0] = Unorm((v >> 8) & 15, 15);
            out[1] = Unorm((v >> 4) & 15, 15);
            out[2] = Unorm(v & 15, 15);
            out[3] = Unorm(v >> 12, 15);
            break;
        }
        case D3DFMT_A8:
            out[3] = Unorm(p[0], 255);
            break;
        case D3DFMT_L8:
            out[0] = out[1] = out[2] = Unorm(p[0], 255);
            break;
        case D3DFMT_A8L8:
            out[0] = out[1] = out[2] = Unorm(p[0], 255);
            out[3] = Unorm(p[1], 255);
            break;
        case D3DFMT_L16:
            out[0] = out[1] = out[2] = Unorm(Read(p, 2), 65535);
            break;
        case D3DFMT_A2R10G10B10: {
            std::uint32_t v = Read(p, 4);
            out[0] = Unorm((v >> 20) & 1023, 1023);
            out[1] = Unorm((v >> 10) & 1023, 1023);
            out[2] = Unorm(v & 1023, 1023);
            // Two bits give four alpha levels: 0, 1/3, 2/3 and 1.
            out[3] = Unorm(v >> 30, 3);
            break;
        }
        case D3DFMT_A16B16G16R16:
            for (int c = 0; c < 4; ++c) {
                out[c] = Unorm(Read(p + 2 * c, 2), 65535);
            }
            break;
        // Channels a float format lacks read as 1.
        case D3DFMT_R16F:
            // Float formats are passed on without clamping, so values outside 0..1 and negative
            // ones survive decoding.
            out[0] = HalfToFloat(static_cast<std::uint16_t>(Read(p, 2)));
            out[1] = out[2] = 1.0f;
            break;
        case D3DFMT_G16R16F:
            out[0] = HalfToFloat(static_cast<std::uint16_t>(Read(p, 2)));
            out[1] = HalfToFloat(static_cast<std::uint16_t>(Read(p + 2, 2)));
            out[2] = 1.0f;
            break;
        case D3DFMT_A16B16G16R16F:
            for (int c = 0; c < 4; ++c) {
                out[c] = HalfToFloat(static_cast<std::uint16_t>(Read(p + 2 * c, 2)));
            }
            break;
        case D3DFMT_R32F:
            out[0] = ReadFloat(p);
            out[1] = out[2] = 1.0f;
            break;
        case D3DFMT_G32R32F:
            out[0] = ReadFloat(p);
            out[1] = ReadFloat(p + 4);
            out[2] = 1.0f;
            break;
        case D3DFMT_A32B32G32R32F:
            for (int c = 0; c < 4; ++c) {
                out[c] = ReadFloat(p + 4 * c);
            }
            break;
        default:
            break;
    }
}

// Counterpart of DecodePixel. Integer formats clamp and round through ToUnorm, float formats store
// the value unclamped, and L formats store the weighted sum of the three colours. Channels the
// format has no room for are dropped.
void EncodePixel(D3DFORMAT format, const float* in, std::uint8_t* p) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            p[0] = static_cast<std::uint8_t>(ToUnorm(in[2], 255));
            p[1] = static_cast<std::uint8_t>(ToUnorm(in[1], 255));
            p[2] = static_cast<std::uint8_t>(ToUnorm(in[0], 255));
            // The unused byte of an X format is filled with ones, so memory later read as the A
            // format is opaque.
            p[3] = format == D3DFMT_A8R8G8B8 ? static_cast<std::uint8_t>(ToUnorm(in[3], 255)) : 0xFF;
            break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
            p[0] = static_cast<std::uint8_t>(ToUnorm(in[0], 255));
            p[1] = static_cast<std::uint8_t>(ToUnorm(in[1], 255));
            p[2] = static_cast<std::uint8_t>(ToUnorm(in[2], 255));
            p[3] = format == D3DFMT_A8B8G8R8 ? static_cast<std::uint8_t>(ToUnorm(in[3], 255)) : 0xFF;
            break;
        case D3DFMT_R8G8B8:
            p[0] = static_cast<std::uint8_t>(ToUnorm(in[2], 255));
            p[1] = static_cast<std::uint8_t>(ToUnorm(in[1], 255));
            p[2] = static_cast<std::uint8_t>(ToUnorm(in[0], 255));
            break;
        case D3DFMT_R5G6B5:
            Write(p, 2, (ToUnorm(in[0], 31) << 11) | (ToUnorm(in[1], 63) << 5) | ToUnorm(in[2], 31));
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            // One-bit alpha switches at one half: 0.5 * 1 + 0.5 truncates to 1, and 0.49 gives 0.
            // The X format sets the bit regardless of the input.
            std::uint32_t a = format == D3DFMT_A1R5G5B5 ? ToUnorm(in[3], 1) : 1;
            Write(p, 2,
                  (a << 15) | (ToUnorm(in[0], 31) << 10) | (ToUnorm(in[1], 31) << 5) | ToUnorm(in[2], 31));
            break;
        }
        case D3DFMT_A4R4G4B4:
            Write(p, 2,
                  (ToUnorm(in[3], 15) << 12) | (ToUnorm(in[0], 15) << 8) | (ToUnorm(in[1], 15) << 4) |
                      ToUnorm(in[2], 15));
            break;
        case D3DFMT_A8:
            p[0] = static_cast<std::uint8_t>(ToUnorm(in[3], 255));
            break;
        case D3DFMT_L8:
            p[0] = static_cast<std::uint8_t>(ToUnorm(Luminance(in), 255));
            break;
        case D3DFMT_A8L8:
            p[0] = static_cast<std::uint8_t>(ToUnorm(Luminance(in), 255));
            p[1] = static_cast<std::uint8_t>(ToUnorm(in[3], 255));
            break;
        case D3DFMT_L16:
            Write(p, 2, ToUnorm(Luminance(in), 65535));
            break;
        case D3DFMT_A2R10G10B10:
            Write(p, 4,
                  (ToUnorm(in[3], 3) << 30) | (ToUnorm(in[0], 1023) << 20) | (ToUnorm(in[1], 1023) << 10) |
                      ToUnorm(in[2], 1023));
            break;
        case D3DFMT_A16B16G16R16:
            for (int c = 0; c < 4; ++c) {
                Write(p + 2 * c, 2, ToUnorm(in[c], 65535));
            }
            break;
        case D3DFMT_R16F:
            Write(p, 2, FloatToHalf(in[0]));
            break;
        case D3DFMT_G16R16F:
            Write(p, 2, FloatToHalf(in[0]));
            Write(p + 2, 2, FloatToHalf(in[1]));
            break;
        case D3DFMT_A16B16G16R16F:
            for (int c = 0; c < 4; ++c) {
                Write(p + 2 * c, 2, FloatToHalf(in[c]));
            }
            break;
        case D3DFMT_R32F:
            WriteFloat(p, in[0]);
            break;
        case D3DFMT_G32R32F:
            WriteFloat(p, in[0]);
            WriteFloat(p + 4, in[1]);
            break;
        case D3DFMT_A32B32G32R32F:
            for (int c = 0; c < 4; ++c) {
                WriteFloat(p + 4 * c, in[c]);
            }
            break;
        default:
            break;
    }
}

} // namespace

bool GetFormatInfo(D3DFORMAT format, FormatInfo& out) {
    // Cleared first, so a caller that ignores the result, as RowCount does, still reads defined
    // values.
    out = FormatInfo{};
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_A2R10G10B10:
            // The values are bits per pixel, whether the format is block compressed, bytes per
            // block, and whether it holds alpha. Bytes per block is 0 for uncompressed formats,
            // which are measured by bits per pixel.
            out = {32, false, 0, true};
            return true;
        case D3DFMT_X8R8G8B8:
        case D3DFMT_X8B8G8R8:
        case D3DFMT_G16R16F:
        case D3DFMT_R32F:
            out = {32, false, 0, false};
            return true;
        case D3DFMT_R8G8B8:
            out = {24, false, 0, false};
            return true;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8L8:
            out = {16, false, 0, true};
            return true;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_L16:
        case D3DFMT_R16F:
            out = {16, false, 0, false};
            return true;
        case D3DFMT_A8:
            out = {8, false, 0, true};
            return true;
        case D3DFMT_L8:
            out = {8, false, 0, false};
            return true;
        case D3DFMT_A16B16G16R16:
        case D3DFMT_A16B16G16R16F:
            out = {64, false, 0, true};
            return true;
        case D3DFMT_G32R32F:
            out = {64, false, 0, false};
            return true;
        case D3DFMT_A32B32G32R32F:
            out = {128, false, 0, true};
            return true;
        case D3DFMT_DXT1:
            // A block covers 16 texels, so 8 bytes make 4 bits per pixel; the 16-byte blocks below
            // make 8.
            out = {4, true, 8, true};
            return true;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            out = {8, true, 16, true};
            return true;
        default:
            return false;
    }
}

// Bytes of one row of pixels, or of one row of blocks for DXT, without pitch padding; 0 for an
// unlisted format. A partly used block counts in full: DXT1 at width 5 takes (5 + 3) / 4 = 2
// blocks, 16 bytes.
std::size_t RowBytes(D3DFORMAT format, UINT width) {
    FormatInfo info;
    if (!GetFormatInfo(format, info)) {
        return 0;
    }
    if (info.compressed) {
        return (std::size_t(width) + 3) / 4 * info.blockBytes;
    }
    return std::size_t(width) * info.bitsPerPixel / 8;
}

// Rows to step over with the pitch: rows of blocks for DXT, so height 6 gives 2, and rows of
// pixels otherwise.
UINT RowCount(D3DFORMAT format, UINT height) {
    FormatInfo info;
    GetFormatInfo(format, info);
    return info.compressed ? (height + 3) / 4 : height;
}

// Decodes the part of a surface inside rect into out, which is resized to the rect. An empty,
// inverted or negative rect is refused. The right and bottom edges are not compared with the
// surface, whose size is not passed, so the caller has to keep them inside the memory at bits.
bool DecodeRect(const void* bits, std::size_t pitch, D3DFORMAT format, const RECT& rect, ColorImage& out) {
    FormatInfo info;
    if (bits == nullptr || !GetFormatInfo(format, info) || rect.left < 0 || rect.top < 0 ||
        rect.right <= rect.left || rect.bottom <= rect.top) {
        return false;
    }
    auto width = static_cast<UINT>(rect.right - rect.left);
    auto height = static_cast<UINT>(rect.bottom - rect.top);
    out.Resize(width, height);
    const auto* base = static_cast<const std::uint8_t*>(bits);
    if (!info.compressed) {
        std::size_t bytes = info.bitsPerPixel / 8;
        for (UINT y = 0; y < height; ++y) {
            // Steps by pitch, not by width, since rows may be padded.
            const std::uint8_t* row =
                base + (std::size_t(rect.top) + y) * pitch + std::size_t(rect.left) * bytes;
            for (UINT x = 0; x < width; ++x) {
                DecodePixel(format, row + x * bytes, out.At(x, y));
            }
        }
        return true;
    }
    std::uint8_t rgba[64];
    // Visits each block the rect touches, even partly. For left = 5 and right = 9 the blocks 1 and
    // 2 are decoded, covering columns 4 to 11, and the test below keeps columns 5 to 8.
    for (auto by = static_cast<UINT>(rect.top) / 4; by * 4 < static_cast<UINT>(rect.bottom); ++by) {
        for (auto bx = static_cast<UINT>(rect.left) / 4; bx * 4 < static_cast<UINT>(rect.right); ++bx) {
            DecodeDxtBlock(format, base + std::size_t(by) * pitch + std::size_t(bx) * info.blockBytes, rgba);
            for (UINT i = 0; i < 16; ++i) {
                auto x = static_cast<LONG>(bx * 4 + i % 4);
                auto y = static_cast<LONG>(by * 4 + i / 4);
                // Coordinates are signed here to compare directly with the LONG edges; after this
                // test the subtractions below cannot go negative.
                if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) {
                    continue;
                }
                float* p = out.At(static_cast<UINT>(x - rect.left), static_cast<UINT>(y - rect.top));
                for (int c = 0; c < 4; ++c) {
                    p[c] = Unorm(rgba[i * 4 + c], 255);
                }
            }
        }
    }
    return true;
}

// Writes the whole image starting at bits, which needs room for the image's rows at the given
// pitch. The format decides the path, as in DecodeRect.
bool EncodeImage(const ColorImage& in, D3DFORMAT format, void* bits, std::size_t pitch) {
    FormatInfo info;
    if (bits == nullptr || !GetFormatInfo(format, info)) {
        return false;
    }
    auto* base = static_cast<std::uint8_t*>(bits);
    if (!info.compressed) {
        std::size_t bytes = info.bitsPerPixel / 8;
        for (UINT y = 0; y < in.height; ++y) {
            std::uint8_t* row = base + std::size_t(y) * pitch;
            for (UINT x = 0; x < in.width; ++x) {
                EncodePixel(format, in.At(x, y), row + x * bytes);
            }
        }
        return true;
    }
    // An empty image has nothing to write, and width - 1 below would wrap around to a huge index.
    if (in.width == 0 || in.height == 0) {
        return true;
    }
    std::uint8_t rgba[64];
    for (UINT by = 0; by * 4 < in.height; ++by) {
        for (UINT bx = 0; bx * 4 < in.width; ++bx) {
            // A block past the edge repeats the last column and row.
            for (UINT i = 0; i < 16; ++i) {
                // At width 5 the second block wants columns 4 to 7 and takes column 4 for all
                // four.
                UINT x = std::min(bx * 4 + i % 4, in.width - 1);
                UINT y = std::min(by * 4 + i / 4, in.height - 1);
                const float* p = in.At(x, y);
                for (int c = 0; c < 4; ++c) {
                    // The block encoder takes 8-bit channels, so values are clamped to 0..1 and
                    // rounded before compression.
                    rgba[i * 4 + c] = static_cast<std::uint8_t>(ToUnorm(p[c], 255));
                }
            }
            EncodeDxtBlock(format, rgba, base + std::size_t(by) * pitch + std::size_t(bx) * info.blockBytes);
        }
    }
    return true;
}

} // namespace d3dx::detail
