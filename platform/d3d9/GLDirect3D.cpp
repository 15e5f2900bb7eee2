// The OpenGL Direct3D object: SDL's video subsystem, the adapter as the GL driver describes it, the
// window hook, and the mapping of the platform's formats onto GL formats.

#include "platform/d3d9/D3D9Window.h"
#include "platform/d3d9/GLLocal.h"
#include "platform/win32/SDLWindow.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace d3d9 {

namespace {

// The window layer's own lookup, unless something else is set.
std::atomic<WindowLookup> windowLookup{&win32::GetSDLWindow};

// Holds what the probe learned about the GL driver. While valid is false the other members are
// only defaults, so a reader must check it or get the values after a successful QueryLimits.
struct Limits {
    bool valid = false;
    UINT maxTexture = 4096;
    UINT maxAnisotropy = 1;
    UINT maxSamples = 0;
    bool compressed = false;
    bool anisotropic = false;
    std::string vendor, renderer, version;
};

// Guards limits below. One successful probe fills it for the rest of the process, while a failed
// probe leaves valid false, so the next CreateGLDirect3D tries again.
std::mutex limitsMutex;
Limits limits;

// Searches the GL vendor string for known words, case-sensitively and in order, and gives the
// matching adapter id. An empty or unknown string gives 0.
DWORD VendorId(const std::string& vendor) {
    auto has = [&vendor](const char* word) { return vendor.find(word) != std::string::npos; };
    if (has("NVIDIA")) {
        return 0x10DE;
    }
    if (has("AMD") || has("ATI")) {
        return 0x1002;
    }
    if (has("Intel")) {
        return 0x8086;
    }
    return 0;
}

// Copies at most size - 1 characters and cuts off the rest, so a 32-byte field keeps 31. The size
// must be at least 1, or size - 1 wraps around.
void CopyText(char* out, size_t size, const std::string& text) {
    std::strncpy(out, text.c_str(), size - 1);
    // strncpy writes no terminator when the text fills the whole count, so the last byte is set by
    // hand.
    out[size - 1] = '\0';
}

// Asks a temporary context what the GL driver offers; false when no GL 4.5 context can be made.
bool QueryLimits(Limits& out) {
    // SDL reads the GL attributes when it creates a window and its context, so they must be set
    // before both calls.
    ApplyGLWindowAttributes();
    SDL_Window* window = SDL_CreateWindow("kx-gl-probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        DebugLog(std::string("cannot create a window: ") + SDL_GetError());
        return false;
    }
    // SDL also makes the new context current on this thread, which the gl and epoxy queries below
    // depend on.
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        DebugLog(std::string("cannot create an OpenGL 4.5 context: ") + SDL_GetError());
        SDL_DestroyWindow(window);
        return false;
    }
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    // Keeps the limit within 2048 to 16384, so a driver that reports 32768 is presented as 16384.
    out.maxTexture = UINT(std::clamp(value, 2048, 16384));
    glGetIntegerv(GL_MAX_SAMPLES, &value);
    out.maxSamples = UINT(std::max(value, 0));
    out.compressed = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    // Anisotropic filtering became core in GL 4.6, so a driver of that version need not list
    // either extension.
    out.anisotropic = epoxy_gl_version() >= 46 ||
                      epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                      epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    // The query name is valid only where the feature exists. Otherwise maxAnisotropy keeps its
    // default of 1, which means no anisotropy.
    if (out.anisotropic) {
        GLfloat aniso = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
        out.maxAnisotropy = UINT(std::clamp(aniso, 1.0f, 16.0f));
    }
    // glGetString can return null, from which a std::string must not be built. The text is copied
    // because the driver owns the original and the context is about to go.
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    out.vendor = text(GL_VENDOR);
    out.renderer = text(GL_RENDERER);
    out.version = text(GL_VERSION);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    // Set last, once every field is filled. The early returns above leave out untouched.
    out.valid = true;
    return true;
}

} // namespace

// Replaces the lookup for all later LookUpWindow calls. Passing null turns lookup off, so every
// handle then yields null.
void SetWindowLookup(WindowLookup lookup) {
    windowLookup = lookup;
}

void ApplyGLWindowAttributes() {
    win32::ApplyGLAttributes();
}

// Gives the SDL window behind a handle, or null when there is no lookup, no handle, no match, or
// the window lacks the OpenGL flag that a GL context needs.
SDL_Window* LookUpWindow(HWND handle) {
    // Loaded once, so the null test and the call use the same function even if another thread
    // swaps it in between.
    WindowLookup lookup = windowLookup.load();
    if (lookup == nullptr || handle == nullptr) {
        return nullptr;
    }
    SDL_Window* window = lookup(handle);
    if (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0) {
        DebugLog("the device window was not made for OpenGL; drawing into a window of its own");
        return nullptr;
    }
    return window;
}

class GLDirect3D final : public Direct3DBase {
public:
    explicit GLDirect3D(const AdapterInfo& info) : Direct3DBase(info) {}
    // Balances the SDL_InitSubSystem made in CreateGLDirect3D. SDL counts these calls, so other
    // users of the video subsystem keep it running.
    ~GLDirect3D() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
        HRESULT hr = CheckCreateArguments(adapter, deviceType, behaviorFlags, params, device);
        if (FAILED(hr)) {
            return hr;
        }
        // The window named in the presentation parameters wins, and the focus window is used only
        // when that one is null.
        HWND window = params->hDeviceWindow != nullptr ? params->hDeviceWindow : focusWindow;
        auto* made = new GLDevice(this, behaviorFlags, window);
        hr = made->Start(params);
        if (FAILED(hr)) {
            // The device is already a reference-counted object when Start fails, so it is let go
            // through Release. The caller's pointer is written only on success.
            made->Release();
            return hr;
        }
        *device = made;
        return D3D_OK;
    }
};

IDirect3D9* CreateGLDirect3D() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        DebugLog(std::string("cannot start SDL video: ") + SDL_GetError());
        return nullptr;
    }
    Limits found;
    {
        // The lock is held through the probe, so a second caller waits and then finds the limits
        // ready instead of making another context. Copying them out lets the rest run unlocked.
        std::lock_guard<std::mutex> lock(limitsMutex);
        if (!limits.valid && !QueryLimits(limits)) {
            // No GLDirect3D exists yet to do this in its destructor, so the failure path must undo
            // the initialisation itself.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return nullptr;
        }
        found = limits;
    }
    AdapterInfo info;
    info.shaderModel = PresentedShaderModel();
    // Reports no more than 16 samples, so a driver that offers 32 is shown as 16.
    info.maxSamples = std::min(found.maxSamples, 16u);
    info.compressed = found.compressed;
    info.anisotropic = found.anisotropic;
    BuildCaps(info, found.maxTexture, found.maxAnisotropy);
    CopyText(info.identifier.Driver, sizeof(info.identifier.Driver), "OpenGL " + found.version);
    CopyText(info.identifier.Description, sizeof(info.identifier.Description), found.renderer);
    CopyText(info.identifier.DeviceName, sizeof(info.identifier.DeviceName), "\\\\.\\DISPLAY1");
    info.identifier.VendorId = VendorId(found.vendor);
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        info.desktop = {UINT(desktop.w), UINT(desktop.h), UINT(std::max(desktop.refresh_rate, 0)),
                        D3DFMT_X8R8G8B8};
    } else {
        info.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    }
    int count = SDL_GetNumDisplayModes(0);
    // SDL returns a negative count on failure, which skips the loop. Modes below 24 bits are left
    // out because every entry is reported as X8R8G8B8.
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(0, i, &mode) == 0 && SDL_BITSPERPIXEL(mode.format) >= 24) {
            info.modes.push_back(
                {UINT(mode.w), UINT(mode.h), UINT(std::max(mode.refresh_rate, 0)), D3DFMT_X8R8G8B8});
        }
    }
    // Keeps the mode list from ever being empty, falling back on the desktop mode or its 1024 by
    // 768 default.
    if (info.modes.empty()) {
        info.modes.push_back(info.desktop);
    }
    return new GLDirect3D(info);
}

// Fills in the storage format, upload layout and channel swizzle for a D3D format. The output is
// reset first, so after a false return it holds defaults and nothing from an earlier call.
bool ToGLFormat(D3DFORMAT format, GLFormat& out) {
    out = GLFormat{};
    auto set = [&out](GLenum internal, GLenum f, GLenum type) {
        out.internal = internal;
        out.format = f;
        out.type = type;
    };
    auto swizzle = [&out](GLint r, GLint g, GLint b, GLint a) {
        out.swizzle[0] = r;
        out.swizzle[1] = g;
        out.swizzle[2] = b;
        out.swizzle[3] = a;
    };
    switch (format) {
        // D3D names channels from the highest bits down, while GL_BGRA with bytes follows memory
        // order. On a little-endian machine 0xFF336699 lies in memory as 99 66 33 FF, which is
        // blue, green, red, alpha.
        case D3DFMT_A8R8G8B8:
            set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
            break;
        case D3DFMT_X8R8G8B8:
            set(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE);
            // The X byte carries no meaning, so alpha is forced to one whatever the pixels hold.
            swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
            break;
        case D3DFMT_A8B8G8R8:
            set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
            break;
        case D3DFMT_X8B8G8R8:
            set(GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE);
            swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
            break;
        case D3DFMT_R8G8B8:
            set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE);
            break;
        // The first GL component sits in the top bits of this packed type, so 0xF800 is pure red.
        case D3DFMT_R5G6B5:
            set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
            break;
        case D3DFMT_X1R5G5B5:
            set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
            // The storage does have an alpha bit here and the upload fills it from the unused top
            // bit. Without this swizzle, 0x7C00 would sample as red with zero alpha.
            swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
            break;
        case D3DFMT_A1R5G5B5:
            set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
            break;
        case D3DFMT_A4R4G4B4:
            set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV);
            break;
        case D3DFMT_A8:
            set(GL_R8, GL_RED, GL_UNSIGNED_BYTE);
            // The single stored channel is the alpha, so it is read from red while the colour
            // reads as black.
            swizzle(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
            break;
        case D3DFMT_L8:
            set(GL_R8, GL_RED, GL_UNSIGNED_BYTE);
            swizzle(GL_RED, GL_RED, GL_RED, GL_ONE);
            break;
        case D3DFMT_A8L8:
            set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
            // The low byte is luminance and lands in red, the high byte is alpha and lands in
            // green. The swizzle spreads the first over the colour and sends the second to alpha.
            swizzle(GL_RED, GL_RED, GL_RED, GL_GREEN);
            break;
        case D3DFMT_L16:
            set(GL_R16, GL_RED, GL_UNSIGNED_SHORT);
            swizzle(GL_RED, GL_RED, GL_RED, GL_ONE);
            break;
        case D3DFMT_A2R10G10B10:
            set(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV);
            break;
        case D3DFMT_A16B16G16R16:
            set(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT);
            break;
        case D3DFMT_R16F:
            set(GL_R16F, GL_RED, GL_HALF_FLOAT);
            // Direct3D 9 reads the channels missing from these float formats as one, whereas GL
            // would give zero for green and blue.
            swizzle(GL_RED, GL_ONE, GL_ONE, GL_ONE);
            break;
        case D3DFMT_G16R16F:
            set(GL_RG16F, GL_RG, GL_HALF_FLOAT);
            swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
            break;
        case D3DFMT_A16B16G16R16F:
            set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT);
            break;
        case D3DFMT_R32F:
            set(GL_R32F, GL_RED, GL_FLOAT);
            swizzle(GL_RED, GL_ONE, GL_ONE, GL_ONE);
            break;
        case D3DFMT_G32R32F:
            set(GL_RG32F, GL_RG, GL_FLOAT);
            swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
            break;
        case D3DFMT_A32B32G32R32F:
            set(GL_RGBA32F, GL_RGBA, GL_FLOAT);
            break;
        // Compressed blocks have no per-pixel layout, so format and type stay 0 and the compressed
        // flag tells users of the result to take another path. The RGBA variant keeps the one-bit
        // transparency of DXT1.
        case D3DFMT_DXT1:
            set(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0);
            out.compressed = true;
            break;
        case D3DFMT_DXT3:
            set(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0);
            out.compressed = true;
            break;
        case D3DFMT_DXT5:
            set(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0);
            out.compressed = true;
            break;
        case D3DFMT_D16:
            set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT);
            break;
        case D3DFMT_D24X8:
            set(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT);
            break;
        case D3DFMT_D24S8:
            set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
            break;
        case D3DFMT_D32:
            set(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT);
            break;
        default:
            // A format with no mapping is reported to the caller, which must not use the defaults
            // left in out.
            return false;
    }
    return true;
}

} // namespace d3d9
