// d3d9_draw_bench: the CPU cost of a draw in the Direct3D 9 stand-in at 800 x 600 (SDL's offscreen
// driver when headless): a fixed-function buffer draw, a programmable indexed draw, a NOOVERWRITE lock
// and draw, a DISCARD refill and draw, 2,000 one-quad sprites through SpriteRenderer, a clear-only frame,
// and the fixed-function draw on the null backend. The last line holds the figures.

#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3dx9/D3DX9.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace d3d9;

namespace {

constexpr UINT WIDTH = 800;
constexpr UINT HEIGHT = 600;
// Draws in one run of a case. PerDraw divides by this number, so a body handed to it must issue
// exactly this many draws.
constexpr int DRAWS = 2000;
constexpr int FRAMES = 8;

using Clock = std::chrono::steady_clock;

// The floating-point duration keeps fractions of a microsecond that an integer cast would cut off.
double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The median of `frames` runs of `body` in µs, each followed by `after` (not timed).
double Median(int frames, const std::function<void()>& body, const std::function<void()>& after) {
    std::vector<double> times;
    for (int f = 0; f < frames; ++f) {
        Clock::time_point start = Clock::now();
        body();
        times.push_back(Microseconds(Clock::now() - start));
        after();
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: for 8 runs it is times[4],
    // the fifth smallest. At least one run is needed, as an empty vector has no element to return.
    return times[times.size() / 2];
}

// The layout must agree with ELEMENTS: three floats fill bytes 0 to 11 and the colour starts at
// byte 12, which makes 16 bytes a vertex, the stride given to SetStreamSource.
struct Vertex {
    float x, y, z;
    D3DCOLOR color;
};

const D3DVERTEXELEMENT9 ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

// The registers are fixed in the source because Programmable sets them by number: the matrix takes
// vertex constants c0 to c3 and Tint is pixel constant c4.
const char SHADER[] = "float4x4 WorldViewProj : register(c0);\n"
                      "float4 Tint : register(c4);\n"
                      "struct VOut { float4 pos : POSITION; float4 color : COLOR0; };\n"
                      "VOut VS(float3 pos : POSITION, float4 color : COLOR0) {\n"
                      "    VOut o; o.pos = mul(float4(pos, 1), WorldViewProj); o.color = color; return o; }\n"
                      "float4 PS(float4 color : COLOR0) : COLOR0 { return color * Tint; }\n";

// A tiny triangle in world space near the origin.
const Vertex TRIANGLE[4] = {
    {0.0f, 0.0f, 0.5f, 0xFFFF0000u},
    {0.01f, 0.0f, 0.5f, 0xFF00FF00u},
    {0.0f, 0.01f, 0.5f, 0xFF0000FFu},
    {0.01f, 0.01f, 0.5f, 0xFFFFFFFFu},
};

// Direct3D's fixed-function pipeline multiplies row vectors, so the offset belongs in the fourth
// row, _41 and _42. The empty braces zero the elements not set here.
D3DMATRIX Translation(float x, float y) {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    m._41 = x;
    m._42 = y;
    return m;
}

// The four single-draw cases on one device; false when something could not be made.
struct DrawCases {
    // Borrowed from the caller; Release leaves it alone. The pointers below are references this
    // struct holds, null until Make fills them.
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* staticVertices = nullptr;
    IDirect3DVertexBuffer9* dynamicVertices = nullptr;
    IDirect3DVertexBuffer9* smallVertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // The next free quad in dynamicVertices. It carries over from one Sprites call to the next, so
    // a run of 2000 draws starts where the last one stopped and the ring wraps in the middle of a
    // run.
    UINT cursor = 0;

    // Four vertices a quad give 16384 vertices, so the highest index is 16383 and fits the 16-bit
    // index buffer. More than 16384 quads would overflow WORD.
    static constexpr UINT RING_QUADS = 4096;

    // Stops at the first failure and returns false; what was made by then stays in the members and
    // the rest stay null, which Release copes with. Without shaders, vs and ps stay null and
    // Programmable has nothing to bind.
    bool Make(IDirect3DDevice9* d, bool shaders) {
        device = d;
        // The two dynamic buffers are in the default pool because Direct3D 9 does not allow
        // D3DUSAGE_DYNAMIC on managed resources.
        if (FAILED(device->CreateVertexDeclaration(ELEMENTS, &declaration)) ||
            FAILED(device->CreateVertexBuffer(sizeof(TRIANGLE), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                              &staticVertices, nullptr)) ||
            FAILED(device->CreateVertexBuffer(RING_QUADS * sizeof(TRIANGLE),
                                              D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                              &dynamicVertices, nullptr)) ||
            FAILED(device->CreateVertexBuffer(sizeof(TRIANGLE), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                              D3DPOOL_DEFAULT, &smallVertices, nullptr)) ||
            FAILED(device->CreateIndexBuffer(6 * RING_QUADS * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                             D3DPOOL_MANAGED, &indices, nullptr))) {
            return false;
        }
        void* bits = nullptr;
        // Offset 0 with size 0 locks the whole buffer.
        staticVertices->Lock(0, 0, &bits, 0);
        std::memcpy(bits, TRIANGLE, sizeof(TRIANGLE));
        staticVertices->Unlock();
        indices->Lock(0, 0, &bits, 0);
        auto* index = static_cast<WORD*>(bits);
        for (UINT q = 0; q < RING_QUADS; ++q) {
            // Two triangles share the edge between the quad's second and third vertices. Quad 1
            // has base 4 and gets the indices 4, 5, 6, 6, 5, 7.
            const WORD base = WORD(4 * q);
            const WORD quad[6] = {base,           WORD(base + 1), WORD(base + 2),
                                  WORD(base + 2), WORD(base + 1), WORD(base + 3)};
            std::memcpy(index + 6 * q, quad, sizeof(quad));
        }
        indices->Unlock();
        if (!shaders) {
            return true;
        }
        // Stage 0 builds the vertex shader from VS and stage 1 the pixel shader from PS, both out
        // of the one source text.
        for (int stage = 0; stage < 2; ++stage) {
            d3dx::LPD3DXBUFFER code = nullptr;
            // One is taken off the size so that the string's closing zero is not compiled.
            if (FAILED(d3dx::D3DXCompileShader(SHADER, sizeof(SHADER) - 1, nullptr, nullptr,
                                               stage == 0 ? "VS" : "PS", stage == 0 ? "vs_2_0" : "ps_2_0", 0,
                                               &code, nullptr, nullptr))) {
                return false;
            }
            const auto* function = static_cast<const DWORD*>(code->GetBufferPointer());
            HRESULT hr = stage == 0 ? device->CreateVertexShader(function, &vs)
                                    : device->CreatePixelShader(function, &ps);
            // Released before hr is tested, so the compiled code is freed on the failure path too.
            code->Release();
            if (FAILED(hr)) {
                return false;
            }
        }
        return true;
    }

    // Skips null members, so it also works after a Make that failed halfway or made no shaders.
    // The pointers are not cleared, so a second call would release the objects twice.
    void Release() {
        for (IUnknown* object : std::initializer_list<IUnknown*>{declaration, staticVertices, dynamicVertices,
                                                                 smallVertices, indices, vs, ps}) {
            if (object != nullptr) {
                object->Release();
            }
        }
    }

    // Puts the device into the same state whichever case ran before. It unbinds both shaders, so
    // Programmable must bind its own after this call, not before. With culling and depth testing
    // off, neither winding nor depth can reject a triangle.
    void CommonState() {
        device->SetVertexDeclaration(declaration);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device->SetIndices(indices);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }

    // Each draw moves the triangle, as a renderer moves each object.
    void FixedFunction() {
        CommonState();
        device->SetStreamSource(0, staticVertices, 0, sizeof(Vertex));
        for (int i = 0; i < DRAWS; ++i) {
            // Spreads the draws over 100 columns and 20 rows: draw 250 is column 50 of row 2, at x
            // = 0.0 and y = -0.4. The last draw, 1999, lands at 0.49 and 0.45.
            D3DMATRIX world = Translation(float(i % 100) * 0.01f - 0.5f, float(i / 100) * 0.05f - 0.5f);
            device->SetTransform(D3DTS_WORLD, &world);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
        }
    }

    void Programmable() {
        CommonState();
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetStreamSource(0, staticVertices, 0, sizeof(Vertex));
        const float tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // Set once, as it stays the same for the whole run. A tint of all ones leaves the vertex
        // colour unchanged.
        device->SetPixelShaderConstantF(4, tint, 1);
        for (int i = 0; i < DRAWS; ++i) {
            D3DMATRIX m = Translation(float(i % 100) * 0.01f - 0.5f, float(i / 100) * 0.05f - 0.5f);
            // Sends the sixteen floats from _11 on as four registers, c0 to c3.
            device->SetVertexShaderConstantF(0, &m._11, 4);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        }
    }

    // Sprite style: each quad appended with NOOVERWRITE, the ring restarted with DISCARD.
    void Sprites() {
        CommonState();
        device->SetStreamSource(0, dynamicVertices, 0, sizeof(Vertex));
        for (int i = 0; i < DRAWS; ++i) {
            // Wraps before the lock, so the write never passes the end of the buffer. With 4096
            // quads, one wrap falls in the third run of 2000 draws, after its first 96.
            if (cursor == RING_QUADS) {
                cursor = 0;
            }
            void* bits = nullptr;
            // A quad takes 64 bytes, so quad 3 is locked at offset 192. NOOVERWRITE promises that
            // vertices used by earlier draws are left alone, so the driver need not wait for them.
            // At quad 0 that promise would no longer hold, and DISCARD asks for fresh storage
            // instead.
            dynamicVertices->Lock(cursor * sizeof(TRIANGLE), sizeof(TRIANGLE), &bits,
                                  cursor == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
            std::memcpy(bits, TRIANGLE, sizeof(TRIANGLE));
            dynamicVertices->Unlock();
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, cursor * 4, 4, 0, 2);
            ++cursor;
        }
    }

    // A small buffer refilled whole with DISCARD before every draw.
    void Ring() {
        CommonState();
        device->SetStreamSource(0, smallVertices, 0, sizeof(Vertex));
        for (int i = 0; i < DRAWS; ++i) {
            void* bits = nullptr;
            // DISCARD gives up the old contents, so the lock need not wait for the previous draw
            // that reads them. The whole buffer must therefore be written again.
            smallVertices->Lock(0, 0, &bits, D3DLOCK_DISCARD);
            std::memcpy(bits, TRIANGLE, sizeof(TRIANGLE));
            smallVertices->Unlock();
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        }
    }
};

// µs per draw of one case, frames between BeginScene and Present.
double PerDraw(IDirect3DDevice9* device, const std::function<void()>& body) {
    // Opens a frame. It is called once up front and then from end, so the body finds a scene
    // already open each time it runs.
    auto begin = [device] {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020u, 1.0f, 0);
        device->BeginScene();
    };
    // Closes and presents the frame and opens the next. Median calls it after the clock has
    // stopped, so Present and Clear are not part of the figure.
    auto end = [device, &begin] {
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        begin();
    };
    begin();
    body(); // warm-up: programs built, buffers made
    end();
    double us = Median(FRAMES, body, end);
    // The last call of end has opened one more scene; this closes it so that the next case can
    // begin its own.
    device->EndScene();
    // Median gives the time of a whole run: 5000 µs over 2000 draws is 2.5 µs a draw.
    return us / DRAWS;
}

} // namespace

int main() {
    // The final 0 means do not overwrite, so a driver already chosen in the environment is kept.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    FolderProvider* provider = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), provider);
    ShaderFactory().folders = {u"Shaders", u"Shaders\\Legacy", u"Shaders\\Sprite", u"Shaders\\Utils"};

    double ff = 0, prog = 0, sprite = 0, ring = 0, sprites = 0, clear = 0, null = 0;
    {
        auto video = std::make_unique<D3D9Video>();
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {int(WIDTH), int(HEIGHT)}, PIXEL_X8R8G8B8, none);
        // CreateRenderer's outcome is read from the device pointer, which must be there before any
        // case can run.
        if (video->device == nullptr) {
            std::fprintf(stderr, "d3d9_draw_bench: no device\n");
            return 1;
        }
        IDirect3DDevice9* device = video->device;
        DrawCases cases;
        if (!cases.Make(device, true)) {
            std::fprintf(stderr, "d3d9_draw_bench: cannot make the draw cases\n");
            return 1;
        }
        ff = PerDraw(device, [&] { cases.FixedFunction(); });
        std::printf("fixed-function buffer draw: %.1f us\n", ff);
        prog = PerDraw(device, [&] { cases.Programmable(); });
        std::printf("programmable indexed draw: %.1f us\n", prog);
        sprite = PerDraw(device, [&] { cases.Sprites(); });
        std::printf("NOOVERWRITE lock and draw: %.1f us\n", sprite);
        ring = PerDraw(device, [&] { cases.Ring(); });
        std::printf("DISCARD refill and draw: %.1f us\n", ring);
        // The cases' buffers and shaders go while the device they came from still exists; video is
        // destroyed at the end of this block.
        cases.Release();

        auto renderer = std::make_unique<SpriteRenderer>(video.get());
        // Times a whole frame, Clear and Present included, unlike PerDraw. The clear-only frame
        // below shows how much of the figure is not sprite work.
        auto spriteFrame = [&] {
            video->BeginScene();
            video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
            for (int i = 0; i < DRAWS; ++i) {
                // Lays the sprites out in 80 columns, 10 pixels apart, and 25 rows, 20 apart, so
                // the 8-pixel squares fill the width and do not overlap. Sprite 161 is at x = 10,
                // y = 40.
                float x = float(i % 80) * 10.0f, y = float(i / 80) * 20.0f;
                renderer->DrawRect({x, y, x + 8.0f, y + 8.0f}, {1.0f, 0.5f, 0.25f, 0.5f},
                                   SpriteRenderer::alphaShader);
            }
            video->EndScene();
            video->Present();
        };
        // One untimed frame first, so that one-time setup does not count.
        spriteFrame();
        sprites = Median(FRAMES, spriteFrame, [] {}) / 1000.0;
        std::printf("2000 sprites: %.1f ms a frame\n", sprites);
        auto clearFrame = [&] {
            video->BeginScene();
            video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
            video->EndScene();
            video->Present();
        };
        clearFrame();
        clear = Median(FRAMES * 4, clearFrame, [] {}) / 1000.0;
        std::printf("clear-only frame: %.1f ms\n", clear);
        // The renderer holds a raw pointer to video, so it goes first.
        renderer.reset();
    }
    {
        // The null backend is selected only around Direct3DCreate9 and OpenGL is set again before
        // CreateDevice. The null figure thus relies on the Direct3D object keeping the backend it
        // was made under.
        SetBackend(BACKEND_NULL);
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        SetBackend(BACKEND_OPENGL);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = WIDTH;
        pp.BackBufferHeight = HEIGHT;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9* device = nullptr;
        if (d3d == nullptr || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            std::fprintf(stderr, "d3d9_draw_bench: no null device\n");
            return 1;
        }
        DrawCases cases;
        // No shaders are needed, as only the fixed-function case runs here. If Make fails, null
        // stays 0 and is printed as 0.0.
        if (cases.Make(device, false)) {
            null = PerDraw(device, [&] { cases.FixedFunction(); });
        }
        cases.Release();
        device->Release();
        d3d->Release();
    }
    // The list holds a plain pointer, so the provider is taken out before it is deleted. It is
    // looked up by value, so its position in the list does not matter.
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    std::printf("per-draw-us ff=%.1f prog=%.1f sprite=%.1f ring=%.1f sprites2000-ms=%.1f clear-ms=%.1f "
                "null-us=%.1f\n",
                ff, prog, sprite, ring, sprites, clear, null);
    return 0;
}
