#pragma once
// The renderer's abstract device: every drawing subsystem creates GPU resources, binds targets,
// buffers and shaders, draws and shows frames through it. One instance per process, kept by the
// engine object (null in console-only mode); the Direct3D 9 device is its implementation. Besides
// its virtual operations it carries what every implementation shares: the render-target and
// depth-stencil stacks, the texture table with LoadTexture, and the blackboard fields drawing code
// reads directly. Main thread only; the texture table has no lock.

#include "core/EngineString.h"
#include "core/EngineVideo.h"
#include "core/Math.h"
#include "render/VertexElement.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <map>
#include <vector>

class DeviceListener;
class IndexBuffer;
class MeshBuilder;
class OcclusionQuery;
class ShaderInstance;
class ShaderVarSet;
class VarTree;
class VertexBuffer;
class VertexFormat;
class Window;
class kxCamera;

// Direct3D 9 primitive types.
enum PrimitiveType : std::uint32_t {
    PRIMITIVE_POINT_LIST = 1,
    PRIMITIVE_LINE_LIST = 2,
    PRIMITIVE_LINE_STRIP = 3,
    PRIMITIVE_TRIANGLE_LIST = 4,
    PRIMITIVE_TRIANGLE_STRIP = 5,
    PRIMITIVE_TRIANGLE_FAN = 6
};

// Clear flags.
enum ClearFlag : std::uint8_t {
    CLEAR_COLOUR = 1,
    CLEAR_DEPTH = 2,
    CLEAR_STENCIL = 4
};

struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
};

// The textures loaded under one key: the path of the first load and every texture sharing it.
struct TextureTableEntry {
    WString path;
    std::vector<Texture*> textures;
};
using TextureTable = std::map<TextureKey, TextureTableEntry>;

class VideoDevice : public EngineVideo {
public:
    // DeviceFlags bits, set at device creation (DEVICE_WIREFRAME by the WIREFRAME command).
    enum VideoDeviceFlag : std::uint32_t {
        DEVICE_HARDWARE_VERTEX_SHADERS = 1u << 0,
        DEVICE_HARDWARE_TRANSFORM = 1u << 1,
        DEVICE_INSTANCING = 1u << 2,
        DEVICE_PIXEL_SHADER_20 = 1u << 3,
        DEVICE_DEPTH_TEXTURES = 1u << 4,
        DEVICE_FLOAT16_TARGETS = 1u << 5,
        DEVICE_FLOAT16_BLENDING = 1u << 6
    };

    struct RenderTargetEntry {
        VideoResource* resource = nullptr; // null: the back buffer
        std::uint32_t index = 0;
    };
    struct DepthStencilEntry {
        VideoResource* resource = nullptr; // null: the default depth-stencil surface
        std::uint32_t level = 0;
    };

    // Both stacks hold their bottom entry {null, 0}.
    VideoDevice();
    // Textures still in the table are not deleted.
    ~VideoDevice() override;
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;

    // The first call creates the device, later calls reset it. backBuffers' element count asks for
    // that many back buffers and receives them.
    virtual void CreateRenderer(Window* window, const IntPair& size, PixelFormat backBufferFormat,
                                std::vector<VideoResource*>& backBuffers) = 0;
    // Records the device as the listener's owner.
    virtual void AddListener(DeviceListener* listener) = 0;
    // True when it was registered.
    virtual bool RemoveListener(DeviceListener* listener) = 0;
    virtual void SetGamma(float brightness, float contrast) = 0;
    // Null when the device refuses.
    virtual Texture* CreateTexture(const TextureDesc& description) = 0;
    virtual VideoResource* CreateRenderTargetSurface(const TextureDesc& description,
                                                     std::uint32_t multisampleType,
                                                     std::uint32_t multisampleQuality) = 0;
    virtual ShaderInstance* LoadShader(const WString& fileName, const VarTree& defines) = 0;
    virtual VertexBuffer* CreateVertexBuffer(std::uint32_t stride, std::uint32_t vertexCount, bool dynamic,
                                             bool hardware) = 0;
    // 32-bit indices when the vertex count exceeds 65536, else 16-bit.
    virtual IndexBuffer* CreateIndexBuffer(std::uint32_t indexCount, std::uint32_t vertexCount, bool dynamic,
                                           bool hardware) = 0;
    virtual VertexFormat* CreateVertexFormat(const std::vector<VertexElement>& elements) = 0;
    virtual DepthStencilSurface* CreateDepthStencil(const IntPair& size, PixelFormat format, bool discard,
                                                    VideoResource* matchingTarget,
                                                    std::uint32_t multisampleType,
                                                    std::uint32_t multisampleQuality) = 0;
    // A new mesh builder for this device, owned by the caller.
    virtual MeshBuilder* CreateMeshBuilder() = 0;
    // Null binds the back buffer. Implementations end with RecordRenderTarget.
    virtual void SetRenderTarget(VideoResource* target, std::uint32_t index) = 0;
    // The resource last bound at index 0.
    virtual VideoResource* GetRenderTarget() = 0;
    // Null binds the default depth buffer. Implementations end with RecordDepthStencil.
    virtual void SetDepthStencil(VideoResource* surface, std::uint32_t level) = 0;
    virtual VideoResource* GetDepthStencil() = 0;
    virtual void SetViewport(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth) = 0;
    virtual void ReservedA(std::uint32_t value) = 0;
    virtual void ReservedB(std::uint32_t value) = 0;
    virtual void SetStreamSource(std::uint32_t stream, VertexBuffer* buffer) = 0;
    virtual void SetIndexBuffer(IndexBuffer* buffer) = 0;
    virtual void SetVertexFormat(VertexFormat* format) = 0;
    // styleHash 0: the instance's current style.
    virtual void SetShader(ShaderInstance* shader, std::uint32_t pass, std::uint32_t styleHash) = 0;
    virtual void SetShaderQuality(std::uint32_t level) = 0;
    virtual void SetTextureQuality(std::uint32_t level) = 0;
    virtual void ReloadShaders() = 0;
    void BeginScene() override = 0;
    // flags: ClearFlag bits.
    virtual void Clear(std::uint8_t flags, const Colour4& colour, float depth, std::uint32_t stencil) = 0;
    void EndScene() override = 0;
    // Refreshes every plug-in link record (not forced); implementations call it after their own work.
    void Present() override;
    bool GrabScreen(std::vector<std::uint32_t>& pixels, int& width, int& height) override = 0;
    virtual bool ReadPixels(VideoResource* resource, void* destination, std::uint32_t byteCount) = 0;
    virtual void AddOcclusionQuery(OcclusionQuery* query) = 0;
    virtual bool RemoveOcclusionQuery(OcclusionQuery* query) = 0;
    virtual void BeginQuery(OcclusionQuery* query) = 0;
    virtual void EndQuery(OcclusionQuery* query) = 0;
    virtual void UpdateOcclusionQueries(bool flush) = 0;
    virtual void SetCullInversion(bool inverted) = 0;
    // Ranges are {first, count}.
    virtual void DrawUserIndexed(const std::uint32_t* indices, const IntPair& indexRange,
                                 const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                                 PrimitiveType type) = 0;
    virtual void DrawUser(const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                          PrimitiveType type) = 0;
    virtual void DrawIndexed(const IntPair& indexRange, const IntPair& vertexRange, PrimitiveType type) = 0;
    virtual void Draw(const IntPair& vertexRange, PrimitiveType type) = 0;
    virtual void DrawPoint(const Vec3& position, const Colour4& colour) = 0;
    virtual void DrawLine(const Vec3& from, const Vec3& to, const Colour4& colour) = 0;
    virtual void DrawTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Colour4& colour) = 0;
    void DumpResources(bool dumpTextures) override = 0;
    virtual void Resize(const IntPair& size) = 0;
    virtual void ShowCursor(bool show) = 0;
    virtual void SetCursorPosition(const IntPair& position) = 0;
    virtual void SetCursorImage(Texture* texture) = 0;
    virtual void CopySurface(Texture* destination, VideoResource* source) = 0;
    virtual void RefreshShaders() = 0;
    // Keeps the following draws to the rectangle of the bound target (pixels, right and bottom
    // excluded); null draws over the whole target again. Binding a render target lifts it as well.
    // A device without scissor draws over the whole target.
    virtual void SetScissor(const IntRect* rect) { (void)rect; }

    // What the engine core asks, in terms of the operations above.
    void Clear(float r, float g, float b, float a, float depth, std::uint32_t stencil) final;
    std::uint32_t& DeviceFlags() final { return deviceFlags; }
    RenderStats GetRenderStats() final { return renderStats; }
    bool GetBackBufferSize(std::int32_t& outWidth, std::int32_t& outHeight) final {
        if (backBufferWidth <= 0 || backBufferHeight <= 0) {
            return false;
        }
        outWidth = backBufferWidth;
        outHeight = backBufferHeight;
        return true;
    }
    void UpdateAnimatedTextures(float dt) final;
    // Makes TheSpriteRenderer over this device unless the program has one (SpriteRenderer.cpp).
    void StartSpriteRenderer() override;
    // DrawStatisticsLine and IsWindowInFront are the implementation's: it holds the window, and the
    // statistics text goes through the sprite renderer.

    // The stacks: push appends and binds; pop removes the top and re-binds the new top, returning its
    // resource. Every pop matches an earlier push (the bottom entry is never popped).
    void PushRenderTarget(VideoResource* target, std::uint32_t index);
    VideoResource* PopRenderTarget();
    void PushDepthStencil(VideoResource* surface, std::uint32_t level);
    VideoResource* PopDepthStencil();

    // The shared texture loader. A name no search folder holds gives the missing texture (shared under
    // MISSING_TEXTURE_KEY); a ".KXT" file without a CRC is repaired on disk first. Textures with the
    // same key share one native texture, each caller holding (and deleting) its own. Null when no
    // decoder takes the name or the decoder fails.
    Texture* LoadTexture(const WString& name);
    // Removes a texture from the table (its entry goes with the last texture); unknown ones are ignored.
    void ForgetTexture(const VideoResource* texture);
    // Stores a ".KXT" file's CRC at offset 7, written back below the write folder. False when the file
    // cannot be read, is too short to hold a CRC, or cannot be written.
    bool WriteTextureCrc(const WString& path);
    // Destroys the idle pooled buffers, or all of them.
    void ReleaseBufferPools(bool all);

    std::vector<RenderTargetEntry> renderTargetStack;
    std::vector<DepthStencilEntry> depthStencilStack;
    TextureTable textureTable;
    WString driverName;
    WString adapterDescription;
    std::uint32_t desktopWidth = 0;
    std::uint32_t desktopHeight = 0;
    std::vector<DisplayMode> displayModes;
    std::int32_t backBufferWidth = 0;
    std::int32_t backBufferHeight = 0;
    FloatRect viewport;
    std::int32_t viewportWidth = 0;
    std::int32_t viewportHeight = 0;
    RenderStats renderStats; // zeroed by the outermost BeginScene
    std::uint32_t deviceFlags = 0;
    std::int32_t pixelShaderLevel = 0; // major x 10 + minor
    std::int32_t vertexShaderLevel = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t maxRenderTargets = 0;
    std::uint32_t maxTextureWidth = 0;
    // Written by drawing code just before it draws an object; the device never reads them.
    Box CurrentBounds;
    std::int32_t CurrentPass = 0;
    kxCamera* CurrentCamera = nullptr;

protected:
    // The binding slots keep the top entry equal to what is bound.
    void RecordRenderTarget(VideoResource* target) { renderTargetStack.back() = {target, 0}; }
    void RecordDepthStencil(VideoResource* surface) { depthStencilStack.back() = {surface, 0}; }

private:
    Texture* LoadTexture(const WString& name, bool repairTried);
    Texture* AddToTable(Texture* texture, TextureKey key, const WString& path);
};

// An object that releases and re-creates default-pool resources around a device reset. Registered
// with AddListener; on every reset or Resize it hears OnDeviceLost before and OnDeviceReset after.
class DeviceListener {
public:
    DeviceListener() = default;
    // Leaves its owner.
    virtual ~DeviceListener();
    DeviceListener(const DeviceListener&) = delete;
    DeviceListener& operator=(const DeviceListener&) = delete;

    virtual void OnDeviceLost(VideoDevice* device) = 0;
    virtual void OnDeviceReset(VideoDevice* device) = 0;

    VideoDevice* owner = nullptr;
};

// The texture CRC: the name-id CRC (MSB first, polynomial 0x04C11DB7, start 0) over the bytes,
// exclusive-or their count. In a ".KXT" file it covers offset 16 to the end and sits at offset 7.
std::uint32_t ComputeTextureCrc(const void* bytes, std::int32_t count);
