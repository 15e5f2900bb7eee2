/*
 * Keeps the one global list of car definitions and turns ids, names and random picks into indices
 * into it. The index lookups first call LoadCarDefinitions, which fills an empty list under the
 * lock and otherwise leaves it alone, and then scan the list in order. Indices and pointers taken
 * from it stay good until ReleaseCarDefinitions deletes the entries.
 */
#include "cars/definitions/CarDefinition.h"

#include "core/Engine.h"
#include "core/NameId.h"
#include "core/files/FileProvider.h"
#include "platform/win32/Random.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

// The lock exists before main runs.
const struct LockStartup {
    // Calling the accessor builds its local static during static initialization; an initializer
    // elsewhere that asks sooner still gets a built lock.
    LockStartup() { CarDefinitionsLock(); }
} lockStartup;

} // namespace

CarDefinition::CarDefinition() = default;

std::uint32_t CarNameId(const WString& name) {
    if (name.empty()) {
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(name.size() * 2);
    for (const char16_t unit : name) {
        // Splitting by mask and shift puts the low byte first on any machine: u"A1" is hashed as
        // the bytes 41 00 31 00.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

DynArray<CarDefinition*>& CarDefinitions() {
    static DynArray<CarDefinition*> definitions;
    return definitions;
}

CriticalSection& CarDefinitionsLock() {
    static InitializedCriticalSection lock;
    return lock;
}

void LoadCarDefinitions(int) {
    // Entered before the lock: commands run under the console lock, so taking it while holding this
    // one could meet CARREFRESH waiting the other way round.
    static std::atomic<bool> commandAdded{false};
    if (!commandAdded.exchange(true)) {
        Engine.AddCommand(&CarRefreshCommand());
    }
    CriticalSectionLock hold(CarDefinitionsLock());
    DynArray<CarDefinition*>& definitions = CarDefinitions();
    if (definitions.count != 0) {
        return;
    }
    const DynArray<WString> names = ListFiles(u"Vehicles\\*.KXC");
    // The list stays empty here, so the next lookup searches for files again.
    if (names.count == 0) {
        return;
    }
    definitions.SetCount(names.count);
    // Every index gets its definition before any file is read, and a file that turns out unusable
    // still keeps its place in the list.
    for (std::uint32_t i = 0; i < names.count; ++i) {
        definitions.data[i] = new CarDefinition();
    }
    for (std::uint32_t i = 0; i < names.count; ++i) {
        LoadCarFile(*definitions.data[i], names.data[i]);
    }
}

bool IsUsableCarDefinition(const CarDefinition& definition) {
    // The finite test is there for infinity, which would pass value > 0; NaN fails either way.
    const auto positive = [](float value) { return std::isfinite(value) && value > 0.0f; };
    // A wheel without a radius is one that does not turn.
    const auto radius = [](float value) { return std::isfinite(value) && value >= 0.0f; };
    const Vec3& h = definition.BoxHalfSize;
    if (!positive(h.x) || !positive(h.y) || !positive(h.z) || !positive(definition.Mass)) {
        return false;
    }
    return std::all_of(std::begin(definition.WheelRadii), std::end(definition.WheelRadii), radius);
}

std::int32_t PickUsableCarIndex(std::uint32_t pick) {
    LoadCarDefinitions();
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    std::vector<std::int32_t> usable;
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        if (definitions.data[i] != nullptr && IsUsableCarDefinition(*definitions.data[i])) {
            usable.push_back(static_cast<std::int32_t>(i));
        }
    }
    if (usable.empty()) {
        return -1;
    }
    // With usable indices 0, 2 and 5, a pick of 7 gives 7 % 3 = 1 and so index 2. The empty case
    // has already returned, since modulo by 0 is undefined.
    return usable[pick % usable.size()];
}

std::int32_t FindCarIndexById(std::uint32_t id, bool random) {
    LoadCarDefinitions();
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        // An exact match is returned even if no car can be built from it; only the random fallback
        // filters by usability.
        if (definitions.data[i]->Id == id) {
            return static_cast<std::int32_t>(i);
        }
    }
    if (!random || definitions.count == 0) {
        return -1;
    }
    return PickUsableCarIndex(static_cast<std::uint32_t>(win32::rand()));
}

std::int32_t FindCarIndexByName(const WString& name, bool random) {
    return FindCarIndexById(CarNameId(name), random);
}

void ReleaseCarDefinitions() {
    CriticalSectionLock hold(CarDefinitionsLock());
    DynArray<CarDefinition*>& definitions = CarDefinitions();
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        delete definitions.data[i];
    }
    definitions.Free();
}
