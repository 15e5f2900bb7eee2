#pragma once
// Test hooks of the DirectSound stand-in: what the output device took (the mix it played), and a
// device that fails to open.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsound::testing {

// Starts keeping every byte the output takes from now on (at the primary buffer's format), at most
// maxBytes; drops what was kept before.
void StartCapture(std::size_t maxBytes);
// A copy of what was kept so far.
std::vector<std::uint8_t> CapturedBytes();
// Stops keeping and frees what was kept.
void StopCapture();

// While set, DirectSoundCreate8 fails with DSERR_NODRIVER.
void SetCreateFailure(bool fail);

// True while the output runs on its own clock (no sound device could be opened).
bool OutputIsClock();

} // namespace dsound::testing
