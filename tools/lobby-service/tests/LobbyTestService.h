#pragma once
// Test support: the lobby service on free loopback ports over a fresh data folder of its own, quiet and
// with cheap password hashes, for as long as the object lives.

#include "tools/lobby-service/LobbyService.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace lobbytest {

class TestService {
public:
    // `name` names the data folder below the temp folder; `rsaBits` the login keys' size; `adjust` changes
    // the settings last.
    explicit TestService(const std::string& name, int rsaBits = 2048,
                         const std::function<void(lobby::LobbySettings&)>& adjust = {})
        : folder(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        lobby::LobbySettings settings;
        settings.dataFolder = folder.string();
        settings.port = 0;
        settings.webPort = 0;
        settings.hashIterations = 1000;
        settings.rsaBits = rsaBits;
        settings.log = [](const std::string&) {};
        if (adjust) {
            adjust(settings);
        }
        service = std::make_unique<lobby::LobbyService>(settings);
        started = service->Start();
    }
    ~TestService() {
        service.reset();
        std::filesystem::remove_all(folder);
    }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    std::filesystem::path folder;
    std::unique_ptr<lobby::LobbyService> service;
    bool started = false;
};

} // namespace lobbytest
