#pragma once
// Test clips made with FFmpeg's own encoders: test-pattern pictures (colour bars, the frame number as
// black and white blocks, a moving bar) and a sine tone. The tests write them, and the content builder
// writes the demo's intro film with them.

#include <cstdint>
#include <functional>
#include <string>

namespace dshow::testing {

struct ClipSpec {
    int width = 64;
    int height = 48;
    int framesPerSecond = 25;
    double seconds = 2.0;
    const char* container = "matroska"; // a muxer name: "matroska", "mp4", "avi" ...
    const char* videoEncoder = "ffv1";  // "ffv1" takes the pictures as 32-bit RGB, losslessly
    std::int64_t videoBitRate = 0;      // 0: the encoder's default
    int keyFrameInterval = 12;
    const char* audioEncoder = nullptr; // "aac", "pcm_s16le" ...; null: no sound
    double audioSeconds = 0.0;          // 0: as long as the pictures
    double frequency = 440.0;
    double amplitude = 0.5;
};

// Writes the clip to the Linux path; false when FFmpeg cannot make it.
bool WriteClip(const std::string& path, const ClipSpec& spec);

// The test picture of frame `number` in X8R8G8B8 (bytes blue, green, red, unused), rows `pitch` bytes
// apart: the top fifth holds the number's low 16 bits as blocks (white 1, most significant first),
// the middle eight colour bars, the bottom fifth a white bar that moves right by one sixteenth of the
// width a frame.
void DrawTestPicture(std::uint8_t* pixels, int pitch, int width, int height, int number);

// The number a test picture shows, read through `sample` (0xRRGGBB at u, v from 0 to 1 across the
// picture); survives scaling and lossy coding.
int ReadTestPictureNumber(const std::function<std::uint32_t(double u, double v)>& sample);

} // namespace dshow::testing
