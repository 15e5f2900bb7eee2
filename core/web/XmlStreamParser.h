#pragma once
// XmlStreamParser: one endless stream of XML elements (the lobby service's connection, the web replies)
// read with expat inside a locally opened Root element, and the convention by which every subclass
// dispatches its messages: a table of message names, a stack of open elements (XmlElementFrame), the
// closing "Execute" step and the pop. Main thread; one object per stream.

#include "core/EngineString.h"
#include "platform/win32/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

// One open element of the current message.
struct XmlElementFrame {
    // expat's name, value, ..., null array; valid only while the element's start handler runs (later
    // it is an empty array).
    const char** attributes = nullptr;
    // The name of the message handler that took the element ("OnStartGame"); empty in a closing frame.
    WString handlerName;
    // The element's own name; "Execute" in a closing frame.
    WString elementName;
};

// The value of the frame's first attribute whose name equals `name` ignoring case, widened from UTF-8;
// `defaultValue` when there is none. Only while the frame's start handler runs.
WString GetXmlAttribute(const XmlElementFrame& frame, const WString& name, const WString& defaultValue);

// One row of a subclass's message table: the element name (compared ignoring case), the handler name
// that its frames carry and the handler, which may be null (the frame is only pushed).
template <typename Owner>
struct XmlMessage {
    const char16_t* element;
    const char16_t* handlerName;
    void (Owner::*handler)(const XmlElementFrame& frame);
};

template <typename Owner>
using MessageTable = std::span<const XmlMessage<Owner>>;

// The row whose element equals `key` ignoring case; null when none does.
template <typename Owner>
const XmlMessage<Owner>* FindXmlMessage(MessageTable<Owner> table, const WString& key) {
    for (const XmlMessage<Owner>& message : table) {
        if (EqualsNoCase(key, message.element)) {
            return &message;
        }
    }
    return nullptr;
}

class XmlStreamParser {
public:
    // A message deeper than this many elements below Root puts the stream in its error state.
    static constexpr int MAX_DEPTH = 32;
    // So does one top-level message longer than this: the bytes fed since the element stack was last
    // seen empty.
    static constexpr std::uint64_t MAX_MESSAGE_BYTES = std::uint64_t(1) << 20;
    // The "%s contains errors" line shows at most this many characters of the chunk.
    static constexpr std::size_t LOGGED_CHUNK_CHARS = 200;

    // Creates the parser; nothing is handled before the first Reset.
    XmlStreamParser();
    virtual ~XmlStreamParser();
    XmlStreamParser(const XmlStreamParser&) = delete;
    XmlStreamParser& operator=(const XmlStreamParser&) = delete;

    // The element name (UTF-8) and expat's attribute array. Called for every start element, Root too.
    virtual void OnStartElement(const char* name, const char** attributes) = 0;
    virtual void OnEndElement(const char* name) = 0;
    // True when the connection was lost. Nothing in the base.
    virtual void OnDisconnected(bool lost);

    // Restarts the stream: resets expat, installs the element handlers, empties the element stack and
    // the error state, and feeds "<Root>\r\n", which is never closed.
    void Reset();
    // Feeds a non-final chunk. When expat reports an error (or the stream already is in its error state),
    // logs "%s contains errors" with the chunk passed through LogMask and cut to LOGGED_CHUNK_CHARS.
    void Parse(const char* bytes, std::size_t length);
    void Parse(std::string_view bytes) { Parse(bytes.data(), bytes.size()); }
    // True after a chunk was rejected, until the next Reset.
    bool InErrorState() const { return failed; }

    // expat's element handlers.
    static void StartElementThunk(void* userData, const char* name, const char** attributes);
    static void EndElementThunk(void* userData, const char* name);

    // The open elements of the current message, bottom first.
    std::vector<XmlElementFrame> elementStack;

protected:
    // What "%s contains errors" shows of a rejected chunk; the chunk itself in the base.
    virtual std::string LogMask(std::string_view chunk) const;

    // Step 1 to 3 of the dispatch: the key is the bottom frame's element name (the element's own name
    // when the stack is empty); on a match, pushes a frame and calls its handler with it. False when
    // nothing matched: the subclass writes its unknown-message line, nothing is pushed.
    template <typename Owner>
    bool DispatchStart(Owner& owner, MessageTable<Owner> table, const char* name, const char** attributes);
    // Step 4: when the ending element's name is in `closing`, that message's handler gets a closing
    // frame (no attributes, no handler name, element "Execute"); then the top frame is popped.
    template <typename Owner>
    void DispatchEnd(Owner& owner, MessageTable<Owner> closing, const char* name);
    // Removes the top frame, when there is one.
    void PopElement();

    // An empty attribute array.
    static const char* noAttributes[1];

private:
    void Fail(const char* reason);
    // Notes the position after the current event when the element stack is empty there.
    void MarkIfStackEmpty();
    // True, after failing, when the open message has grown past MAX_MESSAGE_BYTES at `position`.
    bool CheckMessageSize(std::uint64_t position);

    XML_ParserStruct* parser = nullptr;
    bool failed = false;
    int depth = 0;          // elements open below Root
    std::uint64_t fed = 0;  // bytes given to expat since Reset, "<Root>\r\n" included
    std::uint64_t mark = 0; // where the stack was last seen empty
};

template <typename Owner>
bool XmlStreamParser::DispatchStart(Owner& owner, MessageTable<Owner> table, const char* name,
                                    const char** attributes) {
    WString element = win32::FromUtf8(name != nullptr ? name : "");
    const XmlMessage<Owner>* message =
        FindXmlMessage(table, elementStack.empty() ? element : elementStack.front().elementName);
    if (message == nullptr) {
        return false;
    }
    const std::size_t index = elementStack.size();
    elementStack.push_back({attributes, message->handlerName, std::move(element)});
    if (message->handler != nullptr) {
        (owner.*(message->handler))(elementStack[index]);
    }
    if (index < elementStack.size()) {
        elementStack[index].attributes = noAttributes;
    }
    return true;
}

template <typename Owner>
void XmlStreamParser::DispatchEnd(Owner& owner, MessageTable<Owner> closing, const char* name) {
    const XmlMessage<Owner>* message = FindXmlMessage(closing, win32::FromUtf8(name != nullptr ? name : ""));
    if (message != nullptr && message->handler != nullptr) {
        const XmlElementFrame frame{noAttributes, WString(), u"Execute"};
        (owner.*(message->handler))(frame);
    }
    PopElement();
}
