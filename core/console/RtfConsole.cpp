/*
 * Keeps a log as an RTF document that is complete after each message. The constructor writes the
 * head and the closing brace; each Write steps back over that brace, and Paragraph supplies the
 * new text together with a new one. This works only while the stream stands at the end of the file
 * between calls.
 */
#include "core/console/RtfConsole.h"

#include "core/Format.h"

#include <cstring>

namespace {

// The order must match the caret digits: "^1" becomes "\cf1", the first entry here, red.
struct RtfColour {
    int red, green, blue;
};

// Entries 1 to 7 of the colour table; entry 0 is the document's default.
constexpr RtfColour COLOURS[7] = {
    {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {0, 0, 0},
};

// The closing "}\r\n" that every write steps back over.
constexpr std::int32_t CLOSING_BYTES = 3;

void WriteNarrow(FileWriteStream& stream, const WString& text) {
    std::unique_ptr<char[]> bytes = NarrowString(text);
    stream.WriteBytes(bytes.get(), static_cast<std::uint32_t>(std::strlen(bytes.get())));
}

} // namespace

RtfConsole::RtfConsole(const WString& fileName) : stream(fileName) {
    name = u"kxEngine RTF console";
    WString head = u"{\\rtf1\r\n{\\colortbl;";
    for (const RtfColour& c : COLOURS) {
        head += Format("\\red%d\\green%d\\blue%d;", c.red, c.green, c.blue);
    }
    // The first brace closes the colour table, the second the document. The text must end in
    // exactly CLOSING_BYTES bytes after the table.
    head += u"}\r\n}\r\n";
    WriteNarrow(stream, head);
    stream.Flush();
}

void RtfConsole::Write(const WString& text) {
    if (!stream.IsOpen()) {
        return;
    }
    stream.Seek(static_cast<std::int32_t>(stream.Tell()) - CLOSING_BYTES);
    WriteNarrow(stream, Paragraph(text));
    stream.Flush();
}

WString RtfConsole::Paragraph(const WString& text) {
    // Resets the colour, which would otherwise carry over from the paragraph before.
    WString out = u"\\cf0 ";
    const std::size_t length = static_cast<std::size_t>(ZeroTerminatedLength(text));
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t ch = text[i];
        // A caret at the very end has no code after it and is written as it is.
        if (ch == u'^' && i + 1 < length) {
            const char16_t code = text[++i];
            if (code == u'^') {
                out += u'^';
            } else if (code >= u'0' && code <= u'7') {
                out += Format("\\cf%d ", code - u'0');
            }
            continue;
        }
        if (ch == u'\\' || ch == u'{' || ch == u'}') {
            out += u'\\';
        }
        out += ch;
    }
    out += u"\\par\r\n}\r\n";
    return out;
}
