// Fuzz target: the score board's reply as its client reads it, in two chunks, without a host (nothing
// is sent). The board holds only finite times, one a read User element.
#include "online/garage/JRDScores.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cmath>

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"board", "<OnGetScores><User Name=\"QQBuAG4A\" TimeInMilliseconds=\"61000\"/>"
                              "<User Name=\"+AA=\" TimeInMilliseconds=\"61000\"/></OnGetScores>"});
    seeds.push_back({"added", "<OnAddScore/><OnAddScore><User Name=\"QQA=\"/></OnAddScore>"});
    seeds.push_back({"odd", "<User Name=\"QQA=\" TimeInMilliseconds=\"5\"/><onGetScores><user name=\"Q\" "
                            "timeinmilliseconds=\"1e40\"/><User TimeInMilliseconds=\"nan\"/><Other/>"
                            "</onGetScores>"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    JRDScoreClient client;
    client.Reset();
    const char* bytes = reinterpret_cast<const char*>(data);
    client.Parse(bytes, size / 2);
    client.Parse(bytes + size / 2, size - size / 2);
    if (client.scores.size() > client.scoreCount) {
        __builtin_trap();
    }
    for (const auto& [seconds, name] : client.scores) {
        if (!std::isfinite(seconds)) {
            __builtin_trap();
        }
        (void)name;
    }
}
