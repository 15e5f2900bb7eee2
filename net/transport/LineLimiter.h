#pragma once
// Log lines that a peer can cause at will are kept to one per kind and key in each 10-second window.

#include "core/EngineString.h"

#include <cstdint>
#include <map>
#include <utility>

class LineLimiter {
public:
    static constexpr double WINDOW = 10.0;

    // True when no line of this kind and key was allowed in the last WINDOW seconds of `now`.
    bool Allow(int kind, const WString& key, double now);

private:
    std::map<std::pair<int, WString>, double> last;
};
