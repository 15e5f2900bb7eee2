// Fuzz target: a score board reply. The input is fed to the board's reply stream in two pieces (split at
// its first NUL byte, as two replies arrive), then the board's list is refilled from what it took.
#include "frontend/career/RaceFunctions.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <string>

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static kxPlayerScore* board = new kxPlayerScore();
    board->entries.clear();
    board->rank = 0;
    board->Reset();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(bytes.find('\0'), bytes.size());
    board->Parse(bytes.substr(0, split));
    if (split < bytes.size()) {
        board->Parse(bytes.substr(split + 1));
    }
    kxMenuItemUpdateItems none;
    board->OnUpdateItems(none);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"board", R"(<OnGetScores Rank="41"><Entry Name="a" Score="2000"/><Entry Name="b" )"
                              R"(Score="x"/></OnGetScores><OnAddScore><Ok/></OnAddScore>)"});
    seeds.push_back(
        {"split", std::string("<OnGetScores Rank=\"-5\"><Entry Name=\"&amp;\" Score=\"9\"/>") + '\0' +
                      "<Entry Score=\"2147483648\"/></OnGetScores><Other><OnGetScores/></Other>"});
    seeds.push_back({"nested", "<Root><Unknown><Root><Entry/></Root></Unknown></Root>"});
}
