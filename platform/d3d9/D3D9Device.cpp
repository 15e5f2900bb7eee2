// DeviceBase: creation, reset and loss, the frame (scene, clear, present), render targets, copies and
// read-back, gamma and cursor, common to every backend.

#include "platform/d3d9/D3D9Local.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {

// The device's only swap chain; its references are the device's.
class SwapChain final : public IDirect3DSwapChain9 {
public:
    explicit SwapChain(DeviceBase* device) : device_(device) {}
    ULONG AddRef() override { return device_->AddRef(); }
    // The swap chain keeps no count of its own. The last Release destroys the device and, through
    // ~DeviceBase, this object too, so no member may be touched after the call returns.
    ULONG Release() override { return device_->Release(); }
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
        return device_->GetBackBuffer(0, index, type, surface);
    }
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override {
        if (params == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        *params = device_->params_;
        return D3D_OK;
    }

private:
    DeviceBase* device_;
};

// Takes a reference on the Direct3D object, which the destructor gives back. Creating the object
// starts no backend; the device is usable only after Initialize has succeeded.
DeviceBase::DeviceBase(Direct3DBase* direct3D, DWORD behaviorFlags)
    : direct3D_(direct3D), adapter_(direct3D->Info()), behaviorFlags_(behaviorFlags) {
    direct3D_->AddRef();
    swapChain_ = new SwapChain(this);
    // Four floats per register. The vectors get their full size here once, and ResetStates later
    // clears them in place without resizing.
    vsFloat_.assign(VS_FLOAT_REGISTERS * 4, 0.0f);
    psFloat_.assign(PS_FLOAT_REGISTERS * 4, 0.0f);
    // The identity ramp spreads 8-bit levels over 16 bits. Since 255 * 257 is 65535, level 0 gives
    // 0, level 128 gives 32896 and level 255 gives the full 65535.
    for (UINT i = 0; i < 256; ++i) {
        gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = WORD(i * 257);
    }
}

// Frees only what the constructor took. Bindings, surfaces and the backend have to be gone
// already, which Release sees to before it deletes the object.
DeviceBase::~DeviceBase() {
    delete swapChain_;
    direct3D_->Release();
}

// The teardown runs here and not in the destructor, because by the time ~DeviceBase runs a derived
// backend part would already be destroyed. Shutdown comes before BackendStop so that resources are
// let go while the backend is still running. The count is returned from a local, as the object may
// no longer exist.
ULONG DeviceBase::Release() {
    ULONG left = --refs_;
    if (left == 0) {
        Shutdown();
        BackendStop();
        delete this;
    }
    return left;
}

// Fills in defaults in the caller's own structure, so the caller sees the format and buffer count
// really used. The steps build on each other: the backend first, then params_, then the implicit
// surfaces, and last ResetStates, which reads params_ and binds those surfaces.
HRESULT DeviceBase::Initialize(D3DPRESENT_PARAMETERS* params) {
    if (params->BackBufferFormat == D3DFMT_UNKNOWN) {
        params->BackBufferFormat = D3DFMT_X8R8G8B8;
    }
    // At least one back buffer must exist, because ResetStates binds backBuffers_[0] without
    // testing for it.
    if (params->BackBufferCount == 0) {
        params->BackBufferCount = 1;
    }
    HRESULT hr = BackendStart(*params);
    if (FAILED(hr)) {
        return hr;
    }
    // Stored only once the backend has started, so a failed start leaves params_ as it was.
    params_ = *params;
    softwareVertexProcessing_ = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    hr = CreateImplicitSurfaces();
    if (FAILED(hr)) {
        return hr;
    }
    ResetStates();
    return D3D_OK;
}

// children_ holds plain pointers and takes no references. It serves Reset, which looks for objects
// that block it, and Shutdown, which tells the remaining ones that the device is going.
void DeviceBase::Register(DeviceChild* child) {
    children_.insert(child);
}

void DeviceBase::Unregister(DeviceChild* child) {
    children_.erase(child);
}

// Drops only the device's own references. A surface that is still bound or held by the application
// outlives this call, which is why both callers run UnbindAll first.
void DeviceBase::ReleaseImplicitSurfaces() {
    for (Surface* surface : backBuffers_) {
        surface->Release();
    }
    backBuffers_.clear();
    if (autoDepthStencil_ != nullptr) {
        autoDepthStencil_->Release();
        autoDepthStencil_ = nullptr;
    }
}

// Releases every bound object and leaves the slots null. Render target 0 is null afterwards too,
// so SetViewport fails until ResetStates or SetRenderTarget binds a new one.
void DeviceBase::UnbindAll() {
    ++programStateSerial_;
    for (TextureObject*& texture : textures_) {
        if (texture != nullptr) {
            texture->Unknown()->Release();
            texture = nullptr;
        }
    }
    for (StreamBinding& stream : streams_) {
        if (stream.buffer != nullptr) {
            stream.buffer->Release();
        }
        // Also clears offset, stride and instancing frequency, so no setting of the old buffer
        // carries over to the next one.
        stream = StreamBinding{};
    }
    // One generic lambda serves the differently typed slots. Taking the pointer by reference lets
    // it null the member itself, so a second call does nothing.
    auto drop = [](auto*& object) {
        if (object != nullptr) {
            object->Release();
            object = nullptr;
        }
    };
    drop(indices_);
    drop(declaration_);
    drop(vertexShader_);
    drop(pixelShader_);
    for (Surface*& target : renderTargets_) {
        drop(target);
    }
    drop(depthStencil_);
}

void DeviceBase::Shutdown() {
    UnbindAll();
    ReleaseImplicitSurfaces();
    // What the application still holds stays valid as an object, without a device.
    std::vector<DeviceChild*> left(children_.begin(), children_.end());
    // The set is emptied and a copy is walked, so a child that unregisters itself during
    // OnDeviceGone cannot invalidate the loop.
    children_.clear();
    for (DeviceChild* child : left) {
        child->OnDeviceGone();
    }
}

HRESULT DeviceBase::GetDirect3D(IDirect3D9** direct3D) {
    if (direct3D == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    direct3D_->AddRef();
    *direct3D = direct3D_;
    return D3D_OK;
}

HRESULT DeviceBase::GetDeviceCaps(D3DCAPS9* caps) {
    if (caps == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *caps = adapter_.caps;
    return D3D_OK;
}

// A windowed device reports the desktop mode as it is. In full screen only the size is replaced by
// that of the back buffer, while the other fields still come from the desktop.
HRESULT DeviceBase::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    if (swapChain != 0 || mode == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *mode = adapter_.desktop;
    if (!params_.Windowed) {
        mode->Width = params_.BackBufferWidth;
        mode->Height = params_.BackBufferHeight;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetSwapChain(UINT swapChain, IDirect3DSwapChain9** chain) {
    if (swapChain != 0 || chain == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The reference goes on the device, as the swap chain forwards its count there. The caller's
    // Release on the chain balances it.
    AddRef();
    *chain = swapChain_;
    return D3D_OK;
}

HRESULT DeviceBase::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE,
                                  IDirect3DSurface9** backBuffer) {
    // After a failed Reset backBuffers_ can be empty, and then every index is refused here.
    if (swapChain != 0 || backBuffer == nullptr || index >= backBuffers_.size()) {
        return D3DERR_INVALIDCALL;
    }
    backBuffers_[index]->AddRef();
    *backBuffer = backBuffers_[index];
    return D3D_OK;
}

// Up to the argument check a failure leaves the device as it was. From UnbindAll on, a failure
// leaves it in the D3DERR_DEVICENOTRESET state, with bindings gone, until a later Reset succeeds.
HRESULT DeviceBase::Reset(D3DPRESENT_PARAMETERS* presentParams) {
    if (presentParams == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // A device that is still lost cannot be reset yet. The state must first have moved on to
    // D3DERR_DEVICENOTRESET.
    if (lossState_ == D3DERR_DEVICELOST) {
        return D3DERR_DEVICELOST;
    }
    // The work is done on a copy, and the caller's structure is written only after the backend has
    // accepted the new size.
    D3DPRESENT_PARAMETERS params = *presentParams;
    if (params.BackBufferFormat == D3DFMT_UNKNOWN) {
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
    }
    if (params.BackBufferCount == 0) {
        params.BackBufferCount = 1;
    }
    // CheckCreateArguments also takes the output pointer of a device creation. Nothing is created
    // here, so a dummy stands in for it.
    IDirect3DDevice9* ignored = nullptr;
    HRESULT hr = direct3D_->CheckCreateArguments(0, D3DDEVTYPE_HAL, behaviorFlags_, &params, &ignored);
    if (FAILED(hr)) {
        return hr;
    }
    // Must come before the check of the children: a resource kept alive only by a binding goes
    // away here and then no longer blocks the reset.
    UnbindAll();
    for (DeviceChild* child : children_) {
        // The application still holds an object that has to be released first. The bindings are
        // already dropped at this point, so the device cannot simply carry on and is marked as not
        // reset.
        if (child->countsForReset) {
            lossState_ = D3DERR_DEVICENOTRESET;
            return D3DERR_INVALIDCALL;
        }
    }
    // The old surfaces are given up before the backend changes size. CreateImplicitSurfaces builds
    // new ones from the new parameters.
    ReleaseImplicitSurfaces();
    hr = BackendResize(params);
    if (FAILED(hr)) {
        lossState_ = D3DERR_DEVICENOTRESET;
        return hr;
    }
    params_ = params;
    *presentParams = params;
    hr = CreateImplicitSurfaces();
    if (FAILED(hr)) {
        lossState_ = D3DERR_DEVICENOTRESET;
        return hr;
    }
    // Needs the new params_ and back buffers, and relies on UnbindAll having emptied the binding
    // slots, since it fills them without releasing anything.
    ResetStates();
    lossState_ = D3D_OK;
    return D3D_OK;
}

HRESULT DeviceBase::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
    // Both loss states are reported as D3DERR_DEVICELOST here, so the result does not tell the
    // caller whether a Reset is possible yet.
    if (lossState_ != D3D_OK) {
        return D3DERR_DEVICELOST;
    }
    // A frame can be presented only between scenes, so EndScene has to come first.
    if (inScene_) {
        return D3DERR_INVALIDCALL;
    }
    ++counters_.presents;
    return BackendPresent();
}

void DeviceBase::SetGammaRamp(UINT swapChain, DWORD, const D3DGAMMARAMP* ramp) {
    if (swapChain != 0 || ramp == nullptr) {
        return;
    }
    // The ramp is remembered in windowed mode as well, so GetGammaRamp returns it, but it reaches
    // the display only in full screen.
    gamma_ = *ramp;
    if (!params_.Windowed) {
        BackendGamma(gamma_);
    }
}

void DeviceBase::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
    if (swapChain == 0 && ramp != nullptr) {
        *ramp = gamma_;
    }
}

// The bitmap must belong to this device and be A8R8G8B8, and the hot spot must lie inside it: for
// a 32x32 image 31 is the largest coordinate.
HRESULT DeviceBase::SetCursorProperties(UINT xHotSpot, UINT yHotSpot, IDirect3DSurface9* cursorBitmap) {
    Surface* surface = ToSurface(cursorBitmap);
    if (surface == nullptr || surface->Data().format != D3DFMT_A8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    const Image& image = surface->Img();
    if (xHotSpot >= image.width || yHotSpot >= image.height) {
        return D3DERR_INVALIDCALL;
    }
    // BackendCursor serves all three cursor methods. The last argument is -1 where the call says
    // nothing about visibility, while ShowCursor passes 1 or 0.
    return BackendCursor(xHotSpot, yHotSpot, surface, 0, 0, -1);
}

void DeviceBase::SetCursorPosition(int x, int y, DWORD) {
    BackendCursor(0, 0, nullptr, x, y, -1);
}

// Returns the visibility from before the call. Any nonzero value of show counts as TRUE.
BOOL DeviceBase::ShowCursor(BOOL show) {
    BOOL previous = cursorVisible_ ? TRUE : FALSE;
    cursorVisible_ = show != FALSE;
    BackendCursor(0, 0, nullptr, 0, 0, cursorVisible_ ? 1 : 0);
    return previous;
}

// The gate for surfaces passed in by the application. Null, a foreign implementation and a surface
// of another device all come out as null, so callers need a single test.
Surface* DeviceBase::ToSurface(IDirect3DSurface9* surface) const {
    auto* s = dynamic_cast<Surface*>(surface);
    return s != nullptr && s->Device() == this ? s : nullptr;
}

// ---- Scene and clear ----------------------------------------------------------------------------

HRESULT DeviceBase::BeginScene() {
    if (inScene_) {
        return D3DERR_INVALIDCALL;
    }
    inScene_ = true;
    return D3D_OK;
}

HRESULT DeviceBase::EndScene() {
    if (!inScene_) {
        return D3DERR_INVALIDCALL;
    }
    inScene_ = false;
    return D3D_OK;
}

HRESULT DeviceBase::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) {
    // A count without rectangles is an error, and at least one of the three clear flags must be
    // set.
    if ((count != 0 && rects == nullptr) ||
        (flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) == 0) {
        return D3DERR_INVALIDCALL;
    }
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
        if (depthStencil_ == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        const FormatInfo* info = GetFormatInfo(depthStencil_->Data().format);
        // Clearing stencil needs a format with stencil bits. A depth-only clear passes with a
        // depth format that has none.
        if ((flags & D3DCLEAR_STENCIL) != 0 && (info == nullptr || info->stencilBits == 0)) {
            return D3DERR_INVALIDCALL;
        }
    }
    // Arguments are checked before the loss state, so a bad call fails on a lost device too,
    // whereas a good one is dropped and reported as done.
    if (lossState_ != D3D_OK) {
        return D3D_OK;
    }
    ++counters_.clears;
    return BackendClear(count, rects, flags, color, z, stencil);
}

// ---- Render targets -----------------------------------------------------------------------------

namespace {

// Render target textures qualify through their usage flag, as their levels have the general
// texture kind. The other two kinds are targets by themselves.
bool IsRenderTarget(Surface& s) {
    TextureData& d = s.Data();
    return d.kind == SURFACE_RENDERTARGET || d.kind == SURFACE_BACKBUFFER ||
           (d.kind == SURFACE_TEXTURE_LEVEL && (d.usage & D3DUSAGE_RENDERTARGET) != 0);
}

bool IsDepthStencil(Surface& s) {
    return (s.Data().usage & D3DUSAGE_DEPTHSTENCIL) != 0;
}

RECT FullRect(Surface& s) {
    return RECT{0, 0, LONG(s.Img().width), LONG(s.Img().height)};
}

// The sign tests come first, so the casts to UINT cannot turn a negative edge into a huge one.
// Empty and inverted rectangles fail; {0, 0, 64, 64} just fits a 64x64 surface.
bool InsideRect(const RECT& r, Surface& s) {
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
           UINT(r.right) <= s.Img().width && UINT(r.bottom) <= s.Img().height;
}

} // namespace

// Target 0 can be replaced but never removed, whereas the others accept null to unbind. A refused
// call leaves the old binding in place.
HRESULT DeviceBase::SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) {
    if (index >= adapter_.caps.NumSimultaneousRTs || (index == 0 && renderTarget == nullptr)) {
        return D3DERR_INVALIDCALL;
    }
    Surface* surface = nullptr;
    if (renderTarget != nullptr) {
        surface = ToSurface(renderTarget);
        if (surface == nullptr || !IsRenderTarget(*surface)) {
            return D3DERR_INVALIDCALL;
        }
        // The new reference is taken before the old one is released, so setting the surface
        // already bound cannot destroy it in between.
        surface->AddRef();
    }
    if (renderTargets_[index] != nullptr) {
        renderTargets_[index]->Release();
    }
    renderTargets_[index] = surface;
    // Only target 0 decides viewport and scissor. Both jump back to the whole surface, so a
    // viewport meant to be smaller has to be set after the target.
    if (index == 0) {
        viewport_ = {0, 0, surface->Img().width, surface->Img().height, 0.0f, 1.0f};
        scissor_ = FullRect(*surface);
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) {
    if (renderTarget == nullptr || index >= MAX_RENDER_TARGETS) {
        return D3DERR_INVALIDCALL;
    }
    *renderTarget = renderTargets_[index];
    if (*renderTarget == nullptr) {
        return D3DERR_NOTFOUND;
    }
    (*renderTarget)->AddRef();
    return D3D_OK;
}

// Null is allowed and leaves the device without depth, after which Clear refuses the depth and
// stencil flags.
HRESULT DeviceBase::SetDepthStencilSurface(IDirect3DSurface9* newZStencil) {
    Surface* surface = nullptr;
    if (newZStencil != nullptr) {
        surface = ToSurface(newZStencil);
        if (surface == nullptr || !IsDepthStencil(*surface)) {
            return D3DERR_INVALIDCALL;
        }
        surface->AddRef();
    }
    if (depthStencil_ != nullptr) {
        depthStencil_->Release();
    }
    depthStencil_ = surface;
    return D3D_OK;
}

HRESULT DeviceBase::GetDepthStencilSurface(IDirect3DSurface9** zStencilSurface) {
    if (zStencilSurface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *zStencilSurface = depthStencil_;
    if (depthStencil_ == nullptr) {
        return D3DERR_NOTFOUND;
    }
    depthStencil_->AddRef();
    return D3D_OK;
}

// ---- Copies and read-back -----------------------------------------------------------------------

HRESULT DeviceBase::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    Surface* src = ToSurface(source);
    Surface* dst = ToSurface(dest);
    // Both surfaces must be in the default pool and differ from each other. Of the filters only
    // none, point and linear pass.
    if (src == nullptr || dst == nullptr || src == dst || filter > D3DTEXF_LINEAR ||
        src->Data().pool != D3DPOOL_DEFAULT || dst->Data().pool != D3DPOOL_DEFAULT) {
        return D3DERR_INVALIDCALL;
    }
    RECT s = sourceRect != nullptr ? *sourceRect : FullRect(*src);
    RECT d = destRect != nullptr ? *destRect : FullRect(*dst);
    if (!InsideRect(s, *src) || !InsideRect(d, *dst)) {
        return D3DERR_INVALIDCALL;
    }
    bool srcDepth = IsDepthStencil(*src), dstDepth = IsDepthStencil(*dst);
    if (srcDepth != dstDepth) {
        return D3DERR_INVALIDCALL;
    }
    // Depth is copied only as a whole between surfaces of equal size and format. Even a rectangle
    // covering the full surface is refused; both pointers must be null.
    if (srcDepth && (sourceRect != nullptr || destRect != nullptr || src->Img().width != dst->Img().width ||
                     src->Img().height != dst->Img().height || src->Data().format != dst->Data().format)) {
        return D3DERR_INVALIDCALL;
    }
    // For colour the destination must be drawable or an offscreen surface. The source is not
    // limited in this way.
    if (!srcDepth && (!IsRenderTarget(*dst) && dst->Data().kind != SURFACE_OFFSCREEN)) {
        return D3DERR_INVALIDCALL;
    }
    if (lossState_ != D3D_OK) {
        return D3D_OK;
    }
    HRESULT hr = BackendStretchRect(*src, s, *dst, d, filter);
    if (SUCCEEDED(hr)) {
        // The destination's memory copy no longer matches, so the next read-back has to fetch it
        // again.
        MarkWrittenByGpu(*dst);
    }
    return hr;
}

HRESULT DeviceBase::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    Surface* s = ToSurface(surface);
    if (s == nullptr || s->Data().pool != D3DPOOL_DEFAULT || IsDepthStencil(*s) ||
        (!IsRenderTarget(*s) && s->Data().kind != SURFACE_OFFSCREEN)) {
        return D3DERR_INVALIDCALL;
    }
    RECT r = rect != nullptr ? *rect : FullRect(*s);
    if (!InsideRect(r, *s)) {
        return D3DERR_INVALIDCALL;
    }
    if (lossState_ != D3D_OK) {
        return D3D_OK;
    }
    HRESULT hr = BackendColorFill(*s, r, color);
    if (SUCCEEDED(hr)) {
        MarkWrittenByGpu(*s);
    }
    return hr;
}

// Copies a whole target into a system memory surface of the same size and format, with no scaling
// or conversion. Multisampled sources are refused.
HRESULT DeviceBase::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) {
    Surface* src = ToSurface(renderTarget);
    Surface* dst = ToSurface(destSurface);
    if (src == nullptr || dst == nullptr || !IsRenderTarget(*src) || src->Data().samples != 0 ||
        dst->Data().pool != D3DPOOL_SYSTEMMEM || src->Data().format != dst->Data().format ||
        src->Img().width != dst->Img().width || src->Img().height != dst->Img().height || dst->Img().locked) {
        return D3DERR_INVALIDCALL;
    }
    // Unlike a draw or a clear, a read-back cannot be dropped silently, because the caller would
    // take the old contents for the result.
    if (lossState_ != D3D_OK) {
        return D3DERR_DEVICELOST;
    }
    TextureData& data = src->Data();
    Image& image = src->Img();
    // A memory copy that is still valid spares the download. Otherwise it is sized first, because
    // BackendDownload gets no buffer of its own and works on the level's memory.
    if (!image.memoryValid) {
        size_t bytes = size_t(FormatPitch(data.format, image.width)) * FormatRows(data.format, image.height);
        image.memory.resize(bytes);
        if (!BackendDownload(data, src->face, src->level)) {
            return D3DERR_INVALIDCALL;
        }
    }
    // Assigning the vector may move the destination's storage, which is one reason why a locked
    // destination is refused above.
    dst->Img().memory = image.memory;
    // Images that do not keep their memory are marked stale again, so the next call downloads
    // afresh instead of trusting this copy.
    if (!data.KeepsMemory()) {
        image.memoryValid = false;
    }
    return D3D_OK;
}

namespace {

// Copies a rectangle of one image into another of the same format, whole rows (block rows) at a time.
void CopyRect(D3DFORMAT format, const std::vector<std::uint8_t>& from, UINT fromWidth, const RECT& r,
              std::vector<std::uint8_t>& to, UINT toWidth, UINT x, UINT y) {
    // The format must be a known one, and the target range must fit: only the source side is
    // checked for length below.
    const FormatInfo* info = GetFormatInfo(format);
    UINT unit = info->block ? 4 : 1;
    size_t fromPitch = FormatPitch(format, fromWidth), toPitch = FormatPitch(format, toWidth);
    // Sizes are rounded up to whole units. In a block format a rectangle 6 pixels wide and 6 high
    // gives (6 + 3) / 4 = 2 blocks per row and 2 block rows; bytesPerPixel then counts the bytes
    // of one block.
    size_t rowBytes = size_t(UINT(r.right - r.left) + unit - 1) / unit * info->bytesPerPixel;
    UINT rows = (UINT(r.bottom - r.top) + unit - 1) / unit;
    for (UINT row = 0; row < rows; ++row) {
        size_t src = (size_t(r.top) / unit + row) * fromPitch + size_t(r.left) / unit * info->bytesPerPixel;
        size_t dst = (size_t(y) / unit + row) * toPitch + size_t(x) / unit * info->bytesPerPixel;
        // A source whose memory is too short, for instance still empty, yields rows of zeros
        // instead of a read past its end.
        if (src + rowBytes <= from.size()) {
            std::memcpy(to.data() + dst, from.data() + src, rowBytes);
        } else {
            std::memset(to.data() + dst, 0, rowBytes);
        }
    }
}

} // namespace

// Writes a rectangle into a backend image through its memory copy, which keeps what lies around it.
HRESULT DeviceBase::WriteImageRect(Surface& dest, const std::vector<std::uint8_t>& from, UINT fromWidth,
                                   const RECT& r, UINT x, UINT y) {
    TextureData& data = dest.Data();
    Image& image = dest.Img();
    size_t bytes = size_t(FormatPitch(data.format, image.width)) * FormatRows(data.format, image.height);
    // A rectangle covering the whole image replaces every pixel, so the old contents need not be
    // fetched first.
    bool whole =
        x == 0 && y == 0 && UINT(r.right - r.left) == image.width && UINT(r.bottom - r.top) == image.height;
    if (image.memory.size() != bytes) {
        image.memory.assign(bytes, 0);
        image.memoryValid = false;
    }
    // A partial write uploads the full level afterwards. Without the current surroundings in
    // memory it would overwrite them with stale data.
    if (!image.memoryValid && !whole && !BackendDownload(data, dest.face, dest.level)) {
        return D3DERR_INVALIDCALL;
    }
    CopyRect(data.format, from, fromWidth, r, image.memory, image.width, x, y);
    image.memoryValid = true;
    BackendUpload(data, dest.face, dest.level);
    if (!data.KeepsMemory()) {
        image.memoryValid = false;
    }
    if (dest.level == 0 && (data.usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
        // A new top level makes the generated smaller levels out of date.
        data.mipsDirty = true;
    }
    return D3D_OK;
}

HRESULT DeviceBase::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                  const POINT* destPoint) {
    Surface* src = ToSurface(source);
    Surface* dst = ToSurface(dest);
    // The direction is fixed: system memory to default pool, same format, no depth, no
    // multisampling, and neither side locked.
    if (src == nullptr || dst == nullptr || src->Data().pool != D3DPOOL_SYSTEMMEM ||
        dst->Data().pool != D3DPOOL_DEFAULT || src->Data().format != dst->Data().format ||
        IsDepthStencil(*dst) || dst->Data().samples != 0 || src->Img().locked || dst->Img().locked) {
        return D3DERR_INVALIDCALL;
    }
    RECT s = sourceRect != nullptr ? *sourceRect : FullRect(*src);
    if (!InsideRect(s, *src) || (destPoint != nullptr && (destPoint->x < 0 || destPoint->y < 0))) {
        return D3DERR_INVALIDCALL;
    }
    UINT x = destPoint != nullptr ? UINT(destPoint->x) : 0, y = destPoint != nullptr ? UINT(destPoint->y) : 0;
    UINT w = UINT(s.right - s.left), h = UINT(s.bottom - s.top);
    const Image& target = dst->Img();
    // Position and size each stay below 2^31 after the sign checks, so these unsigned sums cannot
    // wrap.
    if (x + w > target.width || y + h > target.height) {
        return D3DERR_INVALIDCALL;
    }
    const FormatInfo* info = GetFormatInfo(dst->Data().format);
    if (info == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // In an image 6 pixels wide a right edge of 4 or 6 passes, but 5 would cut a block in the
    // middle and is refused.
    if (info->block) {
        // Whole blocks, or blocks cut off only by the edges of the images.
        auto aligned = [](UINT v, UINT edge) { return v % 4 == 0 || v == edge; };
        if (s.left % 4 != 0 || s.top % 4 != 0 || x % 4 != 0 || y % 4 != 0 ||
            !aligned(UINT(s.right), src->Img().width) || !aligned(UINT(s.bottom), src->Img().height) ||
            !aligned(x + w, target.width) || !aligned(y + h, target.height)) {
            return D3DERR_INVALIDCALL;
        }
    }
    if (lossState_ != D3D_OK) {
        return D3D_OK;
    }
    return WriteImageRect(*dst, src->Img().memory, src->Img().width, s, x, y);
}

HRESULT DeviceBase::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    auto* src = dynamic_cast<TextureObject*>(source);
    auto* dst = dynamic_cast<TextureObject*>(dest);
    if (src == nullptr || dst == nullptr || src->device != this || dst->device != this ||
        src->data.pool != D3DPOOL_SYSTEMMEM || dst->data.pool != D3DPOOL_DEFAULT ||
        src->data.type != dst->data.type || src->data.type == D3DRTYPE_VOLUMETEXTURE ||
        src->data.format != dst->data.format || dst->data.IsDepth()) {
        return D3DERR_INVALIDCALL;
    }
    // The source level of the destination's top size.
    UINT first = 0;
    // Lets a source with larger levels feed a smaller texture. With a 256x256 source of 9 levels
    // and a 64x64 destination of 7, first stops at 2, and 2 + 7 = 9 levels fit.
    while (first < src->data.levels && (src->data.At(0, first).width != dst->data.width ||
                                        src->data.At(0, first).height != dst->data.height)) {
        ++first;
    }
    // With generated mipmaps only the top level is copied. WriteImageRect then marks the rest as
    // out of date.
    bool autoMips = (dst->data.usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    UINT levels = autoMips ? 1 : dst->data.levels;
    // Also catches a source without a matching level, where first has run up to its level count.
    if (first + levels > src->data.levels) {
        return D3DERR_INVALIDCALL;
    }
    // Locks are checked in a pass of their own, so a refused call has not copied anything yet.
    for (UINT face = 0; face < src->data.faces; ++face) {
        for (UINT level = 0; level < levels; ++level) {
            if (src->data.At(face, first + level).locked || dst->data.At(face, level).locked) {
                return D3DERR_INVALIDCALL;
            }
        }
    }
    if (lossState_ != D3D_OK) {
        return D3D_OK;
    }
    for (UINT face = 0; face < src->data.faces; ++face) {
        for (UINT level = 0; level < levels; ++level) {
            const Image& from = src->data.At(face, first + level);
            // Surfaces are stored face by face. With 7 levels, level 1 of face 2 is entry 2 * 7 +
            // 1 = 15.
            Surface& to = *dst->surfaces[face * dst->data.levels + level];
            RECT all{0, 0, LONG(from.width), LONG(from.height)};
            HRESULT hr = WriteImageRect(to, from.memory, from.width, all, 0, 0);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destSurface) {
    Surface* dst = ToSurface(destSurface);
    // The front buffer is delivered only as A8R8G8B8 in unlocked system memory, whatever the back
    // buffer format is.
    if (swapChain != 0 || dst == nullptr || dst->Data().format != D3DFMT_A8R8G8B8 ||
        dst->Data().pool != D3DPOOL_SYSTEMMEM || dst->Img().locked) {
        return D3DERR_INVALIDCALL;
    }
    if (lossState_ != D3D_OK) {
        return D3DERR_DEVICELOST;
    }
    return BackendFrontBuffer(*dst);
}

// Called after the backend has written to a surface. It makes GetRenderTargetData and partial
// writes download the level again, and a write to the top level also outdates generated mipmaps.
void MarkWrittenByGpu(Surface& s) {
    TextureData& d = s.Data();
    if (d.HasBackend()) {
        s.Img().memoryValid = false;
    }
    if (s.level == 0 && (d.usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
        d.mipsDirty = true;
    }
}

// Taking the array by reference keeps its length in the type, so the loop covers exactly the
// device's target slots, empty ones skipped.
void MarkTargetsWritten(Surface* const (&targets)[MAX_RENDER_TARGETS]) {
    for (Surface* target : targets) {
        if (target != nullptr) {
            MarkWrittenByGpu(*target);
        }
    }
}

} // namespace d3d9
