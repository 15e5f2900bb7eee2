/*
 * Binds each instance to a definition shared through a process-wide cache, and keeps per instance
 * only the current style and the tree of binding caches. Construction finds or makes the
 * definition, takes a reference and builds the tree; Detach gives the reference back, whether the
 * destructor or another caller runs it. The selected technique of a style lives in the definition,
 * so a change made through one instance shows in the others that share it. Queries and draws check
 * the style range first, then hand the work to the definition. After a definition is reloaded,
 * Refresh has to run on its instances before their trees match it again.
 */
#include "render/shaders/ShaderInstance.h"

#include "core/NameId.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderDefinition.h"

#include <algorithm>

namespace {

// The hash is computed on the first call and kept, so GetPassMask can compare against it on each
// call at little cost.
std::uint32_t DefaultStyleHash() {
    static const std::uint32_t hash = CrcOfWideString(u"Default");
    return hash;
}

// A technique index of a style that the definition holds.
bool TechniqueInRange(const ShaderStyle& style, std::int32_t technique) {
    // The range test is needed because selectedTechnique can be -1 or any other number:
    // SetSelectedTechnique stores what it is given without checking it.
    return technique >= 0 && static_cast<std::size_t>(technique) < style.techniques.size();
}

} // namespace

std::uint32_t CrcOfWideString(const WString& name) {
    // The length passed is in bytes, not characters: "Default" has 7 UTF-16 units, so 14 bytes are
    // hashed, without a terminator.
    return HashNameWithSeed(0, name.data(), static_cast<std::int32_t>(name.size() * sizeof(char16_t)));
}

std::map<WString, ShaderDefinition*>& ShaderDefinitionCache() {
    // The map holds plain pointers and frees nothing itself; an entry lives until the last
    // instance on it detaches.
    static std::map<WString, ShaderDefinition*> cache;
    return cache;
}

std::uint32_t& ShaderDetailLevel() {
    static std::uint32_t level = 0;
    return level;
}

void SetShaderDetail(std::uint32_t level) {
    ShaderDetailLevel() = level;
    // Definitions made earlier are updated here; later ones pick up the level in the
    // ShaderInstance constructor.
    for (auto& [key, definition] : ShaderDefinitionCache()) {
        definition->InvalidateValidation();
        definition->detailLevel = level;
    }
}

void ReloadAllDefinitions() {
    // This loop touches definitions only. The instances' parameter trees keep their old shape
    // until Refresh is called on them.
    for (auto& [key, definition] : ShaderDefinitionCache()) {
        definition->Reload();
    }
}

// ---- Construction ----------------------------------------------------------------------------------

ShaderInstance::ShaderInstance(D3D9Video* device, const WString& name, const VarTree& defines) {
    const WString path = ShaderFactory().FindFile(name, true);
    // Returning here leaves the member defaults in place: null definition, style index -1, hash 0
    // and an empty tree, which the other methods treat as "nothing to do".
    if (path.empty()) {
        return;
    }
    // The defines are part of the key because the same file with other defines needs a definition
    // of its own.
    const WString key = path + defines.ToLines();
    std::map<WString, ShaderDefinition*>& cache = ShaderDefinitionCache();
    ShaderDefinition* shared = nullptr;
    const auto found = cache.find(key);
    if (found != cache.end()) {
        shared = found->second;
    } else {
        shared = new ShaderDefinition(device, path, defines);
        shared->detailLevel = ShaderDetailLevel();
        // The definition keeps its own key so that Detach can find the cache entry to erase.
        shared->cacheKey = key;
        cache.emplace(key, shared);
    }
    // Taken for a cached and a new definition alike; Detach undoes exactly this one increment.
    ++shared->referenceCount;
    Attach(shared);
}

// Used by Clone. It counts its own reference; a null definition leaves the instance empty.
ShaderInstance::ShaderInstance(ShaderDefinition* shared) {
    if (shared != nullptr) {
        ++shared->referenceCount;
        Attach(shared);
    }
}

// Does not touch the reference count, so the caller must have raised it already. The definition is
// stored first because BuildParameterTree reads it and would otherwise produce an empty tree.
void ShaderInstance::Attach(ShaderDefinition* shared) {
    definition = shared;
    BuildParameterTree();
    // Index 0 is set even when the definition has no styles; StyleInRange then rejects it, so no
    // style is ever read through it.
    styleIndex = 0;
    styleHash = definition->styles.empty() ? 0 : definition->styles.front().nameHash;
    // These point into the definition itself and are valid only while the reference is held, which
    // is why Detach clears them.
    validatedStyles = &definition->validatedStyles;
    styleRecords = &definition->styleRecords;
}

ShaderInstance::~ShaderInstance() {
    // The device is reached through the definition, so this must come before Detach. If Detach
    // already ran, the definition is null and both steps do nothing.
    if (definition != nullptr && definition->device != nullptr) {
        definition->device->RemoveShader(this);
    }
    Detach();
}

void ShaderInstance::Detach() {
    if (definition == nullptr) {
        return;
    }
    // The members are cleared before the reference is dropped, and a second call stops at the null
    // check above, so one instance never releases twice.
    ShaderDefinition* shared = definition;
    definition = nullptr;
    parameterTree.clear();
    validatedStyles = nullptr;
    styleRecords = nullptr;
    styleIndex = -1;
    styleHash = 0;
    if (--shared->referenceCount == 0) {
        // Erasing comes before the delete because the key is read from the definition being
        // deleted.
        ShaderDefinitionCache().erase(shared->cacheKey);
        delete shared;
    }
}

// Mirrors the definition's styles, techniques, passes and fragments by position, so a style or
// technique index works in both. Passes also store their Index, because they are looked up by that
// value.
void ShaderInstance::BuildParameterTree() {
    parameterTree.clear();
    if (definition == nullptr) {
        return;
    }
    for (const ShaderStyle& style : definition->styles) {
        StyleEntry& styleEntry = parameterTree.emplace_back();
        for (const ShaderTechnique& technique : style.techniques) {
            TechniqueEntry& techniqueEntry = styleEntry.emplace_back();
            for (const ShaderPass& pass : technique.passes) {
                PassEntry& passEntry = techniqueEntry.emplace_back();
                passEntry.index = pass.index;
                // Gives each fragment one pair of default-constructed lists; a pass with 3
                // fragments gets 3 vertex and 3 pixel lists.
                passEntry.fragments.resize(pass.fragments.size());
            }
        }
    }
}

void ShaderInstance::Refresh() {
    // The current style index and hash are left alone, and entries obtained earlier from
    // FindPassEntry are no longer valid afterwards.
    BuildParameterTree();
}

bool ShaderInstance::StyleInRange(std::int32_t style) const {
    // Includes the null check, so callers may dereference the definition once this returns true.
    return definition != nullptr && style >= 0 && static_cast<std::size_t>(style) < definition->styles.size();
}

// Bounds are checked against the tree rather than the definition, since the tree is a separate
// copy. The returned pointer lasts until the tree is rebuilt or cleared.
ShaderInstance::PassEntry* ShaderInstance::FindPassEntry(std::int32_t style, std::int32_t technique,
                                                         std::uint32_t pass) {
    if (style < 0 || static_cast<std::size_t>(style) >= parameterTree.size()) {
        return nullptr;
    }
    StyleEntry& styleEntry = parameterTree[static_cast<std::size_t>(style)];
    if (technique < 0 || static_cast<std::size_t>(technique) >= styleEntry.size()) {
        return nullptr;
    }
    TechniqueEntry& passes = styleEntry[static_cast<std::size_t>(technique)];
    for (PassEntry& entry : passes) {
        if (static_cast<std::uint32_t>(entry.index) == pass) {
            return &entry;
        }
    }
    // With passes of Index 0 and 2, asking for 2 gives the second entry, while asking for 1
    // matches none and gives the first.
    return passes.empty() ? nullptr : &passes.front();
}

// ---- Virtual operations ----------------------------------------------------------------------------

void ShaderInstance::SetParent(ShaderVarSet* set) {
    // Setting the same parent again keeps the resolved parameters, so it costs nothing.
    if (set == parent) {
        return;
    }
    ClearParameterCaches();
    parent = set;
}

void ShaderInstance::ClearParameterCaches() {
    for (StyleEntry& style : parameterTree) {
        for (TechniqueEntry& technique : style) {
            for (PassEntry& pass : technique) {
                for (FragmentLists& lists : pass.fragments) {
                    // Overwrites the elements but keeps the list sizes, unlike BuildParameterTree,
                    // which starts with new lists.
                    std::fill(lists.vertex.begin(), lists.vertex.end(), BINDING_UNRESOLVED);
                    std::fill(lists.pixel.begin(), lists.pixel.end(), BINDING_UNRESOLVED);
                }
            }
        }
    }
}

ShaderInstance* ShaderInstance::Clone() {
    auto* copy = new ShaderInstance(definition);
    if (definition != nullptr && definition->device != nullptr) {
        // The copy joins the device's list because its destructor will ask the device to remove
        // it. Parent and syncedDefault are not carried over from this instance.
        definition->device->shaders.push_back(copy);
    }
    return copy;
}

bool ShaderInstance::IsReady() {
    return true;
}

bool ShaderInstance::HasAllShaders() {
    if (!StyleInRange(styleIndex)) {
        return false;
    }
    const ShaderStyle& style = definition->styles[static_cast<std::size_t>(styleIndex)];
    if (!TechniqueInRange(style, style.selectedTechnique)) {
        return false;
    }
    for (const ShaderPass& pass :
         style.techniques[static_cast<std::size_t>(style.selectedTechnique)].passes) {
        for (const ShaderFragment& fragment : pass.fragments) {
            // One missing shader of either kind is enough to fail; a technique without passes
            // counts as complete.
            if (fragment.vertexShader == nullptr || fragment.pixelShader == nullptr) {
                return false;
            }
        }
    }
    return true;
}

WString ShaderInstance::GetName() {
    return definition != nullptr ? definition->GetName() : WString();
}

void ShaderInstance::SetSelectedTechnique(std::int32_t technique, std::int32_t style) {
    if (StyleInRange(style)) {
        // Stored unchecked, and seen by every instance on this definition.
        definition->styles[static_cast<std::size_t>(style)].selectedTechnique = technique;
    }
}

bool ShaderInstance::SelectStyleAndRecord(std::uint32_t hash) {
    // The result is ignored on purpose of the flow below: when no style matches, the current style
    // stays, {hash, -1} is recorded and the call returns false. A matching style becomes current
    // even if its selected technique is -1.
    SelectStyleByHash(hash);
    if (definition == nullptr) {
        return false;
    }
    std::int32_t selected = -1;
    for (const ShaderStyle& style : definition->styles) {
        if (style.nameHash == hash) {
            selected = style.selectedTechnique;
            break;
        }
    }
    definition->styleRecords[hash] = selected;
    return selected != -1;
}

ShaderDefinition* ShaderInstance::SetReportFlag(bool flag) {
    if (definition != nullptr) {
        definition->reportFlag = flag ? 1 : 0;
    }
    return definition;
}

bool ShaderInstance::SelectStyleByName(const WString& name) {
    if (definition == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < definition->styles.size(); ++i) {
        if (EqualsNoCase(definition->styles[i].name, name)) {
            styleIndex = static_cast<std::int32_t>(i);
            // The hash comes from the style, not from the argument, since the two names may differ
            // in case.
            styleHash = definition->styles[i].nameHash;
            return true;
        }
    }
    return false;
}

bool ShaderInstance::SelectStyle(std::int32_t index) {
    if (!StyleInRange(index)) {
        return false;
    }
    styleIndex = index;
    styleHash = definition->styles[static_cast<std::size_t>(index)].nameHash;
    return true;
}

bool ShaderInstance::SelectStyleByHash(std::uint32_t hash) {
    if (definition == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < definition->styles.size(); ++i) {
        if (definition->styles[i].nameHash == hash) {
            styleIndex = static_cast<std::int32_t>(i);
            styleHash = hash;
            return true;
        }
    }
    // A failed search leaves the current style as it was.
    return false;
}

std::int32_t ShaderInstance::GetStyleIndex() {
    return styleIndex;
}

std::uint32_t ShaderInstance::GetStyleHash() {
    return styleHash;
}

void ShaderInstance::SelectTechniqueForDetail(std::uint32_t level) {
    if (!StyleInRange(styleIndex)) {
        return;
    }
    ShaderStyle& style = definition->styles[static_cast<std::size_t>(styleIndex)];
    if (style.techniques.empty()) {
        return;
    }
    for (std::size_t i = 0; i < style.techniques.size(); ++i) {
        // Both sides are widened to 64 bits so that they compare by value whatever their signs.
        // The first match in list order wins, not the closest: with DetailIDs 0, 1, 2, level 1
        // selects index 1, and level 5 matches none and falls through to index 2.
        if (static_cast<std::int64_t>(style.techniques[i].detailId) >= static_cast<std::int64_t>(level)) {
            style.selectedTechnique = static_cast<std::int32_t>(i);
            return;
        }
    }
    style.selectedTechnique = static_cast<std::int32_t>(style.techniques.size() - 1);
}

std::int32_t ShaderInstance::HasValidTechnique(std::uint32_t, bool useCurrent) {
    if (definition == nullptr) {
        return -1;
    }
    std::int32_t index = styleIndex;
    if (!useCurrent) {
        const auto found = definition->styleLookup.find(0);
        index = found != definition->styleLookup.end() ? found->second : -1;
    }
    if (!StyleInRange(index)) {
        return -1;
    }
    const ShaderStyle& style = definition->styles[static_cast<std::size_t>(index)];
    if (style.selectedTechnique == -1) {
        return -1;
    }
    // Looks at all techniques of the style, so 1 does not mean that the selected one is valid.
    for (const ShaderTechnique& technique : style.techniques) {
        if (technique.valid != 0) {
            return 1;
        }
    }
    return 0;
}

void ShaderInstance::ApplyAllFragments() {
    if (!StyleInRange(styleIndex)) {
        return;
    }
    const ShaderStyle& style = definition->styles[static_cast<std::size_t>(styleIndex)];
    if (!TechniqueInRange(style, style.selectedTechnique)) {
        return;
    }
    const std::size_t passes =
        style.techniques[static_cast<std::size_t>(style.selectedTechnique)].passes.size();
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        const std::uint32_t fragments = GetFragmentCount(pass, styleIndex);
        for (std::uint32_t fragment = 0; fragment < fragments; ++fragment) {
            ApplyFragment(pass, fragment, styleIndex);
        }
    }
}

std::uint32_t ShaderInstance::GetPassMask(std::uint32_t hash) {
    const std::uint32_t defaultHash = DefaultStyleHash();
    // Both hashes are equal after the first call, so this block runs once per instance. A style
    // chosen before that call is replaced when "Default" exists; one chosen later stays.
    if (syncedDefault != defaultHash) {
        if (styleHash == syncedDefault || syncedDefault == SYNCED_DEFAULT_NONE) {
            SelectStyleByHash(defaultHash);
        }
        // Stored even if no "Default" style was found, so the search is not repeated.
        syncedDefault = defaultHash;
    }
    if (definition == nullptr) {
        return 0;
    }
    std::int32_t index = -1;
    if (hash != 0) {
        for (std::size_t i = 0; i < definition->styles.size(); ++i) {
            if (definition->styles[i].nameHash == hash) {
                index = static_cast<std::int32_t>(i);
                break;
            }
        }
    } else {
        index = styleIndex;
    }
    if (!StyleInRange(index)) {
        return 0;
    }
    const ShaderStyle& style = definition->styles[static_cast<std::size_t>(index)];
    if (!TechniqueInRange(style, style.selectedTechnique)) {
        return 0;
    }
    return definition->GetPassMask(index, style.selectedTechnique);
}

std::int32_t ShaderInstance::Validate() {
    if (!StyleInRange(styleIndex)) {
        return -1;
    }
    ShaderStyle& style = definition->styles[static_cast<std::size_t>(styleIndex)];
    if (style.selectedTechnique == -1) {
        return -1;
    }
    // The outcome is not returned: callers get the technique index, read after validation, and
    // must use IsStyleValid to learn whether it passed.
    definition->ValidateStyle(styleIndex, style.selectedTechnique, 0, this);
    return style.selectedTechnique;
}

bool ShaderInstance::IsStyleValid(std::uint32_t hash) {
    if (definition == nullptr) {
        return false;
    }
    if (hash == 0) {
        hash = styleHash;
    }
    std::int32_t index = -1;
    // Still 0 only when the current style's hash is 0 too; the index then decides instead of a
    // search.
    if (hash == 0) {
        index = styleIndex;
    } else {
        for (std::size_t i = 0; i < definition->styles.size(); ++i) {
            if (definition->styles[i].nameHash == hash) {
                index = static_cast<std::int32_t>(i);
                break;
            }
        }
    }
    if (!StyleInRange(index)) {
        return false;
    }
    const ShaderStyle& style = definition->styles[static_cast<std::size_t>(index)];
    if (!TechniqueInRange(style, style.selectedTechnique)) {
        return false;
    }
    // Reads the flag as it stands and does not trigger validation.
    return style.techniques[static_cast<std::size_t>(style.selectedTechnique)].valid != 0;
}

// ---- What the device's draws use ---------------------------------------------------------------------

bool ShaderInstance::ValidateStyle(std::uint32_t pass, std::int32_t style) {
    if (!StyleInRange(style)) {
        return false;
    }
    ShaderStyle& record = definition->styles[static_cast<std::size_t>(style)];
    if (record.selectedTechnique == -1) {
        return false;
    }
    return definition->ValidateStyle(style, record.selectedTechnique, pass, this);
}

std::uint32_t ShaderInstance::GetFragmentCount(std::uint32_t pass, std::int32_t style) {
    if (!StyleInRange(style)) {
        return 0;
    }
    const ShaderStyle& record = definition->styles[static_cast<std::size_t>(style)];
    if (!TechniqueInRange(record, record.selectedTechnique)) {
        return 0;
    }
    return definition->GetFragmentCount(style, record.selectedTechnique, pass);
}

void ShaderInstance::ApplyFragment(std::uint32_t pass, std::uint32_t fragment, std::int32_t style) {
    if (!StyleInRange(style)) {
        return;
    }
    const ShaderStyle& record = definition->styles[static_cast<std::size_t>(style)];
    if (!TechniqueInRange(record, record.selectedTechnique)) {
        return;
    }
    PassEntry* entry = FindPassEntry(style, record.selectedTechnique, pass);
    // The fragment number is checked against this instance's tree, because the lists taken from it
    // below must exist.
    if (entry == nullptr || fragment >= entry->fragments.size()) {
        return;
    }
    FragmentLists& lists = entry->fragments[fragment];
    // The shared definition does the work but fills this instance's own lists, so instances with
    // different parents do not mix their resolved parameters.
    definition->ApplyFragment(style, record.selectedTechnique, pass, fragment, this, lists.vertex,
                              lists.pixel);
}

std::int32_t ShaderInstance::FindStyleIndex(std::uint32_t hash) {
    if (definition == nullptr) {
        return -1;
    }
    const auto found = definition->styleLookup.find(hash);
    // The table's index is checked against the styles before it is handed out, so a result other
    // than -1 can be used as a style index directly.
    if (found == definition->styleLookup.end() || !StyleInRange(found->second)) {
        return -1;
    }
    return found->second;
}
