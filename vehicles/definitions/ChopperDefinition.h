#pragma once
// Chopper types: every folder below "Choppers" is one, named by the folder, with its body model
// "Body.KXM", its engine loop "EngineBase.WAV" and up to four camera presets "1.CAM" to "4.CAM". The
// list is filled once, at the first lookup, under a lock (server games load on worker threads); its
// records stay at their addresses until the release step frees them with their models. The flight
// numbers are the same for every type. A type's model is shared by its choppers and previews, each of
// which binds it to its own game's shader variables when it uses it.

#include "core/EngineString.h"
#include "core/Math.h"
#include "game/drivers/EntityCamera.h"

#include <cstdint>
#include <memory>
#include <vector>

class Model;

struct ChopperDefinition {
    ChopperDefinition();
    ~ChopperDefinition();
    ChopperDefinition(const ChopperDefinition&) = delete;
    ChopperDefinition& operator=(const ChopperDefinition&) = delete;

    // Presets 1 to 4 back to the folder's ".CAM" files (centred in place); false when one could not be
    // written.
    bool SaveCameraPresets();

    // "Choppers\<name>" as the folder search gave it.
    WString folder;
    WString name;
    // ChopperNameId of the name.
    std::uint32_t nameId = 0;
    std::unique_ptr<Model> model;
    // "<folder>\EngineBase.WAV".
    WString engineSound;
    // The collision box in model coordinates.
    Vec3 boxCentre;
    Vec3 boxHalfExtents;
    float health = 250.0f;
    // Fractions of the gap to the target speed closed each update.
    float forwardResponse = 0.0025f;
    float sideResponse = 0.05f;
    float verticalResponse = 0.05f;
    // World units a second in the chopper's frame at full input.
    float forwardSpeed = 1600.0f;
    float sideSpeed = 500.0f;
    float verticalSpeed = 400.0f;
    VehicleCameraPresets cameraPresets;
};

// HashBytes with seed 0 over the name's UTF-16 units, low byte first (exact, case-sensitive).
std::uint32_t ChopperNameId(const WString& name);

// The box of the model's nodes named "CHOPPER..." (any case); without such nodes the model's own box,
// and for a model without nodes the unit box about the origin.
Box ChopperBox(const Model& model);

// Fills the list from "Choppers\*." when it is empty; nothing when it holds records. Any thread.
void LoadChopperDefinitions();
// The first record whose name id is the name's, else the first record; null when there is no chopper
// folder at all.
ChopperDefinition* FindChopperDefinition(const WString& name);
// The records in folder order.
const std::vector<std::unique_ptr<ChopperDefinition>>& ChopperDefinitions();
// Frees the records and their models (the program's release step); the next lookup reads again.
void ReleaseChopperDefinitions();
