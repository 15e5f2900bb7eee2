#pragma once
// ShaderBlob: the compiled form of one vertex or pixel shader, shared by the D3DX 9 stand-in (which
// produces it) and the Direct3D 9 stand-in (which consumes it). Its byte form is what
// CreateVertexShader / CreatePixelShader read and what a compiled-shader buffer holds.
//
// Contract between producer and consumer:
// - glsl is a complete GLSL shader (version 330 to 450 core, vertex or fragment).
// - Float, int and bool constant registers are read from ONE std140 uniform block named
//   constantBlockName (empty when the shader has no such constants) of constantBlockSize bytes. The two
//   stages are linked into one program, so a vertex shader's block and a pixel shader's block must have
//   different names (VERTEX_CONSTANT_BLOCK and PIXEL_CONSTANT_BLOCK are the names to use). Each range
//   maps registers [firstRegister, firstRegister + registerCount) of its register set to the block:
//   register firstRegister + k goes to byte offset + 16 * k, bytesPerRegister bytes (4 to 16) of it,
//   each 4-byte component converted to blockType.
// - Samplers are sampler uniforms named glslName; registerIndex is the s register (for a vertex shader,
//   the vertex-texture sampler index 0 to 3). The device assigns their texture units.
// - Vertex shader inputs: one entry per attribute, its semantic and its layout(location); the device
//   feeds each from the vertex declaration element of the same usage and usage index.
// - Varyings (vertex outputs, pixel inputs) sit at VaryingLocation(usage, index) and are all declared
//   vec4 (the producer widens narrower types), so any vertex shader links with any pixel shader, the
//   device's fixed-function stages included. The vertex POSITION output is gl_Position (gl_PerVertex is
//   not redeclared); pixel COLORn outputs are at location n. Outputs and inputs list them, with the
//   GLSL name of each (the device reads the COLOR0 output back for the alpha test).
// - main is declared exactly as "void main()": the device wraps it to apply the pixel-centre offset,
//   user clip planes and the alpha test.
// - constantTable is the D3DX constant table in D3DX's own byte form; the device never reads it.
// Header-only, so both layers can use it without linking each other.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace d3d9 {

constexpr std::uint32_t SHADER_BLOB_MAGIC = 0x4253584Bu; // "KXSB"
constexpr std::uint32_t SHADER_BLOB_VERSION = 1;
// Bytes of the fixed header: magic, version, total size.
constexpr std::size_t SHADER_BLOB_HEADER_SIZE = 12;

inline constexpr const char* VERTEX_CONSTANT_BLOCK = "kxVertexConstants";
inline constexpr const char* PIXEL_CONSTANT_BLOCK = "kxPixelConstants";

enum ShaderStage : std::uint8_t {
    SHADER_STAGE_VERTEX = 0,
    SHADER_STAGE_PIXEL = 1,
};

// Register files, numbered as the D3DX register sets.
enum ShaderRegisterSet : std::uint8_t {
    SHADER_REGISTER_BOOL = 0,
    SHADER_REGISTER_INT4 = 1,
    SHADER_REGISTER_FLOAT4 = 2,
    SHADER_REGISTER_SAMPLER = 3,
};

// How each 4-byte component is stored in the uniform block.
enum ShaderBlockType : std::uint8_t {
    SHADER_BLOCK_FLOAT = 0,
    SHADER_BLOCK_INT = 1,
    SHADER_BLOCK_BOOL = 2, // uint 0 or 1
};

// Sampler kinds, numbered as the D3DX parameter types.
enum ShaderSamplerType : std::uint8_t {
    SHADER_SAMPLER_1D = 11,
    SHADER_SAMPLER_2D = 12,
    SHADER_SAMPLER_3D = 13,
    SHADER_SAMPLER_CUBE = 14,
};

// Semantic usages, numbered as D3DDECLUSAGE.
enum ShaderUsage : std::uint8_t {
    SHADER_USAGE_POSITION = 0,
    SHADER_USAGE_BLENDWEIGHT = 1,
    SHADER_USAGE_BLENDINDICES = 2,
    SHADER_USAGE_NORMAL = 3,
    SHADER_USAGE_PSIZE = 4,
    SHADER_USAGE_TEXCOORD = 5,
    SHADER_USAGE_TANGENT = 6,
    SHADER_USAGE_BINORMAL = 7,
    SHADER_USAGE_TESSFACTOR = 8,
    SHADER_USAGE_POSITIONT = 9,
    SHADER_USAGE_COLOR = 10,
    SHADER_USAGE_FOG = 11,
    SHADER_USAGE_DEPTH = 12,
    SHADER_USAGE_SAMPLE = 13,
};

// Location of a varying between the stages: TEXCOORD0..9 at 0..9, COLOR0..1 at 10..11, FOG at 12,
// NORMAL, TANGENT and BINORMAL 0..1 at 13..18. -1 for a semantic that cannot be a varying.
constexpr int VaryingLocation(std::uint8_t usage, std::uint8_t usageIndex) {
    switch (usage) {
        case SHADER_USAGE_TEXCOORD:
            return usageIndex < 10 ? usageIndex : -1;
        case SHADER_USAGE_COLOR:
            return usageIndex < 2 ? 10 + usageIndex : -1;
        case SHADER_USAGE_FOG:
            return usageIndex == 0 ? 12 : -1;
        case SHADER_USAGE_NORMAL:
            return usageIndex < 2 ? 13 + usageIndex : -1;
        case SHADER_USAGE_TANGENT:
            return usageIndex < 2 ? 15 + usageIndex : -1;
        case SHADER_USAGE_BINORMAL:
            return usageIndex < 2 ? 17 + usageIndex : -1;
        default:
            return -1;
    }
}

struct ShaderRegisterRange {
    std::uint8_t registerSet = SHADER_REGISTER_FLOAT4; // ShaderRegisterSet, never SAMPLER here
    std::uint8_t blockType = SHADER_BLOCK_FLOAT;       // ShaderBlockType
    std::uint16_t firstRegister = 0;
    std::uint16_t registerCount = 0;
    std::uint16_t bytesPerRegister = 16;
    std::uint32_t offset = 0; // byte offset in the uniform block
};

struct ShaderSampler {
    std::string glslName;
    std::uint16_t registerIndex = 0;
    std::uint8_t samplerType = SHADER_SAMPLER_2D; // ShaderSamplerType
};

struct ShaderSemantic {
    std::uint8_t usage = 0; // ShaderUsage
    std::uint8_t usageIndex = 0;
    std::int16_t location = -1; // layout(location) in glsl; -1 for gl_Position
    std::string glslName;       // the variable's name in glsl (empty for gl_Position)
};

struct ShaderBlob {
    std::uint8_t stage = SHADER_STAGE_VERTEX; // ShaderStage
    std::uint8_t majorVersion = 2;            // shader model of the profile (vs_2_0: 2, 0)
    std::uint8_t minorVersion = 0;
    std::string glsl;
    std::string constantBlockName;
    std::uint32_t constantBlockSize = 0;
    std::vector<ShaderRegisterRange> constants;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderSemantic> inputs;
    std::vector<ShaderSemantic> outputs;
    std::vector<std::uint8_t> constantTable;

    // The byte form: the 12-byte header (magic, version, total size, little-endian) and the fields.
    std::vector<std::uint8_t> Serialize() const;

    // Reads a blob from size bytes. Returns false (out unchanged) when the bytes are not a blob of this
    // version, are shorter than the header says, or any count or length runs past the end.
    static bool Deserialize(const void* data, std::size_t size, ShaderBlob& out);

    // Total size of the blob that starts at data, read from its header; 0 when the first
    // SHADER_BLOB_HEADER_SIZE bytes are not a blob header of this version.
    static std::uint32_t PeekSize(const void* data);
};

namespace shader_blob_detail {

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    PutU32(out, static_cast<std::uint32_t>(size));
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Bounds-checked reader; after the first overrun every read gives 0 and Failed() is true.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Failed() const { return failed_; }
    bool Take(void* dst, std::size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            std::memset(dst, 0, n);
            return false;
        }
        std::memcpy(dst, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    std::uint8_t U8() {
        std::uint8_t v = 0;
        Take(&v, 1);
        return v;
    }
    std::uint16_t U16() {
        std::uint8_t b[2];
        Take(b, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t U32() {
        std::uint8_t b[4];
        Take(b, 4);
        return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
               (std::uint32_t(b[3]) << 24);
    }
    std::string String() {
        std::uint32_t n = U32();
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // A count of records of at least minRecordSize bytes each, checked against what is left.
    std::uint32_t Count(std::size_t minRecordSize) {
        std::uint32_t n = U32();
        if (failed_ || n > (size_ - pos_) / minRecordSize) {
            failed_ = true;
            return 0;
        }
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace shader_blob_detail

inline std::vector<std::uint8_t> ShaderBlob::Serialize() const {
    using namespace shader_blob_detail;
    std::vector<std::uint8_t> out;
    PutU32(out, SHADER_BLOB_MAGIC);
    PutU32(out, SHADER_BLOB_VERSION);
    PutU32(out, 0); // total size, patched below
    out.push_back(stage);
    out.push_back(majorVersion);
    out.push_back(minorVersion);
    PutBytes(out, glsl.data(), glsl.size());
    PutBytes(out, constantBlockName.data(), constantBlockName.size());
    PutU32(out, constantBlockSize);
    PutU32(out, static_cast<std::uint32_t>(constants.size()));
    for (const ShaderRegisterRange& c : constants) {
        out.push_back(c.registerSet);
        out.push_back(c.blockType);
        PutU16(out, c.firstRegister);
        PutU16(out, c.registerCount);
        PutU16(out, c.bytesPerRegister);
        PutU32(out, c.offset);
    }
    PutU32(out, static_cast<std::uint32_t>(samplers.size()));
    for (const ShaderSampler& s : samplers) {
        PutBytes(out, s.glslName.data(), s.glslName.size());
        PutU16(out, s.registerIndex);
        out.push_back(s.samplerType);
    }
    for (const std::vector<ShaderSemantic>* list : {&inputs, &outputs}) {
        PutU32(out, static_cast<std::uint32_t>(list->size()));
        for (const ShaderSemantic& s : *list) {
            out.push_back(s.usage);
            out.push_back(s.usageIndex);
            PutU16(out, static_cast<std::uint16_t>(s.location));
            PutBytes(out, s.glslName.data(), s.glslName.size());
        }
    }
    PutBytes(out, constantTable.data(), constantTable.size());
    std::uint32_t total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    }
    return out;
}

inline std::uint32_t ShaderBlob::PeekSize(const void* data) {
    if (data == nullptr) {
        return 0;
    }
    shader_blob_detail::Reader r(static_cast<const std::uint8_t*>(data), SHADER_BLOB_HEADER_SIZE);
    std::uint32_t magic = r.U32();
    std::uint32_t version = r.U32();
    std::uint32_t total = r.U32();
    if (magic != SHADER_BLOB_MAGIC || version != SHADER_BLOB_VERSION || total < SHADER_BLOB_HEADER_SIZE) {
        return 0;
    }
    return total;
}

inline bool ShaderBlob::Deserialize(const void* data, std::size_t size, ShaderBlob& out) {
    using namespace shader_blob_detail;
    if (data == nullptr || size < SHADER_BLOB_HEADER_SIZE) {
        return false;
    }
    std::uint32_t total = PeekSize(data);
    if (total == 0 || total > size) {
        return false;
    }
    Reader r(static_cast<const std::uint8_t*>(data) + SHADER_BLOB_HEADER_SIZE,
             total - SHADER_BLOB_HEADER_SIZE);
    ShaderBlob b;
    b.stage = r.U8();
    b.majorVersion = r.U8();
    b.minorVersion = r.U8();
    b.glsl = r.String();
    b.constantBlockName = r.String();
    b.constantBlockSize = r.U32();
    b.constants.resize(r.Count(12));
    for (ShaderRegisterRange& c : b.constants) {
        c.registerSet = r.U8();
        c.blockType = r.U8();
        c.firstRegister = r.U16();
        c.registerCount = r.U16();
        c.bytesPerRegister = r.U16();
        c.offset = r.U32();
    }
    b.samplers.resize(r.Count(7));
    for (ShaderSampler& s : b.samplers) {
        s.glslName = r.String();
        s.registerIndex = r.U16();
        s.samplerType = r.U8();
    }
    for (std::vector<ShaderSemantic>* list : {&b.inputs, &b.outputs}) {
        list->resize(r.Count(8));
        for (ShaderSemantic& s : *list) {
            s.usage = r.U8();
            s.usageIndex = r.U8();
            s.location = static_cast<std::int16_t>(r.U16());
            s.glslName = r.String();
        }
    }
    std::uint32_t tableSize = r.Count(1);
    b.constantTable.resize(tableSize);
    if (tableSize != 0) {
        r.Take(b.constantTable.data(), tableSize);
    }
    if (r.Failed() || b.stage > SHADER_STAGE_PIXEL) {
        return false;
    }
    out = std::move(b);
    return true;
}

} // namespace d3d9
