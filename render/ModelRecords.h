#pragma once
// Records of model files that the model classes share: the named data block, the node record, the
// common base of model instances, and the raw read of arrays of 8-byte records.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/files/ReadStream.h"
#include "render/ShaderVarSet.h"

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

struct ModelNode {
    WString name;
    WString secondName;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float further[3] = {};
    std::uint32_t partIndex = 0xFFFFFFFFu; // none
    std::uint32_t extra = 0;
    DynArray<WString> strings;
};

// The common base of the model and skinned-mesh classes: a shader-variable scope with the model's
// values, nodes and named data blocks.
class ModelInstance : public ShaderVarSet {
public:
    ModelInstance() = default;

    DynArray<std::uint32_t> values;
    DynArray<ModelNode> nodes;
    DynArray<NamedBlob> blobs;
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
