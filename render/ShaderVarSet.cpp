/*
 * Stores shader values under process-wide integer ids and resolves writes and pops through the
 * chain of parent sets. The id table is shared between sets and locked; the records are not. A
 * record's value is a copy in its own storage, a kept pointer, or a few inline bytes, and pushing
 * saves it on a stack inside the record. AddVariable has to come before a write, because a write
 * to an id without a visible record is dropped. Model parameters pass through the same records,
 * which then own the loaded textures.
 */
#include "render/ShaderVarSet.h"

#include "core/Format.h"
#include "core/ResourceFactory.h"
#include "render/ModelRecords.h"
#include "render/VideoDevice.h"

#include <cstring>
#include <mutex>

namespace {

// The process-wide name table: ids are indices, given in order of first use.
struct VariableNames {
    // Server games name variables on their worker threads.
    std::mutex lock;
    // Entries are only appended, so an id stays a valid index for the life of the process. This
    // list and the map must grow together, under the lock.
    std::vector<WString> names;
    std::map<WString, std::uint32_t, NoCaseLess> ids;
};

VariableNames& Names() {
    static VariableNames table;
    return table;
}

// The file name in a texture parameter's bytes: narrow characters up to the first zero.
WString TextureNameOf(const NamedBlob& blob) {
    const auto* bytes = reinterpret_cast<const char*>(blob.data.data);
    if (bytes == nullptr) {
        return WString();
    }
    std::uint32_t length = 0;
    // The count bounds the scan, so bytes without a closing zero still end: two letters with a
    // count of 2 give length 2.
    while (length < blob.data.count && bytes[length] != '\0') {
        ++length;
    }
    return WidenChars(bytes, static_cast<int>(length));
}

// A parameter whose name a record of the other parameter kind (texture or raw block) already holds
// takes that record over: a texture it owned is deleted and it becomes the parameter's kind. So a
// record never deletes a parameter's bytes as a texture, nor keeps a texture it will not delete.
void TakeOverForParameter(std::map<std::uint32_t, ShaderVariable>& variables, std::uint32_t id,
                          std::uint32_t type) {
    const auto found = variables.find(id);
    if (found == variables.end()) {
        return;
    }
    ShaderVariable& variable = found->second;
    // A record of type 0 to 3 is neither kind, so it keeps its type here.
    const bool other =
        type == SHADER_VAR_TEXTURE ? variable.type == SHADER_VAR_BLOCK : variable.type == SHADER_VAR_TEXTURE;
    if (!other) {
        return;
    }
    // Ownership has no flag of its own: a texture type, no copying and a pointer value together
    // mean that the record owns the texture.
    if (variable.type == SHADER_VAR_TEXTURE && variable.copies == 0 && variable.holdsPointer) {
        delete static_cast<const VideoResource*>(variable.pointer);
    }
    variable.type = type;
    variable.copies = 0;
    // Cleared before the caller writes the new value: SetOwnedTexture deletes the pointer a
    // texture record still holds, and a block's bytes must not reach that delete.
    variable.pointer = nullptr;
    variable.holdsPointer = true;
    variable.size = 0;
    variable.changed = 1;
}

} // namespace

ShaderVarSet::~ShaderVarSet() {
    // The list is moved out first, so a callback that calls UnwatchDestruction on this set edits
    // an empty list and not the one being walked. The callbacks run while the variables still
    // exist.
    const auto watchers = std::move(destructionWatchers);
    for (const auto& watcher : watchers) {
        watcher.second();
    }
    while (!variables.empty()) {
        // Goes through RemoveVariable because erasing a record alone would not delete the texture
        // it owns.
        RemoveVariable(variables.begin()->first);
    }
}

void ShaderVarSet::WatchDestruction(const void* key, std::function<void()> onDestroyed) {
    UnwatchDestruction(key);
    destructionWatchers.emplace_back(key, std::move(onDestroyed));
}

void ShaderVarSet::UnwatchDestruction(const void* key) {
    std::erase_if(destructionWatchers, [key](const auto& watcher) { return watcher.first == key; });
}

void ShaderVarSet::SetParent(ShaderVarSet* set) {
    parent = set;
}

std::uint32_t ShaderVarSet::GetVariableId(const WString& name) {
    if (name.empty()) {
        return NO_VARIABLE_ID;
    }
    VariableNames& table = Names();
    // Held over both the lookup and the insertion, so two threads asking for the same new name
    // cannot give it two ids.
    std::lock_guard hold(table.lock);
    const auto found = table.ids.find(name);
    if (found != table.ids.end()) {
        return found->second;
    }
    // Taken before the append: the first name gets 0, the second 1, each the index of its own
    // entry.
    const auto id = static_cast<std::uint32_t>(table.names.size());
    table.names.push_back(name);
    table.ids.emplace(name, id);
    return id;
}

WString ShaderVarSet::GetVariableName(std::uint32_t id) {
    VariableNames& table = Names();
    std::lock_guard hold(table.lock);
    // The name is copied out under the lock, since another thread's push_back may move the
    // strings. NO_VARIABLE_ID fails the bound like other unknown ids.
    return id < table.names.size() ? table.names[id] : WString();
}

std::uint32_t ShaderVarSet::AddVariable(const WString& name, std::uint32_t type, bool local, bool copies) {
    const std::uint32_t id = GetVariableId(name);
    if (id == NO_VARIABLE_ID || variables.count(id) != 0) {
        return id;
    }
    // Map nodes do not move, so a pointer from FindVariable stays good while other variables are
    // added or removed.
    ShaderVariable& variable = variables[id];
    variable.id = id;
    variable.type = type;
    variable.owner = this;
    variable.local = local ? 1 : 0;
    variable.copies = copies && type != SHADER_VAR_INLINE ? 1 : 0;
    variable.holdsPointer = type != SHADER_VAR_INLINE; // value 0: a null pointer or inline zeros
    variable.name = name;
    return id;
}

ShaderVariable* ShaderVarSet::FindVariable(std::uint32_t id) {
    for (ShaderVarSet* set = this; set != nullptr; set = set->parent) {
        const auto found = set->variables.find(id);
        // A local record in a parent does not end the search: the walk goes on, and a shared
        // record further up can still be found.
        if (found != set->variables.end() && (found->second.local == 0 || set == this)) {
            return &found->second;
        }
    }
    return nullptr;
}

void ShaderVarSet::Write(ShaderVariable& variable, const void* data, std::uint32_t size) {
    if (variable.copies != 0) {
        // Storage is replaced only when too small: writing 16 bytes after 64 keeps the 64-byte
        // block and sets the size to 16. Fresh storage is zeroed, so a null data pointer gives
        // zeros there, but leaves the old bytes in reused storage.
        if (variable.storage == nullptr || variable.capacity < size) {
            variable.storage.reset(size > 0 ? new std::uint8_t[size]() : nullptr);
            variable.capacity = size;
        }
        if (data != nullptr && size > 0) {
            std::memcpy(variable.storage.get(), data, size);
        }
        variable.pointer = variable.storage.get();
    } else {
        variable.pointer = data;
    }
    variable.holdsPointer = true;
    variable.size = size;
    variable.changed = 1;
}

void ShaderVarSet::SetData(std::uint32_t id, const void* data, std::uint32_t size) {
    if (ShaderVariable* variable = FindVariable(id)) {
        Write(*variable, data, size);
    }
}

void ShaderVarSet::SetMatrix(std::uint32_t id, const Matrix44* matrix) {
    SetData(id, matrix, sizeof(Matrix44));
}

void ShaderVarSet::SetMatrixTagged(std::uint32_t id, const Matrix44* matrix, std::uint32_t tag) {
    if (ShaderVariable* variable = FindVariable(id)) {
        Write(*variable, matrix, sizeof(Matrix44));
        variable->dataCrc = tag;
        // Has to come after Write, which sets the flag; left set, it would mark the tag just
        // stored as out of date.
        variable->changed = 0;
    }
}

// Bypasses Write, so even a copying record points at the caller's object. Its own storage stays
// allocated, and the next Write points back to it.
void ShaderVarSet::SetPointer(std::uint32_t id, const void* pointer) {
    if (ShaderVariable* variable = FindVariable(id)) {
        variable->pointer = pointer;
        variable->holdsPointer = true;
        variable->size = 16;
        variable->changed = 1;
    }
}

void ShaderVarSet::SetFloat(std::uint32_t id, float value) {
    if (ShaderVariable* variable = FindVariable(id)) {
        std::memcpy(variable->inlineValue, &value, sizeof value);
        // The bits are copied, not converted: 1.0f gives 0x3F800000.
        std::memcpy(&variable->dataCrc, &value, sizeof value);
        // From here Value() returns the inline bytes; the pointer field keeps its old content.
        variable->holdsPointer = false;
        variable->size = 4;
    }
}

void ShaderVarSet::Push(ShaderVariable& variable) {
    ShaderVariable::SavedValue saved;
    saved.pointer = variable.pointer;
    std::memcpy(saved.inlineValue, variable.inlineValue, sizeof saved.inlineValue);
    saved.holdsPointer = variable.holdsPointer;
    saved.size = variable.size;
    if (variable.copies != 0) {
        // The storage goes with the saved value; the write below makes fresh storage.
        saved.storage = std::move(variable.storage);
        // The saved pointer still addresses the moved block, because moving a unique_ptr does not
        // relocate what it holds. Zero capacity forces the next Write to allocate, so it cannot
        // overwrite the saved bytes.
        saved.capacity = variable.capacity;
        variable.capacity = 0;
        variable.pointer = nullptr;
        variable.size = 0;
    }
    variable.valueStack.push_back(std::move(saved));
}

void ShaderVarSet::PushData(std::uint32_t id, const void* data, std::uint32_t size) {
    if (ShaderVariable* variable = FindVariable(id)) {
        Push(*variable);
        Write(*variable, data, size);
    }
}

void ShaderVarSet::PushMatrix(std::uint32_t id, const Matrix44* matrix) {
    PushData(id, matrix, sizeof(Matrix44));
}

const void* ShaderVarSet::PopValue(std::uint32_t id) {
    ShaderVariable* variable = FindVariable(id);
    if (variable == nullptr || variable->valueStack.empty()) {
        return nullptr;
    }
    ShaderVariable::SavedValue& saved = variable->valueStack.back();
    if (variable->copies != 0) {
        // Frees the block written since the push and takes back the older one, which the saved
        // pointer below addresses.
        variable->storage = std::move(saved.storage);
        variable->capacity = saved.capacity;
    }
    variable->pointer = saved.pointer;
    std::memcpy(variable->inlineValue, saved.inlineValue, sizeof saved.inlineValue);
    variable->holdsPointer = saved.holdsPointer;
    variable->size = saved.size;
    // The saved value carries no CRC, so dataCrc may still describe the value just dropped and has
    // to count as stale.
    variable->changed = 1;
    variable->valueStack.pop_back();
    return variable->Value();
}

void ShaderVarSet::RemoveVariable(std::uint32_t id) {
    const auto found = variables.find(id);
    if (found == variables.end()) {
        return;
    }
    ShaderVariable& variable = found->second;
    if (variable.type == SHADER_VAR_TEXTURE && variable.copies == 0 && variable.holdsPointer) {
        delete static_cast<const VideoResource*>(variable.pointer);
    }
    variables.erase(found);
}

void ShaderVarSet::SetOwnedTexture(std::uint32_t id, VideoResource* texture) {
    ShaderVariable* variable = FindVariable(id);
    if (variable == nullptr) {
        // The texture is handed over with the call, so it must be freed even when no record takes
        // it, as for a parameter with an empty name.
        delete texture;
        return;
    }
    // Setting the texture already held must not delete it, since the record goes on using it.
    if (variable->type == SHADER_VAR_TEXTURE && variable->copies == 0 && variable->holdsPointer &&
        variable->pointer != texture) {
        delete static_cast<const VideoResource*>(variable->pointer);
    }
    variable->pointer = texture;
    variable->holdsPointer = true;
    variable->size = 16;
    variable->changed = 1;
}

void ShaderVarSet::LoadParameters(VideoDevice* device, std::span<const NamedBlob> parameters) {
    for (const NamedBlob& parameter : parameters) {
        if (parameter.value != 1) {
            // AddVariable puts a record in this set, so the write below lands here and not on a
            // parent's variable of the same name. The takeover must come between the two, while
            // the old value is still in the record.
            const std::uint32_t id = AddVariable(parameter.name, SHADER_VAR_BLOCK, false, false);
            TakeOverForParameter(variables, id, SHADER_VAR_BLOCK);
            SetData(id, parameter.data.count > 0 ? parameter.data.data : nullptr, parameter.data.count);
            continue;
        }
        // Only texture parameters are skipped without a device; the raw blocks were handled above.
        if (device == nullptr) {
            continue;
        }
        const WString fileName = TextureNameOf(parameter);
        Texture* texture = device->LoadTexture(fileName);
        const std::uint32_t id = AddVariable(parameter.name, SHADER_VAR_TEXTURE, false, false);
        TakeOverForParameter(variables, id, SHADER_VAR_TEXTURE);
        SetOwnedTexture(id, texture);

        // Cuts the last four characters, the extension: "Hull.KXT" gives "Hull_S.KXT".
        const WString companion =
            Format("%s_S.KXT", Substring(fileName, 0, static_cast<int>(fileName.size()) - 4));
        if (TextureFactory().FindFile(companion, false).empty()) {
            continue;
        }
        Texture* companionTexture = device->LoadTexture(companion);
        // The name is fixed, so a set has one companion: a later parameter's companion replaces an
        // earlier one, which SetOwnedTexture deletes.
        const std::uint32_t companionId = AddVariable(u"Tex1", SHADER_VAR_TEXTURE, false, false);
        TakeOverForParameter(variables, companionId, SHADER_VAR_TEXTURE);
        SetOwnedTexture(companionId, companionTexture);
    }
}
