#pragma once
// Processes for the program tests: a child process with its own environment and a virtual X server
// (Xvfb) on a display of its own.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace program_process {

using Clock = std::chrono::steady_clock;

// Polling steps: short waits up to each step's deadline.
constexpr auto POLL = std::chrono::milliseconds(20);

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Pause() {
    std::this_thread::sleep_for(POLL);
}

// The environment with these entries replaced (or removed when the value is null).
inline std::vector<std::string> Environment(const std::vector<std::pair<std::string, const char*>>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : changes) {
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        }
        if (!replaced) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value != nullptr) {
            entries.push_back(name + "=" + value);
        }
    }
    return entries;
}

// A child process; killed and reaped when the object goes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // Starts `arguments` (the program found on PATH when it has no '/') in `folder` with `environment`;
    // its output goes to `outputFile` (or /dev/null), and `keepFd` becomes its descriptor 3.
    bool Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& folder = {}, const std::string& outputFile = {}, int keepFd = -1) {
        std::vector<std::string> argStrings = arguments;
        std::vector<char*> argv;
        for (std::string& a : argStrings) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envStrings = environment;
        std::vector<char*> envp;
        for (std::string& e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!folder.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string output = outputFile.empty() ? "/dev/null" : outputFile;
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keepFd >= 0) {
            // A descriptor duplicated onto itself keeps its close-on-exec flag: through a spare one.
            posix_spawn_file_actions_adddup2(&actions, keepFd, 9);
            posix_spawn_file_actions_adddup2(&actions, 9, 3);
        }
        const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            pid = -1;
        }
        return pid > 0;
    }

    // False once the process has ended; its exit status is then kept.
    bool Running() {
        if (pid <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            exitStatus = status;
            return false;
        }
        return true;
    }

    // Waits up to `seconds` for the process to end; false when it still runs.
    bool WaitForExit(double seconds) {
        const auto start = Clock::now();
        while (Running()) {
            if (SecondsSince(start) >= seconds) {
                return false;
            }
            Pause();
        }
        return true;
    }

    // Asks the process to end (SIGTERM), then kills it when it still runs after `seconds`.
    void Stop(double seconds) {
        if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
            WaitForExit(seconds);
        }
        Kill();
    }

    void Kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &exitStatus, 0);
            pid = -1;
        }
    }

    pid_t pid = -1;
    int exitStatus = -1;
};

// A virtual X server on a display number of its own; empty `display` when it could not start. Its
// output goes to a file of its own (`Output()`); it is ended with SIGTERM, so that it takes its lock
// file and socket with it.
class XServer {
public:
    XServer(int width, int height) : log(OutputName()) {
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // Without -noreset the server starts over when its last client leaves, and drops a client
        // that connects meanwhile: xdotool polling for a window while the program connects.
        server.Start({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                     Environment({}), {}, log, ready[1]);
        ::close(ready[1]);
        // The server writes its display number once it listens.
        std::string number;
        const auto start = Clock::now();
        while (SecondsSince(start) < 20.0 && number.find('\n') == std::string::npos) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (!server.Running()) {
                    break;
                }
                continue;
            }
            char buffer[16];
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(ready[0]);
        if (number.find('\n') != std::string::npos) {
            display = ":" + number.substr(0, number.find('\n'));
            accepting = WaitUntilAccepting(20.0);
        }
    }

    ~XServer() {
        server.Stop(5.0);
        ::unlink(log.c_str());
    }

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // What the server printed, whether it runs and whether a client got in: for failure messages.
    std::string Output() {
        std::string text = "X server " + display + (server.Running() ? " running" : " ended") +
                           (accepting ? ", took a client" : ", took no client") + "; its output:\n";
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        }
        return text;
    }

    Child server;
    std::string display;
    bool accepting = false;

private:
    static std::string OutputName() {
        static int count = 0;
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/kx-xvfb-" +
               std::to_string(::getpid()) + "-" + std::to_string(++count) + ".out";
    }

    // A client connects (xdotool reads the screen size) before the display is handed out.
    bool WaitUntilAccepting(double seconds) {
        const auto start = Clock::now();
        while (SecondsSince(start) < seconds && server.Running()) {
            Child client;
            if (client.Start({"xdotool", "getdisplaygeometry"},
                             Environment({{"DISPLAY", display.c_str()}})) &&
                client.WaitForExit(10.0) && WIFEXITED(client.exitStatus) &&
                WEXITSTATUS(client.exitStatus) == 0) {
                return true;
            }
            Pause();
        }
        return false;
    }

    std::string log;
};

} // namespace program_process
