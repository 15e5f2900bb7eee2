/*
 * Feeds an endless run of XML messages to expat inside one Root element that stays open, since a
 * document may have only one root. Reset must come first: it installs the handlers and feeds Root.
 * Parse then pushes chunks in, and expat calls the two thunks, which check the limits before
 * passing each event to the subclass. A broken limit or a syntax error sets `failed`, which mutes
 * the handlers until the next Reset.
 */
#include "core/web/XmlStreamParser.h"

#include "core/Logger.h"

#include <algorithm>
#include <climits>
#include <expat.h>

// The null stands where a name would, so GetXmlAttribute ends at once on a frame that points here
// and returns the default instead of reading memory expat has reused.
const char* XmlStreamParser::noAttributes[1] = {nullptr};

WString GetXmlAttribute(const XmlElementFrame& frame, const WString& name, const WString& defaultValue) {
    if (frame.attributes == nullptr) {
        return defaultValue;
    }
    for (const char** pair = frame.attributes; pair[0] != nullptr; pair += 2) {
        if (EqualsNoCase(win32::FromUtf8(pair[0]), name)) {
            return win32::FromUtf8(pair[1] != nullptr ? pair[1] : "");
        }
    }
    return defaultValue;
}

// XML_ParserCreate returns null when memory runs out; Reset and Parse then both end in the error
// state.
XmlStreamParser::XmlStreamParser() : parser(XML_ParserCreate(nullptr)) {}

XmlStreamParser::~XmlStreamParser() {
    if (parser != nullptr) {
        XML_ParserFree(parser);
    }
}

void XmlStreamParser::OnDisconnected(bool lost) {
    (void)lost;
}

std::string XmlStreamParser::LogMask(std::string_view chunk) const {
    return std::string(chunk);
}

void XmlStreamParser::Reset() {
    elementStack.clear();
    failed = false;
    depth = -1; // the Root element brings it to 0
    fed = 0;
    mark = 0;
    if (parser == nullptr) {
        failed = true;
        return;
    }
    // XML_ParserReset also drops the handlers and user data, so both are set again before any byte
    // is fed.
    XML_ParserReset(parser, nullptr);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, StartElementThunk, EndElementThunk);
    static constexpr char ROOT[] = "<Root>\r\n";
    constexpr int ROOT_BYTES = sizeof(ROOT) - 1;
    // Root's start event reaches OnStartElement inside this call, so a subclass must be ready for
    // it before calling Reset.
    if (XML_Parse(parser, ROOT, ROOT_BYTES, XML_FALSE) != XML_STATUS_OK) {
        failed = true;
    }
    fed = ROOT_BYTES;
    mark = std::max(mark, fed);
}

void XmlStreamParser::Parse(const char* bytes, std::size_t length) {
    if (bytes == nullptr) {
        length = 0;
    }
    if (!failed && parser != nullptr) {
        // expat takes an int length.
        constexpr std::size_t PIECE = INT_MAX / 2;
        for (std::size_t done = 0; done < length && !failed;) {
            const std::size_t n = std::min(PIECE, length - done);
            if (XML_Parse(parser, bytes + done, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
                failed = true;
            }
            fed += n;
            done += n;
        }
        if (!failed) {
            // Text or an unfinished tag that no event has ended yet counts too.
            CheckMessageSize(fed);
        }
    } else {
        failed = true;
    }
    if (failed) {
        // Masking comes before the cut, so an override of LogMask sees the whole chunk.
        WString text = win32::FromUtf8(LogMask(std::string_view(bytes != nullptr ? bytes : "", length)));
        if (text.size() > LOGGED_CHUNK_CHARS) {
            std::size_t cut = LOGGED_CHUNK_CHARS;
            if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) {
                --cut; // never half a surrogate pair
            }
            text.resize(cut);
        }
        LogPrintf("%s contains errors", text);
    }
}

void XmlStreamParser::PopElement() {
    if (!elementStack.empty()) {
        elementStack.pop_back();
    }
}

void XmlStreamParser::Fail(const char* reason) {
    if (failed) {
        return;
    }
    failed = true;
    LogPrintf("%S", reason);
    // XML_FALSE makes the stop final: the XML_Parse call in progress returns an error, and Parse
    // then logs the chunk.
    XML_StopParser(parser, XML_FALSE);
}

void XmlStreamParser::MarkIfStackEmpty() {
    if (elementStack.empty()) {
        const auto position = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)) +
                              static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser));
        // An element for which the subclass pushed no frame also moves the mark, so ignored
        // messages don't add up towards the size limit.
        mark = std::max(mark, position);
    }
}

bool XmlStreamParser::CheckMessageSize(std::uint64_t position) {
    // The first test keeps the unsigned subtraction from wrapping. With the mark at 8, just after
    // Root, position 1048584 still passes and 1048585 fails.
    if (position > mark && position - mark > MAX_MESSAGE_BYTES) {
        Fail("XML stream: a message longer than 1048576 bytes");
        return true;
    }
    return false;
}

void XmlStreamParser::StartElementThunk(void* userData, const char* name, const char** attributes) {
    auto* self = static_cast<XmlStreamParser*>(userData);
    // expat may still deliver an event after XML_StopParser, such as the end of an empty element,
    // and the subclass must not see it.
    if (self->failed) {
        return;
    }
    // Root makes depth 0 and a top-level message 1, so the 33rd nested level fails.
    if (++self->depth > MAX_DEPTH) {
        self->Fail("XML stream: a message nested deeper than 32 elements");
        return;
    }
    const auto end = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(self->parser)) +
                     static_cast<std::uint64_t>(XML_GetCurrentByteCount(self->parser));
    if (self->CheckMessageSize(end)) {
        return;
    }
    LogInfo("Received VOX message: %s", win32::FromUtf8(name));
    self->OnStartElement(name, attributes);
    self->MarkIfStackEmpty();
}

void XmlStreamParser::EndElementThunk(void* userData, const char* name) {
    auto* self = static_cast<XmlStreamParser*>(userData);
    if (self->failed) {
        return;
    }
    const auto end = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(self->parser)) +
                     static_cast<std::uint64_t>(XML_GetCurrentByteCount(self->parser));
    if (self->CheckMessageSize(end)) {
        return;
    }
    self->OnEndElement(name);
    --self->depth;
    self->MarkIfStackEmpty();
}
