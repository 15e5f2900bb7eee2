#include "net/transport/LineLimiter.h"

namespace {
// Entries older than a window are dropped once the map holds this many; past the cap new keys get no
// line until old ones expire.
constexpr std::size_t PRUNE_AT = 256;
constexpr std::size_t CAP = 4096;
} // namespace

bool LineLimiter::Allow(int kind, const WString& key, double now) {
    const auto found = last.find({kind, key});
    if (found != last.end() && now - found->second < WINDOW) {
        return false;
    }
    if (last.size() >= PRUNE_AT) {
        for (auto it = last.begin(); it != last.end();) {
            it = now - it->second >= WINDOW ? last.erase(it) : std::next(it);
        }
    }
    if (found == last.end() && last.size() >= CAP) {
        return false;
    }
    last[{kind, key}] = now;
    return true;
}
