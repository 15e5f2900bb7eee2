/*
 * Checks how ReadStream builds numbers and strings from raw bytes, and what it gives when the
 * bytes run out. A small stream over a byte vector supplies only Seek, Tell and Read; the typed
 * reads under test come from the base class.
 */
#include "core/files/ReadStream.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Reads from a byte vector.
class ReadStreamTestBytesStream : public ReadStream {
public:
    explicit ReadStreamTestBytesStream(std::vector<unsigned char> b) : bytes(std::move(b)) {
        // Taken from the member, since the parameter has been moved from by now.
        size = int(bytes.size());
    }
    void Seek(std::int32_t offset, int origin) override {
        std::int32_t base = origin == 0 ? 0 : origin == 1 ? position : size;
        // Clamped, so the position stays between 0 and size and Read never sees a negative
        // remainder.
        position = std::clamp(base + offset, 0, size);
    }
    std::int32_t Tell() override { return position; }
    std::int32_t Read(void* buffer, std::int32_t n) override {
        // Near the end fewer bytes are given than asked for, and none at the end.
        std::int32_t got = std::min(n, size - position);
        std::memcpy(buffer, bytes.data() + position, size_t(got));
        position += got;
        return got;
    }
    std::vector<unsigned char> bytes;
    std::int32_t position = 0;
};

} // namespace

TEST(ReadStreamTest, ValuesAreLittleEndian) {
    // The fields take 1, 2, 4, 4 and 1 bytes, which uses up all twelve. 0x3F800000 is 1.0 as a
    // float, and 0xFE is -2 as a signed byte.
    ReadStreamTestBytesStream s({0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F, 0xFE});
    EXPECT_EQ(s.ReadU8(), 0x01);
    EXPECT_EQ(s.ReadU16(), 0x1234);
    EXPECT_EQ(s.ReadU32(), 0x12345678u);
    EXPECT_EQ(s.ReadF32(), 1.0f);
    EXPECT_EQ(s.ReadS8AsFloat(), -2.0f);
    EXPECT_EQ(s.ReadU32(), 0u); // past the end reads zero
}

TEST(ReadStreamTest, NarrowStringsZeroExtendEachByte) {
    // A 32-bit count of 3 comes before the text. 0xE9 must become 0x00E9; sign extension would
    // give 0xFFE9.
    ReadStreamTestBytesStream s({0x03, 0x00, 0x00, 0x00, 0x41, 0xE9, 0x42});
    WString text;
    s.ReadString(text);
    EXPECT_EQ(text, (WString{0x0041, 0x00E9, 0x0042}));
}

TEST(ReadStreamTest, WideStringsAndCountsPastTheEnd) {
    // The count is in characters, so 2 stands for four bytes.
    ReadStreamTestBytesStream wide({0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0xAC, 0x20});
    WString text;
    wide.ReadWString(text);
    EXPECT_EQ(text, u"A\u20AC");

    // A count larger than the rest of the stream is refused, not allocated.
    ReadStreamTestBytesStream huge({0xFF, 0xFF, 0xFF, 0x7F, 0x41});
    // Old text shows that a refused read clears the string and does not leave it alone.
    text = u"old";
    huge.ReadString(text);
    EXPECT_TRUE(text.empty());
    // Three wide characters need six bytes and only two follow.
    ReadStreamTestBytesStream hugeWide({0x03, 0x00, 0x00, 0x00, 0x41, 0x00});
    hugeWide.ReadWString(text);
    EXPECT_TRUE(text.empty());
}
