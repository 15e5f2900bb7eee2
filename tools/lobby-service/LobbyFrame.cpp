/*
 * Turns a peer's bytes into a checked Element tree, and builds XML, frames and text codings for
 * the way back. ReadFrame checks the head and length, then ReadMessageXml runs Expat, whose
 * handlers share one Reader and admit only known elements. XmlOut collects attributes and children
 * until Text joins them, and MakeFrame wraps such a text. The Base64 and UTF-8 decoders refuse
 * malformed input rather than repair it, while Utf16ToUtf8 replaces lone surrogates.
 */
#include "tools/lobby-service/LobbyFrame.h"

#include "core/web/VoxWire.h"
#include "tools/master-server/MasterServer.h"

#include <cstring>
#include <expat.h>

namespace lobby {

namespace {

// The requests a peer may send; children only below SaveGameResults.
const char* const REQUESTS[] = {
    "Login",
    "Logout",
    "GetAccount",
    "SearchRoom",
    "UnRegisterSearchRooms",
    "RegisterSearchRooms",
    "GetRoomFilters",
    "SaveRoomFilters",
    "SearchUsers",
    "EnterRoom",
    "LeaveRoom",
    "SignIn",
    "SignOut",
    "SetReady",
    "Revenge",
    "SendTextMessage",
    "OnPing",
    "EnableGameServer",
    "SaveGameResults",
};
// The element allowed at each depth below SaveGameResults.
const char* const RESULT_CHILDREN[] = {"Room", "Users", "User"};

// The state the handlers share during one parse. open is the path from the root to the innermost
// open element. Its pointers stay valid because a child is added only to the innermost element,
// whose earlier children are closed and no longer in open.
struct Reader {
    XML_Parser parser = nullptr;
    Element root;
    std::vector<Element*> open;
    bool haveRoot = false;
    std::string why;

    // The first reason is kept, and the parser is stopped without a way to resume.
    void Fail(std::string text) {
        if (why.empty()) {
            why = std::move(text);
        }
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<Reader*>(data);
    // The root has depth 1. The depth limit is tested before anything else because RESULT_CHILDREN
    // is indexed with depth - 2: a User at depth 4 matches entry 2, the last.
    const std::size_t depth = r->open.size() + 1;
    if (depth > MAX_DEPTH) {
        return r->Fail("deeper than 4 elements");
    }
    // Points to the table's spelling of the name, not the peer's. That spelling is what the
    // element stores, so root.name can be compared exactly with "SaveGameResults".
    const char* known = nullptr;
    if (depth == 1) {
        if (r->haveRoot) {
            return r->Fail("a second element");
        }
        for (const char* request : REQUESTS) {
            if (EqualsAscii(name, request)) {
                known = request;
            }
        }
    } else if (r->root.name == "SaveGameResults" && EqualsAscii(name, RESULT_CHILDREN[depth - 2])) {
        known = RESULT_CHILDREN[depth - 2];
    }
    if (known == nullptr) {
        return r->Fail(std::string("unknown element ") + name);
    }
    Element* element = nullptr;
    if (depth == 1) {
        r->haveRoot = true;
        element = &r->root;
    } else {
        element = &r->open.back()->children.emplace_back();
    }
    element->name = known;
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        // Tested before adding, so 64 attributes fit and the 65th ends the parse.
        if (element->attributes.size() == MAX_ATTRIBUTES) {
            return r->Fail("more than 64 attributes");
        }
        element->attributes.emplace_back(attributes[i], attributes[i + 1]);
    }
    // Reached only by an accepted element; one that failed is never in open.
    r->open.push_back(element);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
    auto* r = static_cast<Reader*>(data);
    // Expat may still report the end of an empty element after the parser was stopped. A refused
    // root was never pushed, so open can be empty here.
    if (!r->open.empty()) {
        r->open.pop_back();
    }
}

// Only white space between elements is allowed. Expat may deliver one run of text in several
// pieces, which does no harm as each character is judged by itself.
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto* r = static_cast<Reader*>(data);
    for (int i = 0; i < length; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') {
            return r->Fail("text in a message");
        }
    }
}

// Refusing the document type ends the parse before its declarations can define entities.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(data)->Fail("a document type");
}

void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(data)->Fail("an entity declaration");
}

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
    // strchr also finds the terminating null, so a zero character would get the value 64 without
    // the test.
    const char* at = c != 0 ? std::strchr(B64, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - B64) : -1;
}

} // namespace

// The first attribute that matches wins. A present but empty value is returned as empty, not
// replaced by the fallback.
std::string Element::Get(std::string_view attribute, std::string_view fallback) const {
    for (const auto& [key, value] : attributes) {
        if (EqualsAscii(key, attribute)) {
            return value;
        }
    }
    return std::string(fallback);
}

// Tells a missing attribute from an empty one, which Get with its fallback may not.
bool Element::Has(std::string_view attribute) const {
    for (const auto& entry : attributes) {
        if (EqualsAscii(entry.first, attribute)) {
            return true;
        }
    }
    return false;
}

// Takes one frame from the front of data. Incomplete means that more bytes are needed and the call
// is to be repeated with the longer data. consumed is set on Complete only, and why on Bad only.
FrameStatus ReadFrame(std::string_view data, Element& message, std::size_t& consumed, std::string& why) {
    std::uint32_t length = 0;
    switch (voxwire::ReadFrameHead(data, length)) {
        case voxwire::HeadStatus::BadMagic:
            why = "wrong magic";
            return FrameStatus::Bad;
        case voxwire::HeadStatus::Incomplete:
            return FrameStatus::Incomplete;
        case voxwire::HeadStatus::Complete:
            break;
    }
    // Judged from the head alone, so a frame that is too long is refused at once instead of being
    // waited for.
    if (length == 0 || length > MAX_FRAME_TEXT) {
        why = "length " + std::to_string(length);
        return FrameStatus::Bad;
    }
    // The subtraction is unsigned and relies on a complete head being eight bytes long. With a
    // length of 100 and 68 bytes in data, 60 of the text are here and the frame is incomplete;
    // when it is whole, consumed becomes 108.
    if (data.size() - 8 < length) {
        return FrameStatus::Incomplete;
    }
    if (!ReadMessageXml(data.substr(8, length), message, why)) {
        return FrameStatus::Bad;
    }
    consumed = 8 + length;
    return FrameStatus::Complete;
}

bool ReadMessageXml(std::string_view xml, Element& message, std::string& why) {
    // The declaration must be the very first bytes: a byte order mark or a blank before it is
    // refused.
    if (xml.substr(0, 6) != "<?xml ") {
        why = "no XML declaration";
        return false;
    }
    Reader reader;
    reader.parser = XML_ParserCreate("UTF-8");
    if (reader.parser == nullptr) {
        why = "no parser";
        return false;
    }
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(reader.parser, OnText);
    XML_SetStartDoctypeDeclHandler(reader.parser, OnDoctype);
    XML_SetEntityDeclHandler(reader.parser, OnEntity);
    // The whole text goes in as one final piece, so an element left open is an error and not a
    // wait for more. The handlers use the local reader, which outlives the parser.
    const XML_Status status = XML_Parse(reader.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    if (status != XML_STATUS_OK && reader.why.empty()) {
        reader.why = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(reader.parser));
    }
    XML_ParserFree(reader.parser);
    // On failure the caller's message is left untouched; it is replaced only after the whole text
    // has passed.
    if (!reader.why.empty() || !reader.haveRoot) {
        why = reader.why.empty() ? "no element" : reader.why;
        return false;
    }
    message = std::move(reader.root);
    return true;
}

std::string MakeFrame(std::string_view xmlMessage) {
    return voxwire::MakeFrame(xmlMessage);
}

XmlOut::XmlOut(std::string_view name) : name_(name) {}

// The value is escaped but the name is written as given, so it must be a valid XML name. Returning
// the object lets calls be chained.
XmlOut& XmlOut::Attr(std::string_view name, std::string_view value) {
    head_ += ' ';
    head_ += name;
    head_ += "=\"";
    head_ += master::XmlEscape(value);
    head_ += '"';
    return *this;
}

XmlOut& XmlOut::Attr(std::string_view name, std::int64_t value) {
    return Attr(name, std::to_string(value));
}

// The text is inserted unescaped: it has to be finished XML, such as the Text() of another XmlOut.
XmlOut& XmlOut::Child(const std::string& element) {
    children_ += element;
    return *this;
}

std::string XmlOut::Text() const {
    std::string out;
    // The 5 covers the brackets and the slash of the form with children: one for <, one for >, two
    // for </ and one for >.
    out.reserve(2 * name_.size() + head_.size() + children_.size() + 5);
    out.append(1, '<').append(name_).append(head_);
    if (children_.empty()) {
        return out.append("/>");
    }
    return out.append(1, '>').append(children_).append("</").append(name_).append(1, '>');
}

std::string Money(std::int64_t cents) {
    const bool negative = cents < 0;
    // The sign is removed in unsigned arithmetic because negating the smallest 64-bit value would
    // overflow.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string out = negative ? "-" : "";
    out.append(std::to_string(magnitude / 100)).append(1, '.');
    // Cents below ten need their zero: -5 gives "-0.05", and 12345 gives "123.45".
    if (magnitude % 100 < 10) {
        out.append(1, '0');
    }
    return out.append(std::to_string(magnitude % 100));
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes fill 24 bits from the top and are cut into four values of six bits. Missing
        // bytes count as zero and their characters become '='. The single byte 0x4D gives the
        // values 19 and 16, hence "TQ==".
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) {
            group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (i + 2 < bytes.size()) {
            group |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out.push_back(B64[(group >> 18) & 63]);
        out.push_back(B64[(group >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? B64[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? B64[group & 63] : '=');
    }
    return out;
}

// Empty text decodes to no bytes and succeeds. After a failure bytes may hold the groups decoded
// so far, so it is usable only on true.
bool DecodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = (text[i + 3] == '=' ? 1 : 0) + (text[i + 2] == '=' ? 1 : 0);
        // Padding may stand only in the last group, and a '=' in third place needs another behind
        // it. A '=' in the first two places fails in B64Value.
        if ((pad > 0 && !last) || (text[i + 2] == '=' && text[i + 3] != '=')) {
            return false;
        }
        std::uint32_t group = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int value = B64Value(text[i + k]);
            if (value < 0) {
                return false;
            }
            group |= std::uint32_t(value) << (18 - 6 * k);
        }
        // Bits that padding leaves over must be zero. "TR==" would yield the same byte as "TQ=="
        // but leaves 0x1000 in the group, so it is refused and each byte string has one spelling.
        if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
            return false; // only the canonical form
        }
        bytes.push_back(static_cast<char>(group >> 16));
        if (pad < 2) {
            bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
        }
        if (pad < 1) {
            bytes.push_back(static_cast<char>(group & 0xFF));
        }
    }
    return true;
}

// Strict decoding: false for a stray or missing continuation byte, an overlong form, a surrogate
// or a code above 0x10FFFF. out may then hold the part before the error. The lead bytes C0 and C1
// are left out since they could only begin overlong forms.
bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Two-byte forms need no test here, as their lead starts at C2. E0 80 80 would give 0 and
        // is overlong; ED A0 80 would give the surrogate 0xD800.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        if (code >= 0x10000) {
            // A surrogate pair carries 20 bits, ten in each half. U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a pair to one code, and the extra step of i skips its second half. D83D DE00
            // becomes U+1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A surrogate without its partner becomes the replacement character, so the output is
            // valid UTF-8 but the original unit is lost.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::string EncodeWideBase64(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        // The low byte goes first whatever the machine's own order: "A" becomes the bytes 41 00
        // and then "QQA=".
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return EncodeBase64(bytes);
}

bool DecodeWideBase64(std::string_view text, std::u16string& out) {
    out.clear();
    std::string bytes;
    // An odd number of bytes cannot be whole units. Surrogates are not checked for pairing, and
    // empty text succeeds, so callers test the result themselves, as ReadScores does with
    // IsScoreName.
    if (!DecodeBase64(text, bytes) || bytes.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Without the unsigned casts a low byte of 0x80 or more could be sign-extended and fill
        // the high byte with ones.
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return true;
}

} // namespace lobby
