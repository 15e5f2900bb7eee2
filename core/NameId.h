#pragma once
// Name ids: the 32-bit ids under which classes and messages are known (never their names at run
// time), the registry that maps ids to wide names, and the lock around the filling of handler tables.

#include "core/CriticalSection.h"
#include "core/EngineString.h"

#include <array>
#include <cstdint>
#include <map>

// 1..0x7FFFFFFF for every name; 0 is never an id.
using NameId = std::uint32_t;

// The MSB-first CRC-32 table of the polynomial 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> MakeNameCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
        }
        table[i] = c;
    }
    return table;
}
inline constexpr std::array<std::uint32_t, 256> NAME_CRC_TABLE = MakeNameCrcTable();

// The CRC of `length` bytes starting from `seed`, exclusive-or the length. A length of 0 or less reads
// nothing and gives seed ^ length.
std::uint32_t HashNameWithSeed(std::uint32_t seed, const void* bytes, std::int32_t length);
// The same computation, as the checksum of a byte buffer.
std::uint32_t HashBytes(std::uint32_t seed, const void* data, std::int32_t length);
// The id of a zero-terminated narrow name: the result of HashNameWithSeed with the first of the seeds
// 0, 1, 2 ... that makes it positive as a signed 32-bit value. Computed in a few passes over the name.
NameId HashName(const char* name);

// The process-wide registry, ids ascending. Created on first use; entries are added on first use of
// each name and never changed or removed while the program runs.
using NameRegistryMap = std::map<NameId, WString>;
NameRegistryMap& NameRegistry();
// Inserts (id, name) unless the id is present; the name registered first stays.
void RegisterName(NameRegistryMap& registry, const NameId& id, const WString& name);

// Taken around the filling of a class's handler table. Initialised at program start, deleted at exit.
CriticalSection& RegistryLock();

// A registry name's two start-up constants: its wide name and its id.
struct RegistryName {
    explicit RegistryName(const char* literal);

    WString name;
    NameId id;
};

// The first-use registration of a name at one place: when `registered` is false, registers the name
// into NameRegistry and sets the flag. Takes no lock.
void RegisterOnce(bool& registered, const RegistryName& n);

// The engine core's own start-up names.
extern const RegistryName kxGeometryAddName;
extern const RegistryName kxGeometryDelName;
extern const RegistryName kxCollisionCullName;
extern const RegistryName kxCollisionName;
extern const RegistryName kxContactName;
extern const RegistryName kxTriangleContactName;
extern const RegistryName kxBodyStepName;
extern const RegistryName kxPhysicsForceName;
extern const RegistryName kxSceneAddName;
extern const RegistryName kxSceneDelName;
extern const RegistryName kxUserInputName;
extern const RegistryName kxPreUpdateName;
extern const RegistryName kxUpdateName;
extern const RegistryName kxFinalUpdateName;
extern const RegistryName kxRenderName;
