/*
 * Small helpers that remove list entries, compare wide with narrow text, look up XML attributes
 * and fill a byte buffer from a stream.
 */
#include "core/ContainerUtil.h"

#include "core/files/ReadStream.h"

#include <cstdint>

// Returns right after the erase, which invalidates the iterator; later duplicates stay.
bool RemoveFromVector(std::vector<std::uint32_t>& items, std::uint32_t value) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (*it == value) {
            items.erase(it);
            return true;
        }
    }
    return false;
}

bool RemoveWString(std::vector<WString>& items, const WString& text) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (EqualsNoCase(*it, text)) {
            items.erase(it);
            return true;
        }
    }
    return false;
}

bool EqualsNoCaseNarrow(const WString& text, const char* narrow) {
    return EqualsNoCase(text, WidenString(narrow));
}

WString GetXmlAttribute(const char** attributes, const WString& name, const WString& defaultValue) {
    if (attributes == nullptr) {
        return defaultValue;
    }
    // Names and values alternate, hence the step of two: {"id", "7", null} asked for "ID" gives
    // "7".
    for (const char** pair = attributes; pair[0] != nullptr; pair += 2) {
        if (EqualsNoCaseNarrow(name, pair[0])) {
            return WidenString(pair[1]);
        }
    }
    return defaultValue;
}

void ReadByteArray(ByteArray& array, ReadStream& stream) {
    if (array.count == 0 || array.data == nullptr) {
        return;
    }
    // A stream reads at most 2^31 - 1 bytes at a time.
    constexpr std::uint32_t CHUNK = 0x7FFFFFFF;
    std::uint32_t done = 0;
    // A count of 3000000000 takes two reads, 2147483647 bytes and then 852516353. A read that
    // fails, gives nothing or falls short ends the loop, and the caller is not told.
    while (done < array.count) {
        const std::uint32_t left = array.count - done;
        const auto want = static_cast<std::int32_t>(left < CHUNK ? left : CHUNK);
        const std::int32_t got = stream.Read(array.data + done, want);
        if (got <= 0) {
            return;
        }
        done += static_cast<std::uint32_t>(got);
        if (got < want) {
            return;
        }
    }
}

CaptionLines::~CaptionLines() = default;
