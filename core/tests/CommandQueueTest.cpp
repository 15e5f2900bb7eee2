/*
 * Drives the console's command queue, the running of script files and the splitting of a command
 * line. The fixture puts its own queue in the global pointer and registers four commands with the
 * engine, so a queued line is found by name there and ends up back in the fixture, where SAYX
 * records its arguments. Scripts run either at once or by way of the queue, which
 * RunQueuedCommands works off until a block or a wait stops it. Log captures show which failures
 * are reported and which stay silent.
 */
#include "core/console/CommandQueue.h"

#include "core/Engine.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A queue of its own with recording commands in the engine's command map.
class CommandQueueTest : public FolderFixture {
protected:
    // The base comes up first and goes down last. The engine is handed pointers to members of this
    // fixture, so TearDown has to remove the commands before the fixture is destroyed, and the
    // global pointer has to go back to the queue it held before.
    void SetUp() override {
        FolderFixture::SetUp();
        saved = TheCommandQueue;
        TheCommandQueue = &queue;
        for (auto* command : {&say, &block, &wait, &more}) {
            Engine.AddCommand(command);
        }
    }
    void TearDown() override {
        for (auto* command : {&say, &block, &wait, &more}) {
            Engine.RemoveCommand(command);
        }
        TheCommandQueue = saved;
        FolderFixture::TearDown();
    }

    std::vector<std::string> ran;
    CommandQueue queue;
    CommandQueue* saved = nullptr;
    FunctionCommand say{u"SAYX", [this](const WString& a) { ran.push_back(ToNarrow(a)); }};
    FunctionCommand block{u"BLOCKX", [this](const WString&) { queue.Block(); }};
    FunctionCommand wait{u"WAITX", [this](const WString& a) { queue.SetWait(ToFloat(a)); }};
    // Adds to the queue while that same queue is being run.
    FunctionCommand more{u"MOREX", [this](const WString&) { queue.Add(u"SAYX", u"added"); }};
};

} // namespace

TEST_F(CommandQueueTest, BlockAndWaitStopTheCommandsAfterThem) {
    queue.Add(u"SAYX", u"1");
    queue.Add(u"BLOCKX", u"");
    queue.Add(u"BLOCKX", u"");
    queue.Add(u"SAYX", u"2");
    queue.Add(u"WAITX", u"2");
    queue.Add(u"SAYX", u"3");
    RunQueuedCommands();
    EXPECT_EQ(ran, (std::vector<std::string>{"1"}));
    queue.Release();
    RunQueuedCommands();
    EXPECT_EQ(ran.size(), 1u); // two BLOCKs need two releases
    queue.Release();
    RunQueuedCommands();
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2"}));
    // WAITX has set a wait of 2. This step leaves 0.5 of it, and the step of 0.6 uses up the rest
    // and runs SAYX by itself, with no call to RunQueuedCommands.
    queue.Step(1.5f);
    EXPECT_EQ(ran.size(), 2u);
    queue.Step(0.6f);
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(CommandQueueTest, CommandsMayQueueMoreAndUnknownOnesAreLogged) {
    LogCapture log;
    queue.Add(u"MOREX", u"");
    queue.Add(u"NOSUCH", u"a b");
    queue.Add(u"SAYX", u"last");
    RunQueuedCommands();
    // MOREX adds behind what is already queued, so "added" comes after "last" but still in the
    // same run. The unknown command between them stops nothing.
    EXPECT_EQ(ran, (std::vector<std::string>{"last", "added"}));
    EXPECT_TRUE(log.Contains(u"Command ^1NOSUCH(a b)^7 failed executing"));
}

// A script saved by any editor runs the same: CR LF, LF and CR each end a line, in any mix.
TEST_F(CommandQueueTest, ScriptLinesEndAtCrLfLfOrCr) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> ran;
    };
    // The arguments are all that follows the first blank, so "one two" stays one string. Comments
    // and empty lines record nothing, and a last line without a line end still runs.
    const std::vector<std::string> three = {"one two", "three", "last"};
    const Case cases[] = {
        {"CR LF", "SAYX one two\r\n; comment\r\n\r\nSAYX three\r\nSAYX last\r\n", three},
        {"LF", "SAYX one two\n; comment\n\nSAYX three\nSAYX last\n", three},
        {"CR", "SAYX one two\r; comment\r\rSAYX three\rSAYX last", three},
        {"mixed", "SAYX one two\n; comment\r\rSAYX three\r\nSAYX last", three},
        // LF CR is two line ends, the empty line between them skipped; a tab is no separator.
        {"LF CR", "SAYX one two\n\rSAYX\tx\nSAYX last", {"one two", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        // Drops whatever an earlier case may have left behind, so that its commands cannot show up
        // in this one.
        queue.commands.clear();
        folder.Write("Start.cfg", c.bytes);
        // With false the lines are only queued, and they run in the call below.
        ExecuteCommandFile(u"Start.cfg", false);
        RunQueuedCommands();
        EXPECT_EQ(ran, c.ran);
    }
}

TEST_F(CommandQueueTest, ScriptLinesBeyondTheBufferAreCutAndLogged) {
    LogCapture log;
    // The line has 5 + 1500 = 1505 bytes, of which the last 482 are dropped. They must not turn up
    // as a line of their own, hence the check for exactly two commands.
    folder.Write("Long.cfg", "SAYX " + std::string(1500, 'v') + "\nSAYX next\n");
    ExecuteCommandFile(u"Long.cfg", true);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], std::string(1018, 'v')); // 1023 bytes with the name and its blank
    EXPECT_EQ(ran[1], "next");
    EXPECT_TRUE(log.Contains(u"Long.cfg: a line of ^1SAYX^7 longer than 1023 bytes is cut"));
}

TEST_F(CommandQueueTest, ImmediateScriptsAndMissingOnes) {
    folder.Write("Now.cfg", "SAYX now\r\nBLOCKX\r\nSAYX still\r\n");
    ExecuteCommandFile(u"Now.cfg", true);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "still"})); // BLOCK only holds the queue
    EXPECT_TRUE(queue.commands.empty());
    LogCapture log;
    // A script that does not exist is no error: nothing is queued and nothing is logged.
    ExecuteCommandFile(u"Missing.cfg", false);
    EXPECT_TRUE(queue.commands.empty());
    EXPECT_TRUE(log.lines.empty());
}

namespace {

// Holds "Locked.cfg", which does not open (as an entry that does not decrypt), and "Short.cfg",
// whose stream ends before the size it claims (as a disk that fails while the file is read).
class BrokenProvider : public FileProvider {
public:
    bool Exists(const WString& name) override { return IsReadable(name); }
    bool IsReadable(const WString& name) override { return name == u"Short.cfg"; }
    bool IsWritable(const WString&) override { return false; }
    // The one method that knows Locked.cfg. Exists and IsReadable deny it, so this answer is what
    // sets an entry that cannot be opened apart from a missing script, which is not logged.
    bool HasEntry(const WString& name) override { return name == u"Locked.cfg" || IsReadable(name); }
    ReadStream* Open(const WString& name) override {
        if (!IsReadable(name)) {
            return nullptr;
        }
        // The terminating null is left out, which makes 12 bytes for the first line and 7 for the
        // second, 19 in all.
        auto* stream = new MemoryReadStream(name, TEXT, sizeof TEXT - 1);
        // Claims more than the 19 bytes that are there, so reading stops short of the size.
        stream->size = 40;
        return stream;
    }
    void Close(ReadStream* stream) override { delete stream; }
    bool FindFiles(std::vector<WString>&, const WString&, bool, bool) override { return false; }

    // The second line breaks off in the middle. It must not run as a command, so the test expects
    // "first" alone.
    static constexpr char TEXT[] = "SAYX first\r\nSAYX cu";
};

} // namespace

TEST_F(CommandQueueTest, ScriptsThatExistButCannotBeReadAreLogged) {
    BrokenProvider broken;
    FileProviders.push_back(&broken);
    // A directory with a script's name: it exists, but there is no file to read.
    std::filesystem::create_directory(folder.path + "/Config.cfg");
    folder.Write("Empty.cfg", "");
    struct Case {
        const char16_t* name;
        std::vector<std::string> ran;
        const char16_t* logged; // null: nothing
    };
    const Case cases[] = {
        {u"Config.cfg", {}, u"Script ^1Config.cfg^7 cannot be read: none of its commands ran"},
        {u"Locked.cfg", {}, u"Script ^1Locked.cfg^7 cannot be read"},
        {u"Short.cfg", {"first"}, u"Script ^1Short.cfg^7 could not be read past byte 19 of 40"},
        {u"Empty.cfg", {}, nullptr},
        {u"Missing.cfg", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.name));
        // Both ways of running have to give the same commands and the same log. The capture is
        // made anew in each pass, so the count of one line holds for that pass alone.
        for (const bool immediate : {true, false}) {
            ran.clear();
            LogCapture log;
            ExecuteCommandFile(c.name, immediate);
            RunQueuedCommands();
            EXPECT_EQ(ran, c.ran);
            if (c.logged == nullptr) {
                EXPECT_TRUE(log.lines.empty());
            } else {
                EXPECT_TRUE(log.Contains(c.logged));
                EXPECT_EQ(log.lines.size(), 1u);
            }
        }
    }
    // The provider is a local, so its address has to leave the global list before the test
    // returns. The checks above are EXPECTs, which carry on after a mismatch and do not jump over
    // this line.
    FileProviders.pop_back();
}

TEST(CommandLineTest, SplitsAtTheFirstBlank) {
    struct Case {
        const char16_t* line;
        const char16_t* name;
        const char16_t* arguments;
    };
    // Only the first blank is taken out. "VAR  a b" keeps its second blank at the front of the
    // arguments, and a blank at the very start gives an empty name.
    const Case cases[] = {{u"EXIT", u"EXIT", u""},
                          {u"FPS ", u"FPS", u""},
                          {u"VAR  a b", u"VAR", u" a b"},
                          {u" X", u"", u"X"},
                          {u"", u"", u""}};
    for (const Case& c : cases) {
        WString commandName;
        WString arguments;
        SplitCommandLine(c.line, commandName, arguments);
        EXPECT_EQ(commandName, c.name);
        EXPECT_EQ(arguments, c.arguments);
    }
}
