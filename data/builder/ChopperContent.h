#pragma once
// The demo chopper type "Choppers\Demo": its "Body.KXM" (the CHOPPER hull and tail boxes, the main
// and tail rotors "Heli blades [main]" and "[back]", a chain gun under the nose on channel 1, two
// rocket pods (kxRocket) on channel 2 and a bomb launcher on channel 4, each with its limits), its
// paint, its rotor loop "EngineBase.WAV" and the camera presets "1.CAM" to "4.CAM" behind and above;
// and the chopper HUD's textures (crosshairs, radar and its sweep, score, weapons panel, camera
// icon, the energy, health and gun bars, the life icon and the radar's mask).

#include "core/Math.h"
#include "render/MeshBuildResult.h"

#include <cstdint>
#include <filesystem>
#include <vector>

inline constexpr std::uint32_t ENGINE_SOUND_RATE = 22050;

// Two seconds of a turbine's whine over a rotor's beat at ENGINE_SOUND_RATE; loops cleanly.
std::vector<std::int16_t> EngineLoop();

// A camera preset's offset and look-at point in the vehicle's camera frame.
struct CameraPlacement {
    Vec3 offset;
    Vec3 lookAt;
};
// "<folder>.CAM" to "4.CAM"; false when one could not be written.
bool WriteCameraPresets(const WString& folder, const CameraPlacement (&presets)[4]);

// The demo chopper's body model.
MeshBuildResult MakeDemoChopperModel();

// Writes every file below WritePath, their folders made below `output` (the same folder); false when
// one could not be written.
bool WriteChopperContent(const std::filesystem::path& output);
