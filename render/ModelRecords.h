#pragma once
// Records of model files that the model classes share: the named data block, the raw read of arrays
// of 8-byte records, and the checked reader of the engine's model, skeleton and animation files.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/files/BoundedReader.h"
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
class ModelReader : public BoundedReader {
public:
    using BoundedReader::BoundedReader;

    // count records of 8 bytes straight into the vector (sized here).
    template <typename Record>
    bool Records8(std::vector<Record>& records, std::uint32_t count) {
        static_assert(sizeof(Record) == 8 && std::is_trivially_copyable_v<Record>);
        if (!Fits(count, 8)) {
            return false;
        }
        records.resize(count);
        return Bytes(records.data(), static_cast<std::uint64_t>(count) * 8);
    }
    ::Vec3 ReadVec3() { return Vec3(); }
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
};
