// The null backend: every resource lives in memory, locks work, draws are checked and counted, and
// nothing is drawn. Its caps are those of a shader model 3.0 card (or the presented model).

#include "platform/d3d9/D3D9Local.h"

#include <cstring>

namespace d3d9 {

namespace {

// Answers the DeviceBase backend hooks without a GPU. CreateNullDirect3D builds a Direct3D object
// from fixed adapter data, and its CreateDevice makes a NullDevice and runs Start. Creating a
// texture gives its images zeroed pixel memory, which BackendColorFill writes directly. The hooks
// for clears, draws, stretches, buffers and shaders report success and touch nothing.
class NullDevice final : public DeviceBase {
public:
    NullDevice(Direct3DBase* direct3D, DWORD flags) : DeviceBase(direct3D, flags) {}
    HRESULT Start(D3DPRESENT_PARAMETERS* params) { return Initialize(params); }

    bool BackendCreateTexture(TextureData& data) override {
        // Render targets keep their pixels in memory here, so that locks and read-back see clears.
        for (Image& image : data.images) {
            // The row count comes from FormatRows because it depends on the format as well as the
            // height. The cast to size_t widens the product before it can wrap in 32 bits on a
            // 64-bit build. BackendColorFill computes its offsets from the same FormatPitch, so
            // the two must agree.
            image.memory.assign(size_t(FormatPitch(data.format, image.width)) *
                                    FormatRows(data.format, image.height) * image.depth,
                                0);
        }
        return true;
    }
    void BackendDestroyTexture(TextureData&) override {}
    void BackendUpload(TextureData&, UINT, UINT) override {}
    // Image::memory is the sole copy of the pixels here, so there is nothing to fetch back.
    bool BackendDownload(TextureData&, UINT, UINT) override { return true; }
    void BackendSetLOD(TextureData&) override {}
    void BackendGenerateMips(TextureData&) override {}
    bool BackendCreateBuffer(BufferData&) override { return true; }
    void BackendDestroyBuffer(BufferData&) override {}
    void BackendUploadBuffer(BufferData&, UINT, UINT) override {}
    bool BackendCreateShader(ShaderObject&) override { return true; }
    void BackendDestroyShader(ShaderObject&) override {}
    bool BackendCreateQuery(QueryObject&) override { return true; }
    void BackendDestroyQuery(QueryObject&) override {}
    void BackendIssueQuery(QueryObject&, DWORD) override {}
    // S_OK marks the result as ready, so a caller that polls is not kept waiting. For an occlusion
    // query the 0 reads as no visible pixels.
    HRESULT BackendQueryResult(QueryObject& query, bool) override {
        query.result = 0;
        return S_OK;
    }

protected:
    // The defaults are written into the caller's params, width and height separately: 0 x 600
    // becomes 640 x 600.
    HRESULT BackendStart(D3DPRESENT_PARAMETERS& params) override {
        if (params.BackBufferWidth == 0) {
            params.BackBufferWidth = 640;
        }
        if (params.BackBufferHeight == 0) {
            params.BackBufferHeight = 480;
        }
        return D3D_OK;
    }
    void BackendStop() override {}
    HRESULT BackendResize(D3DPRESENT_PARAMETERS& params) override { return BackendStart(params); }
    HRESULT BackendClear(DWORD, const RECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT BackendDraw(const DrawCall&) override { return D3D_OK; }
    HRESULT BackendPresent() override { return D3D_OK; }
    HRESULT BackendStretchRect(Surface&, const RECT&, Surface&, const RECT&, D3DTEXTUREFILTERTYPE) override {
        return D3D_OK;
    }
    HRESULT BackendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color) override {
        TextureData& data = surface.Data();
        Image& image = surface.Img();
        const FormatInfo* info = GetFormatInfo(data.format);
        std::uint8_t pixel[16];
        // The null test has to come first. Block-compressed formats have no address for a single
        // pixel, so they are skipped, and PackColor fills pixel as a side effect of the test. A
        // skipped fill still reports D3D_OK.
        if (info == nullptr || info->block || !PackColor(data.format, color, pixel) || image.memory.empty()) {
            return D3D_OK;
        }
        UINT pitch = FormatPitch(data.format, image.width);
        // Right and bottom are exclusive, and rect must already lie inside the image. With a pitch
        // of 256 and 4 bytes per pixel, x = 2, y = 1 lands at byte 264.
        for (LONG y = rect.top; y < rect.bottom; ++y) {
            for (LONG x = rect.left; x < rect.right; ++x) {
                std::memcpy(&image.memory[size_t(y) * pitch + size_t(x) * info->bytesPerPixel], pixel,
                            info->bytesPerPixel);
            }
        }
        return D3D_OK;
    }
    HRESULT BackendFrontBuffer(Surface& dest) override {
        std::fill(dest.Img().memory.begin(), dest.Img().memory.end(), std::uint8_t(0));
        return D3D_OK;
    }
    HRESULT BackendValidate() override { return D3D_OK; }
    void BackendGamma(const D3DGAMMARAMP&) override {}
    HRESULT BackendCursor(UINT, UINT, Surface*, int, int, int) override { return D3D_OK; }
};

class NullDirect3D final : public Direct3DBase {
public:
    explicit NullDirect3D(const AdapterInfo& info) : Direct3DBase(info) {}
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
        HRESULT hr = CheckCreateArguments(adapter, deviceType, behaviorFlags, params, device);
        if (FAILED(hr)) {
            return hr;
        }
        auto* made = new NullDevice(this, behaviorFlags);
        hr = made->Start(params);
        // A failed device is given up through its reference count, and nothing has been stored in
        // *device here.
        if (FAILED(hr)) {
            made->Release();
            return hr;
        }
        *device = made;
        return D3D_OK;
    }
};

} // namespace

IDirect3D9* CreateNullDirect3D() {
    AdapterInfo info;
    // Set before BuildCaps receives info, so that the caps can follow the presented model.
    info.shaderModel = PresentedShaderModel();
    BuildCaps(info, 8192, 16);
    std::strcpy(info.identifier.Driver, "null");
    std::strcpy(info.identifier.Description, "Null device");
    std::strcpy(info.identifier.DeviceName, "null");
    info.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    info.modes = {
        {640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
    return new NullDirect3D(info);
}

} // namespace d3d9
