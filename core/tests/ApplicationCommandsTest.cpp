/*
 * Tests the console commands by running them as text through Engine.ExecuteCommand and checking
 * what they leave behind: application settings, console variables, aliases, queued commands,
 * modules and log lines. The fixture puts its own command queue in the global pointer and adds two
 * commands that record their calls, then undoes this after each test. Much of the state touched is
 * global, so tests restore what the fixture does not. The instance test runs its command in forked
 * children, because that command can end the process.
 */
#include "core/console/ApplicationCommands.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/MLP.h"
#include "core/VarTree.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/CommandQueue.h"
#include "core/console/GameCommands.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A queue of its own (which registers the application commands) and recording commands.
class ApplicationCommandsTest : public FolderFixture {
protected:
    // The global pointer is switched so that commands which queue, wait or block act on this
    // test's queue. The settings are copied whole, so a test may change them freely.
    void SetUp() override {
        FolderFixture::SetUp();
        saved = TheCommandQueue;
        TheCommandQueue = &queue;
        savedApplication = Application;
        Engine.AddCommand(&shoot);
        Engine.AddCommand(&reload);
    }
    // The engine holds plain pointers to the fixture's two commands and to modules that may be
    // locals of a finished test, so all of them are dropped here before the fixture is destroyed.
    // The aliases go while the test's queue is still in place, and the next test starts with none.
    void TearDown() override {
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
        Run(u"UNMAP", u"ALL");
        Engine.RemoveCommand(&shoot);
        Engine.RemoveCommand(&reload);
        Application = savedApplication;
        TheCommandQueue = saved;
        FolderFixture::TearDown();
    }
    // The result tells whether the name is known, not whether the command achieved anything; tests
    // use false to show that an alias is gone.
    bool Run(const char16_t* commandName, const WString& arguments = WString()) {
        return Engine.ExecuteCommand(commandName, arguments);
    }
    // Gives each waiting command as name(arguments), in queue order, without running it.
    std::vector<std::string> Queued() const {
        std::vector<std::string> out;
        for (const QueuedCommand& c : queue.commands) {
            out.push_back(ToNarrow(c.name) + "(" + ToNarrow(c.arguments) + ")");
        }
        return out;
    }

    CommandQueue queue;
    CommandQueue* saved = nullptr;
    ApplicationSettings savedApplication;
    std::vector<std::string> ran;
    // Both commands append to one list, so its order is the order of the calls. A call without
    // arguments is recorded as the name and a trailing blank.
    FunctionCommand shoot{u"SHOOT", [this](const WString& a) { ran.push_back("SHOOT " + ToNarrow(a)); }};
    FunctionCommand reload{u"RELOAD", [this](const WString& a) { ran.push_back("RELOAD " + ToNarrow(a)); }};
};

// Returns its one module member for each Create, or null when told to make none, and records the
// arguments it got. The caller must not delete the module, and the factory must outlive its use.
class TestModuleFactory : public MLPFactory {
public:
    TestModuleFactory(const char16_t* factoryName, bool releases, bool makes)
        : MLPFactory(factoryName, releases), makesModules(makes) {}
    MLP* Create(const WString& arguments) override {
        received.push_back(arguments);
        return makesModules ? &module : nullptr;
    }
    bool makesModules;
    MLP module;
    std::vector<WString> received;
};

} // namespace

// Only a leading 0 to 3 counts: "12" gives 1 and "2x" gives 2. Anything else gives 3, including an
// empty text, "9" and a leading blank.
TEST_F(ApplicationCommandsTest, WarningLevelTakesTheFirstCharacter) {
    const int previous = GetLogger()->GetLevel();
    const std::pair<const char16_t*, int> cases[] = {
        {u"", 3}, {u"3", 3}, {u"9", 3}, {u"12", 1}, {u"0", 0}, {u"2x", 2}, {u" 1", 3},
    };
    for (const auto& [argument, level] : cases) {
        Run(u"WARNINGLEVEL", argument);
        EXPECT_EQ(Application.startupLogLevel, level) << ToNarrow(argument);
        EXPECT_EQ(GetLogger()->GetLevel(), level) << ToNarrow(argument);
    }
    // The logger is shared by the whole process and the fixture restores only the application
    // settings, so the level is put back here.
    GetLogger()->SetLevel(previous);
}

// Zero, negative and unreadable times all end at 0.001 seconds, while large ones are kept. "nan"
// has its own row because comparisons with NaN are false, so a plain lower limit could let it
// through.
TEST_F(ApplicationCommandsTest, WaitIsAtLeastOneMillisecond) {
    const std::pair<const char16_t*, float> cases[] = {
        {u"0", 0.001f},   {u"-2", 0.001f}, {u"", 0.001f},    {u"abc", 0.001f},
        {u"nan", 0.001f}, {u"0.5", 0.5f},  {u"1e30", 1e30f},
    };
    for (const auto& [argument, seconds] : cases) {
        Run(u"WAIT", argument);
        EXPECT_FLOAT_EQ(queue.wait, seconds) << ToNarrow(argument);
    }
    Run(u"BLOCK");
    EXPECT_EQ(queue.blockCounter, -1);
}

TEST_F(ApplicationCommandsTest, SettingsCommands) {
    Application.windowHeight = 600;
    struct Case {
        const char16_t* argument;
        int width;
        int height;
    };
    // The rows build on each other, so their order matters. "800" has no height and keeps the 768
    // of the row before; in "640X480" the capital X does not separate, so the width is 640 and the
    // height stays 768; "x" sets both to 0.
    const Case sizes[] = {
        {u"1024x768", 1024, 768}, {u"800", 800, 768}, {u"640X480", 640, 768}, {u"x", 0, 0}, {u"", 0, 0},
    };
    for (const Case& c : sizes) {
        Run(u"WINDOWED", c.argument);
        EXPECT_TRUE(Application.windowed);
        EXPECT_EQ(Application.windowWidth, c.width) << ToNarrow(c.argument);
        EXPECT_EQ(Application.windowHeight, c.height) << ToNarrow(c.argument);
    }
    Run(u"APPNAME", u"My Game 2");
    EXPECT_EQ(Application.applicationTitle, u"My Game 2");
    Run(u"FORCE_PSM", u"14");
    Run(u"FORCE_VSM", u"20");
    EXPECT_EQ(Application.pixelShaderCap, 14);
    EXPECT_EQ(Application.vertexShaderCap, 20);
    Run(u"DEBUG", u"2");
    Run(u"EDITOR", u"1");
    Run(u"INITENGINE", u"0");
    EXPECT_TRUE(Application.debugMode);
    EXPECT_TRUE(Application.editorMode);
    EXPECT_FALSE(Application.initEngine);
}

TEST_F(ApplicationCommandsTest, VarSplitsAtTheFirstBlankAndSetChangesNothing) {
    Run(u"VAR", u"AppCmdName two words");
    Run(u"VAR", u"AppCmdFlag");
    ASSERT_NE(ConsoleVariables.Find(u"AppCmdName"), nullptr);
    EXPECT_EQ(ConsoleVariables.Find(u"AppCmdName")->value, u"two words");
    ASSERT_NE(ConsoleVariables.Find(u"AppCmdFlag"), nullptr);
    EXPECT_EQ(ConsoleVariables.Find(u"AppCmdFlag")->value, u"");
    // The variables are global, so they are erased again. This also makes the SET below name a
    // variable that does not exist.
    ConsoleVariables.entries.erase(u"AppCmdName");
    ConsoleVariables.entries.erase(u"AppCmdFlag");

    const std::size_t variables = ConsoleVariables.entries.size();
    // True only says that SET is a known command; the unchanged count shows that it created no
    // variable.
    EXPECT_TRUE(Run(u"SET", u"AppCmdName x"));
    EXPECT_EQ(ConsoleVariables.entries.size(), variables);
}

TEST_F(ApplicationCommandsTest, StandInsAreKnownAndSayTheirSubsystemIsNotBuilt) {
    LogCapture log;
    for (const char16_t* commandName :
         {u"LANGUAGE", u"CREATEMENU", u"CREATEHUD", u"MENUENABLED", u"DETECTFIRSTRUN"}) {
        // Cleared for each command, so the count of one line holds for that command alone. The
        // start and the end of the line are checked apart, which leaves the subsystem's name in
        // the middle open.
        log.lines.clear();
        EXPECT_TRUE(Run(commandName, u"x"));
        ASSERT_EQ(log.lines.size(), 1u) << ToNarrow(commandName);
        EXPECT_TRUE(StartsWithNoCase(log.lines[0], WString(commandName) + u": the "))
            << ToNarrow(log.lines[0]);
        EXPECT_TRUE(EndsWithNoCase(log.lines[0], u" is not built")) << ToNarrow(log.lines[0]);
    }
}

// The first word of MAP names the alias and the rest are the commands it runs, in order, each with
// the arguments given to the alias. An alias without commands holds one empty name: it is still
// known, but runs nothing.
TEST_F(ApplicationCommandsTest, MapRunsItsCommandsWithTheAliasArguments) {
    Run(u"MAP", u"FIRE SHOOT RELOAD");
    Run(u"MAP", u"NOTHING");
    ASSERT_EQ(CommandAliases.size(), 2u);
    EXPECT_EQ(CommandAliases[1]->commandNames, (std::vector<WString>{u""}));
    EXPECT_TRUE(Run(u"fire", u"now"));
    EXPECT_EQ(ran, (std::vector<std::string>{"SHOOT now", "RELOAD now"}));
    ran.clear();
    EXPECT_TRUE(Run(u"NOTHING", u"x"));
    EXPECT_TRUE(ran.empty());

    // Every blank separates, so two in a row leave an empty name between the commands.
    Run(u"MAP", u"TWO SHOOT  RELOAD");
    EXPECT_EQ(CommandAliases.back()->commandNames, (std::vector<WString>{u"SHOOT", u"", u"RELOAD"}));

    Run(u"UNMAP", u"fire");
    EXPECT_FALSE(Run(u"FIRE"));
    // Three aliases less FIRE leaves NOTHING and TWO; the name was matched without regard to case.
    EXPECT_EQ(CommandAliases.size(), 2u);
    Run(u"UNMAP", u"all");
    EXPECT_TRUE(CommandAliases.empty());
    EXPECT_FALSE(Run(u"NOTHING"));
    EXPECT_FALSE(Run(u"TWO"));
}

// Both aliases enter the list although their names differ only in case, but running the name
// reaches the first. One UNMAP removes both entries.
TEST_F(ApplicationCommandsTest, TwoMapsOfOneNameAndOneUnmap) {
    Run(u"MAP", u"FIRE SHOOT");
    Run(u"MAP", u"fire RELOAD");
    EXPECT_EQ(CommandAliases.size(), 2u);
    Run(u"FIRE", u"a");
    EXPECT_EQ(ran, (std::vector<std::string>{"SHOOT a"})); // the first one stays in the command map
    Run(u"UNMAP", u"FIRE");
    EXPECT_TRUE(CommandAliases.empty());
    EXPECT_FALSE(Run(u"FIRE"));

    // An alias named like an existing command leaves that command in place when it goes.
    Run(u"MAP", u"SHOOT RELOAD");
    Run(u"UNMAP", u"SHOOT");
    ran.clear();
    EXPECT_TRUE(Run(u"SHOOT", u"b"));
    EXPECT_EQ(ran, (std::vector<std::string>{"SHOOT b"}));
}

TEST_F(ApplicationCommandsTest, AliasLoopsAndSelfRemovalEnd) {
    LogCapture log;
    // PING runs PONG, which runs PING again. The inner call must be refused with a log line and
    // the outer one must still go on to SHOOT, so exactly one SHOOT is recorded.
    Run(u"MAP", u"PING PONG SHOOT");
    Run(u"MAP", u"PONG PING");
    Run(u"PING", u"x");
    EXPECT_EQ(ran, (std::vector<std::string>{"SHOOT x"}));
    EXPECT_TRUE(log.Contains("PING"));

    // UNMAP and SHOOT both receive ALL. The first deletes the alias that is running, so reaching
    // SHOOT shows that the run does not depend on the alias still being in the list.
    Run(u"MAP", u"CLEAN UNMAP SHOOT");
    ran.clear();
    Run(u"CLEAN", u"ALL"); // unmaps every alias, itself included, then goes on
    EXPECT_TRUE(CommandAliases.empty());
    EXPECT_EQ(ran, (std::vector<std::string>{"SHOOT ALL"}));
    EXPECT_FALSE(Run(u"CLEAN"));
}

// The calls are checked right after FILE returns, with nothing taken from the queue in between, so
// the script's lines must have run inside the command.
TEST_F(ApplicationCommandsTest, FileRunsAScriptAtOnceAndStopsSelfInclusion) {
    folder.Write("Run.cfg", "SHOOT one\r\nRELOAD two\r\n");
    Run(u"FILE", u"Run.cfg");
    EXPECT_EQ(ran, (std::vector<std::string>{"SHOOT one", "RELOAD two"}));
    ran.clear();
    LogCapture log;
    folder.Write("Loop.cfg", "SHOOT\r\nFILE Loop.cfg\r\n");
    Run(u"FILE", u"Loop.cfg");
    // Each level records one SHOOT before it includes the file again, so 32 entries mean that 32
    // levels ran and the next was refused.
    EXPECT_EQ(ran.size(), 32u);
    EXPECT_TRUE(log.Contains("FILE ^1Loop.cfg^7 refused"));
}

TEST_F(ApplicationCommandsTest, PushMlpFindsTheFactoryIgnoringCase) {
    // The factories are registered by address and not unregistered here, so they are static. The
    // flag keeps a repeated run of this test in one process from registering them twice, and the
    // recorded arguments are cleared for the same reason.
    static TestModuleFactory releasing(u"TestReleasingModule", true, true);
    static TestModuleFactory holding(u"TestHoldingModule", false, true);
    static TestModuleFactory empty(u"TestEmptyModule", false, false);
    static bool registered = false;
    if (!registered) {
        RegisterMLPFactory(&releasing);
        RegisterMLPFactory(&holding);
        RegisterMLPFactory(&empty);
        registered = true;
    }
    releasing.received.clear();
    holding.received.clear();
    MLP previous;
    // Gives the first push a current module to move to the stack.
    Engine.currentModule = &previous;

    // The name ends at the first blank, and the double blank inside the arguments is kept. This
    // factory does not release, so the block counter stays at 0.
    Run(u"PUSHMLP", u"testholdingmodule intro  two");
    EXPECT_EQ(holding.received, (std::vector<WString>{u"intro  two"}));
    EXPECT_EQ(Engine.currentModule, &holding.module);
    EXPECT_EQ(Engine.moduleStack, (std::vector<MLP*>{&previous}));
    EXPECT_EQ(queue.blockCounter, 0);

    Run(u"PUSHMLP", u"TestReleasingModule");
    EXPECT_EQ(releasing.received, (std::vector<WString>{u""}));
    EXPECT_EQ(Engine.currentModule, &releasing.module);
    // The releasing factory raises the counter by one as soon as its module is pushed.
    EXPECT_EQ(queue.blockCounter, 1);

    LogCapture log;
    Run(u"PUSHMLP", u"NoSuchModule x");
    EXPECT_EQ(log.lines, (std::vector<WString>{u"PushMLP ^1NoSuchModule x^7 failed"}));
    log.lines.clear();
    // A factory that makes nothing pushes nothing and releases the queue as a failed module would.
    Run(u"PUSHMLP", u"TestEmptyModule y");
    EXPECT_EQ(log.lines, (std::vector<WString>{u"PushMLP ^1TestEmptyModule y^7 failed"}));
    EXPECT_EQ(Engine.currentModule, &releasing.module);
    // The two failed pushes together raised the counter from 1 to 2, and the current module is
    // still the last one that was pushed successfully.
    EXPECT_EQ(queue.blockCounter, 2);
}

TEST_F(ApplicationCommandsTest, VisMapQueuesTheVisibilitySequenceForWorldsWithoutOne) {
    folder.Write("Maps/A.KXW", "w");
    folder.Write("Maps/b.kxw", "w");
    folder.Write("Maps/City.KXW", "w");
    // City already has its .KXV file, so neither command below queues anything for it.
    folder.Write("Maps/City.KXV", "v");
    folder.Write("Vis.cfg", "VisInit 1\r\nWAIT 2\r\n");
    // The commands work with paths relative to the working directory, so the process moves into
    // the test folder and back at the end. With a null buffer getcwd allocates the text, which is
    // why it is freed.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(folder.path.c_str()), 0);

    RegisterGameCommands();
    ASSERT_TRUE(Run(u"VISMAP", u"City"));
    EXPECT_TRUE(queue.commands.empty());
    ASSERT_TRUE(Run(u"VISMAPS"));
    // Six commands per world, A before b. The two lines of Vis.cfg stand between loading the map
    // and the first save.
    EXPECT_EQ(Queued(), (std::vector<std::string>{
                            "LoadMap(A)", "VisInit(1)", "WAIT(2)", "VisSave(Maps\\A_Pre.KXV)", "VisMerge()",
                            "VisSave(Maps\\A.KXV)", "LoadMap(b)", "VisInit(1)", "WAIT(2)",
                            "VisSave(Maps\\b_Pre.KXV)", "VisMerge()", "VisSave(Maps\\b.KXV)"}));

    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
}

// Registers the game commands itself, so the test does not depend on another one having run first.
TEST_F(ApplicationCommandsTest, GameCommandsAreRegisteredAndTheVolumeGroupsSilent) {
    RegisterGameCommands();
    EXPECT_FLOAT_EQ(EntityVolumeGroup.GetValue(), 0.0f);
    EXPECT_FLOAT_EQ(FadeVolumeGroup.GetValue(), 0.0f);
    EXPECT_FLOAT_EQ(MainVolumeGroup.GetValue(), 0.0f);
    EXPECT_EQ(EntityVolumeGroup.parent, &MainVolumeGroup);
    EXPECT_EQ(FadeVolumeGroup.parent, &MainVolumeGroup);
    LogCapture log;
    for (const char16_t* commandName : {u"LOADSCRIPT", u"LOADMAP", u"CREATESPGAME", u"LOADREPLAY"}) {
        EXPECT_TRUE(Run(commandName, u"Race01"));
        // The log is not cleared between the commands; the command's name in the expected text
        // keeps an earlier line from matching.
        EXPECT_TRUE(log.Contains(WString(commandName) + u": the game is not built"));
    }
    EXPECT_TRUE(queue.commands.empty());
}

// The second instance runs in a child process, so the lock and the exit stay out of the test process.
TEST_F(ApplicationCommandsTest, DetectInstanceEndsASecondInstanceWithMinusOne) {
    TempFolder documents;
    const WString writePath = documents.Prefix() + u"LockTest\\";
    // The first pipe tells the parent that the lock is held, the second keeps the first instance
    // alive until the parent has tried another one.
    int locked[2];
    int release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);

    // The first instance: finds the documents folder, sets WritePath, takes the lock, holds it.
    pid_t first = fork();
    ASSERT_GE(first, 0);
    // The child must leave through _exit: returning would carry on with the test run in a second
    // process, and a normal exit would run the exit handlers inherited from the parent.
    if (first == 0) {
        setenv("XDG_DOCUMENTS_DIR", documents.path.c_str(), 1);
        Application.applicationTitle = u"LockTest";
        Run(u"DETECTINSTANCE");
        const bool ok = GetVarString(ConsoleVariables.Get(u"WritePath"), WString()) == writePath &&
                        FileProviders.size() > 1 && documents.Exists("LockTest/_tmp");
        char byte = ok ? 'L' : 'x';
        (void)!write(locked[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(ok ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the first instance has reported. Without this wait the second one could get to
    // the lock first.
    ASSERT_EQ(read(locked[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'L');

    // Later instances: no documents folder, the same WritePath.
    auto instance = [&]() {
        // With both folders absent the command cannot find a documents folder, so the WritePath
        // set here decides which lock is tried. Exit code 0 means that the command returned and
        // the instance may run.
        pid_t child = fork();
        if (child == 0) {
            setenv("XDG_DOCUMENTS_DIR", "/nonexistent-documents", 1);
            setenv("HOME", "/nonexistent-home", 1);
            ConsoleVariables.Set(u"WritePath", writePath);
            Run(u"DETECTINSTANCE");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // An exit code keeps only its low 8 bits, so -1 arrives as 255. A child ended by a signal
        // gives -1000, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    };
    EXPECT_EQ(instance(), 255); // exit code -1
    (void)!write(release[1], &byte, 1);
    // The first instance must have ended before the last check, or its lock could still be held.
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(instance(), 0); // the lock went with the first instance
    for (int fd : {locked[0], locked[1], release[0], release[1]}) {
        close(fd);
    }
}
