// The start-up window's rectangle rules.

#include "app/Application.h"

#include <gtest/gtest.h>

TEST(StartupWindowRect, FullScreenAtTheOriginOrWindowedCentredOnTheDesktop) {
    struct Case {
        bool windowed;
        std::int32_t width, height;
        win32::RECT desktop;
        win32::RECT expected;
    };
    // In the third row (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84. In the last, (1023 - 1300)
    // / 2 is -138.5 and must become -138, where rounding down would give -139.
    const Case cases[] = {
        {false, 1024, 768, {0, 0, 0, 0}, {0, 0, 1024, 768}},
        {false, 800, 600, {0, 0, 1920, 1080}, {0, 0, 800, 600}},
        {true, 800, 600, {0, 0, 1024, 768}, {112, 84, 912, 684}},
        {true, 1280, 1024, {0, 0, 1024, 768}, {-128, -128, 1152, 896}}, // larger than the desktop
        {true, 1300, 600, {0, 0, 1023, 767}, {-138, 83, 1162, 683}},    // divided towards zero
    };
    for (const Case& c : cases) {
        // Right and bottom are compared as well, since they must follow from the origin plus the
        // size.
        const win32::RECT r = StartupWindowRect(c.windowed, c.width, c.height, c.desktop);
        EXPECT_EQ(r.left, c.expected.left) << c.width;
        EXPECT_EQ(r.top, c.expected.top) << c.width;
        EXPECT_EQ(r.right, c.expected.right) << c.width;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.width;
    }
}
