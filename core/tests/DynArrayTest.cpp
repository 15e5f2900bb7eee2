/*
 * Exercises the growable array through its public data, count and capacity fields, so a test can
 * tell a reused block from a reallocated one as well as check the values. Elements copies a run of
 * items into a vector to compare them in one expression. The cases cover growing, shrinking,
 * copying, ownership of the elements and a byte size too large for 32 bits.
 */
#include "core/DynArray.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Reads through the raw pointer without checking n against count, so the block must hold at least
// n elements and T must be copyable.
template <typename T>
std::vector<T> Elements(const DynArray<T>& a, std::uint32_t n) {
    return std::vector<T>(a.data, a.data + n);
}

TEST(DynArrayTest, StrideZeroRepeatsOneValueAndShrinkKeepsStorage) {
    DynArray<std::uint32_t> a;
    const std::uint32_t x = 7;
    a.SetCount(3, &x, 0);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.capacity, 3u);
    EXPECT_EQ(Elements(a, 3), (std::vector<std::uint32_t>{7, 7, 7}));

    const std::uint32_t* block = a.data;
    // The 9 marks the slot that the shrink to 2 leaves out; it is still there when the count
    // returns to 3.
    a.data[2] = 9;
    a.SetCount(2);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.capacity, 3u);
    EXPECT_EQ(a.data, block);

    const std::uint32_t y = 1;
    a.SetCount(3, &y); // within the capacity: the source is not read
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(Elements(a, 3), (std::vector<std::uint32_t>{7, 7, 9}));

    a.SetCount(0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.capacity, 0u);
}

TEST(DynArrayTest, GrowthIsExactKeepsOldElementsAndFillsTheRest) {
    DynArray<std::uint32_t> a;
    const std::uint32_t first[] = {1, 2};
    a.Assign(2, first);
    const std::uint32_t more[] = {10, 20, 30, 40, 50, 60};
    // The source index starts at 0 for the first new element, not at the old count: slots 2, 3 and
    // 4 read more[0], more[2] and more[4].
    a.SetCount(5, more, 2); // kept 1, 2; then every second source element
    EXPECT_EQ(a.capacity, 5u);
    EXPECT_EQ(Elements(a, 5), (std::vector<std::uint32_t>{1, 2, 10, 30, 50}));

    a.SetCount(6); // no source: the new element is empty
    EXPECT_EQ(a.capacity, 6u);
    EXPECT_EQ(Elements(a, 6), (std::vector<std::uint32_t>{1, 2, 10, 30, 50, 0}));
}

TEST(DynArrayTest, ReservedCapacityIsHonouredAndFilledToTheEnd) {
    DynArray<std::uint32_t> a;
    a.capacity = 8;
    const std::uint32_t x = 4;
    // The source fills all 8 reserved slots, not just the 2 counted, so the later SetCount(8)
    // uncovers fours without a source.
    a.SetCount(2, &x, 0);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.capacity, 8u);
    a.SetCount(8);
    EXPECT_EQ(Elements(a, 8), std::vector<std::uint32_t>(8, 4));

    DynArray<std::uint32_t> small;
    small.capacity = 2;
    small.SetCount(5);
    EXPECT_EQ(small.capacity, 5u);
}

TEST(DynArrayTest, OwningHandlesMoveAndLeaveTheOldElementsNull) {
    DynArray<std::unique_ptr<int>> a;
    a.Resize(2);
    a.data[0] = std::make_unique<int>(1);
    a.data[1] = std::make_unique<int>(2);
    std::unique_ptr<int>* oldBlock = a.data;
    int* p0 = a.data[0].get();

    a.Resize(4); // freeing the old block must not delete the moved objects

    EXPECT_NE(a.data, oldBlock);
    EXPECT_EQ(a.data[0].get(), p0);
    EXPECT_EQ(*a.data[1], 2);
    EXPECT_EQ(a.data[2], nullptr);
    EXPECT_EQ(a.data[3], nullptr);

    a.Resize(1); // the handle beyond the count stays owned
    EXPECT_EQ(*a.data[1], 2);
    a.Free();
    EXPECT_EQ(a.data, nullptr);
}

TEST(DynArrayTest, WideStringsCopySetAndResize) {
    DynArray<std::u16string> a;
    a.SetSize(2);
    EXPECT_TRUE(a.SetAt(0, u"one"));
    EXPECT_TRUE(a.SetAt(1, u"two"));

    DynArray<std::u16string> b;
    b.SetSize(5);
    b.CopyFrom(a);
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(b.capacity, 2u);
    EXPECT_EQ(Elements(b, 2), (std::vector<std::u16string>{u"one", u"two"}));
    // Copying an array onto itself must not release the elements before they are read.
    b.CopyFrom(b);
    EXPECT_EQ(Elements(b, 2), (std::vector<std::u16string>{u"one", u"two"}));

    DynArray<std::u16string> c = a;
    c.Resize(4, u"x");
    EXPECT_EQ(Elements(c, 4), (std::vector<std::u16string>{u"one", u"two", u"x", u"x"}));
    c.Resize(1, u"y");
    // The fill value is an element of the array being resized. Slots 1 and 2 held "two" and "x"
    // before the shrink and are overwritten here.
    c.Resize(3, c.data[0]);
    EXPECT_EQ(Elements(c, 3), (std::vector<std::u16string>{u"one", u"one", u"one"}));
    EXPECT_EQ(Elements(a, 2), (std::vector<std::u16string>{u"one", u"two"}));
}

TEST(DynArrayTest, ByteArrayResizeKeepsThePrefixAndFills) {
    ByteArray a;
    const std::uint8_t start[] = {1, 2};
    a.SetCount(2, start);
    a.Resize(5, 0xFF);
    EXPECT_EQ(Elements(a, a.count), (std::vector<std::uint8_t>{1, 2, 0xFF, 0xFF, 0xFF}));
    a.Resize(1, 0);
    EXPECT_EQ(Elements(a, a.count), (std::vector<std::uint8_t>{1}));
    a.Resize(3, 0);
    EXPECT_EQ(Elements(a, a.count), (std::vector<std::uint8_t>{1, 0, 0}));
}

TEST(DynArrayTest, ByteSizeBeyond32BitsFailsAndEmpties) {
    DynArray<std::uint32_t> a;
    const std::uint32_t x = 3;
    a.SetCount(2, &x, 0);
    // 0x40000000 elements of 4 bytes are 0x100000000 bytes, one more than 32 bits can count to.
    // The two old elements are lost too.
    EXPECT_THROW(a.SetCount(0x40000000u), std::bad_alloc);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.capacity, 0u);
}

} // namespace
