#pragma once
// Records of model files that the model classes share: the named data block and the raw read of
// arrays of 8-byte records.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/files/ReadStream.h"

#include <cstdint>
#include <limits>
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
