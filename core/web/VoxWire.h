#pragma once
// The lobby service's request frame, shared by the game's connection (which writes it) and the local
// service (which reads it): "ZARB", a little-endian u32 that counts the bytes after it, then the XML
// text, which starts with the declaration.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voxwire {

inline constexpr std::string_view FRAME_MAGIC = "ZARB";
inline constexpr std::size_t FRAME_HEAD = 8;
inline constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\"?>";
// The longest XML text a frame may carry.
inline constexpr std::size_t MAX_FRAME_TEXT = 65536;

// Writes the byte count after the head into bytes 4 to 7 of a frame that starts with FRAME_HEAD bytes.
inline void WriteFrameLength(std::string& frame) {
    const auto length = static_cast<std::uint32_t>(frame.size() - FRAME_HEAD);
    for (std::size_t i = 0; i < 4; ++i) {
        frame[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
}

// A whole frame around one XML message (the declaration is put in front of it).
inline std::string MakeFrame(std::string_view xmlMessage) {
    std::string frame(FRAME_MAGIC);
    frame.append(4, ' ');
    frame += XML_DECLARATION;
    frame += xmlMessage;
    WriteFrameLength(frame);
    return frame;
}

enum class HeadStatus {
    Incomplete, // fewer than FRAME_HEAD bytes, all of them right so far
    Complete,   // `length` holds the byte count
    BadMagic,
};

// Reads the head at the front of `data`.
inline HeadStatus ReadFrameHead(std::string_view data, std::uint32_t& length) {
    const std::size_t head = data.size() < FRAME_MAGIC.size() ? data.size() : FRAME_MAGIC.size();
    if (data.substr(0, head) != FRAME_MAGIC.substr(0, head)) {
        return HeadStatus::BadMagic;
    }
    if (data.size() < FRAME_HEAD) {
        return HeadStatus::Incomplete;
    }
    length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length |= std::uint32_t(static_cast<unsigned char>(data[4 + i])) << (8 * i);
    }
    return HeadStatus::Complete;
}

} // namespace voxwire
