#pragma once
// The demo sky: the dome "Models\Sky.KXM" and the sky folder "Skies\Demo" with the dome's gradient
// "Sky.KXT", the static reflection cube "Reflection.KXT", "Flare.KRS" and "Lighting.KRS".

#include <cstdint>
#include <filesystem>

// The demo sky's 0xRRGGBB colour at a height on the dome, from 0 at the top through 0.5 at the horizon
// to 1 at the bottom: deep blue to pale blue above the horizon, then to a grey haze below it.
inline std::uint32_t DemoSkyColour(float height) {
    struct Stop {
        float at;
        float rgb[3];
    };
    constexpr Stop STOPS[3] = {{0.0f, {32, 80, 176}}, {0.5f, {176, 208, 240}}, {1.0f, {96, 112, 128}}};
    const float h = height < 0.0f ? 0.0f : (height > 1.0f ? 1.0f : height);
    const Stop& low = h <= 0.5f ? STOPS[0] : STOPS[1];
    const Stop& high = h <= 0.5f ? STOPS[1] : STOPS[2];
    const float f = (h - low.at) / (high.at - low.at);
    std::uint32_t colour = 0;
    for (int c = 0; c < 3; ++c) {
        const float value = low.rgb[c] + (high.rgb[c] - low.rgb[c]) * f;
        colour = colour << 8 | static_cast<std::uint32_t>(value + 0.5f);
    }
    return colour;
}

// Writes them below WritePath, their folders made below `output` (the same folder); false when one
// cannot be written.
bool WriteDemoSky(const std::filesystem::path& output);
