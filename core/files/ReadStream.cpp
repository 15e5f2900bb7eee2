/*
 * Decodes little-endian values and counted strings on top of the virtual Read, which is then
 * implemented for a C file, a block of memory and a missing file. The fixed-size readers start
 * from zeroed bytes and report no error, so a short read just looks like zeros. Each constructor
 * settles size, and a size of -1 makes both string readers return empty text.
 */
#include "core/files/ReadStream.h"

#include "core/DynArray.h"
#include "core/Format.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <climits>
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
    // Each byte is widened to unsigned 32 bits before the shift; as a plain int, 0x80 shifted by
    // 24 would reach the sign bit.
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
    // The cast to a signed byte comes first, so 0xFF gives -1.0 and 0x80 gives -128.0.
    return static_cast<float>(static_cast<std::int8_t>(ReadU8()));
}

namespace {

// A stored count is outside input: it must not ask for more than the stream still holds.
bool CountFits(ReadStream& stream, std::uint32_t count, std::uint32_t unitSize) {
    if (stream.size < 0) {
        return false;
    }
    std::int64_t left = std::int64_t(stream.size) - stream.Tell();
    // The product is taken in 64 bits so that a huge count cannot wrap to a small one. With size
    // 20 and position 4, 16 bytes are left: 8 wide units fit and 9 do not.
    return std::int64_t(count) * unitSize <= left;
}

} // namespace

void ReadStream::ReadString(WString& out) {
    std::uint32_t count = ReadU32();
    out.clear();
    // A rejected count leaves the position just after the count field; the text's bytes are not
    // skipped.
    if (count == 0 || !CountFits(*this, count, 1)) {
        return;
    }
    std::string bytes(count, '\0');
    // The cast cannot turn negative, because CountFits has limited count to what a 32-bit size can
    // hold.
    std::int32_t got = Read(bytes.data(), static_cast<std::int32_t>(count));
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // After a short read the text keeps its full length, with zero characters for the missing
        // bytes.
        char byte = i < static_cast<std::uint32_t>(got) ? bytes[i] : '\0';
        // Going through unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, not
        // U+FFE9.
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(byte));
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

FileReadStream::FileReadStream(const WString& path) {
    name = path;
    file = win32::fopen(ToNarrow(TrimString(path)).c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    long length = -1;
    // The length is the position at the end of the file, so the check below must also return to
    // the start before anything is read.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
    }
    if (length < 0 || length > INT32_MAX || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file); // a folder, or a file this stream cannot address
        file = nullptr;
        return;
    }
    size = static_cast<std::int32_t>(length);

    if (OutputFiles) {
        ByteArray bytes;
        if (size > 0) {
            bytes.SetCount(static_cast<std::uint32_t>(size));
            // Lowers the count to the bytes really read, so the copy never includes unread buffer
            // contents.
            bytes.count = static_cast<std::uint32_t>(std::fread(bytes.data, 1, bytes.count, file));
        }
        // Reading for the copy moved the position; the caller expects to start at 0.
        std::fseek(file, 0, SEEK_SET);
        // The path is not raw, so the copy lands below WritePath. The copy closes when this block
        // ends.
        FileWriteStream copy(Format("Output\\%s", name));
        if (copy.IsOpen() && bytes.count > 0) {
            copy.WriteBytes(bytes.data, bytes.count);
        }
    }
}

FileReadStream::~FileReadStream() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

void FileReadStream::Seek(std::int32_t offset, int origin) {
    if (file != nullptr) {
        // An origin other than 0 or 1 counts from the end here, while MemoryReadStream treats one
        // it does not know as the current position.
        std::fseek(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    }
}

std::int32_t FileReadStream::Tell() {
    return file != nullptr ? static_cast<std::int32_t>(std::ftell(file)) : 0;
}

std::int32_t FileReadStream::Read(void* buffer, std::int32_t count) {
    if (file == nullptr || count <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), file));
}

// The bytes are not copied, so they must outlive the stream. A negative count becomes an empty
// stream of size 0, not one marked as unopened.
MemoryReadStream::MemoryReadStream(const WString& streamName, const void* bytes, std::int32_t count)
    : data(static_cast<const unsigned char*>(bytes)), byteCount(count < 0 ? 0 : count) {
    name = streamName;
    size = byteCount;
}

void MemoryReadStream::Seek(std::int32_t offset, int origin) {
    // As a file stream: 0 from the start, 1 from the current position, 2 from the end.
    const std::int64_t base =
        origin == 0 ? 0 : (origin == 2 ? std::int64_t(byteCount) : std::int64_t(position));
    // The sum is 64-bit so that it cannot overflow before the clamp: position 90 of 100 plus 50
    // gives 140, which becomes 100.
    std::int64_t target = base + offset;
    position = static_cast<std::int32_t>(std::clamp<std::int64_t>(target, 0, byteCount));
}

std::int32_t MemoryReadStream::Tell() {
    return position;
}

std::int32_t MemoryReadStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0) {
        return 0;
    }
    // Position stays within 0 to byteCount, so this is never negative: with 10 bytes left, a
    // request for 16 gets 10. At the end it is 0 and the copy is skipped, which also covers an
    // empty stream with a null pointer.
    std::int32_t got = std::min(count, byteCount - position);
    if (got > 0) {
        std::memcpy(buffer, data + position, static_cast<std::size_t>(got));
        position += got;
    }
    return got;
}

NullReadStream::NullReadStream(const WString& streamName) {
    name = streamName;
    size = -1;
}

void NullReadStream::Seek(std::int32_t, int) {}

std::int32_t NullReadStream::Tell() {
    return 0;
}

std::int32_t NullReadStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0) {
        return 0;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    // Reports the full count, not 0, so size is what tells a caller that the file is missing.
    return count;
}
