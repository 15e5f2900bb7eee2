/*
 * Exercises small helpers for vectors, strings, attribute lists, owned pointers and byte arrays.
 * The tests share no state: each builds its own input, calls the helpers and checks what they
 * return as well as what they leave behind. Where a value occurs more than once, the first match
 * is the one that counts. The byte array test reads from the in-memory stream defined at the top.
 */
#include "core/ContainerUtil.h"

#include "core/files/ReadStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Reads from a byte vector.
class BytesStream : public ReadStream {
public:
    explicit BytesStream(std::vector<std::uint8_t> b) : bytes(std::move(b)) {
        size = static_cast<std::int32_t>(bytes.size());
    }
    void Seek(std::int32_t offset, int) override { position = offset; }
    std::int32_t Tell() override { return position; }
    // Hands out at most what is left and moves on by that count, so a request past the end comes
    // back short, and one at the end returns 0.
    std::int32_t Read(void* buffer, std::int32_t want) override {
        const auto left = static_cast<std::int32_t>(bytes.size()) - position;
        const std::int32_t n = std::min(want, left);
        std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
        position += n;
        return n;
    }

    std::vector<std::uint8_t> bytes;
    std::int32_t position = 0;
};

TEST(ContainerUtilTest, FindIndex) {
    struct Case {
        std::vector<std::uint32_t> values;
        std::uint32_t value;
        int expected;
    };
    // Of the two sevens the first gives the index. 0xFFFFFFFF has the bits of -1, the result for
    // "not found", yet as an element it is found at 0.
    const Case cases[] = {
        {{}, 1, -1},
        {{5, 7, 7}, 7, 1},
        {{5, 7}, 9, -1},
        {{0xFFFFFFFFu}, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindIndex(c.values, c.value), c.expected) << c.value;
    }
    const std::vector<std::int32_t> signedValues = {3, -4};
    EXPECT_EQ(FindIndex(signedValues, -4), 1);
}

TEST(ContainerUtilTest, PointerVectorOperations) {
    int a = 0, b = 0, c = 0;
    std::vector<int*> items;
    EXPECT_FALSE(RemoveFromVector(items, &a));

    PushBackRef(items, &a);
    // Assigning through the returned reference replaces the &b just added, which is why the list
    // below has &c in second place.
    PushBackRef(items, &b) = &c; // the reference is the new last element
    PushBackRef(items, &b);
    PushBackRef(items, &a);
    EXPECT_EQ(items, (std::vector<int*>{&a, &c, &b, &a}));

    EXPECT_TRUE(RemoveFromVector(items, &a)); // the first match only
    // The elements behind the gap move up and keep their order; filling the gap with the last
    // element would give a, c, b.
    EXPECT_EQ(items, (std::vector<int*>{&c, &b, &a}));
    int other = 0;
    EXPECT_FALSE(RemoveFromVector(items, &other));

    EraseAtIndex(items, 1);
    EXPECT_EQ(items, (std::vector<int*>{&c, &a}));
}

TEST(ContainerUtilTest, RemoveFromVectorOverIds) {
    std::vector<std::uint32_t> ids = {7, 3, 7};
    EXPECT_TRUE(RemoveFromVector(ids, 7u)); // the first match only
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 7}));
    EXPECT_FALSE(RemoveFromVector(ids, 9u));
    std::vector<std::uint32_t> none;
    EXPECT_FALSE(RemoveFromVector(none, 0u));
}

TEST(ContainerUtilTest, RemoveFromVectorTakesADerivedPointer) {
    struct Base {
        virtual ~Base() = default;
    };
    struct Derived : Base {};
    Derived d;
    std::vector<Base*> items = {&d};
    // The argument is a Derived* while the elements are Base*, so the helper must accept a type
    // other than the element's and compare after conversion.
    EXPECT_TRUE(RemoveFromVector(items, &d));
    EXPECT_TRUE(items.empty());
}

TEST(ContainerUtilTest, RemoveWStringIgnoresCase) {
    std::vector<WString> items = {u"Alpha", u"beta", u"BETA"};
    // Both "beta" and "BETA" match without regard to case, and only the earlier one goes.
    EXPECT_TRUE(RemoveWString(items, u"BeTa"));
    EXPECT_EQ(items, (std::vector<WString>{u"Alpha", u"BETA"}));
    EXPECT_FALSE(RemoveWString(items, u"gamma"));
    std::vector<WString> empty;
    EXPECT_FALSE(RemoveWString(empty, u"x"));
}

TEST(ContainerUtilTest, GetXmlAttribute) {
    // Names and values take turns until a null ends the list. The byte E9 comes back as U+00E9,
    // and of the two widths, equal but for case, the first one wins with 12.
    const char* attributes[] = {"Name", "Road\xE9", "Width", "12", "width", "13", nullptr};
    struct Case {
        const char16_t* name;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"name", u"Road\u00E9"},
        {u"WIDTH", u"12"},
        {u"height", u"default"},
        {u"", u"default"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetXmlAttribute(attributes, c.name, u"default"), c.expected);
    }
    const char* none[] = {nullptr};
    EXPECT_EQ(GetXmlAttribute(none, u"name", u"d"), u"d");
    // A null list is treated like an empty one and gives the default.
    EXPECT_EQ(GetXmlAttribute(nullptr, u"name", u"d"), u"d");

    // Case is ignored beyond ASCII too: U+00C9 equals the byte E9. A text that is only the
    // beginning of the other does not match.
    EXPECT_TRUE(EqualsNoCaseNarrow(u"\u00C9T\u00C9", "\xE9t\xE9"));
    EXPECT_FALSE(EqualsNoCaseNarrow(u"ab", "abc"));
}

TEST(ContainerUtilTest, DeleteAndNull) {
    // Counts through a reference, so the number can still be read once the object is gone.
    struct Counted {
        explicit Counted(int& d) : deleted(d) {}
        virtual ~Counted() { ++deleted; }
        int& deleted;
    };
    int deleted = 0;
    Counted* slot = new Counted(deleted);
    DeleteAndNull(slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(deleted, 1);
    // The slot is null by now, so the second call deletes nothing and the count stays at 1.
    DeleteAndNull(slot);
    EXPECT_EQ(deleted, 1);
}

TEST(ContainerUtilTest, ReadByteArray) {
    BytesStream stream({1, 2, 3, 4, 5});
    ByteArray a;
    ReadByteArray(a, stream); // nothing to read
    EXPECT_EQ(stream.position, 0);

    // The array's own size decides how many bytes are read.
    a.Resize(3, 0);
    ReadByteArray(a, stream);
    EXPECT_EQ(std::vector<std::uint8_t>(a.data, a.data + 3), (std::vector<std::uint8_t>{1, 2, 3}));

    // Resize keeps 1, 2, 3 and gives only the new fourth element the fill value. The short read
    // then puts 4, 5 over the first two and leaves 3 and 0xAA as they were.
    a.Resize(4, 0xAA);
    ReadByteArray(a, stream); // short: two bytes are left
    EXPECT_EQ(std::vector<std::uint8_t>(a.data, a.data + 4), (std::vector<std::uint8_t>{4, 5, 3, 0xAA}));
}

TEST(ContainerUtilTest, CaptionLinesHoldWideStrings) {
    CaptionLines captions;
    EXPECT_EQ(captions.lines.count, 0u);
    captions.lines.Resize(2, u"line");
    EXPECT_TRUE(captions.lines.SetAt(1, u"second"));
    EXPECT_EQ(captions.lines.data[0], u"line");
    EXPECT_EQ(captions.lines.data[1], u"second");
}

} // namespace
