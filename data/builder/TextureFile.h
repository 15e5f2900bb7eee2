#pragma once
// The builder's texture writer: version 0 ".KXT" files of one A8R8G8B8 level per face, clamped, with
// their CRC, written below WritePath.

#include "core/EngineString.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The 0xAARRGGBB colour of the texel in column x, row y (top row 0).
using Texel = std::function<std::uint32_t(int x, int y)>;

// The 0xAARRGGBB word of four components in 0..1 (clamped), each rounded to its nearest step.
inline std::uint32_t Argb(float a, float r, float g, float b) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}
// The same with each component cut toward zero.
inline std::uint32_t ArgbCut(float a, float r, float g, float b) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Writes the bytes to the file; false when it cannot be written.
bool WriteDataFile(const WString& path, const std::string& bytes);
// A flat texture; false when it cannot be written.
bool WriteTexture(const WString& path, std::uint32_t width, std::uint32_t height, const Texel& texel);
// A cube texture of six square faces in the cube texture's face order.
bool WriteCubeTexture(const WString& path, std::uint32_t size, const std::vector<Texel>& faces);
