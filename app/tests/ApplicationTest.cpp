/*
 * Checks the command line's way through its three functions: the split into tokens, the variables
 * set from them and the start-up options. The option tests change process-wide state, which the
 * StartupOptions fixture saves before each test and restores after it. Console variables are not
 * restored, so later tests in the same process still see them.
 */
#include "app/Application.h"

#include "core/Application.h"
#include "core/Service.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(CommandLineTokens, SplitsAtEveryBlank) {
    struct Case {
        WString line;
        std::vector<WString> tokens;
    };
    // Blanks at either end give empty tokens, quotes do not hold a text together, and a tab does
    // not split.
    const Case cases[] = {
        {u"", {u""}},
        {u"a", {u"a"}},
        {u"a b", {u"a", u"b"}},
        {u"a  b", {u"a", u"", u"b"}},
        {u" a ", {u"", u"a", u""}},
        {u"\"x y\"", {u"\"x", u"y\""}},
        {u"a\tb", {u"a\tb"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLineTokens(c.line), c.tokens) << ToNarrow(c.line);
    }
}

TEST(CommandLineTokens, TokensWithEqualsSetVariables) {
    // "ForcePath=1" only sets a variable here; the current folder changes in ProcessStartupOptions
    // alone.
    SetCommandLineVariables({u"KxName=v", u"", u"KxTwo=a=b", u"KxNoValue=", u"KxPlain", u"ForcePath=1"});
    EXPECT_EQ(ConsoleVariables.Get(u"KxName").value, u"v");
    EXPECT_EQ(ConsoleVariables.Get(u"KxTwo").value, u"a=b");
    EXPECT_TRUE(ConsoleVariables.Get(u"KxNoValue").isSet);
    EXPECT_EQ(ConsoleVariables.Get(u"KxNoValue").value, u"");
    EXPECT_FALSE(ConsoleVariables.Has(u"KxPlain"));
    EXPECT_EQ(ConsoleVariables.Get(u"ForcePath").value, u"1");
}

class StartupOptions : public ::testing::Test {
protected:
    void SetUp() override {
        savedScript = Application.startScriptName;
        savedOutputFiles = OutputFiles;
        savedFolder = std::filesystem::current_path();
        // Starts from false, so a true seen later comes from the tokens.
        OutputFiles = false;
    }
    void TearDown() override {
        Application.startScriptName = savedScript;
        OutputFiles = savedOutputFiles;
        std::filesystem::current_path(savedFolder);
    }

    WString savedScript;
    bool savedOutputFiles = false;
    std::filesystem::path savedFolder;
};

TEST_F(StartupOptions, FirstMatchingTestDecides) {
    struct Case {
        std::vector<WString> tokens;
        WString startScript;
        bool outputFiles;
    };
    // "x.cfgs" misses the ending by its extra letter and "cfg" by its missing dot, so both leave
    // the script name alone.
    const Case cases[] = {
        {{u"Server.cfg"}, u"Server.cfg", false},
        {{u"a.CFG", u"b.Cfg"}, u"b.Cfg", false},
        {{u"OutputFiles=1"}, u"Autoexec.cfg", true},
        {{u"outputfiles=1x"}, u"Autoexec.cfg", true},
        {{u"OutputFiles=0"}, u"Autoexec.cfg", false},
        {{u"OutputFiles=1.cfg"}, u"OutputFiles=1.cfg", false},
        {{u"", u"x.cfgs", u"cfg"}, u"Autoexec.cfg", false},
    };
    for (const Case& c : cases) {
        // Reset for each row, or a name left by the row before could pass for this row's result.
        Application.startScriptName = u"Autoexec.cfg";
        OutputFiles = false;
        EXPECT_TRUE(ProcessStartupOptions(c.tokens));
        EXPECT_EQ(Application.startScriptName, c.startScript) << ToNarrow(c.tokens[0]);
        EXPECT_EQ(OutputFiles, c.outputFiles) << ToNarrow(c.tokens[0]);
    }
}

TEST_F(StartupOptions, ForcePathMakesTheProgramFolderCurrent) {
    // The link names the running test binary, whose folder is the one that the option has to make
    // current.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    // Leaving for the root first makes the change visible even when the test was started in its
    // own folder.
    std::filesystem::current_path("/");
    ProcessStartupOptions({u"forcepath=1"});
    EXPECT_EQ(std::filesystem::current_path(), program.parent_path());

    std::filesystem::current_path("/");
    ProcessStartupOptions({u"ForcePath=0"});
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path("/"));
}

TEST_F(StartupOptions, ServiceOutsideTheServiceManagerReturnsAtOnce) {
    // systemd sets these two variables for its services. Without them the Service option must
    // return instead of running the program inside the test.
    unsetenv("INVOCATION_ID");
    unsetenv("NOTIFY_SOCKET");
    ProcessStartupOptions({u"Service=KxTest", u"Later.cfg"});
    EXPECT_EQ(ConsoleVariables.Get(u"ServiceName").value, u"KxTest");
    // The token after the service name is still applied, which shows that the loop went on.
    EXPECT_EQ(Application.startScriptName, u"Later.cfg");
}

} // namespace
