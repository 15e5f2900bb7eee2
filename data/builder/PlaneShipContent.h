#pragma once
// The demo airplane type "Planes\Demo" (its "Body.KXM" with HULL boxes, a chain gun in the nose on
// channel 1 and a rocket pod under the belly on channel 4, its "Engine.WAV" and the camera presets
// "1.CAM" to "4.CAM" behind and above) and the demo ship type "Ships\Demo" (HULL boxes, a turret base
// with a barrel child on channels 1 and 2, the presets).

#include "render/MeshBuildResult.h"

#include <filesystem>

MeshBuildResult MakeDemoAirplaneModel();
MeshBuildResult MakeDemoShipModel();

// Writes every file below WritePath, their folders made below `output` (the same folder); false when
// one could not be written.
bool WritePlaneShipContent(const std::filesystem::path& output);
