#pragma once
// The payload records of the engine core's messages: plain records without virtual operations. Each
// constructor registers its message name on first use.

#include "core/Math.h"
#include "core/NameId.h"

#include <cstdint>

extern const RegistryName kxOrientationName;
extern const RegistryName kxRespawnMessageName;
extern const RegistryName kxTargetMessageName;
extern const RegistryName kxDamageMessageName;

// Position, rotation and a third vector.
struct kxOrientation {
    kxOrientation();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 vector;
};

// The kxOrientation layout, every field given.
struct kxRespawnMessage {
    kxRespawnMessage(const Vec3& position, const Quat& rotation, const Vec3& vector);

    Vec3 position;
    Quat rotation;
    Vec3 vector;
};

struct kxTargetMessage {
    kxTargetMessage();

    std::uint32_t target = 0;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 vector;
    Vec4 value;
};

// A sender sets source to its own scene id, value and kind, and flag1 to 1.
struct kxDamageMessage {
    kxDamageMessage();

    std::uint32_t source = 0;
    std::uint32_t second = 0;
    float value = 0.0f;
    std::uint32_t kind = 0;
    std::uint8_t flag1 = 0;
    std::uint8_t flag2 = 0;
};
