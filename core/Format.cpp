/*
 * A printf-style formatter that writes UTF-16 into a fixed buffer and takes its arguments as
 * tagged values. VFormatW walks the format, fills a Spec for one conversion at a time, takes the
 * arguments in order and hands both to a Format function chosen by the conversion letter. Those
 * functions turn the value into a prefix and a body, and Emit lays them out with the padding. The
 * output goes through Output, whose failure is final: one piece that does not fit makes the whole
 * result empty. Arguments whose kind does not suit the conversion are consumed but print nothing.
 */
#include "core/Format.h"

#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace {

// One unit of the buffer always stays for the terminator.
constexpr int OUTPUT_CAPACITY = FORMAT_BUFFER_CHARS - 1;
// Widths and precisions are cut here: anything larger cannot fit the buffer anyway.
constexpr int SPEC_NUMBER_LIMIT = 1 << 20;

// The bounded output. Once a piece does not fit, the whole result is lost.
class Output {
public:
    bool Failed() const { return failed; }
    void Fail() { failed = true; }

    // Room for `count` more units, or null (and the output fails).
    char16_t* Claim(int count) {
        // `used` never exceeds the capacity, so the subtraction cannot go negative, and comparing
        // this way avoids an overflow of used + count. After a failure even a piece that would fit
        // is refused, so no result with a gap can come out.
        if (failed || count > OUTPUT_CAPACITY - used) {
            failed = true;
            return nullptr;
        }
        char16_t* at = buffer + used;
        used += count;
        return at;
    }
    void Put(char16_t ch) {
        if (char16_t* at = Claim(1)) {
            *at = ch;
        }
    }
    void Fill(char16_t ch, int count) {
        if (count <= 0) {
            return;
        }
        if (char16_t* at = Claim(count)) {
            std::fill_n(at, count, ch);
        }
    }
    void Write(const char16_t* text, int count) {
        if (count <= 0) {
            return;
        }
        if (char16_t* at = Claim(count)) {
            std::copy_n(text, count, at);
        }
    }
    WString Result() const { return failed ? WString() : WString(buffer, static_cast<std::size_t>(used)); }

private:
    // Left uninitialised: only the first `used` units mean anything, so whoever claims room must
    // fill all of it.
    char16_t buffer[FORMAT_BUFFER_CHARS];
    int used = 0;
    bool failed = false;
};

// One parsed conversion. The formatters that adjust it take it by value, so their changes to
// `zero` or `precision` stay local.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1: none given
    char16_t conversion = 0;
};

bool IsInteger(const FormatArg& arg) {
    return arg.kind == FormatArg::KIND_SIGNED || arg.kind == FormatArg::KIND_UNSIGNED ||
           arg.kind == FormatArg::KIND_NARROW_CHAR;
}

bool IsDigit(char16_t ch) {
    return ch >= u'0' && ch <= u'9';
}

int AddDigit(int value, char16_t digit) {
    // The test comes before the multiplication, so the largest result is 1048575 * 10 + 9 =
    // 10485759, well inside an int; further digits leave it unchanged.
    return value >= SPEC_NUMBER_LIMIT ? value : value * 10 + (digit - u'0');
}

// A '*' width or precision; false when the argument is not an integer.
bool StarValue(const FormatArg* arg, int& outValue) {
    // `arg` is null when the arguments have run out, which counts as a failure like a wrong kind.
    if (arg == nullptr || !IsInteger(*arg)) {
        return false;
    }
    if (arg->kind == FormatArg::KIND_UNSIGNED) {
        outValue = static_cast<int>(std::min<std::uint64_t>(arg->u, SPEC_NUMBER_LIMIT));
    } else {
        // The symmetric clamp also lets the caller negate a negative width without overflow.
        outValue = static_cast<int>(std::clamp<std::int64_t>(arg->s, -SPEC_NUMBER_LIMIT, SPEC_NUMBER_LIMIT));
    }
    return true;
}

// The layout every conversion shares: padding before the prefix, zeros between prefix and body, or
// padding after the body when left-justified.
template <typename WriteBody>
void Emit(Output& out, const Spec& spec, const char16_t* prefix, int prefixLength, int bodyLength,
          WriteBody writeBody) {
    // May be negative when the content is wider than the field; Fill then writes nothing and the
    // content is not cut. For "%06d" with -42 the padding is 6 - 1 - 2 = 3, which gives "-00042".
    // The left flag overrides the zero flag.
    const int padding = spec.width - prefixLength - bodyLength;
    if (!spec.left && !spec.zero) {
        out.Fill(u' ', padding);
    }
    out.Write(prefix, prefixLength);
    if (!spec.left && spec.zero) {
        out.Fill(u'0', padding);
    }
    writeBody();
    if (spec.left) {
        out.Fill(u' ', padding);
    }
}

void WriteInteger(Output& out, Spec spec, bool negative, std::uint64_t magnitude) {
    const char16_t conversion = spec.conversion;
    const unsigned radix = conversion == u'o'                                                 ? 8
                           : (conversion == u'x' || conversion == u'X' || conversion == u'p') ? 16
                                                                                              : 10;
    const char* digitSet = conversion == u'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    // Filled from the end backwards, since the lowest digit comes out first. The longest case, a
    // 64-bit value in octal, needs 22 units.
    char16_t digits[24];
    int count = 0;
    // Zero produces no digits at all. The default precision of 1 below then supplies its "0",
    // while an explicit precision of 0 prints nothing for it.
    for (std::uint64_t v = magnitude; v != 0; v /= radix) {
        digits[sizeof(digits) / sizeof(digits[0]) - 1 - count] = static_cast<char16_t>(digitSet[v % radix]);
        ++count;
    }
    int precision = spec.precision;
    if (precision >= 0) {
        // An explicit precision switches off zero padding: "%08.3d" with 5 gives five blanks and
        // "005".
        spec.zero = false;
    } else {
        precision = 1;
    }
    // 8 in octal is "10", so "%#o" raises the precision from 1 to 3 and prints "010". When the
    // precision already exceeds the digit count there is a leading zero and nothing is added.
    if (conversion == u'o' && spec.alternate && precision <= count) {
        precision = count + 1; // the leading zero of the alternate form
    }
    char16_t prefix[2];
    int prefixLength = 0;
    if (conversion == u'd' || conversion == u'i') {
        if (negative) {
            prefix[prefixLength++] = u'-';
        } else if (spec.plus) {
            prefix[prefixLength++] = u'+';
        } else if (spec.space) {
            prefix[prefixLength++] = u' ';
        }
    } else if (spec.alternate && magnitude != 0 && radix == 16) {
        // Reached only with the # flag and a value other than zero. The pair goes in the prefix so
        // that zero padding lands after it: "%#06x" with 255 gives "0x00ff".
        prefix[prefixLength++] = u'0';
        prefix[prefixLength++] = conversion == u'x' ? u'x' : u'X';
    }
    const int bodyLength = std::max(precision, count);
    Emit(out, spec, prefix, prefixLength, bodyLength, [&] {
        out.Fill(u'0', bodyLength - count);
        out.Write(digits + (sizeof(digits) / sizeof(digits[0]) - count), count);
    });
}

void FormatInteger(Output& out, const Spec& spec, const FormatArg& arg) {
    if (!IsInteger(arg)) {
        return;
    }
    const bool isSigned = spec.conversion == u'd' || spec.conversion == u'i';
    bool negative = false;
    std::uint64_t magnitude = 0;
    // The kind of the argument decides, not the letter: an unsigned 4294967295 under %d prints as
    // 4294967295, not as -1.
    if (arg.kind == FormatArg::KIND_UNSIGNED) {
        magnitude = arg.u;
    } else if (isSigned) {
        negative = arg.s < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude
        // does not fit the signed type.
        magnitude = negative ? 0 - static_cast<std::uint64_t>(arg.s) : static_cast<std::uint64_t>(arg.s);
    } else if (arg.s < 0 && arg.s >= INT32_MIN) {
        // A negative int reads as its 32-bit pattern, as it did for the 32-bit program.
        magnitude = static_cast<std::uint32_t>(arg.s);
    } else {
        // Values that are not negative, and those below the 32-bit range, which keep their 64-bit
        // pattern. By contrast -1 takes the branch above and prints as ffffffff under %x.
        magnitude = static_cast<std::uint64_t>(arg.s);
    }
    WriteInteger(out, spec, negative, magnitude);
}

void FormatPointer(Output& out, Spec spec, const FormatArg& arg) {
    std::uintptr_t address = 0;
    // Text arguments are accepted too and print their address rather than their content; integers
    // print nothing.
    switch (arg.kind) {
        case FormatArg::KIND_POINTER:
            address = reinterpret_cast<std::uintptr_t>(arg.pointer);
            break;
        case FormatArg::KIND_WIDE:
            address = reinterpret_cast<std::uintptr_t>(arg.wide);
            break;
        case FormatArg::KIND_NARROW:
            address = reinterpret_cast<std::uintptr_t>(arg.narrow);
            break;
        default:
            return;
    }
    // Replaces any precision from the format, so the address has its full number of digits, 16 for
    // 8-byte pointers. WriteInteger uses capital digits and adds a 0X only for the # flag.
    spec.precision = static_cast<int>(2 * sizeof(void*));
    WriteInteger(out, spec, false, address);
}

void FormatChar(Output& out, const Spec& spec, const FormatArg& arg) {
    if (!IsInteger(arg)) {
        return;
    }
    char16_t ch = 0;
    // A narrow character is a byte of the code page and has to be converted; other integers are
    // taken as a UTF-16 unit, of which only the low 16 bits remain.
    if (arg.kind == FormatArg::KIND_NARROW_CHAR) {
        const char byte = static_cast<char>(arg.s);
        win32::MultiByteToWideChar(win32::CP_ACP, 0, &byte, 1, &ch, 1);
    } else {
        ch = static_cast<char16_t>(arg.kind == FormatArg::KIND_UNSIGNED ? arg.u
                                                                        : static_cast<std::uint64_t>(arg.s));
    }
    // A character of value 0 is written like any other and counts in the length, so the result can
    // contain a NUL.
    Emit(out, spec, nullptr, 0, 1, [&] { out.Put(ch); });
}

// Characters of a text up to `limit`, ending early at a NUL as a C string would.
template <typename Char>
int TextLength(const Char* text, std::size_t length, int precision) {
    std::size_t limit = length;
    if (precision >= 0 && static_cast<std::size_t>(precision) < limit) {
        limit = static_cast<std::size_t>(precision);
    }
    std::size_t n = 0;
    // The limit is tested before the unit is read, so "%.3s" looks at three units at most and the
    // text needs no terminator within `length`.
    while (n < limit && text[n] != 0) {
        ++n;
    }
    return static_cast<int>(std::min<std::size_t>(n, SPEC_NUMBER_LIMIT));
}

void FormatText(Output& out, const Spec& spec, const FormatArg& arg) {
    const bool wide = arg.kind == FormatArg::KIND_WIDE;
    // %s and %S both end here, and the kind of the argument tells wide from narrow text.
    if (!wide && arg.kind != FormatArg::KIND_NARROW) {
        return;
    }
    if ((wide && arg.wide == nullptr) || (!wide && arg.narrow == nullptr)) {
        static constexpr char16_t NULL_TEXT[] = u"(null)";
        const int n = TextLength(NULL_TEXT, 6, spec.precision);
        Emit(out, spec, nullptr, 0, n, [&] { out.Write(NULL_TEXT, n); });
    } else if (wide) {
        const int n = TextLength(arg.wide, arg.length, spec.precision);
        Emit(out, spec, nullptr, 0, n, [&] { out.Write(arg.wide, n); });
    } else {
        const int n = TextLength(arg.narrow, arg.length, spec.precision);
        Emit(out, spec, nullptr, 0, n, [&] {
            // Claim(0) returns a valid pointer, so without this return the conversion would be
            // called with a count of 0.
            if (n == 0) {
                return;
            }
            // Bytes and units match one to one in the single-byte code page, so exactly `n` units
            // are claimed and converted in place.
            if (char16_t* at = out.Claim(n)) {
                win32::MultiByteToWideChar(win32::CP_ACP, 0, arg.narrow, n, at, n);
            }
        });
    }
}

// The classic "C" numeric conventions for this thread while it lives, whatever the process locale.
class ClassicNumbers {
public:
    ClassicNumbers() {
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (classic != static_cast<locale_t>(nullptr)) {
            // uselocale affects the calling thread only and returns the locale it replaces.
            // `previous` stays null if the locale could not be made, and the destructor then has
            // nothing to restore.
            previous = uselocale(classic);
        }
    }
    ~ClassicNumbers() {
        if (previous != static_cast<locale_t>(nullptr)) {
            uselocale(previous);
        }
    }
    // A copy would restore the old locale a second time, possibly after another one had been set.
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    locale_t previous = static_cast<locale_t>(nullptr);
};

void FormatFloat(Output& out, Spec spec, const FormatArg& arg) {
    if (arg.kind != FormatArg::KIND_DOUBLE) {
        return;
    }
    const char conversion = static_cast<char>(spec.conversion);
    // Rebuilds a narrow format for snprintf without the width, the left flag and the zero flag,
    // because Emit does the padding afterwards. The longest form, "% +#.*" in some order plus the
    // letter and the terminator, takes 8 bytes.
    char format[16];
    int f = 0;
    format[f++] = '%';
    if (spec.plus) {
        format[f++] = '+';
    }
    if (spec.space) {
        format[f++] = ' ';
    }
    if (spec.alternate) {
        format[f++] = '#';
    }
    if (spec.precision >= 0) {
        format[f++] = '.';
        format[f++] = '*';
    }
    format[f++] = conversion;
    format[f] = '\0';

    // A precision past the buffer gives an output that cannot fit, or (%g) the same digits.
    const int precision = std::min(spec.precision, FORMAT_BUFFER_CHARS);
    char text[FORMAT_BUFFER_CHARS];
    int n = 0;
    {
        // The block limits the locale change to the snprintf call; the thread's own locale is back
        // before the result is examined.
        ClassicNumbers classic;
        n = spec.precision >= 0 ? std::snprintf(text, sizeof(text), format, precision, arg.d)
                                : std::snprintf(text, sizeof(text), format, arg.d);
    }
    // snprintf returns the length it needed, so a value at or above the buffer size means the text
    // was cut, and the whole output fails instead of showing part of a number.
    if (n < 0 || n >= static_cast<int>(sizeof(text))) {
        out.Fail();
        return;
    }
    const bool finite = std::isfinite(arg.d);
    const bool exponential = conversion == 'e' || conversion == 'E' || conversion == 'g' || conversion == 'G';
    if (finite && exponential) {
        // The platform's exponent has at least three digits: 1.5e+003.
        const char* mark = static_cast<const char*>(
            std::memchr(text, conversion == 'e' || conversion == 'g' ? 'e' : 'E', n));
        // %g may choose the plain form, which has no exponent to widen.
        if (mark != nullptr) {
            // Skips the letter and the sign. For "1.5e+03" the mark is at 3, the digits start at 5
            // and n is 7, so 3 - 2 = 1 zero is missing and the text becomes "1.5e+003".
            const int digitsAt = static_cast<int>(mark - text) + 2;
            const int missing = 3 - (n - digitsAt);
            if (missing > 0) {
                if (n + missing >= static_cast<int>(sizeof(text))) {
                    out.Fail();
                    return;
                }
                // The ranges overlap, which memmove allows. The terminator is not moved along, so
                // from here on `n` alone gives the length.
                std::memmove(text + digitsAt + missing, text + digitsAt,
                             static_cast<std::size_t>(n - digitsAt));
                std::memset(text + digitsAt, '0', static_cast<std::size_t>(missing));
                n += missing;
            }
        }
    }
    int prefixLength = 0;
    // The sign goes to the prefix so that zeros follow it: "%08.2f" with -1.5 has a body of 4 and
    // a padding of 3, which gives "-0001.50".
    if (text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        prefixLength = 1;
    }
    if (finite && (conversion == 'a' || conversion == 'A') && n >= prefixLength + 2 &&
        text[prefixLength] == '0' && (text[prefixLength + 1] == 'x' || text[prefixLength + 1] == 'X')) {
        // The 0x of a hexadecimal float joins the sign for the same reason, which makes the
        // longest prefix three units.
        prefixLength += 2;
    }
    if (!finite) {
        spec.zero = false; // infinities and NaN pad with blanks
    }
    char16_t prefix[3];
    for (int i = 0; i < prefixLength; ++i) {
        prefix[i] = static_cast<char16_t>(text[i]);
    }
    const int bodyLength = n - prefixLength;
    Emit(out, spec, prefix, prefixLength, bodyLength, [&] {
        if (char16_t* at = out.Claim(bodyLength)) {
            for (int i = 0; i < bodyLength; ++i) {
                at[i] = static_cast<char16_t>(static_cast<unsigned char>(text[prefixLength + i]));
            }
        }
    });
}

} // namespace

WString VFormatW(std::u16string_view format, FormatArgs args) {
    Output out;
    std::size_t next = 0;
    // Hands out the arguments strictly in order and returns null once they run out; a conversion
    // left without its argument prints nothing.
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
    // The format is a C string to the platform's printf: it ends at its first NUL.
    const std::size_t end = std::min(format.find(u'\0'), format.size());
    std::size_t i = 0;
    while (i < end && !out.Failed()) {
        if (format[i] != u'%') {
            out.Put(format[i++]);
            continue;
        }
        // Remembered so that an unfinished or unknown specification can be copied out as it was
        // written.
        const std::size_t start = i++;
        Spec spec;
        bool starFailed = false;
        // Flags may come in any order and repeat. The default case leaves `i` on the first
        // character that is not a flag, and the `continue` goes straight to the loop condition.
        for (bool flags = true; flags && i < end;) {
            switch (format[i]) {
                case u'-':
                    spec.left = true;
                    break;
                case u'+':
                    spec.plus = true;
                    break;
                case u' ':
                    spec.space = true;
                    break;
                case u'#':
                    spec.alternate = true;
                    break;
                case u'0':
                    spec.zero = true;
                    break;
                default:
                    flags = false;
                    continue;
            }
            ++i;
        }
        if (i < end && format[i] == u'*') {
            ++i;
            int width = 0;
            // A star takes its argument before the value does: width first, then precision. A
            // negative width means left-justified, so "%*d" with -5 and 42 prints "42" and three
            // blanks.
            if (StarValue(take(), width)) {
                if (width < 0) {
                    spec.left = true;
                    width = -width;
                }
                spec.width = width;
            } else {
                // The conversion below still takes its own argument but prints nothing, which
                // keeps the later conversions in step with their arguments.
                starFailed = true;
            }
        } else {
            for (; i < end && IsDigit(format[i]); ++i) {
                spec.width = AddDigit(spec.width, format[i]);
            }
        }
        if (i < end && format[i] == u'.') {
            ++i;
            // A point without digits means precision 0, not the default.
            spec.precision = 0;
            if (i < end && format[i] == u'*') {
                ++i;
                int precision = 0;
                if (StarValue(take(), precision)) {
                    // A negative star precision counts as none given, while a negative width above
                    // sets a flag.
                    spec.precision = precision < 0 ? -1 : precision;
                } else {
                    starFailed = true;
                }
            } else {
                for (; i < end && IsDigit(format[i]); ++i) {
                    spec.precision = AddDigit(spec.precision, format[i]);
                }
            }
        }
        // Length modifiers: the argument's own kind decides.
        while (i < end) {
            const char16_t ch = format[i];
            if (ch == u'h' || ch == u'l' || ch == u'L' || ch == u'w' || ch == u'z' || ch == u'j' ||
                ch == u't') {
                ++i;
            } else if (ch == u'I') {
                ++i;
                if (i + 1 < end && ((format[i] == u'3' && format[i + 1] == u'2') ||
                                    (format[i] == u'6' && format[i + 1] == u'4'))) {
                    i += 2;
                }
            } else {
                break;
            }
        }
        if (i >= end) {
            // The format ended inside a specification, so the piece is copied as it stands: "50%"
            // prints "50%".
            out.Write(format.data() + start, static_cast<int>(end - start));
            break;
        }
        spec.conversion = format[i++];
        const FormatArg* arg = nullptr;
        switch (spec.conversion) {
            case u'%':
                // Width and flags have no effect here: "%5%" prints a single percent sign.
                out.Put(u'%');
                break;
            case u'd':
            case u'i':
            case u'u':
            case u'o':
            case u'x':
            case u'X':
                arg = take();
                if (arg != nullptr && !starFailed) {
                    FormatInteger(out, spec, *arg);
                }
                break;
            case u'c':
            case u'C':
                arg = take();
                if (arg != nullptr && !starFailed) {
                    FormatChar(out, spec, *arg);
                }
                break;
            case u's':
            case u'S':
                arg = take();
                if (arg != nullptr && !starFailed) {
                    FormatText(out, spec, *arg);
                }
                break;
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G':
            case u'a':
            case u'A':
                arg = take();
                if (arg != nullptr && !starFailed) {
                    FormatFloat(out, spec, *arg);
                }
                break;
            case u'p':
                arg = take();
                if (arg != nullptr && !starFailed) {
                    FormatPointer(out, spec, *arg);
                }
                break;
            case u'n':
                take(); // never written through
                break;
            default:
                // An unknown letter is copied with its percent sign and flags and takes no value
                // argument, so "%q" prints "%q".
                out.Write(format.data() + start, static_cast<int>(i - start));
                break;
        }
    }
    return out.Result();
}

WString VFormat(const char* format, FormatArgs args) {
    if (format == nullptr) {
        return WString();
    }
    // The widened string is a temporary that lives until the end of this statement, so the view
    // passed on stays valid for the whole call.
    return VFormatW(WidenString(format), args);
}
