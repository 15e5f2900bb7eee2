// D3D9Video: the frame (nested scenes, clearing), render targets and depth-stencils with the viewport
// that follows them, surface copies, read-back of surfaces and of the screen, occlusion queries, the
// cursor, the render-target surfaces and the resource statistics.

#include "core/Format.h"
#include "core/Logger.h"
#include "core/Window.h"
#include "render/OcclusionQuery.h"
#include "render/d3d9/D3D9Buffers.h"
#include "render/d3d9/D3D9Texture.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cstring>

using namespace d3d9;

namespace {

// Bits of one pixel, or bytes of one 4x4 block for the DXT formats; 0 for a format not listed.
struct TexelSize {
    UINT size = 0;
    bool block = false;
};

// The unit of the result depends on the family. DXT1 gives 8 bytes for a block of sixteen texels
// and D3DFMT_A8R8G8B8 gives 32 bits for one pixel, so a caller has to look at the block flag
// before doing arithmetic with the size. A format missing from the switch ends up with size 0,
// which CopyRows turns into a refusal, so a new format has to be added here before it can be read
// back.
TexelSize TexelSizeOf(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_DXT1:
            return {8, true};
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            return {16, true};
        case D3DFMT_A8:
        case D3DFMT_L8:
            return {8};
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8L8:
        case D3DFMT_L16:
        case D3DFMT_R16F:
        case D3DFMT_D16:
        case D3DFMT_D16_LOCKABLE:
            return {16};
        case D3DFMT_R8G8B8:
            return {24};
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
        case D3DFMT_A2R10G10B10:
        case D3DFMT_G16R16F:
        case D3DFMT_R32F:
        case D3DFMT_D32:
        case D3DFMT_D24S8:
        case D3DFMT_D24X8:
            return {32};
        case D3DFMT_A16B16G16R16:
        case D3DFMT_A16B16G16R16F:
        case D3DFMT_G32R32F:
            return {64};
        case D3DFMT_A32B32G32R32F:
            return {128};
        default:
            return {};
    }
}

// Copies width x height texels of a locked surface to tightly packed rows, at most `byteCount` bytes.
// False for a format whose texel size is not known.
bool CopyRows(const D3DLOCKED_RECT& locked, D3DFORMAT format, UINT width, UINT height, void* destination,
              std::uint32_t byteCount) {
    const TexelSize texel = TexelSizeOf(format);
    if (texel.size == 0 || locked.pBits == nullptr) {
        return false;
    }
    // A row is one line of blocks for DXT formats and one line of pixels otherwise. A DXT1 surface
    // 10 texels wide has (10 + 3) / 4 = 3 blocks, so 24 bytes a row; a 32-bit surface 100 wide has
    // 100 * 32 / 8 = 400 bytes.
    const std::size_t rowBytes = texel.block ? std::size_t(std::max(1u, (width + 3) / 4)) * texel.size
                                             : std::size_t(width) * texel.size / 8;
    // Partial blocks at the bottom count as whole ones: 10 texel lines of a DXT format are stored
    // in 3 rows of blocks.
    const UINT rows = texel.block ? (height + 3) / 4 : height;
    std::size_t left = byteCount;
    auto* target = static_cast<std::uint8_t*>(destination);
    const auto* source = static_cast<const std::uint8_t*>(locked.pBits);
    for (UINT y = 0; y < rows && left > 0; ++y) {
        // The last row may be cut short. With 400-byte rows and a byteCount of 1000 the copies are
        // 400, 400 and 200 bytes, and the function still returns true, so a short destination is
        // not reported.
        const std::size_t n = std::min(rowBytes, left);
        // The source advances by the locked pitch, which may be larger than the row because of
        // padding, while the target advances by the bytes copied. That difference is what makes
        // the output tightly packed.
        std::memcpy(target, source + std::size_t(y) * static_cast<std::size_t>(locked.Pitch), n);
        target += n;
        left -= n;
    }
    return true;
}

// Level 0 of a flat texture (one reference for the caller), or null.
IDirect3DSurface9* FlatLevel0(VideoResource* texture) {
    // GetTexture may yield a different resource from the one passed in, so the kind is tested on
    // the resolved object. That test is also what justifies the cast to D3D9FlatTextureData below;
    // cube faces and render-target surfaces come out as null.
    VideoResource* resolved = texture != nullptr ? texture->GetTexture() : nullptr;
    if (resolved == nullptr || resolved->kind != RESOURCE_FLAT_TEXTURE) {
        return nullptr;
    }
    D3D9TextureData* data = TextureDataOf(resolved);
    return data != nullptr ? static_cast<D3D9FlatTextureData*>(data)->GetLevel0() : nullptr;
}

} // namespace

// ---- Render-target surfaces --------------------------------------------------------------------------

D3D9RenderTargetSurface::D3D9RenderTargetSurface(D3D9Video* owner) : device(owner) {
    // Other methods choose their static_cast by this value, among them SetRenderTarget,
    // CopySurface and ReadPixels, so it has to match the real class from construction on.
    kind = RESOURCE_RENDER_TARGET;
}

D3D9RenderTargetSurface::~D3D9RenderTargetSurface() {
    // The owner keeps raw pointers to its render targets, so this object leaves the list before it
    // goes away. An owner of null skips that step, and the native surface is released either way.
    if (device != nullptr) {
        device->RemoveRenderTarget(this);
    }
    ReleaseNative();
}

PixelFormat D3D9RenderTargetSurface::GetFormat() const {
    return FromD3DFormat(format);
}

// Both arguments are ignored: the whole surface is locked, for reading only. Direct3D 9 locks a
// render target only if it was created lockable, so on failure the caller gets an empty LockedRect
// and must check its pointer before use.
LockedRect D3D9RenderTargetSurface::Lock(const IntRect&, std::uint32_t) {
    D3DLOCKED_RECT locked{};
    if (surface == nullptr || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        return {};
    }
    return {locked.pBits, locked.Pitch};
}

void D3D9RenderTargetSurface::Unlock(std::uint32_t) {
    if (surface != nullptr) {
        surface->UnlockRect();
    }
}

void D3D9RenderTargetSurface::CreateNative() {
    // The pointer is overwritten without a Release, so ReleaseNative has to run first when a
    // surface is already held. For a back-buffer object the method stops after this and leaves the
    // pointer null for someone else to fill.
    surface = nullptr;
    if (device == nullptr || device->device == nullptr || backBuffer) {
        return;
    }
    DWORD levels = 0;
    device->direct3D->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, format,
                                                 device->presentParams.Windowed,
                                                 static_cast<D3DMULTISAMPLE_TYPE>(multisampleType), &levels);
    // Valid qualities run from 0 to levels - 1, and a request above that would make the creation
    // fail. If the device reports 4 levels, a request for 5 becomes 3; if it reports none, the
    // quality is 0. The lowered value is stored in the member, so a later creation starts from it.
    multisampleQuality = levels > 0 ? std::min<std::uint32_t>(multisampleQuality, levels - 1) : 0;
    // Sizes are held as floats, and converting a negative float to an unsigned integer is
    // undefined, hence the lower bound of zero before the cast.
    const auto w = static_cast<UINT>(std::max(width, 0.0f));
    const auto h = static_cast<UINT>(std::max(height, 0.0f));
    if (FAILED(device->device->CreateRenderTarget(w, h, format,
                                                  static_cast<D3DMULTISAMPLE_TYPE>(multisampleType),
                                                  multisampleQuality, lockable, &surface, nullptr))) {
        // The object stays usable as a resource without a native surface. CopySurface and
        // ReadPixels test for null and then do nothing or return false.
        surface = nullptr;
        LogError("D3D9Video: Failed creating RenderTarget surface");
        LogError("D3D9Video: Size = %d, %d", w, h);
        LogError("D3D9Video: Format = %d", static_cast<std::uint32_t>(format));
        LogError("D3D9Video: Dynamic = %d", lockable);
    }
}

void D3D9RenderTargetSurface::ReleaseNative() {
    if (surface != nullptr) {
        surface->Release();
        surface = nullptr;
    }
}

VideoResource* D3D9Video::CreateRenderTargetSurface(const TextureDesc& description,
                                                    std::uint32_t multisampleType,
                                                    std::uint32_t multisampleQuality) {
    if (device != nullptr) {
        // Managed resources have a system-memory copy and can be uploaded again on demand, so
        // dropping their video-memory copies makes room for the render target, which has to live
        // in video memory.
        device->EvictManagedResources();
    }
    auto* surface = new D3D9RenderTargetSurface(this);
    surface->width = static_cast<float>(description.width);
    surface->height = static_cast<float>(description.height);
    surface->format = static_cast<D3DFORMAT>(ToD3DFormat(description.format));
    surface->lockable = description.dynamic;
    surface->multisampleType = multisampleType;
    surface->multisampleQuality = multisampleQuality;
    surface->CreateNative();
    // The surface is listed and returned even when CreateNative failed, so a non-null result does
    // not prove that a native surface exists. The destructor takes it out of this list again.
    renderTargets.push_back(surface);
    return surface;
}

// ---- Scenes ------------------------------------------------------------------------------------------

void D3D9Video::BeginScene() {
    // Direct3D does not allow one scene inside another, so only the outermost call reaches the
    // device. Two nested pairs move the counter 0, 1, 2, 1, 0, and the device sees one BeginScene
    // and one EndScene. Render states and statistics are likewise set up by the outermost call
    // alone, so a wireframe flag changed inside a scene takes effect at the next outermost one.
    if (sceneNesting != 0) {
        ++sceneNesting;
        return;
    }
    SetRenderStateCached(D3DRS_CULLMODE, D3DCULL_NONE);
    SetRenderStateCached(D3DRS_POINTSIZE, D3DFMT_INST);
    if (device != nullptr) {
        device->BeginScene();
    }
    const DWORD fillMode = (deviceFlags & DEVICE_WIREFRAME) != 0 ? D3DFILL_WIREFRAME : D3DFILL_SOLID;
    renderStats = RenderStats{};
    SetRenderStateCached(D3DRS_FILLMODE, fillMode);
    // The counter is set even without a device, so that the matching EndScene still balances it.
    sceneNesting = 1;
}

void D3D9Video::EndScene() {
    // An EndScene without its BeginScene would leave every later scene nested.
    if (sceneNesting == 0) {
        return;
    }
    if (--sceneNesting == 0 && device != nullptr) {
        device->EndScene();
    }
}

// The device is given no rectangles, so Direct3D clears the area of the current viewport. A caller
// who wants the whole target cleared needs a viewport that covers it, which is what
// SetRenderTarget leaves behind for index 0.
void D3D9Video::Clear(std::uint8_t flags, const Colour4& colour, float depth, std::uint32_t stencil) {
    DWORD clearFlags = 0;
    if ((flags & CLEAR_COLOUR) != 0) {
        clearFlags |= D3DCLEAR_TARGET;
    }
    if ((flags & CLEAR_DEPTH) != 0) {
        clearFlags |= D3DCLEAR_ZBUFFER;
    }
    if ((flags & CLEAR_STENCIL) != 0) {
        // Asking Direct3D to clear a stencil that the bound surface lacks fails the entire call,
        // colour and depth included. The flag is therefore dropped for D32 and D16 surfaces. With
        // nothing recorded as bound, the default depth-stencil is in use and is taken to have a
        // stencil.
        bool hasStencil = true;
        if (boundDepthStencil != nullptr) {
            const D3DFORMAT format =
                boundDepthStencil->kind == RESOURCE_DEPTH_STENCIL
                    ? static_cast<D3D9DepthStencilSurface*>(boundDepthStencil)->format
                    : static_cast<D3DFORMAT>(ToD3DFormat(boundDepthStencil->GetFormat()));
            hasStencil = format != D3DFMT_D32 && format != D3DFMT_D16;
        }
        if (hasStencil) {
            clearFlags |= D3DCLEAR_STENCIL;
        }
    }
    if (device != nullptr) {
        device->Clear(0, nullptr, clearFlags, ToD3DColour(colour), depth, stencil);
    }
}

// ---- Render targets, depth-stencils, viewport ----------------------------------------------------------

void D3D9Video::SetRenderTarget(VideoResource* target, std::uint32_t index) {
    RecordRenderTarget(target);
    // A texture may not be sampled while it is also being drawn to, so the texture stages are
    // emptied before the target changes.
    UnbindTextures();
    FloatRect rect = {0.0f, 0.0f, static_cast<float>(backBufferWidth), static_cast<float>(backBufferHeight)};
    IDirect3DSurface9* surface = nullptr;
    if (target == nullptr) {
        // Null means the back buffer for the first target, but for a higher index it means no
        // target, which switches that output off.
        surface = index == 0 ? backBufferSurface : nullptr;
    } else {
        const Vec2 size = target->GetSize();
        rect = {0.0f, 0.0f, size.x, size.y};
        VideoResource* resolved = target->GetTexture();
        // A target that resolves to nothing gets a kind that none of the branches below handles,
        // so its surface stays null and the null pointer is not dereferenced.
        const ResourceKind kind = resolved != nullptr ? resolved->kind : RESOURCE_DEPTH_STENCIL;
        if (kind == RESOURCE_FLAT_TEXTURE) {
            surface = FlatLevel0(resolved);
        } else if (kind == RESOURCE_CUBE_FACE) {
            auto* face = static_cast<D3D9CubeFace*>(resolved);
            if (face->owner != nullptr && face->owner->texture != nullptr) {
                face->owner->texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face->face), 0,
                                                        &surface);
            }
        }
        // The texture keeps its level alive; the reference taken here is not needed.
        if (surface != nullptr) {
            surface->Release();
        }
        // This branch has to stay below the Release. The pointer is borrowed from the
        // render-target object with no reference taken, so releasing it would give away the
        // object's own reference.
        if (kind == RESOURCE_RENDER_TARGET) {
            surface = static_cast<D3D9RenderTargetSurface*>(resolved)->surface;
        }
    }
    if (device != nullptr) {
        device->SetRenderTarget(index, surface);
    }
    // Setting target 0 makes Direct3D reset its viewport to the full surface, so the viewport is
    // set after the device call, and the cached copy in this class follows with it. Targets at
    // other indices leave the viewport and boundRenderTarget alone. The null scope keeps the
    // current parent of the line shader.
    if (index == 0) {
        SetViewport(nullptr, rect, 0.0f, 1.0f);
        boundRenderTarget = target;
    }
}

// The level matters only for a flat texture used as depth buffer; for null and for a depth-stencil
// surface it is ignored.
void D3D9Video::SetDepthStencil(VideoResource* surface, std::uint32_t level) {
    RecordDepthStencil(surface);
    IDirect3DSurface9* native = nullptr;
    bool release = false;
    if (surface == nullptr) {
        native = defaultDepthStencil;
    } else if (surface->kind == RESOURCE_DEPTH_STENCIL) {
        native = static_cast<D3D9DepthStencilSurface*>(surface)->surface;
    } else {
        VideoResource* resolved = surface->GetTexture();
        D3D9TextureData* data = resolved != nullptr && resolved->kind == RESOURCE_FLAT_TEXTURE
                                    ? TextureDataOf(resolved)
                                    : nullptr;
        auto* texture = data != nullptr ? static_cast<D3D9FlatTextureData*>(data)->texture : nullptr;
        if (texture != nullptr && SUCCEEDED(texture->GetSurfaceLevel(level, &native))) {
            // GetSurfaceLevel adds a reference, unlike the other two branches, which borrow a
            // pointer. The flag keeps the Release below to this one case; the device holds its own
            // reference while the surface is bound.
            release = true;
        }
    }
    if (native != nullptr && device != nullptr) {
        device->SetDepthStencilSurface(native);
    }
    if (release) {
        native->Release();
    }
    // Clear reads this pointer to find out the format, so it has to stay valid while the surface
    // is bound. Null stands for the default depth-stencil.
    boundDepthStencil = surface;
}

// Null turns the scissor test off and leaves the device's rectangle as it was. Otherwise the
// rectangle is set before the test is enabled, so no draw can meet an outdated one.
void D3D9Video::SetScissor(const IntRect* rect) {
    if (device == nullptr) {
        return;
    }
    if (rect != nullptr) {
        const RECT native = {rect->left, rect->top, rect->right, rect->bottom};
        device->SetScissorRect(&native);
    }
    SetRenderStateCached(D3DRS_SCISSORTESTENABLE, rect != nullptr ? TRUE : FALSE);
}

void D3D9Video::SetViewport(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth) {
    // Debug lines use the caller's matrices, while that scope lives.
    if (scope != nullptr && lineShader != nullptr) {
        if (scope != lineScope) {
            WatchLineScope(scope);
        }
        lineShader->SetParent(scope);
    }
    D3DVIEWPORT9 native{};
    // Going through a signed integer keeps the conversion of a negative edge defined. Fractions
    // are cut off, and the size is taken from the difference of the edges, not from the rounded
    // edges: left 10.5 and right 20.25 give X = 10 and Width = 9.
    native.X = static_cast<DWORD>(static_cast<std::int32_t>(rect.left));
    native.Y = static_cast<DWORD>(static_cast<std::int32_t>(rect.top));
    native.Width = static_cast<DWORD>(static_cast<std::int32_t>(rect.right - rect.left));
    native.Height = static_cast<DWORD>(static_cast<std::int32_t>(rect.bottom - rect.top));
    native.MinZ = minDepth;
    native.MaxZ = maxDepth;
    if (device != nullptr) {
        device->SetViewport(&native);
    }
    viewport = rect;
    viewportWidth = static_cast<std::int32_t>(rect.right - rect.left);
    viewportHeight = static_cast<std::int32_t>(rect.bottom - rect.top);
}

void D3D9Video::WatchLineScope(ShaderVarSet* scope) {
    // The old scope's watch has to go first. Otherwise its later destruction would run the
    // callback and detach the line shader from the new scope.
    if (lineScope != nullptr) {
        lineScope->UnwatchDestruction(this);
    }
    lineScope = scope;
    if (scope != nullptr) {
        // The callback captures this object, so the watch may not outlive it. It clears both the
        // remembered scope and the shader's parent, since either would dangle once the scope is
        // gone.
        scope->WatchDestruction(this, [this] {
            lineScope = nullptr;
            if (lineShader != nullptr) {
                lineShader->SetParent(nullptr);
            }
        });
    }
}

// The source's kind decides where the copy goes. A render target is stretched to level 0 of the
// destination texture, with linear filtering if the sizes differ. A depth-stencil goes to the
// default depth-stencil and the destination argument is not used. Other kinds are ignored.
void D3D9Video::CopySurface(Texture* destination, VideoResource* source) {
    if (device == nullptr || source == nullptr) {
        return;
    }
    if (source->kind == RESOURCE_RENDER_TARGET) {
        auto* from = static_cast<D3D9RenderTargetSurface*>(source);
        IDirect3DSurface9* to = FlatLevel0(destination);
        if (from->surface != nullptr && to != nullptr) {
            const RECT sourceRect = {0, 0, static_cast<LONG>(from->width), static_cast<LONG>(from->height)};
            const Vec2 size = destination->GetSize();
            const RECT destRect = {0, 0, static_cast<LONG>(size.x), static_cast<LONG>(size.y)};
            device->StretchRect(from->surface, &sourceRect, to, &destRect, D3DTEXF_LINEAR);
        }
        if (to != nullptr) {
            to->Release();
        }
    } else if (source->kind == RESOURCE_DEPTH_STENCIL) {
        auto* from = static_cast<D3D9DepthStencilSurface*>(source);
        if (from->surface != nullptr && defaultDepthStencil != nullptr) {
            // Direct3D accepts a depth-stencil copy only for whole surfaces and without filtering,
            // hence the null rectangles and D3DTEXF_NONE.
            device->StretchRect(from->surface, nullptr, defaultDepthStencil, nullptr, D3DTEXF_NONE);
        }
    }
}

// ---- Read-back -----------------------------------------------------------------------------------

bool D3D9Video::ReadPixels(VideoResource* resource, void* destination, std::uint32_t byteCount) {
    if (device == nullptr || resource == nullptr || destination == nullptr) {
        return false;
    }
    const auto width = static_cast<std::int32_t>(resource->GetWidth());
    const auto height = static_cast<std::int32_t>(resource->GetHeight());
    if (width <= 0 || height <= 0) {
        return false;
    }
    IDirect3DSurface9* source = nullptr;
    if (resource->kind == RESOURCE_RENDER_TARGET) {
        source = static_cast<D3D9RenderTargetSurface*>(resource)->surface;
        if (source != nullptr) {
            // FlatLevel0 hands over a reference in the other branch, so one is taken here too and
            // a single Release serves both.
            source->AddRef();
        }
    } else {
        source = FlatLevel0(resource);
    }
    if (source == nullptr) {
        return false;
    }
    D3DSURFACE_DESC desc{};
    source->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory surface of the same size and format as its source,
    // so the copy is made from the surface's description and not from the resource's size. Each
    // later step runs only if the ones before it succeeded, so a null copy is never locked.
    bool ok = SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                            D3DPOOL_SYSTEMMEM, &copy, nullptr));
    ok = ok && SUCCEEDED(device->GetRenderTargetData(source, copy));
    source->Release();
    D3DLOCKED_RECT locked{};
    ok = ok && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    if (ok) {
        // The resource's size, within the surface, row by row.
        ok = CopyRows(locked, desc.Format, std::min(static_cast<UINT>(width), desc.Width),
                      std::min(static_cast<UINT>(height), desc.Height), destination, byteCount);
        copy->UnlockRect();
    }
    if (copy != nullptr) {
        copy->Release();
    }
    return ok;
}

bool D3D9Video::GrabScreen(std::vector<std::uint32_t>& pixels, int& width, int& height) {
    if (device == nullptr) {
        return false;
    }
    D3DDISPLAYMODE mode{};
    if (FAILED(device->GetDisplayMode(0, &mode))) {
        return false;
    }
    // The front buffer holds the presented back buffer at its top-left corner, whatever the window's
    // position: the grab is the back buffer, cut to the window's client area and to the screen.
    LONG right = backBufferWidth;
    LONG bottom = backBufferHeight;
    if (window != nullptr && !window->IsFullScreen()) {
        const win32::RECT client = window->GetClientArea();
        right = std::min<LONG>(right, client.right - client.left);
        bottom = std::min<LONG>(bottom, client.bottom - client.top);
    }
    // The limits combine by taking the smallest in each direction. A 1280 x 720 back buffer in a
    // 1024 x 768 client area on a 1920 x 1080 screen gives 1024 x 720.
    right = std::min<LONG>(right, static_cast<LONG>(mode.Width));
    bottom = std::min<LONG>(bottom, static_cast<LONG>(mode.Height));
    if (right <= 0 || bottom <= 0) {
        return false;
    }
    IDirect3DSurface9* surface = nullptr;
    // GetFrontBufferData delivers the whole screen as D3DFMT_A8R8G8B8 whatever the display format,
    // so the surface takes the size of the display mode, and a pixel is 4 bytes in the copy below.
    if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, &surface, nullptr))) {
        return false;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(device->GetFrontBufferData(0, surface)) ||
        FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        surface->Release();
        return false;
    }
    // The caller's width, height and pixels are written only from here on, so a failed grab leaves
    // them untouched.
    width = right;
    height = bottom;
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto* bits = static_cast<const std::uint8_t*>(locked.pBits);
    for (int y = 0; y < height; ++y) {
        std::memcpy(&pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)],
                    bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(locked.Pitch),
                    static_cast<std::size_t>(width) * 4);
    }
    surface->UnlockRect();
    surface->Release();
    return true;
}

// ---- Occlusion queries ---------------------------------------------------------------------------

void D3D9Video::AddOcclusionQuery(OcclusionQuery* query) {
    if (query == nullptr) {
        return;
    }
    query->device = this;
    if (!freeQueries.empty()) {
        query->nativeQuery = freeQueries.back();
        freeQueries.pop_back();
    } else if (device == nullptr ||
               FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query->nativeQuery))) {
        query->nativeQuery = nullptr;
        return;
    }
    occlusionQueries.push_back(query);
}

// The native query goes to the free list and is not released, so the next AddOcclusionQuery can
// take it over. The result tells whether the query was in the active list; the device and native
// pointers are cleared even if it was not.
bool D3D9Video::RemoveOcclusionQuery(OcclusionQuery* query) {
    if (query == nullptr) {
        return false;
    }
    if (query->nativeQuery != nullptr) {
        freeQueries.push_back(query->nativeQuery);
        query->nativeQuery = nullptr;
    }
    query->device = nullptr;
    const auto found = std::find(occlusionQueries.begin(), occlusionQueries.end(), query);
    if (found == occlusionQueries.end()) {
        return false;
    }
    occlusionQueries.erase(found);
    return true;
}

void D3D9Video::BeginQuery(OcclusionQuery* query) {
    if (query != nullptr && query->nativeQuery != nullptr) {
        query->nativeQuery->Issue(D3DISSUE_BEGIN);
    }
}

void D3D9Video::EndQuery(OcclusionQuery* query) {
    if (query != nullptr && query->nativeQuery != nullptr) {
        // The result is not available yet at this point. The mark tells UpdateOcclusionQueries to
        // ask for it in this and later passes until it arrives.
        query->pending = 1;
        query->nativeQuery->Issue(D3DISSUE_END);
    }
}

void D3D9Video::UpdateOcclusionQueries(bool flush) {
    // A query's result handler may take queries out of the list.
    const std::vector<OcclusionQuery*> queries = occlusionQueries;
    for (OcclusionQuery* query : queries) {
        // The loop walks a copy, so each entry is looked up in the live list before it is touched.
        // The search compares pointers only, and thus a query that an earlier handler removed and
        // deleted is not dereferenced.
        if (std::find(occlusionQueries.begin(), occlusionQueries.end(), query) == occlusionQueries.end()) {
            continue;
        }
        // The age falls by one per pass down to zero, for idle queries as well as pending ones.
        query->age = std::max(query->age - 1, 0);
        if (query->pending == 0 || query->nativeQuery == nullptr) {
            continue;
        }
        DWORD pixelCount = 0;
        // GetData does not wait: while the GPU is still busy it returns S_FALSE, and the query
        // stays pending for the next pass. The flush flag only pushes the queued commands to the
        // GPU so that the result can arrive eventually.
        if (query->nativeQuery->GetData(&pixelCount, sizeof pixelCount, flush ? D3DGETDATA_FLUSH : 0) ==
            S_OK) {
            query->OnVisibility(pixelCount == 0);
            // Cleared before OnResult, so a handler that ends the query again there keeps its new
            // pending mark. The query is not touched after OnResult, which lets that handler
            // remove it.
            query->pending = 0;
            query->OnResult(pixelCount);
        }
    }
}

// ---- Cursor --------------------------------------------------------------------------------------

void D3D9Video::ShowCursor(bool show) {
    if (device != nullptr) {
        device->ShowCursor(show ? TRUE : FALSE);
    }
}

void D3D9Video::SetCursorPosition(const IntPair& position) {
    if (device == nullptr) {
        return;
    }
    int x = position[0];
    int y = position[1];
    // In a window the position is relative to the client area and is moved by its origin: (10, 20)
    // with the client area at (100, 50) becomes (110, 70). In full screen it is passed on
    // unchanged.
    if (window != nullptr && !window->IsFullScreen()) {
        const win32::RECT client = window->GetClientArea();
        x += client.left;
        y += client.top;
    }
    device->SetCursorPosition(x, y, D3DCURSOR_IMMEDIATE_UPDATE);
}

void D3D9Video::SetCursorImage(Texture* texture) {
    IDirect3DSurface9* surface = FlatLevel0(texture);
    if (device == nullptr || surface == nullptr) {
        // The surface may exist although the device does not, and its reference has to be given
        // back on this path as well.
        if (surface != nullptr) {
            surface->Release();
        }
        LogPrintf("Failed");
        return;
    }
    // The hot spot is the top-left pixel. Direct3D copies the image into the cursor, so the
    // surface can be released right after the call.
    if (SUCCEEDED(device->SetCursorProperties(0, 0, surface))) {
        LogPrintf("Success");
    } else {
        LogPrintf("Failed");
    }
    surface->Release();
}

// ---- Statistics ------------------------------------------------------------------------------------

void D3D9Video::DumpResources(bool dumpTextures) {
    if (dumpTextures) {
        for (std::size_t i = 0; i < textures.size(); ++i) {
            const WString name = textures[i]->GetName();
            // Engine paths may use either separator.
            const std::size_t slash = name.find_last_of(u"\\/");
            const WString file = slash == WString::npos ? name : name.substr(slash + 1);
            // The index keeps textures with the same file name in different folders apart: entry 3
            // named ui/icon is saved as 3_icon.BMP.
            textures[i]->Save(Format("TexDump\\%d_%s.BMP", i, file));
        }
    }
    LogPrintf("Resource stats:");
    LogPrintf("LoadedTextures = %d", textures.size());
    std::size_t defaultTextures = 0;
    for (D3D9TextureData* texture : textures) {
        // Resources in the default pool have to be released before the device can be reset, so
        // they are listed by name and counted separately from the total.
        if (texture->pool == D3DPOOL_DEFAULT) {
            LogPrintf("%s", texture->GetName());
            ++defaultTextures;
        }
    }
    LogPrintf("LoadedVBs = %d", vertexBuffers.size());
    std::size_t defaultVertexBuffers = 0;
    for (D3D9VertexBuffer* buffer : vertexBuffers) {
        if (buffer->pool == D3DPOOL_DEFAULT) {
            LogPrintf("%s", buffer->name);
            ++defaultVertexBuffers;
        }
    }
    LogPrintf("LoadedIBs = %d", indexBuffers.size());
    std::size_t defaultIndexBuffers = 0;
    for (D3D9IndexBuffer* buffer : indexBuffers) {
        if (buffer->pool == D3DPOOL_DEFAULT) {
            LogPrintf("%s", buffer->name);
            ++defaultIndexBuffers;
        }
    }
    // These three lines repeat the labels used above, but the numbers are the default-pool counts
    // and not the totals.
    LogPrintf("LoadedTextures = %d", defaultTextures);
    LogPrintf("LoadedVBs = %d", defaultVertexBuffers);
    LogPrintf("LoadedIBs = %d", defaultIndexBuffers);
    LogPrintf("LoadedVFs = %d", declarations.size());
    LogPrintf("LoadedShaders = %d", shaders.size());
    LogPrintf("LoadedDSs = %d", depthStencils.size());
    LogPrintf("LoadedRTs = %d", renderTargets.size());
    LogPrintf("OcclusionTests = %d", occlusionQueries.size());
    LogPrintf("OccluderBuffer = %d", freeQueries.size());
    LogPrintf("Listeners = %d", listeners.size());
}
