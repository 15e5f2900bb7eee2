#pragma once
// Type-safe printf-style formatting with the meanings of the platform's wide printf, into the
// engine's bounded buffer: a result that would need more than 4095 characters is the empty string.
//
// "%s" takes an engine string or a char16_t pointer (narrow text is widened), "%S" narrow text (wide
// text is taken as it is); %d %i %u %x %X %o %c %C %e %E %f %g %G %p %% with flags, width, precision
// and '*'. Length modifiers (h l ll I64 ...) are accepted and ignored: the argument's own type
// decides. A conversion whose argument is missing or of the wrong kind formats as the empty string;
// nothing is ever read past the arguments given.

#include "core/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

constexpr int FORMAT_BUFFER_CHARS = 4096;

// One argument of a formatting call, with its kind kept.
class FormatArg {
public:
    enum Kind : std::uint8_t {
        KIND_NONE,
        KIND_SIGNED,
        KIND_UNSIGNED,
        KIND_NARROW_CHAR, // a `char`: a number for %d, a Windows-1252 character for %c and %C
        KIND_DOUBLE,
        KIND_WIDE,   // UTF-16 text; a null pointer formats as "(null)"
        KIND_NARROW, // Windows-1252 text; a null pointer formats as "(null)"
        KIND_POINTER,
    };

    FormatArg() = default;

    template <typename T>
    FormatArg(const T& value) {
        using U = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<U, char>) {
            kind = KIND_NARROW_CHAR;
            s = static_cast<unsigned char>(value);
        } else if constexpr (std::is_same_v<U, bool>) {
            kind = KIND_SIGNED;
            s = value ? 1 : 0;
        } else if constexpr (std::is_enum_v<U>) {
            kind = KIND_SIGNED;
            s = static_cast<std::int64_t>(value);
        } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
            kind = KIND_SIGNED;
            s = value;
        } else if constexpr (std::is_integral_v<U>) {
            kind = KIND_UNSIGNED;
            u = value;
        } else if constexpr (std::is_floating_point_v<U>) {
            kind = KIND_DOUBLE;
            d = static_cast<double>(value);
        } else if constexpr (std::is_same_v<U, WString> || std::is_same_v<U, std::u16string_view>) {
            kind = KIND_WIDE;
            wide = value.data() != nullptr ? value.data() : u""; // an empty view is empty text
            length = value.size();
        } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
            kind = KIND_NARROW;
            narrow = value.data() != nullptr ? value.data() : "";
            length = value.size();
        } else if constexpr (std::is_same_v<U, const char16_t*> || std::is_same_v<U, char16_t*>) {
            kind = KIND_WIDE;
            wide = value;
            length = value != nullptr ? std::char_traits<char16_t>::length(value) : 0;
        } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
            kind = KIND_NARROW;
            narrow = value;
            length = value != nullptr ? std::char_traits<char>::length(value) : 0;
        } else if constexpr (std::is_array_v<U> &&
                             std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char16_t>) {
            kind = KIND_WIDE;
            wide = value;
            length = std::char_traits<char16_t>::length(value);
        } else if constexpr (std::is_array_v<U> &&
                             std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
            kind = KIND_NARROW;
            narrow = value;
            length = std::char_traits<char>::length(value);
        } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
            kind = KIND_POINTER;
            pointer = value;
        } else {
            static_assert(sizeof(U) == 0, "this type cannot be formatted");
        }
    }

    Kind kind = KIND_NONE;
    union {
        std::int64_t s;
        std::uint64_t u = 0;
        double d;
        const char16_t* wide;
        const char* narrow;
        const void* pointer;
    };
    std::size_t length = 0; // characters of a text argument
};

using FormatArgs = std::span<const FormatArg>;

// The argument-list forms: format with the given list.
WString VFormatW(std::u16string_view format, FormatArgs args);
// Widens the narrow format with WidenString, then VFormatW.
WString VFormat(const char* format, FormatArgs args);

template <typename... Args>
WString FormatW(std::u16string_view format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    return VFormatW(format, FormatArgs(list, sizeof...(Args)));
}

// The formatting call used throughout the engine.
template <typename... Args>
WString Format(const char* format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    return VFormat(format, FormatArgs(list, sizeof...(Args)));
}
