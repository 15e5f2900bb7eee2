#pragma once
// One PCM output of its own: the system's sound device through SDL audio, or, when no device can be
// opened (no sound card, or the one device of SDL's dummy driver is taken), a clock thread that takes
// the samples at the same rate and discards them. The sound device and DirectShow's audio renderer
// play through it.

#include "platform/dsound8/DSound8.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dsound {

class AudioOutput {
public:
    // Writes exactly `bytes` bytes of samples at the output's format; runs on the output's thread.
    using FillFunction = std::function<void(std::uint8_t* out, std::uint32_t bytes)>;

    // An output at the format: PCM, 1 or 2 channels, 8 or 16 bits, 100 to 200000 samples per second.
    // Null only for another format. The output runs at once; `fill` is called every 10 ms or so.
    static std::unique_ptr<AudioOutput> Open(const WAVEFORMATEX& format, FillFunction fill);
    // Stops the output; `fill` is not called after this returns.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The bytes the output takes at a time.
    std::uint32_t PeriodBytes() const;
    bool IsClock() const;

    struct Impl;

private:
    explicit AudioOutput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

// What outputs took, kept for the test hooks: nothing until Start, then at most maxBytes. Any thread.
class OutputCapture {
public:
    // Starts keeping from now on, at most maxBytes; drops what was kept before.
    void Start(std::size_t maxBytes);
    // Keeps what still fits of the bytes while started.
    void Append(const std::uint8_t* data, std::size_t count);
    // A copy of what was kept so far.
    std::vector<std::uint8_t> Bytes();
    // Stops keeping and frees what was kept.
    void Stop();

private:
    std::mutex mutex;
    bool on = false;
    std::size_t maxBytes = 0;
    std::vector<std::uint8_t> bytes;
};

} // namespace dsound
