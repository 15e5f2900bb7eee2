/*
 * Keeps two separate lists, one for airplane types and one for ship types, which share the record
 * type and the fill function and differ only in the folder pattern. The public calls pick a list
 * and pass the work on to it. Loading or looking up in one leaves the other untouched, while the
 * release call empties both.
 */
#include "vehicles/definitions/VehicleDefinition.h"

#include "core/Format.h"
#include "render/Model.h"
#include "vehicles/definitions/DefinitionList.h"

namespace {

void FillDefinition(VehicleDefinition& definition, const WString& folder) {
    definition.path = folder;
    definition.name = VehicleFolderName(folder);
    definition.model = std::make_unique<Model>(FormatW(u"%s\\Body.KXM", folder));
    definition.engineSound = FormatW(u"%s\\Engine.WAV", folder);
    // Needs the name set above; lookups compare this id, not the text.
    definition.nameId = VehicleNameId(definition.name);
    LoadVehicleCameraPresets(folder, definition.cameras);
    // Only "HULL" nodes count, so guns and other attached nodes do not enlarge the collision box.
    const Box box = VehicleNodeBox(*definition.model, u"HULL");
    definition.boxCentre = box.centre;
    definition.boxHalfExtents = box.halfExtents;
}

VehicleDefinitionFolders<VehicleDefinition>& Airplanes() {
    static VehicleDefinitionFolders<VehicleDefinition> definitions(u"Planes\\*.", FillDefinition);
    return definitions;
}

VehicleDefinitionFolders<VehicleDefinition>& Ships() {
    static VehicleDefinitionFolders<VehicleDefinition> definitions(u"Ships\\*.", FillDefinition);
    return definitions;
}

// The lists and their locks exist before main runs.
const struct ListStartup {
    ListStartup() {
        Airplanes();
        Ships();
    }
} listStartup;

} // namespace

// Defined where Model is complete, since the unique_ptr member has to destroy it.
VehicleDefinition::VehicleDefinition() = default;
VehicleDefinition::~VehicleDefinition() = default;

bool SaveDefinitionCameras(VehicleDefinition& definition) {
    return SaveVehicleCameraPresets(definition.path, definition.cameras);
}

void LoadAirplaneDefinitions() {
    Airplanes().Load();
}

void LoadShipDefinitions() {
    Ships().Load();
}

VehicleDefinition* FindAirplaneDefinition(const WString& name) {
    return Airplanes().Find(name);
}

VehicleDefinition* FindShipDefinition(const WString& name) {
    return Ships().Find(name);
}

const std::vector<std::unique_ptr<VehicleDefinition>>& AirplaneDefinitions() {
    return Airplanes().All();
}

const std::vector<std::unique_ptr<VehicleDefinition>>& ShipDefinitions() {
    return Ships().All();
}

void ReleaseVehicleDefinitions() {
    Airplanes().Release();
    Ships().Release();
}
