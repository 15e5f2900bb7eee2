// D3D9Video: construction and destruction, device creation with the renderer-level choice, the reset
// protocol, present with loss handling, gamma, listeners and the format-check cache.

#include "core/Application.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "render/Font.h"
#include "render/OcclusionQuery.h"
#include "render/ShaderDefine.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Buffers.h"
#include "render/d3d9/D3D9Texture.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/FixedVertexShader.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

using namespace d3d9;

namespace {

// Each constructor takes the incremented value, so serials start at 1 and two devices of one
// process never share one. The save pool matches its surfaces by this number because a later
// device could be allocated at an earlier one's address.
std::atomic<std::uint64_t> nextSerial{0};

constexpr std::uint32_t ATI_VENDOR_ID = 0x1002;

// Packs a shader version into one comparable number, major times ten plus minor: 3.0 becomes 30,
// 1.4 becomes 14, and a card without such shaders gives 0. Every threshold in ChooseRendererLevel
// is on this scale.
std::int32_t ShaderLevel(DWORD version) {
    return static_cast<std::int32_t>(D3DSHADER_VERSION_MAJOR(version) * 10 +
                                     D3DSHADER_VERSION_MINOR(version));
}

// A fixed-size text field of the adapter identifier, which need not end in a zero.
WString FieldText(const char* field, std::size_t size) {
    // strnlen stops at the field's size, so a name that fills the whole field is not read past its
    // end.
    return WidenChars(field, static_cast<int>(strnlen(field, size)));
}

// A negative size would turn into a huge unsigned one in the cast. Zero is a valid request for a
// windowed device: Direct3D then takes the size of the window's client area.
UINT ToSize(std::int32_t value) {
    return value > 0 ? static_cast<UINT>(value) : 0;
}

// Every listener, on a copy of the list: a listener may leave it while it is told.
template <class Call>
void TellListeners(const std::vector<DeviceListener*>& listeners, Call call) {
    // A listener that leaves during the round is still called from the copy, so it must stay alive
    // until the round is over.
    const std::vector<DeviceListener*> told = listeners;
    for (DeviceListener* listener : told) {
        call(listener);
    }
}

} // namespace

VideoDevice* CreateVideoDevice() {
    RegisterTextureDecoders();
    // The constructor makes only the Direct3D object; the device itself waits for the first
    // CreateRenderer.
    return new (std::nothrow) D3D9Video();
}

// Direct3DCreate9 gives null when it fails. The null is kept, and CreateDevice then reports that
// there is no renderer.
D3D9Video::D3D9Video() : D3D9Video(Direct3DCreate9(D3D_SDK_VERSION)) {}

// Fills in the presentation settings that are the same for every creation and reset.
// CreateRenderer copies this template and adds the size, format, window and flags to the copy.
D3D9Video::D3D9Video(IDirect3D9* direct3DObject) : direct3D(direct3DObject) {
    serial = ++nextSerial;
    stateBits &= ~STATE_DEVICE;
    deviceFlags &= ~DEVICE_WIREFRAME;
    presentTemplate.MultiSampleType = D3DMULTISAMPLE_NONE;
    presentTemplate.MultiSampleQuality = 0;
    presentTemplate.SwapEffect = D3DSWAPEFFECT_DISCARD;
    presentTemplate.FullScreen_RefreshRateInHz = 0;
    // Present does not wait for the vertical retrace.
    presentTemplate.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    InvalidateCaches();
}

// The order matters: bindings are dropped while the device can still take calls, then the pending
// saves finish, then shaders, resources and queries go, and only then the device and the Direct3D
// object they came from.
D3D9Video::~D3D9Video() {
    if (device != nullptr) {
        UnbindTextures();
        SetStreamSource(0, nullptr);
        SetIndexBuffer(nullptr);
        SetVertexFormat(nullptr);
    }
    // Blocks until the save workers have handed back this device's busy surfaces, then releases
    // them all. It must come before the device is released below.
    ForgetSavePool(serial);
    WatchLineScope(nullptr);
    // The definitions go now, while the device can still release their shaders.
    ShaderInstance* line = lineShader;
    // The member is null before the deletion, so code reached from the destructor finds no line
    // shader.
    lineShader = nullptr;
    delete line;
    // The list is copied and emptied first, so whatever Detach does to it cannot disturb the loop.
    const std::vector<ShaderInstance*> held = shaders;
    shaders.clear();
    for (ShaderInstance* shader : held) {
        shader->Detach();
    }
    currentShader = nullptr;
    // Deleted before the walk over the declarations, so that its destructor can still leave the
    // list and the loop below meets only what others hold.
    delete lineFormat;
    lineFormat = nullptr;
    // What callers still hold loses its native object and its device; its owner deletes it as before.
    for (D3D9TextureData* texture : textures) {
        // This loop and those after it walk the live lists, so ReleaseNative must not take its
        // object out of them; only the destructors do that.
        texture->ReleaseNative();
        texture->device = nullptr;
    }
    textures.clear();
    for (D3D9VertexBuffer* buffer : vertexBuffers) {
        buffer->ReleaseNative();
        buffer->device = nullptr;
    }
    vertexBuffers.clear();
    for (D3D9IndexBuffer* buffer : indexBuffers) {
        buffer->ReleaseNative();
        buffer->device = nullptr;
    }
    indexBuffers.clear();
    for (D3D9VertexDeclaration* declaration : declarations) {
        if (declaration->declaration != nullptr) {
            declaration->declaration->Release();
            declaration->declaration = nullptr;
        }
        declaration->device = nullptr;
    }
    declarations.clear();
    for (D3D9DepthStencilSurface* surface : depthStencils) {
        surface->ReleaseNative();
        surface->device = nullptr;
    }
    depthStencils.clear();
    for (D3D9RenderTargetSurface* surface : renderTargets) {
        surface->ReleaseNative();
        surface->device = nullptr;
    }
    renderTargets.clear();
    for (OcclusionQuery* query : occlusionQueries) {
        // The native query can be null, for instance when ResetDevice could not make it again.
        if (query->nativeQuery != nullptr) {
            query->nativeQuery->Release();
            query->nativeQuery = nullptr;
        }
        query->device = nullptr;
    }
    occlusionQueries.clear();
    for (IDirect3DQuery9* query : freeQueries) {
        query->Release();
    }
    freeQueries.clear();
    for (DeviceListener* listener : listeners) {
        // Listeners are not owned. Clearing the back pointer keeps one that outlives the device
        // from pointing at freed memory.
        listener->owner = nullptr;
    }
    listeners.clear();
    if (device != nullptr) {
        device->Release();
        device = nullptr;
    }
    if (direct3D != nullptr) {
        direct3D->Release();
        direct3D = nullptr;
    }
}

// Builds the presentation parameters, then creates the device or resets the existing one, and ends
// in FinishCreation either way. When the creation fails or the reset is refused, the back-buffer
// list stays as the caller passed it, though the window and parameters already hold the new
// values.
void D3D9Video::CreateRenderer(Window* newWindow, const IntPair& size, PixelFormat format,
                               std::vector<VideoResource*>& backBuffers) {
    // Null keeps the window of the earlier call, which is how Present resets the device without
    // naming one.
    if (newWindow != nullptr) {
        window = newWindow;
    }
    // Starts from the template each time because Direct3D writes the values it chose back into the
    // structure during creation and reset.
    presentParams = presentTemplate;
    presentParams.BackBufferWidth = ToSize(size[0]);
    presentParams.BackBufferHeight = ToSize(size[1]);
    presentParams.BackBufferFormat = static_cast<D3DFORMAT>(ToD3DFormat(format));
    // The length of the list is the request: two entries ask for two lockable back buffers, an
    // empty list for a single one that cannot be locked.
    presentParams.BackBufferCount = backBuffers.empty() ? 1 : static_cast<UINT>(backBuffers.size());
    // Without an engine window the device presents into a hidden window of its own.
    presentParams.hDeviceWindow = window != nullptr ? window->GetHandle() : nullptr;
    // The && binds before the ?:, so a missing window also gives a windowed device.
    presentParams.Windowed = window != nullptr && window->IsFullScreen() ? FALSE : TRUE;
    presentParams.EnableAutoDepthStencil = TRUE;
    // Direct3D makes this depth buffer with the device and again at each reset; FinishCreation
    // records it as the default one.
    presentParams.AutoDepthStencilFormat = D3DFMT_D24S8;
    presentParams.Flags = backBuffers.empty() ? 0 : D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;

    if ((stateBits & STATE_DEVICE) != 0) {
        if (!ResetDevice(size)) {
            return;
        }
    } else if (!CreateDevice(size)) {
        return;
    }
    FinishCreation(backBuffers);
}

bool D3D9Video::CreateDevice(const IntPair& size) {
    if (direct3D == nullptr) {
        LogPrintf("D3D9Video: Cannot create renderer.");
        return false;
    }
    direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode);
    desktopWidth = displayMode.Width;
    desktopHeight = displayMode.Height;
    // These adapter capabilities decide the vertex processing before a device exists. Once it
    // does, its own capabilities replace them.
    direct3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
    D3DADAPTER_IDENTIFIER9 identifier{};
    direct3D->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &identifier);
    driverName = FieldText(identifier.Driver, sizeof identifier.Driver);
    adapterDescription = FieldText(identifier.Description, sizeof identifier.Description);
    vendorId = identifier.VendorId;
    deviceId = identifier.DeviceId;

    DWORD vertexProcessing = 0;
    std::uint32_t vertexRegisters = SOFTWARE_VERTEX_REGISTERS;
    deviceFlags &= ~(DEVICE_HARDWARE_VERTEX_SHADERS | DEVICE_HARDWARE_TRANSFORM);
    // Vertex shaders in hardware give pure hardware processing and the card's own register count.
    // With only hardware transform the device is mixed, otherwise software, and both keep the 8192
    // registers of software processing. The count sizes the constant shadow below.
    if (D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion) != 0) {
        vertexProcessing = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        deviceFlags |= DEVICE_HARDWARE_VERTEX_SHADERS | DEVICE_HARDWARE_TRANSFORM;
        vertexRegisters = caps.MaxVertexShaderConst;
    } else if ((caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0) {
        vertexProcessing = D3DCREATE_MIXED_VERTEXPROCESSING;
        deviceFlags |= DEVICE_HARDWARE_TRANSFORM;
    } else {
        vertexProcessing = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    }
    maxRenderTargets = caps.NumSimultaneousRTs;
    maxTextureWidth = caps.MaxTextureWidth;

    // MULTITHREADED makes Direct3D guard its calls with a lock, which matters because the save
    // workers use this device's surfaces on their own threads. FPU_PRESERVE keeps Direct3D from
    // switching the calling thread to single-precision arithmetic.
    if (FAILED(direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, presentParams.hDeviceWindow,
                                      vertexProcessing | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                                      &presentParams, &device))) {
        device = nullptr;
        LogPrintf("D3D9Video: Cannot create renderer.");
        return false;
    }
    LogDebug("D3D9Video: Created renderer.");
    device->GetDeviceCaps(&caps);

    // A register is four floats, 16 bytes, so 256 registers take 4096 bytes. The shadows are sized
    // only here; a reset clears their records but keeps their size.
    vertexConstants.data.assign(static_cast<std::size_t>(vertexRegisters) * 16, 0);
    vertexConstants.records.assign(vertexRegisters, ConstantRecord{});
    pixelConstants.data.assign(static_cast<std::size_t>(PIXEL_CONSTANT_REGISTERS) * 16, 0);
    pixelConstants.records.assign(PIXEL_CONSTANT_REGISTERS, ConstantRecord{});

    if ((caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) != 0) {
        stateBits |= STATE_STREAM_OFFSETS;
    } else {
        stateBits &= ~STATE_STREAM_OFFSETS;
    }
    ChooseRendererLevel();

    backBufferWidth = size[0];
    backBufferHeight = size[1];
    // Three floats of position at byte 0 and a packed colour at byte 12 make a line vertex of 16
    // bytes.
    lineFormat = CreateVertexFormat({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}});
    // Comes after ChooseRendererLevel, which settles the shader profiles and global defines that a
    // shader may be built with.
    lineShader = LoadShader(u"kxLine.KXS", VarTree());
    textureQuality = 0;
    // Zero for both is the neutral ramp, where entry i is i x 256.
    SetGamma(0.0f, 0.0f);
    return true;
}

// Lowers the card's shader levels to the application's caps and derives the profiles, feature
// flags and shader defines from the result. A 3.0 card under a cap of 20 ends at level 20 and
// "ps_2_0". It needs the capabilities, vendor and vertex flags that CreateDevice has just stored.
void D3D9Video::ChooseRendererLevel() {
    std::int32_t pixel = ShaderLevel(caps.PixelShaderVersion);
    std::int32_t vertex = ShaderLevel(caps.VertexShaderVersion);
    if (vendorId == ATI_VENDOR_ID) {
        // Changes the application-wide cap itself, so it also holds for devices made later. A cap
        // already below 20 stays as it is.
        Application.pixelShaderCap = std::min(Application.pixelShaderCap, 20);
        Application.vertexShaderCap = std::min(Application.vertexShaderCap, 20);
    }
    pixel = std::min(pixel, Application.pixelShaderCap);
    vertex = std::min(vertex, Application.vertexShaderCap);
    pixelShaderProfile = Format("ps_%d_%d", pixel / 10, pixel % 10);
    vertexShaderProfile = Format("vs_%d_%d", vertex / 10, vertex % 10);
    // Below shader model 2 there is one render target, whatever count the capabilities gave.
    if (pixel < 20) {
        maxRenderTargets = 1;
    }
    // Vertex shaders then run in software, so the card's own version says nothing; a card with
    // version 0 would otherwise get the profile "vs_0_0".
    if ((deviceFlags & DEVICE_HARDWARE_VERTEX_SHADERS) == 0) {
        vertexShaderProfile = u"vs_1_1";
        vertex = 11;
    }
    pixelShaderLevel = pixel;
    vertexShaderLevel = vertex;

    auto setFlag = [this](std::uint32_t flag, bool on) {
        deviceFlags = on ? (deviceFlags | flag) : (deviceFlags & ~flag);
    };
    // Shader model 3 includes instancing. Some older cards offer it through a special format code
    // instead, so that code is probed as if it were a surface format. ATI cards, capped at 20
    // above, always take the probe.
    if (pixel >= 30 && vertex >= 30) {
        setFlag(DEVICE_INSTANCING, true);
    } else if (SUCCEEDED(direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                                     D3DRTYPE_SURFACE,
                                                     static_cast<D3DFORMAT>(D3DFMT_INST)))) {
        setFlag(DEVICE_INSTANCING, true);
        // Writing the format code to the point-size state is the driver's switch for instancing,
        // not a point size. It bypasses the render-state cache, which FinishCreation invalidates
        // afterwards.
        device->SetRenderState(D3DRS_POINTSIZE, D3DFMT_INST);
    } else {
        setFlag(DEVICE_INSTANCING, false);
    }
    setFlag(DEVICE_PIXEL_SHADER_20, pixel >= 20);
    bool depthTextures = false;
    // One usable depth format is enough, so the search stops at the first; which one it was is not
    // kept.
    for (D3DFORMAT format : {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16}) {
        if (SUCCEEDED(direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                                  D3DRTYPE_TEXTURE, format))) {
            depthTextures = true;
            break;
        }
    }
    setFlag(DEVICE_DEPTH_TEXTURES, depthTextures);
    // Levels below 14, such as 11, define PS11; 14 up to 19 define PS14; from 20 on neither is set
    // here.
    if (pixel < 14) {
        SetGlobalShaderDefine(u"PS11", u"1");
    } else if (pixel < 20) {
        SetGlobalShaderDefine(u"PS14", u"1");
    }
    bool floatTargets = false;
    bool floatBlending = false;
    if (pixel >= 20) {
        floatTargets = SUCCEEDED(direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                             displayMode.Format, D3DUSAGE_RENDERTARGET,
                                                             D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F));
        // A card may render to 16-bit float targets without being able to blend into them, so
        // blending is a second question, asked only when the targets exist.
        floatBlending = floatTargets && SUCCEEDED(direct3D->CheckDeviceFormat(
                                            D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, displayMode.Format,
                                            D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                            D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F));
    }
    setFlag(DEVICE_FLOAT16_TARGETS, floatTargets);
    setFlag(DEVICE_FLOAT16_BLENDING, floatBlending);
    if (floatBlending) {
        LogPrintf("Support for FP blending");
    }
    LogDebug("D3D9Video: PixelShaderVersion = %s", pixelShaderProfile);
    LogDebug("D3D9Video: VertexShaderVersion = %s", vertexShaderProfile);
}

// Direct3D 9 refuses a reset while any default-pool resource is alive. So the listeners let go
// first, then the bindings, then the device's own resources; after the reset everything is made
// again and the listeners are told last. A lost device cannot be reset yet, but one reporting "not
// reset" goes ahead.
bool D3D9Video::ResetDevice(const IntPair& size) {
    if (size[0] == 0 || size[1] == 0 || device->TestCooperativeLevel() == D3DERR_DEVICELOST) {
        return false;
    }
    // Told before the reset so that listeners can release default-pool resources of their own,
    // which would make it fail.
    TellListeners(listeners, [this](DeviceListener* listener) { listener->OnDeviceLost(this); });

    // The device holds references to what is bound, so a bound resource would survive its release
    // below and block the reset.
    UnbindTextures();
    SetStreamSource(0, nullptr);
    SetIndexBuffer(nullptr);
    SetVertexFormat(nullptr);
    SetShader(nullptr, 0, 0);
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
    ReleaseBufferPools(true);

    for (D3D9TextureData* texture : textures) {
        // Managed and system-memory resources survive a reset; only those in the default pool must
        // go.
        if (texture->pool == D3DPOOL_DEFAULT) {
            texture->ReleaseNative();
        }
    }
    for (D3D9VertexBuffer* buffer : vertexBuffers) {
        if (buffer->pool == D3DPOOL_DEFAULT) {
            buffer->ReleaseNative();
        }
    }
    for (D3D9IndexBuffer* buffer : indexBuffers) {
        if (buffer->pool == D3DPOOL_DEFAULT) {
            buffer->ReleaseNative();
        }
    }
    for (D3D9DepthStencilSurface* surface : depthStencils) {
        // Depth-stencil surfaces and render targets always live in the default pool, so they need
        // no test.
        surface->ReleaseNative();
    }
    for (D3D9RenderTargetSurface* surface : renderTargets) {
        surface->ReleaseNative();
    }
    // Remembers which queries had a native object, so that only those get a new one after the
    // reset.
    std::vector<OcclusionQuery*> hadQuery;
    for (OcclusionQuery* query : occlusionQueries) {
        if (query->nativeQuery != nullptr) {
            query->nativeQuery->Release();
            query->nativeQuery = nullptr;
            hadQuery.push_back(query);
        }
    }
    // The spare queries are dropped and not made again here.
    for (IDirect3DQuery9* query : freeQueries) {
        query->Release();
    }
    freeQueries.clear();

    if (FAILED(device->Reset(&presentParams))) {
        LogError("D3D9Video: Reset failed!");
    }
    for (OcclusionQuery* query : hadQuery) {
        if (FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query->nativeQuery))) {
            query->nativeQuery = nullptr;
        }
    }
    backBufferWidth = size[0];
    backBufferHeight = size[1];

    for (D3D9TextureData* texture : textures) {
        // The same pool test as before the reset, so what was released there gets its native
        // object back.
        if (texture->pool == D3DPOOL_DEFAULT) {
            texture->CreateNative();
        }
    }
    for (D3D9VertexBuffer* buffer : vertexBuffers) {
        if (buffer->pool == D3DPOOL_DEFAULT) {
            buffer->CreateNative();
        }
    }
    for (D3D9IndexBuffer* buffer : indexBuffers) {
        if (buffer->pool == D3DPOOL_DEFAULT) {
            buffer->CreateNative();
        }
    }
    for (D3D9DepthStencilSurface* surface : depthStencils) {
        surface->CreateNative();
    }
    for (D3D9RenderTargetSurface* surface : renderTargets) {
        surface->CreateNative();
    }
    // A changed ramp makes the driver apply it again.
    gammaRamp.red[0] = static_cast<WORD>(255 - gammaRamp.red[0]);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &gammaRamp);
    // The same subtraction restores the entry, even when it wraps in 16 bits: 1000 becomes 64791
    // and then 1000 again. The second call therefore sends the real ramp.
    gammaRamp.red[0] = static_cast<WORD>(255 - gammaRamp.red[0]);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &gammaRamp);

    // The listeners find the native objects and the back-buffer size renewed, but FinishCreation
    // runs only after them.
    TellListeners(listeners, [this](DeviceListener* listener) { listener->OnDeviceReset(this); });
    return true;
}

// A new or reset device starts with default states and bindings, so this reads the default
// surfaces and display mode again and forgets everything cached about the old state.
void D3D9Video::FinishCreation(std::vector<VideoResource*>& backBuffers) {
    for (std::size_t i = 0; i < backBuffers.size(); ++i) {
        // The entry is overwritten, not released. A wrapper from an earlier call must be gone
        // before a reset, since its reference to the back buffer would make the reset fail and
        // ResetDevice does not reach it through any list.
        auto* surface = new D3D9RenderTargetSurface(this);
        surface->backBuffer = true;
        IDirect3DSurface9* native = nullptr;
        // On failure the entry still gets a wrapper, with a null surface and zero size.
        if (SUCCEEDED(device->GetBackBuffer(0, static_cast<UINT>(i), D3DBACKBUFFER_TYPE_MONO, &native))) {
            D3DSURFACE_DESC desc{};
            native->GetDesc(&desc);
            // The reference GetBackBuffer added now belongs to the wrapper.
            surface->surface = native;
            surface->width = static_cast<float>(desc.Width);
            surface->height = static_cast<float>(desc.Height);
            surface->format = desc.Format;
        }
        backBuffers[i] = surface;
    }
    // From here on CreateRenderer resets this device instead of creating one.
    stateBits |= STATE_DEVICE;
    SetViewport(nullptr,
                {0.0f, 0.0f, static_cast<float>(backBufferWidth), static_cast<float>(backBufferHeight)}, 0.0f,
                1.0f);
    // The cached answers were given for the previous display format.
    formatChecks.clear();

    backBufferSurface = nullptr;
    defaultDepthStencil = nullptr;
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &surface))) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        backBufferSurface = surface;
        backBufferFormat = desc.Format;
        // The reference is given back at once because one held here would make the next reset
        // fail. The device keeps the surface alive, so the bare pointer stays usable until that
        // reset.
        surface->Release();
    }
    if (SUCCEEDED(device->GetDepthStencilSurface(&surface))) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        defaultDepthStencil = surface;
        defaultDepthFormat = desc.Format;
        surface->Release();
    }
    // Going to or from full screen can change the display format that CheckFormat passes on.
    direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode);

    for (ConstantShadow* shadow : {&vertexConstants, &pixelConstants}) {
        // With the owner and CRC unknown, the next value set for a variable counts as changed and
        // is uploaded again. The shadowed bytes themselves stay.
        std::fill(shadow->records.begin(), shadow->records.end(), ConstantRecord{});
    }
    boundRenderTarget = nullptr;
    boundDepthStencil = nullptr;
    InvalidateCaches();

    displayModes.clear();
    const UINT modes = direct3D->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < modes; ++i) {
        D3DDISPLAYMODE mode{};
        if (SUCCEEDED(direct3D->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, i, &mode))) {
            // The 32 is the bit depth of X8R8G8B8. Direct3D lists each refresh rate as a mode of
            // its own, so one size can appear several times.
            displayModes.push_back({mode.Width, mode.Height, 32});
        }
    }
}

// Forgets the cached states without telling Direct3D, so the next setting of each one goes
// through. UnbindTextures reads the texture cache and must run before this when textures may still
// be bound.
void D3D9Video::InvalidateCaches() {
    renderStateCache.fill(UNKNOWN_STATE);
    samplerStateCache.fill(UNKNOWN_STATE);
    stageStateCache.fill(UNKNOWN_STATE);
    softwareProcessingCache = UNKNOWN_STATE;
    textureCache.fill(nullptr);
    ResetFixedFunctionCache();
}

void D3D9Video::UnbindTextures() {
    for (std::uint32_t stage = 0; stage < CACHED_TEXTURE_STAGES; ++stage) {
        if (textureCache[stage] != nullptr) {
            SetTexture(stage, nullptr);
        }
    }
}

// Presents only when the device is ready. One that can be reset is reset instead, and a lost one
// is left alone until a later frame finds it ready for the reset.
void D3D9Video::Present() {
    if (device != nullptr) {
        const HRESULT state = device->TestCooperativeLevel();
        if (state == D3D_OK) {
            device->Present(nullptr, nullptr, nullptr, nullptr);
            UpdateOcclusionQueries(false);
        } else if (state == D3DERR_DEVICENOTRESET) {
            std::vector<VideoResource*> none;
            // No window keeps the current one, and the empty list asks for a single back buffer
            // without a wrapper.
            CreateRenderer(nullptr, {backBufferWidth, backBufferHeight}, PIXEL_X8R8G8B8, none);
        } else {
            LogPrintf("D3D9Video: Device is lost");
        }
    }
    // Runs in every case, also without a device or when the frame was skipped.
    VideoDevice::Present();
}

// A listener should be added once: a second entry would be told twice, and RemoveListener takes
// out one entry at a time. Null is ignored.
void D3D9Video::AddListener(DeviceListener* listener) {
    if (listener == nullptr) {
        return;
    }
    listeners.push_back(listener);
    listener->owner = this;
}

bool D3D9Video::RemoveListener(DeviceListener* listener) {
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found == listeners.end()) {
        return false;
    }
    listeners.erase(found);
    listener->owner = nullptr;
    return true;
}

// Brightness sets the lowest output and contrast flattens n entries at each end, with a straight
// climb between. At brightness 0 and contrast 0.25, n is 64: entries 0 to 63 are 0, entries 64 to
// 191 rise by 512 each up to 65024, and the rest are 65535.
void D3D9Video::SetGamma(float brightness, float contrast) {
    const std::int64_t base = static_cast<std::int64_t>(std::clamp(brightness, 0.0f, 1.0f) * 65535.0f);
    const std::int64_t n = static_cast<std::int64_t>(std::clamp(contrast, 0.0f, 1.0f) * 256.0f);
    for (std::int64_t i = 0; i < 256; ++i) {
        std::int64_t value = 65535;
        if (i < n) {
            value = base;
        } else if (i <= 255 - n) {
            // The divisor reaches zero at n = 128, but then no i is both at least 128 and at most
            // 127, so this branch is never entered from there on. The minimum is needed once
            // brightness lifts the climb: with a base of 32767 and n = 0 it reaches 65535 at entry
            // 128.
            value = std::min<std::int64_t>(65535, base + (i - n) * 65536 / (256 - 2 * n));
        }
        const auto entry = static_cast<WORD>(value);
        gammaRamp.red[i] = entry;
        gammaRamp.green[i] = entry;
        gammaRamp.blue[i] = entry;
    }
    if (device != nullptr) {
        device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &gammaRamp);
    }
}

void D3D9Video::Resize(const IntPair& size) {
    TellListeners(listeners, [this](DeviceListener* listener) { listener->OnDeviceLost(this); });
    // The size changes between the two rounds, so listeners see the old one when told of the loss
    // and the new one at the reset.
    backBufferWidth = size[0];
    backBufferHeight = size[1];
    TellListeners(listeners, [this](DeviceListener* listener) { listener->OnDeviceReset(this); });
}

HRESULT D3D9Video::CheckFormat(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    for (const FormatCheck& check : formatChecks) {
        if (check.usage == usage && check.type == type && check.format == format) {
            return check.result;
        }
    }
    const HRESULT result = direct3D != nullptr
                               ? direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                             displayMode.Format, usage, type, format)
                               : D3DERR_NOTAVAILABLE;
    // Refusals are cached like successes. The display format is not part of the key, which is why
    // FinishCreation empties the list.
    formatChecks.push_back({usage, type, format, result});
    return result;
}

HRESULT D3D9Video::CheckDepthStencilMatch(D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    if (direct3D == nullptr) {
        return D3DERR_NOTAVAILABLE;
    }
    return direct3D->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, displayMode.Format,
                                            renderTargetFormat, depthFormat);
}

void D3D9Video::DrawStatisticsLine(const WString& text, float x, float y) {
    // The sprite renderer may belong to another device, and then it must not draw for this one.
    if (TheSpriteRenderer == nullptr || TheSpriteRenderer->device != this || TheDefaultFont == nullptr) {
        return;
    }
    constexpr std::uint8_t FROM_RIGHT = 33;
    TheSpriteRenderer->DrawText(text, TheDefaultFont, FROM_RIGHT, {x, y}, FROM_RIGHT,
                                {1.0f, 1.0f, 1.0f, 1.0f}, SpriteRenderer::alphaShader, true);
}

bool D3D9Video::IsWindowInFront() {
    // Without a window the comparison is with null, so it holds only while no window at all is in
    // the foreground.
    return win32::GetForegroundWindow() == (window != nullptr ? window->GetHandle() : nullptr);
}
