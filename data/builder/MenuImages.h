#pragma once
// The demo menu's images and the menu cursor "Mouse.KXT" in `output`'s "Menu\Images\" (the write
// folder); false when one was not written.

#include "core/EngineString.h"

#include <cstdint>
#include <filesystem>
#include <functional>

using TexelFunction = std::function<std::uint32_t(int x, int y)>;

// A version 0 texture file of one A8R8G8B8 level, clamped, with its CRC, below WritePath.
bool WriteTexture(const WString& path, std::uint32_t width, std::uint32_t height, const TexelFunction& texel);

bool WriteMenuImages(const std::filesystem::path& output);
