// The shader compiler: the caches, the sources with their COMPILE_TARGET rule and include handler, and
// ShaderDefinition::CompileVertexShader and CompilePixelShader.

#include "render/shaders/ShaderCompiler.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/FixedVertexShader.h"
#include "render/shaders/ShaderDefinition.h"
#include "render/shaders/TextureStageSet.h"

#include <algorithm>
#include <memory>
#include <string>

using namespace d3d9;

namespace {

// The marker of a source's own profile, and where the profile starts after it.
constexpr char16_t COMPILE_TARGET_MARKER[] = u"#define COMPILE_TARGET";
// The marker is 22 characters long, so 23 also skips the one separator after it. In "#define
// COMPILE_TARGET vs_1_1" the six characters from there are "vs_1_1". A second space before the
// profile would shift it out of place.
constexpr int PROFILE_OFFSET = 23;
constexpr int PROFILE_LENGTH = 6;
constexpr HRESULT INCLUDE_NOT_READ = 1;

// Linear search by file name and define list. Names and values are compared ignoring case but
// position by position, so the same defines in another order count as a different shader. A hit
// already includes a new reference for the caller, who gives it back through ReleaseVertexShader
// or ReleasePixelShader.
template <class Shader>
Shader* FindCached(std::vector<Shader*>& cache, const WString& path,
                   const std::vector<ShaderDefine>& defines) {
    for (Shader* shader : cache) {
        if (!EqualsNoCase(shader->name, path) || shader->ShaderDefines.size() != defines.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < defines.size() && same; ++i) {
            same = EqualsNoCase(shader->ShaderDefines[i].name, defines[i].name) &&
                   EqualsNoCase(shader->ShaderDefines[i].value, defines[i].value);
        }
        if (same) {
            ++shader->referenceCount;
            return shader;
        }
    }
    return nullptr;
}

// Counts down while other holders remain. The last reference takes the pointer out of the cache
// before the delete, so that a later FindCached cannot hand out a deleted shader.
template <class Shader>
void Release(std::vector<Shader*>& cache, Shader* shader) {
    if (shader == nullptr) {
        return;
    }
    if (shader->referenceCount > 1) {
        --shader->referenceCount;
        return;
    }
    const auto found = std::find(cache.begin(), cache.end(), shader);
    if (found != cache.end()) {
        cache.erase(found);
    }
    delete shader;
}

// Enters a new shader with a count of 1, which is the caller's reference and not one held by the
// cache. The defines stored here are what FindCached later compares with.
template <class Shader>
Shader* Cache(std::vector<Shader*>& cache, Shader* shader, const std::vector<ShaderDefine>& defines) {
    shader->ShaderDefines = defines;
    shader->referenceCount = 1;
    cache.push_back(shader);
    return shader;
}

// The D3DX macros of a define list: narrow copies, closed by a pair of nulls. The copies live as long
// as this object.
class MacroList {
public:
    explicit MacroList(const std::vector<ShaderDefine>& defines) {
        for (const ShaderDefine& define : defines) {
            texts.push_back(ToNarrow(define.name));
            texts.push_back(ToNarrow(define.value));
        }
        // The pointers are taken in a second loop, once texts has stopped growing. Growth can move
        // the strings, and the c_str pointers taken earlier would then dangle. Two defines give
        // four texts and three macros, the last being the closing null pair.
        for (std::size_t i = 0; i < texts.size(); i += 2) {
            macros.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        }
        macros.push_back({nullptr, nullptr});
    }
    const d3dx::D3DXMACRO* Data() const { return macros.data(); }

private:
    std::vector<std::string> texts;
    std::vector<d3dx::D3DXMACRO> macros;
};

// The buffers of one D3DXCompileShader call, released together.
struct CompileOutput {
    // Runs when the compile function returns, on its failure paths too. The shader constructors
    // get the table while it is still held here, so what they need from it must be copied or
    // referenced before they return.
    ~CompileOutput() {
        for (d3dx::ID3DXBuffer* buffer :
             {static_cast<d3dx::ID3DXBuffer*>(code), errors, static_cast<d3dx::ID3DXBuffer*>(table)}) {
            if (buffer != nullptr) {
                buffer->Release();
            }
        }
    }
    d3dx::ID3DXBuffer* code = nullptr;
    d3dx::ID3DXBuffer* errors = nullptr;
    d3dx::ID3DXConstantTable* table = nullptr;
};

// The global defines come first, then the caller's. This list goes to the compiler, while the
// cache key stays the caller's own list.
std::vector<ShaderDefine> WithGlobalDefines(const std::vector<ShaderDefine>& defines) {
    std::vector<ShaderDefine> full = GlobalShaderDefines();
    full.insert(full.end(), defines.begin(), defines.end());
    return full;
}

// The macros and the narrow profile are locals because D3DX reads them by pointer during the call.
// The source is passed a second time as the include handler, so its Open and Close run inside this
// call. On failure the output may still hold error messages, which the caller logs.
bool Compile(ShaderSource& source, const std::vector<ShaderDefine>& fullDefines, CompileOutput& output) {
    const MacroList macros(fullDefines);
    const std::string profile = ToNarrow(source.profile);
    const HRESULT result = d3dx::D3DXCompileShader(source.text.data(), static_cast<UINT>(source.text.size()),
                                                   macros.Data(), &source, "main", profile.c_str(), 0,
                                                   &output.code, &output.errors, &output.table);
    return SUCCEEDED(result) && output.code != nullptr;
}

// The compiler's messages as one log line, never used as a format.
void LogErrors(d3dx::ID3DXBuffer* errors) {
    const auto* bytes = static_cast<const char*>(errors->GetBufferPointer());
    const DWORD size = errors->GetBufferSize();
    DWORD length = 0;
    // Stops at the first zero byte or at the buffer's size, whichever comes first, so the text
    // need not be terminated. A null pointer gives an empty line.
    while (bytes != nullptr && length < size && bytes[length] != '\0') {
        ++length;
    }
    GetLogger()->Write(0, WidenChars(bytes != nullptr ? bytes : "", static_cast<int>(length)));
}

} // namespace

// The list is created on the first call, so code that runs during static initialisation can use it
// as well. It holds plain pointers; the deleting is done in Release.
std::vector<VertexShader*>& VertexShaderCache() {
    static std::vector<VertexShader*> cache;
    return cache;
}

std::vector<PixelShader*>& PixelShaderCache() {
    static std::vector<PixelShader*> cache;
    return cache;
}

void ReleaseVertexShader(VertexShader* shader) {
    Release(VertexShaderCache(), shader);
}

void ReleasePixelShader(PixelShader* shader) {
    Release(PixelShaderCache(), shader);
}

// ---- Sources -------------------------------------------------------------------------------------

ShaderSource::ShaderSource(const WString& sourcePath, const WString& defaultProfile)
    : profile(defaultProfile), path(sourcePath) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    // A negative size leaves the text empty, which the compile functions take as a failure. A file
    // of size 0 still gives one zero byte and so goes on to the compiler.
    if (stream->size >= 0) {
        text.assign(static_cast<std::size_t>(stream->size) + 1, '\0');
        const std::int32_t read = stream->Read(text.data(), stream->size);
        // A short read drops the unread tail: 60 bytes read out of 100 leave 61 with the closing
        // zero. A negative result counts as 0 bytes and leaves just the zero.
        if (read < stream->size) {
            text.resize(static_cast<std::size_t>(std::max(read, 0)) + 1);
        }
        text.back() = '\0';
    }
    if (text.empty()) {
        return;
    }
    // The search runs on the raw text before any preprocessing, so a marker inside a comment or an
    // inactive #if block counts too. Markers in included files are not seen. The first one found
    // decides.
    const WString wide = WidenString(text.data());
    const WString marker = COMPILE_TARGET_MARKER;
    const int at = FindNthNoCase(wide + u" ", marker, 1);
    // A position at or past the end of the text means there is no marker, and the default profile
    // stays.
    if (at >= static_cast<int>(wide.size())) {
        return;
    }
    // A line that ends early gives a shorter profile; the version digits are only rewritten where the
    // profile has them.
    profile = Substring(wide, at + PROFILE_OFFSET, PROFILE_LENGTH);
    // The digits sit at positions 3 and 5. For "ps_1_4" this reads 1 and 4, makes 14, and writes
    // '1' and '4' back to the same places. A minor position that reads as 0 ends up as the
    // character 0.
    const int major = ToInt(profile, 3);
    const int minor = ToInt(profile, 5);
    const int version = major * 10 + minor;
    if (profile.size() > 3) {
        profile[3] = static_cast<char16_t>(u'0' + version / 10);
    }
    if (profile.size() > 5) {
        profile[5] = static_cast<char16_t>(u'0' + version % 10);
    }
}

HRESULT ShaderSource::Open(d3dx::D3DXINCLUDE_TYPE, d3dx::LPCSTR fileName, d3dx::LPCVOID,
                           d3dx::LPCVOID* outData, UINT* outBytes) {
    // Both outputs are cleared first, so the early returns below hand out neither a buffer nor a
    // size.
    if (outData != nullptr) {
        *outData = nullptr;
    }
    if (outBytes != nullptr) {
        *outBytes = 0;
    }
    const WString name = WidenString(fileName != nullptr ? fileName : "");
    const WString found = ShaderFactory().FindFile(name, true);
    if (found.empty()) {
        LogPrintf("kxShaderCompiler: %s is not found while compiling %s", name, path);
        return INCLUDE_NOT_READ;
    }
    std::unique_ptr<ReadStream> stream(OpenFile(found));
    if (stream->size < 0 || outData == nullptr || outBytes == nullptr) {
        return INCLUDE_NOT_READ;
    }
    const auto size = static_cast<std::size_t>(stream->size);
    // D3DX holds this buffer until it calls Close, which must free it with delete[] as an array of
    // char. The extra byte leaves room for a closing zero that is not counted in outBytes.
    auto* buffer = new char[size + 1]();
    const std::int32_t read = stream->Read(buffer, stream->size);
    // The count reported is what was really read, not the stream's size; a failed read counts as 0
    // bytes.
    const std::size_t bytes = read > 0 ? static_cast<std::size_t>(read) : 0;
    buffer[bytes] = '\0';
    *outData = buffer;
    *outBytes = static_cast<UINT>(bytes);
    return S_OK;
}

HRESULT ShaderSource::Close(d3dx::LPCVOID data) {
    delete[] static_cast<const char*>(data);
    return S_OK;
}

// ---- Compiling -----------------------------------------------------------------------------------

VertexShader* ShaderDefinition::CompileVertexShader(const WString& path,
                                                    const std::vector<ShaderDefine>& defines) {
    std::vector<VertexShader*>& cache = VertexShaderCache();
    // The cache is asked before the device is checked, so a shader that is already loaded can be
    // shared even by a definition without a device.
    if (VertexShader* cached = FindCached(cache, path, defines)) {
        return cached;
    }
    if (device == nullptr) {
        return nullptr;
    }
    // These files describe fixed-function state, so no profile, source text or D3DX compile is
    // involved.
    if (EndsWithNoCase(path, u"KXLS")) {
        return Cache<VertexShader>(cache, new FixedVertexShader(device, path), {});
    }
    ShaderSource source(path, device->vertexShaderProfile);
    if (source.text.empty()) {
        return nullptr;
    }
    CompileOutput output;
    if (!Compile(source, WithGlobalDefines(defines), output)) {
        LogPrintf("ShaderFactory: Error compiling vertex shader ^1%s: ", path);
        if (output.errors != nullptr) {
            LogErrors(output.errors);
        } else {
            LogPrintf("No error messages");
        }
        return nullptr;
    }
    IDirect3DVertexShader9* native = nullptr;
    // A missing native device or a failed creation returns null without a log line, unlike a
    // compile error. Nothing has been cached by then, so the next request tries again.
    if (device->device == nullptr ||
        FAILED(device->device->CreateVertexShader(static_cast<const DWORD*>(output.code->GetBufferPointer()),
                                                  &native))) {
        return nullptr;
    }
    return Cache<VertexShader>(cache, new CompiledVertexShader(device, path, native, output.table), defines);
}

PixelShader* ShaderDefinition::CompilePixelShader(const WString& path,
                                                  const std::vector<ShaderDefine>& defines) {
    std::vector<PixelShader*>& cache = PixelShaderCache();
    if (PixelShader* cached = FindCached(cache, path, defines)) {
        return cached;
    }
    if (device == nullptr) {
        return nullptr;
    }
    if (EndsWithNoCase(path, u"KXLS")) {
        auto* stages = new TextureStageSet(device, path);
        // The check comes before caching, so a stage set the device cannot run is deleted here and
        // no later lookup can find it.
        if (!stages->FitsDevice()) {
            delete stages;
            return nullptr;
        }
        return Cache<PixelShader>(cache, stages, {});
    }
    // Level 0 ends the compiled path. The stage-set branch stands above this check, so those files
    // still work at that level.
    const std::int32_t level = device->pixelShaderLevel;
    if (level == 0) {
        return nullptr;
    }
    WString profile = device->pixelShaderProfile;
    // Only the define's name matters, not its value, and the last match sets the profile. The
    // level checks act at once, however: on a level 14 device PS20 followed by PS11 returns null,
    // although PS11 alone would give ps_1_1.
    for (const ShaderDefine& define : defines) {
        if (EqualsNoCase(define.name, u"PS11")) {
            profile = u"ps_1_1";
        } else if (EqualsNoCase(define.name, u"PS14")) {
            profile = u"ps_1_4";
            if (level < 14) {
                return nullptr;
            }
        } else if (EqualsNoCase(define.name, u"PS20")) {
            profile = u"ps_2_0";
            if (level < 20) {
                return nullptr;
            }
        }
    }
    ShaderSource source(path, profile);
    if (source.text.empty()) {
        return nullptr;
    }
    // Checked again because a COMPILE_TARGET line may have replaced the profile chosen above. With
    // PS11 defined and ps_2_0 named in the source, a level 14 device stops here.
    if ((EqualsNoCase(source.profile, u"ps_2_0") && level < 20) ||
        (EqualsNoCase(source.profile, u"ps_1_4") && level < 14)) {
        return nullptr;
    }
    const std::vector<ShaderDefine> full = WithGlobalDefines(defines);
    CompileOutput output;
    if (!Compile(source, full, output)) {
        LogPrintf("ShaderFactory: Error compiling pixel shader ^1%s: ", path);
        if (output.errors != nullptr) {
            LogErrors(output.errors);
            // Lists the global defines as well as the caller's, so the log shows the exact set
            // that the failed compile used.
            for (const ShaderDefine& define : full) {
                LogPrintf("#define %s %s", define.name, define.value);
            }
        } else {
            LogPrintf("No error messages");
        }
        return nullptr;
    }
    IDirect3DPixelShader9* native = nullptr;
    if (device->device == nullptr ||
        FAILED(device->device->CreatePixelShader(static_cast<const DWORD*>(output.code->GetBufferPointer()),
                                                 &native))) {
        return nullptr;
    }
    return Cache<PixelShader>(cache, new CompiledPixelShader(device, path, native, output.table), defines);
}
