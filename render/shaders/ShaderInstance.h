#pragma once
// ShaderInstance: what the video device's LoadShader hands out. A shader-variable scope bound to one
// shared, reference-counted ShaderDefinition (".KXS"), with its own current style and its own caches of
// resolved shader parameters per fragment. Instances of the same file and defines share a definition
// through a process-wide cache keyed by the resolved path and the defines' text. The device selects an
// instance with SetShader and asks it, for each draw, to validate, count and apply fragments. Owned by
// whoever asked LoadShader (deleted with delete, also after the device is gone: the device then only
// detaches it from its definition); main thread only.

#include "core/EngineString.h"
#include "render/ShaderVarSet.h"
#include "render/shaders/ShaderProgram.h"

#include <cstdint>
#include <map>
#include <vector>

class D3D9Video;
class ShaderDefinition;
class VarTree;

// The name hash of a style name (and the hash callers give SetShader): the name-id CRC with seed 0 over
// the name's UTF-16 units as bytes.
std::uint32_t CrcOfWideString(const WString& name);

// The base of the instances: a variable scope that also reaches two tables of its definition.
class ShaderInstanceBase : public ShaderVarSet {
public:
    ShaderInstanceBase() = default;
    ~ShaderInstanceBase() override = default;

    // The definition's validated-style table (style hash -> pass mask) and its style-keyed record table
    // (style hash -> selected technique); null without a definition.
    std::map<std::uint32_t, std::uint32_t>* validatedStyles = nullptr;
    std::map<std::uint32_t, std::int32_t>* styleRecords = nullptr;
};

class ShaderInstance : public ShaderInstanceBase {
public:
    // The two parameter lists of one fragment: the caches its vertex and pixel shader fill.
    struct FragmentLists {
        ShaderBindingCache vertex;
        ShaderBindingCache pixel;
    };
    struct PassEntry {
        std::int32_t index = 0; // the pass's Index
        std::vector<FragmentLists> fragments;
    };
    using TechniqueEntry = std::vector<PassEntry>;
    using StyleEntry = std::vector<TechniqueEntry>;

    static constexpr std::uint32_t SYNCED_DEFAULT_NONE = 0xFFFFFFFDu; // -3

    // Resolves the name through "ShaderFactory" (a missing name is logged) and takes the cached
    // definition of (path, defines) or makes it. A name that resolves to nothing gives an instance
    // without definition: no styles, no passes, no fragments, draws through it do nothing.
    ShaderInstance(D3D9Video* device, const WString& name, const VarTree& defines);
    // With a definition: leaves the device's shader list and drops its reference; the last one removes
    // the definition from the cache and deletes it.
    ~ShaderInstance() override;

    // When the parent changes: ClearParameterCaches, then store it.
    void SetParent(ShaderVarSet* set) override;
    // Every element of every parameter list becomes 0 (unresolved).
    virtual void ClearParameterCaches();
    // A new instance on the same definition (one more reference), current style the first one. The
    // caller owns it. Without a definition: a new instance without one.
    virtual ShaderInstance* Clone();
    virtual bool IsReady();
    // False without definition, current style or selected technique; else whether every fragment of
    // every pass of the style's selected technique has both shaders.
    virtual bool HasAllShaders();
    // The definition's name, or the empty string.
    virtual WString GetName();
    // Writes that style's selected technique in the definition (styles out of range are ignored).
    virtual void SetSelectedTechnique(std::int32_t technique, std::int32_t style);
    // SelectStyleByHash, then records {hash, that style's selected technique or -1} in the definition's
    // style-keyed record table; true when the style's selected technique is not -1.
    virtual bool SelectStyleAndRecord(std::uint32_t hash);
    // Sets the definition's report flag; returns the definition (null when none).
    virtual ShaderDefinition* SetReportFlag(bool flag);
    // The first style named so (ignoring case) becomes current; false when none or no definition.
    virtual bool SelectStyleByName(const WString& name);
    // That style becomes current; false without definition or for an index out of range.
    virtual bool SelectStyle(std::int32_t index);
    // The first style with that name hash becomes current; false when none.
    virtual bool SelectStyleByHash(std::uint32_t hash);
    virtual std::int32_t GetStyleIndex();
    virtual std::uint32_t GetStyleHash();
    // In the current style, the first technique whose DetailID is at least the level becomes the
    // selected technique; when none is, the last technique.
    virtual void SelectTechniqueForDetail(std::uint32_t level);
    // useCurrent: -1 without definition or when the current style's selected technique is -1; else 1
    // when any technique of the style is valid, 0 when none is. Without useCurrent the style is the one
    // the definition's style lookup has under the key 0 (the hash is not consulted).
    virtual std::int32_t HasValidTechnique(std::uint32_t hash, bool useCurrent);
    // Applies every fragment of pass Index 0, 1, ... of the current style's selected technique.
    virtual void ApplyAllFragments();
    // The pass mask of the style with that hash (0: the current style); 0 when there is none or its
    // selected technique is -1. The first call selects the style "Default" when there is one.
    virtual std::uint32_t GetPassMask(std::uint32_t hash);
    // Validates the current style for pass 0; its selected technique, -1 without definition or
    // technique.
    virtual std::int32_t Validate();
    // The valid flag of the selected technique of the style with that hash (0: the current style).
    virtual bool IsStyleValid(std::uint32_t hash);

    // What the device's draws use. False or 0 without definition, for style -1 or for a style whose
    // selected technique is -1.
    bool ValidateStyle(std::uint32_t pass, std::int32_t style);
    std::uint32_t GetFragmentCount(std::uint32_t pass, std::int32_t style);
    void ApplyFragment(std::uint32_t pass, std::uint32_t fragment, std::int32_t style);
    // The index of the style with that hash in the definition's lookup table; -1 when none.
    std::int32_t FindStyleIndex(std::uint32_t hash);
    // Drops the definition as the destructor does, leaving an instance without one; the device does this
    // to the instances still held when it is destroyed, whose owners delete them as before.
    void Detach();
    // Rebuilds the parameter tree from the definition (every list empty again); the device calls it
    // after the definitions were reloaded, whose fragments may differ from before.
    void Refresh();

    std::uint32_t styleHash = 0;
    ShaderDefinition* definition = nullptr;
    std::int32_t styleIndex = -1;
    std::vector<StyleEntry> parameterTree;
    std::uint32_t syncedDefault = SYNCED_DEFAULT_NONE;

private:
    // Another instance on a definition that already holds a reference for it.
    explicit ShaderInstance(ShaderDefinition* shared);
    void Attach(ShaderDefinition* shared);
    void BuildParameterTree();
    // The pass entry of that Index in the tree of (style, technique); the first one when none has it,
    // null when the technique has none.
    PassEntry* FindPassEntry(std::int32_t style, std::int32_t technique, std::uint32_t pass);
    bool StyleInRange(std::int32_t style) const;
};

// The definition cache, keyed by resolved path followed by the defines' text (process-wide).
std::map<WString, ShaderDefinition*>& ShaderDefinitionCache();
// The detail level new definitions get (process-wide, 0 at start).
std::uint32_t& ShaderDetailLevel();
// Stores the level for new definitions; every cached definition invalidates its validation and takes
// the level.
void SetShaderDetail(std::uint32_t level);
// Every cached definition reads its file again.
void ReloadAllDefinitions();
