#pragma once
// The races' demo content: the checkpoint's marker ring "Models\Checkpoint.KXM", its texture
// "Textures\Checkpoint.KXT" and its crossing sound "Audio\Checkpoint.WAV".

#include "render/MeshBuildResult.h"

#include <filesystem>

// An upright ring facing z, standing on y = 0.
MeshBuildResult MakeCheckpointRing();
// False when a file could not be written.
bool WriteRaceContent(const std::filesystem::path& output);
