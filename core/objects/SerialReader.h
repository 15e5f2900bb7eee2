#pragma once
// The reader of serialisation dumps ("KX2" version 5): creates each object through the factory of its
// class id, registers it in the reader's scene under a new id and lets it read its own fields
// (kxSerializeLoad). A dump is outside input: every word, count and length is checked against what the
// file holds, and the first fault stops the read with a log line. One reader serves one Read on one
// thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/NameId.h"

#include <cstdint>
#include <map>
#include <vector>

class Factory;
class ReadStream;
class Scene;

extern const RegistryName kxSerializeLoadName;

class SerialReader {
public:
    // References nested deeper than this stop the read, so a crafted chain cannot exhaust the stack.
    static constexpr int MAX_NESTING = 4096;

    SerialReader();

    // Under its class id and its alias id (when it has one); the first factory registered for an id
    // stays.
    void RegisterFactory(Factory* factory);
    // Reads a whole dump into the scene; `roots` receives one scene id per root (0 for a null root or
    // one not read). A file shorter than 10 bytes or without the tag leaves `roots` unchanged and logs
    // nothing; a wrong version logs "%s is not a serialisation dump". A class id without a factory logs
    // "Unknown ClassID while reading %s"; that, a short word, a count past the end of the file or a
    // nesting past MAX_NESTING stops the read (logged): what was read stays in the scene.
    void Read(const WString& path, std::vector<std::uint32_t>& roots, std::uint8_t flags);
    // One reference record: stores the object's scene id in the slot (0 for a null reference) and
    // returns it. After a fault returns 0 and leaves the slot as it was.
    std::uint32_t ReadObject(std::uint32_t& slot);

    // The field encodings for load handlers; after a fault they read nothing and give 0 or empty.
    std::uint32_t ReadU32();
    // A u32 count of items that take at least minItemSize bytes each (a reference takes 4): a count that
    // the rest of the file cannot hold stops the read (logged) and gives 0.
    std::uint32_t ReadCount(std::uint32_t minItemSize);
    float ReadF32();
    void ReadVec2(Vec2& out);
    void ReadVec3(Vec3& out);
    void ReadU32x4(std::uint32_t out[4]);
    // A u32 count, then one byte per character, each read back as the character of that code (E9 is
    // U+00E9).
    void ReadString(WString& out);

    // Frees both maps (the factories themselves belong to the factory list).
    void Clear();
    // True once a fault stopped the read.
    bool Failed() const { return failed; }

    std::map<NameId, Factory*> factories;
    std::map<std::uint32_t, std::uint32_t> read; // index -> scene id
    std::uint8_t readFlags = 0;
    Scene* scene = nullptr;
    ReadStream* stream = nullptr; // open only during Read
    std::uint32_t dataRevision = 0;
    void* context = nullptr; // for the load handlers
    // Reads every word byte-reversed (a dump written with the writer's swap flag); the game keeps it off.
    bool swap = false;

private:
    bool ReadBytes(void* out, std::int32_t size);
    std::int64_t Remaining() const;
    void Fail(const WString& message);

    bool failed = false;
    int nesting = 0;
};

// The narrow file form through any read stream: a u32 count, then one byte per character read back
// zero-extended. A count larger than what is left reads as an empty text and gives false.
bool ReadNarrowString(ReadStream& stream, WString& out);
// The wide form: a u32 count, then count UTF-16 units. Same failure rule.
bool ReadWString(ReadStream& stream, WString& out);
