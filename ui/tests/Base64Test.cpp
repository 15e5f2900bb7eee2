#include "ui/Base64.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Base64, EncodesTheStandardVectors) {
    const std::pair<const char*, const char16_t*> vectors[] = {
        {"", u""},
        {"f", u"Zg=="},
        {"fo", u"Zm8="},
        {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="},
        {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const std::vector<std::uint8_t> bytes = Bytes(plain);
        EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), encoded) << plain;
        EXPECT_EQ(Base64Decode(encoded), bytes) << plain;
    }
    const std::uint8_t high[] = {0xFF, 0xFE, 0xFD};
    EXPECT_EQ(Base64Encode(high, 3), u"//79");
}

TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
    // A blank cuts "Zm9v" to "Zm9": three characters give two bytes.
    EXPECT_EQ(Base64Decode(u"Zm9 vYmFy"), Bytes("fo"));
    EXPECT_EQ(Base64Decode(u"Zm9vYg==Zm9v"), Bytes("foob"));
    EXPECT_EQ(Base64Decode(u"Z"), Bytes(""));
    EXPECT_EQ(Base64Decode(u"Zm9vY"), Bytes("foo"));
    // Wide characters count by their low byte: U+015A is 'Z' (0x5A), U+0120 a blank.
    EXPECT_EQ(Base64Decode(u"\u015Am9v"), Bytes("foo"));
    EXPECT_EQ(Base64Decode(u"Zm\u01209v"), Bytes("f"));
}

} // namespace
