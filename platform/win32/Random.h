#pragma once
// The C runtime's classic pseudo-random generator, as the engine calls it: one state per thread, seed 1.

namespace win32 {

// The largest value rand returns (the C library's own RAND_MAX is a macro and differs).
constexpr int RAND_LIMIT = 0x7FFF;

// state = state * 214013 + 2531011; returns (state >> 16) & 0x7FFF, 0..32767.
int rand();
void srand(unsigned int seed);

} // namespace win32
