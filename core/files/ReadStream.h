#pragma once
// Streams that files are read from: plain files, memory, zip entries, and the null stream that
// stands for a file no provider has. A stream carries its name and its size (-1: it did not open).
// Each stream belongs to the thread that opened it.

#include "core/EngineString.h"

#include <cstdint>
#include <cstdio>

class ReadStream {
public:
    enum SeekOrigin {
        SEEK_FROM_START = 0,
        SEEK_FROM_CURRENT = 1,
        SEEK_FROM_END = 2
    };

    virtual ~ReadStream() = default;
    virtual void Seek(std::int32_t offset, int origin) = 0;
    virtual std::int32_t Tell() = 0;
    // Reads up to `size` bytes; returns the bytes read.
    virtual std::int32_t Read(void* buffer, std::int32_t size) = 0;

    void Skip(std::int32_t offset) { Seek(offset, SEEK_FROM_CURRENT); }

    // Little-endian values as stored. A short read leaves the missing bytes zero.
    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    float ReadF32();
    float ReadS8AsFloat();
    // The narrow form: u32 count, one byte a character, each byte zero-extended to 16 bits.
    // A count larger than what is left in the stream reads as an empty text.
    void ReadString(WString& out);
    // The wide form: u32 count, then count UTF-16 units.
    void ReadWString(WString& out);

    WString name;
    std::int32_t size = -1;
};

// A plain file read with the runtime library's file functions. `size` is -1 when it did not open.
// With OutputFiles on, the whole file is also copied below "Output\" when it opens.
class FileReadStream : public ReadStream {
public:
    explicit FileReadStream(const WString& path);
    ~FileReadStream() override;
    void Seek(std::int32_t offset, int origin) override;
    std::int32_t Tell() override;
    std::int32_t Read(void* buffer, std::int32_t size) override;

    std::FILE* file = nullptr;
};

// Bytes in memory that the stream does not own. Seek moves by `offset` from the origin as a file
// stream does (start, current position or end), clamped to the data; reads past the end are cut.
class MemoryReadStream : public ReadStream {
public:
    MemoryReadStream(const WString& streamName, const void* data, std::int32_t byteCount);
    void Seek(std::int32_t offset, int origin) override;
    std::int32_t Tell() override;
    std::int32_t Read(void* buffer, std::int32_t size) override;

    const unsigned char* data;
    std::int32_t byteCount;
    std::int32_t position = 0;
};

// The stream of a file that nothing has: size -1, reads zeros, Tell stays 0.
class NullReadStream : public ReadStream {
public:
    explicit NullReadStream(const WString& streamName);
    void Seek(std::int32_t offset, int origin) override;
    std::int32_t Tell() override;
    std::int32_t Read(void* buffer, std::int32_t size) override;
};
