#pragma once
// A log sink that writes every message as a paragraph of an RTF document, colour codes turned into
// RTF colours. The file is a complete document after every message. Written under the logger's lock.

#include "core/Logger.h"
#include "core/files/FileWriteStream.h"

class RtfConsole : public LogSink {
public:
    // Creates the file below WritePath and writes the document head. When the file cannot be created,
    // later messages are lost and logging goes on.
    explicit RtfConsole(const WString& fileName);

    // Appends one paragraph in place of the closing brace and closes the document again.
    void Write(const WString& text) override;

    // The paragraph of one message: "\cf0 ", the text with "^0".."^7" as "\cfN ", "^^" as '^', a caret
    // before any other character hidden with it, '\', '{' and '}' escaped; then "\par", the line end
    // and the closing brace.
    static WString Paragraph(const WString& text);

    FileWriteStream stream;
};
