// Scaling filters, colour keys, reading and writing surfaces, and D3DXLoadSurfaceFromMemory.

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Tex.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace d3dx {

namespace detail {

namespace {

using Taps = std::vector<std::pair<UINT, float>>;

// Brings an index from beyond either end of a row back in at the opposite end, so -1 in a row of 4
// becomes 3. The remainder of a negative number is never positive in C++, hence the added n. n
// must not be zero.
UINT Wrap(long long i, UINT n) {
    long long m = i % static_cast<long long>(n);
    return static_cast<UINT>(m < 0 ? m + n : m);
}

// For each target coordinate, the source coordinates it reads and their weights (summing to 1).
std::vector<Taps> Weights(UINT source, UINT target, DWORD kind) {
    std::vector<Taps> out(target);
    // Source pixels per target pixel, above 1 when shrinking. Resample deals with empty sources
    // before calling, so source is at least 1 here.
    double scale = static_cast<double>(source) / target;
    for (UINT d = 0; d < target; ++d) {
        Taps& taps = out[d];
        double centre = (d + 0.5) * scale;
        if (kind == D3DX_FILTER_POINT) {
            // Going from 4 pixels to 2 gives centres 1.0 and 3.0, which pick pixels 1 and 3. The
            // clamp keeps the index inside the row.
            taps.push_back({std::min(static_cast<UINT>(centre), source - 1), 1.0f});
        } else if (kind == D3DX_FILTER_LINEAR) {
            // Stepping back half a pixel measures from pixel centres. Going from 2 to 4, target 0
            // has c = -0.25, i0 = -1 and t = 0.75, so pixel -1 wraps to 1 with weight 0.25 and
            // pixel 0 gets 0.75.
            double c = centre - 0.5;
            double i0 = std::floor(c);
            auto t = static_cast<float>(c - i0);
            taps.push_back({Wrap(static_cast<long long>(i0), source), 1.0f - t});
            taps.push_back({Wrap(static_cast<long long>(i0) + 1, source), t});
        } else if (kind == D3DX_FILTER_BOX) {
            // A source pixel counts by the share of the target's span it covers. Going from 3 to
            // 2, target 0 spans 0 to 1.5 and takes pixel 0 with 0.667 and pixel 1 with 0.333.
            double start = d * scale;
            double end = (d + 1) * scale;
            for (auto i = static_cast<long long>(std::floor(start)); i < end && i < source; ++i) {
                double overlap = std::min(end, i + 1.0) - std::max(start, static_cast<double>(i));
                if (overlap > 0) {
                    taps.push_back({static_cast<UINT>(i), static_cast<float>(overlap / scale)});
                }
            }
        } else { // triangle
            // The radius widens with the scale so that shrinking skips no source pixels. Going
            // from 4 to 2, target 0 has centre 1 and radius 2, so pixels -1 to 2 weigh 0.25, 0.75,
            // 0.75 and 0.25, which the division below halves.
            double radius = std::max(1.0, scale);
            for (auto i = static_cast<long long>(std::floor(centre - radius));
                 i <= static_cast<long long>(std::ceil(centre + radius)); ++i) {
                double w = 1.0 - std::abs(i + 0.5 - centre) / radius;
                if (w > 0) {
                    taps.push_back({Wrap(i, source), static_cast<float>(w)});
                }
            }
        }
        float sum = 0;
        for (const auto& tap : taps) {
            sum += tap.second;
        }
        for (auto& tap : taps) {
            tap.second /= sum;
        }
    }
    return out;
}

} // namespace

// Works in two passes, rows into `wide` and then columns into `result`, so a pixel costs the sum
// of its two tap counts and not their product. False means an unknown filter, and `out` is then
// left alone.
bool Resample(const ColorImage& in, UINT width, UINT height, DWORD filter, ColorImage& out) {
    // The filter sits in the low byte; the mask drops the option flags above it.
    DWORD kind = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xFF);
    if (kind < D3DX_FILTER_NONE || kind > D3DX_FILTER_BOX) {
        return false;
    }
    if (width == in.width && height == in.height) {
        out = in;
        return true;
    }
    // Without a filter the shared top-left part is copied unscaled. An empty source also ends
    // here, because Weights needs at least one pixel to read.
    if (kind == D3DX_FILTER_NONE || in.width == 0 || in.height == 0) {
        ColorImage result;
        result.Resize(width, height);
        for (UINT y = 0; y < std::min(height, in.height); ++y) {
            for (UINT x = 0; x < std::min(width, in.width); ++x) {
                std::copy_n(in.At(x, y), 4, result.At(x, y));
            }
        }
        out = std::move(result);
        return true;
    }
    std::vector<Taps> across = Weights(in.width, width, kind);
    std::vector<Taps> down = Weights(in.height, height, kind);
    ColorImage wide;
    // New width but still the old height. The loops add onto the pixels, so they depend on Resize
    // starting them at zero.
    wide.Resize(width, in.height);
    for (UINT y = 0; y < in.height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            float* p = wide.At(x, y);
            for (const auto& [sx, w] : across[x]) {
                const float* s = in.At(sx, y);
                for (int c = 0; c < 4; ++c) {
                    p[c] += s[c] * w;
                }
            }
        }
    }
    ColorImage result;
    result.Resize(width, height);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            float* p = result.At(x, y);
            for (const auto& [sy, w] : down[y]) {
                const float* s = wide.At(x, sy);
                for (int c = 0; c < 4; ++c) {
                    p[c] += s[c] * w;
                }
            }
        }
    }
    out = std::move(result);
    return true;
}

void ApplyColorKey(ColorImage& image, D3DCOLOR key) {
    if (key == 0) {
        return;
    }
    // Clamps to 0..1 and rounds to the nearest byte, so 0.5 becomes 128.
    auto byte = [](float v) -> D3DCOLOR {
        return v <= 0.0f ? 0 : v >= 1.0f ? 255 : static_cast<D3DCOLOR>(v * 255.0f + 0.5f);
    };
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        float* p = &image.rgba[i];
        // Pixels are stored as red, green, blue, alpha, while the key has alpha in its top byte.
        // Alpha is compared too: opaque green matches 0xFF00FF00 but not 0x0000FF00.
        D3DCOLOR argb = (byte(p[3]) << 24) | (byte(p[0]) << 16) | (byte(p[1]) << 8) | byte(p[2]);
        if (argb == key) {
            std::fill_n(p, 4, 0.0f);
        }
    }
}

// Covers the paths that never reach Finish. A staged write is then dropped without being uploaded,
// and the unlock comes first because locked_ may be copy_ itself.
SurfaceLock::~SurfaceLock() {
    if (locked_ != nullptr) {
        locked_->UnlockRect();
    }
    if (copy_ != nullptr) {
        copy_->Release();
    }
}

// Locks the surface directly if it can, otherwise through a system memory copy. Either way `bits`
// is the top-left of the whole surface, and writeRect only limits what Finish uploads from a copy.
HRESULT SurfaceLock::Lock(IDirect3DSurface9* surface, DWORD flags, const RECT* writeRect) {
    FormatInfo info;
    if (surface == nullptr || d3d9::FAILED(surface->GetDesc(&desc)) || !GetFormatInfo(desc.Format, info)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    d3d9::D3DLOCKED_RECT lr{};
    if (d3d9::SUCCEEDED(surface->LockRect(&lr, nullptr, flags))) {
        locked_ = surface;
    } else {
        bool reading = (flags & d3d9::D3DLOCK_READONLY) != 0;
        // The copy route reads through GetRenderTargetData, which needs a render target, and
        // writes through UpdateSurface, which needs a target in the default pool.
        if (reading ? (desc.Usage & d3d9::D3DUSAGE_RENDERTARGET) == 0 : desc.Pool != d3d9::D3DPOOL_DEFAULT) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        if (!reading) {
            if (!ResolveRect(desc, writeRect, writeRect_)) {
                return d3d9::D3DERR_INVALIDCALL;
            }
            if (info.compressed) {
                // Whole blocks, cut off only at the edges.
                writeRect_.left &= ~3;
                writeRect_.top &= ~3;
                // Left 5 and right 10 become 4 and 12, or 4 and 10 when the surface is 10 wide.
                writeRect_.right = std::min<LONG>((writeRect_.right + 3) & ~3, static_cast<LONG>(desc.Width));
                writeRect_.bottom =
                    std::min<LONG>((writeRect_.bottom + 3) & ~3, static_cast<LONG>(desc.Height));
            }
        }
        d3d9::IDirect3DDevice9* device = nullptr;
        if (d3d9::FAILED(surface->GetDevice(&device))) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        HRESULT hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                         d3d9::D3DPOOL_SYSTEMMEM, &copy_, nullptr);
        if (d3d9::SUCCEEDED(hr) && reading) {
            hr = device->GetRenderTargetData(surface, copy_);
        }
        device->Release();
        if (d3d9::FAILED(hr) || d3d9::FAILED(copy_->LockRect(&lr, nullptr, flags))) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        locked_ = copy_;
        // Setting target_ is what tells Finish to upload the copy.
        if (!reading) {
            target_ = surface;
        }
    }
    // The pitch becomes unsigned below, so a negative one must not get through. locked_ is already
    // set, so the destructor still unlocks.
    if (lr.pBits == nullptr || lr.Pitch <= 0) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    bits = static_cast<std::uint8_t*>(lr.pBits);
    pitch = static_cast<std::size_t>(lr.Pitch);
    return d3d9::D3D_OK;
}

// Must be called for a staged write to reach the surface. The copy is unlocked first, since
// UpdateSurface does not accept a locked source, and clearing locked_ stops the destructor from
// unlocking twice.
HRESULT SurfaceLock::Finish() {
    if (locked_ == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    HRESULT hr = locked_->UnlockRect();
    locked_ = nullptr;
    if (target_ == nullptr || d3d9::FAILED(hr)) {
        return hr;
    }
    d3d9::IDirect3DDevice9* device = nullptr;
    if (d3d9::FAILED(target_->GetDevice(&device))) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    d3d9::POINT at{writeRect_.left, writeRect_.top};
    hr = device->UpdateSurface(copy_, &writeRect_, target_, &at);
    device->Release();
    return hr;
}

// A null rectangle means the whole surface. Empty, reversed or overhanging rectangles fail, and
// the sign checks run first so that the casts to UINT cannot wrap.
bool ResolveRect(const d3d9::D3DSURFACE_DESC& desc, const RECT* rect, RECT& out) {
    out = rect != nullptr ? *rect : RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    return out.left >= 0 && out.top >= 0 && out.left < out.right && out.top < out.bottom &&
           static_cast<UINT>(out.right) <= desc.Width && static_cast<UINT>(out.bottom) <= desc.Height;
}

HRESULT ReadSurface(IDirect3DSurface9* surface, const RECT* rect, ColorImage& out) {
    SurfaceLock lock;
    HRESULT hr = lock.Lock(surface, d3d9::D3DLOCK_READONLY);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    RECT r;
    if (!ResolveRect(lock.desc, rect, r) || !DecodeRect(lock.bits, lock.pitch, lock.desc.Format, r, out)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    return d3d9::D3D_OK;
}

// Does not scale: the image must be exactly as large as the rectangle.
HRESULT WriteSurface(IDirect3DSurface9* surface, const RECT* rect, const ColorImage& image) {
    SurfaceLock lock;
    HRESULT hr = lock.Lock(surface, 0, rect);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    RECT r;
    if (!ResolveRect(lock.desc, rect, r) || image.width != static_cast<UINT>(r.right - r.left) ||
        image.height != static_cast<UINT>(r.bottom - r.top)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    FormatInfo info;
    // The result can be ignored, as Lock already looked up the same format.
    GetFormatInfo(lock.desc.Format, info);
    if (!info.compressed) {
        std::uint8_t* at =
            lock.bits + std::size_t(r.top) * lock.pitch + std::size_t(r.left) * (info.bitsPerPixel / 8);
        return EncodeImage(image, lock.desc.Format, at, lock.pitch) ? lock.Finish()
                                                                    : d3d9::D3DERR_INVALIDCALL;
    }
    // Blocks only partly covered keep the pixels around the rectangle.
    RECT all{0, 0, static_cast<LONG>(lock.desc.Width), static_cast<LONG>(lock.desc.Height)};
    ColorImage whole;
    // Covering the whole surface replaces all its blocks, so nothing has to be decoded first.
    if (r.left == 0 && r.top == 0 && r.right == all.right && r.bottom == all.bottom) {
        whole = image;
    } else {
        if (!DecodeRect(lock.bits, lock.pitch, lock.desc.Format, all, whole)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        for (UINT y = 0; y < image.height; ++y) {
            for (UINT x = 0; x < image.width; ++x) {
                std::copy_n(image.At(x, y), 4,
                            whole.At(x + static_cast<UINT>(r.left), y + static_cast<UINT>(r.top)));
            }
        }
    }
    return EncodeImage(whole, lock.desc.Format, lock.bits, lock.pitch) ? lock.Finish()
                                                                       : d3d9::D3DERR_INVALIDCALL;
}

} // namespace detail

// Decodes the source rectangle, applies the key, scales to the target rectangle and writes. The
// source rectangle is required, since plain memory has no size to fall back on; a null destRect
// means the whole surface.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* destSurface, const PALETTEENTRY* destPalette,
                                  const RECT* destRect, LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                  const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                  D3DCOLOR colorKey) {
    (void)destPalette;
    (void)srcPalette;
    if (destSurface == nullptr || srcMemory == nullptr || srcRect == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        detail::ColorImage source;
        if (!detail::DecodeRect(srcMemory, srcPitch, srcFormat, *srcRect, source)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        // Keyed before scaling, because filtering blends neighbouring colours and the exact match
        // would then miss them.
        detail::ApplyColorKey(source, colorKey);
        d3d9::D3DSURFACE_DESC desc{};
        RECT target;
        if (d3d9::FAILED(destSurface->GetDesc(&desc)) || !detail::ResolveRect(desc, destRect, target)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        detail::ColorImage scaled;
        if (!detail::Resample(source, static_cast<UINT>(target.right - target.left),
                              static_cast<UINT>(target.bottom - target.top), filter, scaled)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        return detail::WriteSurface(destSurface, &target, scaled);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

} // namespace d3dx
