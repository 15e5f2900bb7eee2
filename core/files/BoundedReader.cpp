/*
 * Reads little-endian values from a stream without going past its size. Each read passes through
 * Fits, which checks the count before anything is consumed or allocated. The first failure sets a
 * flag that makes later reads fail too and return zeros or empty strings, so a caller can read a
 * whole record and test the flag once.
 */
#include "core/files/BoundedReader.h"

#include "core/files/ReadStream.h"

#include <algorithm>
#include <cstring>

namespace {
// Smaller counts fit a signed 32-bit integer, which the casts in Bytes and Skip rely on.
constexpr std::uint64_t COUNT_LIMIT = 0x80000000ull;
}

// A negative stream size counts as empty. The position is clamped with size, so size must be
// declared before it in the class.
BoundedReader::BoundedReader(ReadStream& source)
    : stream(source), size(std::max<std::int64_t>(source.size, 0)),
      position(std::clamp<std::int64_t>(source.Tell(), 0, size)) {}

bool BoundedReader::Fits(std::uint64_t count, std::uint64_t elementBytes) {
    if (failed) {
        return false;
    }
    // Dividing avoids an overflowing product. With 18 bytes left and elements of 4, 18 / 4 is 4,
    // so a count of 4 fits and 5 fails.
    if (count >= COUNT_LIMIT ||
        (elementBytes != 0 && count > static_cast<std::uint64_t>(Remaining()) / elementBytes)) {
        failed = true;
    }
    return !failed;
}

bool BoundedReader::Bytes(void* out, std::uint64_t count) {
    if (!Fits(count, 1)) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const auto wanted = static_cast<std::int32_t>(count);
    if (stream.Read(out, wanted) != wanted) {
        failed = true;
        return false;
    }
    position += wanted;
    return true;
}

bool BoundedReader::Skip(std::uint64_t count) {
    if (!Fits(count, 1)) {
        return false;
    }
    if (count > 0) {
        stream.Skip(static_cast<std::int32_t>(count));
        position += static_cast<std::int64_t>(count);
    }
    return true;
}

std::uint8_t BoundedReader::U8() {
    std::uint8_t b = 0;
    if (!Bytes(&b, 1)) {
        return 0;
    }
    return b;
}

std::uint16_t BoundedReader::U16() {
    std::uint8_t b[2] = {};
    if (!Bytes(b, 2)) {
        return 0;
    }
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t BoundedReader::U32() {
    std::uint8_t b[4] = {};
    if (!Bytes(b, 4)) {
        return 0;
    }
    // Widened before the shift, since a top byte of 0x80 or more would not fit a signed int.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::int32_t BoundedReader::S32() {
    return static_cast<std::int32_t>(U32());
}

float BoundedReader::F32() {
    const std::uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

::Vec3 BoundedReader::Vec3() {
    ::Vec3 v;
    // Separate statements fix the order in which the three values are read.
    v.x = F32();
    v.y = F32();
    v.z = F32();
    return v;
}

WString BoundedReader::String() {
    const std::uint32_t count = U32();
    WString out;
    // Checked before the allocation, so a corrupt count cannot ask for more memory than the stream
    // has bytes left.
    if (count == 0 || !Fits(count, 1)) {
        return out;
    }
    std::string bytes(count, '\0');
    if (!Bytes(bytes.data(), count)) {
        return out;
    }
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Going through unsigned char keeps byte 0xE9 as 0x00E9 where char is signed.
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

WString BoundedReader::WideString() {
    const std::uint32_t count = U32();
    WString out;
    // The count is in 16-bit units: 3 means 6 bytes follow.
    if (count == 0 || !Fits(count, 2)) {
        return out;
    }
    std::string bytes(static_cast<std::size_t>(count) * 2, '\0');
    if (!Bytes(bytes.data(), bytes.size())) {
        return out;
    }
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return out;
}
