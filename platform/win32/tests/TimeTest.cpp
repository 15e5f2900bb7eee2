/*
 * Checks that the performance counter does not run backwards and that local time fields stay in
 * range.
 */
#include "platform/win32/Time.h"

#include <gtest/gtest.h>

using namespace win32;

TEST(TimeTest, CounterIsMonotonicAndLocalTimeIsInRange) {
    LARGE_INTEGER frequency{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency.QuadPart, 0);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    // Two quick reads may give the same count, so equality passes.
    EXPECT_GE(b.QuadPart, a.QuadPart);

    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_GE(t.wYear, 2024);
    EXPECT_GE(t.wMonth, 1);
    EXPECT_LE(t.wMonth, 12);
    EXPECT_LE(t.wDayOfWeek, 6);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMilliseconds, 999);
}
