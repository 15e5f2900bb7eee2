#pragma once
// The stream that files are written through (FileWriteStream is the implementation). Values are
// written little-endian as they lie in memory; strings in the engine's narrow and wide file forms.

#include "core/EngineString.h"

#include <cstdint>

class WriteStream {
public:
    virtual ~WriteStream() = default;
    virtual std::uint32_t Tell() = 0;
    virtual void Seek(std::int32_t position) = 0;
    virtual void WriteU8(std::uint8_t value) = 0;
    virtual void WriteU16(std::uint16_t value) = 0;
    virtual void WriteU32(std::uint32_t value) = 0;
    virtual void WriteF32(float value) = 0;
    // Takes two 32-bit words and writes only the first.
    virtual void WritePair(std::uint32_t first, std::uint32_t second) = 0;
    // u32 count (-1: the whole text), then the low byte of each of the first count characters.
    virtual void WriteString(const WString& text, std::int32_t count = -1) = 0;
    // u32 count (-1: the whole text), then count UTF-16 units.
    virtual void WriteWString(const WString& text, std::int32_t count = -1) = 0;
    virtual void WriteBytes(const void* data, std::uint32_t size) = 0;

    virtual bool IsOpen() const = 0;
    virtual void Flush() = 0;
    void Skip(std::int32_t n) { Seek(static_cast<std::int32_t>(Tell()) + n); }
};
