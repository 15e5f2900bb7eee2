/*
 * Converts text between UTF-16 and UTF-8 or Windows-1252, and compares strings by code unit with
 * optional case folding. The two conversion functions check their arguments, settle the length and
 * then branch on the code page; a capacity of 0 asks for the needed size without writing. The
 * std::string helpers use this to call them twice, once to measure and once to fill. Comparison
 * does not depend on the locale: case is folded through a table built at compile time, and byte
 * strings are widened from Windows-1252 first. The only state is constant tables.
 */
#include "platform/win32/CodePage.h"

#include <array>
#include <climits>
#include <cstring>

namespace win32 {

namespace {

// Bytes 0x80..0x9F of Windows-1252; the five unassigned bytes map to the control character of the
// same number, as the system's own table does.
constexpr std::array<WCHAR, 32> HIGH_CONTROLS_1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Starts with each character mapped to itself and then overwrites the capitals with their small
// letters, so whatever the loops skip folds to itself.
constexpr std::array<WCHAR, 0x180> MakeFoldTable() {
    std::array<WCHAR, 0x180> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        table[i] = static_cast<WCHAR>(i);
    }
    for (unsigned c = 'A'; c <= 'Z'; ++c) {
        table[c] = static_cast<WCHAR>(c + 0x20);
    }
    // Latin-1: U+00C0..U+00DE except the multiplication sign.
    for (unsigned c = 0xC0; c <= 0xDE; ++c) {
        if (c != 0xD7) {
            table[c] = static_cast<WCHAR>(c + 0x20);
        }
    }
    // Latin Extended-A: capital and small letters alternate; the dotted capital I, the dotless
    // small i, kra, the apostrophe n and the long s have no partner in this folding.
    for (unsigned c = 0x100; c <= 0x12F; c += 2) {
        // Capitals are even here, as in 0x100 to 0x101. The range stops at 0x12F to leave out
        // 0x130 and 0x131.
        table[c] = static_cast<WCHAR>(c + 1);
    }
    for (unsigned c = 0x132; c <= 0x137; c += 2) {
        table[c] = static_cast<WCHAR>(c + 1);
    }
    // Capitals are odd in this run, 0x139 to 0x13A, because 0x138 has no partner. Starting on an
    // even number would fold small letters onto the next capital.
    for (unsigned c = 0x139; c <= 0x148; c += 2) {
        table[c] = static_cast<WCHAR>(c + 1);
    }
    // Skipping 0x149 makes the capitals even again.
    for (unsigned c = 0x14A; c <= 0x177; c += 2) {
        table[c] = static_cast<WCHAR>(c + 1);
    }
    // The small partner of this capital lies back in Latin-1, so the plus-one rule does not fit.
    table[0x178] = 0x00FF;
    for (unsigned c = 0x179; c <= 0x17E; c += 2) {
        table[c] = static_cast<WCHAR>(c + 1);
    }
    return table;
}

constexpr std::array<WCHAR, 0x180> FOLD_TABLE = MakeFoldTable();

// The system default code page is treated as Windows-1252 whatever the host uses.
bool IsAnsi(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_1252;
}

// Returns the number of UTF-16 units, or 0 when dst is too small, in which case the units that did
// fit have already been written. Malformed input does not fail: it becomes U+FFFD.
int Utf8Decode(const unsigned char* src, int length, WCHAR* dst, int capacity) {
    int written = 0;
    auto put = [&](char32_t cp) -> bool {
        int units = cp >= 0x10000 ? 2 : 1;
        if (capacity > 0) {
            // Checks room for the whole character, so a surrogate pair is never split at the end
            // of the buffer.
            if (written + units > capacity) {
                return false;
            }
            if (units == 2) {
                // For U+1F600 the remainder is 0xF600: its upper bits, 0x3D, give 0xD83D and its
                // lower ten, 0x200, give 0xDE00.
                cp -= 0x10000;
                dst[written] = static_cast<WCHAR>(0xD800 + (cp >> 10));
                dst[written + 1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
            } else {
                dst[written] = static_cast<WCHAR>(cp);
            }
        }
        written += units;
        return true;
    };
    int i = 0;
    while (i < length) {
        unsigned char b = src[i];
        char32_t cp = 0xFFFD;
        int extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, is replaced on its own.
            extra = -1;
        }
        ++i;
        if (extra > 0) {
            int k = 0;
            // Stops at the first byte that is not a continuation and leaves it for the next round:
            // E2 41 gives U+FFFD and then 'A'.
            for (; k < extra && i < length && (src[i] & 0xC0) == 0x80; ++k, ++i) {
                cp = (cp << 6) | (src[i] & 0x3F);
            }
            // Rejects values that a shorter sequence could hold: C0 80 decodes to 0, which is
            // below 0x80, and the two bytes become one U+FFFD.
            bool overlong =
                (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
            if (k != extra || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = 0xFFFD;
            }
        } else if (extra < 0) {
            cp = 0xFFFD;
        }
        if (!put(cp)) {
            return 0;
        }
    }
    return written;
}

// Follows the same conventions as Utf8Decode: capacity 0 measures, and 0 is returned when dst is
// too small.
int Utf8Encode(const WCHAR* src, int length, char* dst, int capacity) {
    int written = 0;
    for (int i = 0; i < length; ++i) {
        char32_t cp = src[i];
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text.
        // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner becomes U+FFFD, which takes three bytes.
            cp = 0xFFFD;
        }
        char buf[4];
        int n;
        if (cp < 0x80) {
            buf[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (cp >> 6));
            buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
            buf[0] = static_cast<char>(0xE0 | (cp >> 12));
            buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (cp >> 18));
            buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (capacity > 0) {
            if (written + n > capacity) {
                return 0;
            }
            std::memcpy(dst + written, buf, static_cast<std::size_t>(n));
        }
        written += n;
    }
    return written;
}

// A negative length means the text ends at a zero, so "ab" counts as 3. A length given by the
// caller is used as it is, embedded zeros included.
template <typename T>
int TextLength(const T* text, int length) {
    if (length >= 0) {
        return length;
    }
    int n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n + 1; // the terminator is converted too
}

// The first differing unit decides, by its numeric value after any folding. If one text is the
// start of the other, the shorter is less: "ab" comes before "abc".
int Compare(const WCHAR* a, int lengthA, const WCHAR* b, int lengthB, bool ignoreCase) {
    int n = lengthA < lengthB ? lengthA : lengthB;
    for (int i = 0; i < n; ++i) {
        WCHAR ca = ignoreCase ? FoldCase(a[i]) : a[i];
        WCHAR cb = ignoreCase ? FoldCase(b[i]) : b[i];
        if (ca != cb) {
            return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        }
    }
    if (lengthA == lengthB) {
        return CSTR_EQUAL;
    }
    return lengthA < lengthB ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

// Unlike TextLength this leaves the terminator out, so "ab" with length -1 equals "ab" with length
// 2.
template <typename T>
int CountedLength(const T* text, int length) {
    if (length >= 0) {
        return length;
    }
    int n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

} // namespace

std::string ToUtf8(std::u16string_view text) {
    // One UTF-16 unit yields at most three bytes, so this limit keeps the byte count within an
    // int. Longer text gives an empty string, just as empty text does.
    if (text.empty() || text.size() > INT_MAX / 4) {
        return {};
    }
    int length = static_cast<int>(text.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    // Each UTF-8 byte yields at most one unit, so the result fits in an int.
    if (text.empty() || text.size() > INT_MAX / 2) {
        return {};
    }
    int length = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), n);
    return out;
}

WCHAR Widen1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return HIGH_CONTROLS_1252[byte - 0x80];
    }
    return byte;
}

// Returns '?' for a character the code page lacks, so a caller must look at ch to tell that from a
// real question mark. U+20AC is found at index 0 and gives 0x80.
char Narrow1252(WCHAR ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        return static_cast<char>(ch);
    }
    for (unsigned i = 0; i < HIGH_CONTROLS_1252.size(); ++i) {
        if (HIGH_CONTROLS_1252[i] == ch) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// Characters from U+0180 up, Greek and Cyrillic among them, come back unchanged and so compare
// with case.
WCHAR FoldCase(WCHAR ch) {
    return ch < FOLD_TABLE.size() ? FOLD_TABLE[ch] : ch;
}

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, const char* src, int srcLength, WCHAR* dst,
                        int dstCapacity) {
    // A null dst is accepted as long as the capacity is 0, the measuring call.
    if (src == nullptr || dstCapacity < 0 || (dstCapacity > 0 && dst == nullptr)) {
        return 0;
    }
    int length = TextLength(src, srcLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    if (codePage == CP_UTF8) {
        return Utf8Decode(bytes, length, dst, dstCapacity);
    }
    if (!IsAnsi(codePage)) {
        return 0;
    }
    if (dstCapacity == 0) {
        return length;
    }
    // One byte makes one unit here, so the size is known beforehand and nothing is written when it
    // does not fit.
    if (length > dstCapacity) {
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        dst[i] = Widen1252(bytes[i]);
    }
    return length;
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, const WCHAR* src, int srcLength, char* dst,
                        int dstCapacity, const char* defaultChar, BOOL* usedDefault) {
    // Cleared before the arguments are checked, so the caller gets a defined value on failure too.
    // The UTF-8 path leaves it FALSE, even when it replaces a surrogate.
    if (usedDefault != nullptr) {
        *usedDefault = FALSE;
    }
    if (src == nullptr || dstCapacity < 0 || (dstCapacity > 0 && dst == nullptr)) {
        return 0;
    }
    int length = TextLength(src, srcLength);
    if (codePage == CP_UTF8) {
        return Utf8Encode(src, length, dst, dstCapacity);
    }
    if (!IsAnsi(codePage)) {
        return 0;
    }
    if (dstCapacity == 0) {
        return length;
    }
    if (length > dstCapacity) {
        return 0;
    }
    char fallback = defaultChar != nullptr ? *defaultChar : '?';
    for (int i = 0; i < length; ++i) {
        char c = Narrow1252(src[i]);
        // Comparing with the source keeps a genuine '?' from being replaced by the fallback or
        // reported as a loss.
        if (c == '?' && src[i] != u'?') {
            c = fallback;
            if (usedDefault != nullptr) {
                *usedDefault = TRUE;
            }
        }
        dst[i] = c;
    }
    return length;
}

// Returns 0 for a null text, which differs from the three CSTR results. NORM_IGNORECASE is the one
// flag that has an effect.
int CompareStringW(LCID /*locale*/, DWORD flags, const WCHAR* a, int lengthA, const WCHAR* b, int lengthB) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    return Compare(a, CountedLength(a, lengthA), b, CountedLength(b, lengthB),
                   (flags & NORM_IGNORECASE) != 0);
}

// The order is that of the widened characters, not the bytes: 0x80 becomes U+20AC and sorts after
// 0xFF.
int CompareStringA(LCID locale, DWORD flags, const char* a, int lengthA, const char* b, int lengthB) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    int na = CountedLength(a, lengthA);
    int nb = CountedLength(b, lengthB);
    // Widened one unit at a time: the texts may be long and each byte is one character.
    int n = na < nb ? na : nb;
    bool ignoreCase = (flags & NORM_IGNORECASE) != 0;
    for (int i = 0; i < n; ++i) {
        WCHAR ca = Widen1252(static_cast<unsigned char>(a[i]));
        WCHAR cb = Widen1252(static_cast<unsigned char>(b[i]));
        // The explicit length of 1 makes a zero byte compare as a character and stops the callee
        // from scanning for a terminator.
        int r = CompareStringW(locale, ignoreCase ? NORM_IGNORECASE : 0, &ca, 1, &cb, 1);
        if (r != CSTR_EQUAL) {
            return r;
        }
    }
    // The common part is equal at this point, so the lengths decide, as in Compare.
    if (na == nb) {
        return CSTR_EQUAL;
    }
    return na < nb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

} // namespace win32
