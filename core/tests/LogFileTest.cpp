/*
 * Writes through LogFile into a temp folder and compares the bytes that reach the disk.
 * LogAutoTime decides the format: unset, a line gets a time prefix and a line end; set to 0 or to
 * text that is no number, the characters go out bare. Tests that need a value set it before
 * constructing the log, and an inner block ends the log's life before its file is read.
 */
#include "core/LogFile.h"

#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

// A temp folder as WritePath; LogAutoTime is unset again afterwards.
class LogFileTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        ConsoleVariables.entries.erase(u"LogAutoTime");
    }
    void TearDown() override {
        ConsoleVariables.entries.erase(u"LogAutoTime");
        FolderFixture::TearDown();
    }
};

} // namespace

TEST_F(LogFileTest, TimePrefixedLines) {
    const std::string longText(10000, 'x');
    {
        LogFile log(u"Server.log", false);
        ASSERT_TRUE(log.IsOpen());
        EXPECT_TRUE(log.autoTime);
        log.Write("hello ^1world");
        log.Printf("%d players, %s", 3, u"ok");
        log.Write(longText);
    }
    const std::string prefix = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} - )";
    const std::regex expected(prefix + R"(hello \^1world\r\n)" + prefix + R"(3 players, ok\r\n)" + prefix +
                              "x{10000}\r\n");
    EXPECT_TRUE(std::regex_match(folder.Read("Server.log"), expected))
        << folder.Read("Server.log").substr(0, 80);
}

TEST_F(LogFileTest, AppendKeepsAndCreateEmpties) {
    ConsoleVariables.Set(u"LogAutoTime", u"0");
    folder.Write("a.log", "old\r\n");
    {
        LogFile log(u"a.log", true);
        EXPECT_FALSE(log.autoTime);
        log.Write("new");
        // U+0141 keeps only 0x41 and comes out as A. With autoTime off, WriteLine adds no line end
        // either.
        log.WriteLine(u"|\u0141\u00E9"); // the low byte of each character
        log.WriteRaw("\0!", 2);
    }
    // The length is given because the text holds a zero byte: 5 for the old line, 3 for new, 3
    // from WriteLine and 2 raw bytes make 13.
    EXPECT_EQ(folder.Read("a.log"), std::string("old\r\nnew|A\xE9\0!", 13));
    { LogFile log(u"a.log", false); }
    EXPECT_TRUE(folder.Exists("a.log"));
    EXPECT_EQ(folder.Read("a.log"), "");
}

TEST_F(LogFileTest, RawPathAndUnopenedFile) {
    ConsoleVariables.Set(u"LogAutoTime", u"abc"); // not a non-zero number: no prefix
    {
        LogFile log(folder.Prefix() + u"raw.log", false, true);
        log.Write("raw");
    }
    EXPECT_EQ(folder.Read("raw.log"), "raw");

    LogCapture capture;
    LogFile missing(u"no\\such\\folder.log", false);
    EXPECT_FALSE(missing.IsOpen());
    missing.echo = true;
    // Write does not format its text, so %d reaches the echo unchanged.
    missing.Write("echoed %d text");
    missing.WriteRaw("x", 1);
    missing.Close();
    missing.Close();
    EXPECT_TRUE(capture.Contains(u"echoed %d text"));
    EXPECT_FALSE(folder.Exists("no"));
}
