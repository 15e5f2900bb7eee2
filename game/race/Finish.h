#pragma once
// kxFinish: the referee of a race. Reset (kxTriggerReset) makes one result entry per racer from its
// racer links; each crossing of the line (kxTriggerMessage with the racer's id, forwarded to the
// clients as kxFinishMessage) counts a lap or finishes the racer; kxUpdate runs the race clock, its two
// time limits and, on a display, the live standings; the end of the race (kxEnterHighScores) places the
// racers that did not finish, logs and hands on the results and shows the end menus. The race HUD reads
// the entries through the accessors. Every finish of a displayed game is in FinishList. Runs on the
// thread of its game; a server game's finish (on a worker thread) keeps out of FinishList, the menu
// functions and the menus, which belong to the main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "game/race/RaceStandings.h"
#include "world/roads/NodePathSearch.h"

#include <cstdint>
#include <functional>
#include <vector>

class GameCar;
class kxFinish;
class GameMLP;
class MessageHandler;
class VideoResource;
struct kxMenuColor;
struct kxMenuText;

extern const RegistryName kxFinishName;
extern const RegistryName kxFinishMessageName;
extern const RegistryName kxEnterHighScoresName;
extern const RegistryName kxRaceResultsName;

// kxFinishMessage's payload, also sent to the clients.
#pragma pack(push, 1)
struct FinishEvent {
    FinishEvent();

    std::uint32_t id = 0;  // the racer that crossed the line
    float time = 0.0f;     // GameTimer at the crossing
    float timeLeft = 0.0f; // FinishWaitTime - FinishTimer: the time left until a forced end
};
#pragma pack(pop)
static_assert(sizeof(FinishEvent) == 12);

// One racer of the results.
struct RaceResultRecord {
    std::uint32_t id = 0;
    // 0 for the winner, -1: no place.
    std::int32_t place = -1;
    // The finish time of a finished racer, the race clock for a placed one, else "0:00.00".
    WString timeText;
};

// kxRaceResults' payload, sent to the game context at the end of the race.
struct RaceResults {
    RaceResults();

    std::uint32_t finishId = 0;
    // 1 when somebody finished.
    std::uint8_t finished = 0;
    std::vector<RaceResultRecord> results;
};

// The high-score page's Continue: the links it fires with the value when chosen. The end of a race
// fills it; the results pages read it.
struct HighscoresContinueRecord {
    std::uint32_t value = 0;
    std::vector<std::uint32_t> links;
};
HighscoresContinueRecord& HighscoresContinue();

// The career's hook at the end of a displayed game's race that no replay plays: the places are fixed,
// the end menus not shown yet. Empty: nothing.
std::function<void(kxFinish& finish)>& RaceEnded();

// The online service's finish countdown: told the whole seconds left when a racer finishes. The online
// client sets it; empty: nothing.
std::function<void(std::int32_t seconds)>& OnlineFinishCountdown();

class kxFinish : public EngineObject<kxFinish, kxTrigger, kxFinishName> {
public:
    static constexpr float NO_TIME_LIMIT = 1000000000.0f;
    static constexpr float COUNTDOWN = 3.0f;
    // The language text of the last-lap message.
    static constexpr std::uint32_t LAST_LAP_TEXT = 60051;
    // The first revisions whose record holds the track direction, and the AI look-ahead time.
    static constexpr std::uint32_t DIRECTION_REVISION = 44;
    static constexpr std::uint32_t LOOK_AHEAD_REVISION = 45;

    kxFinish();
    // On the main thread, leaves FinishList and the menu functions.
    ~kxFinish() override;
    // Member by member, the lists, the entries and the message text included; no message icon, and a
    // path search bound to no network (the next reset binds it). Not in FinishList.
    kxFinish(const kxFinish& other);
    kxFinish& operator=(const kxFinish&) = delete;

    // kxTriggerDestroy: leaves the menu functions, then the trigger's release.
    void Destroy();
    using kxTrigger::Release;
    void Release(void* payload) override;
    // kxTriggerPreCache: with a video device and not in a server game, the finish goes to the end of
    // FinishList.
    virtual void PreCache();
    // kxTriggerReset: the clock, the limits and the entries afresh; the race runs.
    virtual void InitRace();
    // kxTriggerMessage with the racer's id: a FinishEvent to itself and, on a host, to the clients.
    virtual void OnTrigger(std::uint32_t value);
    // kxFinishMessage: a lap of the racer, or its finish.
    virtual void OnEntityFinished(const FinishEvent& event);
    // kxUpdate: the clock, the end test, the live standings and the HUD values.
    virtual void UpdateStandings(float dt);
    // kxEnterHighScores: places, logs and hands on the results, shows the end menus.
    virtual void EndRace();
    // With both links, the host's own client connection may send kxEnterHighScores to the finish.
    void AdmitOwnContinue();
    // The HUD message's text, and its alpha from the timer.
    virtual void MenuText(kxMenuText& text);
    virtual void MenuColor(kxMenuColor& colour);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The entries' accessors (index = place in the entry list). Out of range: 0, -1 or empty.
    float GetResultTime(std::int32_t index) const;
    float GetBestLap(std::int32_t index) const;
    float GetCurrentLap(std::int32_t index) const;
    std::int32_t FindLocalResult() const;
    std::int32_t FindCameraResult() const;
    std::int32_t FindLeader() const;
    // The place itself when no entry holds it.
    std::int32_t FindResultByPlace(std::int32_t place) const;
    // The entry count when no entry is player-driven.
    std::int32_t BestPlayerPlace() const;
    WString GetResultName(std::int32_t index) const;
    Vec4 GetResultColour(std::int32_t index) const;
    WString GetResultTimeText(std::int32_t index) const;

    // The standings' steps, in the order UpdateStandings runs them.
    void ReleaseStart();
    void RefreshDistances(float dt);
    void AssignPlaces();
    void TuneRaceDrivers(float dt);
    void RecordLeader();
    void UpdateHudValues();
    // The unfinished racers that have had input, in end-of-race order (entry indices).
    std::vector<std::size_t> EndOrder();

    // The car of an entry's racer; null when it is gone or no car.
    GameCar* CarOf(const RaceResultEntry& entry) const;
    // The car's current driver; null without one.
    MessageHandler* OwnerOf(const RaceResultEntry& entry) const;
    GameMLP* Game() const;

    float MaxGameTime = NO_TIME_LIMIT;
    float FinishWaitTime = NO_TIME_LIMIT;
    // Never cleared, not even by a reset.
    std::vector<LeaderSample> leaderHistory;
    std::uint8_t raceEnded = 0;
    std::vector<RaceResultEntry> entries;
    float GameTimer = 0.0f;
    float FinishTimer = 0.0f;
    std::uint32_t FinishCount = 0;
    // Bound to the game's race net at reset.
    NodePathSearch pathSearch;
    // 1.0 when a message is posted, falling to 0 over 3 seconds.
    float messageTimer = 0.0f;
    WString messageText;
    // Not owned: a checkpoint's icon.
    VideoResource* messageIcon = nullptr;
    // The Continue links unless a player-driven racer won (then the trigger's own targets).
    std::vector<std::uint32_t> alternateTargets;
    // Fired with the racer's id on every lap that is not its last.
    std::vector<std::uint32_t> lapLinks;
    // The objects whose targets are the racers.
    std::vector<std::uint32_t> racerLinks;
    std::uint32_t LapCount = 1;
    // Saved and edited, not read by the race.
    std::uint32_t trackDirection = 1;
    float aiLookAheadTime = 1.0f;
    std::uint8_t raceRunning = 0;

private:
    // Controls zeroed, brake and handbrake on, input off; the driver released.
    void StopCar(GameCar& car, MessageHandler* owner, float steer);
    void ReleaseOwner(GameCar& car, MessageHandler* owner);
    void SaveGhost(std::size_t index, MessageHandler* owner);
    std::uint32_t LocalEntity() const;
};

// Every finish of a displayed game, the newest updated last; the race HUD reads the last one. Main
// thread.
std::vector<kxFinish*>& FinishList();
