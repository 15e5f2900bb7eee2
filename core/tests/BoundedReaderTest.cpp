/*
 * Checks a reader that decodes little-endian fields from a stream while keeping count of the bytes
 * left. The tests lay out bytes in a vector, wrap them in a stream and read them back, so the
 * reads have to follow the order of the pushes. The first request for more than is left fails the
 * reader for good, and what it reads after that is zero or empty.
 */
#include "core/files/BoundedReader.h"

#include "core/files/ReadStream.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Appends the lowest byte first, so 0x12345678 goes out as 78 56 34 12 on a host of either byte
// order.
void PutU32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

void PutF32(std::vector<unsigned char>& b, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(b, bits);
}

} // namespace

TEST(BoundedReaderTest, ReadsFieldsAndBothStringForms) {
    std::vector<unsigned char> b = {0x01, 0x34, 0x12};
    PutU32(b, 0x12345678u);
    // The two's complement pattern of -2, read back through S32.
    PutU32(b, 0xFFFFFFFEu);
    PutF32(b, 1.0f);
    PutF32(b, 2.5f);
    PutF32(b, -3.0f);
    // Both string forms start with a count of characters, not bytes: this 2 is followed by two
    // single bytes, the 1 below by the two bytes of one UTF-16 unit.
    PutU32(b, 2);
    b.insert(b.end(), {'h', 0xE9});
    PutU32(b, 1);
    b.insert(b.end(), {0x3A, 0x04});
    MemoryReadStream s(u"t", b.data(), static_cast<std::int32_t>(b.size()));
    BoundedReader in(s);
    EXPECT_EQ(in.U8(), 0x01);
    EXPECT_EQ(in.U16(), 0x1234);
    EXPECT_EQ(in.U32(), 0x12345678u);
    EXPECT_EQ(in.S32(), -2);
    const Vec3 v = in.Vec3();
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.5f);
    EXPECT_EQ(v.z, -3.0f);
    EXPECT_EQ(in.String(), WString(u"h\u00E9"));
    EXPECT_EQ(in.WideString(), WString(u"\u043A"));
    EXPECT_EQ(in.Remaining(), 0);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(in.U8(), 0); // a read past the end fails the reader
    EXPECT_TRUE(in.Failed());
}

TEST(BoundedReaderTest, CountsAreCheckedAgainstWhatIsLeft) {
    std::vector<unsigned char> b(16, 0);
    MemoryReadStream s(u"t", b.data(), 16);
    // With 16 bytes left, 5 x 4 = 20 is too much. A count of 0x80000000 is refused even at zero
    // bytes each, while 0x7FFFFFFF, the largest signed 32-bit value, passes.
    struct Case {
        std::uint64_t count, bytes;
        bool fits;
    } cases[] = {{4, 4, true},
                 {5, 4, false},
                 {16, 1, true},
                 {17, 1, false},
                 {0x80000000ull, 0, false},
                 {0x7FFFFFFFull, 0, true},
                 {0, 12, true}};
    for (const Case& c : cases) {
        // A refused count fails its reader, so each case needs a new one. The stream can be shared
        // because Fits takes nothing from it.
        BoundedReader in(s);
        EXPECT_EQ(in.Fits(c.count, c.bytes), c.fits) << c.count << " x " << c.bytes;
        EXPECT_EQ(in.Failed(), !c.fits);
    }
}

TEST(BoundedReaderTest, FailureIsStickyAndReadsZero) {
    std::vector<unsigned char> b;
    PutU32(b, 7);
    b.insert(b.end(), {'a', 'b', 'c', 'd', 'e', 'f'}); // the string claims 7 bytes, 6 are there
    MemoryReadStream s(u"t", b.data(), static_cast<std::int32_t>(b.size()));
    BoundedReader in(s);
    EXPECT_EQ(in.String(), WString());
    EXPECT_TRUE(in.Failed());
    // The six characters would be enough for a U32, but the failure holds, even for a skip or a
    // count of zero.
    EXPECT_EQ(in.U32(), 0u);
    EXPECT_FALSE(in.Skip(0));
    EXPECT_FALSE(in.Fits(0, 1));

    // Read as a wide string the same count asks for 7 x 2 = 14 bytes.
    MemoryReadStream wide(u"w", b.data(), static_cast<std::int32_t>(b.size()));
    BoundedReader w(wide);
    EXPECT_EQ(w.WideString(), WString());
    EXPECT_TRUE(w.Failed());
}

TEST(BoundedReaderTest, SkipAndStartPositionKeepTheCount) {
    std::vector<unsigned char> b = {1, 2, 3, 4, 5, 6};
    MemoryReadStream s(u"t", b.data(), 6);
    // The reader counts from where the stream stands: 6 - 2 = 4.
    s.Skip(2);
    BoundedReader in(s);
    EXPECT_EQ(in.Remaining(), 4);
    EXPECT_TRUE(in.Skip(3));
    EXPECT_EQ(in.U8(), 6);
    EXPECT_FALSE(in.Skip(1));
    EXPECT_TRUE(in.Failed());

    NullReadStream missing(u"none");
    BoundedReader none(missing);
    EXPECT_EQ(none.Remaining(), 0);
    EXPECT_EQ(none.U32(), 0u);
    EXPECT_TRUE(none.Failed());
}
