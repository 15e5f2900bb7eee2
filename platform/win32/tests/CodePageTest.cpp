/*
 * Checks the conversions between Windows-1252, UTF-8 and UTF-16, the case folding of single
 * characters, and the string comparison built on the same idea of case. Most expectations are
 * fixed code points written as escapes, so the results do not depend on the encoding of the
 * source. The tests share no state and may run in any order.
 */
#include "platform/win32/CodePage.h"

#include <gtest/gtest.h>
#include <string>

using namespace win32;

TEST(CodePageTest, Windows1252MapsEveryByteAndBack) {
    struct Case {
        unsigned char byte;
        char16_t ch;
    };
    // The table covers plain ASCII, remapped bytes such as 0x80 (euro, U+20AC) and 0x81, which has
    // no character of its own and passes through as U+0081. That pass-through is what lets the
    // loop below take all 256 bytes there and back without loss.
    const Case cases[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x9F, 0x0178},
                          {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x00, 0x0000}};
    for (const Case& c : cases) {
        EXPECT_EQ(Widen1252(c.byte), c.ch) << int(c.byte);
        EXPECT_EQ(static_cast<unsigned char>(Narrow1252(c.ch)), c.byte) << int(c.byte);
    }
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(static_cast<unsigned char>(Narrow1252(Widen1252(static_cast<unsigned char>(b)))), b);
    }
    EXPECT_EQ(Narrow1252(0x4E2D), '?');
}

TEST(CodePageTest, ConversionCountsAndCapacity) {
    char16_t wide[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xE9", -1, nullptr, 0), 4); // with the terminator
    // A length of -1 counts the terminator, so three characters give 4; the explicit length 3 on
    // the next call gives 3. A null buffer of size 0 asks for the count alone.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xE9", 3, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide, 3), u"ab\u00E9");
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 6, wide, 4), 0); // does not fit

    char narrow[8] = {};
    BOOL usedDefault = FALSE;
    // The Chinese character has no 1252 byte, becomes '?' and sets usedDefault; the euro sign
    // converts to 0x80.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2D\u20AC", 3, narrow, 8, nullptr, &usedDefault), 3);
    EXPECT_EQ(std::string(narrow, 3), "a?\x80");
    EXPECT_TRUE(usedDefault);
}

TEST(CodePageTest, Utf8RoundTrip) {
    const char16_t text[] = u"Stra\u00DFe \u20AC \U0001F600";
    // The emoji is a surrogate pair, so the text is 11 units; in UTF-8 it takes 16 bytes.
    int units = static_cast<int>(std::char_traits<char16_t>::length(text));
    char utf8[32] = {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, utf8, sizeof utf8, nullptr, nullptr);
    EXPECT_EQ(std::string(utf8, static_cast<size_t>(bytes)), "Stra\xC3\x9F"
                                                             "e \xE2\x82\xAC \xF0\x9F\x98\x80");
    char16_t back[32] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, back, 32), units);
    EXPECT_EQ(std::u16string(back, static_cast<size_t>(units)), text);
    // The literal is split because "\xFFb" would be read as one hex escape. The invalid byte turns
    // into one U+FFFD and the 'b' after it survives, hence 3 units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0,
                                  "a\xFF"
                                  "b",
                                  3, back, 32),
              3);
    EXPECT_EQ(back[1], 0xFFFD);
}

TEST(CodePageTest, FoldingCoversLatinLettersOnly) {
    EXPECT_EQ(FoldCase(u'A'), u'a');
    EXPECT_EQ(FoldCase(u'z'), u'z');
    EXPECT_EQ(FoldCase(0x00C9), 0x00E9); // E acute
    EXPECT_EQ(FoldCase(0x00D7), 0x00D7); // multiplication sign
    EXPECT_EQ(FoldCase(0x00DF), 0x00DF); // sharp s
    EXPECT_EQ(FoldCase(0x0160), 0x0161); // S caron
    // In this stretch capitals have odd codes, while S caron (0x0160) is even, so one parity rule
    // cannot serve the whole range.
    EXPECT_EQ(FoldCase(0x0139), 0x013A); // L acute, odd capital
    EXPECT_EQ(FoldCase(0x0178), 0x00FF); // Y diaeresis
    EXPECT_EQ(FoldCase(0x017D), 0x017E); // Z caron
    EXPECT_EQ(FoldCase(0x0130), 0x0130);
    EXPECT_EQ(FoldCase(0x0410), 0x0410); // Cyrillic is outside the table
}

TEST(CodePageTest, CompareIgnoringCaseOrdersAsFolded) {
    EXPECT_EQ(CompareStringW(LOCALE_EN_US, NORM_IGNORECASE, u"Autoexec.cfg", -1, u"AUTOEXEC.CFG", -1),
              CSTR_EQUAL);
    EXPECT_EQ(CompareStringW(LOCALE_EN_US, NORM_IGNORECASE, u"abc", -1, u"ABD", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_EN_US, NORM_IGNORECASE, u"ab", -1, u"a", -1), CSTR_GREATER_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_EN_US, 0, u"a", -1, u"A", -1), CSTR_GREATER_THAN);
    // Explicit lengths stop the comparison before the 'X'.
    EXPECT_EQ(CompareStringW(LOCALE_EN_US, NORM_IGNORECASE, u"abX", 2, u"AB", 2), CSTR_EQUAL);
    EXPECT_EQ(CompareStringA(LOCALE_EN_US, NORM_IGNORECASE, "\xC9t\xE9", -1, "\xE9T\xC9", -1), CSTR_EQUAL);
    // A null string is an error, answered with 0, which differs from the three CSTR_ results.
    EXPECT_EQ(CompareStringW(LOCALE_EN_US, NORM_IGNORECASE, nullptr, -1, u"", -1), 0);
}
