#pragma once
// Named shader variables in scopes chained to a parent: a shader bound inside a material finds the
// material's values first, then the camera's, then the global ones. Variable names become
// process-wide integer ids once, under a lock (any thread). A set belongs to one thread.

#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class ShaderVarSet;
class VideoDevice;
class VideoResource;
struct NamedBlob;

constexpr std::uint32_t NO_VARIABLE_ID = 0xFFFFFFFFu;

enum ShaderVariableType : std::uint32_t {
    SHADER_VAR_INLINE = 0,  // a scalar held in the record itself
    SHADER_VAR_TEXTURE = 4, // a Texture
    SHADER_VAR_BLOCK = 5    // raw bytes
    // 1 to 3 are shapes the shader binder interprets.
};

struct ShaderVariable {
    // A value as pushed: the record's value and the storage it owned then.
    struct SavedValue {
        const void* pointer = nullptr;
        std::uint8_t inlineValue[8] = {};
        bool holdsPointer = false;
        std::uint32_t size = 0;
        std::unique_ptr<std::uint8_t[]> storage;
        std::uint32_t capacity = 0;
    };

    // The current value: the inline bytes of a type-0 record or after SetFloat, else the pointer.
    const void* Value() const { return holdsPointer ? pointer : inlineValue; }

    std::uint32_t id = 0;
    std::uint32_t type = SHADER_VAR_INLINE;
    const void* pointer = nullptr;
    std::uint8_t inlineValue[8] = {};
    bool holdsPointer = false;
    std::uint32_t size = 0;
    ShaderVarSet* owner = nullptr;
    std::uint32_t dataCrc = 0; // valid while `changed` is clear
    std::uint8_t changed = 0;
    std::uint8_t local = 0; // visible only to lookups that start in the owner
    std::uint8_t flag = 1;  // read by the shader binder
    // Writes copy into storage the record owns. For a texture variable the meaning is reversed:
    // without it the record owns the texture and deletes it with the variable.
    std::uint8_t copies = 0;
    WString name;
    std::vector<SavedValue> valueStack;
    std::unique_ptr<std::uint8_t[]> storage; // owned copy of the value when `copies` is set
    std::uint32_t capacity = 0;
};

class ShaderVarSet {
public:
    ShaderVarSet() = default;
    virtual ~ShaderVarSet();
    ShaderVarSet(const ShaderVarSet&) = delete;
    ShaderVarSet& operator=(const ShaderVarSet&) = delete;

    virtual void SetParent(ShaderVarSet* set);

    // For holders of a plain pointer to this set: onDestroyed runs when the set is destroyed. One per
    // key; watching again under a key replaces its call.
    void WatchDestruction(const void* key, std::function<void()> onDestroyed);
    void UnwatchDestruction(const void* key);

    // The id of a name (ignoring case), registered when new; NO_VARIABLE_ID for the empty name.
    static std::uint32_t GetVariableId(const WString& name);
    // The empty string for an id that no name has.
    static WString GetVariableName(std::uint32_t id);

    // Registers the name and creates the record in this set unless it has one (an existing record keeps
    // its type and flags). Type 0 never copies. Returns the id (NO_VARIABLE_ID for the empty name, and
    // nothing is created).
    std::uint32_t AddVariable(const WString& name, std::uint32_t type, bool local, bool copies);
    // The record visible from this set: its own, else the parent chain's (skipping local records of
    // other sets); null when none.
    ShaderVariable* FindVariable(std::uint32_t id);

    // Writes go to the record FindVariable gives and do nothing when there is none. Without copies only
    // the caller's pointer is kept, so the data must outlive the variable's use.
    void SetData(std::uint32_t id, const void* data, std::uint32_t size);
    void SetMatrix(std::uint32_t id, const Matrix44* matrix);
    // SetMatrix with the tag stored as the record's CRC and its changed flag clear: the device takes
    // the tag in place of hashing the matrix.
    void SetMatrixTagged(std::uint32_t id, const Matrix44* matrix, std::uint32_t tag);
    void SetPointer(std::uint32_t id, const void* pointer);
    // Inline; the CRC becomes the float's bits and the changed flag stays as it is.
    void SetFloat(std::uint32_t id, float value);
    // Save the current value on the variable's stack, then write.
    void PushData(std::uint32_t id, const void* data, std::uint32_t size);
    void PushMatrix(std::uint32_t id, const Matrix44* matrix);
    // Restores the value saved last and returns it; null (nothing changed) when the variable is not
    // found or nothing was pushed.
    const void* PopValue(std::uint32_t id);

    // Removes one of this set's own variables, deleting an owned texture.
    void RemoveVariable(std::uint32_t id);

    // Turns a model's named parameters into variables: kind 1 names a texture file, loaded through the
    // device (with its "_S.KXT" companion into "Tex1" when that file exists); any other kind is a raw
    // block of the parameter's bytes (pointed to, not copied). Texture parameters need a device. A
    // name already held by a record of the other kind takes it over (a texture it owned is deleted).
    void LoadParameters(VideoDevice* device, std::span<const NamedBlob> parameters);

    ShaderVarSet* parent = nullptr;
    std::map<std::uint32_t, ShaderVariable> variables;

private:
    void Write(ShaderVariable& variable, const void* data, std::uint32_t size);

    std::vector<std::pair<const void*, std::function<void()>>> destructionWatchers;
    void Push(ShaderVariable& variable);
    // Gives an owned texture variable a new texture, deleting the one it held.
    void SetOwnedTexture(std::uint32_t id, VideoResource* texture);
};
