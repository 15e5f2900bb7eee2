#pragma once
// Airplane and ship types: every folder below "Planes" is an airplane type and every folder below
// "Ships" a ship type, named by the folder, with its body model "Body.KXM", its engine sound name
// "Engine.WAV" (kept, not played) and up to four camera presets "1.CAM" to "4.CAM". The collision box
// comes from the model's nodes named "HULL..." (any case). Both lists follow the chopper list's
// rules: filled at the first lookup under a lock, records fixed until the release step frees them
// with their models, a model shared by the type's vehicles and bound to a game's shader variables
// where it is used.

#include "core/EngineString.h"
#include "core/Math.h"
#include "game/drivers/EntityCamera.h"

#include <cstdint>
#include <memory>
#include <vector>

class Model;

struct VehicleDefinition {
    VehicleDefinition();
    ~VehicleDefinition();
    VehicleDefinition(const VehicleDefinition&) = delete;
    VehicleDefinition& operator=(const VehicleDefinition&) = delete;

    // "Planes\<name>" or "Ships\<name>" as the folder search gave it.
    WString path;
    WString name;
    // VehicleNameId of the name.
    std::uint32_t nameId = 0;
    std::unique_ptr<Model> model;
    // "<path>\Engine.WAV".
    WString engineSound;
    // The collision box in model coordinates.
    Vec3 boxCentre;
    Vec3 boxHalfExtents;
    VehicleCameraPresets cameras;
};

// Presets 1 to 4 back to the type's ".CAM" files (centred in place); false when one could not be
// written.
bool SaveDefinitionCameras(VehicleDefinition& definition);

// Fill the lists from "Planes\*." and "Ships\*." when they are empty. Any thread.
void LoadAirplaneDefinitions();
void LoadShipDefinitions();
// The first record whose name id is the name's, else the first record; null when there is no type
// folder at all.
VehicleDefinition* FindAirplaneDefinition(const WString& name);
VehicleDefinition* FindShipDefinition(const WString& name);
// The records in folder order.
const std::vector<std::unique_ptr<VehicleDefinition>>& AirplaneDefinitions();
const std::vector<std::unique_ptr<VehicleDefinition>>& ShipDefinitions();
// Free both lists and their models (the program's release step); the next lookup reads again.
void ReleaseVehicleDefinitions();
