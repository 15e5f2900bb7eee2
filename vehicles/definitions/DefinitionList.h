#pragma once
// What the vehicle type lists share: one record per folder matching a pattern ("Choppers\*.",
// "Planes\*.", "Ships\*."), filled once at the first lookup under the list's lock (server games load
// on worker threads), looked up by the exact name id with the first record as the fallback, and freed
// with the records' models by the program's release step.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>
#include <memory>
#include <vector>

class Model;

// HashBytes with seed 0 over the name's UTF-16 units, low byte first (exact, case-sensitive).
std::uint32_t VehicleNameId(const WString& name);
// The folder's part after its last "\" (the whole folder without one).
WString VehicleFolderName(const WString& folder);
// The bounds of the model's nodes whose names begin with the prefix (any case); without such nodes
// the model's own box, and for a model without nodes the unit box about the origin.
Box VehicleNodeBox(const Model& model, const char16_t* prefix);

template <class Definition>
class VehicleDefinitionFolders {
public:
    using Records = std::vector<std::unique_ptr<Definition>>;
    using Fill = void (*)(Definition& definition, const WString& folder);

    VehicleDefinitionFolders(const char16_t* pattern, Fill fill) : pattern(pattern), fill(fill) {}

    // Fills the list from the pattern when it is empty; nothing when it holds records.
    void Load() {
        CriticalSectionLock hold(lock);
        if (!records.empty()) {
            return;
        }
        std::vector<WString> folders;
        ListFolders(folders);
        for (const WString& folder : folders) {
            auto definition = std::make_unique<Definition>();
            fill(*definition, folder);
            records.push_back(std::move(definition));
        }
    }

    // The first record whose name id is the name's, else the first record; null without records.
    Definition* Find(const WString& name) {
        Load();
        CriticalSectionLock hold(lock);
        if (records.empty()) {
            return nullptr;
        }
        const std::uint32_t id = VehicleNameId(name);
        for (const std::unique_ptr<Definition>& definition : records) {
            if (definition->nameId == id) {
                return definition.get();
            }
        }
        return records.front().get();
    }

    const Records& All() const { return records; }

    void Release() {
        CriticalSectionLock hold(lock);
        records.clear();
    }

private:
    void ListFolders(std::vector<WString>& folders) const;

    const char16_t* pattern;
    Fill fill;
    InitializedCriticalSection lock;
    Records records;
};

// FindFiles over the providers, folders included.
void ListVehicleFolders(std::vector<WString>& folders, const char16_t* pattern);

template <class Definition>
void VehicleDefinitionFolders<Definition>::ListFolders(std::vector<WString>& folders) const {
    ListVehicleFolders(folders, pattern);
}
