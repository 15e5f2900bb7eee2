#include "world/WorldBase.h"

#include <array>

namespace {

constexpr std::uint32_t KINDS = 8;

// Entry source + 8 · target; the sources 1, 2, 3, 5, 6, 7 hit targets 1, 5 and 6, all else is 0.
constexpr std::array<float, KINDS * KINDS> MakeDamageTable() {
    std::array<float, KINDS * KINDS> table{};
    constexpr std::uint32_t targets[] = {1, 5, 6};
    constexpr float factors[KINDS] = {0.0f, 0.125f, 1.0f, 1.0f, 0.0f, 1.0f, 0.125f, 1.0f};
    for (std::uint32_t t : targets) {
        for (std::uint32_t s = 0; s < KINDS; ++s) {
            table[s + KINDS * t] = factors[s];
        }
    }
    return table;
}

constexpr std::array<float, KINDS* KINDS> DAMAGE_TABLE = MakeDamageTable();

} // namespace

float DamageFactor(float damage, std::uint32_t source, std::uint32_t target) {
    if (source >= KINDS || target >= KINDS) {
        return 0.0f;
    }
    return damage * DAMAGE_TABLE[source + KINDS * target];
}
