/*
 * Pins down the text that Format and FormatW build for each kind of conversion, and what happens
 * with odd format strings, unsuitable arguments and results that are too long. Both give a wide
 * string, and the argument's own type counts as well as the conversion letter, so a mismatch
 * prints nothing. Most tests hand ExpectAll pairs of a finished result and its expected ASCII
 * text; results with other characters or embedded NULs are compared as wide strings instead.
 */
#include "core/Format.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

using namespace std::string_literals;

std::string Narrow(const WString& text) {
    return std::string(text.begin(), text.end()); // enough for the ASCII results here
}

// A mismatch is recorded without stopping the loop, so one run reports all the wrong cases.
void ExpectAll(std::initializer_list<std::pair<WString, const char*>> cases) {
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(Narrow(actual), expected);
    }
}

// Both %s and %S take narrow and wide text, because the argument's type decides how it is read. A
// negative star width means left alignment, so -4 with "x" gives "x" and three spaces. A null
// pointer prints as "(null)", which a precision shortens like other text: %.3s leaves "(nu".
TEST(FormatTest, TextConversions) {
    const char* nullNarrow = nullptr;
    const char16_t* nullWide = nullptr;
    ExpectAll({
        {Format("%s=\"%s\"", WString(u"A"), WString(u"1")), "A=\"1\""},
        {Format("%s|%S", u"wide", "narrow"), "wide|narrow"},
        {Format("%S|%s", u"wide", std::string("narrow")), "wide|narrow"},
        {Format("[%5s][%-5s][%.2s][%05s]", u"ab", u"ab", u"abcd", u"ab"), "[   ab][ab   ][ab][000ab]"},
        {Format("[%*s][%-*s][%.*s]", 4, u"x", 3, u"y", 1, u"zz"), "[   x][y  ][z]"},
        {Format("[%*s]", -4, u"x"), "[x   ]"},
        {Format("%s|%S|%.3s", nullNarrow, nullWide, nullWide), "(null)|(null)|(nu"},
        {Format("%s!", std::u16string_view()), "!"},
        {Format("<%s>", u"ab\0cd"s), "<ab>"}, // a text argument ends at its NUL
        {Format("%ls %hs %ws %hS", u"a", "b", u"c", "d"), "a b c d"},
        {Format("^1%s^7", u"red"), "^1red^7"},
    });
    // Narrow bytes are read as Windows-1252, where 0x80 is the euro sign and 0xE9 is é.
    EXPECT_EQ(Format("%s", "\x80\xE9"), u"\u20AC\u00E9");
    EXPECT_EQ(FormatW(u"%s \u4E2D", WString(u"\u00E9")), u"\u00E9 \u4E2D");
}

// The width comes from the argument and not from prefixes such as ll or I64: -1 as an int gives 8
// hex digits, while a 64-bit negative value gives 16. Signedness follows the argument too, so %d
// prints the largest unsigned 64-bit value in full. A precision switches off zero padding, so
// %08.3d of 7 gives five spaces and 007, and precision 0 prints no digits for the value 0. A
// negative star precision counts as none.
TEST(FormatTest, IntegerConversions) {
    ExpectAll({
        {Format("%d %i %u", -12, 34, 56u), "-12 34 56"},
        {Format("[%5d][%-5d][%05d][%+d][% d][%+d]", 42, 42, -42, 42, 42, -42),
         "[   42][42   ][-0042][+42][ 42][-42]"},
        {Format("[%.3d][%08.3d][%.0d][%5.0d]", 7, 7, 0, 0), "[007][     007][][     ]"},
        {Format("%02d:%02d", 5, 30), "05:30"},
        {Format("%x %X %#x %#X %#x", 255, 255, 255, 255, 0), "ff FF 0xff 0XFF 0"},
        {Format("%o %#o %#o %#.0o", 8, 8, 0, 0), "10 010 0 0"},
        {Format("%u %x", -1, -1), "4294967295 ffffffff"},
        {Format("%x", std::int64_t(-5000000000)), "fffffffed5fa0e00"},
        {Format("%lld %I64d %I64u %I32d %ld %hd %zu", std::int64_t(-9000000000), std::int64_t(1), 2u, 3, 4L,
                short(5), std::size_t(6)),
         "-9000000000 1 2 3 4 5 6"},
        {Format("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Format("%d %d", INT_MIN, std::numeric_limits<std::int64_t>::min()),
         "-2147483648 -9223372036854775808"},
        {Format("%d %x %c", 'A', 'A', 'A'), "65 41 A"},
        {Format("%d %d", true, false), "1 0"},
        {Format("%*d|%-*d|%.*d", 4, 1, 4, 2, 3, 3), "   1|2   |003"},
        {Format("%.*d", -1, 5), "5"},
    });
}

TEST(FormatTest, CharacterConversions) {
    EXPECT_EQ(Format("[%c][%C][%3c][%-3c]", 'a', 'b', 'c', 'd'), u"[a][b][  c][d  ]");
    EXPECT_EQ(Format("%c%c", 0x20AC, u'\u00E9'), u"\u20AC\u00E9");
    EXPECT_EQ(Format("%c", '\x80'), u"\u20AC"); // a char is Windows-1252
    // A zero is written as a real NUL, so the expected text needs the s suffix to keep all three
    // characters.
    EXPECT_EQ(Format("a%cb", 0), u"a\0b"s);
}

// Exponents have at least three digits, as in 1.000000e+003. Exact ties round to the even digit:
// 2.5 becomes 2 with %.0f, and 1234.5 becomes 1.234e+003 with %.3e.
TEST(FormatTest, FloatingConversions) {
    ExpectAll({
        {Format("%f %.2f %.3f %.0f", 1.5, 3.14159, 2.0f, 2.5), "1.500000 3.14 2.000 2"},
        {Format("[%8.2f][%-8.2f][%08.2f][%+.1f][% .1f]", 3.14159, 3.14159, -3.14159, 1.0, 1.0),
         "[    3.14][3.14    ][-0003.14][+1.0][ 1.0]"},
        {Format("%e %E %.2e", 1000.0, 0.00015, 0.0), "1.000000e+003 1.500000E-004 0.00e+000"},
        {Format("%g %g %g %G %g", 100000.0, 1000000.0, 0.0001, 1e-5, 0.5), "100000 1e+006 0.0001 1E-005 0.5"},
        {Format("%e %g", 1e100, 1e-300), "1.000000e+100 1e-300"},
        {Format("[%12.3e][%-12.3e][%012.3e]", 1234.5, 1234.5, -1234.5),
         "[  1.234e+003][1.234e+003  ][-01.234e+003]"},
        {Format("%#.0f %#g", 1.0, 1.0), "1. 1.00000"},
        {Format("%*.*f", 7, 2, 1.0), "   1.00"},
    });
    // 1e300 has 301 digits before the point; the point and one decimal make 303.
    EXPECT_EQ(Format("%.1f", 1e300).size(), 303u);
    const double inf = std::numeric_limits<double>::infinity();
    ExpectAll({
        {Format("%f|%f|%5f|%05f", inf, -inf, inf, inf), "inf|-inf|  inf|  inf"},
        {Format("%e|%g", inf, std::numeric_limits<double>::quiet_NaN()), "inf|nan"},
    });
}

TEST(FormatTest, FloatsUseTheDecimalPointWhateverTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string, because the next setlocale call may overwrite the text that the
    // pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    const WString formatted = Format("%.1f %g %e", 0.5, 0.25, 1.5);
    // Restored before the comparison, since the locale applies to the whole process.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(formatted, u"0.5 0.25 1.500000e+000");
}

TEST(FormatTest, PointersAsSixteenUpperCaseDigits) {
    static_assert(sizeof(void*) == 8);
    const void* p = reinterpret_cast<const void*>(std::uintptr_t(0xABCDEF12));
    ExpectAll({
        {Format("%p", p), "00000000ABCDEF12"},
        {Format("%#p", p), "0X00000000ABCDEF12"},
        {Format("[%20p]", p), "[    00000000ABCDEF12]"},
        {Format("%p", nullptr), "0000000000000000"},
    });
    const char16_t* text = u"x";
    // With %p, a pointer to text prints its address and not the characters.
    EXPECT_EQ(Format("%p", text), Format("%p", static_cast<const void*>(text)));
}

// An unknown conversion is copied out as it stands and uses up no argument, so in the second case
// the 7 is still there for %d. A conversion cut off by the end of the format is copied as well.
TEST(FormatTest, PercentLiteralsAndUnknownConversions) {
    ExpectAll({
        {Format("100%% %d", 5), "100% 5"},
        {Format("%y %5k %d", 7), "%y %5k 7"},
        {Format("end%"), "end%"},
        {Format("end%-5"), "end%-5"},
        {Format("a%nb%d", 1, 2), "ab2"}, // %n writes nothing and takes its argument
    });
    const WString hex = Format("%a", 1.0);
    // Either no output or the hexadecimal form is accepted for %a.
    EXPECT_TRUE(hex.empty() || hex == u"0x1p+0");
    EXPECT_EQ(FormatW(u"a\0%d"s, 5), u"a"); // the format ends at its NUL
    EXPECT_EQ(Format(nullptr, 5), u"");
}

// An unsuitable argument prints nothing but is still used up, and so is one meant for a star. In
// "[%*d][%d]" the star takes the text, the first %d takes 5 and prints nothing because its width
// was unsuitable, and the second prints 6. Arguments that are missing altogether also print
// nothing.
TEST(FormatTest, MismatchedOrMissingArgumentsFormatAsNothing) {
    int value = 3;
    ExpectAll({
        {Format("[%d]", u"text"), "[]"},
        {Format("[%s]", 42), "[]"},
        {Format("[%f]", 42), "[]"},
        {Format("[%5d][%-5s]", 1.5, 2), "[][]"}, // not even padding
        {Format("[%c]", u"x"), "[]"},
        {Format("[%p]", 1.5), "[]"},
        {Format("[%d][%d][%s]", 1), "[1][][]"},
        {Format("[%s][%d]", 1, 2), "[][2]"}, // consumption continues with the next argument
        {Format("[%*d][%d]", u"w", 5, 6), "[][6]"},
        {Format("[%.*f][%d]", 1.5, 2.5, 7), "[][7]"},
        {Format("[%d]", &value), "[]"},
    });
}

// A result may have up to 4095 characters; one more makes the whole result empty instead of
// cutting it. The limit applies to the total: 2000 + 2095 just fits, while 2000 + 2096 does not.
TEST(FormatTest, OutputBeyondTheBufferIsEmpty) {
    const WString exact = Format("%4095s", u"x");
    ASSERT_EQ(exact.size(), 4095u);
    EXPECT_EQ(exact.back(), u'x');
    EXPECT_EQ(Format("%4096s", u"x"), u"");
    EXPECT_EQ(Format("%-5000d", 1), u"");
    // Widths too large for 32 bits, or as large as INT_MAX, must count as too long and not wrap
    // round to a small number.
    EXPECT_EQ(Format("%999999999999d", 1), u"");
    EXPECT_EQ(Format("%*d", INT_MAX, 1), u"");
    EXPECT_EQ(Format("%.5000f", 1.0), u"");
    // The general form drops trailing zeros, so the huge precision still leaves three characters.
    EXPECT_EQ(Format("%.5000g", 0.5), u"0.5");
    EXPECT_EQ(Format("%5000e", 1.0), u"");

    const WString half(2000, u'a');
    EXPECT_EQ(Format("%s%s", half, WString(2095, u'b')).size(), 4095u);
    EXPECT_EQ(Format("%s%s", half, WString(2096, u'b')), u"");
    EXPECT_EQ(Format("%s%s%s", half, half, WString(1000, u'c')), u"");
    EXPECT_EQ(Format("%s", std::string(4095, 'n')).size(), 4095u);
    EXPECT_EQ(Format("%s", std::string(4096, 'n')), u"");
    EXPECT_EQ(Format(std::string(4095, '.').c_str()).size(), 4095u);
    EXPECT_EQ(Format(std::string(4096, '.').c_str()), u"");
    EXPECT_EQ(Format("%s%.4000f", half, 1.0), u"");
}

} // namespace
