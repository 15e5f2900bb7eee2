/*
 * Checks that ForPass keeps the pass number as given, derives its bit modulo 32 and leaves the
 * other fields empty.
 */
#include "render/RenderPassContext.h"

#include <gtest/gtest.h>

TEST(RenderPassContextTest, ForPassSetsTheWrappedBitAndLeavesTheRestEmpty) {
    struct Case {
        std::int32_t pass;
        std::uint32_t bit;
    };
    // Pass 33 wraps to 33 - 32 = 1; shifting a 32-bit value by 33 would be undefined.
    for (const Case c : {Case{0, 1u}, Case{20, 1u << 20}, Case{31, 1u << 31}, Case{33, 1u << 1}}) {
        const RenderPassContext context = RenderPassContext::ForPass(nullptr, c.pass);
        EXPECT_EQ(context.pass, c.pass);
        EXPECT_EQ(context.passBit, c.bit) << c.pass;
        EXPECT_EQ(context.techniqueKey, 0u);
        EXPECT_EQ(context.partValue, 0u);
        EXPECT_TRUE(context.partList.empty());
        EXPECT_EQ(context.excludedEntity, 0u);
    }
    EXPECT_EQ(NameRegistry().count(kxRenderName.id), 1u);
}
