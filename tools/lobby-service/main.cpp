// karvantis-lobby: the local lobby service, until it is stopped.
//   karvantis-lobby [--data DIR] [--port N] [--web-port N] [--address A] [--magic TEXT]
//   karvantis-lobby keygen FILE                          an update key pair; prints the public key
//   karvantis-lobby sign KEY FILE MAINVER SPECIALVER     prints the Updates.txt line of FILE
#include "tools/lobby-service/LobbyService.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Runs the lobby service from the command line, or one of two short jobs for update keys. main
// checks for keygen and sign first, by argument count and word, and otherwise reads option and
// value pairs into the settings and starts the service. From then on the main thread just waits
// for stopping, which the signal handler sets, and then stops the service. The exit code is 0 for
// success, 1 for a failed action and 2 for bad arguments.
volatile std::sig_atomic_t stopping = 0;
void OnSignal(int) {
    stopping = 1;
}

// strtol has to use up the whole text, so "80x" and "" fail. out is written even then, so it
// counts only after a true result.
bool Number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && out >= low && out <= high;
}

int Usage() {
    std::fprintf(
        stderr, "usage: karvantis-lobby [--data DIR] [--port N] [--web-port N] [--address A] [--magic TEXT]\n"
                "       karvantis-lobby keygen FILE\n"
                "       karvantis-lobby sign KEY FILE MAINVER SPECIALVER\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) {
        std::string publicKey;
        if (!lobby::MakeUpdateKey(argv[2], publicKey)) {
            std::fprintf(stderr, "karvantis-lobby: cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("%s\n", publicKey.c_str());
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "sign") == 0) {
        long mainVer = 0, specialVer = 0;
        if (!Number(argv[4], 0, 0x7FFFFFFF, mainVer) || !Number(argv[5], -1, 0x7FFFFFFF, specialVer)) {
            return Usage();
        }
        std::string line, error;
        if (!lobby::SignUpdate(argv[2], argv[3], static_cast<int>(mainVer), static_cast<int>(specialVer),
                               line, error)) {
            std::fprintf(stderr, "karvantis-lobby: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", line.c_str());
        return 0;
    }
    lobby::LobbySettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        long value = 0;
        // Options come in pairs, so a lone last word, such as keygen without its FILE, ends in the
        // usage text.
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* next = argv[++i];
        if (option == "--data") {
            settings.dataFolder = next;
        } else if (option == "--address") {
            settings.address = next;
        } else if (option == "--magic") {
            settings.magic = next;
        } else if (option == "--port" && Number(next, 0, 65535, value)) {
            settings.port = static_cast<std::uint16_t>(value);
        } else if (option == "--web-port" && Number(next, 0, 65535, value)) {
            settings.webPort = static_cast<std::uint16_t>(value);
        } else {
            // A number out of range lands here too: with "--port 70000" Number returns false, no
            // later branch fits and the usage is printed.
            return Usage();
        }
    }
    lobby::LobbyService service(settings);
    if (!service.Start()) {
        std::fprintf(stderr, "karvantis-lobby: %s\n", service.Error().c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The handler does no more than set the flag, so a stop is noticed at the next wake-up, within
    // about 100 ms.
    while (stopping == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    service.Stop();
    return 0;
}
