#include "core/NameId.h"

#include <bit>
#include <cstring>

std::uint32_t HashNameWithSeed(std::uint32_t seed, const void* bytes, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t c = seed;
    for (std::int32_t i = 0; i < length; ++i) {
        c = (c << 8) ^ NAME_CRC_TABLE[p[i] ^ (c >> 24)];
    }
    return c ^ static_cast<std::uint32_t>(length);
}

std::uint32_t HashBytes(std::uint32_t seed, const void* data, std::int32_t length) {
    return HashNameWithSeed(seed, data, length);
}

NameId HashName(const char* name) {
    const auto length = static_cast<std::int32_t>(std::strlen(name));
    const std::uint32_t base = HashNameWithSeed(0, name, length);
    if (static_cast<std::int32_t>(base) >= 1) {
        return base;
    }
    // The result is base ^ L(seed) for a linear, invertible L (the seed run through the name's length
    // of zero bytes), so its sign bit is the sign of base ^ the parity of (seed & signMask). The first
    // seed that clears it and gives no 0 is found in a few steps instead of counting up to 2^23.
    std::uint32_t signMask = 0;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        if (((HashNameWithSeed(1u << bit, name, length) ^ base) & 0x80000000u) != 0) {
            signMask |= 1u << bit;
        }
    }
    const bool wantOdd = (base & 0x80000000u) != 0;
    // Seeds below the lowest bit of the mask all have even parity; those from it up to twice it, odd.
    for (std::uint32_t seed = wantOdd ? (signMask & (~signMask + 1u)) : 1u;; ++seed) {
        const bool odd = (std::popcount(seed & signMask) & 1) != 0;
        const std::uint32_t r = HashNameWithSeed(seed, name, length);
        if (odd == wantOdd && static_cast<std::int32_t>(r) >= 1) {
            return r;
        }
    }
}

NameRegistryMap& NameRegistry() {
    static NameRegistryMap registry;
    return registry;
}

void RegisterName(NameRegistryMap& registry, const NameId& id, const WString& name) {
    // Games of the dedicated server run on worker threads: the one map is filled under the lock.
    CriticalSectionLock hold(RegistryLock());
    registry.try_emplace(id, name);
}

CriticalSection& RegistryLock() {
    static InitializedCriticalSection lock;
    return lock;
}

RegistryName::RegistryName(const char* literal) : name(WidenString(literal)), id(HashName(literal)) {}

void RegisterOnce(bool& registered, const RegistryName& n) {
    if (!registered) {
        RegisterName(NameRegistry(), n.id, n.name);
        registered = true;
    }
}

namespace {
// Creates the lock and the registry at program start.
struct RegistryStartup {
    RegistryStartup() {
        RegistryLock();
        NameRegistry();
    }
} registryStartup;
} // namespace

const RegistryName kxGeometryAddName("kxGeometryAdd");
const RegistryName kxGeometryDelName("kxGeometryDel");
const RegistryName kxCollisionCullName("kxCollisionCull");
const RegistryName kxCollisionName("kxCollision");
const RegistryName kxContactName("kxContact");
const RegistryName kxTriangleContactName("kxTriangleContact");
const RegistryName kxBodyStepName("kxBodyStep");
const RegistryName kxPhysicsForceName("kxPhysicsForce");
const RegistryName kxSceneAddName("kxSceneAdd");
const RegistryName kxSceneDelName("kxSceneDel");
const RegistryName kxUserInputName("kxUserInput");
const RegistryName kxPreUpdateName("kxPreUpdate");
const RegistryName kxUpdateName("kxUpdate");
const RegistryName kxFinalUpdateName("kxFinalUpdate");
const RegistryName kxRenderName("kxRender");
