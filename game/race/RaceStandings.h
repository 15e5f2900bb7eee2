#pragma once
// The records of a race's standings that kxFinish keeps: one result entry per racer, the samples of the
// leader's progress, the ordering key of the racers that have not finished when the race ends, and the
// format of every race time. The steps that fill them are kxFinish's (game/race/RaceStandings.cpp).
// Main thread.

#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>
#include <vector>

class kxFinish;

// The distance of a racer with no way to a pending checkpoint, and the bounds the searches start from.
inline constexpr float NO_RACE_DISTANCE = 99999997952.0f;
inline constexpr float NO_GAP_DISTANCE = 1e16f;
inline constexpr float NO_LAP_TIME = 100000000.0f;
// The seconds between two refreshes of a racer's distance.
inline constexpr float STANDINGS_REFRESH = 0.1f;

// One racer of the finish.
struct RaceResultEntry {
    // The racing entity's scene id.
    std::uint32_t id = 0;
    // Completed laps.
    std::uint32_t laps = 0;
    // The race clock at each crossing of the finish line; the last is the finish time once finished.
    std::vector<float> splits;
    // The HUD's time of the racer: the leader's running or finish time, "+" and the gap for the others.
    WString timeText;
    // r, g, b, a.
    Vec4 colour{1.0f, 1.0f, 1.0f, 1.0f};
    // The gap value of the racer (0 for the leader), and that minus the local player's; the race
    // drivers' catch-up reads them.
    float lead = 0.0f;
    float relativeLead = 0.0f;
    // Seconds behind the leader, as the time text shows them (0 for the leader): the HUD's gaps to the
    // racers ahead and behind are their differences.
    float standingsTime = 0.0f;
    // The car's passed checkpoints and road distance to its nearest pending one at the last refresh.
    std::int32_t checkpointCount = 0;
    float distance = NO_RACE_DISTANCE;
    // 0 for the first; -1: no place.
    std::int32_t place = -1;
    std::uint8_t finished = 0;
    // Set when the car is not computer-driven (human or remote players).
    std::uint8_t playerDriven = 0;
    // Seconds until the next refresh of count and distance.
    float refreshTimer = 0.0f;
};

// A point of the leader's progress: when the lead reached it, and who held it.
struct LeaderSample {
    float time = 0.0f;
    std::int32_t checkpointCount = 0;
    float distance = 0.0f;
    std::uint32_t id = 0;
};

// The end-of-race order of one unfinished racer. The distance is computed when a comparison first
// needs it.
struct StandingsKey {
    kxFinish* finish = nullptr;
    std::vector<std::uint32_t> pending;
    Vec3 position;
    std::int32_t checkpointCount = 0;
    // -1: not computed yet.
    mutable float distance = -1.0f;
    // The entry's index; equal counts and distances go by it.
    std::size_t entry = 0;

    // The smallest road distance from the position to a pending checkpoint in the scene.
    float Distance() const;
    // More checkpoints first; then the smaller distance; then the lower entry index.
    bool operator<(const StandingsKey& other) const;
};

// "%d:%05.2f" of minutes and seconds, rounded to hundredths first; a negative time counts as 0.
WString FormatRaceTime(float seconds);
