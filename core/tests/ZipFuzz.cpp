// Fuzz target: a data archive mounted from the current folder and every entry read, with the password
// and without it.
#include "core/VarTree.h"
#include "core/files/ZipArchiveProvider.h"
#include "core/tests/ZipTestArchive.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

// The archive is written to a folder of its own beside the program, not in the shared temporary folder:
// opening a file lists each folder of its path, and one that other programs keep changing is listed
// again for every input.
void FuzzInit() {
    std::error_code error;
    fs::path beside = fs::read_symlink("/proc/self/exe", error).parent_path();
    std::string pattern = ((error ? fs::temp_directory_path() : beside) / "kxzipfuzzXXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        static const std::string folder = pattern;
        fs::current_path(folder);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
    }
    ConsoleVariables.Set(u"ArchivePassword", WidenString(TEST_PASSWORD), true);
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    std::ofstream("Fuzz.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    ZipArchiveProvider provider({u"Fuzz.zip"});
    char buffer[4096];
    int opened = 0;
    for (const auto& [name, record] : provider.entries) {
        if (++opened > 16) {
            break;
        }
        std::unique_ptr<ReadStream> stream(provider.Open(name));
        if (!stream) {
            continue;
        }
        for (int chunk = 0; chunk < 8 && stream->Read(buffer, sizeof buffer) > 0; ++chunk) {
        }
        stream->Seek(1, ReadStream::SEEK_FROM_START);
        stream->Read(buffer, 16);
    }
    std::vector<WString> list;
    provider.FindFiles(list, u"*.*", true, true);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    const fs::path path = fs::temp_directory_path() / "kxzipseed.zip";
    const std::vector<std::vector<TestEntry>> archives = {
        {{"Menu\\Main.kxMenu", "<menu/>", true, true}, {"Readme.txt", "plain", false, false}},
        {{"Stored.txt", "stored and locked", true, false}, {"Folder\\", "", false, false, 0x10}},
        {{"Packed.txt", std::string(300, 'a'), false, true}},
    };
    for (std::size_t i = 0; i < archives.size(); ++i) {
        fs::remove(path);
        WriteArchive(path, archives[i]);
        std::ifstream in(path, std::ios::binary);
        seeds.push_back({"archive" + std::to_string(i) + ".zip",
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    fs::remove(path);
}
