#include "vehicles/definitions/ChopperDefinition.h"

#include "core/CriticalSection.h"
#include "core/Format.h"
#include "core/NameId.h"
#include "core/files/FileProvider.h"
#include "render/Model.h"

#include <algorithm>

namespace {

constexpr float FAR_BOUND = 1e8f;

std::vector<std::unique_ptr<ChopperDefinition>>& List() {
    static std::vector<std::unique_ptr<ChopperDefinition>> definitions;
    return definitions;
}

CriticalSection& ListLock() {
    static InitializedCriticalSection lock;
    return lock;
}

// The lock exists before main runs.
const struct LockStartup {
    LockStartup() { ListLock(); }
} lockStartup;

void FillDefinition(ChopperDefinition& definition, const WString& folder) {
    definition.folder = folder;
    const int slash = FindNthCharFromEnd(folder, u'\\', 1);
    definition.name = slash >= 0 ? folder.substr(static_cast<std::size_t>(slash) + 1) : folder;
    definition.model = std::make_unique<Model>(FormatW(u"%s\\Body.KXM", folder));
    definition.engineSound = FormatW(u"%s\\EngineBase.WAV", folder);
    definition.nameId = ChopperNameId(definition.name);
    LoadVehicleCameraPresets(folder, definition.cameraPresets);
    const Box box = ChopperBox(*definition.model);
    definition.boxCentre = box.centre;
    definition.boxHalfExtents = box.halfExtents;
}

} // namespace

ChopperDefinition::ChopperDefinition() = default;
ChopperDefinition::~ChopperDefinition() = default;

bool ChopperDefinition::SaveCameraPresets() {
    return SaveVehicleCameraPresets(folder, cameraPresets);
}

std::uint32_t ChopperNameId(const WString& name) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(name.size() * 2);
    for (const char16_t unit : name) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

Box ChopperBox(const Model& model) {
    Vec3 low{FAR_BOUND, FAR_BOUND, FAR_BOUND};
    Vec3 high{-FAR_BOUND, -FAR_BOUND, -FAR_BOUND};
    bool found = false;
    for (std::uint32_t i = 0; i < model.nodes.count; ++i) {
        const ModelNode& node = model.nodes.data[i];
        if (!StartsWithNoCase(node.name, u"CHOPPER")) {
            continue;
        }
        found = true;
        const Vec3& c = node.nodeBox.centre;
        const Vec3& h = node.nodeBox.halfExtents;
        low = {std::min(low.x, c.x - h.x), std::min(low.y, c.y - h.y), std::min(low.z, c.z - h.z)};
        high = {std::max(high.x, c.x + h.x), std::max(high.y, c.y + h.y), std::max(high.z, c.z + h.z)};
    }
    if (found) {
        const Vec3 centre = Vec3Scale(Vec3Add(low, high), 0.5f);
        return {centre, Vec3Sub(high, centre)};
    }
    const Vec3& h = model.halfExtents;
    if (model.nodes.count > 0 && h.x >= 0.0f && h.y >= 0.0f && h.z >= 0.0f) {
        return {model.centre, h};
    }
    return {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
}

void LoadChopperDefinitions() {
    CriticalSectionLock hold(ListLock());
    std::vector<std::unique_ptr<ChopperDefinition>>& definitions = List();
    if (!definitions.empty()) {
        return;
    }
    std::vector<WString> folders;
    FindFiles(folders, u"Choppers\\*.", true, true);
    for (const WString& folder : folders) {
        auto definition = std::make_unique<ChopperDefinition>();
        FillDefinition(*definition, folder);
        definitions.push_back(std::move(definition));
    }
}

ChopperDefinition* FindChopperDefinition(const WString& name) {
    LoadChopperDefinitions();
    CriticalSectionLock hold(ListLock());
    const std::vector<std::unique_ptr<ChopperDefinition>>& definitions = List();
    if (definitions.empty()) {
        return nullptr;
    }
    const std::uint32_t id = ChopperNameId(name);
    for (const std::unique_ptr<ChopperDefinition>& definition : definitions) {
        if (definition->nameId == id) {
            return definition.get();
        }
    }
    return definitions.front().get();
}

const std::vector<std::unique_ptr<ChopperDefinition>>& ChopperDefinitions() {
    return List();
}

void ReleaseChopperDefinitions() {
    CriticalSectionLock hold(ListLock());
    List().clear();
}
