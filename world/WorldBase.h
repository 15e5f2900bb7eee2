#pragma once
// The common base of the client and server worlds.

#include <cstdint>

// damage × the factor of the 8 × 8 table for (source kind, target kind); a kind of 8 or more (the
// kinds come in damage messages, also from peers) gives 0.
float DamageFactor(float damage, std::uint32_t source, std::uint32_t target);
