// The standings of a race run by kxFinish: the accessors of its entries, the live standings (start
// release, distance refresh, places, the race drivers' tuning, the leader history), the HUD values and
// the end-of-race order, and the race-time format.

#include "game/race/RaceStandings.h"

#include "core/Format.h"
#include "core/objects/Scene.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

constexpr Vec4 WHITE{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Vec4 RED{1.0f, 0.0f, 0.0f, 1.0f};
constexpr Vec4 GREEN{0.0f, 1.0f, 0.0f, 1.0f};
// The time before which the race drivers' ramp stays at its start.
constexpr float RAMP_HOLD_TIME = 3.0f;
// The time constant of the ease in TuneRaceDrivers: an update moves rampStart by dt / 30 of what
// is left, so the ramp nears its target gradually and is not finished after 30 seconds.
constexpr float RAMP_BLEND_TIME = 30.0f;
// Distances nearer than this count as the same progress for the leader history.
constexpr float SAME_PROGRESS = 0.001f;
// The longest time a race-time text shows, in seconds.
constexpr double MAX_RACE_TIME = 1.0e9;

// The sign is tested before the cast, because -1 turned into size_t would be a huge number. The
// accessors can therefore take the -1 of a failed Find call directly.
bool InRange(const std::vector<RaceResultEntry>& entries, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < entries.size();
}

// Whether a is ahead of b: more checkpoints, or as many and nearer to the next one.
bool Ahead(std::int32_t countA, float distanceA, std::int32_t countB, float distanceB) {
    // Strict on purpose: two racers with equal count and distance are not ahead of each other, so
    // in AssignPlaces the one found first keeps the place.
    return countA > countB || (countA == countB && distanceA < distanceB);
}

} // namespace

WString FormatRaceTime(float seconds) {
    // Hundredths first, so that 59.996 gives 1:00.00 and not 0:60.00. A time from a peer may be
    // anything: what is not a number counts as 0, and the text stops at MAX_RACE_TIME.
    const double clamped = seconds > 0.0f ? std::min(static_cast<double>(seconds), MAX_RACE_TIME) : 0.0;
    // 83.456 seconds becomes 8346 hundredths, which is 1 minute and 2346 hundredths, shown as
    // "1:23.46".
    const long long hundredths = std::llround(clamped * 100.0);
    const long long minutes = hundredths / 6000;
    const double rest = static_cast<double>(hundredths - minutes * 6000) / 100.0;
    // The width of 5 with zero padding keeps two digits before the point, so 5 seconds read
    // "0:05.00". With the cap of 1e9 seconds the minutes stay below 17 million and fit an int.
    return Format("%d:%05.2f", static_cast<int>(minutes), rest);
}

float StandingsKey::Distance() const {
    // The cached value is reused, since sorting compares the same key several times and a road
    // search per comparison would be wasteful. The field is mutable because keys inside a std::set
    // are const.
    if (distance >= 0.0f) {
        return distance;
    }
    // With no checkpoint found this bound itself becomes the cached distance, which puts the racer
    // behind those of equal count that have a road to go.
    float best = NO_RACE_DISTANCE;
    Scene* scene = finish != nullptr ? finish->owner : nullptr;
    for (std::uint32_t pendingId : pending) {
        const kxCheckpoint* checkpoint = FindCheckpoint(scene, pendingId);
        if (checkpoint == nullptr) {
            continue;
        }
        const float road = finish->pathSearch.DistanceAlongRoad(position, checkpoint->position);
        if (road < best) {
            best = road;
        }
    }
    distance = best;
    return distance;
}

// Serves as the order of the std::set in EndOrder. Counts are compared first, so the road search
// runs just for racers that tie on them. Without the entry index as last criterion the set would
// take two equal racers for duplicates and drop one.
bool StandingsKey::operator<(const StandingsKey& other) const {
    if (checkpointCount != other.checkpointCount) {
        return checkpointCount > other.checkpointCount;
    }
    const float mine = Distance();
    const float theirs = other.Distance();
    if (mine != theirs) {
        return mine < theirs;
    }
    return entry < other.entry;
}

// ---- accessors ----

float kxFinish::GetResultTime(std::int32_t index) const {
    if (!InRange(entries, index)) {
        return 0.0f;
    }
    const RaceResultEntry& entry = entries[static_cast<std::size_t>(index)];
    // Until a racer has finished, its result time is the running clock; the splits gathered so far
    // are lap crossings and not a result.
    return entry.finished == 0 || entry.splits.empty() ? GameTimer : entry.splits.back();
}

float kxFinish::GetBestLap(std::int32_t index) const {
    if (!InRange(entries, index)) {
        return 0.0f;
    }
    const std::vector<float>& splits = entries[static_cast<std::size_t>(index)].splits;
    if (splits.empty()) {
        return 0.0f;
    }
    float best = NO_LAP_TIME;
    float previous = 0.0f;
    // Splits are clock readings and not lap lengths, so a lap is the difference from the split
    // before, the first from 0. Splits of 40, 78 and 120 give laps of 40, 38 and 42, and the best
    // is 38.
    for (float split : splits) {
        best = std::min(best, split - previous);
        previous = split;
    }
    return best;
}

float kxFinish::GetCurrentLap(std::int32_t index) const {
    if (!InRange(entries, index)) {
        return 0.0f;
    }
    const RaceResultEntry& entry = entries[static_cast<std::size_t>(index)];
    const std::vector<float>& splits = entry.splits;
    // A racing entry shows the time since its last crossing, or since the start on the first lap.
    // After the finish the value freezes at the length of the last lap: splits of 40 and 78 give
    // 38.
    if (entry.finished == 0) {
        return GameTimer - (splits.empty() ? 0.0f : splits.back());
    }
    if (splits.empty()) {
        return 0.0f;
    }
    return splits.back() - (splits.size() >= 2 ? splits[splits.size() - 2] : 0.0f);
}

std::int32_t kxFinish::FindLocalResult() const {
    const std::uint32_t local = LocalEntity();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An id of 0 stands for no local racer and must not match an entry whose id is still the
        // default 0.
        if (local != 0 && entries[i].id == local) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t kxFinish::FindCameraResult() const {
    GameMLP* game = Game();
    const std::uint32_t followed = game != nullptr && game->camera != nullptr ? game->camera->target : 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (followed != 0 && entries[i].id == followed) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t kxFinish::FindLeader() const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].place == 0) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t kxFinish::FindResultByPlace(std::int32_t place) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].place == place) {
            return static_cast<std::int32_t>(i);
        }
    }
    return place;
}

std::int32_t kxFinish::BestPlayerPlace() const {
    bool any = false;
    std::int32_t best = 0;
    for (const RaceResultEntry& entry : entries) {
        if (entry.playerDriven == 0) {
            continue;
        }
        // The first player-driven entry sets the value outright; the initial 0 would otherwise win
        // over the real places.
        best = any ? std::min(best, entry.place) : entry.place;
        any = true;
    }
    // The entry count lies beyond the last place, so in TuneRaceDrivers no driver counts as behind
    // the players when there are none.
    return any ? best : static_cast<std::int32_t>(entries.size());
}

WString kxFinish::GetResultName(std::int32_t index) const {
    if (!InRange(entries, index)) {
        return {};
    }
    const GameCar* car = CarOf(entries[static_cast<std::size_t>(index)]);
    return car != nullptr ? car->displayName : WString();
}

Vec4 kxFinish::GetResultColour(std::int32_t index) const {
    return InRange(entries, index) ? entries[static_cast<std::size_t>(index)].colour : WHITE;
}

WString kxFinish::GetResultTimeText(std::int32_t index) const {
    return InRange(entries, index) ? entries[static_cast<std::size_t>(index)].timeText : WString();
}

// ---- the live standings ----

void kxFinish::ReleaseStart() {
    // The start is held until a player-driven car has a gear engaged; then the start delay of the
    // computer's race drivers is cut to zero, so that they do not wait longer than the player.
    const bool inGear = std::any_of(entries.begin(), entries.end(), [this](const RaceResultEntry& entry) {
        const GameCar* car = entry.playerDriven != 0 ? CarOf(entry) : nullptr;
        return car != nullptr && car->controls.gear != 0;
    });
    if (!inGear) {
        return;
    }
    for (const RaceResultEntry& entry : entries) {
        auto* driver = entry.playerDriven == 0 ? dynamic_cast<kxRaceDriver*>(OwnerOf(entry)) : nullptr;
        if (driver != nullptr) {
            driver->startDelay = 0.0f;
        }
    }
}

void kxFinish::RefreshDistances(float dt) {
    kxCarNet* net = pathSearch.net;
    for (RaceResultEntry& entry : entries) {
        if (entry.finished != 0) {
            continue;
        }
        // Places are redone on each call, but the costly path search runs about ten times a second
        // per racer. A new entry starts with the timer at 0 and so is measured on the first call.
        entry.refreshTimer -= dt;
        if (entry.refreshTimer <= 0.0f) {
            entry.refreshTimer = STANDINGS_REFRESH;
            // Without its car or a way onto the net the entry keeps its last values.
            GameCar* car = CarOf(entry);
            kxCarNet::Node* a = nullptr;
            kxCarNet::Node* b = nullptr;
            const float t =
                car != nullptr && net != nullptr ? net->FindNearestSegment(car->GetPosition(), a, b) : 0.0f;
            if (car != nullptr && a != nullptr && b != nullptr) {
                // How far the car is from node a on its segment, needed because the path search
                // measures from a node and not from the car.
                const float along = t * Vec3::Length(Vec3Sub(a->position, b->position));
                float best = NO_RACE_DISTANCE;
                for (std::uint32_t pendingId : std::vector<std::uint32_t>(car->pendingCheckpoints)) {
                    const kxCheckpoint* checkpoint = FindCheckpoint(owner, pendingId);
                    if (checkpoint == nullptr) {
                        continue;
                    }
                    float length = pathSearch.FindPath(checkpoint->nearNodes, a, car->routeNodes);
                    if (car->routeNodes.size() >= 2) {
                        // When the route leaves a towards b, the car has already covered that
                        // part; otherwise it must first go back to a. With a path of 100 from a
                        // and the car 5 along, the distance is 95 in the first case and 105 in the
                        // second.
                        length = car->routeNodes[1] == b ? length - along : length + along;
                    }
                    best = std::min(best, length);
                }
                // Count and distance are stored together, as a distance means something only for
                // the checkpoint count it was measured with.
                entry.checkpointCount = car->checkpointsPassed;
                entry.distance = best;
            }
        }
        // Clears the place on calls without a refresh too, because AssignPlaces takes -1 as "not
        // placed yet" and must run after this step. Finished racers were skipped above and keep
        // their place.
        entry.place = -1;
    }
}

void kxFinish::AssignPlaces() {
    const std::size_t count = entries.size();
    // Places below FinishCount are left to the finished racers. Each pass hands the next place to
    // the best entry still at -1.
    for (std::size_t place = FinishCount; place < count; ++place) {
        std::int32_t chosen = -1;
        std::int32_t bestCount = 0;
        // These start values also act as a threshold: a racer with no checkpoint passed and no
        // known distance is not ahead of them and stays at -1.
        float bestDistance = NO_RACE_DISTANCE;
        for (std::size_t i = 0; i < count; ++i) {
            const RaceResultEntry& entry = entries[i];
            if (entry.finished != 0 || entry.place != -1) {
                continue;
            }
            if (Ahead(entry.checkpointCount, entry.distance, bestCount, bestDistance)) {
                chosen = static_cast<std::int32_t>(i);
                bestCount = entry.checkpointCount;
                bestDistance = entry.distance;
            }
        }
        if (chosen < 0) {
            continue;
        }
        RaceResultEntry& entry = entries[static_cast<std::size_t>(chosen)];
        entry.place = static_cast<std::int32_t>(place);
        if (GameCar* car = CarOf(entry)) {
            // Falls evenly with the place: among four racers the first gets 1, the second 0.75 and
            // the last 0.25. A car without hitpoints gets 0.
            car->priority =
                car->hitpoints != 0.0f ? 1.0f - static_cast<float>(place) / static_cast<float>(count) : 0.0f;
        }
    }
}

void kxFinish::TuneRaceDrivers(float dt) {
    // Relies on the places just set by AssignPlaces; before that step the unfinished entries hold
    // -1.
    const std::int32_t bestPlayer = BestPlayerPlace();
    for (const RaceResultEntry& entry : entries) {
        if (entry.playerDriven != 0) {
            continue;
        }
        // An owner that is no race driver has nothing to tune.
        auto* driver = dynamic_cast<kxRaceDriver*>(OwnerOf(entry));
        if (driver == nullptr) {
            continue;
        }
        driver->standingsValue = entry.relativeLead;
        // Read before it is overwritten, as the comparison with the new place below shows whether
        // the driver was overtaken.
        const std::int32_t oldPlace = driver->place;
        driver->place = entry.place;
        if (GameTimer <= RAMP_HOLD_TIME) {
            driver->rampTime = 0.0f;
            driver->rampStart = 1.0f;
        } else if (entry.place > bestPlayer) {
            // Behind the best player the ramp start eases towards rampBehind. From 1.0 towards 1.3
            // with a dt of 0.3 it moves by a hundredth of the gap, to 1.003. The clamp keeps a
            // very long update from overshooting.
            driver->rampStart +=
                (driver->rampBehind - driver->rampStart) * Clamp(dt / RAMP_BLEND_TIME, 0.0f, 1.0f);
            driver->rampTime = 0.0f;
        } else {
            // Ahead of the best player the value switches at once, without the blend used when
            // behind.
            driver->rampStart = driver->rampAhead;
        }
        // A larger number is a worse place. The entries already hold their new places, so the one
        // now at oldPlace is the racer that took it. The boost needs that racer to be
        // player-driven; the look-ahead changes on any such loss.
        if (entry.place != 0 && entry.place > oldPlace) {
            auto taker = std::find_if(entries.begin(), entries.end(),
                                      [&](const RaceResultEntry& other) { return other.place == oldPlace; });
            if (taker != entries.end() && taker->playerDriven != 0) {
                driver->boostCountdown = 1.0f;
            }
            driver->lookAheadFactor = aiLookAheadTime;
        }
    }
}

void kxFinish::RecordLeader() {
    const std::int32_t leader = FindLeader();
    if (leader < 0 || entries[static_cast<std::size_t>(leader)].finished != 0) {
        return;
    }
    const RaceResultEntry& entry = entries[static_cast<std::size_t>(leader)];
    const LeaderSample sample{GameTimer, entry.checkpointCount, entry.distance, entry.id};
    // Drops samples further ahead than the current leader, for example after the old leader fell
    // out. The history stays sorted by progress, so the gap search finds one consistent time per
    // point of the track.
    while (!leaderHistory.empty() &&
           Ahead(leaderHistory.back().checkpointCount, leaderHistory.back().distance, sample.checkpointCount,
                 sample.distance)) {
        leaderHistory.pop_back();
    }
    if (leaderHistory.empty()) {
        leaderHistory.push_back(sample);
        return;
    }
    LeaderSample& last = leaderHistory.back();
    // On a change of leader the old leader's last sample is stamped with the time of the change,
    // and the new leader is recorded even at the same progress.
    if (last.id != sample.id) {
        last.time = GameTimer;
        leaderHistory.push_back(sample);
    } else if (last.checkpointCount != sample.checkpointCount ||
               std::fabs(last.distance - sample.distance) >= SAME_PROGRESS) {
        // A leader that makes no progress adds nothing, so the sample keeps the time at which the
        // point was first reached.
        leaderHistory.push_back(sample);
    }
}

void kxFinish::UpdateHudValues() {
    const std::int32_t leaderIndex = FindLeader();
    const RaceResultEntry* leader =
        leaderIndex >= 0 ? &entries[static_cast<std::size_t>(leaderIndex)] : nullptr;
    const bool leaderFinished = leader != nullptr && leader->finished != 0 && !leader->splits.empty();
    const std::int32_t localIndex = FindLocalResult();
    for (RaceResultEntry& entry : entries) {
        if (entry.place == 0) {
            const bool done = entry.finished != 0 && !entry.splits.empty();
            entry.timeText = FormatRaceTime(done ? entry.splits.back() : GameTimer);
            entry.colour = WHITE;
            entry.lead = 0.0f;
            entry.standingsTime = 0.0f;
            continue;
        }
        const LeaderSample* match = nullptr;
        // Larger than NO_RACE_DISTANCE, so a sample with the same checkpoint count can match even
        // when one of the two distances is unknown.
        float nearest = NO_GAP_DISTANCE;
        for (const LeaderSample& sample : leaderHistory) {
            if (sample.checkpointCount != entry.checkpointCount) {
                continue;
            }
            const float off = std::fabs(sample.distance - entry.distance);
            if (off < nearest) {
                nearest = off;
                match = &sample;
            }
        }
        // Until the leader has passed the entry's progress the entry keeps its values.
        if (match == nullptr) {
            continue;
        }
        float gap = 0.0f;
        // With both finished the gap is the difference of the finish times: 125.4 against 120.0
        // shows "+0:05.40".
        if (entry.finished != 0 && !entry.splits.empty() && leaderFinished) {
            gap = entry.splits.back() - leader->splits.back();
        } else if (leaderFinished) {
            // The leader's history stops at its finish, so the gap grows with the clock: a point
            // the leader passed at 80 gives 12 seconds when the clock is at 92.
            gap = GameTimer - match->time;
        } else {
            // Measured to the newest sample and not to the clock, so the gap does not grow while
            // the leader stands still.
            gap = leaderHistory.back().time - match->time;
        }
        entry.timeText = u"+" + FormatRaceTime(gap);
        entry.standingsTime = gap;
        entry.lead = gap - match->time;
        // With no local entry the relative lead is the lead, and the line is green.
        const RaceResultEntry* local =
            localIndex >= 0 ? &entries[static_cast<std::size_t>(localIndex)] : nullptr;
        entry.relativeLead = entry.lead - (local != nullptr ? local->lead : 0.0f);
        // With the local racer in place 2, places 1 and 2 are red and place 3 is green; the leader
        // was already set to white above.
        entry.colour = local != nullptr && local->place >= entry.place ? RED : GREEN;
    }
}

std::vector<std::size_t> kxFinish::EndOrder() {
    std::set<StandingsKey> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GameCar* car = entries[i].finished == 0 ? CarOf(entries[i]) : nullptr;
        // Cars that are gone or had no input are left out of the order, so the result may be
        // shorter than the list of unfinished entries.
        if (car == nullptr || car->inputReceived == 0) {
            continue;
        }
        StandingsKey key;
        key.finish = this;
        // Taken from the car now and not from the entry, whose values can be a refresh interval
        // old. The key owns its copy, so later comparisons do not go back to the car.
        key.pending = car->pendingCheckpoints;
        key.position = car->GetPosition();
        key.checkpointCount = car->checkpointsPassed;
        key.entry = i;
        order.insert(std::move(key));
    }
    std::vector<std::size_t> indices;
    // The set iterates in ascending key order, which puts the racer with the most progress first.
    for (const StandingsKey& key : order) {
        indices.push_back(key.entry);
    }
    return indices;
}
