#pragma once
// Private declarations of the OpenGL 4.5 backend: format mapping, the generated fixed-function GLSL,
// shader wrapping and the GL device. Included only by platform/d3d9/GL*.cpp and FixedFunction.cpp.

#include "platform/d3d9/D3D9Local.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <map>
#include <string>
#include <unordered_map>

namespace d3d9 {

// ---- Formats ------------------------------------------------------------------------------------

struct GLFormat {
    GLenum internal = 0;
    GLenum format = 0; // pixel transfer format and type of the platform's memory layout
    GLenum type = 0;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool compressed = false;
};

// False for a format the backend cannot hold.
bool ToGLFormat(D3DFORMAT format, GLFormat& out);

// ---- Generated GLSL -----------------------------------------------------------------------------

// Texture units: pixel samplers 0-15, the displacement sampler 16, vertex samplers 17-20 (the
// device's sampler table index). Uniform block bindings:
constexpr GLuint BLOCK_VERTEX_CONSTANTS = 0;
constexpr GLuint BLOCK_PIXEL_CONSTANTS = 1;
constexpr GLuint BLOCK_COMMON = 2;
constexpr GLuint BLOCK_FIXED_VERTEX = 3;

// Fixed-function attribute locations.
constexpr GLuint FIXED_POSITION = 0;
constexpr GLuint FIXED_NORMAL = 1;
constexpr GLuint FIXED_COLOR0 = 2;
constexpr GLuint FIXED_COLOR1 = 3;
constexpr GLuint FIXED_TEXCOORD0 = 4; // to 11
constexpr GLuint FIXED_PSIZE = 12;

// The std140 block every program reads (see CommonBlockSource).
struct CommonBlock {
    float pixelAdjust[4];
    float clipPlanes[MAX_CLIP_PLANES][4];
    float alphaTest[4]; // reference 0..255, compare function, enabled
    float fogColor[4];
    float fogParams[4]; // start, end, density, 0
    float textureFactor[4];
    float stageConstants[MAX_STAGES][4];
    float pointParams[4]; // size, min, max
    float viewport[4];    // x, y, width, height
    float depthRange[4];  // min z, max z
};

struct FixedVertexBlock {
    float worldView[16];
    float worldViewProjection[16];
    float normalMatrix[16];
    float world[16];
    float textureMatrices[MAX_STAGES][16];
    float materialDiffuse[4];
    float materialAmbient[4];
    float materialSpecular[4];
    float materialEmissive[4];
    float materialPower[4];
    float globalAmbient[4];
    float lightDiffuse[MAX_LIGHTS][4];
    float lightSpecular[MAX_LIGHTS][4];
    float lightAmbient[MAX_LIGHTS][4];
    float lightPosition[MAX_LIGHTS][4];  // view space, w = range
    float lightDirection[MAX_LIGHTS][4]; // view space, w = falloff
    float lightAttenuation[MAX_LIGHTS][4];
    float lightSpot[MAX_LIGHTS][4]; // cos(theta / 2), cos(phi / 2)
};

// What decides the generated fixed-function vertex program.
struct FixedVertexKey {
    bool positionT = false;
    bool normal = false;
    bool color0 = false;
    bool color1 = false;
    bool pointSize = false;
    BYTE texcoordComponents[8] = {}; // 0 = set not in the declaration
    bool lighting = false;
    bool specular = false;
    bool localViewer = true;
    bool normalize = false;
    BYTE diffuseSource = 0, ambientSource = 0, specularSource = 0, emissiveSource = 0;
    BYTE lightTypes[MAX_LIGHTS] = {}; // per enabled light in order, 0 past the last
    BYTE fogMode = 0;                 // vertex fog D3DFOGMODE, 0 for none
    bool rangeFog = false;
    DWORD texcoordIndex[MAX_STAGES] = {};
    DWORD transformFlags[MAX_STAGES] = {};
    std::uint32_t outputs = 0; // varying locations the pixel side reads beyond the usual ones
    // Appends the binary form that keys the shader and program caches.
    void AppendKey(std::string& key) const;
};

struct FixedStage {
    DWORD colorOp = D3DTOP_DISABLE, colorArg[3] = {}, alphaOp = D3DTOP_DISABLE, alphaArg[3] = {};
    DWORD resultArg = D3DTA_CURRENT;
    BYTE textureKind = 0; // 0 none, 1 2D, 2 cube, 3 volume
    BYTE source = 0;      // varying location of the coordinates
    BYTE projected = 0;   // component to divide by (2..4), 0 for none
};

struct FixedPixelKey {
    UINT stageCount = 0;
    FixedStage stages[MAX_STAGES];
    bool specular = false;
    BYTE fog = 0;                // 0 none, 1 vertex factor, 2 + table D3DFOGMODE
    std::uint32_t available = 0; // varying locations the vertex side writes
    void AppendKey(std::string& key) const;
};

std::string FixedVertexSource(const FixedVertexKey& key);
std::string FixedPixelSource(const FixedPixelKey& key);
// Wraps a programmable shader's main for the pixel centres, clip planes and point size (vertex) or
// the alpha test (pixel; color0 is the COLOR0 output's name, empty for none). Empty when the source
// has no "void main()".
std::string WrapVertexSource(const std::string& source);
// fog (as FixedPixelKey::fog) blends COLOR0 with the fog colour after the shader, as the platform does
// for pixel shaders below 3.0.
std::string WrapPixelSource(const ShaderBlob& blob, BYTE fog = 0);
// The statements that fog the vec4 named color; factor names the vertex fog varying (fog 1).
std::string FogSource(BYTE fog, const std::string& color, const std::string& factor);

// ---- Device -------------------------------------------------------------------------------------

struct Program {
    GLuint name = 0;
    bool ok = false;
    bool fixedVertex = false;
    std::uint64_t vsId = 0; // the programmable shaders it was linked from, 0 for fixed-function
    std::uint64_t psId = 0;
    struct Input {
        BYTE usage;
        BYTE usageIndex;
        GLuint location;
    };
    std::vector<Input> inputs;
    struct SamplerUse {
        UINT unit;
        BYTE samplerType; // ShaderSamplerType, 0 when the fixed stages decide
    };
    std::vector<SamplerUse> samplers;
};

struct SamplerCache {
    GLuint name = 0;
    DWORD applied[D3DSAMP_COUNT] = {};
    bool valid = false;
};

// One persistently mapped buffer written front to back with per-draw data (uniform blocks, user-pointer
// vertices and indices). A quarter is written again only once the GPU is done with what was drawn from it.
class StreamRing {
public:
    static constexpr size_t SEGMENTS = 4;
    static constexpr size_t SEGMENT_BYTES = size_t(4) << 20;
    static constexpr size_t NONE = ~size_t(0);

    // Need the context current.
    void Start();
    void Stop();
    // The offset the bytes were copied to; NONE when they are more than a quarter.
    size_t Write(const void* data, size_t bytes);
    // Changes each time the quarter holding the offset is written again.
    std::uint32_t Epoch(size_t offset) const { return epochs_[offset / SEGMENT_BYTES]; }
    GLuint Buffer() const { return buffer_; }

private:
    GLuint buffer_ = 0;
    std::uint8_t* mapped_ = nullptr;
    size_t alignment_ = 256;
    size_t head_ = 0;
    size_t segment_ = 0;
    GLsync fences_[SEGMENTS] = {};
    std::uint32_t epochs_[SEGMENTS] = {};
};

// The last content of a uniform block and where in the ring it is bound. A block with a buffer of its
// own (one only the vertex stage reads) is rewritten in place there instead; offset is then 0 once bound.
struct BlockCache {
    std::vector<std::uint8_t> bytes;
    size_t offset = StreamRing::NONE;
    std::uint32_t epoch = 0;
    GLuint buffer = 0;
    size_t capacity = 0;
};

// What the vertex array was last set up with.
struct VertexInputCache {
    const Program* program = nullptr;
    std::vector<D3DVERTEXELEMENT9> elements;
    std::uint32_t streamsUsed = 0;
    struct Stream {
        GLuint buffer = 0;
        size_t offset = 0;
        UINT stride = 0;
        GLuint divisor = 0;
    } streams[MAX_STREAMS];
    GLuint elementBuffer = 0;
};

// The images attached to the draw framebuffer and whether it was complete with them.
struct TargetCache {
    struct Image {
        GLuint texture = 0;
        GLuint renderbuffer = 0;
        UINT level = 0;
        UINT face = 0;
    };
    Image colors[MAX_RENDER_TARGETS];
    Image depth;
    bool complete = false;
    bool valid = false;
};

// What the raster state was last set from; Clear, copies and Present change GL state and drop it.
struct RasterSnapshot {
    DWORD states[D3DRS_COUNT];
    D3DVIEWPORT9 viewport;
    RECT scissor;
    D3DFORMAT depthFormat;
};
struct RasterCache {
    RasterSnapshot now{};
    bool valid = false;
};

// The window the window layer registered for a handle (platform/d3d9/D3D9Window.h), or null.
SDL_Window* LookUpWindow(HWND handle);

class GLDevice final : public DeviceBase {
public:
    GLDevice(Direct3DBase* direct3D, DWORD behaviorFlags, HWND window);
    HRESULT Start(D3DPRESENT_PARAMETERS* params) { return Initialize(params); }

    bool BackendCreateTexture(TextureData& data) override;
    void BackendDestroyTexture(TextureData& data) override;
    void BackendUpload(TextureData& data, UINT face, UINT level) override;
    bool BackendDownload(TextureData& data, UINT face, UINT level) override;
    void BackendSetLOD(TextureData& data) override;
    void BackendGenerateMips(TextureData& data) override;
    bool BackendCreateBuffer(BufferData& data) override;
    void BackendDestroyBuffer(BufferData& data) override;
    void BackendUploadBuffer(BufferData& data, UINT offset, UINT size) override;
    bool BackendCreateShader(ShaderObject& shader) override;
    void BackendDestroyShader(ShaderObject& shader) override;
    bool BackendCreateQuery(QueryObject& query) override;
    void BackendDestroyQuery(QueryObject& query) override;
    void BackendIssueQuery(QueryObject& query, DWORD flags) override;
    HRESULT BackendQueryResult(QueryObject& query, bool flush) override;

protected:
    HRESULT BackendStart(D3DPRESENT_PARAMETERS& params) override;
    void BackendStop() override;
    HRESULT BackendResize(D3DPRESENT_PARAMETERS& params) override;
    HRESULT BackendClear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                         DWORD stencil) override;
    HRESULT BackendDraw(const DrawCall& call) override;
    HRESULT BackendPresent() override;
    HRESULT BackendStretchRect(Surface& source, const RECT& sourceRect, Surface& dest, const RECT& destRect,
                               D3DTEXTUREFILTERTYPE filter) override;
    HRESULT BackendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color) override;
    HRESULT BackendFrontBuffer(Surface& dest) override;
    HRESULT BackendValidate() override;
    void BackendGamma(const D3DGAMMARAMP& ramp) override;
    HRESULT BackendCursor(UINT xHot, UINT yHot, Surface* image, int x, int y, int show) override;

private:
    void MakeCurrent();
    // Attaches one image (or nothing) to an attachment point of a framebuffer.
    void Attach(GLuint fbo, GLenum attachment, Surface* surface);
    // Binds the draw framebuffer with the current targets; false when it is incomplete.
    bool BindTargets();
    void Blit(Surface& source, const RECT& sourceRect, Surface& dest, const RECT& destRect, GLbitfield mask,
              GLenum filter);
    // The program for the current shaders and fixed-function state; null (and logged once) when it
    // does not build.
    Program* CurrentProgram();
    Program* ChooseProgram();
    GLuint CompileShader(GLenum stage, const std::string& source, const char* what);
    Program* LinkProgram(const std::string& key, GLuint vertex, GLuint pixel, const ShaderObject* vs,
                         const ShaderObject* ps, const FixedVertexKey* fixedVertex);
    FixedVertexKey MakeFixedVertexKey() const;
    FixedPixelKey MakeFixedPixelKey() const;
    // The fog the pixel side applies (as FixedPixelKey::fog) when the vertex side writes the fog varying
    // or not.
    BYTE PixelFog(bool vertexFog) const;
    // The pixel shader compiled with that fog after it (0: the shader as created); 0 when it fails.
    GLuint FoggedPixelShader(ShaderObject& shader, BYTE fog);
    // D3D_OK or the validation error of the fixed-function stages.
    HRESULT CheckStages() const;
    // Binds the block from the ring, copying it there only when it differs from the last one.
    void UploadBlock(GLuint binding, const void* data, size_t size, BlockCache& cache);
    void UploadCommon();
    void UploadFixedVertex();
    void UploadConstants(const ShaderObject& shader, GLuint binding, const float* floats,
                         const int (*ints)[4], const BOOL* bools, BlockCache& cache,
                         std::vector<std::uint8_t>& scratch);
    void BindTextures(const Program& program);
    void ApplySampler(UINT unit);
    void ApplyRasterState();
    bool SetUpVertexInput(const Program& program, const DrawCall& call);
    // The stream offsets in whole vertices when every stream the draw reads agrees on one, else 0.
    // The draw binds the streams that much lower and adds it to its first or base vertex: a changed
    // binding costs the software rasteriser far more than a changed base vertex.
    GLint WholeVertexShift(const DrawCall& call) const;

    HWND windowHandle_;
    SDL_Window* window_ = nullptr;
    bool ownWindow_ = false;
    SDL_GLContext context_ = nullptr;
    GLuint drawFbo_ = 0, readFbo_ = 0, blitFbo_ = 0, vao_ = 0;
    StreamRing ring_;
    VertexInputCache input_;
    TargetCache targets_;
    RasterCache raster_;
    GLuint boundTextures_[SAMPLER_COUNT] = {}; // 0 also when unknown
    bool samplerBound_[SAMPLER_COUNT] = {};
    size_t userIndexOffset_ = 0;
    GLint vertexShift_ = 0; // see WholeVertexShift
    BlockCache commonCache_, fixedCache_, vsCache_, psCache_;
    GLuint userVertexBuffer_ = 0, userIndexBuffer_ = 0;
    GLuint frontTexture_ = 0;
    UINT frontWidth_ = 0, frontHeight_ = 0;
    GLenum frontFormat_ = 0;
    GLuint activeQuery_ = 0;
    SamplerCache samplers_[SAMPLER_COUNT];
    std::unordered_map<std::string, GLuint> fixedShaders_;
    std::unordered_map<std::string, Program> programs_;
    std::string programKey_; // scratch, kept for its capacity
    // The program of the last draw and the state serial it was chosen at.
    Program* lastProgram_ = nullptr;
    std::uint64_t lastProgramSerial_ = 0;
    bool lastProgramMinimal_ = false;
    std::vector<std::uint8_t> vsScratch_, psScratch_;
    SDL_Cursor* cursor_ = nullptr;
};

} // namespace d3d9
