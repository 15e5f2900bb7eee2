/*
 * Checks the exact RTF text that console messages turn into and that the log file can be opened
 * after each of them.
 */
#include "core/console/RtfConsole.h"

#include "core/tests/FolderFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The colour table counts from 1, so ^1 gives \cf1, red, and ^7 gives \cf7, black.
const std::string HEAD = "{\\rtf1\r\n{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255\\blue0;"
                         "\\red255\\green255\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;"
                         "\\red255\\green0\\blue255;\\red0\\green0\\blue0;}\r\n";

using RtfConsoleTest = FolderFixture;

} // namespace

TEST(RtfParagraphTest, ColourCodesAndEscapes) {
    // A doubled ^ gives one, a ^ at the very end stays, and codes outside the table, such as ^9
    // and ^a, vanish.
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"^1Error^7 done", "\\cf0 \\cf1 Error\\cf7  done"},
        {u"a^^b", "\\cf0 a^b"},
        {u"C:\\x", "\\cf0 C:\\\\x"},
        {u"end^", "\\cf0 end^"},
        {u"^9hidden^a", "\\cf0 hidden"},
        {u"{brace}", "\\cf0 \\{brace\\}"},
        {u"", "\\cf0 "},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ToNarrow(RtfConsole::Paragraph(text)), std::string(expected) + "\\par\r\n}\r\n")
            << ToNarrow(text);
    }
    // A NUL ends the text even when the string goes on.
    EXPECT_EQ(ToNarrow(RtfConsole::Paragraph(WString(u"a\0b", 3))), "\\cf0 a\\par\r\n}\r\n");
}

TEST_F(RtfConsoleTest, TheFileIsACompleteDocumentAfterEveryMessage) {
    RtfConsole console(u"Logs\\Log.rtf");
    EXPECT_EQ(console.name, u"kxEngine RTF console");
    EXPECT_EQ(folder.Read("Logs/Log.rtf"), HEAD + "}\r\n");
    console.Write(u"^1Error^7 done");
    EXPECT_EQ(folder.Read("Logs/Log.rtf"), HEAD + "\\cf0 \\cf1 Error\\cf7  done\\par\r\n}\r\n");
    console.Write(u"two");
    // The second message takes the place of the closing brace and writes a new one after itself.
    EXPECT_EQ(folder.Read("Logs/Log.rtf"),
              HEAD + "\\cf0 \\cf1 Error\\cf7  done\\par\r\n" + "\\cf0 two\\par\r\n}\r\n");
}
