#pragma once
// ShaderDefinition: one loaded ".KXS" file (for one set of defines): named styles, each with
// alternative techniques for detail levels, each technique of numbered passes, each pass of fragments.
// A fragment is a complete draw set-up: a vertex shader, a pixel shader and the fixed render states.
// Made and shared by the shader instances (ShaderInstance.h) through a reference count; it owns its
// model by value and one reference on each fragment's shaders. Main thread only.

#include "core/EngineString.h"
#include "render/ShaderDefine.h"
#include "render/shaders/ShaderProgram.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class D3D9Video;
class ShaderVarSet;
class VarTree;
struct XmlAttribute;

// A name that none of the state tables holds.
constexpr std::uint32_t UNKNOWN_STATE_NAME = 0x7FFFFFFFu;

// The state tables of the file format (Direct3D 9 numbers), names compared ignoring case;
// UNKNOWN_STATE_NAME for a name in no row.
std::uint32_t ParseBlendFactor(const WString& name);
std::uint32_t ParseBlendOperation(const WString& name);
std::uint32_t ParseComparison(const WString& name);
std::uint32_t ParseStencilOperation(const WString& name);

// One draw set-up. Defaults are those of a new fragment (Direct3D 9 values).
struct ShaderFragment {
    std::vector<ShaderDefine> defines;
    VertexShader* vertexShader = nullptr; // one reference held; null when none
    PixelShader* pixelShader = nullptr;
    std::uint32_t culling = 3; // D3DCULL_CCW
    float depthBias = 0.0f;
    float slopeDepthBias = 0.0f;
    std::uint32_t colourWriteMask = 15;
    std::uint8_t depthWrite = 1;
    std::uint32_t depthTest = 4; // LessEqual
    std::uint32_t alphaTest = 8; // Always: the alpha test is off
    std::uint8_t alphaRef = 255;
    std::uint8_t stencilEnable = 0;
    std::uint32_t stencilFail = 1;
    std::uint32_t stencilDepthFail = 1;
    std::uint32_t stencilPass = 1;
    std::uint32_t stencilTest = 8;
    std::uint8_t twoSidedStencil = 0;
    std::uint32_t backStencilFail = 1;
    std::uint32_t backStencilDepthFail = 1;
    std::uint32_t backStencilPass = 1;
    std::uint32_t backStencilTest = 8;
    std::uint8_t stencilRef = 255;
    std::uint8_t stencilMask = 255;
    std::uint8_t stencilWriteMask = 255;
    std::uint8_t alphaBlend = 0;
    std::uint32_t srcBlend = 5;  // SrcAlpha
    std::uint32_t destBlend = 6; // InvSrcAlpha
    std::uint8_t separateAlphaBlend = 0;
    std::uint32_t srcBlendAlpha = 2;  // One
    std::uint32_t destBlendAlpha = 1; // Zero
    std::uint32_t blendOpAlpha = 1;   // Add, until BlendOpAlpha names another
    std::uint32_t blendOp = 1;        // Add
    std::array<std::uint32_t, 4> textureTransformFlags{};
    std::vector<std::uint32_t> clipPlanes; // shader-variable ids; plane i takes the i-th one
};

struct ShaderPass {
    std::int32_t index = 0;
    std::uint8_t validated = 0;
    std::vector<ShaderFragment> fragments;
};

struct ShaderTechnique {
    // The first pass with that Index, or null.
    ShaderPass* TryFindPass(std::uint32_t index);
    // The same, but the first pass when none has it; null only for a technique without passes.
    ShaderPass* FindPass(std::uint32_t index);
    const ShaderPass* FindPass(std::uint32_t index) const;
    // Valid when every pass is validated; a pass without fragments becomes validated here.
    void UpdateValid();

    std::int32_t detailId = -1;
    std::uint8_t valid = 0;
    std::vector<ShaderDefine> defines; // starts as a copy of the global shader defines
    std::vector<ShaderPass> passes;
};

struct ShaderStyle {
    WString name;
    std::uint32_t nameHash = 0; // CrcOfWideString of the name; 0 until a Name sets it
    std::vector<ShaderTechnique> techniques;
    std::int32_t selectedTechnique = 0; // -1: none
};

class ShaderDefinition {
public:
    // Own defines from the table's own entries (name, value or empty when not set), in map order; then
    // the file is read, the report flag set and "D3D9Video: %s created" logged at the debug level.
    ShaderDefinition(D3D9Video* device, const WString& path, const VarTree& defines);
    // Releases every fragment's shaders.
    ~ShaderDefinition();
    ShaderDefinition(const ShaderDefinition&) = delete;
    ShaderDefinition& operator=(const ShaderDefinition&) = delete;

    // Reads one ".KXS" file into this definition (appending styles). A file expat rejects logs
    // "D3D9Video: %s contains errors" and keeps what was read before the error. A Load element that
    // leads back to a file being read is refused with a log line.
    void LoadFile(const WString& path);
    // Empties the styles, invalidates the validation and reads the file again. The fragments' old
    // shader references are released after the new file is read, so shared shaders come from the
    // compiler's caches again.
    void Reload();
    // Clears every technique's valid flag (and, with the report flag set, every pass's validated flag)
    // and empties the validated-style and style-keyed record tables.
    void InvalidateValidation();
    WString GetName() const { return name; }

    // Shader compiler: a shader object for (path, defines) with one new reference for the caller, from
    // the cache or compiled; null on any failure (compile errors are logged).
    VertexShader* CompileVertexShader(const WString& path, const std::vector<ShaderDefine>& defines);
    PixelShader* CompilePixelShader(const WString& path, const std::vector<ShaderDefine>& defines);

    // Technique selection and application. Style and technique are indices in range.
    std::uint32_t GetPassMask(std::int32_t style, std::int32_t technique) const;
    std::uint32_t GetFragmentCount(std::int32_t style, std::int32_t technique, std::uint32_t pass) const;
    // Picks and validates the technique of the style for the pass, starting by detail level;
    // selectedTechnique is the style's field (read and written). False on a lost device (nothing
    // changed) or, with the report flag set, when no technique validates (selected -1, logged).
    bool ValidateStyle(std::int32_t style, std::int32_t& selectedTechnique, std::uint32_t pass,
                       ShaderVarSet* scope);
    // Binds the fragment's shaders with the caller's lists and sets its states through the device's
    // caches; false (nothing set) when a shader is missing.
    bool ApplyFragment(std::int32_t style, std::int32_t technique, std::uint32_t pass, std::uint32_t fragment,
                       ShaderVarSet* scope, ShaderBindingCache& vertexList, ShaderBindingCache& pixelList);

    D3D9Video* device = nullptr; // not owned
    WString name;                // the resolved path; used in every message
    std::uint32_t referenceCount = 0;
    std::vector<ShaderStyle> styles;
    std::uint32_t detailLevel = 0;
    std::vector<ShaderDefine> ownDefines;
    std::map<std::uint32_t, std::int32_t> styleRecords;     // style hash -> selected technique
    std::map<std::uint32_t, std::uint32_t> validatedStyles; // style hash -> pass mask
    std::map<std::uint32_t, std::int32_t> styleLookup;      // style hash -> first style index
    WString cacheKey;
    std::uint8_t reportFlag = 0;

private:
    void OnStartElement(const WString& element, const std::vector<XmlAttribute>& attributes);
    void OnLoad(const std::vector<XmlAttribute>& attributes);
    void OnFragment(ShaderFragment& fragment, const ShaderTechnique& technique,
                    const std::vector<XmlAttribute>& attributes);
    void AppendStyle(const WString& styleName);
    // The last style, technique or pass to hold a new element; null (logged) when there is none.
    ShaderTechnique* LastTechnique(const WString& element);
    ShaderPass* LastPass(const WString& element);
    void ReleaseShaders(std::vector<ShaderStyle>& released);

    std::vector<WString> filesBeingRead; // the Load chain, for the cycle check
};
