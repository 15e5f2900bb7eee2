// D3DXComputeNormalMap: normals from the slopes of one channel, by central differences.

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Tex.h"

#include <cmath>
#include <new>
#include <vector>

namespace d3dx {

namespace {

// Reads level 0 of the source texture into float RGBA, reduces each texel to one height, and turns
// height differences between neighbours into unit normals packed into 0..1. The full-size normal
// image is then box filtered to the size of each destination level and written there, so a level
// is derived from the full image and not from the level above it. Surfaces are released before
// their result is checked, and a failed allocation comes back as E_OUTOFMEMORY.
int ChannelIndex(DWORD channel) {
    switch (channel) {
        case D3DX_CHANNEL_RED:
            return 0;
        case D3DX_CHANNEL_GREEN:
            return 1;
        case D3DX_CHANNEL_BLUE:
            return 2;
        case D3DX_CHANNEL_ALPHA:
            return 3;
        // One past the last RGBA index, so the height loop can tell by index < 4 whether to copy a
        // channel or weigh three.
        case D3DX_CHANNEL_LUMINANCE:
            return 4;
        default:
            return -1;
    }
}

} // namespace

HRESULT D3DXComputeNormalMap(IDirect3DTexture9* texture, IDirect3DTexture9* srcTexture,
                             const PALETTEENTRY* srcPalette, DWORD flags, DWORD channel, FLOAT amplitude) {
    (void)srcPalette;
    (void)flags;
    int index = ChannelIndex(channel);
    if (texture == nullptr || srcTexture == nullptr || index < 0) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        IDirect3DSurface9* top = nullptr;
        if (d3d9::FAILED(srcTexture->GetSurfaceLevel(0, &top))) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        detail::ColorImage source;
        HRESULT hr = detail::ReadSurface(top, nullptr, source);
        top->Release();
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        UINT w = source.width;
        UINT h = source.height;
        std::vector<float> heights(std::size_t(w) * h);
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x) {
                const float* p = source.At(x, y);
                heights[std::size_t(y) * w + x] =
                    index < 4 ? p[index] : 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
            }
        }
        // Wraps at the borders so that the map tiles. Callers pass x + w - 1 for the left
        // neighbour because x - 1 would underflow at 0: with w = 4 and x = 0 it gives 3, the last
        // column.
        auto height = [&](UINT x, UINT y) { return heights[std::size_t(y % h) * w + (x % w)]; };
        detail::ColorImage normals;
        normals.Resize(w, h);
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x) {
                // Neighbours 0.25 and 0.75 with amplitude 2 give 0.5 * 0.5 * 2 = 0.5.
                float dx = (height(x + 1, y) - height(x + w - 1, y)) * 0.5f * amplitude;
                float dy = (height(x, y + 1) - height(x, y + h - 1)) * 0.5f * amplitude;
                float length = std::sqrt(dx * dx + dy * dy + 1.0f);
                float* p = normals.At(x, y);
                // Maps -1..1 to 0..1; a flat area gives (0.5, 0.5, 1).
                p[0] = (-dx / length + 1.0f) * 0.5f;
                p[1] = (-dy / length + 1.0f) * 0.5f;
                p[2] = (1.0f / length + 1.0f) * 0.5f;
                p[3] = 1.0f;
            }
        }
        DWORD levels = texture->GetLevelCount();
        for (UINT level = 0; level < levels; ++level) {
            d3d9::D3DSURFACE_DESC desc{};
            IDirect3DSurface9* surface = nullptr;
            if (d3d9::FAILED(texture->GetLevelDesc(level, &desc)) ||
                d3d9::FAILED(texture->GetSurfaceLevel(level, &surface))) {
                return d3d9::D3DERR_INVALIDCALL;
            }
            detail::ColorImage scaled;
            detail::Resample(normals, desc.Width, desc.Height, D3DX_FILTER_BOX, scaled);
            hr = detail::WriteSurface(surface, nullptr, scaled);
            surface->Release();
            if (d3d9::FAILED(hr)) {
                return hr;
            }
        }
        return d3d9::D3D_OK;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

} // namespace d3dx
