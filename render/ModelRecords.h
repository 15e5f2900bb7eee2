#pragma once
// Records of model files that the model classes share: the named data block, the raw read of arrays
// of 8-byte records, and the checked reader of the engine's model, skeleton and animation files.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/files/ReadStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// A named block of bytes; model materials keep their parameters as these (value 1 marks a texture
// file name). Copies own their own bytes.
struct NamedBlob {
    WString name;
    std::uint32_t value = 0;
    ByteArray data;
};

// Reads 8 x records.size() bytes straight into the records (the caller sizes the vector first); an
// empty vector reads nothing. False when the stream held fewer bytes; the bytes not read keep their
// values.
template <typename Record>
bool ReadArray8(ReadStream& stream, std::vector<Record>& records) {
    static_assert(sizeof(Record) == 8 && std::is_trivially_copyable_v<Record>);
    if (records.empty()) {
        return true;
    }
    if (records.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 8) {
        return false;
    }
    const auto byteCount = static_cast<std::int32_t>(records.size() * 8);
    return stream.Read(records.data(), byteCount) == byteCount;
}

// Reads a model file with every size checked against the bytes left; once a read does not fit, the
// reader stays failed and reads give zeros.
class ModelReader {
public:
    explicit ModelReader(ReadStream& source) : stream(source), size(std::max(source.size, 0)) {}

    std::int64_t Remaining() const { return size - position; }
    // False (and failed from now on) when count records of `bytes` each cannot be in what is left.
    bool Fits(std::uint64_t count, std::uint64_t bytes) {
        if (!failed && bytes != 0 && count > static_cast<std::uint64_t>(Remaining()) / bytes) {
            failed = true;
        }
        return !failed;
    }
    bool Bytes(void* out, std::uint64_t count) {
        if (!Fits(count, 1)) {
            return false;
        }
        const auto wanted = static_cast<std::int32_t>(count);
        if (count > 0 && stream.Read(out, wanted) != wanted) {
            failed = true;
            return false;
        }
        position += wanted;
        return true;
    }
    // count records of 8 bytes straight into the vector (sized here).
    template <typename Record>
    bool Records8(std::vector<Record>& records, std::uint32_t count) {
        if (!Fits(count, 8)) {
            return false;
        }
        records.resize(count);
        if (!ReadArray8(stream, records)) {
            failed = true;
            return false;
        }
        position += static_cast<std::int64_t>(count) * 8;
        return true;
    }
    void Skip(std::uint64_t count) {
        if (Fits(count, 1) && count > 0) {
            stream.Skip(static_cast<std::int32_t>(count));
            position += static_cast<std::int64_t>(count);
        }
    }
    std::uint8_t U8() {
        std::uint8_t value = 0;
        Bytes(&value, 1);
        return value;
    }
    std::uint32_t U32() {
        std::uint8_t b[4] = {};
        Bytes(b, 4);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    float F32() {
        const std::uint32_t bits = U32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    Vec3 ReadVec3() {
        const float x = F32();
        const float y = F32();
        return {x, y, F32()};
    }
    Quat ReadQuat() {
        const float x = F32();
        const float y = F32();
        const float z = F32();
        return {x, y, z, F32()};
    }
    Vec4 ReadVec4() {
        const float x = F32();
        const float y = F32();
        const float z = F32();
        return {x, y, z, F32()};
    }
    // u32 byte count, then one character per byte.
    WString String() {
        const std::uint32_t count = U32();
        std::string bytes(Fits(count, 1) ? count : 0, '\0');
        Bytes(bytes.data(), bytes.size());
        WString text(bytes.size(), u'\0');
        std::transform(bytes.begin(), bytes.end(), text.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        return text;
    }

    bool failed = false;

private:
    ReadStream& stream;
    std::int64_t size;
    std::int64_t position = 0;
};
