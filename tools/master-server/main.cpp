// karvantis-master: the master server on 127.0.0.1, until it is stopped.
//   karvantis-master [PORT]   (default 80; 0 takes a free port)
#include "tools/master-server/MasterServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
volatile std::sig_atomic_t stopping = 0;
// Only sets the flag, since little else is allowed in a signal handler; main does the actual
// stopping.
void OnSignal(int) {
    stopping = 1;
}
} // namespace

int main(int argc, char** argv) {
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 80;
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "karvantis-master: bad port %s\n", argv[1]);
        return 2;
    }
    master::MasterServer server(static_cast<std::uint16_t>(port));
    if (!server.Start()) {
        std::fprintf(stderr, "karvantis-master: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("karvantis-master listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    // Output to a pipe is buffered, so without the flush a parent process might not see the chosen
    // port while the server runs.
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (stopping == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.Stop();
    return 0;
}
