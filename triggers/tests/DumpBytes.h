#pragma once
// Test support: the bytes of a serialisation dump built word by word, and reading a dump file into a
// scene with links followed.

#include "core/EngineString.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "triggers/StartTrigger.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

class DumpBytes {
public:
    explicit DumpBytes(bool swapWords = false) : swap(swapWords) {}

    // The tag and the header words of a dump of that content version and root count.
    DumpBytes& Header(std::uint32_t version, std::uint32_t roots) {
        bytes += "KX2";
        return U32(0).U32(5).U32(version).U32(roots);
    }
    DumpBytes& U8(std::uint8_t value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    // A word, byte-reversed when the dump swaps.
    DumpBytes& U32(std::uint32_t value) { return swap ? Raw(__builtin_bswap32(value)) : Raw(value); }
    // A word as stored, whatever the dump's order.
    DumpBytes& Raw(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    DumpBytes& F32(float value) { return U32(std::bit_cast<std::uint32_t>(value)); }
    DumpBytes& Str(const std::string& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        bytes += text;
        return *this;
    }
    // A first reference: its index and class id (the object's record follows).
    DumpBytes& Object(std::uint32_t index, NameId classId) { return U32(index).U32(classId); }
    // An empty link.
    DumpBytes& Empty(std::uint32_t index) { return U32(index).U32(0); }
    // The base record of a trigger: rect, then its links (given as whole references).
    DumpBytes& Base(std::uint32_t linkCount) { return U32(1).U32(2).U32(3).U32(4).U32(linkCount); }

    std::string bytes;
    bool swap;
};

// Reads the file into the scene through the factory list, links followed; the roots' scene ids.
inline std::vector<std::uint32_t> ReadDump(const WString& path, Scene& scene, void* context = nullptr,
                                           bool* failed = nullptr) {
    RegisterCreatableClasses();
    SerialReader reader;
    reader.scene = &scene;
    reader.context = context;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    std::vector<std::uint32_t> roots;
    reader.Read(path, roots, READ_FOLLOWS_LINKS);
    if (failed != nullptr) {
        *failed = reader.Failed();
    }
    reader.Clear();
    return roots;
}

// The scene id of the one root of a dump that reads without failure; 0 when the read fails or the
// dump has another number of roots.
inline std::uint32_t ReadOnlyRoot(const WString& path, Scene& scene) {
    bool failed = true;
    const std::vector<std::uint32_t> roots = ReadDump(path, scene, nullptr, &failed);
    return !failed && roots.size() == 1 ? roots[0] : 0;
}
