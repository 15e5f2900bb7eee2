/*
 * Checks that seed 1 gives a fixed sequence and that the generator's state is kept per thread.
 */
#include "platform/win32/Random.h"

#include <gtest/gtest.h>
#include <thread>

TEST(RandomTest, ClassicSequenceFromSeedOne) {
    win32::srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int value : expected) {
        EXPECT_EQ(win32::rand(), value);
    }
    win32::srand(1);
    EXPECT_EQ(win32::rand(), 41);
}

TEST(RandomTest, EachThreadStartsAtSeedOne) {
    // Moves this thread off seed 1, so a state shared between threads would show.
    win32::srand(99);
    win32::rand();
    int first = -1;
    std::thread([&] { first = win32::rand(); }).join();
    EXPECT_EQ(first, 41);
}
