/*
 * Turns each folder found under "Choppers" into one chopper record and passes the public load,
 * find, list and release calls on to a single shared list. FillDefinition runs once for each new
 * record while the list's lock is held. It sets the name before the id and loads the model before
 * the box, because each second value is computed from the first.
 */
#include "vehicles/definitions/ChopperDefinition.h"

#include "core/Format.h"
#include "render/Model.h"
#include "vehicles/definitions/DefinitionList.h"

namespace {

void FillDefinition(ChopperDefinition& definition, const WString& folder) {
    definition.folder = folder;
    definition.name = VehicleFolderName(folder);
    definition.model = std::make_unique<Model>(FormatW(u"%s\\Body.KXM", folder));
    definition.engineSound = FormatW(u"%s\\EngineBase.WAV", folder);
    definition.nameId = ChopperNameId(definition.name);
    LoadVehicleCameraPresets(folder, definition.cameraPresets);
    const Box box = ChopperBox(*definition.model);
    definition.boxCentre = box.centre;
    definition.boxHalfExtents = box.halfExtents;
}

VehicleDefinitionFolders<ChopperDefinition>& List() {
    static VehicleDefinitionFolders<ChopperDefinition> definitions(u"Choppers\\*.", FillDefinition);
    return definitions;
}

// The list and its lock exist before main runs.
const struct ListStartup {
    ListStartup() { List(); }
} listStartup;

} // namespace

// Defined here because the header only forward-declares Model, and destroying the unique_ptr needs
// the complete type.
ChopperDefinition::ChopperDefinition() = default;
ChopperDefinition::~ChopperDefinition() = default;

bool ChopperDefinition::SaveCameraPresets() {
    return SaveVehicleCameraPresets(folder, cameraPresets);
}

std::uint32_t ChopperNameId(const WString& name) {
    return VehicleNameId(name);
}

Box ChopperBox(const Model& model) {
    return VehicleNodeBox(model, u"CHOPPER");
}

void LoadChopperDefinitions() {
    List().Load();
}

ChopperDefinition* FindChopperDefinition(const WString& name) {
    return List().Find(name);
}

const std::vector<std::unique_ptr<ChopperDefinition>>& ChopperDefinitions() {
    return List().All();
}

void ReleaseChopperDefinitions() {
    List().Release();
}
