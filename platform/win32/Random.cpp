/*
 * Steps a per-thread linear congruential generator: srand sets the state, rand advances it and
 * returns bits 16 to 30.
 */
#include "platform/win32/Random.h"

#include <cstdint>

namespace win32 {

namespace {
thread_local std::uint32_t randState = 1;
}

int rand() {
    // Unsigned arithmetic wraps at 32 bits. State 1 becomes 2745024, whose upper half gives 41.
    randState = randState * 214013u + 2531011u;
    return static_cast<int>((randState >> 16) & 0x7FFFu);
}

void srand(unsigned int seed) {
    randState = seed;
}

} // namespace win32
