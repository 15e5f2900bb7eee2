#pragma once
// Test support: a fresh folder below /tmp, removed with everything in it when the object goes.

#include "core/EngineString.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/kx-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder as an engine path prefix ending in '\'.
    WString Prefix() const { return WidenString(path.c_str()) + u"\\"; }

    // Writes a file below the folder (a relative Linux path, folders created).
    void Write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path file = std::filesystem::path(path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // The bytes of a file below the folder; empty when it does not exist.
    std::string Read(const std::string& relative) const {
        std::ifstream in(std::filesystem::path(path) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::path(path) / relative);
    }

    std::string path;
};
