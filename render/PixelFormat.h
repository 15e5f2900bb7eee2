#pragma once
// The engine's numbering of pixel formats, used by texture descriptions, texture files and the
// buffer pools, with its mapping onto the Direct3D 9 format numbers.

#include <cstdint>

enum PixelFormat : std::uint32_t {
    PIXEL_A8R8G8B8 = 0,
    PIXEL_X8R8G8B8 = 1,
    PIXEL_R8G8B8 = 2,
    PIXEL_A8 = 3,
    PIXEL_DXT1 = 4,
    PIXEL_DXT3 = 5,
    PIXEL_DXT5 = 6,
    PIXEL_R16F = 7,
    PIXEL_R32F = 8,
    PIXEL_A16B16G16R16F = 9,
    PIXEL_A32B32G32R32F = 10,
    PIXEL_D32 = 11,
    PIXEL_D24S8 = 12,
    PIXEL_D16 = 13,
    PIXEL_A16B16G16R16 = 14,
    PIXEL_A2R10G10B10 = 15,
    // A format that has no engine number.
    PIXEL_NONE = 16
};

// 32 for A8R8G8B8, X8R8G8B8, DXT3 and DXT5; 24 for R8G8B8; 8 for A8; 16 for DXT1; 0 for every other
// value. For the DXT formats, width x bits / 8 is the byte length of one row of 4x4 blocks.
std::uint32_t GetBitsPerPixel(PixelFormat format);

// The Direct3D 9 format number of a pixel format; 0 (unknown) for a value outside 0..15.
std::uint32_t ToD3DFormat(PixelFormat format);
// The pixel format of a Direct3D 9 format number; PIXEL_NONE for a format without one.
PixelFormat FromD3DFormat(std::uint32_t d3dFormat);

// The bytes that `width` x `height` texels of the format take when rows are `pitch` bytes apart
// (rows of 4x4 blocks for the DXT formats): the end of the last row's data. 0 when a size is 0 or the
// format has no known texel size.
std::uint64_t PixelBytesNeeded(PixelFormat format, std::uint32_t width, std::uint32_t height,
                               std::uint64_t pitch);
