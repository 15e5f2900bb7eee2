#pragma once
// The writer of serialisation dumps ("KX2" version 5): a graph of scene objects, each written once
// and referred to by index afterwards, so shared targets and cycles survive. Objects write their own
// fields in reply to kxSerializeSave. One writer serves one Write on one thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/NameId.h"

#include <cstdint>
#include <map>
#include <vector>

class Scene;
class WriteStream;

extern const RegistryName kxSerializeSaveName;

inline constexpr std::uint32_t SERIAL_DUMP_VERSION = 5;
inline constexpr std::uint32_t SERIAL_DATA_REVISION = 64;

class SerialWriter {
public:
    SerialWriter();

    // Writes the tag, the header words and one reference record per root. The dump goes to a
    // temporary file beside `path` that is renamed over it; false (logged) when it could not be
    // written, and then the old file is kept.
    bool Write(const WString& path, const std::vector<std::uint32_t>& roots);
    bool WriteOne(const WString& path, std::uint32_t rootId);
    // One reference record: the index alone for an id written before; else a fresh index and the
    // class id, then the object's fields (kxSerializeSave); class id 0 for 0 or an id the scene lacks.
    // Returns the id.
    std::uint32_t WriteObject(std::uint32_t sceneId);

    // The word encodings: each word little-endian, byte-reversed when swap is set.
    void PutSwapped(std::uint32_t word);
    void PutSwappedFloat(float value);
    void WriteVec2(const Vec2& v);
    void WriteVec3(const Vec3& v);
    void WriteU32x4(const std::uint32_t words[4]);
    // A u32 count (swap-aware), then the low byte of each character.
    void WriteString(const WString& text);

    std::map<std::uint32_t, std::uint32_t> written; // scene id -> index
    std::uint32_t nextIndex = 0;
    Scene* scene = nullptr;
    WriteStream* stream = nullptr; // open only during Write
    std::uint32_t dataRevision = SERIAL_DATA_REVISION;
    bool swap = false;
};

// The narrow file form through any write stream: a u32 count, then the low byte of each character.
void WriteNarrowString(WriteStream& stream, const WString& text);
