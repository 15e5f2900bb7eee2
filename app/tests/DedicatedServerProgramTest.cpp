// The built program as the dedicated server under a pretended service manager: Server.cfg's start-up,
// the ready report, a blocked client, a kicked join, and the end on SIGTERM.

#include "app/tests/NotifySocket.h"
#include "app/tests/ProgramProcess.h"
#include "core/tests/TempFolder.h"
#include "game/MPPayloads.h"
#include "platform/winsock/WinSock.h"
#include "tools/lobby-service/LobbyService.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Each test writes an edited copy of Server.cfg into a fresh temporary folder, spawns the program
// there as a child process and then judges it from outside: by the text in its output files, the
// messages on the notify socket, what happens to TCP connections and the exit status. Nothing is
// shared in memory with the child, so every expectation about its progress is polled with a time
// limit. The order matters: the configuration and the notify socket have to exist before the
// spawn, and start-up has to be seen in the output before the tests connect or send the signal.
extern char** environ;

namespace {

using program_process::Clock;
using program_process::ReadWholeFile;
using program_process::SecondsSince;

// Winsock for the test's own TCP sockets (AF_INET and SOCK_STREAM are the socket header's, of the same
// values).
struct WinsockSession {
    // Winsock calls are only valid between start-up and clean-up, so each test declares its
    // session first; being destroyed last, it outlasts the sockets used in the test.
    WinsockSession() {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { winsock::WSACleanup(); }
};

winsock::sockaddr_in Loopback(int port) {
    winsock::sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = winsock::htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
    return address;
}

// A TCP port nobody listens on now.
int FreePort() {
    // Binding to port 0 lets the system pick an unused port, getsockname reads back which one, and
    // closing the socket releases it so that the server can bind it.
    const winsock::SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    winsock::sockaddr_in address = Loopback(0);
    winsock::bind(s, reinterpret_cast<winsock::sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    winsock::getsockname(s, reinterpret_cast<winsock::sockaddr*>(&address), &length);
    winsock::closesocket(s);
    return winsock::ntohs(address.sin_port);
}

// The server program in `folder`, its output in Program.out there; killed when the object goes.
class ServerProgram {
public:
    // Builds the child's arguments, environment and file setup, then spawns it. Failure is not
    // thrown: pid stays -1, which the tests check straight after construction.
    ServerProgram(const std::string& folder, const std::string& notifyPath) : folder(folder) {
        std::vector<std::string> arguments = {KX_PROGRAM_PATH, "Server.cfg", "Service=KxServerTest"};
        std::vector<char*> argv;
        for (std::string& a : arguments) {
            // argv holds pointers into the strings of `arguments`, so that vector must stay alive
            // and unchanged until the spawn.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const auto manager =
            ServiceManagerEnvironment("dedicated-test", notifyPath, folder + "/KxServerTest.state");
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // An inherited variable is dropped when the manager sets the same name, so the child
            // sees one value for it. The "=" in the prefix keeps a longer name that merely begins
            // the same: NAME= does not match NAME_2=x.
            if (std::none_of(manager.begin(), manager.end(), [&](const auto& variable) {
                    return entry.rfind(variable.first + "=", 0) == 0;
                })) {
                environment.push_back(entry);
            }
        }
        for (const auto& [name, value] : manager) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        // The pointers are taken only once `environment` is complete, since a later push_back
        // could move the strings and leave them dangling.
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order added. The folder change makes the relative
        // Server.cfg argument resolve inside the test's folder.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (folder + "/Program.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Added after the open of descriptor 1, so standard error shares the same file and offset
        // and both streams land in Program.out.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number rather than -1, so anything but zero is a failure.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServerProgram() {
        // After a successful WaitForExit pid is -1 and nothing is signalled, since a reaped pid
        // may already belong to another process. Otherwise the wait after the kill reaps the
        // child.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    // Waits up to `seconds` for the process to end.
    bool WaitForExit(double seconds) {
        const auto start = Clock::now();
        while (pid > 0) {
            // WNOHANG makes waitpid return 0 while the child still runs. The check comes before
            // the time limit, so even a limit of zero looks once.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            if (SecondsSince(start) >= seconds) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string folder;
    pid_t pid = -1;
    // The raw waitpid status, to be read with WIFEXITED and WEXITSTATUS. The initial -1 does not
    // count as a normal exit.
    int status = -1;
};

// Checks every 10 ms until the condition holds, at most `seconds`.
bool WaitUntil(double seconds, const std::function<bool()>& condition) {
    // The condition is tested before the clock, so it runs at least once, and once more after the
    // last sleep before the wait gives up.
    const auto start = Clock::now();
    while (!condition()) {
        if (SecondsSince(start) >= seconds) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A TCP connection to the server; true when the server closed it within the wait.
bool ClosedByServer(int port, const std::string& bytes) {
    // A failed connection gives false, so a server that isn't listening is not mistaken for one
    // that closed the connection.
    const winsock::SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    winsock::sockaddr_in address = Loopback(port);
    if (winsock::connect(s, reinterpret_cast<winsock::sockaddr*>(&address), sizeof address) != 0) {
        winsock::closesocket(s);
        return false;
    }
    if (!bytes.empty()) {
        winsock::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    }
    bool closed = false;
    const auto start = Clock::now();
    while (!closed && SecondsSince(start) < 10.0) {
        // select overwrites the set with the sockets that are ready, so it is rebuilt on each
        // pass. Each wait lasts at most 50 ms, within 10 seconds overall.
        winsock::fd_set ready;
        winsock::FD_ZERO(&ready);
        winsock::FD_SET(s, &ready);
        winsock::timeval wait{0, 50000};
        if (winsock::select(0, &ready, nullptr, nullptr, &wait) == 1) {
            char buffer[256];
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed. Received data is discarded and the loop goes on.
            closed = winsock::recv(s, buffer, sizeof buffer, 0) <= 0;
        }
    }
    winsock::closesocket(s);
    return closed;
}

// A join message with a zero-filled payload. The header's length field counts 12 bytes on top of
// the payload, so a payload of 647 is announced as 659.
std::string JoinFrame(std::size_t payloadSize) {
    const std::string payload(payloadSize, '\0');
    const NetMessageHeader header{0, kxJoinGameMessageName.id, static_cast<std::uint32_t>(12 + payloadSize)};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// The data folder's Server.cfg with each line `from` (which must be there) replaced by `to`; empty when
// one is missing.
std::string EditedServerScript(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string script = ReadWholeFile(std::string(KX_DATA_DIR) + "/Server.cfg");
    for (const auto& [from, to] : edits) {
        // Only the first occurrence is replaced, and edits apply in turn, so a later one searches
        // the text already changed.
        const std::size_t at = script.find(from);
        if (at == std::string::npos) {
            // ADD_FAILURE records the failure without leaving the test; the empty result is what
            // makes the caller's assertion stop it.
            ADD_FAILURE() << "Server.cfg has no " << from;
            return std::string();
        }
        script.replace(at, from.size(), to);
    }
    return script;
}

// One pass of the test: the value given to IPFilter and the output line that must confirm it.
struct FilterRun {
    const char* filter;
    const char* filterLine;
};

TEST(DedicatedServerProgram, RunsAsAServiceFiltersKicksAndEndsOnSigterm) {
    WinsockSession session;
    for (const FilterRun& run : {FilterRun{"1", "Vox based IP filtering is enabled"},
                                 FilterRun{"0", "Vox based IP filtering is DISABLED"}}) {
        SCOPED_TRACE(run.filter);
        TempFolder folder;
        const int port = FreePort();
        const std::string script =
            EditedServerScript({{"VAR ListenPort 1055", "VAR ListenPort " + std::to_string(port)},
                                {"VAR IPFilter 1", std::string("VAR IPFilter ") + run.filter},
                                {"VAR AllowUDP 1", "VAR AllowUDP 0"}});
        ASSERT_FALSE(script.empty());
        folder.Write("Server.cfg", script);
        NotifySocket notify(folder.path + "/notify");
        // Declared after the folder and the notify socket, so the child is killed before either of
        // them goes.
        ServerProgram program(folder.path, notify.path);
        ASSERT_GT(program.pid, 0);
        const auto output = [&] { return folder.Read("Program.out"); };
        ASSERT_TRUE(WaitUntil(60.0, [&] {
            return output().find("Initial memory footprint") != std::string::npos;
        })) << output();
        const std::string started = output();
        std::size_t at = 0;
        for (const std::string& line : std::vector<std::string>{
                 "Build 9", "Creating 2 worker threads", "Scanning for maps...", "Scanning for scripts...",
                 "Starting server...", "Listening port = TCP " + std::to_string(port),
                 std::string(run.filterLine), "Listen server activated", "Initial memory footprint"}) {
            // Each search starts where the previous line was found, which checks the order too. A
            // missing line leaves the position alone, so the rest are still tested.
            const std::size_t found = started.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << started;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_TRUE(WaitUntil(10.0, [&] { return notify.Messages().find("READY=1") != std::string::npos; }))
            << notify.all;
        if (std::string(run.filter) == "1") {
            // Nothing is sent here, so the close can't be an answer to a message.
            EXPECT_TRUE(ClosedByServer(port, {}));
            EXPECT_TRUE(WaitUntil(5.0, [&] {
                return folder.Read("Ip.log").find("Blocking incoming connection from 127.0.0.1") !=
                       std::string::npos;
            })) << folder.Read("Ip.log");
        } else {
            EXPECT_TRUE(ClosedByServer(port, JoinFrame(647)));
            EXPECT_TRUE(WaitUntil(5.0, [&] {
                return output().find("Reason: Packet size not matching") != std::string::npos;
            })) << output();
        }
        ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
        EXPECT_TRUE(program.WaitForExit(10.0)) << output();
        // Tells a normal exit from death by the signal itself, which is what SIGTERM does to a
        // process that doesn't handle it.
        EXPECT_TRUE(WIFEXITED(program.status));
        EXPECT_EQ(WEXITSTATUS(program.status), 0) << output();
    }
}

// The dedicated server with the lobby service on loopback, as tools/run-lobby makes it: the service's
// data folder Online\ beside Server.cfg holds the keys and the game server's login, which Server.cfg
// reads; the server logs in (its password nowhere in its output) and reports "Server online".
TEST(DedicatedServerProgram, GoesOnlineWithTheLobbyServiceFiles) {
    WinsockSession session;
    TempFolder folder;
    lobby::LobbySettings settings;
    settings.dataFolder = folder.path + "/Online";
    settings.port = 0;
    settings.webPort = 0;
    settings.hashIterations = 1000;
    // The log text and its lock are declared before the service because its callback refers to
    // both; they are destroyed after it.
    std::string serviceLog;
    std::mutex logLock;
    settings.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(logLock);
        serviceLog += line + "\n";
    };
    lobby::LobbyService service(settings);
    // The service is started before the script is edited, because its port was requested as 0 and
    // the real number is read from Port().
    ASSERT_TRUE(service.Start()) << service.Error();
    const std::string script =
        EditedServerScript({{"VAR ListenPort 1055", "VAR ListenPort " + std::to_string(FreePort())},
                            {"VAR VOX_PORT0 34700", "VAR VOX_PORT0 " + std::to_string(service.Port())},
                            {"VAR AllowUDP 1", "VAR AllowUDP 0"}});
    ASSERT_FALSE(script.empty());
    folder.Write("Server.cfg", script);
    NotifySocket notify(folder.path + "/notify");
    ServerProgram program(folder.path, notify.path);
    ASSERT_GT(program.pid, 0);
    const auto output = [&] { return folder.Read("Program.out"); };
    ASSERT_TRUE(WaitUntil(60.0, [&] { return output().find("Server online") != std::string::npos; }))
        << output();
    EXPECT_NE(output().find("Dedicated server online"), std::string::npos);
    {
        // The lock is held only for this block, so the callback can append again while the server
        // shuts down.
        std::lock_guard<std::mutex> guard(logLock);
        EXPECT_NE(serviceLog.find("Game server Server logged in from 127.0.0.1"), std::string::npos)
            << serviceLog;
    }
    const std::string login = ReadWholeFile(folder.path + "/Online/ServerLogin.cfg");
    const std::size_t at = login.find("VOX_PASSWORD ");
    ASSERT_NE(at, std::string::npos);
    // "VOX_PASSWORD " is 13 characters long, so the value starts at `at` + 13 and runs to the line
    // end. With `at` 20 and the line end at 45 it has 12 characters.
    const std::string password = login.substr(at + 13, login.find_first_of("\r\n", at) - at - 13);
    ASSERT_GE(password.size(), 8u);
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    EXPECT_TRUE(program.WaitForExit(5.0)) << output();
    // Searched after the wait for the exit, so that output written during shutdown is covered as
    // well.
    EXPECT_EQ(output().find(password), std::string::npos);
}

} // namespace
