#pragma once
// Shared private declarations of platform/d3dx9. Included only by platform/d3dx9/*.cpp and its tests.

#include "platform/d3d9/RefCounted.h"
#include "platform/d3dx9/D3DX9Mesh.h"
#include "platform/d3dx9/D3DX9Shader.h"
#include "platform/d3dx9/D3DX9Tex.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3dx::detail {

// ---- Constant registers

// One global a shader reads, as declared, before it has registers.
struct ConstantDecl {
    std::string name;
    D3DXREGISTER_SET registerSet = D3DXRS_FLOAT4;
    D3DXPARAMETER_CLASS parameterClass = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    UINT rows = 1;
    UINT columns = 1;
    UINT elements = 0;         // 0: not an array
    int explicitRegister = -1; // register(cN) / register(sN), -1 when none
    // A structure (parameterClass D3DXPC_STRUCT): its members in order, each in whole registers of the
    // structure's set; rows is 1 and columns the components of one element.
    std::vector<ConstantDecl> members;
};

// A constant of the table: its declaration and the registers it got.
struct ConstantEntry {
    ConstantDecl decl;
    UINT registerIndex = 0;
    UINT registerCount = 0;
};

// Registers one element takes: a matrix one per column (column-major) or per row (row-major), a
// structure those of its members, everything else one.
UINT RegistersPerElement(const ConstantDecl& decl);

// Register file sizes of a profile, for the checks of AllocateRegisters.
struct RegisterLimits {
    UINT float4 = 256;
    UINT boolean = 16;
    UINT sampler = 16;
};

// Gives the declarations registers the Direct3D 9 way, in declaration order: explicit register()
// bindings keep theirs; every other constant takes the first free run of its register set large
// enough for it. Returns false with a message when explicit bindings overlap or a file overflows.
bool AllocateRegisters(const std::vector<ConstantDecl>& decls, const RegisterLimits& limits,
                       std::vector<ConstantEntry>& out, std::string& error);

// The table in the binary form of compiled shaders (header, constant records, type records, strings).
std::vector<std::uint8_t> BuildConstantTableBytes(const std::vector<ConstantEntry>& entries, DWORD version,
                                                  const std::string& target);

// A table object over a copy of the binary form, with one reference; null when the bytes are not a
// well-formed table (every offset and count is checked).
ID3DXConstantTable* CreateConstantTable(const void* data, std::size_t size);

// ---- Half floats

std::uint16_t FloatToHalf(float value);
float HalfToFloat(std::uint16_t half);

// ---- Pixels

// A picture as four floats per pixel (red, green, blue, alpha; 0..1 for the fixed-point formats),
// rows from the top.
struct ColorImage {
    UINT width = 0;
    UINT height = 0;
    std::vector<float> rgba;

    // Sizes the image; every pixel transparent black.
    void Resize(UINT w, UINT h) {
        width = w;
        height = h;
        rgba.assign(std::size_t(w) * h * 4, 0.0f);
    }
    float* At(UINT x, UINT y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    const float* At(UINT x, UINT y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

struct FormatInfo {
    UINT bitsPerPixel = 0;
    bool compressed = false; // 4 x 4 blocks of blockBytes
    UINT blockBytes = 0;
    bool alpha = false;
};

// False for a format without conversion (depth, index and palette formats, unknown numbers).
bool GetFormatInfo(D3DFORMAT format, FormatInfo& out);
// Bytes of one row of pixels (one row of blocks), tightly packed; 0 for a format without conversion.
std::size_t RowBytes(D3DFORMAT format, UINT width);
// Rows (block rows) of a level.
UINT RowCount(D3DFORMAT format, UINT height);

// Decodes the pixels [left, right) x [top, bottom) of memory whose pixel (0, 0) is at bits, with
// pitch bytes per row (per block row). False for a format without conversion or an empty rectangle.
bool DecodeRect(const void* bits, std::size_t pitch, D3DFORMAT format, const RECT& rect, ColorImage& out);
// Encodes the whole image into memory whose pixel (0, 0) is at bits (a block corner for DXT).
bool EncodeImage(const ColorImage& in, D3DFORMAT format, void* bits, std::size_t pitch);

// One 4 x 4 block of a DXT format to 16 pixels of 8-bit RGBA, and back.
void DecodeDxtBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t rgba[64]);
void EncodeDxtBlock(D3DFORMAT format, const std::uint8_t rgba[64], std::uint8_t* block);

// ---- Filtering

// Scales in to width x height with the filter of the low byte of `filter` (D3DX_DEFAULT: triangle).
// False for an unknown filter.
bool Resample(const ColorImage& in, UINT width, UINT height, DWORD filter, ColorImage& out);
// Pixels whose 8-bit ARGB equals key become transparent black; key 0 does nothing.
void ApplyColorKey(ColorImage& image, D3DCOLOR key);

// ---- Image files

// One level of an image: its rows tightly packed (block rows for DXT) in the image's storage format.
struct ImageLevel {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint8_t> bytes;
};

// A decoded image file.
struct Image {
    D3DXIMAGE_INFO info{};                      // as the file describes itself
    D3DFORMAT storage = d3d9::D3DFMT_A8R8G8B8;  // the format of the level bytes
    std::vector<std::vector<ImageLevel>> faces; // [face][level]; six faces for a cube map, else one
};

// The whole file at an engine path; false when it cannot be opened or read (or is above 1 GiB).
bool ReadFileBytes(LPCWSTR path, std::vector<std::uint8_t>& out);
// Creates or replaces the file at an engine path; false when it cannot be written.
bool WriteFileBytes(LPCWSTR path, const std::vector<std::uint8_t>& bytes);

// What an image file holds, from its header. D3DXERR_INVALIDDATA when the bytes are not an image of a
// kind this layer reads, or are damaged.
HRESULT ReadImageInfo(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_INFO& info);
// The whole image; the same failures.
HRESULT DecodeImageFile(const std::vector<std::uint8_t>& bytes, Image& out);
// A BMP (24-bit), JPG or PNG file (with alpha when asked) of the picture; false for other formats.
bool EncodeImageFile(const ColorImage& image, D3DXIMAGE_FILEFORMAT format, bool alpha,
                     std::vector<std::uint8_t>& out);

bool IsDds(const std::vector<std::uint8_t>& bytes);
HRESULT ReadDdsInfo(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_INFO& info);
HRESULT ReadDds(const std::vector<std::uint8_t>& bytes, Image& out);
// A DDS file of the image (one face or six, its levels); false for a format DDS cannot name here or
// levels of the wrong size.
bool WriteDds(const Image& image, std::vector<std::uint8_t>& out);

// ---- Surfaces

// A surface locked for reading or writing. A render target that cannot be locked is read through a
// system-memory copy (GetRenderTargetData). Unlocked when it goes.
class SurfaceLock {
public:
    SurfaceLock() = default;
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    ~SurfaceLock();

    // Locks the whole surface; flags as LockRect's. Fails for a surface without conversion. Surfaces
    // that cannot be locked are read through a system-memory copy (render targets) or written through
    // one (default-pool surfaces), of which Finish sends writeRect (null: all) to the surface.
    HRESULT Lock(IDirect3DSurface9* surface, DWORD flags, const RECT* writeRect = nullptr);
    // Unlocks; a staged write reaches the surface here. Without it the lock is only dropped.
    HRESULT Finish();

    d3d9::D3DSURFACE_DESC desc{};
    std::uint8_t* bits = nullptr;
    std::size_t pitch = 0;

private:
    IDirect3DSurface9* locked_ = nullptr;
    IDirect3DSurface9* copy_ = nullptr;
    IDirect3DSurface9* target_ = nullptr; // the surface a staged write goes to
    RECT writeRect_{};
};

// The rectangle of a surface, all of it when rect is null; false when it is empty or outside.
bool ResolveRect(const d3d9::D3DSURFACE_DESC& desc, const RECT* rect, RECT& out);
// Reads rect (null: all) of a surface.
HRESULT ReadSurface(IDirect3DSurface9* surface, const RECT* rect, ColorImage& out);
// Writes an image of rect's size into rect (null: all) of a surface.
HRESULT WriteSurface(IDirect3DSurface9* surface, const RECT* rect, const ColorImage& image);

// ---- Meshes

constexpr DWORD NO_FACE = 0xFFFFFFFFu;

// The mesh of this layer: its buffers in memory.
class MemoryMesh final : public d3d9::RefCounted<ID3DXMesh> {
public:
    // A zero-filled mesh with one reference; null (with the reason in outError) for a declaration
    // without a FLOAT3 position in stream 0, a vertex count past the index size, or no memory.
    static MemoryMesh* Create(DWORD faces, DWORD vertexCount, DWORD options,
                              const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                              HRESULT& outError);
    ~MemoryMesh() override;

    DWORD GetNumFaces() override { return static_cast<DWORD>(attributes.size()); }
    DWORD GetNumVertices() override { return vertexCount; }
    DWORD GetNumBytesPerVertex() override { return stride; }
    DWORD GetOptions() override { return options; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* out) override;
    HRESULT GetDevice(IDirect3DDevice9** out) override;
    HRESULT LockVertexBuffer(DWORD flags, void** data) override;
    HRESULT UnlockVertexBuffer() override { return d3d9::D3D_OK; }
    HRESULT LockIndexBuffer(DWORD flags, void** data) override;
    HRESULT UnlockIndexBuffer() override { return d3d9::D3D_OK; }
    HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) override;
    HRESULT UnlockAttributeBuffer() override { return d3d9::D3D_OK; }
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override;
    HRESULT GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) override;
    HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                            LPD3DXBUFFER* vertexRemap) override;

    DWORD Index(std::size_t i) const;
    void SetIndex(std::size_t i, DWORD value);
    // False when an index is not below the vertex count.
    bool IndicesValid() const;
    const float* Position(DWORD vertex) const {
        return reinterpret_cast<const float*>(vertices.data() + std::size_t(vertex) * stride +
                                              positionOffset);
    }
    // A new mesh of this one's kind (options, declaration, device) with the given counts; null as Create.
    MemoryMesh* CreateLike(DWORD faces, DWORD vertexCount, HRESULT& outError) const;
    // One range per run of equal attributes, each with the span of vertices its faces use.
    void BuildAttributeTable();
    // The adjacency of the faces (three entries per face) with corners equal within epsilon.
    void ComputeAdjacency(float epsilon, std::vector<DWORD>& out) const;

    DWORD options = 0;
    std::vector<D3DVERTEXELEMENT9> declaration; // with the end marker
    UINT stride = 0;
    UINT positionOffset = 0;
    DWORD vertexCount = 0;
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint8_t> indices; // 16 or 32 bits each, three per face
    std::vector<DWORD> attributes;
    std::vector<D3DXATTRIBUTERANGE> attributeTable;

private:
    MemoryMesh() = default;

    IDirect3DDevice9* device_ = nullptr;
};

// ---- Buffers

// A buffer holding a copy of the bytes, with one reference; null when out of memory.
ID3DXBuffer* CreateBufferFrom(const void* data, std::size_t size);

} // namespace d3dx::detail
