#pragma once
// The effects' demo content: the particle, spark, halo and fire textures, the two eight-frame
// explosion flip-books and the explosion sound.

#include <filesystem>

// False when a file could not be written.
bool WriteEffectContent(const std::filesystem::path& output);
