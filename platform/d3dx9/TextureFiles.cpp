// Image files and the device: D3DXGetImageInfoFromFileW, D3DXCreateTextureFromFileExW and saving
// surfaces to files or memory.

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Tex.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace d3dx {

namespace {

// Rounds up, so 5 gives 8, 8 stays 8 and 0 gives 1. The second condition stops at the top bit,
// where another shift would turn p into 0 and the loop would not end.
UINT NextPowerOfTwo(UINT v) {
    UINT p = 1;
    while (p < v && p < (1u << 31)) {
        p <<= 1;
    }
    return p;
}

// A texture edge from the caller's request and the file's edge.
UINT PickEdge(UINT requested, UINT fromFile, UINT maximum, bool powerOfTwo) {
    UINT edge = requested;
    // With a file edge of 100, the default request gives 128, while D3DX_DEFAULT_NONPOW2 and
    // D3DX_FROM_FILE keep 100 unless the device insists on powers of two. Any other number is
    // taken as the wanted edge.
    if (requested == 0 || requested == D3DX_DEFAULT) {
        edge = NextPowerOfTwo(fromFile);
    } else if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE) {
        edge = fromFile;
    }
    if (powerOfTwo) {
        edge = NextPowerOfTwo(edge);
    }
    // A maximum of 0 means no known limit, which is what CapsOf yields when the caps cannot be
    // read.
    if (maximum != 0) {
        edge = std::min(edge, maximum);
    }
    return std::max(edge, 1u);
}

// Counts the levels down to 1x1 by halving the longer edge, rounding down: 256x64 gives 9, and an
// edge of 5 gives 3 (5, 2, 1).
UINT FullChain(UINT width, UINT height) {
    UINT levels = 1;
    for (UINT edge = std::max(width, height); edge > 1; edge /= 2) {
        ++levels;
    }
    return levels;
}

// Copies a level of the surface's own format and size into it.
HRESULT CopyLevel(IDirect3DSurface9* surface, const detail::ImageLevel& source, D3DFORMAT format) {
    detail::SurfaceLock lock;
    HRESULT hr = lock.Lock(surface, 0);
    if (d3d9::SUCCEEDED(hr)) {
        // The file's rows lie back to back while the surface's are `pitch` bytes apart, so they
        // are copied one by one. For compressed formats a row is a row of blocks, which is why the
        // count comes from RowCount and not from the height.
        std::size_t rowBytes = detail::RowBytes(format, source.width);
        UINT rows = detail::RowCount(format, source.height);
        for (UINT y = 0; y < rows; ++y) {
            std::memcpy(lock.bits + std::size_t(y) * lock.pitch,
                        source.bytes.data() + std::size_t(y) * rowBytes, rowBytes);
        }
        // Finish has to run here, as a staged copy is uploaded only there.
        hr = lock.Finish();
    }
    return hr;
}

// The surface of one level (one reference for the caller), or null.
using LevelSurface = std::function<IDirect3DSurface9*(UINT level)>;

// Fills levelCount levels from the file's levels of one face: levels the file holds at the size and
// format are copied, others scaled from the file's level or made from the level above.
HRESULT LoadLevels(const LevelSurface& surfaceOf, UINT levelCount,
                   const std::vector<detail::ImageLevel>& fileLevels, D3DFORMAT storage, DWORD filter,
                   DWORD mipFilter, D3DCOLOR colorKey) {
    // The pixels of the level just done, from which the next one is made when the file has no more
    // levels. It stays empty after a plain copy if the next level comes from the file.
    detail::ColorImage previous;
    for (UINT level = 0; level < levelCount; ++level) {
        IDirect3DSurface9* surface = surfaceOf(level);
        d3d9::D3DSURFACE_DESC desc{};
        // `surfaceOf` hands over a reference, so each way out of this loop body has to release it.
        if (surface == nullptr || d3d9::FAILED(surface->GetDesc(&desc))) {
            if (surface != nullptr) {
                surface->Release();
            }
            return d3d9::D3DERR_INVALIDCALL;
        }
        HRESULT hr = d3d9::D3D_OK;
        // A plain copy needs the same format and size and no colour key, since a key can change
        // pixels. `storage` is the format of the file's bytes and may differ from the surface's,
        // for instance after a fallback to A8R8G8B8.
        if (level < fileLevels.size() && storage == desc.Format && fileLevels[level].width == desc.Width &&
            fileLevels[level].height == desc.Height && colorKey == 0) {
            // The file's level as it is: compressed blocks are not compressed again.
            const detail::ImageLevel& source = fileLevels[level];
            hr = CopyLevel(surface, source, storage);
            previous = detail::ColorImage{};
            RECT all{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
            // Decoding is only worth its cost when the next level exists and has to be generated.
            // With one level in the file and nine in the texture, level 0 is copied and decoded
            // here, and levels 1 to 8 are then scaled down in turn.
            if (d3d9::SUCCEEDED(hr) && level + 1 < levelCount && level + 1 >= fileLevels.size() &&
                !detail::DecodeRect(source.bytes.data(), detail::RowBytes(storage, source.width), storage,
                                    all, previous)) {
                hr = D3DXERR_INVALIDDATA;
            }
            surface->Release();
            if (d3d9::FAILED(hr)) {
                return hr;
            }
            continue;
        }
        detail::ColorImage pixels;
        // Levels from the file are scaled with `filter`, generated ones with `mipFilter`. Bytes
        // that cannot be decoded count as invalid data, a filter that Resample rejects as an
        // invalid call.
        if (level < fileLevels.size()) {
            const detail::ImageLevel& source = fileLevels[level];
            detail::ColorImage decoded;
            RECT all{0, 0, static_cast<LONG>(source.width), static_cast<LONG>(source.height)};
            if (!detail::DecodeRect(source.bytes.data(), detail::RowBytes(storage, source.width), storage,
                                    all, decoded)) {
                hr = D3DXERR_INVALIDDATA;
            } else {
                // The key goes on before scaling, while the file's colours are still exact.
                // Generated levels need no key of their own, as they derive from keyed pixels.
                detail::ApplyColorKey(decoded, colorKey);
                if (!detail::Resample(decoded, desc.Width, desc.Height, filter, pixels)) {
                    hr = d3d9::D3DERR_INVALIDCALL;
                }
            }
        } else if (!detail::Resample(previous, desc.Width, desc.Height,
                                     mipFilter == D3DX_DEFAULT ? D3DX_FILTER_BOX : mipFilter, pixels)) {
            hr = d3d9::D3DERR_INVALIDCALL;
        }
        if (d3d9::SUCCEEDED(hr)) {
            hr = detail::WriteSurface(surface, nullptr, pixels);
        }
        surface->Release();
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        // Moved only after WriteSurface has read the pixels. The next generated level starts from
        // these values and not from the stored ones, so losses from the surface format do not add
        // up down the chain.
        previous = std::move(pixels);
    }
    return d3d9::D3D_OK;
}

// The levels of a texture to make: the request, the file's count or the full chain.
UINT PickLevels(UINT requested, UINT fromFile, UINT full) {
    // With a full chain of 9, a request for 0 gives 9, a request for 20 is cut to 9, and
    // D3DX_FROM_FILE with a file of 4 levels gives 4. A file count of 0 is treated as 1.
    return requested == 0 || requested == D3DX_DEFAULT ? full
           : requested == D3DX_FROM_FILE               ? std::min(std::max(fromFile, 1u), full)
                                                       : std::min(requested, full);
}

// The bytes of an image file of the surface (or a rectangle of it).
HRESULT EncodeSurface(D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface, const RECT* rect,
                      std::vector<std::uint8_t>& out) {
    if (surface == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    // DDS can hold the surface's format directly, so the bytes go out without conversion. The
    // other formats take the route through decoded pixels further down.
    if (format == D3DXIFF_DDS) {
        // The surface's own bytes behind the header.
        detail::SurfaceLock lock;
        HRESULT hr = lock.Lock(surface, d3d9::D3DLOCK_READONLY);
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        RECT r;
        detail::FormatInfo info;
        detail::GetFormatInfo(lock.desc.Format, info);
        // A block cannot be split without decoding it, so a compressed rectangle has to start on a
        // multiple of 4 in both directions.
        if (!detail::ResolveRect(lock.desc, rect, r) ||
            (info.compressed && (r.left % 4 != 0 || r.top % 4 != 0))) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        detail::Image image;
        image.storage = lock.desc.Format;
        detail::ImageLevel level{
            static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top), {}};
        std::size_t rowBytes = detail::RowBytes(image.storage, level.width);
        UINT rows = detail::RowCount(image.storage, level.height);
        // Offsets are in blocks for compressed formats: top 4 and left 8 with 8-byte blocks skip
        // one row and 16 bytes. For 32-bit pixels, left 3 skips 12 bytes.
        std::size_t firstRow = info.compressed ? std::size_t(r.top) / 4 : std::size_t(r.top);
        std::size_t skip = info.compressed ? std::size_t(r.left) / 4 * info.blockBytes
                                           : std::size_t(r.left) * info.bitsPerPixel / 8;
        for (UINT y = 0; y < rows; ++y) {
            // Drops the padding between surface rows, so the level's bytes end up back to back,
            // the layout CopyLevel expects when loading.
            const std::uint8_t* row = lock.bits + (firstRow + y) * lock.pitch + skip;
            level.bytes.insert(level.bytes.end(), row, row + rowBytes);
        }
        // One face with a single level, whatever texture the surface belongs to. `level` is moved
        // from and must not be used afterwards.
        image.faces.assign(1, {std::move(level)});
        return detail::WriteDds(image, out) ? d3d9::D3D_OK : d3d9::D3DERR_INVALIDCALL;
    }
    if (format != D3DXIFF_BMP && format != D3DXIFF_JPG && format != D3DXIFF_PNG) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    d3d9::D3DSURFACE_DESC desc{};
    detail::FormatInfo info;
    // The description is needed for `info.alpha`, which tells the encoder whether the surface
    // format has alpha; the decoded pixels carry four channels either way.
    if (d3d9::FAILED(surface->GetDesc(&desc)) || !detail::GetFormatInfo(desc.Format, info)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    detail::ColorImage pixels;
    HRESULT hr = detail::ReadSurface(surface, rect, pixels);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    return detail::EncodeImageFile(pixels, format, info.alpha, out) ? d3d9::D3D_OK : d3d9::D3DERR_INVALIDCALL;
}

} // namespace

namespace {

// Copies the caller's bytes; false when there are none.
bool CopyBytes(LPCVOID data, UINT size, std::vector<std::uint8_t>& out) {
    // Does the null and size checks for the in-memory entry points, which do not test the data
    // themselves.
    if (data == nullptr || size == 0) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.assign(bytes, bytes + size);
    return true;
}

// The format to make a texture of, the file's for UNKNOWN and FROM_FILE.
bool PickFormat(D3DFORMAT requested, const detail::Image& image, D3DFORMAT& format, bool& fromFile) {
    // `fromFile` is passed back because only a format the caller did not choose may later be
    // swapped for another one.
    fromFile = requested == d3d9::D3DFMT_UNKNOWN || requested == D3DFMT_FROM_FILE;
    format = fromFile ? image.info.Format : requested;
    detail::FormatInfo info;
    // False for a format that GetFormatInfo does not know, even if the device might accept it.
    return detail::GetFormatInfo(format, info);
}

d3d9::D3DCAPS9 CapsOf(IDirect3DDevice9* device) {
    d3d9::D3DCAPS9 caps{};
    // Caps that cannot be read do not stop the load. They are zeroed again in case the failed call
    // wrote part of them, and PickEdge then applies no power-of-two rule and no maximum.
    if (d3d9::FAILED(device->GetDeviceCaps(&caps))) {
        caps = d3d9::D3DCAPS9{};
    }
    return caps;
}

// The format and size of a texture made from `image`: `format`, `width` and `height` come in as asked
// (the defaults take the file's) and go out as picked, within the device's caps, compressed
// sizes rounded to whole blocks. False when no format fits.
bool PickShape(IDirect3DDevice9* device, const detail::Image& image, D3DFORMAT& format, bool& formatFromFile,
               UINT& width, UINT& height) {
    const d3d9::D3DCAPS9 caps = CapsOf(device);
    // `format` is both input and output here. That works because PickFormat takes the request by
    // value, before it writes the result.
    if (!PickFormat(format, image, format, formatFromFile)) {
        return false;
    }
    detail::FormatInfo info;
    detail::GetFormatInfo(format, info);
    const bool powerOfTwo = (caps.TextureCaps & d3d9::D3DPTEXTURECAPS_POW2) != 0;
    width = PickEdge(width, image.info.Width, caps.MaxTextureWidth, powerOfTwo);
    height = PickEdge(height, image.info.Height, caps.MaxTextureHeight, powerOfTwo);
    // Runs after the limits have been applied. An edge of 130 becomes 132, and one of 2 becomes 4.
    if (info.compressed) {
        width = (width + 3) / 4 * 4;
        height = (height + 3) / 4 * 4;
    }
    return true;
}

HRESULT CreateTextureFromBytes(IDirect3DDevice9* device, const std::vector<std::uint8_t>& bytes, UINT width,
                               UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                               IDirect3DTexture9** texture) {
    detail::Image image;
    HRESULT hr = detail::DecodeImageFile(bytes, image);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    bool formatFromFile = false;
    UINT w = width;
    UINT h = height;
    if (!PickShape(device, image, format, formatFromFile, w, h)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    // Counted from the picked size and not the file's, as rounding or the device's limits may have
    // changed the length of the chain.
    UINT levels = PickLevels(mipLevels, image.info.MipLevels, FullChain(w, h));
    IDirect3DTexture9* created = nullptr;
    hr = device->CreateTexture(w, h, levels, usage, format, pool, &created, nullptr);
    // If the device refuses the file's format, a second attempt uses A8R8G8B8, and LoadLevels then
    // converts the pixels. A format the caller asked for is not replaced; its error is returned.
    if (d3d9::FAILED(hr) && formatFromFile && format != d3d9::D3DFMT_A8R8G8B8) {
        hr = device->CreateTexture(w, h, levels, usage, d3d9::D3DFMT_A8R8G8B8, pool, &created, nullptr);
    }
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    // GetSurfaceLevel adds a reference, which LoadLevels releases. The lambda itself holds none on
    // the texture.
    auto surfaceOf = [created](UINT level) {
        IDirect3DSurface9* surface = nullptr;
        return d3d9::SUCCEEDED(created->GetSurfaceLevel(level, &surface)) ? surface : nullptr;
    };
    // Asks the texture for its level count, which can differ from the request: with automatic
    // mipmap generation it reports 1. Only the first face is used, so a cube map file gives a flat
    // texture of that face.
    hr = LoadLevels(surfaceOf, created->GetLevelCount(), image.faces[0], image.storage, filter, mipFilter,
                    colorKey);
    if (d3d9::FAILED(hr)) {
        created->Release();
        return hr;
    }
    // The outputs are filled in only once the levels are loaded, so a failed call leaves `srcInfo`
    // as it was. The reference from CreateTexture passes to the caller.
    if (srcInfo != nullptr) {
        *srcInfo = image.info;
    }
    *texture = created;
    return d3d9::D3D_OK;
}

HRESULT CreateCubeTextureFromBytes(IDirect3DDevice9* device, const std::vector<std::uint8_t>& bytes,
                                   UINT size, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                   IDirect3DCubeTexture9** texture) {
    detail::Image image;
    HRESULT hr = detail::DecodeImageFile(bytes, image);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    // The face loop below indexes 0 to 5, so any other number of faces has to be turned away
    // first.
    if (image.faces.size() != 6) {
        return D3DXERR_INVALIDDATA;
    }
    bool formatFromFile = false;
    UINT edge = size;
    // PickShape works out two edges, but cube faces are square. The one picked from the file's
    // width counts, and this one is dropped.
    UINT unused = size;
    if (!PickShape(device, image, format, formatFromFile, edge, unused)) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    UINT levels = PickLevels(mipLevels, image.info.MipLevels, FullChain(edge, edge));
    IDirect3DCubeTexture9* created = nullptr;
    hr = device->CreateCubeTexture(edge, levels, usage, format, pool, &created, nullptr);
    if (d3d9::FAILED(hr) && formatFromFile && format != d3d9::D3DFMT_A8R8G8B8) {
        hr = device->CreateCubeTexture(edge, levels, usage, d3d9::D3DFMT_A8R8G8B8, pool, &created, nullptr);
    }
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    // Stops at the first face that fails, keeping its error in `hr` for the check below. The faces
    // share the format and level count, and each builds its missing levels from its own pixels.
    for (UINT face = 0; face < 6 && d3d9::SUCCEEDED(hr); ++face) {
        auto surfaceOf = [created, face](UINT level) {
            IDirect3DSurface9* surface = nullptr;
            return d3d9::SUCCEEDED(
                       created->GetCubeMapSurface(static_cast<d3d9::D3DCUBEMAP_FACES>(face), level, &surface))
                       ? surface
                       : nullptr;
        };
        hr = LoadLevels(surfaceOf, created->GetLevelCount(), image.faces[face], image.storage, filter,
                        mipFilter, colorKey);
    }
    if (d3d9::FAILED(hr)) {
        created->Release();
        return hr;
    }
    if (srcInfo != nullptr) {
        *srcInfo = image.info;
    }
    *texture = created;
    return d3d9::D3D_OK;
}

} // namespace

HRESULT D3DXGetImageInfoFromFileW(LPCWSTR srcFile, D3DXIMAGE_INFO* srcInfo) {
    if (srcFile == nullptr || srcInfo == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    // The vectors can throw when memory runs out. Catching that here turns it into an HRESULT, so
    // the exception does not travel into a caller that expects only result codes.
    try {
        std::vector<std::uint8_t> bytes;
        if (!detail::ReadFileBytes(srcFile, bytes)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        return detail::ReadImageInfo(bytes, *srcInfo);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

// Takes a private copy of the caller's bytes, because the reader shared with the file version
// works on a vector. Null or empty data fails in CopyBytes.
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID srcData, UINT srcDataSize, D3DXIMAGE_INFO* srcInfo) {
    if (srcInfo == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        std::vector<std::uint8_t> bytes;
        if (!CopyBytes(srcData, srcDataSize, bytes)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        return detail::ReadImageInfo(bytes, *srcInfo);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* device, LPCWSTR srcFile, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                     D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                     IDirect3DTexture9** texture) {
    (void)palette;
    // Cleared before the other checks, so the caller finds null after any returned error, bad
    // arguments included.
    if (texture != nullptr) {
        *texture = nullptr;
    }
    if (device == nullptr || srcFile == nullptr || texture == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        std::vector<std::uint8_t> bytes;
        if (!detail::ReadFileBytes(srcFile, bytes)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        // From here on a file and a block of memory are treated alike. The palette is ignored.
        return CreateTextureFromBytes(device, bytes, width, height, mipLevels, usage, format, pool, filter,
                                      mipFilter, colorKey, srcInfo, texture);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                            UINT width, UINT height, UINT mipLevels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                            D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            IDirect3DTexture9** texture) {
    (void)palette;
    if (texture != nullptr) {
        *texture = nullptr;
    }
    // `srcData` is not tested here because CopyBytes rejects null or empty data.
    if (device == nullptr || texture == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        std::vector<std::uint8_t> bytes;
        if (!CopyBytes(srcData, srcDataSize, bytes)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        return CreateTextureFromBytes(device, bytes, width, height, mipLevels, usage, format, pool, filter,
                                      mipFilter, colorKey, srcInfo, texture);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

// Like the flat version, but with one `size` for both edges, and the data must hold six faces.
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                                UINT size, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                                PALETTEENTRY* palette, IDirect3DCubeTexture9** texture) {
    (void)palette;
    if (texture != nullptr) {
        *texture = nullptr;
    }
    if (device == nullptr || texture == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        std::vector<std::uint8_t> bytes;
        if (!CopyBytes(srcData, srcDataSize, bytes)) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        return CreateCubeTextureFromBytes(device, bytes, size, mipLevels, usage, format, pool, filter,
                                          mipFilter, colorKey, srcInfo, texture);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

HRESULT D3DXSaveSurfaceToFileW(LPCWSTR destFile, D3DXIMAGE_FILEFORMAT destFormat,
                               IDirect3DSurface9* srcSurface, const PALETTEENTRY* srcPalette,
                               const RECT* srcRect) {
    (void)srcPalette;
    if (destFile == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        std::vector<std::uint8_t> bytes;
        // Encoding finishes in memory before the file is touched, so a surface that cannot be read
        // or encoded leaves an existing file as it was. A null surface is rejected inside
        // EncodeSurface.
        HRESULT hr = EncodeSurface(destFormat, srcSurface, srcRect, bytes);
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        return detail::WriteFileBytes(destFile, bytes) ? d3d9::D3D_OK : d3d9::D3DERR_INVALIDCALL;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

HRESULT D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* destBuf, D3DXIMAGE_FILEFORMAT destFormat,
                                      IDirect3DSurface9* srcSurface, const PALETTEENTRY* srcPalette,
                                      const RECT* srcRect) {
    (void)srcPalette;
    if (destBuf == nullptr) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    *destBuf = nullptr;
    try {
        std::vector<std::uint8_t> bytes;
        HRESULT hr = EncodeSurface(destFormat, srcSurface, srcRect, bytes);
        if (d3d9::FAILED(hr)) {
            return hr;
        }
        *destBuf = detail::CreateBufferFrom(bytes.data(), bytes.size());
        // A null buffer is reported as lack of memory, since the encoding has already succeeded by
        // this point.
        return *destBuf != nullptr ? d3d9::D3D_OK : d3d9::E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

} // namespace d3dx
