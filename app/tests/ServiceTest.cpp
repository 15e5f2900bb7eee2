/*
 * Checks how a service is installed, run and removed when its record is a unit file plus a state
 * file in a folder. The fixture points the console variables at a temporary folder, and the tests
 * then read back the files and the captured log lines. The last test runs a service inside the
 * test process, with a socket in place of the service manager, and stops it with a real SIGTERM.
 */
#include "core/Service.h"

#include "app/tests/NotifySocket.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "platform/win32/Files.h"
#include "platform/win32/Service.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class ServiceRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is set here; the folder itself is not created, which lets a test take its
        // absence as proof that nothing was written.
        units = folder.path + "/units";
        ConsoleVariables.Set(u"ServiceUnitFolder", WidenString(units.c_str()));
        ConsoleVariables.Set(u"ServiceName", u"KxGame");
    }
    void TearDown() override {
        // Console variables outlive the fixture, so they are reset to keep this folder and name
        // out of later tests.
        ConsoleVariables.Set(u"ServiceUnitFolder", u"");
        ConsoleVariables.Set(u"ServiceName", u"");
    }

    std::string Unit(const std::string& name = "KxGame") const {
        return folder.Read("units/" + name + ".service");
    }

    TempFolder folder;
    std::string units;
};

TEST_F(ServiceRecord, InstallWritesAUnitWithTheQuotedCommandLine) {
    LogCapture capture;
    InstallService();
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(capture.Contains(u"Service installed succesfully at " + WidenString(program.c_str())));
    std::string unit = Unit();
    // The newlines on both sides make the search match a whole line, so an extra argument before
    // or after these would fail it.
    EXPECT_NE(
        unit.find("\nExecStart=\"" + program + "\" \"ForcePath=1\" \"Server.cfg\" \"Service=KxGame\"\n"),
        std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nEnvironment=\"KX_SERVICE_STATE=" + units + "/KxGame.state\"\n"),
              std::string::npos);
    EXPECT_NE(unit.find("\n[Install]\n"), std::string::npos);

    InstallService();
    EXPECT_TRUE(capture.Contains("Service already exitst"));
}

TEST_F(ServiceRecord, NamesThatAreNotPlainAreRefused) {
    for (const char16_t* name : {u"", u"a b", u"../x", u"x/y", u"a\"b", u"a;b", u"x\ny", u"n\u00e4me"}) {
        ConsoleVariables.Set(u"ServiceName", name);
        LogCapture capture;
        InstallService();
        UninstallService();
        EXPECT_TRUE(capture.Contains("refused")) << ToNarrow(name);
        // Two lines for the two calls: neither installing nor uninstalling may log anything beyond
        // the refusals.
        EXPECT_EQ(capture.lines.size(), 2u) << ToNarrow(name);
    }
    EXPECT_FALSE(folder.Exists("units"));
    EXPECT_TRUE(IsPlainServiceName(u"Kx-Game_2.test"));
}

TEST_F(ServiceRecord, FolderNamesAreEscapedInTheUnit) {
    units = folder.path + "/odd \"$HOME\" 100%";
    ConsoleVariables.Set(u"ServiceUnitFolder", WidenString(units.c_str()));
    InstallService();
    std::string unit = folder.Read("odd \"$HOME\" 100%/KxGame.service");
    // In an Environment line quotes gain a backslash and the percent sign is doubled, but the
    // dollar sign stays single. ExecStart differs: there $HOME is written as $$HOME.
    EXPECT_NE(unit.find("\nEnvironment=\"KX_SERVICE_STATE=" + folder.path +
                        "/odd \\\"$HOME\\\" 100%%/KxGame.state\"\n"),
              std::string::npos)
        << unit;

    ConsoleVariables.Set(u"ServiceUnitFolder", WidenString((folder.path + "/line\nbreak").c_str()));
    LogCapture capture;
    InstallService();
    // 87 is ERROR_INVALID_PARAMETER: a line break in the folder's name would split the Environment
    // line, and the install fails instead.
    EXPECT_TRUE(capture.Contains("Service failed installing. ErrorCode 87"));
}

TEST_F(ServiceRecord, CommandLineTokensCannotChangeTheExecLine) {
    const WString unitFolder = WidenString(units.c_str());
    // The unit folder travels in the database name argument. Going to the manager directly lets
    // the test choose the command line, which InstallService takes no argument for.
    win32::SC_HANDLE manager =
        win32::OpenSCManagerW(nullptr, unitFolder.c_str(), win32::SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    auto create = [&](const char16_t* name, const char16_t* commandLine) {
        win32::SC_HANDLE service = win32::CreateServiceW(
            manager, name, nullptr, win32::SERVICE_ALL_ACCESS, win32::SERVICE_WIN32_OWN_PROCESS,
            win32::SERVICE_DEMAND_START, win32::SERVICE_ERROR_IGNORE, commandLine, nullptr, nullptr, nullptr,
            nullptr, nullptr);
        // The handle is closed only on success, so after a failed call GetLastError still gives
        // the error CreateServiceW left.
        const bool made = service != nullptr;
        if (made) {
            win32::CloseServiceHandle(service);
        }
        return made;
    };
    ASSERT_TRUE(create(u"Odd", u"\"/opt/my game\\run\" 100% $HOME;x \"\" a\\b"));
    // Each token is quoted anew, whether or not it came in quotes: 100% turns into "100%%", a\b
    // into "a\\b", and the empty token survives as "". The semicolon stays inside its token's
    // quotes and cannot separate commands.
    EXPECT_NE(Unit("Odd").find("\nExecStart=\"/opt/my game\\\\run\" \"100%%\" \"$$HOME;x\" \"\" "
                               "\"a\\\\b\"\n"),
              std::string::npos)
        << Unit("Odd");
    // A service started on demand gets no [Install] section, unlike the one InstallService
    // creates.
    EXPECT_EQ(Unit("Odd").find("[Install]"), std::string::npos);

    // In order: a quote never closed, a quote opening inside a token, text right after a closing
    // quote, a line break, and a line with no token at all.
    for (const char16_t* commandLine : {u"\"unclosed", u"run\"x\" y", u"\"run\"x", u"run\nrm", u" "}) {
        EXPECT_FALSE(create(u"Bad", commandLine)) << ToNarrow(commandLine);
        EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER) << ToNarrow(commandLine);
    }
    EXPECT_FALSE(folder.Exists("units/Bad.service"));
    win32::CloseServiceHandle(manager);
}

// The state file holds a process id and a state number, and both decide: removal is refused only
// if that process lives and the state is not stopped. The id 2147483000 lies above the highest one
// Linux hands out, so it cannot belong to a living process.
TEST_F(ServiceRecord, UninstallRemovesTheUnitUnlessTheServiceRuns) {
    InstallService();
    ASSERT_FALSE(Unit().empty());

    // A state file of a living process that reported "running".
    folder.Write("units/KxGame.state", std::to_string(getpid()) + " 4\n");
    {
        LogCapture capture;
        UninstallService();
        EXPECT_TRUE(capture.Contains("Service is still Running"));
        EXPECT_FALSE(Unit().empty());
    }
    // The same state left behind by a process that is gone counts as stopped.
    folder.Write("units/KxGame.state", "2147483000 4\n");
    {
        LogCapture capture;
        UninstallService();
        EXPECT_TRUE(capture.Contains("Service uninstalled succesfully"));
        EXPECT_FALSE(folder.Exists("units/KxGame.service"));
        EXPECT_FALSE(folder.Exists("units/KxGame.state"));
    }
    // Nothing left to remove: nothing happens.
    LogCapture capture;
    UninstallService();
    EXPECT_TRUE(capture.lines.empty());
}

// Set by the test before RunAsService, because the body takes no parameters and needs to know
// which thread to signal.
pthread_t dispatcherThread;
std::atomic<bool> sawRunning{false};

// The service's body: stands in for the main loop until the stop request clears the running bit.
int PretendApplication() {
    // The bit has to be set before the signal goes out; otherwise the loop below would end at once
    // without any stop request having arrived.
    Engine.engineFlags |= kxEngine::ENGINE_RUNNING;
    UninstallService(); // the running service is not removed
    // The signal is aimed at the thread that called RunAsService; one sent to the whole process
    // could be delivered to any thread that doesn't block it.
    pthread_kill(dispatcherThread, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Engine.engineFlags.load() & kxEngine::ENGINE_RUNNING) {
        // A stop request that gets lost ends the body with 1 after 20 seconds instead of hanging
        // the test run.
        if (std::chrono::steady_clock::now() > deadline) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

TEST_F(ServiceRecord, ServiceRunReportsItsStatesAndStopsOnSigterm) {
    InstallService();
    NotifySocket notify(folder.path + "/notify");
    // The state path equals the one the installed unit names, so UninstallService finds the state
    // this run reports.
    const auto environment = ServiceManagerEnvironment("test", notify.path, units + "/KxGame.state");
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    dispatcherThread = pthread_self();

    LogCapture capture;
    RunAsService(u"KxGame", PretendApplication);
    // The environment belongs to the whole process, so the variables are removed before any check
    // can fail and leave them to later tests.
    for (const auto& [name, value] : environment) {
        unsetenv(name.c_str());
    }

    EXPECT_TRUE(ServiceHasRun());
    EXPECT_EQ(ConsoleVariables.Get(u"ServiceName").value, u"KxGame");
    EXPECT_TRUE(capture.Contains("Service started"));
    // Logged by the UninstallService call inside PretendApplication, which met the service while
    // it ran.
    EXPECT_TRUE(capture.Contains("Service is still Running"));
    EXPECT_TRUE(capture.Contains("SERVICE_CONTROL_STOP"));
    EXPECT_FALSE(Engine.IsRunning());
    // Comparing the full text fixes the order and number of the reports: READY comes only with
    // Running, and Stop pending is reported twice before Stopped.
    EXPECT_EQ(notify.Messages(),
              "STATUS=Start pending|READY=1\nSTATUS=Running|STOPPING=1\nSTATUS=Stop pending|"
              "STOPPING=1\nSTATUS=Stop pending|STATUS=Stopped|");
    // The process id is this test's own and still alive, so it is state 1, stopped, that lets the
    // uninstall below succeed.
    EXPECT_EQ(folder.Read("units/KxGame.state"), std::to_string(getpid()) + " 1\n");

    // Stopped now: the record goes.
    LogCapture after;
    UninstallService();
    EXPECT_TRUE(after.Contains("Service uninstalled succesfully"));
}

} // namespace
