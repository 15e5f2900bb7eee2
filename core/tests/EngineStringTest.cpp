/*
 * Pins down the text helpers for wide and narrow strings: comparison without case, searches,
 * substrings, trimming, number parsing and conversion between the two widths. Most tests run
 * tables or short calls at the edges, such as embedded NULs, positions outside the text, null
 * pointers and overflowing numbers. The helpers differ in whether a NUL ends the text and in what
 * a failed search returns, and callers depend on those differences.
 */
#include "core/EngineString.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using namespace std::string_literals;

struct ComparisonCase {
    WString a;
    WString b;
    bool equal;
    bool less;
};

TEST(EngineStringTest, EqualityAndOrderingIgnoreCaseAndStopAtNul) {
    // Literals with an embedded NUL need the s suffix, because construction from a plain pointer
    // would stop at the NUL and the case would test nothing.
    const ComparisonCase cases[] = {
        {u"Autoexec.cfg", u"AUTOEXEC.CFG", true, false},
        {u"abc", u"ABD", false, true},
        {u"ABD", u"abc", false, false},
        {u"ab\0c"s, u"AB", true, false},                   // the text ends at its NUL
        {u"ab", u"ab\0zz"s, true, false},                  // on both sides
        {u"\u00C9T\u0152", u"\u00E9t\u0153", true, false}, // Latin-1 and Extended-A fold
        {u"", u"a", false, true},
        {u"a", u"", false, false},
        {u"^1Name", u"^1NAME", true, false}, // colour codes are plain characters
    };
    for (const ComparisonCase& c : cases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()));
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(NotEqualNoCase(c.a, c.b), !c.equal);
        EXPECT_EQ(LessNoCase(c.a, c.b), c.less);
        // The same pair goes through the overload taking a character pointer, which sees the text
        // only up to its NUL and must still agree.
        EXPECT_EQ(EqualsNoCase(c.a, c.b.c_str()), c.equal);
    }
}

TEST(EngineStringTest, NullPointerEqualsOnlyTheEmptyText) {
    EXPECT_TRUE(EqualsNoCase(WString(), nullptr));
    EXPECT_FALSE(EqualsNoCase(u"a", nullptr));
    EXPECT_TRUE(EqualsNoCase(u"Key", u"KEY"));
}

TEST(EngineStringTest, MapKeysDifferingInCaseAreOneKey) {
    std::map<WString, int, NoCaseLess> names;
    names[u"Volume"] = 1;
    // This finds the existing key and replaces its value; the key keeps the spelling it was
    // inserted with.
    names[u"VOLUME"] = 2;
    names[u"bright"] = 3;
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(u"volume"), 2);
    // By plain character codes V (0x56) sorts before b (0x62). Folding the case puts "bright"
    // first.
    EXPECT_EQ(names.begin()->first, u"bright");
}

TEST(EngineStringTest, StartsAndEndsWithCompareCountedCharacters) {
    EXPECT_FALSE(StartsWithNoCase(u"Maps", u"maps\\x"));
    EXPECT_TRUE(StartsWithNoCase(u"Maps\\City", u"maps\\"));
    EXPECT_TRUE(StartsWithNoCase(u"abc", u""));
    // Prefixes are compared over their stored length, unlike the equality functions above, which
    // stop at the NUL.
    EXPECT_TRUE(StartsWithNoCase(u"a\0b"s, u"A\0B"s));
    EXPECT_FALSE(StartsWithNoCase(u"a\0b"s, u"A\0C"s)); // past the NUL still counts
    EXPECT_TRUE(EndsWithNoCase(u"Car.KXM", u".kxm"));
    EXPECT_FALSE(EndsWithNoCase(u"M", u".kxm"));
    EXPECT_FALSE(EndsWithNoCase(u"Car.kxa", u".kxm"));
    EXPECT_TRUE(EndsWithNoCase(u".kxm", u".KXM"));
}

TEST(EngineStringTest, NarrowEqualityFoldsThroughWindows1252) {
    EXPECT_TRUE(EqualsNoCaseA("Config.CFG", "config.cfg"));
    // These letters lie outside ASCII, so folding only A to Z would report them as different.
    EXPECT_TRUE(EqualsNoCaseA("\x8A", "\x9A")); // S and s with caron
    EXPECT_FALSE(EqualsNoCaseA("abc", "abd"));
    EXPECT_FALSE(EqualsNoCaseA("abc", "ab"));
}

TEST(EngineStringTest, CharacterSearches) {
    const WString text = u"a b c";
    EXPECT_EQ(FindNthChar(text, u' ', 1), 1);
    EXPECT_EQ(FindNthChar(text, u' ', 2), 3);
    // A miss from the front returns the length of the text, here 5, while a miss from the end
    // returns -1. Callers must test for the right one. An occurrence number of 0 also counts as a
    // miss.
    EXPECT_EQ(FindNthChar(text, u' ', 3), 5);
    EXPECT_EQ(FindNthChar(text, u' ', 0), 5);
    EXPECT_EQ(FindNthChar(u"", u' ', 1), 0);
    EXPECT_EQ(FindNthCharFromEnd(text, u' ', 1), 3);
    EXPECT_EQ(FindNthCharFromEnd(text, u' ', 2), 1);
    EXPECT_EQ(FindNthCharFromEnd(text, u' ', 3), -1);
    EXPECT_EQ(FindNthCharFromEnd(u"", u' ', 1), -1);
}

TEST(EngineStringTest, SubstringSearchesSkipTheLastStartPositionFromTheFront) {
    const WString text = u"ab\r\ncd\r\n";
    EXPECT_EQ(FindNthNoCase(text, u"\r\n", 1), 2);
    // The forward search examines only starts below the text length minus the pattern length. Here
    // that is 8 - 2 = 6, and the second line break starts at 6. For "abc" in "abc" the limit is 0,
    // so no start is tried. The search from the end does include that last position.
    EXPECT_EQ(FindNthNoCase(text, u"\r\n", 2), 8); // ends the text: not examined
    EXPECT_EQ(FindNthNoCase(text, u"CD", 1), 4);
    EXPECT_EQ(FindNthNoCase(u"abc", u"ABC", 1), 3); // as long as the text: never found
    EXPECT_EQ(FindNthNoCase(u"ab", u"abc", 1), 2);
    EXPECT_EQ(FindNthNoCaseFromEnd(text, u"\r\n", 1), 6);
    EXPECT_EQ(FindNthNoCaseFromEnd(text, u"\r\n", 2), 2);
    EXPECT_EQ(FindNthNoCaseFromEnd(text, u"\r\n", 3), -1);
    EXPECT_EQ(FindNthNoCaseFromEnd(u"abc", u"ABC", 1), 0);
    EXPECT_EQ(FindNthNoCaseFromEnd(u"ab", u"abc", 1), -1);
}

TEST(EngineStringTest, ZeroTerminatedLength) {
    EXPECT_EQ(ZeroTerminatedLength(u"ab\0c"s), 2);
    EXPECT_EQ(ZeroTerminatedLength(u"abc"), 3);
    EXPECT_EQ(ZeroTerminatedLength(u""), 0);
}

TEST(EngineStringTest, SubstringsAreCutToTheText) {
    struct Case {
        int start;
        int count;
        WString expected;
    };
    // A count that is too large is cut to the rest of the text. A negative start gives an empty
    // string rather than being moved to 0, and a start past the end does not throw as
    // std::basic_string::substr would.
    const Case cases[] = {
        {3, 10, u"lo"}, {2, -1, u""}, {0, 5, u"hello"}, {1, 2, u"el"},
        {5, 1, u""},    {6, 1, u""},  {-1, 2, u""},     {0, 0, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Substring(u"hello", c.start, c.count), c.expected) << c.start << "," << c.count;
    }
    EXPECT_EQ(SubstringFrom(u"hello", 5), u"");
    EXPECT_EQ(SubstringFrom(u"hello", 2), u"llo");
    EXPECT_EQ(SubstringFrom(u"hello", 9), u"");
}

TEST(EngineStringTest, TrimmingRemovesOnlySpacesAndNuls) {
    EXPECT_EQ(TrimString(u"  a b  "), u"a b");
    EXPECT_EQ(TrimString(u"\ta b\t"), u"\ta b\t");
    // Spaces and NULs are removed in any mixture, so the NUL outside the space does not stop the
    // trimming.
    EXPECT_EQ(TrimString(u"\0 x \0"s), u"x");
    EXPECT_EQ(TrimString(u"   "), u"");
    EXPECT_EQ(TrimLeft(u"  x  "), u"x  ");
    EXPECT_EQ(TrimRight(u"  x  "), u"  x");
}

TEST(EngineStringTest, ToIntReadsLikeDecimalStrtol) {
    struct Case {
        WString text;
        int start;
        int expected;
    };
    // White space is skipped, then an optional sign must stand directly before the digits, and
    // reading ends at the first other character. Values beyond the range of int stick at INT_MAX
    // or INT_MIN. A start outside the text gives 0. The literal "12\0" is split from "3" because
    // "\03" would be read as one octal escape.
    const Case cases[] = {
        {u"  -12x", 0, -12},
        {u"abc", 0, 0},
        {u"VAR 7", 4, 7},
        {u"VAR 7", 3, 7},
        {u"VAR 7", 5, 0},
        {u"VAR 7", 99, 0},
        {u"VAR 7", -1, 0},
        {u"\t\n+42", 0, 42},
        {u"- 5", 0, 0},
        {u"2147483647", 0, INT_MAX},
        {u"2147483648", 0, INT_MAX},
        {u"-2147483648", 0, INT_MIN},
        {u"-99999999999999999999", 0, INT_MIN},
        {u"0x1F", 0, 0},
        {u"12\0"
         u"3"s,
         0, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToInt(c.text, c.start), c.expected) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(EngineStringTest, ToFloatReadsLikeClassicStrtod) {
    struct Case {
        WString text;
        int start;
        float expected;
    };
    // An exponent without digits is ignored, so "1e" is 1. A comma ends the number and hexadecimal
    // is not read, so both "0,5" and "0x10" give the 0 in front.
    const Case cases[] = {
        {u"0.5", 0, 0.5f},   {u"  +1.25e2xyz", 0, 125.0f},
        {u"-.5", 0, -0.5f},  {u"x=3.5", 2, 3.5f},
        {u"abc", 0, 0.0f},   {u"1e", 0, 1.0f},
        {u"0,5", 0, 0.0f},   {u"0x10", 0, 0.0f},
        {u"3.5", 3, 0.0f},   {u"3.5", -2, 0.0f},
        {u"1e-50", 0, 0.0f}, {u"3.4028235e38", 0, 3.4028235e38f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ToFloat(c.text, c.start), c.expected) << std::string(c.text.begin(), c.text.end());
    }
    // The largest float is about 3.4e38, so 1e39 becomes infinity instead of sticking at the
    // maximum.
    EXPECT_TRUE(std::isinf(ToFloat(u"1e39")));
    EXPECT_TRUE(std::isinf(ToFloat(u"-inf")));
    EXPECT_LT(ToFloat(u"-inf"), 0.0f);
    EXPECT_TRUE(std::isnan(ToFloat(u"nan")));
}

TEST(EngineStringTest, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may be overwritten by the next call, so the name is copied before
    // the locale changes.
    const std::string saved = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    // German uses a decimal comma, so a parser that follows the locale would read "0.5" as 0 and
    // "0,5" as 0.5. Both conversions must run before the old locale is restored.
    const float value = ToFloat(u"0.5");
    const float comma = ToFloat(u"0,5");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_FLOAT_EQ(value, 0.5f);
    EXPECT_FLOAT_EQ(comma, 0.0f);
}

TEST(EngineStringTest, WideningGivesExactlyCountCharacters) {
    EXPECT_EQ(WidenChars("abc", 2), u"ab");
    EXPECT_EQ(WidenChars("a\0b", 3), u"a\0b"s);
    // A count of -1 reads up to the terminator; a positive count goes past embedded NULs.
    EXPECT_EQ(WidenChars("abc", -1), u"abc");
    EXPECT_EQ(WidenChars("abc", 0), u"");
    EXPECT_EQ(WidenChars(nullptr, 3), u"");
    // Bytes 0x80 and 0x9C map as in Windows-1252; widening them by value would give U+0080 and
    // U+009C instead.
    EXPECT_EQ(WidenString("\x80\xE9\x9C"), u"\u20AC\u00E9\u0153");
    EXPECT_EQ(WidenString(nullptr), u"");
}

TEST(EngineStringTest, NarrowingTerminatesAtLengthAndMarksUnmappable) {
    const WString text = u"\u20ACa\u4E2D\u00E9";
    std::unique_ptr<char[]> narrow = NarrowString(text);
    // Five bytes cover the four characters and the terminator. The literal is split after "\x80"
    // because the following a is a hex digit and would join the escape.
    EXPECT_EQ(std::memcmp(narrow.get(),
                          "\x80"
                          "a?\xE9",
                          5),
              0); // the terminator included
    std::unique_ptr<char[]> empty = NarrowString(WString());
    EXPECT_EQ(empty[0], '\0');
    // The caller owns the returned array, which is released here with delete[].
    std::unique_ptr<char[]> plain(ToNarrowCString(u"Cfg"));
    EXPECT_STREQ(plain.get(), "Cfg");
    EXPECT_EQ(ToNarrow(u"a\0b"s), "a\0b"s);
    EXPECT_EQ(ToNarrow(text), "\x80"
                              "a?\xE9");
}

} // namespace
