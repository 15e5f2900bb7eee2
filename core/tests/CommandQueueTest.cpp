#include "core/console/CommandQueue.h"

#include "core/Engine.h"
#include "core/console/ConsoleCommand.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A queue of its own with recording commands in the engine's command map.
class CommandQueueTest : public FolderFixture {
protected:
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
    EXPECT_EQ(ran, (std::vector<std::string>{"last", "added"}));
    EXPECT_TRUE(log.Contains(u"Command ^1NOSUCH(a b)^7 failed executing"));
}

TEST_F(CommandQueueTest, ScriptLinesEndAtCarriageReturn) {
    folder.Write("Start.cfg",
                 "SAYX one two\r\n; comment\r\n\r\nSAYX\tx\r-SAYX three\nSAYX four\r\nSAYX last");
    ExecuteCommandFile(u"Start.cfg", false);
    ASSERT_EQ(queue.commands.size(), 4u);
    EXPECT_EQ(queue.commands[1].name, u"SAYX\tx"); // a tab is no separator
    RunQueuedCommands();
    // The byte after a CR is dropped (here the '-'); a LF alone ends nothing.
    EXPECT_EQ(ran, (std::vector<std::string>{"one two", "three\nSAYX four", "last"}));
}

TEST_F(CommandQueueTest, ImmediateScriptsAndMissingOnes) {
    folder.Write("Now.cfg", "SAYX now\r\nBLOCKX\r\nSAYX still\r\n");
    ExecuteCommandFile(u"Now.cfg", true);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "still"})); // BLOCK only holds the queue
    EXPECT_TRUE(queue.commands.empty());
    LogCapture log;
    ExecuteCommandFile(u"Missing.cfg", false);
    EXPECT_TRUE(queue.commands.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST(CommandLineTest, SplitsAtTheFirstBlank) {
    struct Case {
        const char16_t* line;
        const char16_t* name;
        const char16_t* arguments;
    };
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
