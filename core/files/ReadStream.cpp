#include "core/files/ReadStream.h"

#include <cstring>

std::uint8_t ReadStream::ReadU8() {
    std::uint8_t v = 0;
    Read(&v, 1);
    return v;
}

std::uint16_t ReadStream::ReadU16() {
    std::uint8_t b[2] = {};
    Read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t ReadStream::ReadU32() {
    std::uint8_t b[4] = {};
    Read(b, 4);
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

float ReadStream::ReadF32() {
    std::uint32_t bits = ReadU32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

float ReadStream::ReadS8AsFloat() {
    return static_cast<float>(static_cast<std::int8_t>(ReadU8()));
}

namespace {

// A stored count is outside input: it must not ask for more than the stream still holds.
bool CountFits(ReadStream& stream, std::uint32_t count, std::uint32_t unitSize) {
    if (stream.size < 0) {
        return false;
    }
    std::int64_t left = std::int64_t(stream.size) - stream.Tell();
    return std::int64_t(count) * unitSize <= left;
}

} // namespace

void ReadStream::ReadString(WString& out) {
    std::uint32_t count = ReadU32();
    out.clear();
    if (count == 0 || !CountFits(*this, count, 1)) {
        return;
    }
    std::string bytes(count, '\0');
    std::int32_t got = Read(bytes.data(), static_cast<std::int32_t>(count));
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        char byte = i < static_cast<std::uint32_t>(got) ? bytes[i] : '\0';
        out[i] = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(byte)));
    }
}

void ReadStream::ReadWString(WString& out) {
    std::uint32_t count = ReadU32();
    out.clear();
    if (count == 0 || !CountFits(*this, count, 2)) {
        return;
    }
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<char16_t>(ReadU16());
    }
}
