#pragma once
// Fuzz support: the run works in a temporary folder of its own (the traffic log goes to the current
// folder), removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace voxtest {

inline void WorkInTemporaryFolder(const char* prefix) {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::current_path(folder, error);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

} // namespace voxtest
