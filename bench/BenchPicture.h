#pragma once
// The benchmarks' picture dump: with KX_BENCH_PICTURE set to a file prefix, each grabbed frame is
// written to "<prefix>-<tag>.raw" (a text line "width height", then the 32-bit pixels as the device
// gives them), so that two builds' pictures can be compared byte for byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void DumpBenchPicture(const std::vector<std::uint32_t>& pixels, int width, int height,
                             const std::string& tag) {
    const char* prefix = std::getenv("KX_BENCH_PICTURE");
    if (prefix == nullptr || *prefix == '\0' || pixels.empty()) {
        return;
    }
    const std::string name = std::string(prefix) + "-" + tag + ".raw";
    if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
        std::fprintf(file, "%d %d\n", width, height);
        std::fwrite(pixels.data(), sizeof(std::uint32_t), pixels.size(), file);
        std::fclose(file);
    }
}
