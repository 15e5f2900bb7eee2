#pragma once
// The night atmosphere: "Scripts\Atmosphere\Night.kxScript", whose roots are a sky command (the demo
// sky with rain), lighting settings with a dark ambient, fog and the frame renderer's bloom, a global
// lighting and two fast lights; and the spot lights' falloff textures "Lights\Spot_XY.KXT" (round,
// across the cone) and "Lights\Spot_Z.KXT" (along the axis).

#include <filesystem>

// Writes them below WritePath, their folders made below `output` (the same folder); false when one
// could not be written.
bool WriteNightScript(const std::filesystem::path& output);
