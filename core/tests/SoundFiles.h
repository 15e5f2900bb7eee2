#pragma once
// Test support: WAV files made in the test, chunk by chunk.

#include <cstdint>
#include <string>
#include <vector>

namespace soundfiles {

inline std::string U16(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

inline std::string U32(std::uint32_t v) {
    return U16(v & 0xFFFF) + U16(v >> 16);
}

inline std::string Chunk(const std::string& id, const std::string& body) {
    return id + U32(static_cast<std::uint32_t>(body.size())) + body;
}

// A format chunk body; `extended` makes the 18-byte form with a size field.
inline std::string FmtBody(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                           bool extended = false) {
    const std::uint32_t align = channels * bits / 8;
    std::string body = U16(tag) + U16(channels) + U32(rate) + U32(rate * align) + U16(align) + U16(bits);
    if (extended) {
        body += U16(0);
    }
    return body;
}

// "RIFF" size "WAVE" and the chunks.
inline std::string Riff(const std::vector<std::string>& chunks) {
    std::string body = "WAVE";
    for (const std::string& chunk : chunks) {
        body += chunk;
    }
    return "RIFF" + U32(static_cast<std::uint32_t>(body.size())) + body;
}

// 16-bit samples as bytes.
inline std::string Samples16(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    for (std::int16_t s : samples) {
        bytes += U16(static_cast<std::uint16_t>(s));
    }
    return bytes;
}

// A plain 16-bit PCM file.
inline std::string Wav16(std::uint32_t channels, std::uint32_t rate,
                         const std::vector<std::int16_t>& samples) {
    return Riff({Chunk("fmt ", FmtBody(1, channels, rate, 16)), Chunk("data", Samples16(samples))});
}

} // namespace soundfiles
