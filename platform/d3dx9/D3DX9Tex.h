#pragma once
// D3DX 9 textures and surfaces: image file information, textures from image files, surfaces saved to
// files or memory, surfaces loaded from memory with format conversion and filtering, normal maps.
// File names are engine paths, mapped by platform/win32 (case-insensitive, '\' or '/').

#include "platform/d3dx9/D3DX9Core.h"

namespace d3dx {

using d3d9::D3DCOLOR;
using d3d9::IDirect3DCubeTexture9;
using d3d9::IDirect3DDevice9;
using d3d9::IDirect3DSurface9;
using d3d9::IDirect3DTexture9;

enum D3DXIMAGE_FILEFORMAT : DWORD {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    // Read by this layer beyond the platform's list; these two numbers are its own.
    D3DXIFF_GIF = 100,
    D3DXIFF_TIF = 101,
};

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format; // the format the file's pixels are in (R8G8B8, X8R8G8B8, A8R8G8B8, DXT1 ...)
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// Filters: one of NONE to BOX in the low byte, with flags.
constexpr DWORD D3DX_FILTER_NONE = 1;     // no scaling; what the source does not cover is transparent black
constexpr DWORD D3DX_FILTER_POINT = 2;    // nearest pixel
constexpr DWORD D3DX_FILTER_LINEAR = 3;   // bilinear
constexpr DWORD D3DX_FILTER_TRIANGLE = 4; // every source pixel weighted by a tent the size of the scale
constexpr DWORD D3DX_FILTER_BOX = 5;      // the average of the source pixels each target pixel covers
constexpr DWORD D3DX_FILTER_DITHER = 1u << 19; // accepted; the conversions round instead
// D3DX_DEFAULT as a filter is D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, as a mip filter D3DX_FILTER_BOX.
// Filters sample across the edges by wrapping.

// The format as it is in the file (D3DXCreateTextureFromFileExW).
constexpr D3DFORMAT D3DFMT_FROM_FILE = static_cast<D3DFORMAT>(0xFFFFFFFDu);

// Channels of D3DXComputeNormalMap.
constexpr DWORD D3DX_CHANNEL_RED = 1u << 0;
constexpr DWORD D3DX_CHANNEL_BLUE = 1u << 1;
constexpr DWORD D3DX_CHANNEL_GREEN = 1u << 2;
constexpr DWORD D3DX_CHANNEL_ALPHA = 1u << 3;
constexpr DWORD D3DX_CHANNEL_LUMINANCE = 1u << 4;

// JPG, PNG, BMP, TGA, GIF (first frame), TIF and DDS (DXT1/3/5, RGB, luminance and float formats,
// mip levels, cube maps). D3DERR_INVALIDCALL when the file cannot be read, D3DXERR_INVALIDDATA when it
// is not an image of these kinds.
HRESULT D3DXGetImageInfoFromFileW(LPCWSTR srcFile, D3DXIMAGE_INFO* srcInfo);

// Creates a texture on the device and loads the image file into it. width, height: the size (0 or
// D3DX_DEFAULT: the file's, rounded up to powers of two; D3DX_DEFAULT_NONPOW2 or D3DX_FROM_FILE: the
// file's), clamped to the device's maximum. mipLevels: 0 or D3DX_DEFAULT the full chain, D3DX_FROM_FILE
// the file's. format D3DFMT_UNKNOWN or D3DFMT_FROM_FILE: the file's. The image is scaled to the texture
// with filter; levels the file does not hold are made from the level above with mipFilter. colorKey
// (ARGB, 0 for none) turns matching pixels transparent black. A cube map file gives its +X face
// (D3DXCreateCubeTextureFromFileInMemoryEx loads all six).
// palette is not used. On failure *texture is null.
HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* device, LPCWSTR srcFile, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                     D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                     IDirect3DTexture9** texture);

// The same from an image file's bytes in memory (srcDataSize of them).
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID srcData, UINT srcDataSize, D3DXIMAGE_INFO* srcInfo);
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                            UINT width, UINT height, UINT mipLevels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                            D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            IDirect3DTexture9** texture);
// A cube texture of all six faces of a cube map file in memory (DDS); size as width above.
// D3DXERR_INVALIDDATA for an image that is not a cube map.
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                                UINT size, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                                PALETTEENTRY* palette, IDirect3DCubeTexture9** texture);

// Writes the surface (or srcRect of it) as a BMP (24-bit), JPG, PNG (with alpha when the format has it)
// or DDS file (the surface's own format). Render targets are read back first. D3DERR_INVALIDCALL when
// the surface cannot be read or the file cannot be written.
HRESULT D3DXSaveSurfaceToFileW(LPCWSTR destFile, D3DXIMAGE_FILEFORMAT destFormat,
                               IDirect3DSurface9* srcSurface, const PALETTEENTRY* srcPalette,
                               const RECT* srcRect);
// The same into a new buffer. A DDS image is the 128-byte header (magic and header) followed by the
// rows, tightly packed (block rows for DXT formats).
HRESULT D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* destBuf, D3DXIMAGE_FILEFORMAT destFormat,
                                      IDirect3DSurface9* srcSurface, const PALETTEENTRY* srcPalette,
                                      const RECT* srcRect);

// Converts srcRect of the memory (srcPitch bytes per row, per block row for DXT; srcFormat) into
// destRect of the surface (null: all of it), scaling with filter. Default-pool surfaces that cannot be
// locked (texture levels, render targets, cube faces) are written through system memory and
// UpdateSurface. D3DERR_INVALIDCALL for a missing rectangle, a format without conversion or a surface
// that can be neither locked nor updated.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* destSurface, const PALETTEENTRY* destPalette,
                                  const RECT* destRect, LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                  const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                  D3DCOLOR colorKey);

// A tangent-space normal map of the heights in one channel of srcTexture's top level (0..1, times
// amplitude), written to every level of texture: x, y, z of the normal in red, green, blue as
// (n + 1) / 2, alpha 1. Neighbours are taken across the edges by wrapping.
HRESULT D3DXComputeNormalMap(IDirect3DTexture9* texture, IDirect3DTexture9* srcTexture,
                             const PALETTEENTRY* srcPalette, DWORD flags, DWORD channel, FLOAT amplitude);

} // namespace d3dx
