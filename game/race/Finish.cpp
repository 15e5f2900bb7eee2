/*
 * Runs a race from the countdown to the results, with racers triggering the finish as they cross
 * the line. InitRace builds an entry per racer and starts the clock. OnTrigger turns a crossing
 * into a FinishEvent, which is handled here and sent on from a server, and OnEntityFinished counts
 * it as a lap or as the end of that racer's race. UpdateStandings advances the timers and, once an
 * end condition holds, raises kxEnterHighScores, which leads to EndRace. The entries, FinishCount
 * and the two timers are shared by all these steps, so InitRace has to run before a race can be
 * counted.
 */
#include "game/race/Finish.h"

#include "core/Engine.h"
#include "core/LogFile.h"
#include "core/MainThread.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameCar.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/ServerGame.h"
#include "game/drivers/Driver.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/HumanDriver.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"
#include "world/WorldCar.h"

#include <algorithm>
#include <atomic>
#include <memory>

const RegistryName kxFinishName("kxFinish");
const RegistryName kxFinishMessageName("kxFinishMessage");
const RegistryName kxEnterHighScoresName("kxEnterHighScores");
const RegistryName kxRaceResultsName("kxRaceResults");

namespace {

// Registered by the first finish.
void RegisterFinishNames() {
    // Static and atomic because finishes and events may be built on the main thread and on a
    // server game's worker; each flag belongs to one name.
    static std::atomic<bool> flags[3];
    RegisterNameOnce(flags[0], kxFinishMessageName);
    RegisterNameOnce(flags[1], kxEnterHighScoresName);
    RegisterNameOnce(flags[2], kxRaceResultsName);
}

// The count goes first, then one object id per link. ReadLinks relies on exactly this layout, so
// the two must change together.
void PutLinks(SerialWriter& writer, const std::vector<std::uint32_t>& links) {
    writer.PutSwapped(static_cast<std::uint32_t>(links.size()));
    for (std::uint32_t link : links) {
        writer.WriteObject(link);
    }
}

void ReadLinks(SerialReader& reader, std::vector<std::uint32_t>& links) {
    // The list is replaced, not extended: it is resized to the stored count with zeros, then each
    // slot is filled in place. A count of 0 leaves it empty.
    links.assign(reader.ReadCount(4), 0);
    for (std::uint32_t& link : links) {
        reader.ReadObject(link);
    }
}

// With a video device, in a game that is not a server game: FinishList, the menu functions and the
// menus are the main thread's, and a server game runs on a worker thread.
bool Displayed(const kxFinish& finish) {
    if (Engine.video == nullptr) {
        return false;
    }
    // A finish without a game or a context still counts as displayed, since nothing marks it as a
    // server's.
    const GameMLP* game = finish.Game();
    return game == nullptr || game->context == nullptr || !game->context->IsA(kxServerGameName.id);
}

// Each occurrence out, then once at the end.
void MoveToEnd(kxFinish* finish) {
    // Erasing before appending keeps a finish in the list at most once, however often this runs,
    // and makes the last element the one most recently prepared or updated.
    std::vector<kxFinish*>& list = FinishList();
    std::erase(list, finish);
    list.push_back(finish);
}

// The whole seconds of a time that may come from a peer, within the i32 range.
std::int32_t WholeSeconds(float seconds) {
    // Written as a negated comparison so that NaN lands here too: NaN gives 0, while minus
    // infinity gives -2000000000. Converting a float outside the integer's range is undefined in
    // C++, so both ends are cut off before the cast.
    if (!(seconds > -2.0e9f)) {
        return seconds < 0.0f ? -2000000000 : 0;
    }
    // The cast drops the fraction: 17.5 gives 17 and -0.5 gives 0.
    return seconds < 2.0e9f ? static_cast<std::int32_t>(seconds) : 2000000000;
}

} // namespace

FinishEvent::FinishEvent() {
    // The events register the names as well, so a message built before the first finish exists
    // already has its name known.
    RegisterFinishNames();
}

RaceResults::RaceResults() {
    RegisterFinishNames();
}

HighscoresContinueRecord& HighscoresContinue() {
    static HighscoresContinueRecord record;
    return record;
}

std::function<void(kxFinish& finish)>& RaceEnded() {
    static std::function<void(kxFinish&)> hook;
    return hook;
}

std::function<void(std::int32_t seconds)>& OnlineFinishCountdown() {
    static std::function<void(std::int32_t)> hook;
    return hook;
}

std::vector<kxFinish*>& FinishList() {
    // A function-local static is built on first use, so the list exists for a finish created
    // during static initialisation too.
    static std::vector<kxFinish*> list;
    return list;
}

kxFinish::kxFinish() {
    RegisterFinishNames();
    using Self = kxFinish;
    // The table is shared by all finishes and filled by the first one; later constructors find it
    // ready. Handlers therefore take the object as a parameter and must not capture anything from
    // this constructor.
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxMenuColorName.id, SizedHandler<Self, kxMenuColor, &Self::MenuColor>);
        table.Add(kxMenuTextName.id, SizedHandler<Self, kxMenuText, &Self::MenuText>);
        table.Add(kxTriggerPreCacheName.id, PlainHandler<Self, &Self::PreCache>);
        table.Add(kxTriggerDestroyName.id, PlainHandler<Self, &Self::Destroy>);
        table.Add(kxGetTriggerTargetName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxTriggerResetName.id, PlainHandler<Self, &Self::InitRace>);
        table.Add(kxTriggerMessageName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* value = PayloadAs<std::uint32_t>(payload, size)) {
                self.OnTrigger(*value);
            }
        });
        // From the host as well: a short payload is dropped.
        table.Add(kxFinishMessageName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* event = PayloadAs<FinishEvent>(payload, size)) {
                self.OnEntityFinished(*event);
            }
        });
        table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.UpdateStandings(update->dt);
            }
        });
        table.Add(kxRenderName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        // Both the end test in UpdateStandings and a Continue arriving over the network come
        // through this entry, so EndRace is the single way a race closes.
        table.Add(kxEnterHighScoresName.id, PlainHandler<Self, &Self::EndRace>);
    });
}

// Copies the race in progress, entries and timers included, as well as the saved fields. The path
// search and the message icon are not taken over, and the copy joins neither FinishList nor the
// menu functions until PreCache, InitRace or an update does so.
kxFinish::kxFinish(const kxFinish& other)
    : EngineObject(other), MaxGameTime(other.MaxGameTime), FinishWaitTime(other.FinishWaitTime),
      leaderHistory(other.leaderHistory), raceEnded(other.raceEnded), entries(other.entries),
      GameTimer(other.GameTimer), FinishTimer(other.FinishTimer), FinishCount(other.FinishCount),
      messageTimer(other.messageTimer), messageText(other.messageText),
      alternateTargets(other.alternateTargets), lapLinks(other.lapLinks), racerLinks(other.racerLinks),
      LapCount(other.LapCount), trackDirection(other.trackDirection), aiLookAheadTime(other.aiLookAheadTime),
      raceRunning(other.raceRunning) {}

kxFinish::~kxFinish() {
    // FinishList and the menu functions are the main thread's; a worker's finish never joins them.
    if (IsMainThread()) {
        std::erase(FinishList(), this);
        // The menu functions are looked up by class id, so another finish may have registered
        // since. Only the finish that currently holds the place may clear it.
        if (FindMenuFunc(GetClassID()) == this) {
            UnregisterMenuFunc(this);
        }
    }
}

GameMLP* kxFinish::Game() const {
    return dynamic_cast<GameMLP*>(header.owner);
}

// Returns 0 when no local player exists, so callers have to rule out id 0 before comparing, as
// OnEntityFinished does.
std::uint32_t kxFinish::LocalEntity() const {
    GameMLP* game = Game();
    if (game == nullptr || game->scriptGame == nullptr || game->scriptGame->CurrentPlayer() == nullptr) {
        return 0;
    }
    return game->scriptGame->CurrentPlayer()->current;
}

// Null without a scene, for an id that is no longer in it, or for an entity that is not a GameCar;
// callers must check.
GameCar* kxFinish::CarOf(const RaceResultEntry& entry) const {
    MessageHandler* entity = owner != nullptr ? owner->Find(entry.id) : nullptr;
    return dynamic_cast<GameCar*>(entity);
}

MessageHandler* kxFinish::OwnerOf(const RaceResultEntry& entry) const {
    MessageHandler* entity = owner != nullptr ? owner->Find(entry.id) : nullptr;
    auto* car = dynamic_cast<WorldCar*>(entity);
    return car != nullptr ? car->GetOwner() : nullptr;
}

void kxFinish::Destroy() {
    if (IsMainThread() && FindMenuFunc(GetClassID()) == this) {
        UnregisterMenuFunc(this);
    }
    // The qualified call is essential: this class's own Release calls Destroy, so an unqualified
    // call would recurse without end.
    kxTrigger::Release(nullptr);
}

void kxFinish::Release(void*) {
    Destroy();
}

void kxFinish::PreCache() {
    if (Displayed(*this)) {
        MoveToEnd(this);
    }
}

// A host that also plays reaches its own finish through its client's connection to its server: that
// connection may send the Continue (kxEnterHighScores); other clients' stay dropped.
void kxFinish::AdmitOwnContinue() {
    GameMLP* game = Game();
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    // A connection id of 0 means there is nothing to admit yet. Both InitRace and EndRace call
    // this, so a connection that had no id at the start can still be admitted when the race ends.
    if (context != nullptr && context->server != nullptr && context->client != nullptr &&
        context->client->ConnectionId() != 0) {
        context->server->AdmitMessage(context->client->ConnectionId(), id, kxEnterHighScoresName.id);
    }
}

// Resets the race and starts it. It can run again for a restart: the entries, timers and
// FinishCount are rebuilt from the links and the context, not carried over.
void kxFinish::InitRace() {
    AdmitOwnContinue();
    GameMLP* game = Game();
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    if (Displayed(*this)) {
        RegisterMenuFunc(this);
        MoveToEnd(this);
    }
    if (context != nullptr) {
        // The context's limits replace whatever the finish held; without a context the existing
        // values stay.
        MaxGameTime = context->maxGameTime;
        FinishWaitTime = context->finishWaitTime;
        if (context->log != nullptr) {
            context->log->Printf("MaxGameTime = %.2f", MaxGameTime);
            context->log->Printf("FinishWaitTime = %.2f", FinishWaitTime);
        }
    }
    pathSearch.Clear();
    pathSearch.net = game != nullptr ? game->carNets.race : nullptr;
    // The clock starts below zero and reaches 0 when the countdown is over, so times taken from
    // GameTimer do not include the countdown.
    GameTimer = -COUNTDOWN;
    FinishTimer = 0.0f;
    FinishCount = 0;
    // 0xFFFFFFFF means no lap count was selected, and the LapCount loaded with the finish stays in
    // force.
    if (context != nullptr && context->raceSelection[0] != 0xFFFFFFFFu) {
        LapCount = context->raceSelection[0];
    }
    entries.clear();
    for (std::uint32_t link : racerLinks) {
        // A link may stand for several racers, so the number of entries can exceed the number of
        // links. Entries are appended in link order, and their index is what the result log prints
        // as the player number.
        for (std::uint32_t racer : AskLink(owner, link).ids) {
            RaceResultEntry entry;
            entry.id = racer;
            // A racer that is not in the scene has no car to tell who drives it: not player-driven.
            const GameCar* car = dynamic_cast<GameCar*>(owner != nullptr ? owner->Find(racer) : nullptr);
            entry.playerDriven = car != nullptr && car->computerDriven == 0 ? 1 : 0;
            entries.push_back(std::move(entry));
        }
    }
    raceRunning = 1;
}

void kxFinish::OnTrigger(std::uint32_t value) {
    if (enabled == 0) {
        return;
    }
    GameMLP* game = Game();
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    // In a game that is not local, crossings count only while the race runs. A local game lets
    // them through even then.
    if (context != nullptr && !context->IsLocal() && raceRunning == 0) {
        return;
    }
    FinishEvent event;
    event.id = value;
    event.time = GameTimer;
    // Taken before this crossing is counted, so the first finisher gets the full wait: with
    // FinishWaitTime 30 and FinishTimer 0 it is 30, and for a later one at FinishTimer 12.5 it is
    // 17.5.
    event.timeLeft = FinishWaitTime - FinishTimer;
    // The finish handles its own event first, then a server sends the same event to every
    // connection, so host and clients run the same OnEntityFinished with the same time. Nothing is
    // sent during a replay.
    HandleMessage(kxFinishMessageName.id, &event, sizeof event, 0);
    if (context != nullptr && context->serverSpace != nullptr && context->replay == nullptr) {
        context->serverSpace->Send(id, kxFinishMessageName.id, &event, sizeof event, ALL_CONNECTIONS);
    }
}

// Counts one crossing for one racer. An id without an entry is ignored, so other entities may
// trigger the finish without affecting the race.
void kxFinish::OnEntityFinished(const FinishEvent& event) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const RaceResultEntry& entry) { return entry.id == event.id; });
    if (found == entries.end()) {
        return;
    }
    const std::size_t index = static_cast<std::size_t>(found - entries.begin());
    GameMLP* game = Game();
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    // The test for 0 keeps an event with id 0 from passing as the local player's when LocalEntity
    // finds nobody.
    const bool local = event.id != 0 && event.id == LocalEntity();
    found->splits.push_back(event.time);
    // Kept in a local because the last-lap test at the end still needs it after the links have
    // fired. With LapCount 3, crossings 1 and 2 fire the lap links, crossing 2 also announces the
    // last lap, and crossing 3 finishes the race for this racer.
    const std::uint32_t laps = ++found->laps;
    if (laps != LapCount) {
        // What the links do may change the entries: nothing below reads them after this.
        FireLinks(event.id, lapLinks, 0);
    } else {
        GameCar* car = CarOf(*found);
        if (context != nullptr && context->log != nullptr) {
            context->log->Printf("Entity %d owned by player %d finishes at place %d in %s",
                                 static_cast<int>(event.id),
                                 car != nullptr ? static_cast<int>(car->playerNumber) : 0,
                                 static_cast<int>(FinishCount + 1), FormatRaceTime(event.time));
        }
        found->finished = 1;
        // Places count from 0 and are handed out in order of arrival: the first finisher gets 0,
        // although the log above prints 1.
        found->place = static_cast<std::int32_t>(FinishCount);
        FinishCount += 1;
        if (car != nullptr) {
            MessageHandler* driver = OwnerOf(*found);
            car->pendingCheckpoints.clear();
            // The driver is deliberately not passed: StopCar would release it at once, and
            // SaveGhost still needs it to reach the recording. It is released only after that.
            StopCar(*car, nullptr, 0.0f);
            SaveGhost(index, driver);
            ReleaseOwner(*car, driver);
        }
        if (local && context != nullptr && context->replay == nullptr) {
            game->PushHUD(Format("%sRacing_Finish.kxMenu", context->hudPrefix));
            game->SetGameCameraMode(kxEntityCamera::MODE_TV);
        }
        if (OnlineFinishCountdown()) {
            OnlineFinishCountdown()(WholeSeconds(event.timeLeft));
        }
        messageTimer = 0.0f;
    }
    if (local && laps == LapCount - 1) {
        messageTimer = 1.0f;
        messageText = Engine.language.GetText(LAST_LAP_TEXT);
        // Clears an icon left by a checkpoint message, so the last-lap text appears without it.
        messageIcon = nullptr;
    }
}

void kxFinish::StopCar(GameCar& car, MessageHandler* driver, float steer) {
    // The reset comes first, because it would otherwise undo the brake, handbrake and steering set
    // below.
    car.ResetControls();
    car.controls.brake = 1.0f;
    car.controls.handbrake = 1.0f;
    car.controls.steer = steer;
    car.inputEnabled = 0;
    if (driver != nullptr) {
        ReleaseOwner(car, driver);
    }
}

void kxFinish::ReleaseOwner(GameCar& car, MessageHandler* driver) {
    if (driver == nullptr) {
        return;
    }
    if (auto* racer = dynamic_cast<kxDriver*>(driver)) {
        // The driver's link to the player is cut before Release, as the driver may not be usable
        // afterwards.
        racer->player = nullptr;
    }
    driver->Release();
    car.priority = 0.0f;
}

void kxFinish::SaveGhost(std::size_t index, MessageHandler* driver) {
    // Only a human driver that is recording has anything to save; a null or other driver ends
    // here.
    auto* human = dynamic_cast<kxHumanDriver*>(driver);
    if (human == nullptr || human->recording == nullptr) {
        return;
    }
    // The recording is the finish's from here and goes when this step ends.
    const std::shared_ptr<GhostHeader> taken = std::move(human->recording);
    GameMLP* game = Game();
    const WString path = game != nullptr ? game->context->ghostFile : WString();
    if (path.empty()) {
        return;
    }
    bool better = true;
    if (FileExists(path)) {
        // A file that is no readable recording counts as none, so the new one replaces it.
        GhostHeader stored;
        if (stored.ReadSummary(path)) {
            // Strictly faster wins: a run that equals the stored time leaves the file as it is.
            better = stored.time > taken->time;
        }
    }
    if (better) {
        taken->bestLap = GetBestLap(static_cast<std::int32_t>(index));
        taken->Write(path);
    }
}

// Advances the race by dt seconds and checks whether it is over before touching the standings, so
// the update that ends the race skips the standings and the HUD values.
void kxFinish::UpdateStandings(float dt) {
    if (messageTimer > 0.0f) {
        // Divided by 3 so that a message set to 1.0 lasts three seconds.
        messageTimer -= dt / 3.0f;
    }
    const bool display = Engine.video != nullptr;
    if (Displayed(*this)) {
        MoveToEnd(this);
    }
    if (raceRunning != 0) {
        GameMLP* game = Game();
        kxGameContext* context = game != nullptr ? game->context : nullptr;
        GameTimer += dt;
        // The wait for the remaining racers starts with the first finisher; until then FinishTimer
        // stays at 0.
        if (FinishCount != 0) {
            FinishTimer += dt;
        }
        const bool networked = context != nullptr && !context->IsLocal();
        // Three ways to end: the overall limit, which applies only outside a local game, the wait
        // after the first finisher, or everyone having finished. With no entries the last one
        // holds at once, 0 being equal to 0.
        const bool over = (networked && GameTimer >= MaxGameTime) || FinishTimer >= FinishWaitTime ||
                          FinishCount == entries.size();
        // A server whose last connection has gone ends the race instead of running it for nobody.
        const bool deserted =
            context != nullptr && context->server != nullptr && context->server->Connections().empty();
        if (over || deserted) {
            std::uint8_t unused = 0;
            // EndRace clears raceRunning, so this is raised once per race and not again on the
            // next update.
            HandleMessage(kxEnterHighScoresName.id, &unused, sizeof unused, 0);
            return;
        }
        // Without a video device only the timers and the end test run; the steps below are
        // skipped.
        if (!display) {
            return;
        }
        ReleaseStart();
        RefreshDistances(dt);
        AssignPlaces();
        TuneRaceDrivers(dt);
        RecordLeader();
    }
    if (display) {
        UpdateHudValues();
    }
}

// Ranks the racers still driving, stops their cars, reports the results and, outside a server
// game, prepares the menu that follows.
void kxFinish::EndRace() {
    AdmitOwnContinue();
    raceRunning = 0;
    raceEnded = 1;
    GameMLP* game = Game();
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    for (RaceResultEntry& entry : entries) {
        if (entry.finished == 0) {
            // Marks the entry as unplaced first. One that EndOrder does not return keeps -1 and is
            // reported with a zero time.
            entry.place = -1;
        }
    }
    // Unfinished racers continue after the finished ones: with two finishers holding places 0 and
    // 1, the first index from EndOrder gets 2.
    std::int32_t place = static_cast<std::int32_t>(FinishCount);
    for (std::size_t index : EndOrder()) {
        entries[index].place = place++;
    }
    for (RaceResultEntry& entry : entries) {
        GameCar* car = entry.finished == 0 ? CarOf(entry) : nullptr;
        if (car != nullptr) {
            // The car is turned to full lock on the side it was already steering, and to 1 when
            // the wheel was straight. The value is worked out before the call because StopCar
            // resets the controls.
            StopCar(*car, OwnerOf(entry), car->controls.steer < 0.0f ? -1.0f : 1.0f);
        }
    }
    if (context != nullptr && context->log != nullptr) {
        LogFile& log = *context->log;
        log.Printf("Sending game results");
        log.Printf("GameTimer = %.2f, MaxGameTime = %.2f", GameTimer, MaxGameTime);
        log.Printf("FinishTimer = %.2f, FinishWaitTime = %.2f", FinishTimer, FinishWaitTime);
        log.Printf("FinishCount = %d, EntityCount = %d", static_cast<int>(FinishCount),
                   static_cast<int>(entries.size()));
        log.Printf("Game results:");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            log.Printf("Player %d Position = %d", static_cast<int>(i), static_cast<int>(entries[i].place));
            log.Printf("Player %d Time = %s", static_cast<int>(i),
                       FormatRaceTime(GetResultTime(static_cast<std::int32_t>(i))));
        }
    }
    RaceResults results;
    results.finishId = id;
    results.finished = FinishCount != 0 ? 1 : 0;
    for (const RaceResultEntry& entry : entries) {
        RaceResultRecord record;
        record.id = entry.id;
        record.place = entry.place;
        // A finisher gets the time of its last crossing, a ranked racer still driving gets the
        // clock at the end of the race, and an unplaced one gets the zero text.
        if (entry.finished != 0 && !entry.splits.empty()) {
            record.timeText = FormatRaceTime(entry.splits.back());
        } else if (entry.place != -1) {
            record.timeText = FormatRaceTime(GameTimer);
        } else {
            record.timeText = u"0:00.00";
        }
        results.results.push_back(std::move(record));
    }
    if (context != nullptr) {
        context->HandleMessage(kxRaceResultsName.id, &results, sizeof results, 0);
    }
    // A server game's worker leaves the menus, which belong to the main thread, alone.
    if ((context != nullptr && context->IsA(kxServerGameName.id)) || MainMenu == nullptr) {
        return;
    }
    // The second test keeps a race without player-driven entries from counting as won, whatever
    // BestPlayerPlace returns for it.
    const bool playerWon = BestPlayerPlace() == 0 &&
                           std::any_of(entries.begin(), entries.end(),
                                       [](const RaceResultEntry& entry) { return entry.playerDriven != 0; });
    HighscoresContinueRecord& next = HighscoresContinue();
    next.value = id;
    // A win follows the targets, any other result the alternate links. The record is filled before
    // the RaceEnded hook runs, so the hook can already read it.
    next.links = playerWon ? targets : alternateTargets;
    if (context != nullptr && context->replay == nullptr && RaceEnded()) {
        RaceEnded()(*this);
    }
    // Only a local game that is not a replay opens the end menu here. The finish HUD is removed
    // first so that it does not stay up with the menu.
    if (context != nullptr && context->IsLocal() && context->replay == nullptr) {
        game->RemoveHUD(Format("%sRacing_Finish.kxMenu", context->hudPrefix));
        SwitchMenu(Format("%sRacing_End.kxMenu", context->hudPrefix), MainMenu->Stack);
        context->menuEnabled = 1;
        MainMenu->Visible = 1;
    }
}

void kxFinish::MenuText(kxMenuText& text) {
    text.Text = messageText;
}

// The timer falls from 1 to 0, so the message fades in, holds and fades out. At 0.95 alpha is 0.5,
// from 0.9 down to 0.75 it is 1, and at 0.375 it is 0.5 again. At three seconds per unit, that is
// 0.3 s in, 0.45 s held and 2.25 s out.
void kxFinish::MenuColor(kxMenuColor& colour) {
    const float t = messageTimer;
    if (t > 0.9f) {
        colour.A = 1.0f - Clamp((t - 0.9f) * 10.0f, 0.0f, 1.0f);
    } else if (t >= 0.75f) {
        colour.A = 1.0f;
    } else {
        colour.A = Clamp(t * 4.0f / 3.0f, 0.0f, 1.0f);
    }
}

// The finish's own fields come before the base trigger's, and Load reads them in the same order.
// The running race is not saved.
void kxFinish::Save(SerialWriter& writer) {
    writer.PutSwapped(LapCount);
    writer.PutSwapped(trackDirection);
    writer.PutSwappedFloat(aiLookAheadTime);
    PutLinks(writer, alternateTargets);
    PutLinks(writer, lapLinks);
    PutLinks(writer, racerLinks);
    kxTrigger::Save(writer);
}

void kxFinish::Load(SerialReader& reader) {
    const std::uint32_t revision = reader.dataRevision;
    LapCount = reader.ReadU32();
    // Older records lack this field and the next one. Reading them anyway would shift everything
    // that follows, so the members keep the values they had.
    if (revision >= DIRECTION_REVISION) {
        trackDirection = reader.ReadU32();
    }
    if (revision >= LOOK_AHEAD_REVISION) {
        aiLookAheadTime = reader.ReadF32();
    }
    ReadLinks(reader, alternateTargets);
    ReadLinks(reader, lapLinks);
    ReadLinks(reader, racerLinks);
    kxTrigger::Load(reader);
}
