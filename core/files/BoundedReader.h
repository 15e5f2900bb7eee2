#pragma once
// Reads little-endian fields of a file through a stream while keeping count of the bytes left, so
// that counts and sizes from the file are checked against what the file can still hold before
// anything is sized or read. The first failed check or short read makes the reader failed for good:
// every later read gives zero (empty text) and every check false.

#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>

class ReadStream;

class BoundedReader {
public:
    // Reads `source` from its current position to its end (its size; a stream that did not open
    // holds nothing).
    explicit BoundedReader(ReadStream& source);

    bool Failed() const { return failed; }
    // Marks the reader failed, for a check the caller makes itself (an index outside its table).
    void Fail() { failed = true; }
    // Bytes between the position and the end of the stream.
    std::int64_t Remaining() const { return size - position; }

    // True when `count` elements of at least `elementBytes` each can lie in what is left and count
    // is below 2^31; else the reader fails. An element size of 0 checks only the 2^31 bound.
    bool Fits(std::uint64_t count, std::uint64_t elementBytes);
    // `count` bytes into `out`; false (failed) when they are not all there.
    bool Bytes(void* out, std::uint64_t count);
    // Moves past `count` bytes; false (failed) when they are not all there.
    bool Skip(std::uint64_t count);

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::int32_t S32();
    float F32();
    ::Vec3 Vec3();
    // u32 count, then one byte a character, each widened to one wide character.
    WString String();
    // u32 count, then count UTF-16 units.
    WString WideString();

private:
    ReadStream& stream;
    std::int64_t size;
    std::int64_t position = 0;
    bool failed = false;
};
