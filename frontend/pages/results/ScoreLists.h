#pragma once
// The high-score page's score lists: kxTrackScores turns the score replies of the master server into
// rows of two lists (track times and lap times), kxPlayerScores shows the player's own entry in a fixed
// row. Rows are made from small template menus. The replies come from a source that the network
// client sets; until then nothing is polled and the lists stay empty. Main thread only.

#include "core/EngineString.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/MenuMessages.h"

#include <functional>
#include <string>
#include <vector>

extern const RegistryName kxTrackScoresName;
extern const RegistryName kxPlayerScoresName;

struct ScoreEntry {
    WString name;
    WString carName;
    WString timeText; // "%d:%05.2f"
    float time = 0.0f;
};

// Where score replies come from (the master server's form-post client).
class ScoreReplySource {
public:
    using ReplyHandler = std::function<void(const std::string& code, const std::string& data)>;
    virtual ~ScoreReplySource() = default;
    // Hands each reply segment received since the last call to the handler.
    virtual void Receive(const ReplyHandler& onReply) = 0;
    // Stores the local player's result of a race on the track and asks for the track's lists.
    virtual void Request(const WString& track, const ScoreEntry& own) {
        (void)track;
        (void)own;
    }
};

// The display name of a car: its definition's language text; a name that is no car's as given.
WString CarDisplayName(const WString& carName);

class kxTrackScores : public MenuFunction<kxTrackScores, MessageHandler, kxTrackScoresName> {
public:
    static constexpr const char16_t* ROW_TEMPLATE = u"Highscores_ScoreTemplate.kxMenu";

    // One reply segment: "TS_OK" and "LS_OK" add an entry ("name car time", the name may hold blanks,
    // the time in 1/100000 s) to their list; data without two blanks adds none (logged). Other codes
    // change nothing.
    void OnReply(const std::string& code, const std::string& data);
    // Polls the source. The first update that sees a new finish with a finished local racer puts
    // that racer's result into kxPlayerScores and sends it to the source.
    void OnUpdate(kxGameMenuUpdate& payload);
    // The pending entries of the list's kind ("TrackTime": track times, else lap times) become rows.
    void OnUpdateItems(kxMenuItemUpdateItems& payload);
    void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    // Not owned; null: nothing is polled.
    ScoreReplySource* source = nullptr;
    // The finish last sent to the source; never read through.
    const void* reportedFinish = nullptr;
    std::vector<ScoreEntry> trackScores;
    std::vector<ScoreEntry> lapScores;

    using Slots = MenuSlots<MenuSlot<kxGameMenuUpdateName, &kxTrackScores::OnUpdate>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxTrackScores::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxTrackScores::OnSelectionChanged>>;
};

class kxPlayerScores : public MenuFunction<kxPlayerScores, MessageHandler, kxPlayerScoresName> {
public:
    static constexpr const char16_t* ROW_TEMPLATE = u"Highscores_PlayerScoreTemplate.kxMenu";

    // The own row after the list's header, made once; name, car and both times in it.
    void OnUpdateItems(kxMenuItemUpdateItems& payload);

    WString name;
    WString carName;
    float firstTime = 0.0f;
    float secondTime = 0.0f;

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxPlayerScores::OnUpdateItems>>;
};

kxTrackScores& TrackScores();
kxPlayerScores& PlayerScores();
