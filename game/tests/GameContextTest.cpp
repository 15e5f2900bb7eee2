#include "game/GameContext.h"

#include <gtest/gtest.h>

TEST(GameContextTest, FreshContextHasTheDefaults) {
    kxGameContext context;
    EXPECT_EQ(context.scene, nullptr);
    EXPECT_TRUE(context.IsLocal());
    EXPECT_EQ(context.raceSelection[0], 0xFFFFFFFFu);
    EXPECT_EQ(context.raceSelection[1], 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(context.maxGameTime, 24000000.0f);
    EXPECT_FLOAT_EQ(context.finishWaitTime, 24000000.0f);
    EXPECT_EQ(context.trafficSwitch, -1);
}
