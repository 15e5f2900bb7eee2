#pragma once
// The builder's shadow and flare textures: "Textures\CarShadow.KXT", the blob shadow under the demo
// car, and "Textures\vlare0.KXT" to "vlare4.KXT", the sun flare's five sprites.

#include <filesystem>

// False when a file cannot be written.
bool WriteShadowTextures(const std::filesystem::path& output);
