/*
 * Implements flat, cube and volume textures in two layers. A holder owns the native Direct3D
 * texture with its size, format, usage and pool; handles share a holder by reference count, and
 * the last handle to go deletes it. Holders try to make the native texture in their constructor,
 * and a failed try leaves a null pointer that later calls test for. Cube faces and volume slices
 * are views that live inside their holder and reach the native texture through it, so they must
 * not outlive it. Formats come from tables of fallbacks, of which the first one the device accepts
 * is taken.
 */
#include "render/d3d9/D3D9Texture.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileWriteStream.h"
#include "platform/d3dx9/D3DX9.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderXml.h"

#include <algorithm>

using namespace d3d9;

namespace {

// Bytes in front of the pixels of a DDS image.
constexpr std::size_t DDS_HEADER_BYTES = 128;

RECT ToRect(const IntRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// The device's Direct3D device, or null without one.
IDirect3DDevice9* D3D9TextureNativeDevice(const D3D9Video* device) {
    return device != nullptr ? device->device : nullptr;
}

// The level count SetLOD clamps to: the stored one, or the native texture's for a full chain.
std::int64_t LodLevels(std::uint32_t stored, IDirect3DBaseTexture9* texture) {
    return stored != 0 ? stored : texture->GetLevelCount();
}

// Keeps the level within the chain. A full chain of a 256x256 texture has 9 levels, so the last is
// 8 and a request for 20 sets 8. With a single level there is nothing to choose and the call is
// skipped.
void SetClampedLod(IDirect3DBaseTexture9* texture, std::uint32_t stored, std::uint32_t lod) {
    if (texture == nullptr) {
        return;
    }
    const std::int64_t last = LodLevels(stored, texture) - 1;
    if (last > 0) {
        // Compared in 64 bits, so that a huge unsigned level stays huge and is clamped instead of
        // turning negative.
        texture->SetLOD(static_cast<DWORD>(std::min(static_cast<std::int64_t>(lod), last)));
    }
}

// Converts the source memory into the whole of the surface.
void LoadSurface(IDirect3DSurface9* surface, const IntRect& sourceRect, const LockedRect& source,
                 PixelFormat sourceFormat, DWORD filter) {
    // Takes over the caller's reference on the surface: it is released below whether the
    // conversion worked or not, and the caller must not release it again.
    if (surface == nullptr) {
        return;
    }
    const RECT rect = ToRect(sourceRect);
    // The null destination rectangle means the whole surface, so a source rectangle of another
    // size is scaled with the given filter. A negative pitch is passed as 0.
    d3dx::D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, source.bits,
                                    static_cast<D3DFORMAT>(ToD3DFormat(sourceFormat)),
                                    static_cast<UINT>(std::max(source.pitch, 0)), nullptr, &rect, filter, 0);
    surface->Release();
}

// A wanted format and the formats tried for it, in order (unused entries are D3DFMT_UNKNOWN).
struct FormatChain {
    PixelFormat wanted;
    // Entries left out of an initialiser are zero, which is D3DFMT_UNKNOWN; FirstAccepted passes
    // over them.
    std::array<D3DFORMAT, 6> formats;
};

// The wanted format itself heads its chain, except for PIXEL_A8, which tries L8 before A8. Later
// entries can differ in channels, precision and pixel size, so callers have to work with the
// format returned, not the one they wanted.
constexpr FormatChain TEXTURE_CHAINS[] = {
    {PIXEL_R8G8B8, {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_R5G6B5}},
    {PIXEL_A8R8G8B8, {D3DFMT_A8R8G8B8, D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_A4R4G4B4, D3DFMT_DXT1}},
    {PIXEL_X8R8G8B8, {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_R5G6B5}},
    {PIXEL_A8, {D3DFMT_L8, D3DFMT_A8}},
    {PIXEL_A2R10G10B10, {D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8}},
    {PIXEL_A16B16G16R16, {D3DFMT_A16B16G16R16, D3DFMT_A8R8G8B8}},
    {PIXEL_D32, {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16}},
    {PIXEL_D24S8, {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16}},
    {PIXEL_D16, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}},
    {PIXEL_R16F, {D3DFMT_R16F, D3DFMT_R32F, D3DFMT_L16, D3DFMT_L8, D3DFMT_A8, D3DFMT_A8R8G8B8}},
    {PIXEL_R32F, {D3DFMT_R32F, D3DFMT_R16F, D3DFMT_L16, D3DFMT_L8, D3DFMT_A8, D3DFMT_A8R8G8B8}},
    {PIXEL_A16B16G16R16F, {D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
    {PIXEL_A32B32G32R32F, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
    {PIXEL_DXT1, {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5}},
    {PIXEL_DXT3, {D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
    {PIXEL_DXT5, {D3DFMT_DXT5, D3DFMT_DXT3, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
};

// A shorter table than the one for textures, without D24X8. A wanted D24S8 can end as D32 or D16,
// which have no stencil bits.
constexpr FormatChain DEPTH_STENCIL_CHAINS[] = {
    {PIXEL_D32, {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D16}},
    {PIXEL_D24S8, {D3DFMT_D24S8, D3DFMT_D32, D3DFMT_D16}},
    {PIXEL_D16, {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D32}},
};

// The first format of the wanted one's chain that `accepts`; D3DFMT_UNKNOWN without one.
template <std::size_t N, class Accepts>
D3DFORMAT FirstAccepted(const FormatChain (&chains)[N], PixelFormat wanted, Accepts accepts) {
    for (const FormatChain& chain : chains) {
        if (chain.wanted != wanted) {
            continue;
        }
        // Order decides, not closeness: for PIXEL_A16B16G16R16F on a device that refuses the
        // 16-bit float format, the 32-bit one is returned if it is accepted.
        for (D3DFORMAT format : chain.formats) {
            if (format != D3DFMT_UNKNOWN && accepts(format)) {
                return format;
            }
        }
    }
    return D3DFMT_UNKNOWN;
}

} // namespace

// Usage and resource type are part of the question put to the device, so the same wanted format
// can give different answers for, say, a render target and a plain texture.
D3DFORMAT ChooseTextureFormat(D3D9Video& device, DWORD usage, D3DRESOURCETYPE type, PixelFormat wanted) {
    return FirstAccepted(TEXTURE_CHAINS, wanted, [&](D3DFORMAT format) {
        return SUCCEEDED(device.CheckFormat(usage, type, format));
    });
}

// A depth format has to pass twice: as a depth-stencil surface on this device, and in combination
// with the render target's format. The second check is made only when the first succeeds.
D3DFORMAT ChooseDepthStencilFormat(D3D9Video& device, D3DFORMAT renderTargetFormat, PixelFormat wanted) {
    return FirstAccepted(DEPTH_STENCIL_CHAINS, wanted, [&](D3DFORMAT format) {
        return SUCCEEDED(device.CheckFormat(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format)) &&
               SUCCEEDED(device.CheckDepthStencilMatch(renderTargetFormat, format));
    });
}

// ---- Holders -------------------------------------------------------------------------------------

D3D9TextureData::D3D9TextureData(D3D9Video* owner, D3DFORMAT textureFormat, DWORD textureUsage,
                                 D3DPOOL texturePool)
    : format(textureFormat), usage(textureUsage), pool(texturePool), device(owner) {}

// The derived destructor has already run and released the native texture, so RemoveTexture can use
// this pointer only as a base object, not as a flat, cube or volume holder.
D3D9TextureData::~D3D9TextureData() {
    if (device != nullptr) {
        device->RemoveTexture(this);
    }
}

// Two sizes are kept: the image size that handles report as width and height, and the allocated
// size that the native texture is created with.
D3D9FlatTextureData::D3D9FlatTextureData(D3D9Video* owner, std::int32_t width, std::int32_t height,
                                         std::int32_t allocatedWidth, std::int32_t allocatedHeight,
                                         std::uint32_t levels, D3DFORMAT textureFormat, DWORD textureUsage,
                                         D3DPOOL texturePool)
    : D3D9TextureData(owner, textureFormat, textureUsage, texturePool), imageWidth(width),
      imageHeight(height), allocWidth(allocatedWidth), allocHeight(allocatedHeight), levelCount(levels) {
    CreateNative();
}

D3D9FlatTextureData::~D3D9FlatTextureData() {
    ReleaseNative();
}

void D3D9FlatTextureData::ReleaseNative() {
    if (texture != nullptr) {
        texture->Release();
        texture = nullptr;
    }
}

// Overwrites the texture pointer without releasing what it held, so ReleaseNative has to come
// first when a texture exists.
void D3D9FlatTextureData::CreateNative() {
    IDirect3DDevice9* native = D3D9TextureNativeDevice(device);
    // Starting from a failure code sends a missing device down the same path as a refused
    // creation.
    HRESULT hr = D3DERR_INVALIDCALL;
    if (native != nullptr) {
        // Default-pool textures need video memory at once, so managed resources, which Direct3D
        // can bring back from their system copies, are evicted to make room.
        if (pool == D3DPOOL_DEFAULT) {
            native->EvictManagedResources();
        }
        hr = native->CreateTexture(static_cast<UINT>(allocWidth), static_cast<UINT>(allocHeight), levelCount,
                                   usage, format, pool, &texture, nullptr);
    }
    if (SUCCEEDED(hr)) {
        LogDebug("D3D9Video: Texture created W=%d, H=%d, M=%d", allocWidth, allocHeight, levelCount);
    } else {
        // Null is how the rest of the code, IsValid included, recognises a texture that could not
        // be made.
        texture = nullptr;
        LogPrintf("D3D9Video: Failed creating texture W=%d, H=%d, M=%d", allocWidth, allocHeight, levelCount);
    }
}

// The surface returned carries a reference that the caller has to release; null means no texture
// or no such surface.
IDirect3DSurface9* D3D9FlatTextureData::GetLevel0() const {
    IDirect3DSurface9* surface = nullptr;
    if (texture == nullptr || FAILED(texture->GetSurfaceLevel(0, &surface))) {
        return nullptr;
    }
    return surface;
}

// Writes BMP data whatever extension the name has. An image of 300x200 in an allocation of 512x256
// is saved as 300x200, without the padding.
void D3D9FlatTextureData::Save(const WString& fileName) {
    IDirect3DSurface9* surface = GetLevel0();
    if (surface == nullptr) {
        return;
    }
    // The image rectangle, within the allocated level.
    const RECT rect = {0, 0, std::min(imageWidth, allocWidth), std::min(imageHeight, allocHeight)};
    SaveSurfaceToFile(fileName, d3dx::D3DXIFF_BMP, surface, &rect, false);
    surface->Release();
}

void D3D9FlatTextureData::SetLOD(std::uint32_t lod) {
    SetClampedLod(texture, levelCount, lod);
}

D3D9CubeTextureData::D3D9CubeTextureData(D3D9Video* owner, std::int32_t edgeLength, std::uint32_t levels,
                                         D3DFORMAT textureFormat, DWORD textureUsage, D3DPOOL texturePool)
    : D3D9TextureData(owner, textureFormat, textureUsage, texturePool), edge(edgeLength), levelCount(levels) {
    CreateNative();
}

D3D9CubeTextureData::~D3D9CubeTextureData() {
    // Faces can be bound on their own and are part of this object, so the device has to drop its
    // pointers to them before their memory goes.
    if (device != nullptr) {
        for (D3D9CubeFace& view : faces) {
            device->ForgetBindings(static_cast<VideoResource*>(&view));
        }
    }
    ReleaseNative();
}

void D3D9CubeTextureData::ReleaseNative() {
    if (texture != nullptr) {
        texture->Release();
        texture = nullptr;
    }
}

// As with the flat holder, an existing texture has to be released before this is called.
void D3D9CubeTextureData::CreateNative() {
    IDirect3DDevice9* native = D3D9TextureNativeDevice(device);
    HRESULT hr = D3DERR_INVALIDCALL;
    if (native != nullptr) {
        hr = native->CreateCubeTexture(static_cast<UINT>(edge), levelCount, usage, format, pool, &texture,
                                       nullptr);
    }
    if (SUCCEEDED(hr)) {
        LogDebug("D3D9Video: Cube texture created");
    } else {
        texture = nullptr;
        LogError("D3D9Video: Failed creating cube texture");
    }
    // Done even when creation failed: the views then lead to a holder without a texture, which
    // their methods test for. Repeating it on a later creation changes nothing.
    for (std::uint32_t i = 0; i < faces.size(); ++i) {
        faces[i].owner = this;
        faces[i].face = i;
    }
}

void D3D9CubeTextureData::Save(const WString& fileName) {
    if (texture == nullptr) {
        return;
    }
    // The face number goes in front of the extension: sky.bmp becomes sky_0.bmp, sky_1.bmp and so
    // on, and a name without a dot just gets the number appended. The data is BMP in each case.
    const std::size_t dot = fileName.rfind(u'.');
    const WString base = dot == WString::npos ? fileName : fileName.substr(0, dot);
    const WString extension = dot == WString::npos ? WString() : fileName.substr(dot);
    const RECT rect = {0, 0, edge, edge};
    for (std::uint32_t face = 0; face < faces.size(); ++face) {
        IDirect3DSurface9* surface = nullptr;
        // A face that cannot be fetched is skipped, and the others are still written.
        if (FAILED(texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface))) {
            continue;
        }
        SaveSurfaceToFile(Format("%s_%d%s", base, face, extension), d3dx::D3DXIFF_BMP, surface, &rect, false);
        surface->Release();
    }
}

void D3D9CubeTextureData::SetLOD(std::uint32_t lod) {
    SetClampedLod(texture, levelCount, lod);
}

D3D9VolumeTextureData::D3D9VolumeTextureData(D3D9Video* owner, std::int32_t volumeWidth,
                                             std::int32_t volumeHeight, std::int32_t volumeDepth,
                                             std::uint32_t levels, D3DFORMAT textureFormat,
                                             DWORD textureUsage, D3DPOOL texturePool)
    : D3D9TextureData(owner, textureFormat, textureUsage, texturePool), width(volumeWidth),
      height(volumeHeight), depth(volumeDepth), levelCount(levels) {
    CreateNative();
    // The device bounds the depth of what it could make; a texture it refused has no slices.
    if (texture != nullptr && depth > 0) {
        // Slices are allocated one by one and the list is sized only here, so a pointer handed out
        // by GetSlice stays good for as long as the holder lives.
        slices.resize(static_cast<std::size_t>(depth));
        for (std::size_t i = 0; i < slices.size(); ++i) {
            slices[i] = std::make_unique<D3D9VolumeSlice>();
            slices[i]->owner = this;
            slices[i]->slice = static_cast<std::uint32_t>(i);
        }
    }
}

D3D9VolumeTextureData::~D3D9VolumeTextureData() {
    ReleaseNative();
}

void D3D9VolumeTextureData::ReleaseNative() {
    if (texture != nullptr) {
        texture->Release();
        texture = nullptr;
    }
}

// Called from the constructor before the slices are made, since their number depends on whether
// this succeeded.
void D3D9VolumeTextureData::CreateNative() {
    IDirect3DDevice9* native = D3D9TextureNativeDevice(device);
    HRESULT hr = D3DERR_INVALIDCALL;
    if (native != nullptr) {
        hr = native->CreateVolumeTexture(static_cast<UINT>(width), static_cast<UINT>(height),
                                         static_cast<UINT>(depth), levelCount, usage, format, pool, &texture,
                                         nullptr);
    }
    if (SUCCEEDED(hr)) {
        LogDebug("D3D9Video: Volume texture created");
    } else {
        texture = nullptr;
        LogError("D3D9Video: Failed creating volume texture");
    }
}

// The level is passed on as given, without the clamping done for flat and cube textures.
void D3D9VolumeTextureData::SetLOD(std::uint32_t lod) {
    if (texture != nullptr) {
        texture->SetLOD(lod);
    }
}

// ---- Face and slice views ------------------------------------------------------------------------

void D3D9CubeFace::Save(const WString& fileName) {
    // Saves the face as an uncompressed 24-bit TGA. The pixels are first taken as a DDS image in
    // memory, then written row by row behind an 18-byte header. When a step before the writing
    // fails, no file is opened.
    if (owner == nullptr || owner->texture == nullptr) {
        return;
    }
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(owner->texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface))) {
        return;
    }
    d3dx::ID3DXBuffer* image = nullptr;
    const HRESULT hr =
        d3dx::D3DXSaveSurfaceToFileInMemory(&image, d3dx::D3DXIFF_DDS, surface, nullptr, nullptr);
    // The image is a copy in memory, so the surface is no longer needed, whether or not the copy
    // succeeded.
    surface->Release();
    if (FAILED(hr) || image == nullptr) {
        return;
    }
    const auto edge = static_cast<std::size_t>(std::max(owner->edge, 0));
    // 32-bit formats give 4 and 16-bit ones 2; a result below 3 is turned away by the next check.
    const std::size_t bytesPerPixel = GetBitsPerPixel(GetFormat()) / 8;
    const auto* bytes = static_cast<const std::uint8_t*>(image->GetBufferPointer());
    // Three bytes of every pixel are written, so a pixel must have them and the image all of its pixels.
    if (bytesPerPixel < 3 || edge > 0xFFFF ||
        image->GetBufferSize() < DDS_HEADER_BYTES + edge * edge * bytesPerPixel) {
        image->Release();
        return;
    }
    FileWriteStream file(fileName);
    if (file.IsOpen()) {
        std::uint8_t header[18] = {};
        header[2] = 2; // uncompressed true colour
        // Width and height are stored low byte first: an edge of 512 (0x0200) is written as 0x00,
        // 0x02.
        header[12] = static_cast<std::uint8_t>(edge);
        header[13] = static_cast<std::uint8_t>(edge >> 8);
        header[14] = static_cast<std::uint8_t>(edge);
        header[15] = static_cast<std::uint8_t>(edge >> 8);
        header[16] = 24;
        file.WriteBytes(header, sizeof header);
        std::vector<std::uint8_t> row(edge * 3);
        // The header leaves the origin at the bottom left, so the last row has to be written
        // first. Testing before the decrement lets the unsigned counter run 3, 2, 1, 0 for an edge
        // of 4, and not at all for 0.
        for (std::size_t y = edge; y-- > 0;) {
            const std::uint8_t* source = bytes + DDS_HEADER_BYTES + y * edge * bytesPerPixel;
            for (std::size_t x = 0; x < edge; ++x) {
                // In the 8-bit RGB formats of Direct3D the bytes lie in memory as blue, green,
                // red, which is also the TGA order; a fourth byte is dropped.
                std::copy_n(source + x * bytesPerPixel, 3, row.data() + x * 3);
            }
            file.WriteBytes(row.data(), static_cast<std::uint32_t>(row.size()));
        }
    }
    image->Release();
}

float D3D9CubeFace::GetWidth() const {
    return owner != nullptr ? static_cast<float>(owner->edge) : 0.0f;
}

float D3D9CubeFace::GetHeight() const {
    return GetWidth();
}

PixelFormat D3D9CubeFace::GetFormat() const {
    return owner != nullptr ? FromD3DFormat(owner->format) : PIXEL_NONE;
}

// An empty result means the lock failed or there is no texture, so callers have to test the
// pointer. After a successful lock, Unlock must follow with the same level; the pointer is valid
// only until then.
LockedRect D3D9CubeFace::Lock(const IntRect& rect, std::uint32_t level) {
    if (owner == nullptr || owner->texture == nullptr) {
        return {};
    }
    const RECT r = ToRect(rect);
    D3DLOCKED_RECT locked{};
    if (FAILED(owner->texture->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &locked, &r, 0))) {
        return {};
    }
    return {locked.pBits, locked.Pitch};
}

void D3D9CubeFace::Unlock(std::uint32_t level) {
    if (owner != nullptr && owner->texture != nullptr) {
        owner->texture->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
    }
}

// Fills the whole level of this face from the source rectangle, scaling if the sizes differ.
// LoadSurface releases the surface obtained here.
void D3D9CubeFace::WritePixels(const IntRect& sourceRect, std::uint32_t level, const LockedRect& source,
                               PixelFormat sourceFormat) {
    if (owner == nullptr || owner->texture == nullptr) {
        return;
    }
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(owner->texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface))) {
        LoadSurface(surface, sourceRect, source, sourceFormat, d3dx::D3DX_FILTER_TRIANGLE);
    }
}

float D3D9VolumeSlice::GetWidth() const {
    return owner != nullptr ? static_cast<float>(owner->width) : 0.0f;
}

float D3D9VolumeSlice::GetHeight() const {
    return owner != nullptr ? static_cast<float>(owner->height) : 0.0f;
}

PixelFormat D3D9VolumeSlice::GetFormat() const {
    return owner != nullptr ? FromD3DFormat(owner->format) : PIXEL_NONE;
}

// ---- Handles ---------------------------------------------------------------------------------------

namespace {

// A handle leaves the device's texture table, then drops its reference; the last one deletes the holder.
template <class Handle, class Holder>
void ReleaseHolder(Handle* handle, Holder*& holder) {
    // The device is told while the holder still exists, because the holder may be deleted just
    // below. The device pointer is null once the device is gone, and then there is no table left
    // to update.
    if (holder->device != nullptr) {
        holder->device->ForgetTexture(handle);
        holder->device->ForgetBindings(static_cast<VideoResource*>(handle));
    }
    // With two handles the first release brings the count from 2 to 1 and the holder stays; the
    // second brings it to 0 and deletes it, which releases the native texture too.
    if (--holder->referenceCount <= 0) {
        delete holder;
    }
    // The parameter is a reference to the handle's own member, so this clears the handle's pointer
    // to a holder that may be gone.
    holder = nullptr;
}

} // namespace

// The holder must not be null: this line and the methods below use it untested. What they do test
// is the native texture inside it.
D3D9FlatTexture::D3D9FlatTexture(D3D9FlatTextureData* holder) : data(holder) {
    ++data->referenceCount;
}

D3D9FlatTexture::~D3D9FlatTexture() {
    ReleaseHolder(this, data);
}

void D3D9FlatTexture::Save(const WString& fileName) {
    data->Save(fileName);
}

// One option string carries both the file format and the timing. When it ends in Immediate, in
// upper or lower case, the file is written during this call; otherwise the save is queued.
void D3D9FlatTexture::SaveImage(const WString& fileName, const WString& options) {
    const std::uint32_t fileFormat = ImageFileFormatOf(options);
    if (EndsWithNoCase(options, u"Immediate")) {
        IDirect3DSurface9* surface = data->GetLevel0();
        if (surface != nullptr) {
            // The same clamped image rectangle as in the holder's Save, but written in the file
            // format asked for instead of always BMP.
            const RECT rect = {0, 0, std::min(data->imageWidth, data->allocWidth),
                               std::min(data->imageHeight, data->allocHeight)};
            SaveSurfaceToFile(fileName, fileFormat, surface, &rect, false);
            surface->Release();
        }
        return;
    }
    QueueTextureSave(*this, fileName, fileFormat, 64, 2, true);
}

// Always queued; there is no immediate path here as there is in SaveImage.
void D3D9FlatTexture::SaveAs(const WString& fileName, const WString& fileFormat) {
    QueueTextureSave(*this, fileName, ImageFileFormatOf(fileFormat), 2, 1, false);
}

// Only the size of the rectangle is used, cut to whole pixels: left 10.5 and right 110.25 give a
// width of 99. The change shows in all handles of this holder, while the native texture keeps its
// allocated size. No limit is applied here, which is why saving clamps the rectangle.
void D3D9FlatTexture::SetImageRect(const FloatRect& rect) {
    data->imageWidth = static_cast<std::int32_t>(rect.right - rect.left);
    data->imageHeight = static_cast<std::int32_t>(rect.bottom - rect.top);
}

float D3D9FlatTexture::GetAllocWidth() const {
    return static_cast<float>(data->allocWidth);
}

float D3D9FlatTexture::GetAllocHeight() const {
    return static_cast<float>(data->allocHeight);
}

Vec2 D3D9FlatTexture::GetAllocSize() const {
    return {GetAllocWidth(), GetAllocHeight()};
}

// The size of the image, which can be smaller than the allocated texture; use GetAllocWidth when
// working out texture coordinates.
float D3D9FlatTexture::GetWidth() const {
    return static_cast<float>(data->imageWidth);
}

float D3D9FlatTexture::GetHeight() const {
    return static_cast<float>(data->imageHeight);
}

Vec2 D3D9FlatTexture::GetSize() const {
    return {GetWidth(), GetHeight()};
}

// The count as it was requested: 0 stands for a full chain and is not replaced by the real number
// of levels.
std::uint32_t D3D9FlatTexture::GetLevelCount() const {
    return data->levelCount;
}

void D3D9FlatTexture::Preload() {
    if (data->texture != nullptr) {
        data->texture->PreLoad();
    }
}

// The name is kept in the holder, so handles that share it share the name as well.
void D3D9FlatTexture::SetName(const WString& textureName) {
    data->name = textureName;
    LogDebug("FlatTexture named %s created", textureName);
}

WString D3D9FlatTexture::GetName() const {
    return data->GetName();
}

PixelFormat D3D9FlatTexture::GetFormat() const {
    return FromD3DFormat(data->format);
}

// Level and rectangle go to Direct3D unchecked, and a refusal comes back as an empty result. The
// pointer returned is that of the rectangle's top left pixel, and rows lie Pitch bytes apart,
// which can be more than their width needs.
LockedRect D3D9FlatTexture::Lock(const IntRect& rect, std::uint32_t level) {
    if (data->texture == nullptr) {
        return {};
    }
    const RECT r = ToRect(rect);
    D3DLOCKED_RECT locked{};
    if (FAILED(data->texture->LockRect(level, &locked, &r, 0))) {
        return {};
    }
    return {locked.pBits, locked.Pitch};
}

void D3D9FlatTexture::Unlock(std::uint32_t level) {
    if (data->texture != nullptr) {
        data->texture->UnlockRect(level);
    }
}

void D3D9FlatTexture::LoadFile(const WString& path) {
    IDirect3DDevice9* native = D3D9TextureNativeDevice(data->device);
    if (native == nullptr) {
        return;
    }
    // Through the file providers, so that images inside the archives load as well.
    const std::string bytes = ReadWholeFile(path);
    IDirect3DTexture9* loaded = nullptr;
    // Width and height come from the file, rounded up to powers of two, with a full mip chain; the
    // pixel format stays that of the holder.
    const HRESULT hr = d3dx::D3DXCreateTextureFromFileInMemoryEx(
        native, bytes.data(), static_cast<UINT>(bytes.size()), d3dx::D3DX_DEFAULT, d3dx::D3DX_DEFAULT,
        d3dx::D3DX_DEFAULT, 0, data->format, D3DPOOL_MANAGED, d3dx::D3DX_DEFAULT, d3dx::D3DX_DEFAULT, 0,
        nullptr, nullptr, &loaded);
    // A file that cannot be read leaves the texture as it was.
    if (SUCCEEDED(hr) && loaded != nullptr) {
        // The old texture is released only once the new one exists. The exchange happens in the
        // holder, so clones of this handle show the new image too.
        data->ReleaseNative();
        data->texture = loaded;
    }
}

// Colours level 0 alone; smaller mip levels keep their contents. A null rectangle fills the whole
// level.
void D3D9FlatTexture::Fill(const IntRect* rect, const Colour4& colour) {
    IDirect3DDevice9* native = D3D9TextureNativeDevice(data->device);
    IDirect3DSurface9* surface = data->GetLevel0();
    if (native == nullptr || surface == nullptr) {
        // GetLevel0 may have succeeded although there is no device, and its reference still has to
        // be given back.
        if (surface != nullptr) {
            surface->Release();
        }
        return;
    }
    RECT r{};
    if (rect != nullptr) {
        r = ToRect(*rect);
    }
    native->ColorFill(surface, rect != nullptr ? &r : nullptr, ToD3DColour(colour));
    surface->Release();
}

void D3D9FlatTexture::WritePixels(const IntRect& sourceRect, std::uint32_t level, const LockedRect& source,
                                  PixelFormat sourceFormat) {
    if (data->texture == nullptr) {
        return;
    }
    IDirect3DSurface9* surface = nullptr;
    // Goes through the surface of the level and leaves its release to LoadSurface. The box filter
    // averages pixels when the source is larger than the level.
    if (SUCCEEDED(data->texture->GetSurfaceLevel(level, &surface))) {
        LoadSurface(surface, sourceRect, source, sourceFormat, d3dx::D3DX_FILTER_BOX);
    }
}

void D3D9FlatTexture::ComputeNormalMap(VideoResource* source) {
    // The source may be a view, so its underlying texture is asked for. Only a flat texture
    // qualifies, because the cast below relies on the kind; sourceData being set also proves that
    // source is not null.
    D3D9TextureData* sourceData = source != nullptr ? TextureDataOf(source->GetTexture()) : nullptr;
    IDirect3DTexture9* sourceTexture = nullptr;
    if (sourceData != nullptr && source->GetTexture()->kind == RESOURCE_FLAT_TEXTURE) {
        sourceTexture = static_cast<D3D9FlatTextureData*>(sourceData)->texture;
    }
    // The red channel of the source serves as the height, scaled by 100. A missing target, an
    // unsuitable source and a failure in D3DX all end in the same log line.
    if (data->texture == nullptr || sourceTexture == nullptr ||
        FAILED(d3dx::D3DXComputeNormalMap(data->texture, sourceTexture, nullptr, 0, d3dx::D3DX_CHANNEL_RED,
                                          100.0f))) {
        LogPrintf("Failed generating normalmap");
    }
}

// Copies the handle, not the pixels: both handles show the same native texture, and the
// constructor adds the reference. The sampler settings are copied by value, so each handle can
// change its own afterwards. The clone is made with new.
VideoResource* D3D9FlatTexture::Clone() {
    auto* clone = new D3D9FlatTexture(data);
    static_cast<SamplerSettings&>(*clone) = static_cast<const SamplerSettings&>(*this);
    // With a single level there are no mip levels to filter between. A full chain is stored as 0
    // and so keeps its filter.
    if (GetLevelCount() == 1) {
        clone->mipFilter = 0;
    }
    return clone;
}

bool D3D9FlatTexture::IsValid() const {
    return data->texture != nullptr;
}

// Does the same as Save, BMP format included.
void D3D9FlatTexture::SaveSurface(const WString& fileName) {
    data->Save(fileName);
}

D3D9CubeTexture::D3D9CubeTexture(D3D9CubeTextureData* holder) : data(holder) {
    ++data->referenceCount;
}

D3D9CubeTexture::~D3D9CubeTexture() {
    ReleaseHolder(this, data);
}

// Faces are square, so one edge length answers for both width and height.
float D3D9CubeTexture::GetWidth() const {
    return static_cast<float>(data->edge);
}

float D3D9CubeTexture::GetHeight() const {
    return static_cast<float>(data->edge);
}

Vec2 D3D9CubeTexture::GetSize() const {
    return {GetWidth(), GetHeight()};
}

// Also the stored count, with 0 for a full chain.
std::uint32_t D3D9CubeTexture::GetLevelCount() const {
    return data->levelCount;
}

void D3D9CubeTexture::Preload() {
    if (data->texture != nullptr) {
        data->texture->PreLoad();
    }
}

void D3D9CubeTexture::SetName(const WString& textureName) {
    data->name = textureName;
    LogDebug("CubeTexture named %s created", textureName);
}

WString D3D9CubeTexture::GetName() const {
    return data->GetName();
}

// Works like the flat version: a file that cannot be read or decoded leaves the old texture in
// place.
void D3D9CubeTexture::LoadFile(const WString& path) {
    IDirect3DDevice9* native = D3D9TextureNativeDevice(data->device);
    if (native == nullptr) {
        return;
    }
    const std::string bytes = ReadWholeFile(path);
    IDirect3DCubeTexture9* loaded = nullptr;
    const HRESULT hr = d3dx::D3DXCreateCubeTextureFromFileInMemoryEx(
        native, bytes.data(), static_cast<UINT>(bytes.size()), d3dx::D3DX_DEFAULT, d3dx::D3DX_DEFAULT, 0,
        data->format, D3DPOOL_MANAGED, d3dx::D3DX_DEFAULT, d3dx::D3DX_DEFAULT, 0, nullptr, nullptr, &loaded);
    if (SUCCEEDED(hr) && loaded != nullptr) {
        // The face views point to the holder and not to the native texture, so they stay right
        // after the exchange.
        data->ReleaseNative();
        data->texture = loaded;
    }
}

PixelFormat D3D9CubeTexture::GetFormat() const {
    return FromD3DFormat(data->format);
}

void D3D9CubeTexture::SaveSurface(const WString& fileName) {
    data->Save(fileName);
}

// The face belongs to the holder: callers must not delete it or use it after the last handle has
// gone. An index out of range gives null.
VideoResource* D3D9CubeTexture::GetFace(std::uint32_t index) {
    return index < data->faces.size() ? &data->faces[index] : nullptr;
}

D3D9VolumeTexture::D3D9VolumeTexture(D3D9VolumeTextureData* holder) : data(holder) {
    ++data->referenceCount;
}

D3D9VolumeTexture::~D3D9VolumeTexture() {
    ReleaseHolder(this, data);
}

float D3D9VolumeTexture::GetWidth() const {
    return static_cast<float>(data->width);
}

float D3D9VolumeTexture::GetHeight() const {
    return static_cast<float>(data->height);
}

void D3D9VolumeTexture::Preload() {
    if (data->texture != nullptr) {
        data->texture->PreLoad();
    }
}

PixelFormat D3D9VolumeTexture::GetFormat() const {
    return FromD3DFormat(data->format);
}

// The depth that was asked for, with negative values as 0. It does not depend on the native
// texture, so it can be 4 while GetSlice(0) returns null because creation failed.
std::uint32_t D3D9VolumeTexture::GetDepth() const {
    return static_cast<std::uint32_t>(std::max(data->depth, 0));
}

// As with cube faces, the slice stays the property of the holder.
VideoResource* D3D9VolumeTexture::GetSlice(std::uint32_t index) {
    return index < data->slices.size() ? data->slices[index].get() : nullptr;
}

// The casts are unchecked, so kind has to agree with the real class of the object. Any other kind,
// like a null pointer, gives null, and callers have to expect that.
D3D9TextureData* TextureDataOf(VideoResource* texture) {
    if (texture == nullptr) {
        return nullptr;
    }
    switch (texture->kind) {
        case RESOURCE_FLAT_TEXTURE:
            return static_cast<D3D9FlatTexture*>(texture)->data;
        case RESOURCE_CUBE_TEXTURE:
            return static_cast<D3D9CubeTexture*>(texture)->data;
        case RESOURCE_VOLUME_TEXTURE:
            return static_cast<D3D9VolumeTexture*>(texture)->data;
        default:
            return nullptr;
    }
}

// The cast to the concrete class has to come first: SamplerSettings is a separate base of the
// handles, and only from the full type can the compiler work out where it lies in the object.
SamplerSettings* SamplerSettingsOf(VideoResource* texture) {
    if (texture == nullptr) {
        return nullptr;
    }
    switch (texture->kind) {
        case RESOURCE_FLAT_TEXTURE:
            return static_cast<D3D9FlatTexture*>(texture);
        case RESOURCE_CUBE_TEXTURE:
            return static_cast<D3D9CubeTexture*>(texture);
        case RESOURCE_VOLUME_TEXTURE:
            return static_cast<D3D9VolumeTexture*>(texture);
        default:
            return nullptr;
    }
}
