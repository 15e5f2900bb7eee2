#pragma once
// Test hooks of the DirectShow stand-in: what the filter graphs played (44100 Hz, 16 bits, stereo,
// after their volume), and the pictures they decoded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace dshow::testing {

// Starts keeping every byte the graphs' outputs take from now on, at most maxBytes; drops what was
// kept before.
void StartCapture(std::size_t maxBytes);
// A copy of what was kept so far.
std::vector<std::uint8_t> CapturedBytes();
// Stops keeping and frees what was kept.
void StopCapture();

// One decoded picture: X8R8G8B8 rows `pitch` bytes apart, valid during the call.
struct FrameView {
    int number = 0;
    int width = 0;
    int height = 0;
    std::int64_t time = 0; // 100-ns units
    const std::uint8_t* pixels = nullptr;
    int pitch = 0;
};
using FrameHook = std::function<void(const FrameView& frame)>;
// While a hook is set, graphs that start playing hand it every frame in order as fast as they decode,
// on their worker threads, without the clock, and keep none for IMovieFrames. Empty: back to normal.
// Set it while no graph plays.
void SetFrameHook(FrameHook hook);

} // namespace dshow::testing
