#pragma once
// Private declarations of the Direct3D 9 stand-in shared by its backends: formats, adapter caps, the
// resource objects and DeviceBase, which keeps every platform state, binding, lock and lifetime rule.
// Backends (OpenGL, null) derive from DeviceBase and fill in the Backend* operations. Included only by
// platform/d3d9/*.cpp; no SDL or GL here.

#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3d9/RefCounted.h"
#include "platform/shader/ShaderBlob.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace d3d9 {

// ---- Formats -------------------------------------------------------------------------------------

struct FormatInfo {
    D3DFORMAT format;
    UINT bytesPerPixel; // bytes of one pixel, or of one 4x4 block for block formats
    bool block;         // DXT: 4x4 blocks
    UINT depthBits;
    UINT stencilBits;
    bool floating; // 16- or 32-bit float channels
};

// Null for a format this layer does not know.
const FormatInfo* GetFormatInfo(D3DFORMAT format);
// Bytes of one row (of one block row for DXT) at that width; rows (block rows) at that height.
UINT FormatPitch(D3DFORMAT format, UINT width);
UINT FormatRows(D3DFORMAT format, UINT height);
// Packs an A8R8G8B8 colour into one pixel of an uncompressed colour format; false when it cannot.
bool PackColor(D3DFORMAT format, D3DCOLOR color, std::uint8_t* out);

// ---- Adapter ------------------------------------------------------------------------------------

// What a backend can do, gathered once; the caps follow from it and the presented shader model.
struct AdapterInfo {
    D3DCAPS9 caps{};
    D3DADAPTER_IDENTIFIER9 identifier{};
    D3DDISPLAYMODE desktop{};
    std::vector<D3DDISPLAYMODE> modes;
    UINT maxSamples = 4;     // largest multisample count of render targets
    bool compressed = true;  // DXT formats
    bool anisotropic = true; // anisotropic filtering
    ShaderModel shaderModel = SHADER_MODEL_3_0;
};

// The caps of a device with the given limits presenting the given shader model.
void BuildCaps(AdapterInfo& info, UINT maxTextureSize, UINT maxAnisotropy);
// CheckDeviceFormat's answer for this adapter.
HRESULT CheckFormatSupport(const AdapterInfo& info, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format);
// Quality levels of a multisample type for a surface format, 0 when unsupported.
DWORD MultiSampleQualityLevels(const AdapterInfo& info, D3DFORMAT format, D3DMULTISAMPLE_TYPE type);
// Samples of a multisample type and quality (NONMASKABLE picks by quality), 0 for none.
UINT SampleCount(const AdapterInfo& info, D3DMULTISAMPLE_TYPE type, DWORD quality);

class Direct3DBase : public RefCounted<IDirect3D9> {
public:
    explicit Direct3DBase(const AdapterInfo& info) : info_(info) {}
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat,
                                       BOOL windowed, D3DMULTISAMPLE_TYPE type,
                                       DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override;
    const AdapterInfo& Info() const { return info_; }
    // Checks the arguments of CreateDevice (and Reset); D3D_OK when the device may be made.
    HRESULT CheckCreateArguments(UINT adapter, D3DDEVTYPE deviceType, DWORD behaviorFlags,
                                 const D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) const;

protected:
    virtual ~Direct3DBase() = default;

    AdapterInfo info_;
};

IDirect3D9* CreateGLDirect3D();
// A wrapper (the recording device) that forwards to a device of this layer.
class DeviceWrapper {
public:
    virtual ~DeviceWrapper() = default;
    virtual IDirect3DDevice9* Inner() = 0;
};
// The DeviceBase behind a device of this layer (through wrappers); null for any other object.
class DeviceBase* ToDeviceBase(IDirect3DDevice9* device);
IDirect3D9* CreateNullDirect3D();
ShaderModel PresentedShaderModel();

// ---- Resources ----------------------------------------------------------------------------------

class DeviceBase;

// An object the device keeps a record of from creation to destruction, so that Reset can find live
// default-pool resources and the device's end can detach what outlives it.
class DeviceChild {
public:
    virtual ~DeviceChild() = default;
    // The device is going away: drop backend objects; later calls fail.
    virtual void OnDeviceGone() = 0;
    DeviceBase* device = nullptr;
    bool countsForReset = false;
};

enum SurfaceKind {
    SURFACE_TEXTURE_LEVEL, // a level (and face) of a texture
    SURFACE_RENDERTARGET,
    SURFACE_DEPTHSTENCIL,
    SURFACE_OFFSCREEN,
    SURFACE_BACKBUFFER,
};

// One level (of one face) of a texture or a standalone surface, in the platform's memory layout.
struct Image {
    UINT width = 0;
    UINT height = 0;
    UINT depth = 1;
    std::vector<std::uint8_t> memory; // empty until needed
    bool memoryValid = false;         // memory holds the current content
    bool locked = false;
    DWORD lockFlags = 0;
};

struct TextureData {
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE; // TEXTURE, CUBETEXTURE, VOLUMETEXTURE or SURFACE
    SurfaceKind kind = SURFACE_TEXTURE_LEVEL;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    UINT width = 0;
    UINT height = 0;
    UINT depth = 1;
    UINT levels = 1;    // levels the application sees (1 with AUTOGENMIPMAP)
    UINT gpuLevels = 1; // levels of the backend object
    UINT faces = 1;
    UINT samples = 0; // multisampled surfaces
    D3DMULTISAMPLE_TYPE multiSampleType = D3DMULTISAMPLE_NONE;
    DWORD multiSampleQuality = 0;
    bool lockable = false;
    DWORD lod = 0;
    bool mipsDirty = false;    // AUTOGENMIPMAP: level 0 changed since the mipmaps were made
    std::vector<Image> images; // faces * levels, face-major
    std::uint32_t glTexture = 0;
    std::uint32_t glRenderbuffer = 0;

    Image& At(UINT face, UINT level) { return images[face * levels + level]; }
    bool HasBackend() const { return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED; }
    // Memory kept for the whole life: every pool but DEFAULT, and dynamic textures.
    bool KeepsMemory() const { return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0; }
    bool IsDepth() const;
};

class Surface;

// The shared part of the three texture classes.
class TextureObject : public DeviceChild {
public:
    TextureData data;
    std::vector<std::unique_ptr<Surface>> surfaces; // one per image
    void OnDeviceGone() override;
    // Lock and unlock of one image; the checks and the backend transfers.
    HRESULT LockImage(UINT face, UINT level, const RECT* rect, const D3DBOX* box, DWORD flags, void** bits,
                      INT* pitch, INT* slicePitch);
    HRESULT UnlockImage(UINT face, UINT level);
    virtual IUnknown* Unknown() = 0;

protected:
    ~TextureObject() override;
};

class Surface final : public RefCounted<IDirect3DSurface9>, public DeviceChild {
public:
    // A level of a texture: references go to the texture.
    Surface(TextureObject* owner, UINT face, UINT level);
    // A standalone surface with its own data.
    explicit Surface(std::unique_ptr<TextureData> own);
    ~Surface() override;

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    void OnDeviceGone() override;

    DeviceBase* Device() const { return owner_ ? owner_->device : device; }
    TextureData& Data() { return *data_; }
    Image& Img() { return data_->At(face, level); }
    TextureObject* Owner() const { return owner_; }
    UINT face = 0;
    UINT level = 0;
    bool implicit = false; // back buffer or automatic depth-stencil: owned by the device

private:
    TextureObject* owner_ = nullptr;
    std::unique_ptr<TextureData> own_;
    TextureData* data_ = nullptr;
};

struct BufferData {
    UINT size = 0;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    D3DFORMAT format = D3DFMT_VERTEXDATA;
    std::vector<std::uint8_t> memory;
    std::uint32_t glBuffer = 0;
    bool locked = false;
    UINT lockOffset = 0;
    UINT lockSize = 0;
    DWORD lockFlags = 0;
};

class BufferObject : public DeviceChild {
public:
    BufferData data;
    void OnDeviceGone() override;
    HRESULT LockBuffer(UINT offset, UINT size, void** bits, DWORD flags);
    HRESULT UnlockBuffer();

protected:
    ~BufferObject() override;
};

class VertexDeclaration final : public RefCounted<IDirect3DVertexDeclaration9>, public DeviceChild {
public:
    std::vector<D3DVERTEXELEMENT9> elements; // without the end marker
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) override;
    void OnDeviceGone() override { device = nullptr; }
    ~VertexDeclaration() override;
};

class ShaderObject : public DeviceChild {
public:
    ShaderBlob blob;
    std::vector<std::uint8_t> bytes;
    std::uint32_t glShader = 0;
    std::uint32_t glFogShaders[6] = {}; // pixel shaders below 3.0 with each kind of fog after them
    std::uint64_t id = 0;               // unique for the process, keys the program cache
    void OnDeviceGone() override;
    HRESULT Function(void* data, UINT* size);

protected:
    ~ShaderObject() override;
};

class QueryObject final : public RefCounted<IDirect3DQuery9>, public DeviceChild {
public:
    D3DQUERYTYPE type = D3DQUERYTYPE_OCCLUSION;
    std::uint32_t glQuery = 0;
    bool begun = false;  // between BEGIN and END
    bool issued = false; // ended, result pending or read
    DWORD result = 0;
    D3DQUERYTYPE GetType() override { return type; }
    DWORD GetDataSize() override { return sizeof(DWORD); }
    HRESULT Issue(DWORD flags) override;
    HRESULT GetData(void* data, DWORD size, DWORD flags) override;
    void OnDeviceGone() override;
    ~QueryObject() override;
};

// ---- Device -------------------------------------------------------------------------------------

constexpr UINT MAX_STREAMS = 16;
constexpr UINT MAX_RENDER_TARGETS = 4;
constexpr UINT MAX_STAGES = 8;
constexpr UINT MAX_CLIP_PLANES = 6;
constexpr UINT MAX_LIGHTS = 8;
// Samplers: 0-15 pixel, 16 displacement map, 17-20 vertex textures.
constexpr UINT SAMPLER_COUNT = 21;
constexpr UINT VERTEX_SAMPLER_BASE = 17;
constexpr UINT VS_FLOAT_REGISTERS = 8192;
constexpr UINT PS_FLOAT_REGISTERS = 224;

// Index of a sampler number in the device's tables; -1 for an invalid number.
int SamplerIndex(DWORD sampler);

struct StreamBinding {
    class VertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    UINT frequency = 1;
};

struct LightSlot {
    D3DLIGHT9 light{};
    bool enabled = false;
    bool set = false;
};

// The arguments of one draw, as the backends receive them.
struct DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    bool indexed = false;
    UINT primitiveCount = 0;
    UINT elementCount = 0; // vertices (or indices) to draw
    UINT startVertex = 0;
    INT baseVertex = 0;
    UINT minIndex = 0;
    UINT numVertices = 0;
    UINT startIndex = 0;
    UINT instances = 1;
    // User-pointer draws.
    const void* userVertices = nullptr;
    std::size_t userVertexBytes = 0;
    UINT userStride = 0;
    const void* userIndices = nullptr;
    D3DFORMAT userIndexFormat = D3DFMT_INDEX16;
};

// Elements (vertices or indices) for a primitive count; 0 for an unknown type.
UINT ElementCount(D3DPRIMITIVETYPE type, UINT primitiveCount);
// Bytes of one vertex element of a declaration type; 0 for an unknown type.
UINT DeclTypeSize(BYTE type);

class DeviceBase : public IDirect3DDevice9 {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override { return lossState_; }
    HRESULT EvictManagedResources() override { return D3D_OK; }
    HRESULT GetDirect3D(IDirect3D9** direct3D) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT SetCursorProperties(UINT xHotSpot, UINT yHotSpot, IDirect3DSurface9* cursorBitmap) override;
    void SetCursorPosition(int x, int y, DWORD flags) override;
    BOOL ShowCursor(BOOL show) override;
    HRESULT GetSwapChain(UINT swapChain, IDirect3DSwapChain9** chain) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentParams) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** backBuffer) override;
    void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
    void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                HANDLE* sharedHandle) override;
    HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE* sharedHandle) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               DWORD multisampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                               HANDLE* sharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality, BOOL discard,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                          const POINT* destPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) override;
    HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destSurface) override;

    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* newZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** zStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT SetScissorRect(const RECT* rect) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT ValidateDevice(DWORD* numPasses) override;
    HRESULT SetSoftwareVertexProcessing(BOOL software) override;
    BOOL GetSoftwareVertexProcessing() override { return softwareVertexProcessing_ ? TRUE : FALSE; }

    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetVertexShaderConstantF(UINT startRegister, const float* data, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT startRegister, const int* data, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT count) override;
    HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT count) override;
    HRESULT SetPixelShaderConstantI(UINT startRegister, const int* data, UINT count) override;
    HRESULT SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT count) override;

    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                            UINT stride) override;
    HRESULT SetStreamSourceFreq(UINT streamNumber, UINT setting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE primitiveType, INT baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT primitiveCount,
                            const void* vertexStreamZeroData, UINT vertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indexData, D3DFORMAT indexDataFormat,
                                   const void* vertexStreamZeroData, UINT vertexStreamZeroStride) override;

    // Test hooks and bookkeeping.
    void SetLossState(HRESULT state) { lossState_ = state; }
    const DrawCounters& Counters() const { return counters_; }
    void Register(DeviceChild* child);
    void Unregister(DeviceChild* child);
    const AdapterInfo& Adapter() const { return adapter_; }

    // Backend transfers used by the resource objects.
    virtual bool BackendCreateTexture(TextureData& data) = 0;
    virtual void BackendDestroyTexture(TextureData& data) = 0;
    virtual void BackendUpload(TextureData& data, UINT face, UINT level) = 0;
    virtual bool BackendDownload(TextureData& data, UINT face, UINT level) = 0;
    virtual void BackendSetLOD(TextureData& data) = 0;
    virtual void BackendGenerateMips(TextureData& data) = 0;
    virtual bool BackendCreateBuffer(BufferData& data) = 0;
    virtual void BackendDestroyBuffer(BufferData& data) = 0;
    virtual void BackendUploadBuffer(BufferData& data, UINT offset, UINT size) = 0;
    virtual bool BackendCreateShader(ShaderObject& shader) = 0;
    virtual void BackendDestroyShader(ShaderObject& shader) = 0;
    virtual bool BackendCreateQuery(QueryObject& query) = 0;
    virtual void BackendDestroyQuery(QueryObject& query) = 0;
    virtual void BackendIssueQuery(QueryObject& query, DWORD flags) = 0;
    // S_OK with query.result set, or S_FALSE while pending.
    virtual HRESULT BackendQueryResult(QueryObject& query, bool flush) = 0;

protected:
    DeviceBase(Direct3DBase* direct3D, DWORD behaviorFlags);
    virtual ~DeviceBase();

    // Second stage of creation: the implicit surfaces and the default state. Fails with the backend's
    // error.
    HRESULT Initialize(D3DPRESENT_PARAMETERS* params);
    // Everything before the destructor: unbinds, detaches live children, frees the implicit surfaces.
    void Shutdown();
    // Drops every binding (the device's references).
    void UnbindAll();
    void ResetStates();
    HRESULT CreateImplicitSurfaces();
    void ReleaseImplicitSurfaces();
    HRESULT Draw(DrawCall& call);
    // Whether the vertex and index data a draw reads lie inside what is bound (or passed) for it.
    // Vertices an index buffer picks are not looked at.
    bool DataCovers(const DrawCall& call) const;
    Surface* ToSurface(IDirect3DSurface9* surface) const;
    // Writes rectangle r of the bytes of an image fromWidth wide (the destination's format) at (x, y).
    HRESULT WriteImageRect(Surface& dest, const std::vector<std::uint8_t>& from, UINT fromWidth,
                           const RECT& r, UINT x, UINT y);

    // Backend device operations.
    virtual HRESULT BackendStart(D3DPRESENT_PARAMETERS& params) = 0; // window and context; fills 0 sizes
    virtual void BackendStop() = 0;
    virtual HRESULT BackendResize(D3DPRESENT_PARAMETERS& params) = 0;
    virtual HRESULT BackendClear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                                 DWORD stencil) = 0;
    virtual HRESULT BackendDraw(const DrawCall& call) = 0;
    virtual HRESULT BackendPresent() = 0;
    virtual HRESULT BackendStretchRect(Surface& source, const RECT& sourceRect, Surface& dest,
                                       const RECT& destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // Fills a rectangle of a backend (render-target or texture) surface.
    virtual HRESULT BackendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color) = 0;
    virtual HRESULT BackendFrontBuffer(Surface& dest) = 0;
    virtual HRESULT BackendValidate() = 0;
    virtual void BackendGamma(const D3DGAMMARAMP& ramp) = 0;
    virtual HRESULT BackendCursor(UINT xHot, UINT yHot, Surface* image, int x, int y, int show) = 0;

    std::atomic<ULONG> refs_{1};
    Direct3DBase* direct3D_;
    AdapterInfo adapter_;
    DWORD behaviorFlags_;
    D3DPRESENT_PARAMETERS params_{};
    HRESULT lossState_ = D3D_OK;
    bool inScene_ = false;
    bool softwareVertexProcessing_ = false;
    bool cursorVisible_ = false;
    DrawCounters counters_;
    std::unordered_set<DeviceChild*> children_;

    // States.
    DWORD renderStates_[D3DRS_COUNT]{};
    DWORD samplerStates_[SAMPLER_COUNT][D3DSAMP_COUNT]{};
    DWORD stageStates_[MAX_STAGES][D3DTSS_COUNT]{};
    D3DMATRIX world_{};
    D3DMATRIX view_{};
    D3DMATRIX projection_{};
    D3DMATRIX textureTransforms_[MAX_STAGES]{};
    D3DVIEWPORT9 viewport_{};
    RECT scissor_{};
    D3DMATERIAL9 material_{};
    std::vector<LightSlot> lights_;
    float clipPlanes_[MAX_CLIP_PLANES][4]{};
    D3DGAMMARAMP gamma_{};
    std::vector<float> vsFloat_; // 4 per register
    int vsInt_[16][4]{};
    BOOL vsBool_[16]{};
    std::vector<float> psFloat_;
    int psInt_[16][4]{};
    BOOL psBool_[16]{};
    bool vsConstantsDirty_ = true;
    bool psConstantsDirty_ = true;
    // Counts changes of what chooses the program (states, textures, lights, declaration, shaders).
    std::uint64_t programStateSerial_ = 1;

    // Bindings (the device holds a reference on each).
    TextureObject* textures_[SAMPLER_COUNT]{};
    StreamBinding streams_[MAX_STREAMS];
    class IndexBuffer* indices_ = nullptr;
    VertexDeclaration* declaration_ = nullptr;
    class VertexShader* vertexShader_ = nullptr;
    class PixelShader* pixelShader_ = nullptr;
    Surface* renderTargets_[MAX_RENDER_TARGETS]{};
    Surface* depthStencil_ = nullptr;

    // Implicit objects.
    std::vector<Surface*> backBuffers_;
    Surface* autoDepthStencil_ = nullptr;
    class SwapChain* swapChain_ = nullptr;
    friend class SwapChain;
};

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9>, public BufferObject {
public:
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** bits, DWORD flags) override {
        return LockBuffer(offset, size, bits, flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
};

class IndexBuffer final : public RefCounted<IDirect3DIndexBuffer9>, public BufferObject {
public:
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** bits, DWORD flags) override {
        return LockBuffer(offset, size, bits, flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
};

class VertexShader final : public RefCounted<IDirect3DVertexShader9>, public ShaderObject {
public:
    HRESULT GetFunction(void* data, UINT* size) override { return Function(data, size); }
};

class PixelShader final : public RefCounted<IDirect3DPixelShader9>, public ShaderObject {
public:
    HRESULT GetFunction(void* data, UINT* size) override { return Function(data, size); }
};

// After the GPU wrote a surface: its memory copy is stale and its mipmaps need making.
void MarkWrittenByGpu(Surface& surface);
void MarkTargetsWritten(Surface* const (&targets)[MAX_RENDER_TARGETS]);

// Copies a D3D row-major matrix; Multiply gives a * b (row vectors: v * a * b).
D3DMATRIX IdentityMatrix();
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b);

float DwordToFloat(DWORD value);
DWORD FloatToDword(float value);

// GL-free diagnostics of the layer (shader compile errors and the like), on standard error.
void DebugLog(const std::string& text);

} // namespace d3d9
