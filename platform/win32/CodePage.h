#pragma once
// Code-page conversions and locale comparisons. The ANSI code page is Windows-1252; the one
// comparison locale is English (United States) with a fixed, locale-free case folding.

#include "platform/win32/Types.h"

#include <string>
#include <string_view>

namespace win32 {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

constexpr LCID LOCALE_EN_US = 0x0409;
constexpr DWORD NORM_IGNORECASE = 0x00000001;

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// Converts `srcLength` bytes (-1: up to and including the terminator) of `src` to UTF-16 units.
// With `dstCapacity` 0 returns the units needed; else writes at most `dstCapacity` units and returns
// the count written, or 0 when they do not fit. CP_ACP and 1252 map each byte to one unit; CP_UTF8
// decodes UTF-8 (a malformed sequence becomes U+FFFD).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst,
                        int dstCapacity);
// The reverse. A unit that the code page cannot hold becomes `defaultChar` ('?' when null), and
// `usedDefault` (when not null) is set. Same capacity rules as MultiByteToWideChar.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst,
                        int dstCapacity, const char* defaultChar, BOOL* usedDefault);

// The whole text in UTF-8 (paths, command lines, typed lines); empty when it is over INT_MAX / 4 units.
std::string ToUtf8(std::u16string_view text);
// The whole UTF-8 text in UTF-16 units; empty when it is over INT_MAX / 2 bytes.
std::u16string FromUtf8(std::string_view text);

// The Windows-1252 character of a byte, and the byte of a character ('?' when it has none).
WCHAR Widen1252(unsigned char byte);
char Narrow1252(WCHAR ch);

// The fixed case folding of every case-insensitive comparison: ASCII, Latin-1 and Latin Extended-A
// letters fold to their small form; every other unit is unchanged.
WCHAR FoldCase(WCHAR ch);

// Compares two texts (length -1: zero-terminated) under `locale`. With NORM_IGNORECASE the texts are
// compared unit by unit after FoldCase, so equality and ordering always agree. Any locale compares as
// English (United States). Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 for a null text.
int CompareStringW(LCID locale, DWORD flags, const WCHAR* a, int lengthA, const WCHAR* b, int lengthB);
// The narrow form: both texts are read through Windows-1252 and compared as CompareStringW does.
int CompareStringA(LCID locale, DWORD flags, const char* a, int lengthA, const char* b, int lengthB);

} // namespace win32
