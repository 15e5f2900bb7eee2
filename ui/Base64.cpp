/*
 * Turns bytes into Base64 text and back. Both directions work through a 24-bit group held in a
 * 32-bit integer: the encoder loads up to three bytes and cuts them into 6-bit values, and the
 * decoder collects four such values and splits them into bytes again. Nothing is kept between
 * calls.
 */
#include "ui/Base64.h"

#include <cstring>

namespace {

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The C locale's letter-or-digit test, '+' or '/'.
bool IsBase64Character(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Call it after IsBase64Character has accepted the character: strchr also matches the terminating
// zero, which would give 64, one more than 6 bits hold.
std::uint32_t ValueOf(unsigned char c) {
    const char* found = std::strchr(Base64Alphabet, c);
    return found != nullptr ? static_cast<std::uint32_t>(found - Base64Alphabet) : 0;
}

} // namespace

WString Base64Encode(const std::uint8_t* bytes, std::size_t count) {
    WString text;
    if (bytes == nullptr) {
        return text;
    }
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t left = count - i < 3 ? count - i : 3;
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (left > 1) {
            group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        }
        if (left > 2) {
            group |= bytes[i + 2];
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // A group of left bytes fills left + 1 characters: the single byte 0x4D makes
            // 0x4D0000, whose values 19 and 16 write "TQ", then "==".
            text += k <= left ? static_cast<char16_t>(Base64Alphabet[(group >> (18 - 6 * k)) & 0x3F]) : u'=';
        }
    }
    return text;
}

std::vector<std::uint8_t> Base64Decode(const WString& text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t group = 0;
    int filled = 0;
    for (char16_t character : text) {
        const auto low = static_cast<unsigned char>(character & 0xFF);
        if (low == '=' || !IsBase64Character(low)) {
            break;
        }
        group = (group << 6) | ValueOf(low);
        if (++filled == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    if (filled >= 2) {
        // Shifts a short group to where a full one has its bits: "TQ" leaves 0x4D0, and 12 places
        // up it is 0x4D0000, so the byte is 0x4D.
        group <<= 6 * (4 - filled);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (filled == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
    }
    return bytes;
}
