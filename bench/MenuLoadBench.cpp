// Benchmark of menu loading: the name id of a one-letter name (hashed for every element and every
// menu-function send) against counting seeds for it, then two menu files of 1,000 elements loaded
// without the cache: a panel holding 999 text buttons, each with its own property elements, and
// 1,000 panels nested in each other (the loader keeps the first 256 levels).
// The last line: hash_us, search_ms, flat_ms and nested_ms. Not run by CTest.
// Usage: menu_load_bench [rounds]

#include "core/NameId.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/TempFolder.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

// The fastest of the rounds, in milliseconds.
double LoadTime(const char16_t* name, int rounds) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        const MenuItemList items = LoadMenuItems(name, false, VarTree());
        best = std::min(best, Milliseconds(Clock::now() - start));
        if (items.empty()) {
            std::printf("%s made no items\n", ToNarrow(name).c_str());
        }
        FreeMenus();
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    RunMenuFirstUseHooks();

    const int hashes = 10000;
    NameId sum = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < hashes; ++i) {
        const char name[2] = {static_cast<char>('a' + i % 26), 0};
        sum += HashName(name);
    }
    const double hashUs = Milliseconds(Clock::now() - start) * 1000.0 / hashes;
    std::printf("HashName of a one-letter name: %.3f us (sum %08X)\n", hashUs, sum);
    // The same id by counting seeds up from 0, as the name id is defined.
    const Clock::time_point searchStart = Clock::now();
    NameId searched = 0;
    for (std::uint32_t seed = 0;; ++seed) {
        searched = HashNameWithSeed(seed, "a", 1);
        if (static_cast<std::int32_t>(searched) >= 1) {
            break;
        }
    }
    const double searchMs = Milliseconds(Clock::now() - searchStart);
    std::printf("Counting seeds for \"a\": %.2f ms (%s id)\n", searchMs,
                searched == HashName("a") ? "the same" : "a different");

    TempFolder folder;
    auto* provider = new FolderProvider(folder.Prefix());
    FileProviders.insert(FileProviders.begin(), provider);
    folder.Write("Menu/Flat.kxMenu",
                 "<kxPanel>" +
                     Repeat("<kxTextButton><Pos x=\"1\" y=\"2\"/><Size x=\"100\" y=\"20\"/>"
                            "<Text Func=\"kxTextKey\" TextKey=\"1\"/><Clicked Func=\"kxPopLinkFunc\"/>"
                            "</kxTextButton>",
                            999) +
                     "</kxPanel>");
    folder.Write("Menu/Nested.kxMenu",
                 Repeat("<kxPanel><Size x=\"10\" y=\"10\"/>", 1000) + Repeat("</kxPanel>", 1000));
    const double flatMs = LoadTime(u"Flat.kxMenu", rounds);
    std::printf("1,000 items in one panel (5,000 elements with their properties): %.2f ms\n", flatMs);
    const double nestedMs = LoadTime(u"Nested.kxMenu", rounds);
    std::printf("1,000 panels nested (256 kept): %.2f ms\n", nestedMs);
    std::printf("hash_us %.3f search_ms %.2f flat_ms %.2f nested_ms %.2f\n", hashUs, searchMs, flatMs,
                nestedMs);

    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    return 0;
}
