#pragma once
// Test hooks of the DirectShow stand-in: what the filter graphs played (44100 Hz, 16 bits, stereo,
// after their volume).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dshow::testing {

// Starts keeping every byte the graphs' outputs take from now on, at most maxBytes; drops what was
// kept before.
void StartCapture(std::size_t maxBytes);
// A copy of what was kept so far.
std::vector<std::uint8_t> CapturedBytes();
// Stops keeping and frees what was kept.
void StopCapture();

} // namespace dshow::testing
