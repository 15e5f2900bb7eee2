#pragma once
// D3D9Video: the video device on Direct3D 9 (the platform/d3d9 stand-in), the program's only
// VideoDevice. It creates and resets the Direct3D device in the engine window, picks the renderer level
// from the hardware's capabilities, keeps every GPU resource it makes in a list of its kind (for the
// release and re-creation around a reset and for the statistics), filters redundant state changes
// through its caches and shadows the shader constants. Also here: the render-target surfaces it hands
// out. Made by CreateVideoDevice, owned by the engine object; main thread only.

#include "platform/d3d9/D3D9.h"
#include "render/VideoDevice.h"

#include <array>
#include <cstdint>
#include <vector>

class D3D9DepthStencilSurface;
class D3D9IndexBuffer;
class D3D9TextureData;
class D3D9Video;
class D3D9VertexBuffer;
class D3D9VertexDeclaration;
class PluginTextureLink;
struct ShaderVariable;

// A render target of its own (kind 5), or one of the swap chain's back buffers. Made by
// CreateRenderTargetSurface (owned by the caller) or by CreateRenderer for the back buffers.
class D3D9RenderTargetSurface : public VideoResource {
public:
    explicit D3D9RenderTargetSurface(D3D9Video* owner);
    // Leaves the device's list and releases its surface.
    ~D3D9RenderTargetSurface() override;

    float GetWidth() const override { return width; }
    float GetHeight() const override { return height; }
    PixelFormat GetFormat() const override;
    // The whole surface, read-only; {null, 0} when it cannot be locked.
    LockedRect Lock(const IntRect& rect, std::uint32_t level) override;
    void Unlock(std::uint32_t level) override;

    // Makes the native surface (also after a reset); on failure logs and leaves it null.
    void CreateNative();
    void ReleaseNative();

    D3D9Video* device = nullptr; // null once the device is gone
    d3d9::IDirect3DSurface9* surface = nullptr;
    float width = 0.0f;
    float height = 0.0f;
    d3d9::D3DFORMAT format = d3d9::D3DFMT_UNKNOWN;
    std::uint8_t lockable = 0;
    std::uint32_t multisampleType = 0;
    std::uint32_t multisampleQuality = 0;
    bool backBuffer = false; // holds a swap-chain back buffer (one reference) and is in no list
};

class D3D9Video : public VideoDevice {
public:
    enum StateBit : std::uint32_t {
        STATE_DEVICE = 1u << 0,        // the Direct3D device exists
        STATE_STREAM_OFFSETS = 1u << 1 // streams can start at a byte offset
    };
    // What every cache entry holds after creation and reset: a value no state has.
    static constexpr std::uint32_t UNKNOWN_STATE = 0xFDFDFDFDu;
    static constexpr std::uint32_t CACHED_TEXTURE_STAGES = 16;
    // Indexed by D3DRENDERSTATETYPE, up to D3DRS_BLENDOPALPHA (209).
    static constexpr std::uint32_t RENDER_STATE_COUNT = d3d9::D3DRS_COUNT;
    // Samplers 0 to 15, each with its states 1 to D3DSAMP_DMAPOFFSET (13).
    static constexpr std::uint32_t CACHED_SAMPLERS = 16;
    static constexpr std::uint32_t SAMPLER_STATE_COUNT = d3d9::D3DSAMP_COUNT;
    // Stages 0 to 7, each with its states 1 to D3DTSS_CONSTANT (32).
    static constexpr std::uint32_t CACHED_STAGES = 8;
    static constexpr std::uint32_t STAGE_STATE_COUNT = d3d9::D3DTSS_COUNT;
    static constexpr std::uint32_t PIXEL_CONSTANT_REGISTERS = 128;
    static constexpr std::uint32_t SOFTWARE_VERTEX_REGISTERS = 8192;
    static constexpr std::int32_t EMPTY_RANGE_FIRST = 10000000;
    static constexpr std::int32_t EMPTY_RANGE_END = -10000000;

    struct StreamEntry {
        D3D9VertexBuffer* buffer = nullptr;
        std::uint32_t offset = 0; // bytes
        std::uint32_t frequency = 0;
    };
    // Per register: the variable whose value fills the range starting here (null inside a range) and
    // the CRC of that value (0xFFFFFFFF: not known yet).
    struct ConstantRecord {
        const ShaderVariable* owner = nullptr;
        std::uint32_t crc = 0xFFFFFFFFu;
    };
    // 16 bytes and one record per register; the dirty registers are [first, end).
    struct ConstantShadow {
        std::vector<std::uint8_t> data;
        std::vector<ConstantRecord> records;
        std::int32_t first = EMPTY_RANGE_FIRST;
        std::int32_t end = EMPTY_RANGE_END;
    };
    struct FormatCheck {
        d3d9::DWORD usage = 0;
        d3d9::D3DRESOURCETYPE type = d3d9::D3DRTYPE_SURFACE;
        d3d9::D3DFORMAT format = d3d9::D3DFMT_UNKNOWN;
        d3d9::HRESULT result = 0;
    };

    // Makes the Direct3D object (SDK version 32) of the stand-in's current backend.
    D3D9Video();
    // Takes over the reference of `direct3D` (a test's recording wrapper, for one); with null no device
    // can ever be created and every operation does nothing.
    explicit D3D9Video(d3d9::IDirect3D9* direct3D);
    // Deletes the line shader and detaches the other shader instances from their definitions (their
    // owners delete them as before); what is left of the textures, buffers, declarations and
    // depth-stencil surfaces loses its native object; releases the queries, then the device and the
    // Direct3D object.
    ~D3D9Video() override;

    // The first call creates the device: in the window's handle (no window: a hidden window of the
    // device's own), logged "D3D9Video: Created renderer." or "D3D9Video: Cannot create renderer.". Later
    // calls reset it, telling every listener OnDeviceLost before and OnDeviceReset after; a zero size or
    // a lost device leave it as it is.
    void CreateRenderer(Window* window, const IntPair& size, PixelFormat backBufferFormat,
                        std::vector<VideoResource*>& backBuffers) override;
    void AddListener(DeviceListener* listener) override;
    bool RemoveListener(DeviceListener* listener) override;
    // Both 0..1 (values outside are taken as the nearest end).
    void SetGamma(float brightness, float contrast) override;
    Texture* CreateTexture(const TextureDesc& description) override;
    VideoResource* CreateRenderTargetSurface(const TextureDesc& description, std::uint32_t multisampleType,
                                             std::uint32_t multisampleQuality) override;
    // A new instance (render/shaders/ShaderInstance.h) owned by the caller, also when the name resolves
    // to nothing (it then has no definition and draws nothing); one with a definition joins the list.
    ShaderInstance* LoadShader(const WString& fileName, const VarTree& defines) override;
    VertexBuffer* CreateVertexBuffer(std::uint32_t stride, std::uint32_t vertexCount, bool dynamic,
                                     bool hardware) override;
    IndexBuffer* CreateIndexBuffer(std::uint32_t indexCount, std::uint32_t vertexCount, bool dynamic,
                                   bool hardware) override;
    VertexFormat* CreateVertexFormat(const std::vector<VertexElement>& elements) override;
    DepthStencilSurface* CreateDepthStencil(const IntPair& size, PixelFormat format, bool discard,
                                            VideoResource* matchingTarget, std::uint32_t multisampleType,
                                            std::uint32_t multisampleQuality) override;
    // Null: the mesh builder is not part of the device yet.
    MeshBuilder* CreateMeshBuilder() override;
    void SetRenderTarget(VideoResource* target, std::uint32_t index) override;
    VideoResource* GetRenderTarget() override { return boundRenderTarget; }
    void SetDepthStencil(VideoResource* surface, std::uint32_t level) override;
    VideoResource* GetDepthStencil() override { return boundDepthStencil; }
    void SetViewport(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth) override;
    // Keeps lineScope (null: none) and drops it with the line shader's parent when the scope goes.
    void WatchLineScope(ShaderVarSet* scope);
    void ReservedA(std::uint32_t) override {}
    void ReservedB(std::uint32_t) override {}
    void SetStreamSource(std::uint32_t stream, VertexBuffer* buffer) override;
    void SetIndexBuffer(IndexBuffer* buffer) override;
    void SetVertexFormat(VertexFormat* format) override;
    void SetShader(ShaderInstance* shader, std::uint32_t pass, std::uint32_t styleHash) override;
    void SetShaderQuality(std::uint32_t level) override;
    void SetTextureQuality(std::uint32_t level) override;
    void ReloadShaders() override;
    // Only the outermost BeginScene and EndScene reach Direct3D; the outermost one zeroes the
    // statistics and applies the wireframe flag.
    void BeginScene() override;
    using VideoDevice::Clear;
    void Clear(std::uint8_t flags, const Colour4& colour, float depth, std::uint32_t stencil) override;
    void EndScene() override;
    // Shows the frame; resets a device that can be reset again, skips the frame of a lost one ("D3D9Video:
    // Device is lost").
    void Present() override;
    // The last presented frame: the back buffer, cut to the screen and (in a window) to the window's
    // client area. False when it cannot be read.
    bool GrabScreen(std::vector<std::uint32_t>& pixels, int& width, int& height) override;
    // Copies level 0 of a render-target surface or texture, row by row, at most `byteCount` bytes and
    // never more than the surface holds. False on the first failing Direct3D call.
    bool ReadPixels(VideoResource* resource, void* destination, std::uint32_t byteCount) override;
    void AddOcclusionQuery(OcclusionQuery* query) override;
    bool RemoveOcclusionQuery(OcclusionQuery* query) override;
    void BeginQuery(OcclusionQuery* query) override;
    void EndQuery(OcclusionQuery* query) override;
    void UpdateOcclusionQueries(bool flush) override;
    void SetCullInversion(bool inverted) override { cullInversion = inverted; }
    void DrawUserIndexed(const std::uint32_t* indices, const IntPair& indexRange, const Vec3* positions,
                         const IntPair& vertexRange, const Colour4& colour, PrimitiveType type) override;
    void DrawUser(const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                  PrimitiveType type) override;
    void DrawIndexed(const IntPair& indexRange, const IntPair& vertexRange, PrimitiveType type) override;
    void Draw(const IntPair& vertexRange, PrimitiveType type) override;
    void DrawPoint(const Vec3& position, const Colour4& colour) override;
    void DrawLine(const Vec3& from, const Vec3& to, const Colour4& colour) override;
    void DrawTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Colour4& colour) override;
    // Logs "Resource stats:" and the counts of every list at level 0; with dumpTextures each texture
    // first saves itself as "TexDump\%d_%s.BMP".
    void DumpResources(bool dumpTextures) override;
    // Tells the listeners lost and reset around the new size; no Direct3D call.
    void Resize(const IntPair& size) override;
    void ShowCursor(bool show) override;
    void SetCursorPosition(const IntPair& position) override;
    void SetCursorImage(Texture* texture) override;
    void CopySurface(Texture* destination, VideoResource* source) override;
    void RefreshShaders() override;
    void SetScissor(const IntRect* rect) override;
    // Through the program's sprite renderer in the default font; nothing until both exist.
    void DrawStatisticsLine(const WString& text, float x, float y) override;
    bool IsWindowInFront() override;

    // The cached CheckDeviceFormat against the adapter's display format; the cache empties with every
    // creation and reset.
    d3d9::HRESULT CheckFormat(d3d9::DWORD usage, d3d9::D3DRESOURCETYPE type, d3d9::D3DFORMAT format);
    d3d9::HRESULT CheckDepthStencilMatch(d3d9::D3DFORMAT renderTargetFormat, d3d9::D3DFORMAT depthFormat);

    // Binds a texture (animated textures give their current frame) with its sampler settings; stages 0
    // to 15 are cached.
    void SetTexture(std::uint32_t stage, VideoResource* texture);
    // Each reaches Direct3D only when the cached value differs; states outside the caches always do.
    void SetRenderStateCached(d3d9::DWORD state, d3d9::DWORD value);
    void SetSamplerStateCached(d3d9::DWORD sampler, d3d9::DWORD state, d3d9::DWORD value);
    void SetTextureStageStateCached(d3d9::DWORD stage, d3d9::DWORD state, d3d9::DWORD value);
    void SetSoftwareVertexProcessingCached(bool software);
    void SetVertexShaderCached(d3d9::IDirect3DVertexShader9* shader);
    void SetPixelShaderCached(d3d9::IDirect3DPixelShader9* shader);

    // Shadows a variable's value in the registers {first, count}; only a changed value marks them for
    // the next FlushConstants. Ranges outside the shadow are ignored.
    void SetVertexConstants(const IntPair& range, ShaderVariable* variable);
    void SetPixelConstants(const IntPair& range, ShaderVariable* variable);
    // Uploads the dirty registers of each kind in one call.
    void FlushConstants();
    // Moves the bound vertex and index buffers to software vertex processing.
    void UseSoftwareBuffers();

    // The resources' destructors leave their lists through these.
    void RemoveTexture(D3D9TextureData* texture);
    void RemoveVertexBuffer(D3D9VertexBuffer* buffer);
    void RemoveIndexBuffer(D3D9IndexBuffer* buffer);
    void RemoveDeclaration(D3D9VertexDeclaration* declaration);
    void RemoveShader(ShaderInstance* shader);
    void RemoveDepthStencil(D3D9DepthStencilSurface* surface);
    void RemoveRenderTarget(D3D9RenderTargetSurface* surface);
    // A resource that goes away leaves the binding caches, so that another one made at its address is
    // bound when asked.
    void ForgetBindings(const void* resource);

    // Whether the culling of fixed-function effects and shader fragments is inverted (process-wide).
    static bool CullInversion() { return cullInversion; }
    // The plug-in link records of the textures bound since the last SetShader (process-wide).
    static std::vector<PluginTextureLink*>& LinkedTextures();

    d3d9::IDirect3D9* direct3D = nullptr;
    d3d9::IDirect3DSurface9* backBufferSurface = nullptr; // no reference held
    d3d9::D3DFORMAT backBufferFormat = d3d9::D3DFMT_UNKNOWN;
    d3d9::IDirect3DSurface9* defaultDepthStencil = nullptr; // no reference held
    d3d9::D3DFORMAT defaultDepthFormat = d3d9::D3DFMT_UNKNOWN;
    Window* window = nullptr;
    VertexFormat* lineFormat = nullptr;
    ShaderInstance* lineShader = nullptr;
    ShaderVarSet* lineScope = nullptr; // the line shader's parent, dropped when that scope is destroyed
    d3d9::D3DGAMMARAMP gammaRamp{};
    d3d9::IDirect3DDevice9* device = nullptr;
    d3d9::D3DDISPLAYMODE displayMode{};
    d3d9::D3DCAPS9 caps{};
    d3d9::D3DPRESENT_PARAMETERS presentTemplate{};
    d3d9::D3DPRESENT_PARAMETERS presentParams{};
    VideoResource* boundRenderTarget = nullptr; // null: the back buffer
    VideoResource* boundDepthStencil = nullptr; // null: the default depth buffer
    std::vector<StreamEntry> streams;
    IndexBuffer* boundIndexBuffer = nullptr;
    VertexFormat* boundVertexFormat = nullptr;
    std::uint32_t textureQuality = 0;
    std::uint32_t shaderQuality = 0; // the detail level of shader definitions made later
    ShaderInstance* currentShader = nullptr;
    std::uint32_t currentPass = 0;
    std::int32_t currentStyle = 0;
    WString pixelShaderProfile;
    WString vertexShaderProfile;
    std::uint32_t stateBits = 0;
    std::vector<D3D9TextureData*> textures;
    std::vector<D3D9VertexBuffer*> vertexBuffers;
    std::vector<D3D9IndexBuffer*> indexBuffers;
    std::vector<D3D9VertexDeclaration*> declarations;
    std::vector<ShaderInstance*> shaders;
    std::vector<D3D9DepthStencilSurface*> depthStencils;
    std::vector<D3D9RenderTargetSurface*> renderTargets;
    std::vector<OcclusionQuery*> occlusionQueries;
    std::vector<d3d9::IDirect3DQuery9*> freeQueries;
    std::vector<DeviceListener*> listeners;
    ConstantShadow vertexConstants;
    ConstantShadow pixelConstants;
    std::vector<FormatCheck> formatChecks;
    d3d9::IDirect3DVertexShader9* boundVertexShader = nullptr;
    d3d9::IDirect3DPixelShader9* boundPixelShader = nullptr;
    std::array<VideoResource*, CACHED_TEXTURE_STAGES> textureCache{};
    std::array<std::uint32_t, RENDER_STATE_COUNT> renderStateCache{};
    std::array<std::uint32_t, CACHED_SAMPLERS * SAMPLER_STATE_COUNT> samplerStateCache{};
    std::array<std::uint32_t, CACHED_STAGES * STAGE_STATE_COUNT> stageStateCache{};
    std::uint32_t softwareProcessingCache = UNKNOWN_STATE;
    // Tells this device's textures in the save pool apart from those of earlier devices.
    std::uint64_t serial = 0;

private:
    // Steps of CreateRenderer.
    bool CreateDevice(const IntPair& size);
    // False when the size is zero or the device is lost: nothing was done then.
    bool ResetDevice(const IntPair& size);
    void ChooseRendererLevel();
    void FinishCreation(std::vector<VideoResource*>& backBuffers);
    void InvalidateCaches();
    void UnbindTextures();
    // The fragments the current shader pass draws with (0 without a shader or a valid style) and the
    // application of one of them.
    std::uint32_t BeginShaderPass();
    void ApplyFragment(std::uint32_t fragment);
    void ReportToLinkedTextures();
    void DrawUserVertices(const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                          PrimitiveType type, const std::uint32_t* indices, const IntPair* indexRange);
    void SetConstants(ConstantShadow& shadow, const IntPair& range, ShaderVariable* variable);

    static inline std::uint32_t sceneNesting = 0;
    static inline bool cullInversion = false;
};

// Registers the texture decoders (".KXT" and the image files) with the texture factory, then makes the
// Direct3D 9 device; null when it cannot be allocated. Start-up calls it once in full mode.
VideoDevice* CreateVideoDevice();

// Direct3D's primitive count for `count` elements of the type; 0 for an unknown type.
std::uint32_t PrimitiveCount(PrimitiveType type, std::uint32_t count);
// The D3DCOLOR of a colour: each channel truncate(c x 255) (clamped to 0..255), alpha in the top byte.
d3d9::D3DCOLOR ToD3DColour(const Colour4& colour);
