#pragma once
// The base of every texture and surface the video device hands out, and of animated textures: the
// operations drawing code may call on any of them, each with a harmless default; the texture
// description; the abstract flat, cube and volume textures and the depth-stencil surface.
// Main thread only.

#include "core/EngineString.h"
#include "core/Math.h"
#include "render/PixelFormat.h"

#include <array>
#include <cstdint>

class PluginTextureLink;

// The u32 under which loaded textures are shared: the CRC stored in a ".KXT" file, the name hash of
// other images, MISSING_TEXTURE_KEY for the missing texture. Keys 0 to 3 are never valid CRCs.
using TextureKey = std::uint32_t;
constexpr TextureKey MISSING_TEXTURE_KEY = 3;

enum ResourceKind : std::uint32_t {
    RESOURCE_FLAT_TEXTURE = 0,
    RESOURCE_CUBE_TEXTURE = 1,
    RESOURCE_VOLUME_TEXTURE = 2,
    RESOURCE_CUBE_FACE = 3,
    RESOURCE_VOLUME_SLICE = 4,
    RESOURCE_RENDER_TARGET = 5,
    RESOURCE_DEPTH_STENCIL = 6
};

enum TextureType : std::uint32_t {
    TEXTURE_FLAT = 0,
    TEXTURE_CUBE = 1,
    TEXTURE_VOLUME = 2
};

// Red, green, blue, alpha in 0..1.
using Colour4 = std::array<float, 4>;
// Sizes, positions and {first, count} ranges of the device.
using IntPair = std::array<std::int32_t, 2>;

// The description of a texture or surface to create; stored byte for byte in ".KXT" files.
struct TextureDesc {
    PixelFormat format = PIXEL_A8R8G8B8;
    std::uint32_t type = TEXTURE_FLAT;
    // Flat: the size of the image; cube: width is the edge length; volume: width and height.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Flat: the allocated size (clamped by the device); volume: textureWidth is the depth.
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    std::uint32_t mipLevels = 0; // 0: the full chain
    std::uint8_t dynamic = 0;
    std::uint8_t renderTarget = 0;
    std::uint8_t autoMipmaps = 0;
    std::uint8_t pad = 0;

    // Every field, the flag bytes and the pad byte included.
    bool operator==(const TextureDesc& other) const = default;
};
static_assert(sizeof(TextureDesc) == 32);

// What Lock gives and WritePixels reads: the first byte of the rectangle and the row pitch in bytes.
struct LockedRect {
    void* bits = nullptr;
    std::int32_t pitch = 0;
};

class VideoResource {
public:
    VideoResource() = default;
    // Destroys the plug-in link record when one is held.
    virtual ~VideoResource();
    VideoResource(const VideoResource&) = delete;
    VideoResource& operator=(const VideoResource&) = delete;

    virtual void Save(const WString& fileName);
    virtual void SaveImage(const WString& fileName, const WString& options);
    virtual void SaveAs(const WString& fileName, const WString& format);
    virtual void SetImageRect(const FloatRect& rect);
    // The resource to bind: itself unless it stands for another.
    virtual VideoResource* GetTexture();
    // The size of the storage the device allocated; the image may be smaller (GetWidth, GetHeight).
    virtual float GetAllocWidth() const;
    virtual float GetAllocHeight() const;
    virtual Vec2 GetAllocSize() const;
    virtual float GetWidth() const;
    virtual float GetHeight() const;
    virtual Vec2 GetSize() const;
    virtual std::uint32_t GetLevelCount() const;
    // Direct3D texture address modes (1 wrap, 3 clamp ...).
    virtual void SetAddressU(std::uint32_t mode);
    virtual void SetAddressV(std::uint32_t mode);
    virtual void SetAddressW(std::uint32_t mode);
    virtual void SetMipmapping(bool on);
    virtual void SetLodBias(float bias);
    virtual void Preload();
    virtual void SetName(const WString& name);
    virtual WString GetName() const;
    virtual void SetFilter(bool linear, std::uint32_t which);
    // Every concrete class supplies it.
    virtual PixelFormat GetFormat() const = 0;
    // {null, 0} when the resource cannot be locked. Rectangles are texels, right and bottom exclusive.
    virtual LockedRect Lock(const IntRect& rect, std::uint32_t level);
    virtual void Unlock(std::uint32_t level);
    virtual void LoadFile(const WString& path);
    // A null rectangle fills all of level 0.
    virtual void Fill(const IntRect* rect, const Colour4& colour);
    // Converts `source` (memory in `sourceFormat`) into the level.
    virtual void WritePixels(const IntRect& sourceRect, std::uint32_t level, const LockedRect& source,
                             PixelFormat sourceFormat);
    virtual void ComputeNormalMap(VideoResource* source);
    // A new handle on the same native data where the class shares it; else the resource itself.
    virtual VideoResource* Clone();
    virtual bool IsValid() const;
    virtual void SaveSurface(const WString& fileName);

    ResourceKind kind = RESOURCE_FLAT_TEXTURE;
    PluginTextureLink* pluginLink = nullptr; // owned
    TextureKey textureKey = 0;               // set when the texture enters a device's TextureTable
};

// What the device's CreateTexture and LoadTexture hand out: a resource of kind 0, 1 or 2.
using Texture = VideoResource;

class FlatTexture : public VideoResource {
public:
    FlatTexture() { kind = RESOURCE_FLAT_TEXTURE; }
};

class CubeTexture : public VideoResource {
public:
    CubeTexture() { kind = RESOURCE_CUBE_TEXTURE; }
    // Faces 0 to 5 in Direct3D order: +X, -X, +Y, -Y, +Z, -Z.
    virtual VideoResource* GetFace(std::uint32_t index) = 0;
};

class VolumeTexture : public VideoResource {
public:
    VolumeTexture() { kind = RESOURCE_VOLUME_TEXTURE; }
    virtual std::uint32_t GetDepth() const = 0;
    virtual VideoResource* GetSlice(std::uint32_t index) = 0;
};

// The abstract depth-stencil surface; the Direct3D device's surfaces derive from it.
class DepthStencilSurface : public VideoResource {
public:
    DepthStencilSurface() { kind = RESOURCE_DEPTH_STENCIL; }
    PixelFormat GetFormat() const override { return PIXEL_D16; }
};

// The source rectangle of a whole-texture sprite draw: (0, 0, width, height).
FloatRect GetTextureRect(VideoResource& texture);
