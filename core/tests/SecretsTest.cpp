// The secrets rule: what a whole text and what a formatted message keep of a secret variable's value,
// and that the logger's and the log files' ways in all go through it.

#include "core/Secrets.h"

#include "core/LogFile.h"
#include "core/Logger.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Runs a format string and its arguments through the masking formatter, and hands back the
// finished text for comparison.
template <typename... Args>
WString Masked(const char* format, const Args&... args) {
    // The extra empty argument keeps the array from having zero length when there are no
    // arguments; the count passed on leaves it out.
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    return FormatMasked(format, FormatArgs(list, sizeof...(Args))).Text();
}

TEST(SecretsTest, TheValueAfterASecretNameIsMaskedToTheEndOfItsLine) {
    // The name matches in any letter case but only as a whole word, so ArchivePasswordHint and
    // MyArchivePassword pass untouched. The blanks or signs after the name stay, and the value
    // becomes four asterisks whatever its length, so "x" and "two words" look alike. Blanks with
    // no value after them are left as they are.
    const std::pair<WString, WString> cases[] = {
        {u"VAR ArchivePassword hunter2", u"VAR ArchivePassword ****"},
        {u"  var archivepassword two words", u"  var archivepassword ****"},
        {u"VAR  ARCHIVEPASSWORD hunter2", u"VAR  ARCHIVEPASSWORD ****"},
        {u"VAR\tArchivePassword\t\thunter2", u"VAR\tArchivePassword\t\t****"},
        {u"SET ArchivePassword hunter2", u"SET ArchivePassword ****"},
        {u"SETPW archivePassword hunter2", u"SETPW archivePassword ****"},
        {u"BIND KXK_F1 DOWN VAR ArchivePassword hunter2", u"BIND KXK_F1 DOWN VAR ArchivePassword ****"},
        // A whole text cannot tell where a value ends inside a message: the rest of the line goes.
        {u"Command ^1VAR(ArchivePassword hunter2)^7 failed executing", u"Command ^1VAR(ArchivePassword ****"},
        {u"Command ^1var\tArchivePassword(hunter2)^7 failed", u"Command ^1var\tArchivePassword(****"},
        {u"Variable name ^1ArchivePassword?hunter2^7 refused", u"Variable name ^1ArchivePassword****"},
        {u"ArchivePassword=\"hunter2\" Other=\"1\"", u"ArchivePassword=\"****"},
        {u"ArchivePassword: hunter2", u"ArchivePassword: ****"},
        {u"one\r\nVAR ArchivePassword hunter2\r\ntwo\nArchivePassword x\ny",
         u"one\r\nVAR ArchivePassword ****\r\ntwo\nArchivePassword ****\ny"},
        {u"VAR ArchivePassword ****", u"VAR ArchivePassword ****"}, // masking twice changes nothing
        // Nothing to hide.
        {u"VAR ArchivePassword", u"VAR ArchivePassword"},
        {u"VAR ArchivePassword  ", u"VAR ArchivePassword  "},
        {u"VAR ArchivePassword\r\nnext", u"VAR ArchivePassword\r\nnext"},
        {u"VAR ArchivePasswordHint hunter2", u"VAR ArchivePasswordHint hunter2"},
        {u"VAR MyArchivePassword hunter2", u"VAR MyArchivePassword hunter2"},
        {u"VAR VideoMode 800x600@32", u"VAR VideoMode 800x600@32"},
        {u"", u""},
    };
    for (const auto& [line, masked] : cases) {
        // Both entry points must agree on each case, including the one with several lines, where
        // masking starts again after each line break.
        EXPECT_EQ(MaskSecretsInLine(line), masked) << ToNarrow(line);
        EXPECT_EQ(MaskSecrets(line).Text(), masked) << ToNarrow(line);
    }
}

// Here the masking knows which characters came from an argument and which from the format string.
// So ")^7 failed executing" survives, while the same message as a whole text loses everything
// after the value.
TEST(SecretsTest, FormattedMessagesKeepTheirOwnTextAroundAMaskedArgument) {
    const std::string narrow = "SET ArchivePassword hunter2";
    struct Case {
        WString formatted;
        const char16_t* expected;
    };
    // A secret name is carried from one argument to the next. In the split case "hun" and "ter2"
    // become four asterisks each, giving eight, and the full stop from the format is kept. The
    // last case shows that padding to eight columns still works when nothing is masked.
    const Case cases[] = {
        {Masked("Command ^1%s(%s)^7 failed executing", u"VAR", u"ArchivePassword hunter2"),
         u"Command ^1VAR(ArchivePassword ****)^7 failed executing"},
        // The name ends one argument, the value is the next.
        {Masked("Command ^1%s(%s)^7 failed executing", u"var\tArchivePassword", u"hunter2"),
         u"Command ^1var\tArchivePassword(****)^7 failed executing"},
        {Masked("BIND ^1%s^7 failed ", u"KXK_NONE DOWN VAR ArchivePassword hunter2"),
         u"BIND ^1KXK_NONE DOWN VAR ArchivePassword ****^7 failed "},
        {Masked("%S (%d)", narrow, 3), u"SET ArchivePassword **** (3)"},
        // A value split over two arguments is masked in both.
        {Masked("%s%s.", u"VAR ArchivePassword hun", "ter2"), u"VAR ArchivePassword ********."},
        // A number between them ends the value.
        {Masked("%s %d %s", u"ArchivePassword", 5, u"kept"), u"ArchivePassword 5 kept"},
        {Masked("%s=%s", u"VideoMode", u"800x600"), u"VideoMode=800x600"},
        {Masked("%-8s|", u"plain"), u"plain   |"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.formatted, c.expected);
    }
}

using SecretsFiles = FolderFixture;

TEST_F(SecretsFiles, EveryWayIntoTheLogAndALogFileMasks) {
    LogCapture log;
    LogPrintf("typed: %s", u"VAR ArchivePassword hunter2");
    LogError("Command ^1%s(%s)^7 failed executing", u"SET", u"ArchivePassword hunter2");
    GetLogger()->Write(0, u"SET ArchivePassword hunter2");
    GetLogger()->Printf(3, "%s", "var archivepassword hunter2");
    // The file is compared byte for byte, so automatic times must stay out of it. The variable is
    // global, hence it is set to 1 again below.
    ConsoleVariables.Set(u"LogAutoTime", u"0");
    {
        // The block closes the file before the folder reads it back.
        LogFile file(u"Game.log", false);
        // Each of the four writes below is repeated in the log, which brings the captured lines
        // from four to eight.
        file.echo = true;
        file.Write("VAR ArchivePassword hunter2\r\n");
        // The text already ends its line, and the file is expected to hold one line break there,
        // not two.
        file.WriteLine(u"SET ArchivePassword hunter2\r\n");
        file.Printf("%s|%d\r\n", u"ArchivePassword hunter2", 7);
        // A lone 0x80 byte is not valid UTF-8. It must reach the file unchanged, so masking may
        // not convert or drop bytes that have nothing to hide.
        file.Write("plain \x80 bytes\r\n");
    }
    ConsoleVariables.Set(u"LogAutoTime", u"1");
    EXPECT_EQ(folder.Read("Game.log"), "VAR ArchivePassword ****\r\nSET ArchivePassword ****\r\n"
                                       "ArchivePassword ****|7\r\nplain \x80 bytes\r\n");
    // An assertion that stops the test, because a line is picked by its index further down.
    ASSERT_EQ(log.lines.size(), 8u);
    for (const WString& line : log.lines) {
        // Looks for the value itself instead of the whole line, so it holds for both the direct
        // and the echoed lines.
        EXPECT_EQ(line.find(u"hunter2"), WString::npos) << ToNarrow(line);
    }
    EXPECT_EQ(log.lines[1], u"Command ^1SET(ArchivePassword ****)^7 failed executing");
}

} // namespace
