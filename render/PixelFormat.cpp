/*
 * Converts between the engine's format numbers and Direct3D 9's, and works out sizes from them.
 * One table serves both directions: indexed by the engine number one way, searched the other.
 * PixelBytesNeeded rests on UnitBytes instead, which also knows formats for which GetBitsPerPixel
 * gives 0, such as R16F.
 */
#include "render/PixelFormat.h"

#include "platform/d3d9/D3D9Types.h"

#include <array>

namespace {

// The position is the PixelFormat value, so the order must follow the enum: DXT1 stands at index 4
// because PIXEL_DXT1 is 4.
constexpr std::array<d3d9::D3DFORMAT, 16> D3D_FORMATS = {
    d3d9::D3DFMT_A8R8G8B8, d3d9::D3DFMT_X8R8G8B8,      d3d9::D3DFMT_R8G8B8,        d3d9::D3DFMT_A8,
    d3d9::D3DFMT_DXT1,     d3d9::D3DFMT_DXT3,          d3d9::D3DFMT_DXT5,          d3d9::D3DFMT_R16F,
    d3d9::D3DFMT_R32F,     d3d9::D3DFMT_A16B16G16R16F, d3d9::D3DFMT_A32B32G32R32F, d3d9::D3DFMT_D32,
    d3d9::D3DFMT_D24S8,    d3d9::D3DFMT_D16,           d3d9::D3DFMT_A16B16G16R16,  d3d9::D3DFMT_A2R10G10B10,
};

// Bytes per texel, or per 4x4 block for the DXT formats; 0 when unknown.
std::uint32_t UnitBytes(PixelFormat format) {
    switch (format) {
        case PIXEL_A8:
            return 1;
        case PIXEL_R16F:
        case PIXEL_D16:
            return 2;
        case PIXEL_R8G8B8:
            return 3;
        case PIXEL_A8R8G8B8:
        case PIXEL_X8R8G8B8:
        case PIXEL_R32F:
        case PIXEL_D32:
        case PIXEL_D24S8:
        case PIXEL_A2R10G10B10:
            return 4;
        case PIXEL_DXT1:
        case PIXEL_A16B16G16R16F:
        case PIXEL_A16B16G16R16:
            return 8;
        case PIXEL_DXT3:
        case PIXEL_DXT5:
        case PIXEL_A32B32G32R32F:
            return 16;
        default:
            return 0;
    }
}

bool IsBlockFormat(PixelFormat format) {
    return format == PIXEL_DXT1 || format == PIXEL_DXT3 || format == PIXEL_DXT5;
}

} // namespace

// A DXT1 width of 64 gives 64 x 16 / 8 = 128 bytes, the same as 16 blocks of 8.
std::uint32_t GetBitsPerPixel(PixelFormat format) {
    switch (format) {
        case PIXEL_A8R8G8B8:
        case PIXEL_X8R8G8B8:
        case PIXEL_DXT3:
        case PIXEL_DXT5:
            return 32;
        case PIXEL_R8G8B8:
            return 24;
        case PIXEL_A8:
            return 8;
        case PIXEL_DXT1:
            return 16;
        default:
            return 0;
    }
}

std::uint32_t ToD3DFormat(PixelFormat format) {
    return format < D3D_FORMATS.size() ? D3D_FORMATS[format] : 0u;
}

PixelFormat FromD3DFormat(std::uint32_t d3dFormat) {
    for (std::uint32_t i = 0; i < D3D_FORMATS.size(); ++i) {
        if (D3D_FORMATS[i] == d3dFormat) {
            return static_cast<PixelFormat>(i);
        }
    }
    return PIXEL_NONE;
}

std::uint64_t PixelBytesNeeded(PixelFormat format, std::uint32_t width, std::uint32_t height,
                               std::uint64_t pitch) {
    const std::uint64_t unit = UnitBytes(format);
    // A height of 0 must leave here, since rows - 1 below would wrap round.
    if (unit == 0 || width == 0 || height == 0) {
        return 0;
    }
    std::uint64_t rows = height;
    std::uint64_t rowBytes = unit * width;
    if (IsBlockFormat(format)) {
        rows = (static_cast<std::uint64_t>(height) + 3) / 4;
        rowBytes = unit * ((static_cast<std::uint64_t>(width) + 3) / 4);
    }
    // The last row counts only its own data, not the full pitch. DXT1 at 10 x 10 with pitch 32: 3
    // block rows of 3 x 8 = 24 bytes give 2 x 32 + 24 = 88.
    return (rows - 1) * pitch + rowBytes;
}
