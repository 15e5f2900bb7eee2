#pragma once
// The lobby service's wire: a peer's frame ("ZARB", a little-endian u32 length of 1 to 65,536 and one
// XML text with its declaration and one element; only SaveGameResults nests), the replies it writes,
// and the base64 of UTF-16LE texts that chat and score names travel in.

#include "core/web/VoxWire.h"
#include "platform/httpkit/LoopbackHttpServer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lobby {

inline constexpr std::size_t MAX_FRAME_TEXT = voxwire::MAX_FRAME_TEXT;
inline constexpr std::size_t MAX_DEPTH = 4;
inline constexpr std::size_t MAX_ATTRIBUTES = 64;

struct Element {
    std::string name; // the known spelling, whatever case the peer used
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;

    // The value of the first attribute of that name (ignoring case); `fallback` when there is none.
    std::string Get(std::string_view attribute, std::string_view fallback = {}) const;
    bool Has(std::string_view attribute) const;
};

enum class FrameStatus {
    Incomplete, // more bytes are needed
    Complete,   // one message read
    Bad,        // not a frame of this protocol; `why` says what
};

// Reads one frame from the front of `data`; on Complete `consumed` is its length in bytes.
FrameStatus ReadFrame(std::string_view data, Element& message, std::size_t& consumed, std::string& why);
// The XML text of one frame: the declaration, one known element, no text, no document type.
bool ReadMessageXml(std::string_view xml, Element& message, std::string& why);

// A client's frame around one XML message (the declaration is added).
std::string MakeFrame(std::string_view xmlMessage);

// Builds one reply element; values are escaped.
class XmlOut {
public:
    explicit XmlOut(std::string_view name);
    XmlOut& Attr(std::string_view name, std::string_view value);
    XmlOut& Attr(std::string_view name, std::int64_t value);
    // Appends a whole child element (an XmlOut's Text()).
    XmlOut& Child(const std::string& element);
    std::string Text() const;

private:
    std::string name_, head_, children_;
};

inline bool EqualsAscii(std::string_view a, std::string_view b) {
    return httpkit::EqualNoCase(a, b);
}
// Cents as "12.34" ("-0.05" for a negative amount).
std::string Money(std::int64_t cents);

// Standard base64 with "=" padding, both ways; Decode fails on anything else.
std::string EncodeBase64(std::string_view bytes);
bool DecodeBase64(std::string_view text, std::string& bytes);
// UTF-8 and UTF-16 texts; false for malformed input.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);
std::string Utf16ToUtf8(std::u16string_view text);
// Base64 of a text's UTF-16LE bytes, and back; Decode fails on bad base64 or an odd byte count.
std::string EncodeWideBase64(std::u16string_view text);
bool DecodeWideBase64(std::string_view text, std::u16string& out);

} // namespace lobby
