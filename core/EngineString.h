#pragma once
// The engine string (UTF-16 code units, as the system counts them) and the free functions every
// subsystem uses on it: case-insensitive comparison, searches, substrings, trimming, number parsing
// and the narrow (Windows-1252) conversions. Colour codes ("^1") are ordinary characters here.

#include <memory>
#include <string>

using WString = std::u16string;

// Comparisons ignore case with the one fixed English (United States) folding. The equality and
// ordering tests see each text only up to its first NUL; StartsWithNoCase and EndsWithNoCase
// compare the counted characters.
bool EqualsNoCase(const WString& a, const WString& b);
// A null `b` stands for the empty text.
bool EqualsNoCase(const WString& a, const char16_t* b);
bool NotEqualNoCase(const WString& a, const WString& b);
// The ordering of every name-keyed map of the engine: names that differ only in case are one key.
bool LessNoCase(const WString& a, const WString& b);
bool StartsWithNoCase(const WString& text, const WString& prefix);
bool EndsWithNoCase(const WString& text, const WString& suffix);
bool EqualsNoCaseA(const char* a, const char* b);

// LessNoCase as a map comparator: std::map<WString, T, NoCaseLess>.
struct NoCaseLess {
    bool operator()(const WString& a, const WString& b) const { return LessNoCase(a, b); }
};

// Searches. Indices count from 0, n counts occurrences from 1.
// The n-th `ch` from the start; the text's length when there are fewer than n (or n is 0).
int FindNthChar(const WString& text, char16_t ch, int n);
// The n-th `ch` from the last character backwards; -1 when there are fewer.
int FindNthCharFromEnd(const WString& text, char16_t ch, int n);
// The n-th case-insensitive occurrence of `needle`; the text's length when not found. Only start
// positions 0 .. length(text) - length(needle) - 1 are examined, so a needle that ends the text is
// not found there.
int FindNthNoCase(const WString& text, const WString& needle, int n);
// Start positions from length(text) - length(needle) down to 0; -1 when not found.
int FindNthNoCaseFromEnd(const WString& text, const WString& needle, int n);
// The number of characters before the first NUL.
int ZeroTerminatedLength(const WString& text);

// `count` characters from `start`, cut at the end of the text; a negative count (or a start outside
// the text) gives the empty string.
WString Substring(const WString& text, int start, int count);
WString SubstringFrom(const WString& text, int start);
// Trimming removes spaces and NUL characters only; tabs stay.
WString TrimLeft(const WString& text);
WString TrimRight(const WString& text);
WString TrimString(const WString& text);

// Decimal parsing from `start` in the C locale: leading white space, an optional sign, digits.
// 0 when nothing is read; ToInt clamps to the 32-bit limits.
int ToInt(const WString& text, int start = 0);
float ToFloat(const WString& text, int start = 0);

// Narrow text is Windows-1252, one byte a character.
// Exactly `count` characters (-1: up to the terminator).
WString WidenChars(const char* bytes, int count);
WString WidenString(const char* text);
// A new zero-terminated buffer of length + 1 bytes; characters outside the code page become '?'.
std::unique_ptr<char[]> NarrowString(const WString& text);
// The same buffer as a plain pointer; the caller releases it with delete[].
char* ToNarrowCString(const WString& text);
// The narrow form as a standard string (same conversion).
std::string ToNarrow(const WString& text);
