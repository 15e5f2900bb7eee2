#pragma once
// The Direct3D 9 textures: the shared holders of the native flat, cube and volume textures, the handles
// the device hands out on them (each with its sampler settings), the cube-face and volume-slice views,
// the choice of a supported format, and saving to image files at once or through the save workers.
// A holder lives while handles refer to it; the last handle deletes it. Main thread only, except the
// save workers, which touch nothing but their queue and its system-memory surfaces.

#include "platform/d3d9/D3D9.h"
#include "render/VideoResource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class D3D9Video;

// The format of the first entry of the wanted format's fallback chain the device accepts for that usage
// and resource type; D3DFMT_UNKNOWN when none is or the format has no chain.
d3d9::D3DFORMAT ChooseTextureFormat(D3D9Video& device, d3d9::DWORD usage, d3d9::D3DRESOURCETYPE type,
                                    PixelFormat wanted);
// The first depth format of the wanted one's chain that works as a depth-stencil surface and with the
// render-target format; D3DFMT_UNKNOWN when none does or the wanted format is not a depth format.
d3d9::D3DFORMAT ChooseDepthStencilFormat(D3D9Video& device, d3d9::D3DFORMAT renderTargetFormat,
                                         PixelFormat wanted);

// The shared part of the three holders.
class D3D9TextureData {
public:
    D3D9TextureData(D3D9Video* owner, d3d9::D3DFORMAT textureFormat, d3d9::DWORD textureUsage,
                    d3d9::D3DPOOL texturePool);
    // Leaves the device's texture list.
    virtual ~D3D9TextureData();
    D3D9TextureData(const D3D9TextureData&) = delete;
    D3D9TextureData& operator=(const D3D9TextureData&) = delete;

    // Releases the native texture and clears the pointer.
    virtual void ReleaseNative() = 0;
    // Makes the native texture from the stored parameters (logged either way).
    virtual void CreateNative() = 0;
    virtual void Save(const WString& fileName) = 0;
    virtual WString GetName() const { return WString(); }
    // Makes that mip level the most detailed one used.
    virtual void SetLOD(std::uint32_t lod) = 0;
    // What binds to a sampler; null without a native texture.
    virtual d3d9::IDirect3DBaseTexture9* GetNative() const = 0;

    d3d9::D3DFORMAT format;
    d3d9::DWORD usage;
    d3d9::D3DPOOL pool;
    std::int32_t referenceCount = 0;
    D3D9Video* device;
};

class D3D9FlatTextureData : public D3D9TextureData {
public:
    // Makes the native texture at once.
    D3D9FlatTextureData(D3D9Video* owner, std::int32_t imageWidth, std::int32_t imageHeight,
                        std::int32_t allocWidth, std::int32_t allocHeight, std::uint32_t levels,
                        d3d9::D3DFORMAT textureFormat, d3d9::DWORD textureUsage, d3d9::D3DPOOL texturePool);
    ~D3D9FlatTextureData() override;

    void ReleaseNative() override;
    void CreateNative() override;
    // Level 0's image rectangle as a BMP file below the write folder.
    void Save(const WString& fileName) override;
    WString GetName() const override { return name; }
    void SetLOD(std::uint32_t lod) override;
    d3d9::IDirect3DBaseTexture9* GetNative() const override { return texture; }

    // Level 0's surface (one reference for the caller), or null.
    d3d9::IDirect3DSurface9* GetLevel0() const;

    d3d9::IDirect3DTexture9* texture = nullptr;
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    std::int32_t allocWidth;
    std::int32_t allocHeight;
    std::uint32_t levelCount;
    WString name;
};

class D3D9CubeTextureData;

// One face of a cube texture (kind 3), for binding as a render target, locking, writing and saving.
class D3D9CubeFace : public VideoResource {
public:
    D3D9CubeFace() { kind = RESOURCE_CUBE_FACE; }

    // Level 0 as an uncompressed 24-bit TGA file below the write folder.
    void Save(const WString& fileName) override;
    float GetWidth() const override;
    float GetHeight() const override;
    PixelFormat GetFormat() const override;
    LockedRect Lock(const IntRect& rect, std::uint32_t level) override;
    void Unlock(std::uint32_t level) override;
    void WritePixels(const IntRect& sourceRect, std::uint32_t level, const LockedRect& source,
                     PixelFormat sourceFormat) override;

    D3D9CubeTextureData* owner = nullptr;
    std::uint32_t face = 0; // +X, -X, +Y, -Y, +Z, -Z
};

class D3D9CubeTextureData : public D3D9TextureData {
public:
    D3D9CubeTextureData(D3D9Video* owner, std::int32_t edgeLength, std::uint32_t levels,
                        d3d9::D3DFORMAT textureFormat, d3d9::DWORD textureUsage, d3d9::D3DPOOL texturePool);
    ~D3D9CubeTextureData() override;

    void ReleaseNative() override;
    void CreateNative() override;
    // Each face's level 0 as a BMP named base_0.ext to base_5.ext.
    void Save(const WString& fileName) override;
    WString GetName() const override { return name; }
    void SetLOD(std::uint32_t lod) override;
    d3d9::IDirect3DBaseTexture9* GetNative() const override { return texture; }

    std::array<D3D9CubeFace, 6> faces;
    d3d9::IDirect3DCubeTexture9* texture = nullptr;
    std::int32_t edge;
    std::uint32_t levelCount;
    WString name;
};

class D3D9VolumeTextureData;

// One depth slice of a volume texture (kind 4).
class D3D9VolumeSlice : public VideoResource {
public:
    D3D9VolumeSlice() { kind = RESOURCE_VOLUME_SLICE; }

    float GetWidth() const override;
    float GetHeight() const override;
    PixelFormat GetFormat() const override;

    D3D9VolumeTextureData* owner = nullptr;
    std::uint32_t slice = 0;
};

class D3D9VolumeTextureData : public D3D9TextureData {
public:
    D3D9VolumeTextureData(D3D9Video* owner, std::int32_t volumeWidth, std::int32_t volumeHeight,
                          std::int32_t volumeDepth, std::uint32_t levels, d3d9::D3DFORMAT textureFormat,
                          d3d9::DWORD textureUsage, d3d9::D3DPOOL texturePool);
    ~D3D9VolumeTextureData() override;

    void ReleaseNative() override;
    void CreateNative() override;
    void Save(const WString&) override {}
    void SetLOD(std::uint32_t lod) override;
    d3d9::IDirect3DBaseTexture9* GetNative() const override { return texture; }

    std::vector<std::unique_ptr<D3D9VolumeSlice>> slices;
    d3d9::IDirect3DVolumeTexture9* texture = nullptr;
    std::int32_t width;
    std::int32_t height;
    std::int32_t depth;
    std::uint32_t levelCount;
};

// How a sampler reads a texture; the device applies it whenever it binds the texture.
class SamplerSettings {
public:
    virtual ~SamplerSettings() = default;
    virtual VideoResource* GetOwnerTexture() = 0;

    std::uint32_t addressU = 1; // D3DTEXTUREADDRESS: wrap
    std::uint32_t addressV = 1;
    std::uint32_t addressW = 1;
    std::uint32_t minFilter = 2; // D3DTEXTUREFILTERTYPE: linear
    std::uint32_t magFilter = 2;
    std::uint32_t mipFilter = 2;
    float lodBias = -1.5f;
    std::uint32_t maxAnisotropy = 1;
};

// What the three handles share: the sampler-setting operations.
template <class Base>
class D3D9TextureHandle : public Base, public SamplerSettings {
public:
    VideoResource* GetOwnerTexture() override { return this; }
    void SetAddressU(std::uint32_t mode) override { addressU = mode; }
    void SetAddressV(std::uint32_t mode) override { addressV = mode; }
    void SetAddressW(std::uint32_t mode) override { addressW = mode; }
    void SetMipmapping(bool on) override { mipFilter = on ? 2 : 0; }
    void SetLodBias(float bias) override { lodBias = bias - 1.5f; }
    // 2 (linear) or 1 (point); `which` 0 sets magnification, 2 and above both filters, 1 nothing.
    void SetFilter(bool linear, std::uint32_t which) override {
        const std::uint32_t value = linear ? 2 : 1;
        if (which == 0) {
            magFilter = value;
        } else if (which >= 2) {
            minFilter = value;
            magFilter = value;
        }
    }
};

// A flat texture (kind 0). Each handle holds one reference of its holder; clones share it.
class D3D9FlatTexture : public D3D9TextureHandle<FlatTexture> {
public:
    explicit D3D9FlatTexture(D3D9FlatTextureData* holder);
    // Leaves the device's texture table, then drops its holder reference.
    ~D3D9FlatTexture() override;

    void Save(const WString& fileName) override;
    // options: "JPG", "PNG" or "BMP" (anything else: BMP); ending in "Immediate" saves at once, else
    // the save is queued for the save workers.
    void SaveImage(const WString& fileName, const WString& options) override;
    // Queued, format as for SaveImage.
    void SaveAs(const WString& fileName, const WString& fileFormat) override;
    void SetImageRect(const FloatRect& rect) override;
    float GetAllocWidth() const override;
    float GetAllocHeight() const override;
    Vec2 GetAllocSize() const override;
    float GetWidth() const override;
    float GetHeight() const override;
    Vec2 GetSize() const override;
    std::uint32_t GetLevelCount() const override;
    void Preload() override;
    void SetName(const WString& textureName) override;
    WString GetName() const override;
    PixelFormat GetFormat() const override;
    LockedRect Lock(const IntRect& rect, std::uint32_t level) override;
    void Unlock(std::uint32_t level) override;
    void LoadFile(const WString& path) override;
    void Fill(const IntRect* rect, const Colour4& colour) override;
    void WritePixels(const IntRect& sourceRect, std::uint32_t level, const LockedRect& source,
                     PixelFormat sourceFormat) override;
    void ComputeNormalMap(VideoResource* source) override;
    // A new handle on the same holder with the same sampler settings (no mip filter for one level).
    VideoResource* Clone() override;
    bool IsValid() const override;
    void SaveSurface(const WString& fileName) override;

    D3D9FlatTextureData* data;
};

class D3D9CubeTexture : public D3D9TextureHandle<CubeTexture> {
public:
    explicit D3D9CubeTexture(D3D9CubeTextureData* holder);
    ~D3D9CubeTexture() override;

    float GetWidth() const override;
    float GetHeight() const override;
    Vec2 GetSize() const override;
    std::uint32_t GetLevelCount() const override;
    void Preload() override;
    void SetName(const WString& textureName) override;
    WString GetName() const override;
    PixelFormat GetFormat() const override;
    void SaveSurface(const WString& fileName) override;
    // Loads all six faces of a cube map image file; a file that cannot be read changes nothing.
    void LoadFile(const WString& path) override;
    // Null for an index above 5.
    VideoResource* GetFace(std::uint32_t index) override;

    D3D9CubeTextureData* data;
};

class D3D9VolumeTexture : public D3D9TextureHandle<VolumeTexture> {
public:
    explicit D3D9VolumeTexture(D3D9VolumeTextureData* holder);
    ~D3D9VolumeTexture() override;

    float GetWidth() const override;
    float GetHeight() const override;
    void Preload() override;
    PixelFormat GetFormat() const override;
    std::uint32_t GetDepth() const override;
    // Null for an index outside the depth.
    VideoResource* GetSlice(std::uint32_t index) override;

    D3D9VolumeTextureData* data;
};

// The holder and sampler settings behind a texture of this device (kind 0, 1 or 2); null for any other
// resource.
D3D9TextureData* TextureDataOf(VideoResource* texture);
SamplerSettings* SamplerSettingsOf(VideoResource* texture);

// Encodes the surface (or `rect` of it) and writes the file through the engine's file writer: below the
// write folder unless `raw`, with missing folders made. False when either step fails.
bool SaveSurfaceToFile(const WString& fileName, std::uint32_t fileFormat, d3d9::IDirect3DSurface9* surface,
                       const d3d9::RECT* rect, bool raw);
// The file format of SaveImage and SaveAs: "JPG", "PNG", "BMP" (ignoring case) at the start; BMP for
// anything else.
std::uint32_t ImageFileFormatOf(const WString& text);
// Queues level 0 of the texture (its image rectangle) to be written by the save workers. The first
// queued save starts the workers (`workers` of them); each size and format gets `poolSurfaces`
// system-memory surfaces. Without a free surface of its size and format the caller waits until a
// worker hands one back; a texture that cannot be read back that way, or with no worker running, is
// saved at once.
void QueueTextureSave(D3D9FlatTexture& texture, const WString& fileName, std::uint32_t fileFormat,
                      std::uint32_t poolSurfaces, std::uint32_t workers, bool logPoolCount);
// Waits until the save workers have written every queued save of a device that goes away, then drops
// its save-pool surfaces.
void ForgetSavePool(std::uint64_t deviceSerial);
