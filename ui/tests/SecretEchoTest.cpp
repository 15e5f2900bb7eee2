// Hostile console lines: each carries a secret variable's value in a form that once reached standard
// output, Log.rtf, the graphical console or its history. Each is typed into the graphical console and
// the console window, run from there, and run as a queued and an immediate script.

#include "core/ConsoleWindow.h"
#include "core/Engine.h"
#include "core/console/CommandQueue.h"
#include "core/console/RtfConsole.h"
#include "core/input/KeyBindings.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "ui/ConsoleInput.h"
#include "ui/ConsoleLines.h"
#include "ui/tests/TestInput.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds a table of console lines through the graphical field, the console window and a script,
// then searches what came out for the values they carried. The fixture swaps in its own command
// queue and registers three sinks, so a logged message reaches the window, the line list and the
// file alike. Output piles up over the whole table, so the searches come after the last run. A
// second group of checks then demands the masked echoes and failure messages, since a run that
// printed nothing would pass the searches too.
class RepeatInput : public TestInput {
public:
    bool KeyRepeat(std::uint32_t code, float, float) override { return down.count(code) != 0; }
};

class SecretEchoTest : public FolderFixture {
protected:
    // The base set-up comes before the RtfConsole is made, because the test later reads Log.rtf
    // back from the fixture's folder.
    void SetUp() override {
        FolderFixture::SetUp();
        MarkVariableSecret(u"EchoTestSecret");
        saved = TheCommandQueue;
        TheCommandQueue = &queue;
        rtf = new RtfConsole(u"Log.rtf");
        // The casts give the braced list one element type; three different pointer types would not
        // deduce.
        for (LogSink* sink :
             {static_cast<LogSink*>(&window), static_cast<LogSink*>(&lines), static_cast<LogSink*>(rtf)}) {
            GetLogger()->AddSink(sink);
            sink->SetLevel(3);
        }
    }
    void TearDown() override {
        // The sink leaves the logger before it is deleted, otherwise the logger would keep a
        // dangling pointer. The other two are members and die soon after this method, so they are
        // removed here as well.
        GetLogger()->RemoveSink(rtf);
        delete rtf;
        GetLogger()->RemoveSink(&lines);
        GetLogger()->RemoveSink(&window);
        // Aliases and bindings live in the global engine and outlast the fixture: this undoes the
        // test's MAP of SETPW and its binding of KXK_F1.
        Engine.ExecuteCommand(u"UNMAP", u"ALL");
        Engine.ExecuteCommand(u"UNBIND", u"ALL");
        {
            // The inner scope releases the lock as soon as the pending lines are cleared, before
            // the rest of the tear-down.
            CriticalSectionLock hold(Engine.ConsoleLock);
            Engine.PendingCommandLines.clear();
        }
        // The queue is a member of the fixture, so the global pointer must go back to the earlier
        // one before the fixture is destroyed.
        TheCommandQueue = saved;
        FolderFixture::TearDown();
    }
    // Puts the line in the field as a whole and sends one input message with key 28, Enter, down.
    // The keys are cleared afterwards so that the next message does not submit again.
    void Type(const WString& line) {
        field.text = line;
        keys.down = {28};
        kxGameMenuInput payload;
        payload.Stack = &stack;
        field.HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
        keys.down.clear();
    }

    CommandQueue queue;
    CommandQueue* saved = nullptr;
    kxMFCConsole window;
    kxConsoleLines lines;
    RtfConsole* rtf = nullptr;
    RepeatInput keys;
    MenuStack stack;
    kxConsoleInput field;
};

// One search covers the table because its values all begin with this prefix, while the variable's
// name does not contain it. A new case must keep the prefix, or its value would go unnoticed.
bool HoldsSecret(const WString& text) {
    return text.find(u"s3cr3t") != WString::npos;
}

} // namespace

TEST_F(SecretEchoTest, NoHostileLineShowsTheValue) {
    struct Case {
        WString line;
        const char16_t* setsTo; // the value the line gives the variable, or null when it sets none
    };
    // The separator after the command decides: one blank sets the variable, two blanks or a tab do
    // not. Lines with null are still run and searched for, but the variable is not compared after
    // them.
    const Case cases[] = {
        {u"VAR EchoTestSecret s3cr3t-plain", u"s3cr3t-plain"},
        {u"var echotestsecret s3cr3t-lower two words", u"s3cr3t-lower two words"},
        {u"VAR ECHOTESTSECRET s3cr3t-upper", u"s3cr3t-upper"},
        {u"VAR  EchoTestSecret s3cr3t-two-blanks", nullptr},
        {u"VAR\tEchoTestSecret s3cr3t-tab", nullptr},
        {u"var\t\tEchoTestSecret\ts3cr3t-tabs", nullptr},
        {u"VAR EchoTestSecret\ts3cr3t-tab-after", nullptr},
        {u"SET EchoTestSecret s3cr3t-set", nullptr},
        {u"set echotestsecret s3cr3t-set-lower", nullptr},
        {u"SETPW EchoTestSecret s3cr3t-alias", u"s3cr3t-alias"},
        {u"setpw ECHOTESTSECRET s3cr3t-alias-upper", u"s3cr3t-alias-upper"},
        {u"BIND KXK_NOSUCHKEY DOWN VAR EchoTestSecret s3cr3t-bind-bad", nullptr},
        {u"bind kxk_nosuchkey down setpw echotestsecret s3cr3t-bind-bad-alias", nullptr},
        {u"BIND KXK_F1 DOWN VAR EchoTestSecret s3cr3t-bind", nullptr},
        {u"NOSUCHCOMMAND EchoTestSecret s3cr3t-unknown", nullptr},
        {u"VAR EchoTestSecret=s3cr3t-equals", nullptr},
    };
    // Makes SETPW another name for VAR. It has to precede the loop, since the two SETPW cases
    // expect their value to be set.
    Engine.ExecuteCommand(u"MAP", u"SETPW VAR");
    LogCapture log;
    testing::internal::CaptureStdout();
    std::string script;
    for (const Case& c : cases) {
        Type(c.line);
        // Submitting leaves the line pending; it is executed here, so the variable can be compared
        // only afterwards.
        Engine.RunPendingLines();
        if (c.setsTo != nullptr) {
            EXPECT_EQ(ConsoleVariables.GetString(u"EchoTestSecret", WString()), c.setsTo) << ToNarrow(c.line);
        }
        window.Execute(c.line);
        Engine.RunPendingLines();
        script += ToNarrow(c.line) + "\r\n";
    }
    folder.Write("Hostile.cfg", script);
    ExecuteCommandFile(u"Hostile.cfg", false); // queued, as the start script: failures are logged
    RunQueuedCommands();
    ExecuteCommandFile(u"Hostile.cfg", true);
    // Painted before the capture ends, so that anything the window writes to standard output while
    // painting is searched too.
    window.Paint();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
    const std::string rtfText = folder.Read("Log.rtf");
    EXPECT_EQ(rtfText.find("s3cr3t"), std::string::npos) << rtfText;
    for (const WString& line : log.lines) {
        EXPECT_FALSE(HoldsSecret(line)) << ToNarrow(line);
    }
    for (const WString& line : lines.Snapshot()) {
        EXPECT_FALSE(HoldsSecret(line)) << ToNarrow(line);
    }
    for (const WString& line : field.history) {
        EXPECT_FALSE(HoldsSecret(line)) << ToNarrow(line);
    }
    // The paths ran: the echoes and every kind of failure line are there, masked.
    EXPECT_NE(out.find("SETPW EchoTestSecret ****"), std::string::npos);
    EXPECT_TRUE(log.Contains(u"Command ^1VAR\tEchoTestSecret(****)^7 failed executing"));
    EXPECT_TRUE(log.Contains(u"BIND ^1KXK_NOSUCHKEY DOWN VAR EchoTestSecret ****^7 failed "));
    EXPECT_TRUE(log.Contains(u"Command not recognized"));
    EXPECT_NE(std::find(field.history.begin(), field.history.end(), u"SET EchoTestSecret ****"),
              field.history.end());
    // The one good binding keeps the value for the command it runs.
    ASSERT_FALSE(KeyBindings.empty());
    // Masking applies to what is shown, not to what is stored: the binding must hold the real
    // value or its key would set the variable to asterisks.
    EXPECT_EQ(KeyBindings.back().arguments, u"EchoTestSecret s3cr3t-bind");
}
