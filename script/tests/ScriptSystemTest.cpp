// The script system built from temporary data folders: the grammar on disk, only in an archive,
// missing or corrupt; sources that compile, do not parse, clash, are empty or too large. And the
// host behind the console commands over such a folder.

#include "script/ScriptSystem.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/files/ZipArchiveProvider.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "core/tests/ZipTestArchive.h"
#include "script/ScriptHost.h"
#include "script/ScriptInstance.h"
#include "script/ScriptVM.h"
#include "script/VMScheduler.h"
#include "script/tests/CompileRig.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A temp folder that is the current folder and the only file provider.
class ScriptFolderTest : public ::testing::Test {
protected:
    // The global list holds raw pointers, so the old list is saved for TearDown and the member
    // provider keeps the new entry alive. Relative paths on disk and lookups through FileProviders
    // then both lead to the same temp folder.
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path);
        savedProviders = FileProviders;
        FileProviders.clear();
        provider = std::make_unique<FolderProvider>(folder.Prefix());
        FileProviders.push_back(provider.get());
    }
    void TearDown() override {
        // Put back before the members are destroyed, so the global list keeps no pointer to a dead
        // provider and the process has left the temp folder when folder's destructor runs.
        FileProviders = savedProviders;
        std::filesystem::current_path(previous);
    }
    void WriteGrammar() { folder.Write("Misc/kx.cgt", ScriptGrammarBytes()); }
    // The system, built while the log is captured.
    std::unique_ptr<ScriptSystem> Load(LogCapture& capture) {
        (void)capture;
        return std::unique_ptr<ScriptSystem>(LoadScriptSystem());
    }
    // Runs one method on a fresh instance and reads its result word as signed. An unknown class or
    // a failed link adds a failure and gives -1; ASSERT macros need a function returning void. The
    // word is copied out before the instance dies on return.
    std::int32_t Run(ScriptSystem& system, const WString& cls, const WString& method) {
        std::unique_ptr<ScriptInstance> instance(CreateInstance(system, cls));
        if (instance == nullptr || !instance->LinkInstance()) {
            ADD_FAILURE() << "no linked instance";
            return -1;
        }
        return static_cast<std::int32_t>(*instance->CallMethodByName(method));
    }

    TempFolder folder;
    std::filesystem::path previous;
    std::vector<FileProvider*> savedProviders;
    std::unique_ptr<FolderProvider> provider;
};

TEST_F(ScriptFolderTest, WithoutGrammarTheVMAndSchedulerAreStillMade) {
    // The source is valid, so the empty class map below comes from the absent grammar alone.
    folder.Write("Scripting/A.kx", "class A { int F() { return 1; } }");
    LogCapture capture;
    auto system = Load(capture);
    EXPECT_NE(system->vm, nullptr);
    EXPECT_NE(system->scheduler, nullptr);
    EXPECT_TRUE(system->classes.empty());
    EXPECT_TRUE(capture.Contains("Misc\\kx.cgt is missing: no script is compiled"));
}

TEST_F(ScriptFolderTest, GrammarOnlyInAnArchiveIsNotRead) {
    WriteArchive(std::filesystem::path(folder.path) / "Data1.KXP",
                 {{"Misc/kx.cgt", ScriptGrammarBytes(), false}, {"Scripting/A.kx", "class A { }", false}});
    // This second provider does hold the grammar, yet the load fails: the grammar must be a file
    // on disk, and the test writes none there.
    ZipArchiveProvider archive({u"Data1.KXP"});
    FileProviders.push_back(&archive);
    LogCapture capture;
    auto system = Load(capture);
    // The archive is a local that dies before TearDown runs, so its pointer has to leave the
    // global list here.
    FileProviders.pop_back();
    EXPECT_TRUE(capture.Contains("Error loading grammar"));
    EXPECT_TRUE(system->classes.empty());
    EXPECT_NE(system->scheduler, nullptr);
}

TEST_F(ScriptFolderTest, CorruptGrammarsCompileNothing) {
    const std::string good = ScriptGrammarBytes();
    // Plain text, the first half of a real grammar, 0xFF bytes of the real length, and an empty
    // file. Each pass overwrites the grammar and builds a new system; the log check accepts either
    // message.
    for (const std::string& bytes : {std::string("not a grammar"), good.substr(0, good.size() / 2),
                                     std::string(good.size(), '\xFF'), std::string()}) {
        folder.Write("Misc/kx.cgt", bytes);
        folder.Write("Scripting/A.kx", "class A { int F() { return 1; } }");
        LogCapture capture;
        auto system = Load(capture);
        EXPECT_TRUE(system->classes.empty());
        EXPECT_TRUE(capture.Contains("Error loading grammar") || capture.Contains("no script is compiled"));
        EXPECT_NE(system->vm, nullptr);
    }
}

TEST_F(ScriptFolderTest, SourcesCompileInSortedOrderAndBadOnesAreSkippedWithTheirPlace) {
    WriteGrammar();
    folder.Write("Scripting/A.kx", "class Same { int F() { return 1; } }");
    // Places are line:column, both counted from 1. In the second line the two spaces are columns 1
    // and 2, the digit is column 20 and the brace that comes where a semicolon is missing is
    // column 22, hence 2:22 below.
    folder.Write("Scripting/b.kx", "class Broken {\n  int F() { return 1 }\n}\n");
    folder.Write("Scripting/C.kx",
                 "class SAME { int F() { return 2; } } class Next { int F() { return 3; } }");
    folder.Write("Scripting/D.kx", "");
    // The first line has 14 bytes and the padding 5 * 1024 * 1024 = 5242880, together the 5242894
    // in the expected message. The class itself would parse, so only the size keeps it out.
    folder.Write("Scripting/E.kx", "class Big { }\n" + std::string(5 * 1024 * 1024, ' '));
    folder.Write("Scripting/F.kx", "class Lex { int F() { return 1 # 2; } }");
    folder.Write("Scripting/Notes.txt", "class Ignored { }");
    LogCapture capture;
    auto system = Load(capture);
    EXPECT_TRUE(capture.Contains("Grammar loaded succesfully"));
    // Same from A.kx and Next from C.kx. SAME clashes with Same because class names ignore case,
    // but the clash drops only that class and not the rest of its file.
    EXPECT_EQ(system->classes.size(), 2u);
    EXPECT_EQ(system->classes.count(u"Broken"), 0u);
    EXPECT_EQ(system->classes.count(u"Big"), 0u);
    EXPECT_EQ(Run(*system, u"same", u"F"), 1); // the first compiled wins
    EXPECT_EQ(Run(*system, u"Next", u"F"), 3);
    // The lambda after the check runs only when the check fails; it then lists the log lines that
    // name a source.
    EXPECT_TRUE(capture.Contains("Scripting\\b.kx: 2:22: unexpected '}'; expected: ")) << [&] {
        std::string lines;
        for (const WString& line : capture.lines) {
            lines += line.find(u".kx") != WString::npos ? win32::ToUtf8(line) + "\n" : "";
        }
        return lines;
    }();
    EXPECT_TRUE(capture.Contains("Script class SAME is compiled twice; the first one stays"));
    EXPECT_TRUE(capture.Contains("Scripting\\D.kx: the source is empty; not compiled"));
    EXPECT_TRUE(capture.Contains("Scripting\\E.kx: 5242894 bytes, over the 4194304 a source may have"));
    EXPECT_TRUE(capture.Contains("Scripting\\F.kx: 1:"));
    EXPECT_TRUE(capture.Contains("Compiling class Next"));
}

TEST_F(ScriptFolderTest, ASourceThatNoProviderOpensIsLogged) {
    WriteGrammar();
    ScriptLoader loader;
    LogCapture capture;
    // The grammar loads properly here, so the failure below is due to the absent source and not to
    // the loader.
    LoadGrammar(loader, u"Misc\\kx.cgt");
    std::vector<ScriptClass*> classes;
    EXPECT_EQ(CompileScriptFile(loader, classes, u"Scripting\\Missing.kx"), 0);
    EXPECT_TRUE(classes.empty());
    EXPECT_TRUE(capture.Contains("Error loading Scripting\\Missing.kx"));
}

// Adds a ScriptHost and two sources to the folder fixture. SetUp only writes files; the host loads
// them on its first Run or on Load.
class ScriptHostTest : public ScriptFolderTest {
protected:
    void SetUp() override {
        ScriptFolderTest::SetUp();
        WriteGrammar();
        folder.Write("Scripting/Maths.kx", "class Maths { int Add(int a, int b) { return a + b; }\n"
                                           "  int Spin() { while (1 == 1) { } return 0; } }\n");
        // Logs 3, 2 and 1 with a 500 ms sleep after each, then 0, so a full run needs three wakes.
        folder.Write("Scripting/Demo.kx", "class Demo { int Main() { int n = 3; while (n > 0) { Debug(n);\n"
                                          "  Sleep(500); n--; } Debug(0); return 0; } }\n");
    }
    void TearDown() override {
        // Unloading takes the host out of Engine.frameListeners, which outlives the test;
        // otherwise the engine would keep a pointer to a destroyed host.
        host.Unload();
        ScriptFolderTest::TearDown();
    }
    // Frames as the engine tells its listeners after a module's update.
    void Frames(int count, float dt) {
        for (int i = 0; i < count; ++i) {
            // Indexed, with the size read again each pass, so a listener that changes the list in
            // OnFrame invalidates no iterator.
            for (std::size_t l = 0; l < Engine.frameListeners.size(); ++l) {
                Engine.frameListeners[l]->OnFrame(dt);
            }
        }
    }
    ScriptHost host;
};

TEST_F(ScriptHostTest, RunReportsResultsAndRefusals) {
    LogCapture capture;
    EXPECT_FALSE(host.Loaded());
    host.Run(u"Maths Add 2 40");
    EXPECT_TRUE(host.Loaded());
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Add: 42"));
    host.Run(u"maths add -2 -40");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Add: -42"));
    // Both runs, spelled with different case, share one instance of the class.
    EXPECT_EQ(host.instances.size(), 1u);
    host.Run(u"Nothing Main");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN: no script class Nothing"));
    host.Run(u"Maths Sub 1");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Sub: no such method"));
    host.Run(u"Maths Add 1");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Add: takes 2 arguments, 1 given"));
    host.Run(u"Maths Add 1 x");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Add: the argument x is not an integer"));
    host.Run(u"Maths");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN <Class> <Method> [integers]"));
    // Spin never returns by itself; the step limit turns it into a failed run. The Add that
    // follows shows that the host still works after the failure.
    ConsoleVariables.Set(u"ScriptStepLimit", u"100000");
    host.Run(u"Maths Spin");
    ConsoleVariables.Set(u"ScriptStepLimit", u"");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Spin: failed"));
    host.Run(u"Maths Add 1 1");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Maths.Add: 2"));
}

TEST_F(ScriptHostTest, ASleepingScriptResumesOverFramesAndStopDropsIt) {
    LogCapture capture;
    host.Run(u"Demo Main");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Demo.Main: sleeping"));
    EXPECT_TRUE(capture.Contains("Debug (3)"));
    EXPECT_EQ(host.system->scheduler->SleepingCount(), 1u);
    // The first sleep ends after about 0.5 s and logs 2. The next one starts at that wake and ends
    // near 1.0 s, so 1 cannot be logged yet.
    Frames(12, 0.05f); // 0.6 s
    EXPECT_TRUE(capture.Contains("Debug (2)"));
    EXPECT_FALSE(capture.Contains("Debug (1)"));
    // Another 1.5 s makes 2.1 s in all, enough for the three sleeps of 0.5 s even if each wakes a
    // frame late.
    Frames(30, 0.05f);
    EXPECT_TRUE(capture.Contains("Debug (0)"));
    EXPECT_EQ(host.system->scheduler->SleepingCount(), 0u);

    host.Run(u"Demo Main");
    EXPECT_EQ(host.system->scheduler->SleepingCount(), 1u);
    host.Stop();
    EXPECT_EQ(host.system->scheduler->SleepingCount(), 0u);
    EXPECT_TRUE(host.instances.empty());
    EXPECT_TRUE(capture.Contains("SCRIPTSTOP: 1 sleeping scripts dropped"));
    // Goes well past the 0.5 s at which the dropped script would have woken; its instance is gone,
    // so nothing may resume.
    Frames(30, 0.05f);
}

TEST_F(ScriptHostTest, LoadTwiceKeepsOneListenerAndNewSources) {
    LogCapture capture;
    host.Load();
    host.Run(u"Demo Main");
    // Loading again while Demo sleeps must drop its instance and its context, and must not
    // register the host twice, or each frame would reach it twice.
    host.Load();
    EXPECT_EQ(std::count(Engine.frameListeners.begin(), Engine.frameListeners.end(), &host), 1);
    EXPECT_TRUE(host.instances.empty());
    EXPECT_EQ(host.system->scheduler->SleepingCount(), 0u);
    // Written after two loads, so only the third can find it.
    folder.Write("Scripting/Extra.kx", "class Extra { int F() { return 9; } }");
    host.Load();
    host.Run(u"Extra F");
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Extra.F: 9"));
    host.Info();
    // The number after each method name is its parameter count.
    EXPECT_TRUE(capture.Contains("Script class Maths: Add/2, Spin/0"));
    host.Unload();
    EXPECT_EQ(std::count(Engine.frameListeners.begin(), Engine.frameListeners.end(), &host), 0);
}

} // namespace
