#pragma once
// The screen of an X display as it is shown, for program tests that look at other programs' windows.

#include <cstdint>
#include <string>
#include <vector>

namespace screen_grab {

struct Picture {
    int width = 0;
    int height = 0;
    // 0xFFRRGGBB, row by row.
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The root window of the display (":N"); empty when the display cannot be opened.
Picture GrabScreen(const std::string& display);

} // namespace screen_grab
