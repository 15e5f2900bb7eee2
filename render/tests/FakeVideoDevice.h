/*
 * Stands in for the graphics device so that rendering code can run without one and have its calls
 * inspected afterwards. A test sets the public switches on Device, runs the code under test, then
 * reads the recorded requests, bindings and clears. CreateTexture turns a description into a flat
 * or cube texture whose Levels objects hold the pixels, count locks and keep a copy of what is
 * written. Flat textures reach their Levels through a shared TextureData, which DataOf exposes,
 * while a cube owns its six faces by value. Textures call back into the device when destroyed, so
 * it has to outlive them.
 */
#pragma once
// Test support: a video device that keeps textures in memory. Flat and cube textures hold one byte
// buffer per level (tightly packed rows); clones of a flat texture share its data, as the device's
// handles share a native texture. Textures leave the device's table when destroyed.

#include "render/VideoDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace fake {

// One WritePixels call: where it went and the source bytes a converter would read.
struct PixelWrite {
    IntRect rect;
    std::uint32_t level = 0;
    std::int32_t pitch = 0;
    PixelFormat format = PIXEL_NONE;
    // Stays empty for a null source; nullSource tells that case from a write that needed no bytes.
    std::vector<std::uint8_t> bytes;
    bool nullSource = false;
};

// Halves the size once per level and never goes below 1: size 5 gives 5, 2, 1, 1. The test on
// level is needed because shifting a 32-bit value by 32 or more is undefined.
inline std::uint32_t LevelDimension(std::uint32_t size, std::uint32_t level) {
    return level < 32 ? std::max(1u, size >> level) : 1u;
}

// Pixels of one face: level buffers and what was written into them.
struct Levels {
    // Appends levels rather than replacing them, so it is meant to run once on an empty object.
    void Allocate(PixelFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t count) {
        for (std::uint32_t level = 0; level < count; ++level) {
            const std::uint32_t w = LevelDimension(width, level);
            const std::uint32_t h = LevelDimension(height, level);
            // The pitch is the size of a single row, asked for with a height of 1 and no pitch; it
            // then feeds the size of the whole level.
            const auto pitch = static_cast<std::int32_t>(PixelBytesNeeded(format, w, 1, 0));
            pitches.push_back(pitch);
            // The non-zero fill lets a test tell bytes nobody wrote from zeros that were written.
            buffers.emplace_back(PixelBytesNeeded(format, w, h, static_cast<std::uint64_t>(pitch)), 0xCD);
        }
    }
    // Gives a pointer into the level's own buffer, so whatever the caller stores there changes the
    // texture directly. An unknown level, an empty buffer or a rectangle that does not start at
    // the top left corner gives an empty LockedRect instead, and such a refusal is not counted.
    LockedRect Lock(const IntRect& rect, std::uint32_t level) {
        if (level >= buffers.size() || rect.left != 0 || rect.top != 0 || buffers[level].empty()) {
            return {};
        }
        ++lockCount;
        return {buffers[level].data(), pitches[level]};
    }
    // Logs every call, and copies the bytes into the level as well when no conversion is needed.
    // With another format or pitch the pixels show up in the record alone, and the level keeps its
    // old content.
    void Write(const IntRect& rect, std::uint32_t level, const LockedRect& source, PixelFormat format,
               PixelFormat ownFormat) {
        PixelWrite write;
        write.rect = rect;
        write.level = level;
        write.pitch = source.pitch;
        write.format = format;
        write.nullSource = source.bits == nullptr;
        const auto w = static_cast<std::uint32_t>(rect.right - rect.left);
        const auto h = static_cast<std::uint32_t>(rect.bottom - rect.top);
        // A negative pitch is raised to 0 first, since the cast would otherwise turn it into an
        // enormous unsigned number.
        const std::uint64_t needed =
            PixelBytesNeeded(format, w, h, static_cast<std::uint64_t>(std::max(source.pitch, 0)));
        if (source.bits != nullptr) {
            // The source must really hold the needed bytes, because all of them are read here,
            // even when the level does not exist.
            const auto* bytes = static_cast<const std::uint8_t*>(source.bits);
            write.bytes.assign(bytes, bytes + needed); // reads what a converter reads
            if (format == ownFormat && level < buffers.size() && source.pitch == pitches[level]) {
                // The smaller of the two sizes bounds the copy, so a source larger than the level
                // cannot run past its buffer.
                std::memcpy(buffers[level].data(), bytes,
                            std::min<std::uint64_t>(needed, buffers[level].size()));
            }
        }
        writes.push_back(std::move(write));
    }

    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<std::int32_t> pitches;
    std::vector<PixelWrite> writes;
    // Successful locks only; Lock returns before this is raised when it refuses.
    int lockCount = 0;
};

// Number of levels down to 1 in the larger dimension: 16 by 4 counts 16, 8, 4, 2, 1 and gives 5. A
// size of 0 still gives 1.
inline std::uint32_t FullChain(std::uint32_t width, std::uint32_t height) {
    std::uint32_t count = 1;
    for (std::uint32_t size = std::max(width, height); size > 1; size /= 2) {
        ++count;
    }
    return count;
}

// What the clones of a flat texture share.
struct TextureData {
    // The description as requested. The width and height reported to callers come from here, while
    // the allocated size below may be smaller.
    TextureDesc description;
    PixelFormat format = PIXEL_A8R8G8B8;
    std::uint32_t allocWidth = 0;
    std::uint32_t allocHeight = 0;
    std::uint32_t levelCount = 0;
    Levels levels;
    WString name;
    float lodBias = 0.0f;
    std::uint32_t address[3] = {1, 1, 1};
    bool mipmapping = true;
    WString loadedFile;
};

// A handle on shared data: a name, address mode or pixel set through one clone is seen through the
// others. The global qualifier on the base is needed because this class hides the interface's name
// inside the namespace.
class FlatTexture : public ::FlatTexture {
public:
    FlatTexture(VideoDevice* d, std::shared_ptr<TextureData> shared) : device(d), data(std::move(shared)) {}
    // Runs for each handle, clones included; the data itself goes when the last handle releases
    // it.
    ~FlatTexture() override { device->ForgetTexture(this); }

    float GetAllocWidth() const override { return static_cast<float>(data->allocWidth); }
    float GetAllocHeight() const override { return static_cast<float>(data->allocHeight); }
    float GetWidth() const override { return static_cast<float>(data->description.width); }
    float GetHeight() const override { return static_cast<float>(data->description.height); }
    std::uint32_t GetLevelCount() const override { return data->levelCount; }
    void SetAddressU(std::uint32_t mode) override { data->address[0] = mode; }
    void SetAddressV(std::uint32_t mode) override { data->address[1] = mode; }
    void SetAddressW(std::uint32_t mode) override { data->address[2] = mode; }
    void SetMipmapping(bool on) override { data->mipmapping = on; }
    void SetLodBias(float bias) override { data->lodBias = bias; }
    void SetName(const WString& name) override { data->name = name; }
    WString GetName() const override { return data->name; }
    PixelFormat GetFormat() const override { return data->format; }
    LockedRect Lock(const IntRect& rect, std::uint32_t level) override {
        return data->levels.Lock(rect, level);
    }
    void LoadFile(const WString& path) override { data->loadedFile = path; }
    // Passes the texture's own format along so that Levels can tell whether the source bytes fit
    // as they are.
    void WritePixels(const IntRect& rect, std::uint32_t level, const LockedRect& source,
                     PixelFormat format) override {
        data->levels.Write(rect, level, source, format, data->format);
    }
    // Makes a second handle on the same data without copying pixels, so lock counts and recorded
    // writes add up across clones.
    VideoResource* Clone() override { return new FlatTexture(device, data); }

    VideoDevice* device;
    std::shared_ptr<TextureData> data;
};

// One side of a cube, with levels and a write log of its own, so a test can see which face was
// touched.
class CubeFace : public VideoResource {
public:
    CubeFace() { kind = RESOURCE_CUBE_FACE; }
    PixelFormat GetFormat() const override { return format; }
    LockedRect Lock(const IntRect& rect, std::uint32_t level) override { return levels.Lock(rect, level); }
    void WritePixels(const IntRect& rect, std::uint32_t level, const LockedRect& source,
                     PixelFormat sourceFormat) override {
        levels.Write(rect, level, source, sourceFormat, format);
    }

    PixelFormat format = PIXEL_A8R8G8B8;
    Levels levels;
};

// Like the device's cube textures, a clone is the texture itself.
class CubeTexture : public ::CubeTexture {
public:
    // Only the width of the description counts, since faces are square. The device's maxSize is
    // not applied to cubes.
    CubeTexture(VideoDevice* d, const TextureDesc& description, PixelFormat format, std::uint32_t levels)
        : device(d), edge(description.width), levelCount(levels) {
        for (CubeFace& face : faces) {
            face.format = format;
            face.levels.Allocate(format, edge, edge, levels);
        }
    }
    ~CubeTexture() override { device->ForgetTexture(this); }

    float GetWidth() const override { return static_cast<float>(edge); }
    float GetHeight() const override { return static_cast<float>(edge); }
    std::uint32_t GetLevelCount() const override { return levelCount; }
    PixelFormat GetFormat() const override { return faces[0].format; }
    // The face is a member of the cube, so the pointer is good only while the cube lives. An index
    // of 6 or more gives null.
    VideoResource* GetFace(std::uint32_t index) override { return index < 6 ? &faces[index] : nullptr; }

    VideoDevice* device;
    std::uint32_t edge;
    std::uint32_t levelCount;
    CubeFace faces[6];
};

// A target without pixels: it has a kind and a fixed format, enough to be bound and compared by
// address.
class Surface : public VideoResource {
public:
    explicit Surface(ResourceKind k) { kind = k; }
    PixelFormat GetFormat() const override { return PIXEL_A8R8G8B8; }
};

class DepthStencil : public DepthStencilSurface {};

class Device : public VideoDevice {
public:
    // Builds the texture in the format and size the switches allow and hands the caller a raw
    // pointer to it. Null comes back when textures are refused or the type is neither flat nor
    // cube.
    Texture* CreateTexture(const TextureDesc& description) override {
        // Recorded before the refusal is checked, so a test also sees requests that failed.
        created.push_back(description);
        if (refuseTextures) {
            return nullptr;
        }
        const PixelFormat format = holdFormat != PIXEL_NONE ? holdFormat : description.format;
        if (description.type == TEXTURE_CUBE) {
            // Zero levels asks for the full chain; here and for flat textures the count is then
            // held to 16.
            const std::uint32_t levels = description.mipLevels != 0
                                             ? description.mipLevels
                                             : FullChain(description.width, description.width);
            return new CubeTexture(this, description, format, std::min(levels, 16u));
        }
        if (description.type != TEXTURE_FLAT) {
            return nullptr;
        }
        auto data = std::make_shared<TextureData>();
        data->description = description;
        data->format = format;
        // Each axis is limited separately. With the default maxSize, a request for 8192 by 1024 is
        // allocated as 4096 by 1024, and its full chain has 13 levels.
        data->allocWidth = std::min(description.textureWidth, maxSize);
        data->allocHeight = std::min(description.textureHeight, maxSize);
        const std::uint32_t levels = description.mipLevels != 0
                                         ? description.mipLevels
                                         : FullChain(data->allocWidth, data->allocHeight);
        data->levelCount = std::min(levels, 16u);
        data->levels.Allocate(format, data->allocWidth, data->allocHeight, data->levelCount);
        return new FlatTexture(this, data);
    }
    VideoResource* CreateRenderTargetSurface(const TextureDesc&, std::uint32_t, std::uint32_t) override {
        return refuseSurfaces ? nullptr : new Surface(RESOURCE_RENDER_TARGET);
    }
    DepthStencilSurface* CreateDepthStencil(const IntPair&, PixelFormat, bool, VideoResource*, std::uint32_t,
                                            std::uint32_t) override {
        return refuseSurfaces ? nullptr : new DepthStencil;
    }
    // Logs each call, repeats included, before handing the target to the base class, so a test can
    // spot redundant bindings.
    void SetRenderTarget(VideoResource* target, std::uint32_t index) override {
        renderTargetCalls.push_back({target, index});
        RecordRenderTarget(target);
    }
    // Reads the top of the stack, which must therefore have an entry.
    VideoResource* GetRenderTarget() override { return renderTargetStack.back().resource; }
    void SetDepthStencil(VideoResource* surface, std::uint32_t level) override {
        depthStencilCalls.push_back({surface, level});
        RecordDepthStencil(surface);
    }
    VideoResource* GetDepthStencil() override { return depthStencilStack.back().resource; }
    void AddListener(DeviceListener* listener) override {
        listener->owner = this;
        listeners.push_back(listener);
    }
    // Clears the owner that AddListener set, then drops the entry. A listener that is not
    // registered is left untouched and gives false.
    bool RemoveListener(DeviceListener* listener) override {
        const auto found = std::find(listeners.begin(), listeners.end(), listener);
        if (found == listeners.end()) {
            return false;
        }
        listener->owner = nullptr;
        listeners.erase(found);
        return true;
    }
    // Keeps the flags and colour but not the last two arguments. The using-declaration below
    // brings back the base class overloads that this override would otherwise hide.
    void Clear(std::uint8_t flags, const Colour4& colour, float, std::uint32_t) override {
        clears.push_back({flags, colour});
    }
    using VideoDevice::Clear;

    // From here down the overrides mostly do nothing: creators give null and reads give false, so
    // code under test has to cope with both. The occlusion query pair further down does leave a
    // record.
    void CreateRenderer(Window*, const IntPair&, PixelFormat, std::vector<VideoResource*>&) override {}
    void SetGamma(float, float) override {}
    ShaderInstance* LoadShader(const WString&, const VarTree&) override { return nullptr; }
    VertexBuffer* CreateVertexBuffer(std::uint32_t, std::uint32_t, bool, bool) override { return nullptr; }
    IndexBuffer* CreateIndexBuffer(std::uint32_t, std::uint32_t, bool, bool) override { return nullptr; }
    VertexFormat* CreateVertexFormat(const std::vector<VertexElement>&) override { return nullptr; }
    MeshBuilder* CreateMeshBuilder() override { return nullptr; }
    void SetViewport(ShaderVarSet*, const FloatRect&, float, float) override {}
    void ReservedA(std::uint32_t) override {}
    void ReservedB(std::uint32_t) override {}
    void SetStreamSource(std::uint32_t, VertexBuffer*) override {}
    void SetIndexBuffer(IndexBuffer*) override {}
    void SetVertexFormat(VertexFormat*) override {}
    void SetShader(ShaderInstance*, std::uint32_t, std::uint32_t) override {}
    void SetShaderQuality(std::uint32_t) override {}
    void SetTextureQuality(std::uint32_t) override {}
    void ReloadShaders() override {}
    void BeginScene() override {}
    void EndScene() override {}
    bool GrabScreen(std::vector<std::uint32_t>&, int&, int&) override { return false; }
    bool ReadPixels(VideoResource*, void*, std::uint32_t) override { return false; }
    void AddOcclusionQuery(OcclusionQuery*) override {}
    bool RemoveOcclusionQuery(OcclusionQuery*) override { return false; }
    // Start and end go into the same list, so one complete query appears there twice.
    void BeginQuery(OcclusionQuery* query) override { queries.push_back(query); }
    void EndQuery(OcclusionQuery* query) override { queries.push_back(query); }
    void UpdateOcclusionQueries(bool) override {}
    void SetCullInversion(bool) override {}
    void DrawUserIndexed(const std::uint32_t*, const IntPair&, const Vec3*, const IntPair&, const Colour4&,
                         PrimitiveType) override {}
    void DrawUser(const Vec3*, const IntPair&, const Colour4&, PrimitiveType) override {}
    void DrawIndexed(const IntPair&, const IntPair&, PrimitiveType) override {}
    void Draw(const IntPair&, PrimitiveType) override {}
    void DrawPoint(const Vec3&, const Colour4&) override {}
    void DrawLine(const Vec3&, const Vec3&, const Colour4&) override {}
    void DrawTriangle(const Vec3&, const Vec3&, const Vec3&, const Colour4&) override {}
    void DumpResources(bool) override {}
    void Resize(const IntPair&) override {}
    void ShowCursor(bool) override {}
    void SetCursorPosition(const IntPair&) override {}
    void SetCursorImage(Texture*) override {}
    void CopySurface(Texture*, VideoResource*) override {}
    void RefreshShaders() override {}
    void DrawStatisticsLine(const WString&, float, float) override {}
    bool IsWindowInFront() override { return true; }

    // For render targets the value is the target index; for depth stencils it is the level.
    struct Binding {
        VideoResource* resource;
        std::uint32_t value;
    };
    struct ClearCall {
        std::uint8_t flags;
        Colour4 colour;
    };

    // The format the device keeps textures in whatever is asked (PIXEL_NONE: the one asked).
    PixelFormat holdFormat = PIXEL_NONE;
    // Largest allocated width or height of a flat texture.
    std::uint32_t maxSize = 4096;
    bool refuseTextures = false;
    bool refuseSurfaces = false;
    std::vector<TextureDesc> created;
    std::vector<Binding> renderTargetCalls;
    std::vector<Binding> depthStencilCalls;
    // Not owned; a listener has to be removed before it is destroyed, or its entry dangles.
    std::vector<DeviceListener*> listeners;
    std::vector<ClearCall> clears;
    std::vector<OcclusionQuery*> queries;
};

// The fake data behind a texture the fake device made (null for other resources).
inline TextureData* DataOf(VideoResource* texture) {
    // The cast gives null for a null pointer as well as for cubes and surfaces. The result stays
    // valid while any clone of the texture lives.
    auto* flat = dynamic_cast<FlatTexture*>(texture);
    return flat != nullptr ? flat->data.get() : nullptr;
}

} // namespace fake
