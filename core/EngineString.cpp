/*
 * Text helpers on UTF-16 strings: comparison that ignores case, searches by occurrence, cutting
 * and trimming, number parsing, and conversion to and from narrow text. Comparisons use one fixed
 * locale and run either up to the first NUL (CompareZ) or over a given count of units
 * (EqualsCounted); the needle searches and the prefix and suffix tests build on the counted one.
 * Indices are int, so Length caps what the int-based functions see. Apart from one locale handle,
 * the calls share no state.
 */
#include "core/EngineString.h"

#include "platform/win32/CodePage.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

int Length(const WString& text) {
    return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

// Zero-terminated texts: the comparison sees each one up to its first NUL.
int CompareZ(const char16_t* a, const char16_t* b) {
    return win32::CompareStringW(win32::LOCALE_EN_US, win32::NORM_IGNORECASE, a, -1, b, -1);
}

// Both texts must hold at least `count` units, since neither is checked for a terminator; callers
// test the sizes or bound the start position first.
bool EqualsCounted(const char16_t* a, const char16_t* b, int count) {
    return win32::CompareStringW(win32::LOCALE_EN_US, win32::NORM_IGNORECASE, a, count, b, count) ==
           win32::CSTR_EQUAL;
}

bool IsBlank(char16_t ch) {
    return ch == u' ' || ch == u'\0';
}

// White space as the C locale's isspace sees it.
bool IsCSpace(char16_t ch) {
    return ch == u' ' || (ch >= u'\t' && ch <= u'\r');
}

// Made on the first call and kept for the life of the process. It is null if newlocale fails,
// which ToFloat checks for.
locale_t ClassicLocale() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

} // namespace

bool EqualsNoCase(const WString& a, const WString& b) {
    return CompareZ(a.c_str(), b.c_str()) == win32::CSTR_EQUAL;
}

bool EqualsNoCase(const WString& a, const char16_t* b) {
    return CompareZ(a.c_str(), b != nullptr ? b : u"") == win32::CSTR_EQUAL;
}

bool NotEqualNoCase(const WString& a, const WString& b) {
    return !EqualsNoCase(a, b);
}

bool LessNoCase(const WString& a, const WString& b) {
    return CompareZ(a.c_str(), b.c_str()) == win32::CSTR_LESS_THAN;
}

bool StartsWithNoCase(const WString& text, const WString& prefix) {
    // This test must come first: the comparison below reads prefix.size() units from `text`.
    if (prefix.size() > text.size()) {
        return false;
    }
    return EqualsCounted(text.data(), prefix.data(), Length(prefix));
}

bool EndsWithNoCase(const WString& text, const WString& suffix) {
    if (suffix.size() > text.size()) {
        return false;
    }
    // A suffix of 4 units in a text of 10 is compared from position 6. The size test above keeps
    // the subtraction from wrapping.
    return EqualsCounted(text.data() + (text.size() - suffix.size()), suffix.data(), Length(suffix));
}

bool EqualsNoCaseA(const char* a, const char* b) {
    return win32::CompareStringA(win32::LOCALE_EN_US, win32::NORM_IGNORECASE, a, -1, b, -1) ==
           win32::CSTR_EQUAL;
}

int FindNthChar(const WString& text, char16_t ch, int n) {
    const int length = Length(text);
    int seen = 0;
    for (int i = 0; i < length; ++i) {
        // `seen` grows only on a match. In "a,b,c" the second comma makes it 2 at index 3; with n
        // = 0 the first match already makes it 1, so no match can satisfy the test.
        if (text[i] == ch && ++seen == n) {
            return i;
        }
    }
    return length;
}

int FindNthCharFromEnd(const WString& text, char16_t ch, int n) {
    int seen = 0;
    for (int i = Length(text) - 1; i >= 0; --i) {
        if (text[i] == ch && ++seen == n) {
            return i;
        }
    }
    return -1;
}

int FindNthNoCase(const WString& text, const WString& needle, int n) {
    const int length = Length(text);
    const int needleLength = Length(needle);
    int seen = 0;
    // The last possible start position is not examined.
    for (int i = 0; i < length - needleLength; ++i) {
        // The start moves on by one unit even after a match, so overlapping occurrences count:
        // "aa" in "aaaa" with n = 2 gives 1. A needle longer than the text makes the loop bound
        // negative and the text's length is returned.
        if (EqualsCounted(text.data() + i, needle.data(), needleLength) && ++seen == n) {
            return i;
        }
    }
    return length;
}

int FindNthNoCaseFromEnd(const WString& text, const WString& needle, int n) {
    const int needleLength = Length(needle);
    int seen = 0;
    // Unlike the forward search, this one does examine the last possible start: "ab" in "abab"
    // with n = 1 gives 2. A longer needle starts below 0 and gives -1.
    for (int i = Length(text) - needleLength; i >= 0; --i) {
        if (EqualsCounted(text.data() + i, needle.data(), needleLength) && ++seen == n) {
            return i;
        }
    }
    return -1;
}

int ZeroTerminatedLength(const WString& text) {
    const std::size_t nul = text.find(u'\0');
    return nul == WString::npos ? Length(text) : static_cast<int>(nul);
}

WString Substring(const WString& text, int start, int count) {
    const int length = Length(text);
    if (count < 0 || start < 0 || start >= length) {
        return WString();
    }
    // Written as a subtraction because start + count could overflow: start 2 with count INT_MAX in
    // a text of 5 is cut to 3.
    if (count > length - start) {
        count = length - start;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

WString SubstringFrom(const WString& text, int start) {
    return Substring(text, start, Length(text) - start);
}

WString TrimLeft(const WString& text) {
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) {
        ++first;
    }
    // For an all-blank text `first` equals the size, which substr accepts and answers with an
    // empty string.
    return text.substr(first);
}

WString TrimRight(const WString& text) {
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

WString TrimString(const WString& text) {
    return TrimRight(TrimLeft(text));
}

int ToInt(const WString& text, int start) {
    if (start < 0 || start >= Length(text)) {
        return 0;
    }
    std::size_t i = static_cast<std::size_t>(start);
    while (i < text.size() && IsCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulated as a magnitude that saturates just past the 32-bit range.
    constexpr std::int64_t LIMIT = static_cast<std::int64_t>(INT_MAX) + 1;
    // 64 bits leave room for one more digit after the last value that passes the test below. Later
    // digits are skipped without being added: "99999999999" stops growing at 9999999999 and
    // returns INT_MAX.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        if (value <= LIMIT) {
            value = value * 10 + (text[i] - u'0');
        }
    }
    if (negative) {
        // "-2147483648" reaches LIMIT exactly and gives INT_MIN, the one magnitude that has no
        // positive int.
        return value >= LIMIT ? INT_MIN : static_cast<int>(-value);
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

float ToFloat(const WString& text, int start) {
    if (start < 0 || start >= Length(text)) {
        return 0.0f;
    }
    // Only ASCII can belong to a number; the copy ends at the first other unit (or NUL).
    std::string narrow;
    for (std::size_t i = static_cast<std::size_t>(start); i < text.size() && text[i] != 0 && text[i] < 0x80;
         ++i) {
        narrow.push_back(static_cast<char>(text[i]));
    }
    // The decimal forms only: a hexadecimal "0x" reads as the zero before the x.
    std::size_t p = 0;
    while (p < narrow.size() && IsCSpace(static_cast<char16_t>(narrow[p]))) {
        ++p;
    }
    if (p < narrow.size() && (narrow[p] == '+' || narrow[p] == '-')) {
        ++p;
    }
    if (p + 1 < narrow.size() && narrow[p] == '0' && (narrow[p + 1] == 'x' || narrow[p + 1] == 'X')) {
        // Cuts just after the zero, so "-0x1F" is parsed as "-0". Without this strtod would read
        // the hexadecimal value.
        narrow.resize(p + 1);
    }
    // A process locale with a decimal comma would stop "1.5" at the point; the fixed locale
    // prevents that.
    const locale_t classic = ClassicLocale();
    const double value = classic != static_cast<locale_t>(nullptr)
                             ? strtod_l(narrow.c_str(), nullptr, classic)
                             : std::strtod(narrow.c_str(), nullptr);
    // Doubles from here on round to infinity when narrowed.
    constexpr double FLOAT_OVERFLOW = 0x1.ffffffp127;
    // The limit lies halfway between the largest float and 2^128. A double beyond the float range
    // must not reach the cast, whose result would be undefined, so "1e39" returns infinity here.
    if (std::fabs(value) >= FLOAT_OVERFLOW && !std::isnan(value)) {
        constexpr float INF = std::numeric_limits<float>::infinity();
        return value > 0 ? INF : -INF;
    }
    return static_cast<float>(value);
}

WString WidenChars(const char* bytes, int count) {
    if (bytes == nullptr || count < -1) {
        return WString();
    }
    if (count == -1) {
        count = static_cast<int>(std::char_traits<char>::length(bytes));
    }
    // One unit for one byte, which holds because the code page is single-byte. The size is fixed
    // before the call, and units the conversion does not write stay NUL.
    WString result(static_cast<std::size_t>(count), u'\0');
    if (count > 0) {
        win32::MultiByteToWideChar(win32::CP_ACP, 0, bytes, count, result.data(), count);
    }
    return result;
}

WString WidenString(const char* text) {
    return WidenChars(text, -1);
}

std::unique_ptr<char[]> NarrowString(const WString& text) {
    const int length = Length(text);
    // The trailing parentheses zero the buffer, so bytes the conversion leaves unwritten read as
    // terminators.
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(length) + 1]());
    if (length > 0) {
        win32::WideCharToMultiByte(win32::CP_ACP, 0, text.data(), length, buffer.get(), length, nullptr,
                                   nullptr);
    }
    buffer[static_cast<std::size_t>(length)] = '\0';
    return buffer;
}

char* ToNarrowCString(const WString& text) {
    return NarrowString(text).release();
}

std::string ToNarrow(const WString& text) {
    const int length = Length(text);
    // The result keeps the full length, embedded NULs included, while a reader of NarrowString's
    // buffer has only the first NUL to go by.
    std::string result(static_cast<std::size_t>(length), '\0');
    if (length > 0) {
        win32::WideCharToMultiByte(win32::CP_ACP, 0, text.data(), length, result.data(), length, nullptr,
                                   nullptr);
    }
    return result;
}
