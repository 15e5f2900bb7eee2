// The recording wrapper: a Direct3D object and devices that write one line per call into a CallLog and
// forward the call unchanged. Objects are named "#n" in order of first appearance.

#include "platform/d3d9/D3D9Local.h"

#include <cstdio>
#include <map>

namespace d3d9 {

namespace {

// Sits between a caller and a Direct3D 9 implementation and turns calls into text.
// CreateRecordingDirect3D wraps the inner object, whose CreateDevice wraps the inner device; both
// wrappers share one Recorder, so lines and object numbers form a single sequence. A wrapper
// method typically makes the inner call, then hands the result and selected arguments to Log or
// Write, which format them through the Text overloads. Resources are passed on unwrapped, so calls
// made on them leave no line. Devices hold a reference to the Direct3D wrapper because the
// Recorder lives inside it.
class Recorder {
public:
    // Keeps the pointer without owning the log, so the log has to outlive the Direct3D wrapper and
    // its devices.
    explicit Recorder(CallLog* log) : log_(log) {}

    // Looks only at the address and does not dereference the object, so a pointer whose object is
    // already gone can still be named.
    std::string Id(const void* object) {
        if (object == nullptr) {
            return "null";
        }
        auto it = ids_.find(object);
        if (it == ids_.end()) {
            // The size is read before the insertion, so the first object gets 1, the second 2.
            // Numbers are given out in the order the lines are formatted, which makes the order of
            // arguments in a Log call part of the output.
            it = ids_.emplace(object, int(ids_.size()) + 1).first;
        }
        return "#" + std::to_string(it->second);
    }

    // Builds "name(arg, arg) = result" and appends it to the log. For example, a successful
    // DrawPrimitive with a triangle list, start 0 and count 2 gives "DrawPrimitive(4, 0, 2) = 0".
    template <class... Args>
    void Write(const char* name, const std::string& result, const Args&... args) {
        std::string line = name;
        line += "(";
        // The fold below runs over the arguments from left to right. The flag suppresses the
        // separator before the first one and is cleared after it, so a call without arguments
        // gives "EndScene()".
        bool first = true;
        ((line += (first ? "" : ", ") + Text(args), first = false), ...);
        line += ")";
        // Void methods pass an empty result, and their lines end at the closing bracket.
        if (!result.empty()) {
            line += " = " + result;
        }
        log_->push_back(line);
    }

    // Returns hr untouched, so a wrapper can make the inner call, record it and return its result
    // in one statement. The inner call is an argument here and has therefore finished before the
    // line is built.
    template <class... Args>
    HRESULT Log(const char* name, HRESULT hr, const Args&... args) {
        Write(name, Result(hr), args...);
        return hr;
    }

    // Holds the address of the caller's output pointer instead of its value. The value is read
    // when Text runs, after the inner call has stored the new object, so it does not matter in
    // which order the compiler evaluates the arguments of Log.
    struct Out {
        const void* const* object;
    };

private:
    // Success codes other than 0 also print in hex, so S_FALSE becomes "0x00000001".
    // D3DERR_INVALIDCALL becomes "0x8876086C", ten characters, which fits the buffer with its
    // terminator.
    static std::string Result(HRESULT hr) {
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), hr == 0 ? "0" : "0x%08X", unsigned(hr));
        return buffer;
    }
    std::string Text(UINT v) { return std::to_string(v); }
    std::string Text(int v) { return std::to_string(v); }
    // %g keeps six significant digits and drops trailing zeros: 1.0 prints as "1" and 0.5 as
    // "0.5". Values that differ beyond the sixth digit give the same text.
    std::string Text(float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%g", double(v));
        return buffer;
    }
    // A null rectangle stands for the whole surface in most Direct3D calls that take one, so it is
    // kept apart from an empty one: "null" against "{0,0,0,0}".
    std::string Text(const RECT* r) {
        if (r == nullptr) {
            return "null";
        }
        return "{" + std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) +
               "," + std::to_string(r->bottom) + "}";
    }
    std::string Text(const POINT* p) {
        return p == nullptr ? "null" : "{" + std::to_string(p->x) + "," + std::to_string(p->y) + "}";
    }
    // The first four values are integers and go through to_string; the depth range goes through
    // the float overload, so a full range ends in ",0,1}".
    std::string Text(const D3DVIEWPORT9* v) {
        if (v == nullptr) {
            return "null";
        }
        return "{" + std::to_string(v->X) + "," + std::to_string(v->Y) + "," + std::to_string(v->Width) +
               "," + std::to_string(v->Height) + "," + Text(v->MinZ) + "," + Text(v->MaxZ) + "}";
    }
    std::string Text(const D3DMATRIX* m) {
        if (m == nullptr) {
            return "null";
        }
        std::string s = "[";
        for (int i = 0; i < 16; ++i) {
            // Walks the matrix row by row: i = 6 is m[1][2]. An identity matrix starts "[1 0 0 0 0
            // 1".
            s += (i ? " " : "") + Text(m->m[i / 4][i % 4]);
        }
        return s + "]";
    }
    // The length behind a bare float pointer is not known here, so the text tells only whether one
    // was given.
    std::string Text(const float* v) { return v == nullptr ? "null" : "data"; }
    // A missing output pointer and an output that holds null both read "out null"; a stored object
    // reads, for example, "out #4".
    std::string Text(const Out& out) { return "out " + (out.object != nullptr ? Id(*out.object) : "null"); }
    // Restricted to types derived from IUnknown, so that interface pointers are named by number
    // while pointers to plain structures go to their own overloads. A new structure type needs an
    // overload before it can be logged.
    template <class T>
    std::string Text(T* object) requires std::is_base_of_v<IUnknown, T> {
        return Id(object);
    }
    // Enumerations print as their numeric value, so D3DFMT_X8R8G8B8 reads "22". This also covers
    // values that have no named enumerator.
    template <class T>
    std::string Text(T v) requires std::is_enum_v<T> {
        return std::to_string(DWORD(v));
    }

    CallLog* log_;
    // Keyed by address. Entries are not removed when an object is released, so a number stays tied
    // to its address for the life of the recorder.
    std::map<const void*, int> ids_;
};

// Lets one Out type serve the output parameters of different interfaces. Nothing is read through
// the pointer here; a null one is carried along and handled by Text.
template <class T>
Recorder::Out OutOf(T** object) {
    return Recorder::Out{reinterpret_cast<const void* const*>(object)};
}

class RecordingDirect3D;

// IDirect3DDevice9 should stay the first base. CreateDevice logs the device through that interface
// pointer and Release logs it through this, and both must be the same address to get the same
// number.
class RecordingDevice final : public IDirect3DDevice9, public DeviceWrapper {
public:
    // Takes over the reference the caller holds on inner, so that one is not counted again. The
    // owner gets a reference of its own, because recorder is a member of it.
    RecordingDevice(IDirect3DDevice9* inner, Recorder* recorder, IDirect3D9* owner)
        : inner_(inner), r_(recorder), owner_(owner) {
        owner_->AddRef();
    }
    // The owner goes last: its release may destroy the Direct3D wrapper and with it the recorder.
    // Nothing may be written to r_ after that.
    ~RecordingDevice() override {
        inner_->Release();
        owner_->Release();
    }
    // Calls made on the returned device go past the recorder and leave no line.
    IDirect3DDevice9* Inner() override { return inner_; }
    // Counts references to the wrapper, not to the inner device, and is not logged. The inner
    // device keeps the single reference taken over at construction.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        // Written before the delete, since afterwards the recorder may be gone too. The result is
        // the count that remains, in decimal, so the last release ends in "= 0".
        r_->Write("Release", std::to_string(left), this);
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT TestCooperativeLevel() override {
        return r_->Log("TestCooperativeLevel", inner_->TestCooperativeLevel());
    }
    HRESULT EvictManagedResources() override {
        return r_->Log("EvictManagedResources", inner_->EvictManagedResources());
    }
    // Answered here without asking the inner device, which would hand out the unwrapped Direct3D
    // object and let later calls escape the log. The caller receives a counted reference. A null
    // pointer is refused before anything is written.
    HRESULT GetDirect3D(IDirect3D9** d3d) override {
        if (d3d == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        owner_->AddRef();
        *d3d = owner_;
        return r_->Log("GetDirect3D", D3D_OK, OutOf(d3d));
    }
    // As with the other queries that fill a structure, the log shows the result code but not the
    // contents.
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
        return r_->Log("GetDeviceCaps", inner_->GetDeviceCaps(caps));
    }
    HRESULT GetDisplayMode(UINT chain, D3DDISPLAYMODE* mode) override {
        return r_->Log("GetDisplayMode", inner_->GetDisplayMode(chain, mode), chain);
    }
    HRESULT SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap) override {
        return r_->Log("SetCursorProperties", inner_->SetCursorProperties(x, y, bitmap), x, y, bitmap);
    }
    // With no HRESULT to report, this uses Write with an empty result instead of Log.
    void SetCursorPosition(int x, int y, DWORD flags) override {
        inner_->SetCursorPosition(x, y, flags);
        r_->Write("SetCursorPosition", "", x, y, flags);
    }
    // The value after the equals sign is the previous visibility, not an error code, so
    // "ShowCursor(1) = 0" means that the cursor was hidden before.
    BOOL ShowCursor(BOOL show) override {
        BOOL previous = inner_->ShowCursor(show);
        r_->Write("ShowCursor", std::to_string(previous), show);
        return previous;
    }
    // The swap chain is the inner device's own object; a Present made on it is not recorded.
    HRESULT GetSwapChain(UINT chain, IDirect3DSwapChain9** out) override {
        return r_->Log("GetSwapChain", inner_->GetSwapChain(chain, out), chain, OutOf(out));
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override {
        // Called in a statement of its own, so that the sizes and format are read from params
        // afterwards and include anything the inner device filled in. With null params the line
        // has no arguments.
        HRESULT hr = inner_->Reset(params);
        return params != nullptr ? r_->Log("Reset", hr, params->BackBufferWidth, params->BackBufferHeight,
                                           params->BackBufferFormat)
                                 : r_->Log("Reset", hr);
    }
    // The window and the dirty region are forwarded but left out of the line.
    HRESULT Present(const RECT* s, const RECT* d, HWND w, const RGNDATA* g) override {
        return r_->Log("Present", inner_->Present(s, d, w, g), s, d);
    }
    HRESULT GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override {
        return r_->Log("GetBackBuffer", inner_->GetBackBuffer(chain, index, type, out), chain, index,
                       OutOf(out));
    }
    void SetGammaRamp(UINT chain, DWORD flags, const D3DGAMMARAMP* ramp) override {
        inner_->SetGammaRamp(chain, flags, ramp);
        r_->Write("SetGammaRamp", "", chain, flags);
    }
    void GetGammaRamp(UINT chain, D3DGAMMARAMP* ramp) override {
        inner_->GetGammaRamp(chain, ramp);
        r_->Write("GetGammaRamp", "", chain);
    }
    // The shared handle is forwarded but not logged, as in the other create methods. A managed 256
    // x 256 A8R8G8B8 texture with one level and no usage gives "CreateTexture(256, 256, 1, 0, 21,
    // 1, out #2) = 0" if it is the second object seen.
    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** out, HANDLE* shared) override {
        return r_->Log("CreateTexture", inner_->CreateTexture(w, h, levels, usage, format, pool, out, shared),
                       w, h, levels, usage, format, pool, OutOf(out));
    }
    HRESULT CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DVolumeTexture9** out, HANDLE* shared) override {
        return r_->Log("CreateVolumeTexture",
                       inner_->CreateVolumeTexture(w, h, d, levels, usage, format, pool, out, shared), w, h,
                       d, levels, usage, format, pool, OutOf(out));
    }
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** out, HANDLE* shared) override {
        return r_->Log("CreateCubeTexture",
                       inner_->CreateCubeTexture(edge, levels, usage, format, pool, out, shared), edge,
                       levels, usage, format, pool, OutOf(out));
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** out, HANDLE* shared) override {
        return r_->Log("CreateVertexBuffer",
                       inner_->CreateVertexBuffer(length, usage, fvf, pool, out, shared), length, usage, fvf,
                       pool, OutOf(out));
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** out, HANDLE* shared) override {
        return r_->Log("CreateIndexBuffer",
                       inner_->CreateIndexBuffer(length, usage, format, pool, out, shared), length, usage,
                       format, pool, OutOf(out));
    }
    HRESULT CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                               BOOL lockable, IDirect3DSurface9** out, HANDLE* shared) override {
        return r_->Log("CreateRenderTarget",
                       inner_->CreateRenderTarget(w, h, format, ms, quality, lockable, out, shared), w, h,
                       format, ms, quality, lockable, OutOf(out));
    }
    HRESULT CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                      BOOL discard, IDirect3DSurface9** out, HANDLE* shared) override {
        return r_->Log("CreateDepthStencilSurface",
                       inner_->CreateDepthStencilSurface(w, h, format, ms, quality, discard, out, shared), w,
                       h, format, ms, quality, discard, OutOf(out));
    }
    HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** out, HANDLE* shared) override {
        return r_->Log("CreateOffscreenPlainSurface",
                       inner_->CreateOffscreenPlainSurface(w, h, format, pool, out, shared), w, h, format,
                       pool, OutOf(out));
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** out) override {
        // The declaration is logged by its number of elements, without the end marker, whose
        // stream is 0xFF. A position, a texture coordinate and the marker count as 2; a null array
        // counts as 0. The limit ends the count for an array without a marker.
        UINT count = 0;
        while (elements != nullptr && elements[count].Stream != 0xFF && count < MAXD3DDECLLENGTH) {
            ++count;
        }
        return r_->Log("CreateVertexDeclaration", inner_->CreateVertexDeclaration(elements, out), count,
                       OutOf(out));
    }
    // The bytecode is not part of the line. The number given to the shader here is what links
    // later SetVertexShader lines to it.
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out) override {
        return r_->Log("CreateVertexShader", inner_->CreateVertexShader(function, out), OutOf(out));
    }
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** out) override {
        return r_->Log("CreatePixelShader", inner_->CreatePixelShader(function, out), OutOf(out));
    }
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) override {
        return r_->Log("CreateQuery", inner_->CreateQuery(type, out), type, OutOf(out));
    }
    // Source and destination are logged in parameter order, so a surface first met here gets its
    // number as the source before the destination does.
    HRESULT StretchRect(IDirect3DSurface9* s, const RECT* sr, IDirect3DSurface9* d, const RECT* dr,
                        D3DTEXTUREFILTERTYPE filter) override {
        return r_->Log("StretchRect", inner_->StretchRect(s, sr, d, dr, filter), s, sr, d, dr, filter);
    }
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override {
        return r_->Log("ColorFill", inner_->ColorFill(surface, rect, color), surface, rect, color);
    }
    HRESULT UpdateSurface(IDirect3DSurface9* s, const RECT* sr, IDirect3DSurface9* d,
                          const POINT* p) override {
        return r_->Log("UpdateSurface", inner_->UpdateSurface(s, sr, d, p), s, sr, d, p);
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture9* s, IDirect3DBaseTexture9* d) override {
        return r_->Log("UpdateTexture", inner_->UpdateTexture(s, d), s, d);
    }
    HRESULT GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dest) override {
        return r_->Log("GetRenderTargetData", inner_->GetRenderTargetData(rt, dest), rt, dest);
    }
    HRESULT GetFrontBufferData(UINT chain, IDirect3DSurface9* dest) override {
        return r_->Log("GetFrontBufferData", inner_->GetFrontBufferData(chain, dest), chain, dest);
    }
    // Passing null to unbind a target is recorded like any other call, for example
    // "SetRenderTarget(1, null) = 0".
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) override {
        return r_->Log("SetRenderTarget", inner_->SetRenderTarget(index, target), index, target);
    }
    // An object returned by a getter keeps the number it had when it was created or set, as long
    // as the inner device returns the same pointer.
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** out) override {
        return r_->Log("GetRenderTarget", inner_->GetRenderTarget(index, out), index, OutOf(out));
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override {
        return r_->Log("SetDepthStencilSurface", inner_->SetDepthStencilSurface(surface), surface);
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** out) override {
        return r_->Log("GetDepthStencilSurface", inner_->GetDepthStencilSurface(out), OutOf(out));
    }
    HRESULT BeginScene() override { return r_->Log("BeginScene", inner_->BeginScene()); }
    HRESULT EndScene() override { return r_->Log("EndScene", inner_->EndScene()); }
    // The rectangles are represented by their count alone. The colour prints in decimal, so opaque
    // black, 0xFF000000, reads 4278190080.
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override {
        return r_->Log("Clear", inner_->Clear(count, rects, flags, color, z, stencil), count, flags, color, z,
                       stencil);
    }
    // The whole matrix goes into the line, unlike GetTransform, which logs only the state asked
    // for.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override {
        return r_->Log("SetTransform", inner_->SetTransform(state, m), state, m);
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) override {
        return r_->Log("GetTransform", inner_->GetTransform(state, m), state);
    }
    HRESULT SetViewport(const D3DVIEWPORT9* v) override {
        return r_->Log("SetViewport", inner_->SetViewport(v), v);
    }
    HRESULT GetViewport(D3DVIEWPORT9* v) override { return r_->Log("GetViewport", inner_->GetViewport(v)); }
    // There is no Text overload for a material, so the line shows just that one was set and with
    // what result. SetLight likewise leaves out the light's values and keeps the index.
    HRESULT SetMaterial(const D3DMATERIAL9* m) override {
        return r_->Log("SetMaterial", inner_->SetMaterial(m));
    }
    HRESULT GetMaterial(D3DMATERIAL9* m) override { return r_->Log("GetMaterial", inner_->GetMaterial(m)); }
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override {
        return r_->Log("SetLight", inner_->SetLight(index, light), index);
    }
    HRESULT LightEnable(DWORD index, BOOL enable) override {
        return r_->Log("LightEnable", inner_->LightEnable(index, enable), index, enable);
    }
    // The plane prints as "data" or "null", so two different planes for one index give the same
    // line.
    HRESULT SetClipPlane(DWORD index, const float* plane) override {
        return r_->Log("SetClipPlane", inner_->SetClipPlane(index, plane), index, plane);
    }
    HRESULT SetScissorRect(const RECT* rect) override {
        return r_->Log("SetScissorRect", inner_->SetScissorRect(rect), rect);
    }
    // The value prints as the raw 32-bit number. States that carry a float show its bit pattern: a
    // fog start of 1.0 reads 1065353216.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        return r_->Log("SetRenderState", inner_->SetRenderState(state, value), state, value);
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        return r_->Log("GetRenderState", inner_->GetRenderState(state, value), state);
    }
    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override {
        return r_->Log("SetTexture", inner_->SetTexture(sampler, texture), sampler, texture);
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        return r_->Log("SetTextureStageState", inner_->SetTextureStageState(stage, type, value), stage, type,
                       value);
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
        return r_->Log("GetTextureStageState", inner_->GetTextureStageState(stage, type, value), stage, type);
    }
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
        return r_->Log("SetSamplerState", inner_->SetSamplerState(sampler, type, value), sampler, type,
                       value);
    }
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
        return r_->Log("GetSamplerState", inner_->GetSamplerState(sampler, type, value), sampler, type);
    }
    HRESULT ValidateDevice(DWORD* passes) override {
        return r_->Log("ValidateDevice", inner_->ValidateDevice(passes));
    }
    HRESULT SetSoftwareVertexProcessing(BOOL software) override {
        return r_->Log("SetSoftwareVertexProcessing", inner_->SetSoftwareVertexProcessing(software),
                       software);
    }
    // The result is the flag itself, so it is printed with to_string and not as a status code.
    BOOL GetSoftwareVertexProcessing() override {
        BOOL value = inner_->GetSoftwareVertexProcessing();
        r_->Write("GetSoftwareVertexProcessing", std::to_string(value));
        return value;
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
        return r_->Log("SetVertexShader", inner_->SetVertexShader(shader), shader);
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
        return r_->Log("SetPixelShader", inner_->SetPixelShader(shader), shader);
    }
    // The line has the register range but not the values. Count is in registers of four floats, so
    // a 4 x 4 matrix at register 0 reads "(0, 4)" while data points to 16 floats.
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
        return r_->Log("SetVertexShaderConstantF", inner_->SetVertexShaderConstantF(start, data, count),
                       start, count);
    }
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
        return r_->Log("SetVertexShaderConstantI", inner_->SetVertexShaderConstantI(start, data, count),
                       start, count);
    }
    // Here count is the number of BOOL values, one per register, unlike the float and integer
    // variants with four components each.
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        return r_->Log("SetVertexShaderConstantB", inner_->SetVertexShaderConstantB(start, data, count),
                       start, count);
    }
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
        return r_->Log("SetPixelShaderConstantF", inner_->SetPixelShaderConstantF(start, data, count), start,
                       count);
    }
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
        return r_->Log("SetPixelShaderConstantI", inner_->SetPixelShaderConstantI(start, data, count), start,
                       count);
    }
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        return r_->Log("SetPixelShaderConstantB", inner_->SetPixelShaderConstantB(start, data, count), start,
                       count);
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        return r_->Log("SetVertexDeclaration", inner_->SetVertexDeclaration(declaration), declaration);
    }
    // Offset and stride are in bytes. A null buffer, which unbinds the stream, prints as "null".
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
        return r_->Log("SetStreamSource", inner_->SetStreamSource(stream, buffer, offset, stride), stream,
                       buffer, offset, stride);
    }
    // The setting combines a flag in the top bits with a count, printed as one decimal number:
    // indexed data with 10 instances is 1073741824 + 10 = 1073741834.
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override {
        return r_->Log("SetStreamSourceFreq", inner_->SetStreamSourceFreq(stream, setting), stream, setting);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override {
        return r_->Log("SetIndices", inner_->SetIndices(indices), indices);
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
        return r_->Log("DrawPrimitive", inner_->DrawPrimitive(type, start, count), type, start, count);
    }
    // The base vertex is signed and goes to the int overload, so a negative base keeps its minus
    // sign in the line.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT count) override {
        return r_->Log("DrawIndexedPrimitive",
                       inner_->DrawIndexedPrimitive(type, base, minIndex, numVertices, startIndex, count),
                       type, base, minIndex, numVertices, startIndex, count);
    }
    // The vertex data is given by stride and primitive count alone. Text has no overload for an
    // untyped pointer, so data cannot be handed to Log as it is.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override {
        return r_->Log("DrawPrimitiveUP", inner_->DrawPrimitiveUP(type, count, data, stride), type, count,
                       stride);
    }
    // The index format prints as its number, 101 for 16-bit indices and 102 for 32-bit ones. The
    // index and vertex pointers themselves are left out.
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                   const void* indices, D3DFORMAT format, const void* data,
                                   UINT stride) override {
        return r_->Log(
            "DrawIndexedPrimitiveUP",
            inner_->DrawIndexedPrimitiveUP(type, minIndex, numVertices, count, indices, format, data, stride),
            type, minIndex, numVertices, count, format, stride);
    }

private:
    // Starts at 1 for the reference that CreateDevice hands to the caller.
    std::atomic<ULONG> refs_{1};
    IDirect3DDevice9* inner_;
    // Points into the object behind owner_ and is valid only while that reference is held.
    Recorder* r_;
    IDirect3D9* owner_;
};

// Owns the inner object and the recorder. RefCounted handles its lifetime, and since each device
// holds a reference, it outlives the devices it made even when the caller releases it first.
class RecordingDirect3D final : public RefCounted<IDirect3D9> {
public:
    // Takes over the caller's reference to inner without adding one; the destructor gives it back.
    RecordingDirect3D(IDirect3D9* inner, CallLog* log) : inner_(inner), recorder_(log) {}
    ~RecordingDirect3D() override { inner_->Release(); }
    // Returns a count and not a status, so the number is written directly as the result.
    UINT GetAdapterCount() override {
        UINT count = inner_->GetAdapterCount();
        recorder_.Write("GetAdapterCount", std::to_string(count));
        return count;
    }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override {
        return recorder_.Log("GetAdapterIdentifier", inner_->GetAdapterIdentifier(adapter, flags, id),
                             adapter, flags);
    }
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
        UINT count = inner_->GetAdapterModeCount(adapter, format);
        recorder_.Write("GetAdapterModeCount", std::to_string(count), adapter, format);
        return count;
    }
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override {
        return recorder_.Log("EnumAdapterModes", inner_->EnumAdapterModes(adapter, format, mode, out),
                             adapter, format, mode);
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override {
        return recorder_.Log("GetAdapterDisplayMode", inner_->GetAdapterDisplayMode(adapter, out), adapter);
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE rtype, D3DFORMAT format) override {
        return recorder_.Log("CheckDeviceFormat",
                             inner_->CheckDeviceFormat(adapter, type, adapterFormat, usage, rtype, format),
                             adapter, type, adapterFormat, usage, rtype, format);
    }
    // The number of quality levels is an output and does not appear in the line, only the question
    // and its result code.
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE ms, DWORD* levels) override {
        return recorder_.Log("CheckDeviceMultiSampleType",
                             inner_->CheckDeviceMultiSampleType(adapter, type, format, windowed, ms, levels),
                             adapter, type, format, windowed, ms);
    }
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT rt,
                                   D3DFORMAT ds) override {
        return recorder_.Log("CheckDepthStencilMatch",
                             inner_->CheckDepthStencilMatch(adapter, type, adapterFormat, rt, ds), adapter,
                             type, adapterFormat, rt, ds);
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
        return recorder_.Log("GetDeviceCaps", inner_->GetDeviceCaps(adapter, type, caps), adapter, type);
    }
    // The window is forwarded but not logged, and neither are the presentation parameters.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
        HRESULT hr = inner_->CreateDevice(adapter, type, window, flags, params, device);
        // Replaces the inner device in the caller's pointer with a wrapper that takes over its
        // reference. After a failure there is nothing to wrap and the pointer stays as the inner
        // call left it.
        if (SUCCEEDED(hr)) {
            *device = new RecordingDevice(*device, &recorder_, this);
        }
        // Logged after the replacement, so the number belongs to the wrapper, the pointer the
        // caller will use and the one Release reports.
        return recorder_.Log("CreateDevice", hr, adapter, type, flags, OutOf(device));
    }

private:
    IDirect3D9* inner_;
    // Devices keep its address, so it has to stay a direct member of an object that does not move.
    Recorder recorder_;
};

} // namespace

// On success the wrapper owns the caller's reference to inner, and the caller should release the
// wrapper instead. The log stays the caller's.
IDirect3D9* CreateRecordingDirect3D(IDirect3D9* inner, CallLog* log) {
    // Nothing is released on this path, so a caller that passed a null log still holds its
    // reference to inner.
    if (inner == nullptr || log == nullptr) {
        return nullptr;
    }
    return new RecordingDirect3D(inner, log);
}

} // namespace d3d9
