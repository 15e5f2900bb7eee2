// D3DXCompileShader: DX9-style HLSL through glslang's HLSL front end to SPIR-V, then GLSL 4.50 through
// SPIRV-Cross, with the constant registers given the Direct3D 9 way and laid out in one uniform block.

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Shader.h"
#include "platform/d3dx9/ShaderCompilerLocal.h"
#include "platform/shader/ShaderBlob.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <spirv-tools/libspirv.hpp>
#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv_glsl.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace d3dx {

namespace {

using detail::ConstantDecl;
using detail::ConstantEntry;

// Turns one HLSL entry point into a serialized blob of GLSL plus tables that say which Direct3D 9
// register feeds which bytes of the constant block, which sampler and which attribute or varying.
// D3DXCompileShader checks the arguments, builds the preamble and drives one Compile object, whose
// Run goes through preprocessing, parsing, SPIR-V generation, legalisation, widening and cross
// compilation, stopping at the first step that fails. Declarations from the front end supply what
// SPIR-V no longer tells: register() bindings, bool types and declaration order. Names, offsets
// and locations are set before the GLSL is printed; window inputs are patched afterwards.
constexpr const char* SOURCE_NAME = "memory";
// Ends the recursion of a file that includes itself: a request deeper than this is answered as if
// the file did not exist.
constexpr std::size_t MAX_INCLUDE_DEPTH = 32;

// What the profile string decides: the stage selects the front end and the code paths, version
// goes into the constant table, and limits bound the register allocation.
struct Profile {
    EShLanguage stage = EShLangVertex;
    DWORD major = 0;
    DWORD minor = 0;
    DWORD version = 0;
    detail::RegisterLimits limits;
};

// vs_1_1 ... vs_3_0 and ps_1_1 ... ps_3_0, with the register files of each.
bool ParseProfile(const char* text, Profile& out) {
    // Compared in lower case, so "VS_2_0" is accepted too. The text must not be null;
    // D3DXCompileShader checks that first.
    std::string p(text);
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const VERTEX[] = {"vs_1_1", "vs_2_0", "vs_2_a", "vs_2_sw", "vs_3_0", "vs_3_sw"};
    static const char* const PIXEL[] = {"ps_1_1", "ps_1_2", "ps_1_3",  "ps_1_4", "ps_2_0",
                                        "ps_2_a", "ps_2_b", "ps_2_sw", "ps_3_0", "ps_3_sw"};
    bool vertex = std::find_if(std::begin(VERTEX), std::end(VERTEX), [&](const char* v) { return p == v; }) !=
                  std::end(VERTEX);
    bool pixel = std::find_if(std::begin(PIXEL), std::end(PIXEL), [&](const char* v) { return p == v; }) !=
                 std::end(PIXEL);
    if (!vertex && !pixel) {
        return false;
    }
    // The listed names all have the major digit at index 3 and the minor at index 5. A letter
    // there counts as minor 0, so "ps_2_b" and "ps_2_sw" both become 2.0.
    out.major = static_cast<DWORD>(p[3] - '0');
    out.minor = std::isdigit(static_cast<unsigned char>(p[5])) ? static_cast<DWORD>(p[5] - '0') : 0;
    if (vertex) {
        out.stage = EShLangVertex;
        out.version = D3DVS_VERSION(out.major, out.minor);
        out.limits.float4 = out.major == 1 ? 96 : 256;
        // Vertex shaders get samplers from major 3 on; with a limit of 0 the allocator has no
        // sampler register to give.
        out.limits.sampler = out.major >= 3 ? 4 : 0;
        out.limits.boolean = out.major == 1 ? 0 : 16;
    } else {
        out.stage = EShLangFragment;
        out.version = D3DPS_VERSION(out.major, out.minor);
        out.limits.float4 = out.major == 1 ? 8 : out.major == 2 ? 32 : 224;
        // For pixel profiles of major 1, only ps_1_4 gets 6 samplers and the others 4; from major
        // 2 on it is 16.
        out.limits.sampler = out.major >= 2 ? 16 : out.minor == 4 ? 6 : 4;
        // Static flow control, and with it b registers: ps_2_a, ps_2_sw and ps_3_x.
        out.limits.boolean = out.major == 3 || p == "ps_2_a" || p == "ps_2_sw" ? 16 : 0;
    }
    return true;
}

// ---- Messages

// glslang's "ERROR: name:12: text" lines as "name(12): error: text"; the closing summary is dropped.
std::string TranslateLog(const std::string& log) {
    // Works line by line, and a last line without a newline is taken as well. "ERROR: memory:12:
    // 'x' : undeclared" becomes "memory(12): error: 'x' : undeclared".
    std::string out;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? log.size() : end + 1;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        std::string kind;
        for (const char* prefix : {"ERROR: ", "WARNING: "}) {
            // rfind with position 0 matches at the start of the line only, so the word inside a
            // message does not set the kind.
            if (line.rfind(prefix, 0) == 0) {
                kind = prefix[0] == 'E' ? "error" : "warning";
                line.erase(0, std::strlen(prefix));
            }
        }
        // The front end's note that its code needs legalising: Legalise does it, or fails with its reason.
        if (line.empty() || line.find("compilation errors.") != std::string::npos ||
            line.find("No code generated") != std::string::npos ||
            line.find("AST will form illegal SPIR-V") != std::string::npos) {
            continue;
        }
        // A line without a known prefix is reported as an error, so that nothing is lost.
        if (kind.empty()) {
            kind = "error";
        }
        // "name:line: text", the name itself possibly holding colons.
        std::size_t colon = line.find(':');
        bool located = false;
        while (colon != std::string::npos) {
            std::size_t digits = colon + 1;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) {
                ++digits;
            }
            if (digits > colon + 1 && digits < line.size() && line[digits] == ':') {
                std::string text = line.substr(digits + 1);
                while (!text.empty() && text.front() == ' ') {
                    text.erase(0, 1);
                }
                out += line.substr(0, colon) + "(" + line.substr(colon + 1, digits - colon - 1) +
                       "): " + kind + ": " + text + "\n";
                located = true;
                break;
            }
            colon = line.find(':', colon + 1);
        }
        // Messages without a line number, such as those from linking, are attributed to the main
        // source.
        if (!located) {
            out += std::string(SOURCE_NAME) + ": " + kind + ": " + line + "\n";
        }
    }
    return out;
}

// ---- Includes

// Hands glslang's include requests to the caller's ID3DXInclude, once per #include: after Replay, the
// same requests (from the parse that follows the preprocessing pass) get the texts already read.
class IncludeBridge : public glslang::TShader::Includer {
public:
    // A null handler is allowed: Open then refuses each request, and an #include in the source
    // fails as not found.
    explicit IncludeBridge(ID3DXInclude* include) : include_(include) {}

    // Call between the preprocessing pass and the parse. From then on the handler is not opened
    // again, and a request not seen in the first pass fails.
    void Replay() { replay_ = true; }

    IncludeResult* includeLocal(const char* headerName, const char* includerName,
                                std::size_t depth) override {
        IncludeResult* result = Open(D3DXINC_LOCAL, headerName, includerName, depth);
        // glslang asks the system paths next when a local include fails; that request is answered
        // without calling the handler a second time.
        failedLocal_ = result == nullptr ? headerName : "";
        return result;
    }

    IncludeResult* includeSystem(const char* headerName, const char* includerName,
                                 std::size_t depth) override {
        // The mark is used up here, so a later #include <name> of the same file does reach the
        // handler. A local include that succeeds clears it as well.
        if (!failedLocal_.empty() && failedLocal_ == headerName) {
            failedLocal_.clear();
            return nullptr;
        }
        return Open(D3DXINC_SYSTEM, headerName, includerName, depth);
    }

    // Balances a successful Open with Close. Replayed results carry a null userData, so they are
    // deleted without closing a file the first pass has already closed. The text itself belongs to
    // prepared_ and outlives the result.
    void releaseInclude(IncludeResult* result) override {
        if (result == nullptr) {
            return;
        }
        if (include_ != nullptr && result->userData != nullptr) {
            include_->Close(result->userData);
        }
        delete result;
    }

private:
    IncludeResult* Open(D3DXINCLUDE_TYPE type, const char* headerName, const char* includerName,
                        std::size_t depth) {
        if (include_ == nullptr || depth > MAX_INCLUDE_DEPTH) {
            return nullptr;
        }
        Request request{type, headerName, includerName != nullptr ? includerName : ""};
        // The same type, file and includer give the text read before. A null entry means the first
        // pass failed on it, and the parse gets the same answer.
        if (replay_) {
            auto read = read_.find(request);
            if (read == read_.end() || read->second == nullptr) {
                return nullptr;
            }
            return new IncludeResult(headerName, read->second->c_str(), read->second->size(), nullptr);
        }
        // Recorded before the handler is asked, so that each failing return below leaves the
        // request marked as having no file.
        read_[request] = nullptr;
        LPCVOID parent = nullptr;
        // The handler is told which file contains the #include by the data pointer it gave out for
        // that file. The main source is not in the map, so its includes get a null parent.
        auto it = opened_.find(includerName != nullptr ? includerName : "");
        if (it != opened_.end()) {
            parent = it->second;
        }
        LPCVOID data = nullptr;
        UINT bytes = 0;
        // Only S_OK hands out a file: handlers answer a missing one with S_FALSE as well as with errors.
        if (include_->Open(type, headerName, parent, &data, &bytes) != d3d9::S_OK) {
            return nullptr;
        }
        opened_[headerName] = data;
        // A list keeps its strings in place as it grows; read_ and the results handed to glslang
        // point into them, which a vector would invalidate.
        const std::string& text = prepared_.emplace_back(detail::PrepareShaderSource(
            data != nullptr ? std::string(static_cast<const char*>(data), bytes) : std::string()));
        read_[request] = &text;
        // userData keeps the handler's pointer for Close.
        return new IncludeResult(headerName, text.c_str(), text.size(), const_cast<void*>(data));
    }

    using Request = std::tuple<D3DXINCLUDE_TYPE, std::string, std::string>; // type, file, includer

    ID3DXInclude* include_;
    bool replay_ = false;
    std::map<Request, const std::string*> read_; // null: the handler had no file
    // Header name to the handler's data pointer, used for the parent argument.
    std::map<std::string, LPCVOID> opened_;
    std::list<std::string> prepared_; // the text handed to the front end, per include
    std::string failedLocal_;
};

// ---- What the front end tells about the declarations

struct DeclaredGlobal {
    std::string name;
    // -1 when the source gives no register().
    int explicitRegister = -1;
    bool isBool = false;
    const glslang::TType* type = nullptr; // of a block member, while the front end's tree lives
};

// Carried from Run to LayOutConstants. The type pointers refer to the front end's tree, so this
// must not be used after the shader and program in Run are gone.
struct Declarations {
    std::vector<DeclaredGlobal> members;    // of the global uniform block, in order
    std::vector<DeclaredGlobal> samplers;   // in declaration order
    std::vector<std::string> entryUniforms; // uniform parameters of the entry point
};

// Reads the globals from the front end's linker objects, which keep declaration order and the
// register() bindings (register(cN) as block offset 16 N, register(sN) as binding N).
void CollectDeclarations(const glslang::TIntermediate& intermediate, Declarations& out) {
    // Without a tree, out stays empty and the later steps treat the constants as having no
    // explicit registers.
    auto* root =
        intermediate.getTreeRoot() != nullptr ? intermediate.getTreeRoot()->getAsAggregate() : nullptr;
    if (root == nullptr) {
        return;
    }
    for (TIntermNode* child : root->getSequence()) {
        glslang::TIntermAggregate* objects = child != nullptr ? child->getAsAggregate() : nullptr;
        // The entry point as written is "@name(" (the front end's own "name(" wraps it).
        if (objects != nullptr && objects->getOp() == glslang::EOpFunction && objects->getName()[0] == '@' &&
            !objects->getSequence().empty() && objects->getSequence()[0]->getAsAggregate() != nullptr) {
            // The first child of a function node is its parameter list; uniform parameters found
            // there get a "$" before their name in the constant table.
            for (TIntermNode* parameter : objects->getSequence()[0]->getAsAggregate()->getSequence()) {
                glslang::TIntermSymbol* symbol =
                    parameter != nullptr ? parameter->getAsSymbolNode() : nullptr;
                if (symbol != nullptr && symbol->getType().getQualifier().storage == glslang::EvqUniform) {
                    out.entryUniforms.emplace_back(symbol->getName().c_str());
                }
            }
        }
        if (objects == nullptr || objects->getOp() != glslang::EOpLinkerObjects) {
            continue;
        }
        for (TIntermNode* node : objects->getSequence()) {
            glslang::TIntermSymbol* symbol = node != nullptr ? node->getAsSymbolNode() : nullptr;
            if (symbol == nullptr) {
                continue;
            }
            const glslang::TType& type = symbol->getType();
            if (type.getQualifier().storage != glslang::EvqUniform) {
                continue;
            }
            if (type.getBasicType() == glslang::EbtBlock) {
                // The first block with members is taken as the one of the globals. A second active
                // block is refused later, in LayOutConstants.
                if (!out.members.empty()) {
                    continue;
                }
                for (const glslang::TTypeLoc& member : *type.getStruct()) {
                    DeclaredGlobal g;
                    g.name = member.type->getFieldName().c_str();
                    const glslang::TQualifier& q = member.type->getQualifier();
                    // Offset 32 means register(c2). An offset that is not a multiple of 16 names
                    // no whole register and is treated as if no register were given.
                    if (q.hasOffset() && q.layoutOffset % 16 == 0) {
                        g.explicitRegister = q.layoutOffset / 16;
                    }
                    g.isBool = member.type->getBasicType() == glslang::EbtBool;
                    // Kept because it still knows bools, which the SPIR-V block stores as
                    // integers.
                    g.type = member.type;
                    out.members.push_back(g);
                }
            } else if (type.getBasicType() == glslang::EbtSampler) {
                DeclaredGlobal g;
                g.name = symbol->getName().c_str();
                if (type.getQualifier().hasBinding()) {
                    g.explicitRegister = static_cast<int>(type.getQualifier().layoutBinding);
                }
                out.samplers.push_back(g);
            }
        }
    }
}

// ---- What code generation cannot take

// Finds what the code generator or its passes would crash on: samplers held as constants (a const
// sampler global has no value to fold).
class UnsupportedFinder : public glslang::TIntermTraverser {
public:
    void visitSymbol(glslang::TIntermSymbol* symbol) override {
        const glslang::TType& type = symbol->getType();
        // Keeps the first finding; later symbols do not overwrite it. containsOpaque also catches
        // a sampler held inside a structure.
        if (message.empty() && type.getQualifier().storage == glslang::EvqConst && type.containsOpaque()) {
            message = "'" + std::string(symbol->getName().c_str()) + "': a sampler cannot be a static const";
        }
    }
    std::string message;
};

// Returns the message for the first unsupported symbol, or an empty string. It has to run before
// GlslangToSpv, which could not survive such a symbol.
std::string FindUnsupported(const glslang::TIntermediate& intermediate) {
    UnsupportedFinder finder;
    if (intermediate.getTreeRoot() != nullptr) {
        intermediate.getTreeRoot()->traverse(&finder);
    }
    return finder.message;
}

// ---- Structure constants

// std140 layout of the structures (and arrays of them) inside the constant block, which GLSL takes
// as it stands: member offsets and array strides are set on the types. Returns the size of type
// `id`; align gets its alignment.
std::uint32_t LayOutStd140(spirv_cross::CompilerGLSL& compiler, std::uint32_t id, bool rowMajor,
                           std::uint32_t& align) {
    // Recurses through arrays and structures and writes the decorations on the way back, so an
    // inner type is laid out before the outer one uses its size. rowMajor refers to the SPIR-V
    // decoration of the member that holds the type.
    const spirv_cross::SPIRType& type = compiler.get_type(id);
    auto round16 = [](std::uint32_t v) { return (v + 15) / 16 * 16; };
    if (!type.array.empty()) {
        std::uint32_t elementAlign = 0;
        // Array elements start on 16-byte boundaries: float a[3] has elements of 4 bytes, stride
        // 16 and size 48. One dimension is enough here, because DescribeConstant has refused
        // arrays of arrays before.
        std::uint32_t stride = round16(LayOutStd140(compiler, type.parent_type, rowMajor, elementAlign));
        compiler.set_decoration(id, spv::DecorationArrayStride, stride);
        align = 16;
        return stride * type.array[0];
    }
    if (type.basetype == spirv_cross::SPIRType::Struct) {
        std::uint32_t offset = 0;
        for (std::uint32_t m = 0; m < type.member_types.size(); ++m) {
            std::uint32_t memberAlign = 4;
            bool memberRowMajor = compiler.has_member_decoration(id, m, spv::DecorationRowMajor);
            std::uint32_t size = LayOutStd140(compiler, type.member_types[m], memberRowMajor, memberAlign);
            // Rounds up to the member's alignment. For { float a; float3 b; float c; } a is at 0,
            // b at 16 and c at 28, and the structure takes 32 bytes.
            offset = (offset + memberAlign - 1) / memberAlign * memberAlign;
            compiler.set_member_decoration(id, m, spv::DecorationOffset, offset);
            if (compiler.get_type(type.member_types[m]).columns > 1) {
                compiler.set_member_decoration(id, m, spv::DecorationMatrixStride, 16);
            }
            offset += size;
        }
        align = 16;
        return round16(offset);
    }
    if (type.columns > 1) {
        align = 16;
        // Each stored vector takes 16 bytes. With 4 columns of 3 components the matrix takes 64
        // bytes by columns, or 3 * 16 = 48 when stored by rows.
        return 16 * (rowMajor ? type.vecsize : type.columns);
    }
    // Three components align to 16 but take 12 bytes, so a scalar after them fills the last 4.
    align = type.vecsize == 1 ? 4 : type.vecsize == 2 ? 8 : 16;
    return 4 * type.vecsize;
}

// The table's declaration of a constant of SPIR-V type `id` (glslang type `declared`, for bools);
// false with a message for what registers cannot hold.
bool DescribeConstant(const spirv_cross::CompilerGLSL& compiler, std::uint32_t id, bool columnMajor,
                      const glslang::TType* declared, bool boolRegisters, ConstantDecl& d,
                      std::string& error) {
    // The caller sets d.name, used in the messages, and d.registerSet beforehand; the rest is
    // filled from the type. Members of structures are described by recursion, so the tree of
    // ConstantDecl mirrors the nesting.
    const spirv_cross::SPIRType& type = compiler.get_type(id);
    if (type.array.size() > 1) {
        error = "'" + d.name + "': arrays of arrays are not supported";
        return false;
    }
    // 0 marks a constant that is not an array; code that multiplies by the count uses max(1,
    // elements).
    d.elements = type.array.empty() ? 0 : type.array[0];
    bool isBool = declared != nullptr && declared->getBasicType() == glslang::EbtBool;
    if (type.basetype == spirv_cross::SPIRType::Struct) {
        const spirv_cross::SPIRType& element =
            type.array.empty() ? type : compiler.get_type(type.parent_type);
        // Member names and decorations sit on the structure itself, so for an array the id of the
        // element type is needed.
        std::uint32_t structId = type.array.empty() ? id : std::uint32_t(type.parent_type);
        const glslang::TTypeList* members =
            declared != nullptr && declared->isStruct() ? declared->getStruct() : nullptr;
        d.parameterClass = D3DXPC_STRUCT;
        d.type = D3DXPT_VOID;
        d.rows = 1;
        d.columns = 0;
        for (std::uint32_t m = 0; m < element.member_types.size(); ++m) {
            ConstantDecl member;
            member.name = compiler.get_member_name(structId, m);
            member.registerSet = d.registerSet;
            const glslang::TType* memberType =
                members != nullptr && m < members->size() ? (*members)[m].type : nullptr;
            // Passing false for boolRegisters keeps a bool member in the register set of its
            // structure instead of giving it a b register.
            if (!DescribeConstant(compiler, element.member_types[m],
                                  compiler.has_member_decoration(structId, m, spv::DecorationRowMajor),
                                  memberType, false, member, error)) {
                return false;
            }
            // Counts the scalars of the whole structure: { float3 a; float4x4 m[2]; } gives 3 + 4
            // * 4 * 2 = 35.
            d.columns += member.rows * member.columns * std::max<UINT>(1, member.elements);
            d.members.push_back(std::move(member));
        }
        return true;
    }
    if (type.basetype == spirv_cross::SPIRType::SampledImage ||
        type.basetype == spirv_cross::SPIRType::Image || type.basetype == spirv_cross::SPIRType::Sampler) {
        error = "'" + d.name + "': samplers in structures are not supported";
        return false;
    }
    // SPIR-V holds uniform bools as integers, so only the front end's type can tell them apart.
    // Without it a bool is described as INT.
    d.type = isBool ? D3DXPT_BOOL : type.basetype == spirv_cross::SPIRType::Float ? D3DXPT_FLOAT : D3DXPT_INT;
    if (type.columns > 1) {
        // The front end makes each HLSL row a SPIR-V column, so the counts swap: a float4x3 has 4
        // columns of 3 components here and is reported as 4 rows by 3 columns.
        d.rows = type.columns;
        d.columns = type.vecsize;
        d.parameterClass = columnMajor ? D3DXPC_MATRIX_COLUMNS : D3DXPC_MATRIX_ROWS;
    } else {
        d.rows = 1;
        d.columns = type.vecsize;
        d.parameterClass = type.vecsize == 1 ? D3DXPC_SCALAR : D3DXPC_VECTOR;
    }
    // Only a scalar bool, or an array of them, moves to the b registers, and only if the profile
    // has any. Vectors and matrices of bool keep the set they came with.
    if (boolRegisters && isBool && d.parameterClass == D3DXPC_SCALAR) {
        d.registerSet = D3DXRS_BOOL;
    }
    return true;
}

// The register ranges of a constant of SPIR-V type `id` at byte `offset` of the block from register
// `first`: one per run of registers 16 bytes apart (a value, an array of values, each member of each
// structure element).
void AddRanges(const spirv_cross::CompilerGLSL& compiler, std::uint32_t id, const ConstantDecl& d,
               std::uint32_t offset, UINT first, std::vector<d3d9::ShaderRegisterRange>& out) {
    // Registers and bytes advance separately, because a member starts on a register of its own
    // while std140 may pack it: in { float3 a; float b; } b lies at byte 12 but one register after
    // a.
    const spirv_cross::SPIRType& type = compiler.get_type(id);
    if (d.parameterClass == D3DXPC_STRUCT) {
        bool array = !type.array.empty();
        std::uint32_t structId = array ? std::uint32_t(type.parent_type) : id;
        const spirv_cross::SPIRType& element = compiler.get_type(structId);
        // Stride and member offsets are read back from the decorations that LayOutStd140 wrote, so
        // the layout has to be done before this is called.
        std::uint32_t stride = array ? compiler.get_decoration(id, spv::DecorationArrayStride) : 0;
        UINT per = detail::RegistersPerElement(d);
        for (UINT k = 0; k < std::max<UINT>(1, d.elements); ++k) {
            UINT reg = first + k * per;
            for (std::uint32_t m = 0; m < d.members.size() && m < element.member_types.size(); ++m) {
                const ConstantDecl& member = d.members[m];
                AddRanges(compiler, element.member_types[m], member,
                          offset + k * stride +
                              compiler.get_member_decoration(structId, m, spv::DecorationOffset),
                          reg, out);
                // Moves on by whole registers, times the length of an array member, in the order
                // of declaration.
                reg += detail::RegistersPerElement(member) * std::max<UINT>(1, member.elements);
            }
        }
        return;
    }
    d3d9::ShaderRegisterRange range;
    range.registerSet = static_cast<std::uint8_t>(d.registerSet);
    range.blockType = d.type == D3DXPT_BOOL  ? d3d9::SHADER_BLOCK_BOOL
                      : d.type == D3DXPT_INT ? d3d9::SHADER_BLOCK_INT
                                             : d3d9::SHADER_BLOCK_FLOAT;
    range.firstRegister = static_cast<std::uint16_t>(first);
    range.registerCount =
        static_cast<std::uint16_t>(detail::RegistersPerElement(d) * std::max<UINT>(1, d.elements));
    // A register holds one column of a column-major matrix, thus as many components as there are
    // rows. A float4x3 uses 16 bytes per register by columns and 12 by rows.
    UINT components = d.parameterClass == D3DXPC_MATRIX_COLUMNS ? d.rows : d.columns;
    range.bytesPerRegister = static_cast<std::uint16_t>(4 * components);
    range.offset = offset;
    out.push_back(range);
}

// ---- Semantics

struct Semantic {
    std::uint8_t usage = 0;
    std::uint8_t index = 0;
};

// Splits a semantic into usage and index, ignoring case: "texcoord3" gives TEXCOORD and 3, "COLOR"
// gives index 0. On an unknown name, including an empty one, it returns false and leaves out
// untouched.
bool ParseSemantic(const std::string& text, Semantic& out) {
    std::string name = text;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) {
        --digits;
    }
    int index = 0;
    if (digits < name.size()) {
        // Two digits at most, which keeps stoi in range and the index within its 8 bits.
        if (name.size() - digits > 2) {
            return false;
        }
        index = std::stoi(name.substr(digits));
    }
    name.resize(digits);
    // Names are compared whole, so POSITIONT is not taken for POSITION. SV_POSITION is listed
    // because the preamble of a vertex shader renames POSITION to it.
    static const std::pair<const char*, std::uint8_t> USAGES[] = {
        {"POSITION", d3d9::SHADER_USAGE_POSITION},
        {"SV_POSITION", d3d9::SHADER_USAGE_POSITION},
        {"BLENDWEIGHT", d3d9::SHADER_USAGE_BLENDWEIGHT},
        {"BLENDINDICES", d3d9::SHADER_USAGE_BLENDINDICES},
        {"NORMAL", d3d9::SHADER_USAGE_NORMAL},
        {"PSIZE", d3d9::SHADER_USAGE_PSIZE},
        {"TEXCOORD", d3d9::SHADER_USAGE_TEXCOORD},
        {"TANGENT", d3d9::SHADER_USAGE_TANGENT},
        {"BINORMAL", d3d9::SHADER_USAGE_BINORMAL},
        {"TESSFACTOR", d3d9::SHADER_USAGE_TESSFACTOR},
        {"POSITIONT", d3d9::SHADER_USAGE_POSITIONT},
        {"COLOR", d3d9::SHADER_USAGE_COLOR},
        {"FOG", d3d9::SHADER_USAGE_FOG},
        {"DEPTH", d3d9::SHADER_USAGE_DEPTH},
        {"SAMPLE", d3d9::SHADER_USAGE_SAMPLE},
    };
    for (const auto& [usageName, usage] : USAGES) {
        if (name == usageName) {
            out.usage = usage;
            out.index = static_cast<std::uint8_t>(index);
            return true;
        }
    }
    return false;
}

// ---- Varyings

// Widens the float variables of one storage class (vertex outputs, pixel inputs, pixel COLORn
// outputs) of fewer than four components to vec4 in the SPIR-V, as the shader blob's form wants: a
// load takes the first components of the vec4, a store fills the missing ones from (0, 0, 0, 1).
// Built-ins, the point size, the depth output and a variable used other than by load, store or access chain
// keep their types; malformed code is left alone.
void WidenVariables(std::vector<std::uint32_t>& spirv, std::uint32_t storage) {
    // Works in two passes: the first only collects types, constants and candidate variables, the
    // second copies the module with the changed instructions. An early return therefore leaves
    // spirv as it was.
    constexpr std::size_t HEADER_WORDS = 5;
    constexpr std::uint32_t ONE = 0x3F800000u; // 1.0f
    if (spirv.size() < HEADER_WORDS) {
        return;
    }
    // Ids of instructions already in the module; 0 means not found, as SPIR-V ids start at 1.
    std::uint32_t floatType = 0, vec4Type = 0, vec4Pointer = 0, zero = 0, one = 0;
    std::size_t floatAt = 0, vec4At = 0;
    std::map<std::uint32_t, std::uint32_t> vectorSizes; // float vector type -> components
    std::map<std::uint32_t, std::uint32_t> pointees;    // pointer of the varyings' storage -> type
    std::map<std::uint32_t, std::uint32_t> narrow;      // varying -> components
    std::vector<std::uint32_t> kept;
    for (std::size_t at = HEADER_WORDS; at < spirv.size(); at += spirv[at] >> 16) {
        std::size_t count = spirv[at] >> 16;
        // The high half of the first word is the instruction's length. A length of 0 would make
        // the loop stand still, and one past the end would read outside the module.
        if (count == 0 || count > spirv.size() - at) {
            return;
        }
        const std::uint32_t* w = &spirv[at];
        switch (w[0] & 0xFFFF) {
            case spv::OpTypeFloat:
                // Only the 32-bit float type counts. SPIR-V defines a type before it is used, so
                // floatType is known by the time vectors and constants of it appear.
                if (count == 3 && w[2] == 32) {
                    floatType = w[1];
                    floatAt = at;
                }
                break;
            case spv::OpTypeVector:
                if (count == 4 && floatType != 0 && w[2] == floatType) {
                    vectorSizes[w[1]] = w[3];
                    if (w[3] == 4) {
                        vec4Type = w[1];
                        vec4At = at;
                    }
                }
                break;
            case spv::OpTypePointer:
                if (count == 4 && w[2] == storage) {
                    pointees[w[1]] = w[3];
                    if (vec4Type != 0 && w[3] == vec4Type) {
                        vec4Pointer = w[1];
                    }
                }
                break;
            case spv::OpConstant:
                if (count == 4 && floatType != 0 && w[1] == floatType) {
                    if (w[3] == 0) {
                        zero = w[2];
                    } else if (w[3] == ONE) {
                        one = w[2];
                    }
                }
                break;
            case spv::OpVariable:
                if (count >= 4 && w[3] == storage && pointees.count(w[1]) != 0) {
                    std::uint32_t type = pointees[w[1]];
                    // Types that are neither float nor a float vector, such as integers, matrices
                    // and arrays, look up as 0 components and are passed over by the test below.
                    std::uint32_t components = type == floatType ? 1 : vectorSizes[type];
                    if (components >= 1 && components < 4) {
                        narrow[w[2]] = components;
                    }
                }
                break;
            case spv::OpDecorate:
                if (count >= 3 && w[2] == spv::DecorationBuiltIn) {
                    // Decorations come before the variables in a module, so the ids are gathered
                    // here and removed from narrow after the scan.
                    kept.push_back(w[1]);
                }
                break;
            case spv::OpDecorateStringGOOGLE:
                if (count >= 4 && w[2] == spv::DecorationHlslSemanticGOOGLE) {
                    // A SPIR-V string is padded with zeros to whole words; the resize below cuts
                    // it at the first zero.
                    std::string semantic(reinterpret_cast<const char*>(w + 3), 4 * (count - 3));
                    semantic.resize(std::strlen(semantic.c_str()));
                    Semantic parsed;
                    if (ParseSemantic(semantic, parsed) && (parsed.usage == d3d9::SHADER_USAGE_PSIZE ||
                                                            parsed.usage == d3d9::SHADER_USAGE_DEPTH)) {
                        kept.push_back(w[1]);
                    }
                }
                break;
            case spv::OpCopyMemory:
            case spv::OpCopyMemorySized:
            case spv::OpCopyObject:
            case spv::OpFunctionCall:
            case spv::OpExtInst:
            case spv::OpPtrAccessChain:
            case spv::OpSelect:
            case spv::OpPhi:
                // Takes all operands, literals and result ids among them. Too many ids do no harm,
                // since erasing one that is not in narrow has no effect. Access chains are absent
                // from the list because a pointer to a component of a vec4 has the same type as
                // one to a component of a smaller vector.
                kept.insert(kept.end(), w + 1, w + count);
                break;
            default:
                break;
        }
    }
    for (std::uint32_t id : kept) {
        narrow.erase(id);
    }
    if (narrow.empty() || floatType == 0) {
        return;
    }

    // Word 3 of the header is the bound, one above the highest id in use, so new ids are taken
    // from there and the bound is raised at the end.
    std::uint32_t next = spirv[3];
    // New types and constants must follow what they refer to: those built on float go right after
    // the float type, and a pointer to an existing vec4 type right after that type.
    std::vector<std::uint32_t> afterFloat, afterVec4;
    bool newVec4 = vec4Type == 0;
    if (newVec4) {
        vec4Type = next++;
        afterFloat.insert(afterFloat.end(), {(4u << 16) | spv::OpTypeVector, vec4Type, floatType, 4});
    }
    if (vec4Pointer == 0) {
        vec4Pointer = next++;
        // If the vec4 type itself is new, its pointer goes into the same run, behind it.
        std::vector<std::uint32_t>& after = newVec4 ? afterFloat : afterVec4;
        after.insert(after.end(), {(4u << 16) | spv::OpTypePointer, vec4Pointer, storage, vec4Type});
    }
    auto constant = [&](std::uint32_t& id, std::uint32_t value) {
        // Adds the constant only if the module does not already have it.
        if (id == 0) {
            id = next++;
            afterFloat.insert(afterFloat.end(), {(4u << 16) | spv::OpConstant, floatType, id, value});
        }
    };
    constant(zero, 0);
    constant(one, ONE);

    std::vector<std::uint32_t> out(spirv.begin(), spirv.begin() + HEADER_WORDS);
    out.reserve(spirv.size() + 16 * narrow.size());
    for (std::size_t at = HEADER_WORDS; at < spirv.size(); at += spirv[at] >> 16) {
        std::size_t count = spirv[at] >> 16;
        std::vector<std::uint32_t> w(spirv.begin() + at, spirv.begin() + at + count);
        std::uint32_t op = w[0] & 0xFFFF;
        if (op == spv::OpVariable && narrow.count(w[2]) != 0) {
            // Only the pointer type changes; the variable keeps its id, so names, decorations and
            // access chains still refer to it.
            w[1] = vec4Pointer;
        } else if (op == spv::OpLoad && count >= 4 && narrow.count(w[3]) != 0) {
            // The load is redirected to a new id, and the following instruction yields the old
            // result id with the old type, so later uses need no change. For two components that
            // is a shuffle of 5 + 2 = 7 words picking components 0 and 1.
            std::uint32_t components = narrow[w[3]];
            std::uint32_t type = w[1], result = w[2], wide = next++;
            w[1] = vec4Type;
            w[2] = wide;
            out.insert(out.end(), w.begin(), w.end());
            if (components == 1) {
                w = {(5u << 16) | spv::OpCompositeExtract, type, result, wide, 0};
            } else {
                w = {((5 + components) << 16) | spv::OpVectorShuffle, type, result, wide, wide};
                for (std::uint32_t c = 0; c < components; ++c) {
                    w.push_back(c);
                }
            }
        } else if (op == spv::OpStore && count >= 3 && narrow.count(w[1]) != 0) {
            // The stored value is first built up to a vec4. A float2 gives an instruction of 8 - 2
            // = 6 words: its four leading words, then zero and one, making (x, y, 0, 1).
            std::uint32_t components = narrow[w[1]];
            std::uint32_t wide = next++;
            out.insert(out.end(),
                       {((8 - components) << 16) | spv::OpCompositeConstruct, vec4Type, wide, w[2]});
            for (std::uint32_t c = components; c < 4; ++c) {
                out.push_back(c == 3 ? one : zero);
            }
            w[2] = wide;
        }
        out.insert(out.end(), w.begin(), w.end());
        // Positions refer to the input module, so the insertions made in out do not disturb these
        // comparisons.
        if (at == floatAt) {
            out.insert(out.end(), afterFloat.begin(), afterFloat.end());
        }
        if (at == vec4At && !newVec4) {
            out.insert(out.end(), afterVec4.begin(), afterVec4.end());
        }
    }
    // A bound below the highest id would make the module invalid.
    out[3] = next;
    spirv = std::move(out);
}

// The front end makes a VPOS parameter declared `in` the built-in FragCoord of the declared type (a
// float2 one is code no driver takes, and none has the device's pixel centres); without `in` it is an
// input like any other. Such a variable becomes that input again, with a location of its own, so that
// every VPOS reaches the window inputs.
void UnmapPixelPositions(std::vector<std::uint32_t>& spirv) {
    // Scans the whole module before changing anything, because the semantic and the built-in
    // decoration of a variable can come in either order and the highest location is known only at
    // the end.
    constexpr std::size_t HEADER_WORDS = 5;
    std::vector<std::uint32_t> positions;
    std::vector<std::size_t> fragCoords; // the BuiltIn FragCoord decorations
    std::uint32_t nextLocation = 0;
    for (std::size_t at = HEADER_WORDS; at < spirv.size(); at += spirv[at] >> 16) {
        const std::size_t count = spirv[at] >> 16;
        if (count == 0 || at + count > spirv.size()) {
            return;
        }
        const std::uint32_t* w = &spirv[at];
        const std::uint32_t op = w[0] & 0xFFFF;
        if (op == spv::OpDecorate && count == 4 && w[2] == spv::DecorationBuiltIn &&
            w[3] == spv::BuiltInFragCoord) {
            fragCoords.push_back(at);
        } else if (op == spv::OpDecorate && count == 4 && w[2] == spv::DecorationLocation) {
            // Tracks one above the highest location of inputs and outputs alike, which cannot
            // collide with either.
            nextLocation = std::max(nextLocation, w[3] + 1);
        } else if (op == spv::OpDecorateStringGOOGLE && count >= 4 &&
                   w[2] == spv::DecorationHlslSemanticGOOGLE) {
            std::string semantic(reinterpret_cast<const char*>(w + 3), 4 * (count - 3));
            semantic.resize(std::strlen(semantic.c_str()));
            std::transform(semantic.begin(), semantic.end(), semantic.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            if (semantic == "VPOS") {
                positions.push_back(w[1]);
            }
        }
    }
    for (std::size_t at : fragCoords) {
        if (std::find(positions.begin(), positions.end(), spirv[at + 1]) != positions.end()) {
            // Both decorations are four words long with one operand, so the instruction is
            // rewritten in place and the positions in fragCoords stay valid.
            spirv[at + 2] = spv::DecorationLocation;
            spirv[at + 3] = nextLocation++;
        }
    }
}

// ---- The compile

class Compile {
public:
    // One object serves one compile: Run appends to errors, blob and entries and does not clear
    // them first.
    Compile(const Profile& profile, std::string target) : profile_(profile), target_(std::move(target)) {}

    // Fills blob and entries; false with the messages in errors_.
    bool Run(const std::string& source, const std::string& preamble, const char* entryPoint,
             ID3DXInclude* include);

    // Can hold warnings after a successful Run, so the result of Run, not this string, tells
    // whether the compile worked.
    std::string errors;
    d3d9::ShaderBlob blob;
    std::vector<ConstantEntry> entries;

private:
    // Returns false so that a caller can report and leave in a single return statement.
    bool Fail(const std::string& message) {
        errors += std::string(SOURCE_NAME) + ": error: " + message + "\n";
        return false;
    }
    bool Legalise(std::vector<std::uint32_t>& spirv);
    bool ReplaceWindowInputs(spirv_cross::CompilerGLSL& compiler);
    bool CrossCompile(std::vector<std::uint32_t> spirv, const Declarations& declarations);
    bool LayOutConstants(spirv_cross::CompilerGLSL& compiler, const spirv_cross::ShaderResources& resources,
                         const Declarations& declarations);
    bool AssignSemantics(spirv_cross::CompilerGLSL& compiler, const spirv_cross::ShaderResources& resources);

    Profile profile_;
    std::string target_;
    // The variables of blob.inputs and blob.outputs (gl_Position has none), for their GLSL names.
    std::vector<std::uint32_t> inputIds_, outputIds_;
    // Pixel inputs that the window gives, not the vertex shader: VPOS (false) and VFACE (true).
    std::vector<std::pair<std::uint32_t, bool>> windowInputs_;
};

bool Compile::Run(const std::string& source, const std::string& preamble, const char* entryPoint,
                  ID3DXInclude* include) {
    // glslang's set-up is per process, so call_once lets it run a single time even when several
    // threads compile their first shader together.
    static std::once_flag initialised;
    std::call_once(initialised, [] { glslang::InitializeProcess(); });

    glslang::TShader shader(profile_.stage);
    // glslang keeps the pointers it is given instead of copying the text, so these locals have to
    // live until the parse is over.
    const char* text = source.c_str();
    int length = static_cast<int>(source.size());
    const char* name = SOURCE_NAME;
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint(entryPoint);
    shader.setEnvInput(glslang::EShSourceHlsl, profile_.stage, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    auto messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules |
                                             EShMsgHlslLegalization);
    // Shared by both passes, since the texts recorded during preprocessing are what the parse
    // replays.
    IncludeBridge includer(include);
    {
        // Faults the front end crashes on, found in the preprocessed text.
        glslang::TShader preprocessor(profile_.stage);
        preprocessor.setStringsWithLengthsAndNames(&text, &length, &name, 1);
        preprocessor.setPreamble(preamble.c_str());
        preprocessor.setEntryPoint(entryPoint);
        preprocessor.setEnvInput(glslang::EShSourceHlsl, profile_.stage, glslang::EShClientOpenGL, 100);
        std::string preprocessed;
        // A source the preprocessor refuses is refused here: the front end would go on past the error.
        if (!preprocessor.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages,
                                     &preprocessed, includer)) {
            errors += TranslateLog(preprocessor.getInfoLog());
            // Fail supplies a message when the log gave none, so a failed compile is not left
            // without an explanation.
            return errors.empty() ? Fail("preprocessing failed") : false;
        }
        // An empty string means that no fault was found.
        std::string fault = detail::FindSourceFault(preprocessed, entryPoint);
        if (!fault.empty()) {
            return Fail(fault);
        }
        includer.Replay();
    }
    bool parsed = shader.parse(GetDefaultResources(), 100, false, messages, includer);
    // Taken even when the parse succeeds, so that warnings reach the caller.
    errors += TranslateLog(shader.getInfoLog());
    if (!parsed) {
        return false;
    }
    // Declared after the shader and thus destroyed before it, as glslang requires of a program and
    // the shaders added to it.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        errors += TranslateLog(program.getInfoLog());
        return false;
    }
    const glslang::TIntermediate* intermediate = program.getIntermediate(profile_.stage);
    if (intermediate == nullptr) {
        return Fail("no code generated");
    }
    Declarations declarations;
    // The type pointers collected here stay valid through CrossCompile, because shader and program
    // live until Run returns.
    CollectDeclarations(*intermediate, declarations);

    std::string unsupported = FindUnsupported(*intermediate);
    if (!unsupported.empty()) {
        return Fail(unsupported);
    }

    std::vector<std::uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = true; // legalised below, once the code is known to be well formed
    glslang::GlslangToSpv(*intermediate, spirv, &logger, &options);
    std::string spvMessages = logger.getAllMessages();
    // The generator can log missing functionality and still emit code, so an output that is not
    // empty does not prove success and the messages are searched too.
    if (spirv.empty() || spvMessages.find("Missing functionality") != std::string::npos) {
        // Fail adds its own newline, so trailing ones are removed to keep the message on one line.
        while (!spvMessages.empty() && spvMessages.back() == '\n') {
            spvMessages.pop_back();
        }
        return Fail((spirv.empty() ? "no code generated" : "not supported") +
                    (spvMessages.empty() ? std::string() : ": " + spvMessages));
    }
    if (profile_.stage == EShLangFragment) {
        // Has to come before the widening and AssignSemantics: both treat a built-in differently
        // from an input, and VPOS must arrive there as an input.
        UnmapPixelPositions(spirv);
    }
    if (!Legalise(spirv)) {
        return false;
    }
    if (profile_.stage == EShLangVertex) {
        // Vertex outputs and pixel inputs are both widened, so the two stages, compiled apart,
        // agree on vec4 varyings. Vertex inputs keep their declared types.
        WidenVariables(spirv, spv::StorageClassOutput);
    } else {
        WidenVariables(spirv, spv::StorageClassInput);
        WidenVariables(spirv, spv::StorageClassOutput); // COLORn
    }
    return CrossCompile(std::move(spirv), declarations);
}

// The legalisation that HLSL code needs (opaque values forwarded, functions inlined, dead code
// removed), run only on code the validator accepts as HLSL before legalisation: the passes are not
// written for malformed input.
bool Compile::Legalise(std::vector<std::uint32_t>& spirv) {
    std::string messages;
    // Keeps the first error only, the one closest to the cause. Lower levels are more severe in
    // SPIRV-Tools, so <= takes errors and worse and leaves out warnings.
    auto consumer = [&messages](spv_message_level_t level, const char*, const spv_position_t&,
                                const char* message) {
        if (level <= SPV_MSG_ERROR && messages.empty()) {
            messages = message;
        }
    };
    const spv_target_env env = SPV_ENV_OPENGL_4_5;
    spvtools::SpirvTools tools(env);
    tools.SetMessageConsumer(consumer);
    spvtools::ValidatorOptions before;
    // Accepts constructs that HLSL leaves before legalisation, such as opaque values held in
    // variables, which the check after the passes refuses.
    before.SetBeforeHlslLegalization(true);
    before.SetRelaxBlockLayout(true);
    if (!tools.Validate(spirv.data(), spirv.size(), before)) {
        return Fail("the code cannot be generated: " + messages);
    }
    spvtools::Optimizer optimizer(env);
    optimizer.SetMessageConsumer(consumer);
    // The order matters: discards are wrapped and early returns merged so that functions can be
    // inlined, then the emptied functions are dropped. After that, structures are split and loads
    // and stores forwarded, until a sampler passed through variables is used directly. Dead code
    // removal is repeated because each round of forwarding leaves more unused instructions.
    optimizer.RegisterPass(spvtools::CreateWrapOpKillPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateMergeReturnPass())
        .RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreateEliminateDeadFunctionsPass())
        .RegisterPass(spvtools::CreateScalarReplacementPass())
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateLocalMultiStoreElimPass())
        .RegisterPass(spvtools::CreateIfConversionPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateInterpolateFixupPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateCFGCleanupPass());
    spvtools::OptimizerOptions optimizerOptions;
    // The optimizer's own check would use default options; this function validates before and
    // after with the options it needs.
    optimizerOptions.set_run_validator(false);
    std::vector<std::uint32_t> legal;
    if (!optimizer.Run(spirv.data(), spirv.size(), &legal, optimizerOptions)) {
        return Fail("the code cannot be generated: " + messages);
    }
    spvtools::ValidatorOptions after;
    // The stricter check: without the allowance for code before legalisation, an opaque value the
    // passes could not forward is reported here.
    after.SetRelaxBlockLayout(true);
    if (!tools.Validate(legal.data(), legal.size(), after)) {
        return Fail("the code cannot be generated for this profile: " + messages);
    }
    // Replaced only once validation has passed; on failure the caller's module is unchanged.
    spirv = std::move(legal);
    return true;
}

// VPOS and VFACE become globals that main fills first: VPOS from gl_FragCoord with pixel centres on
// integer coordinates (the first row at the top, as the device draws), VFACE +1 for the faces the
// device takes as front faces and -1 for the others.
bool Compile::ReplaceWindowInputs(spirv_cross::CompilerGLSL& compiler) {
    // Edits the printed GLSL, so it has to run after compile() has filled blob.glsl, and it relies
    // on the unique names that AssignSemantics gave these variables. Vertex shaders have no window
    // inputs and pass through unchanged.
    std::string assignments;
    for (const auto& [id, face] : windowInputs_) {
        std::string name = compiler.get_name(id);
        const spirv_cross::SPIRType& type = compiler.get_type_from_variable(id);
        std::uint32_t size = type.vecsize;
        std::string typeName = size == 1 ? "float" : "vec" + std::to_string(size);
        // The match starts at the space before the type, so the two characters in front of it must
        // be "in". The leading space and the final semicolon keep a longer name from matching.
        std::size_t at = blob.glsl.find(" " + typeName + " " + name + ";");
        std::size_t lineStart = at == std::string::npos ? at : blob.glsl.rfind('\n', at);
        if (at == std::string::npos || at < 2 || lineStart == std::string::npos ||
            blob.glsl.compare(at - 2, 2, "in") != 0 || type.columns != 1) {
            return Fail("'" + std::string(face ? "VFACE" : "VPOS") + "': unexpected type");
        }
        std::size_t lineEnd = blob.glsl.find('\n', at);
        // Replaces the whole line, qualifiers included: "in vec4 kxFace12;" becomes the plain
        // global "vec4 kxFace12;", which main can assign.
        blob.glsl.replace(lineStart + 1, lineEnd - lineStart - 1, typeName + " " + name + ";");
        std::string value;
        if (face) {
            value = typeName + "(gl_FrontFacing ? 1.0 : -1.0)";
        } else {
            // Indexed by component count; the empty entry 0 only fills the place. Subtracting one
            // half turns the centre of the first pixel from 0.5 into 0.
            static const char* const POSITION[] = {"", "gl_FragCoord.x - 0.5", "gl_FragCoord.xy - vec2(0.5)",
                                                   "vec3(gl_FragCoord.xy - vec2(0.5), gl_FragCoord.z)",
                                                   "vec4(gl_FragCoord.xy - vec2(0.5), gl_FragCoord.zw)"};
            value = POSITION[std::min<std::uint32_t>(size, 4)];
        }
        assignments += "    " + name + " = " + value + ";\n";
    }
    if (assignments.empty()) {
        return true;
    }
    // Must match the text SPIRV-Cross prints for main character by character, line breaks
    // included.
    const std::string MAIN = "void main()\n{\n";
    std::size_t main = blob.glsl.find(MAIN);
    if (main == std::string::npos) {
        return Fail("no entry point in the generated code");
    }
    // Put in front of all other statements of main, so the globals are set before the shader reads
    // them.
    blob.glsl.insert(main + MAIN.size(), assignments);
    return true;
}

bool Compile::CrossCompile(std::vector<std::uint32_t> spirv, const Declarations& declarations) {
    try {
        spirv_cross::CompilerGLSL compiler(std::move(spirv));
        // Restricted to variables the entry point really uses, so unused samplers, inputs and
        // constants take no registers and do not appear in the tables.
        spirv_cross::ShaderResources resources =
            compiler.get_shader_resources(compiler.get_active_interface_variables());
        // Both set names, offsets, locations and built-ins on the compiler, which compile() then
        // prints; done later they would have no effect on the text.
        if (!LayOutConstants(compiler, resources, declarations) || !AssignSemantics(compiler, resources)) {
            return false;
        }
        spirv_cross::CompilerGLSL::Options options;
        options.version = 450;
        options.es = false;
        options.vulkan_semantics = false;
        compiler.set_common_options(options);
        blob.glsl = compiler.compile();
        if (!ReplaceWindowInputs(compiler)) {
            return false;
        }
        // The names as written, after the compile has renamed any that GLSL reserves.
        for (int direction = 0; direction < 2; ++direction) {
            std::vector<d3d9::ShaderSemantic>& list = direction == 0 ? blob.inputs : blob.outputs;
            const std::vector<std::uint32_t>& ids = direction == 0 ? inputIds_ : outputIds_;
            // The two lists run in parallel, except that a vertex shader's outputs end with a
            // position entry that has no variable; it lies beyond ids and gets no name.
            for (std::size_t i = 0; i < ids.size() && i < list.size(); ++i) {
                list[i].glslName = compiler.get_name(ids[i]);
            }
        }
    } catch (const std::exception& e) {
        // SPIRV-Cross reports what it cannot translate by throwing, which becomes an ordinary
        // compile error here.
        return Fail(e.what());
    }
    blob.stage = profile_.stage == EShLangVertex ? d3d9::SHADER_STAGE_VERTEX : d3d9::SHADER_STAGE_PIXEL;
    blob.majorVersion = static_cast<std::uint8_t>(profile_.major);
    blob.minorVersion = static_cast<std::uint8_t>(profile_.minor);
    // Needs the entries that LayOutConstants filled with their assigned registers.
    blob.constantTable = detail::BuildConstantTableBytes(entries, profile_.version, target_);
    return true;
}

bool Compile::LayOutConstants(spirv_cross::CompilerGLSL& compiler,
                              const spirv_cross::ShaderResources& resources,
                              const Declarations& declarations) {
    // Describes the used constants and samplers, lets AllocateRegisters place them, then fixes the
    // byte layout of the block and records which registers feed which bytes. decls and sources
    // grow together, and entries is later read with the same index as sources.
    std::vector<ConstantDecl> decls;
    // Per declaration: block member index, or -1 - sampler resource index.
    std::vector<int> sources;

    const spirv_cross::Resource* block = nullptr;
    // HLSL globals share a single block, so a second one comes from a cbuffer in the source.
    for (const spirv_cross::Resource& ub : resources.uniform_buffers) {
        if (block != nullptr) {
            return Fail("constant buffers are not supported by shader model 3.0 and below");
        }
        block = &ub;
    }
    const spirv_cross::SPIRType* blockType =
        block != nullptr ? &compiler.get_type(block->base_type_id) : nullptr;
    // Members the shader does not read get no declaration and no register, but they still take up
    // space in the block below.
    std::vector<bool> active;
    if (block != nullptr) {
        active.assign(blockType->member_types.size(), false);
        for (const spirv_cross::BufferRange& range : compiler.get_active_buffer_ranges(block->id)) {
            if (range.index < active.size()) {
                active[range.index] = true;
            }
        }
        for (std::size_t i = 0; i < blockType->member_types.size(); ++i) {
            std::string name = compiler.get_member_name(block->base_type_id, static_cast<std::uint32_t>(i));
            if (!active[i]) {
                continue;
            }
            const DeclaredGlobal* declared = nullptr;
            // Matched by name; without a match the constant is treated as having no explicit
            // register and no known bool type.
            for (const DeclaredGlobal& g : declarations.members) {
                if (g.name == name) {
                    declared = &g;
                }
            }
            ConstantDecl d;
            d.name = std::find(declarations.entryUniforms.begin(), declarations.entryUniforms.end(), name) !=
                             declarations.entryUniforms.end()
                         ? "$" + name
                         : name;
            // The decoration means the opposite of its name here: since HLSL rows became SPIR-V
            // columns, RowMajor marks a matrix that is column-major in HLSL.
            bool columnMajor = compiler.has_member_decoration(
                block->base_type_id, static_cast<std::uint32_t>(i), spv::DecorationRowMajor);
            std::string error;
            if (!DescribeConstant(compiler, blockType->member_types[i], columnMajor,
                                  declared != nullptr ? declared->type : nullptr, profile_.limits.boolean > 0,
                                  d, error)) {
                return Fail(error);
            }
            // Structures get their inner layout now, because the size calculation and AddRanges
            // further down read these decorations.
            if (d.parameterClass == D3DXPC_STRUCT) {
                std::uint32_t align = 0;
                LayOutStd140(compiler, blockType->member_types[i], false, align);
            }
            // The register came from a block offset, which stands for a c register, so a bool
            // placed in the b registers does not take it over.
            d.explicitRegister =
                declared != nullptr && d.registerSet == D3DXRS_FLOAT4 ? declared->explicitRegister : -1;
            decls.push_back(d);
            sources.push_back(static_cast<int>(i));
        }
    }
    // The outer loop follows the source, so samplers are handed to the allocator in declaration
    // order. One the shader does not use matches no resource and is left out.
    for (const DeclaredGlobal& g : declarations.samplers) {
        for (std::size_t r = 0; r < resources.sampled_images.size(); ++r) {
            const spirv_cross::Resource& image = resources.sampled_images[r];
            if (compiler.get_name(image.id) != g.name) {
                continue;
            }
            const spirv_cross::SPIRType& type = compiler.get_type(image.type_id);
            if (!type.array.empty()) {
                return Fail("'" + g.name + "': sampler arrays are not supported");
            }
            ConstantDecl d;
            d.name = g.name;
            d.registerSet = D3DXRS_SAMPLER;
            d.parameterClass = D3DXPC_OBJECT;
            switch (type.image.dim) {
                case spv::Dim1D:
                    d.type = D3DXPT_SAMPLER1D;
                    break;
                case spv::Dim3D:
                    d.type = D3DXPT_SAMPLER3D;
                    break;
                case spv::DimCube:
                    d.type = D3DXPT_SAMPLERCUBE;
                    break;
                default:
                    d.type = D3DXPT_SAMPLER2D;
                    break;
            }
            d.explicitRegister = g.explicitRegister;
            decls.push_back(d);
            // Negative values mark samplers: resource 0 is stored as -1 and resource 2 as -3, and
            // -1 - (-3) gives 2 again. Block members keep their index, 0 or above.
            sources.push_back(-1 - static_cast<int>(r));
        }
    }
    std::string allocationError;
    // Fails when the constants do not fit the profile's limits or their registers cannot be
    // granted, with the reason in allocationError.
    if (!detail::AllocateRegisters(decls, profile_.limits, entries, allocationError)) {
        return Fail(allocationError);
    }

    // The block: every member on a 16-byte boundary in declaration order (so the offsets rise, as GLSL
    // wants), float registers first in the table of ranges, then bool registers.
    if (block != nullptr) {
        // Covers all members, used or not. Sizes 12, 64 and 4 give the offsets 0, 16 and 80 and a
        // block of 96 bytes.
        std::vector<std::uint32_t> offsets(blockType->member_types.size());
        std::uint32_t end = 0;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            offsets[i] = end;
            std::size_t size =
                compiler.get_declared_struct_member_size(*blockType, static_cast<std::uint32_t>(i));
            end += static_cast<std::uint32_t>((size + 15) / 16 * 16);
        }
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            compiler.set_member_decoration(block->base_type_id, static_cast<std::uint32_t>(i),
                                           spv::DecorationOffset, offsets[i]);
        }
        const char* blockName =
            profile_.stage == EShLangVertex ? d3d9::VERTEX_CONSTANT_BLOCK : d3d9::PIXEL_CONSTANT_BLOCK;
        compiler.set_name(block->base_type_id, blockName);
        // The instance gets its own name, as it must differ from that of the block; GLSL then
        // prints members as instance.member.
        compiler.set_name(block->id, std::string(blockName) + "_");
        // Without a binding in the GLSL, the block is identified by its name, which is also stored
        // in the blob.
        compiler.unset_decoration(block->id, spv::DecorationBinding);
        compiler.unset_decoration(block->id, spv::DecorationDescriptorSet);
        blob.constantBlockName = blockName;
        blob.constantBlockSize = end;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            // Samplers take no room in the block; the loop after this one handles them.
            if (sources[e] < 0) {
                continue;
            }
            auto member = static_cast<std::uint32_t>(sources[e]);
            const ConstantDecl& d = entries[e].decl;
            if (d.parameterClass == D3DXPC_STRUCT) {
                AddRanges(compiler, blockType->member_types[member], d, offsets[member],
                          entries[e].registerIndex, blob.constants);
                continue;
            }
            const spirv_cross::SPIRType& type = compiler.get_type(blockType->member_types[member]);
            // An array can be described by one range only if its elements follow each other in
            // whole registers: a float4x4 array with 4 registers per element needs a stride of 64.
            UINT per = detail::RegistersPerElement(d);
            if (!type.array.empty() &&
                compiler.get_decoration(type.self, spv::DecorationArrayStride) != 16 * per &&
                compiler.has_decoration(type.self, spv::DecorationArrayStride)) {
                return Fail("'" + d.name + "': unexpected array layout");
            }
            d3d9::ShaderRegisterRange range;
            range.registerSet = static_cast<std::uint8_t>(d.registerSet);
            range.blockType = d.type == D3DXPT_BOOL  ? d3d9::SHADER_BLOCK_BOOL
                              : d.type == D3DXPT_INT ? d3d9::SHADER_BLOCK_INT
                                                     : d3d9::SHADER_BLOCK_FLOAT;
            range.firstRegister = static_cast<std::uint16_t>(entries[e].registerIndex);
            range.registerCount = static_cast<std::uint16_t>(entries[e].registerCount);
            UINT components = d.parameterClass == D3DXPC_MATRIX_COLUMNS ? d.rows
                              : d.parameterClass == D3DXPC_MATRIX_ROWS  ? d.columns
                                                                        : d.columns;
            // The bytes used of each 16-byte register: 12 for a float3, 16 for each column of a
            // column-major float4x3.
            range.bytesPerRegister = static_cast<std::uint16_t>(4 * components);
            range.offset = offsets[member];
            blob.constants.push_back(range);
        }
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (sources[e] >= 0) {
            continue;
        }
        const spirv_cross::Resource& image =
            resources.sampled_images[static_cast<std::size_t>(-1 - sources[e])];
        d3d9::ShaderSampler sampler;
        // The name carries the register, so register 3 is "kxSampler3" in the GLSL; renaming
        // before compile() makes the text use it.
        sampler.glslName = "kxSampler" + std::to_string(entries[e].registerIndex);
        sampler.registerIndex = static_cast<std::uint16_t>(entries[e].registerIndex);
        sampler.samplerType = static_cast<std::uint8_t>(entries[e].decl.type);
        compiler.set_name(image.id, sampler.glslName);
        compiler.unset_decoration(image.id, spv::DecorationBinding);
        compiler.unset_decoration(image.id, spv::DecorationDescriptorSet);
        blob.samplers.push_back(sampler);
    }
    return true;
}

bool Compile::AssignSemantics(spirv_cross::CompilerGLSL& compiler,
                              const spirv_cross::ShaderResources& resources) {
    // Gives each stage variable a location or built-in and lists it in the blob with its semantic.
    // inputIds_ and outputIds_ grow in step with the blob's lists, so that CrossCompile can add
    // the GLSL names later.
    bool vertex = profile_.stage == EShLangVertex;
    int nextAttribute = 0;
    for (int direction = 0; direction < 2; ++direction) {
        bool input = direction == 0;
        const auto& list = input ? resources.stage_inputs : resources.stage_outputs;
        for (const spirv_cross::Resource& variable : list) {
            std::string text = compiler.get_decoration_string(variable.id, spv::DecorationHlslSemanticGOOGLE);
            std::string upper = text;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            if (!vertex && input && (upper == "VPOS" || upper == "VFACE")) {
                if (profile_.major < 3) {
                    return Fail("'" + text + "' needs ps_3_0");
                }
                bool face = upper == "VFACE";
                compiler.unset_decoration(variable.id, spv::DecorationLocation);
                // The id makes the name unique, which the text search in ReplaceWindowInputs
                // depends on. These inputs are not added to blob.inputs, as no vertex shader
                // output feeds them.
                compiler.set_name(variable.id, (face ? "kxFace" : "kxPixelPosition") +
                                                   std::to_string(std::uint32_t(variable.id)));
                windowInputs_.emplace_back(variable.id, face);
                continue;
            }
            Semantic semantic;
            // A variable without a semantic yields an empty string and is refused here as well.
            if (!ParseSemantic(text, semantic)) {
                return Fail("'" + variable.name + "': unknown semantic '" + text + "'");
            }
            if (vertex && !input && semantic.usage == d3d9::SHADER_USAGE_PSIZE) {
                // The point size is gl_PointSize, not a varying.
                compiler.unset_decoration(variable.id, spv::DecorationLocation);
                // gl_PointSize is a float, which is why WidenVariables leaves a PSIZE variable at
                // its declared type. The same holds for DEPTH below.
                compiler.set_decoration(variable.id, spv::DecorationBuiltIn, spv::BuiltInPointSize);
                continue;
            }
            if (!vertex && !input && semantic.usage == d3d9::SHADER_USAGE_DEPTH && semantic.index == 0) {
                compiler.unset_decoration(variable.id, spv::DecorationLocation);
                compiler.set_decoration(variable.id, spv::DecorationBuiltIn, spv::BuiltInFragDepth);
                continue;
            }
            int location = -1;
            if (vertex && input) {
                // Attributes are numbered in the order of the list, and a matrix takes one
                // location per vector: a float4x4 at location 0 moves the next input to 4.
                location = nextAttribute;
                const spirv_cross::SPIRType& type = compiler.get_type(variable.type_id);
                nextAttribute += static_cast<int>(std::max(1u, type.columns));
            } else if (!vertex && !input) {
                // COLOR0 to COLOR3 are the colour outputs, and the index is the location. DEPTH0
                // was handled above; any other semantic is an error.
                if (semantic.usage != d3d9::SHADER_USAGE_COLOR || semantic.index > 3) {
                    return Fail("'" + text + "' is not a pixel shader output");
                }
                location = semantic.index;
            } else {
                // The location depends on usage and index alone, so a vertex and a pixel shader
                // compiled separately meet at the same one. A negative result means the semantic
                // has no slot.
                location = d3d9::VaryingLocation(semantic.usage, semantic.index);
                if (location < 0) {
                    return Fail("'" + text + "' cannot pass from the vertex to the pixel shader");
                }
            }
            compiler.set_decoration(variable.id, spv::DecorationLocation,
                                    static_cast<std::uint32_t>(location));
            if (compiler.get_name(variable.id).empty()) {
                compiler.set_name(variable.id, "kxVarying" + std::to_string(std::uint32_t(variable.id)));
            }
            // A matrix vertex input takes one register per row, of consecutive usage indices.
            std::uint32_t rows =
                vertex && input ? std::max(1u, compiler.get_type(variable.type_id).columns) : 1;
            // A float4x4 with BLENDWEIGHT1 at location 2 is listed as indices 1 to 4 at locations
            // 2 to 5. The same id is stored for each row, so all rows later get the same GLSL
            // name.
            for (std::uint32_t row = 0; row < rows; ++row) {
                d3d9::ShaderSemantic s;
                s.usage = semantic.usage;
                s.usageIndex = static_cast<std::uint8_t>(semantic.index + row);
                s.location = static_cast<std::int16_t>(location + static_cast<int>(row));
                (input ? blob.inputs : blob.outputs).push_back(s);
                (input ? inputIds_ : outputIds_).push_back(variable.id);
            }
        }
    }
    if (vertex) {
        // The POSITION output is gl_Position (see the preamble of D3DXCompileShader).
        d3d9::ShaderSemantic position;
        // Added last, after the outputs that have ids, so the positions in outputIds_ and
        // blob.outputs keep matching. Location -1 says that it uses no varying slot.
        position.usage = d3d9::SHADER_USAGE_POSITION;
        position.location = -1;
        blob.outputs.push_back(position);
    }
    return true;
}

template <typename T>
void SetOut(T** out, T* value) {
    // Passes the caller's reference on through out, or releases the object when the caller did not
    // ask for it; either way value must not be used afterwards.
    if (out != nullptr) {
        *out = value;
    } else if (value != nullptr) {
        value->Release();
    }
}

} // namespace

HRESULT D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable) {
    // A flag outside this set makes the call fail. Of those accepted, row-major packing is the one
    // that changes the compile; column-major is looked at only to refuse both together.
    constexpr DWORD KNOWN_FLAGS = D3DXSHADER_DEBUG | D3DXSHADER_SKIPVALIDATION | D3DXSHADER_SKIPOPTIMIZATION |
                                  D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_PACKMATRIX_COLUMNMAJOR |
                                  D3DXSHADER_PARTIALPRECISION | D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT |
                                  D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT | D3DXSHADER_NO_PRESHADER |
                                  D3DXSHADER_AVOID_FLOW_CONTROL | D3DXSHADER_PREFER_FLOW_CONTROL |
                                  D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY | D3DXSHADER_IEEE_STRICTNESS |
                                  D3DXSHADER_OPTIMIZATION_LEVEL2 | D3DXSHADER_USE_LEGACY_D3DX9_31_DLL;
    // Cleared before the first return, so that a failing call leaves null pointers and not old
    // values the caller might release.
    for (void** out : {reinterpret_cast<void**>(shader), reinterpret_cast<void**>(errorMsgs),
                       reinterpret_cast<void**>(constantTable)}) {
        if (out != nullptr) {
            *out = nullptr;
        }
    }
    // Asking for both packings at once contradicts itself and is refused.
    const DWORD packing = D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_PACKMATRIX_COLUMNMAJOR;
    if (srcData == nullptr || functionName == nullptr || profile == nullptr || (flags & ~KNOWN_FLAGS) != 0 ||
        (flags & packing) == packing) {
        return d3d9::D3DERR_INVALIDCALL;
    }
    try {
        Profile parsed;
        if (!ParseProfile(profile, parsed)) {
            std::string text = std::string(SOURCE_NAME) + ": error: invalid profile '" + profile + "'\n";
            // The size includes the terminating zero, so the caller can read the buffer as a C
            // string.
            SetOut(errorMsgs, detail::CreateBufferFrom(text.c_str(), text.size() + 1));
            return d3d9::E_FAIL;
        }
        std::string source(srcData, srcDataLen);
        // Callers may count the terminating zero in srcDataLen; the front end would see it as a
        // character of the source.
        while (!source.empty() && source.back() == '\0') {
            source.pop_back();
        }
        source = detail::PrepareShaderSource(source);
        // The preprocessor wants a newline after a directive on the last line.
        if (!source.empty() && source.back() != '\n') {
            source += '\n';
        }
        std::string preamble;
        if ((flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0) {
            preamble += "#pragma pack_matrix(row_major)\n";
        }
        if (parsed.stage == EShLangVertex) {
            // Turns the POSITION output of a vertex shader into the system value, which ends up as
            // gl_Position. An input with POSITION is renamed too, and ParseSemantic maps
            // SV_POSITION back to the same usage.
            preamble += "#define POSITION SV_Position\n#define POSITION0 SV_Position\n";
        }
        // The list ends at an entry with a null name. A null definition defines the macro as
        // empty.
        for (const D3DXMACRO* m = defines; m != nullptr && m->Name != nullptr; ++m) {
            preamble += std::string("#define ") + m->Name + " " +
                        (m->Definition != nullptr ? m->Definition : "") + "\n";
        }
        Compile compile(parsed, profile);
        bool ok = compile.Run(source, preamble, functionName, include);
        // Done before looking at ok, so warnings of a successful compile are handed out too.
        if (!compile.errors.empty()) {
            SetOut(errorMsgs, detail::CreateBufferFrom(compile.errors.c_str(), compile.errors.size() + 1));
        }
        if (!ok) {
            return d3d9::E_FAIL;
        }
        std::vector<std::uint8_t> bytes = compile.blob.Serialize();
        ID3DXBuffer* code = detail::CreateBufferFrom(bytes.data(), bytes.size());
        ID3DXConstantTable* table =
            detail::CreateConstantTable(compile.blob.constantTable.data(), compile.blob.constantTable.size());
        // Either creation may have failed alone. SetOut with a null target releases the one that
        // exists and ignores the null one; the template argument is spelled out because nullptr
        // gives nothing to deduce it from.
        if (code == nullptr || table == nullptr) {
            SetOut<ID3DXBuffer>(nullptr, code);
            SetOut<ID3DXConstantTable>(nullptr, table);
            return d3d9::E_OUTOFMEMORY;
        }
        SetOut(shader, code);
        SetOut(constantTable, table);
        return d3d9::S_OK;
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
}

} // namespace d3dx
