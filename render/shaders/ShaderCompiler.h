#pragma once
// The shader compiler's side of shader definitions: the vertex and pixel shader caches (each (file,
// defines) pair is compiled once and shared by reference count) and ShaderSource, a source file in
// memory that is also the include handler D3DX calls back. The compile operations themselves are
// ShaderDefinition::CompileVertexShader and CompilePixelShader. Main thread only; the caches are not
// locked.

#include "core/EngineString.h"
#include "platform/d3dx9/D3DX9Shader.h"

#include <vector>

class PixelShader;
class VertexShader;

// The cached shaders in creation order; a shader is listed exactly while its reference count is above 0.
std::vector<VertexShader*>& VertexShaderCache();
std::vector<PixelShader*>& PixelShaderCache();
// Drops one reference (null is ignored); the last one removes the shader from its cache and deletes it.
void ReleaseVertexShader(VertexShader* shader);
void ReleasePixelShader(PixelShader* shader);

// A shader source read through the file providers, with the profile it compiles with: the default one,
// or what a "#define COMPILE_TARGET" line in the text names. Lives for one compile.
class ShaderSource : public d3dx::ID3DXInclude {
public:
    // The text is the file's bytes and one zero byte; empty when the file has no readable size.
    ShaderSource(const WString& path, const WString& defaultProfile);
    ~ShaderSource() = default;
    ShaderSource(const ShaderSource&) = delete;
    ShaderSource& operator=(const ShaderSource&) = delete;

    // An included file, found through "ShaderFactory" (not relative to the including file): S_OK with
    // its bytes; 1 with no bytes when it is missing (logged "kxShaderCompiler: %s is not found while
    // compiling %s") or unreadable.
    d3dx::HRESULT Open(d3dx::D3DXINCLUDE_TYPE includeType, d3dx::LPCSTR fileName, d3dx::LPCVOID parentData,
                       d3dx::LPCVOID* outData, d3dx::UINT* outBytes) override;
    // Frees a buffer that Open handed out.
    d3dx::HRESULT Close(d3dx::LPCVOID data) override;

    WString profile;
    WString path;
    std::vector<char> text;
};
