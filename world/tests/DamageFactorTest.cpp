/*
 * Checks how much of 10 damage points passes for pairs of source and target kinds; kinds of 8 and
 * above, up to the largest 32-bit value, give 0.
 */
#include "world/WorldBase.h"

#include <gtest/gtest.h>

TEST(DamageFactorTest, TableAndOutOfRangeKinds) {
    struct Case {
        std::uint32_t source, target;
        float expected;
    } cases[] = {{1, 6, 1.25f}, {2, 3, 10.0f},
                 {5, 3, 10.0f}, {1, 3, 1.25f},
                 {4, 3, 0.0f},  {0, 3, 0.0f},
                 {4, 5, 0.0f},  {6, 1, 1.25f},
                 {7, 5, 10.0f}, {0, 6, 0.0f},
                 {3, 7, 0.0f},  {8, 6, 0.0f},
                 {1, 8, 0.0f},  {0xFFFFFFFFu, 0xFFFFFFFFu, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(DamageFactor(10.0f, c.source, c.target), c.expected) << c.source << " " << c.target;
    }
}
