#pragma once
// Test support: small media files made at test time with FFmpeg's encoders.

#include <string>

namespace dshow::testing {

// Writes `seconds` of a sine tone (`frequency` Hz, peak `amplitude` of full scale) to the Linux path,
// in the container `container` ("mp3", "asf", "ipod") encoded with `encoder` ("libmp3lame", "wmav2",
// "aac"). False when FFmpeg cannot make it.
bool WriteToneFile(const std::string& path, const char* container, const char* encoder, int sampleRate,
                   int channels, double seconds, double frequency, double amplitude);

} // namespace dshow::testing
