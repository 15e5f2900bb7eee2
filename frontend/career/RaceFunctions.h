#pragma once
// The career page's race functions (the loader's rows 2 to 6, 28, 29, 44, 45, 65 and 69): the race
// strip and its scrolling, the start button with its deferred start, the race panels, texts, portraits
// and challenges, and the score board; with the race start on the game root and the result's rules.
// Each acts on the current profile and is a no-op without one. Main thread only.

#include "core/input/InputTextListener.h"
#include "core/web/WebRequestClient.h"
#include "frontend/career/CareerNames.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/pages/MenuFunction.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The race strip back by "Amount".
class kxPrevRace : public MenuFunction<kxPrevRace, MessageHandler, kxPrevRaceName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxPrevRace::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxPrevRace::OnClicked>>;
};

// The race strip on by "Amount" while "Limit" does not show its end.
class kxNextRace : public MenuFunction<kxNextRace, MessageHandler, kxNextRaceName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxNextRace::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxNextRace::OnClicked>>;
};

// The strip of race cards: career, ghost ("Ghost") or multiplayer ("MP") races.
class kxAvailableRaces : public MenuFunction<kxAvailableRaces, MessageHandler, kxAvailableRacesName> {
public:
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxAvailableRaces::OnColor>,
                            MenuSlot<kxGameMenuUpdateName, &kxAvailableRaces::OnMenuUpdate>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxAvailableRaces::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxAvailableRaces::OnSelectionChanged>>;
};

// The start button: the click asks for the start, the next update of the item carries it out.
class kxRaceStart : public MenuFunction<kxRaceStart, MessageHandler, kxRaceStartName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxRaceStart::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxRaceStart::OnClicked>,
                            MenuSlot<kxGameMenuUpdateName, &kxRaceStart::OnMenuUpdate>>;

    // Asks for a start of that type with the lap count of "GhostLapCount" (-1 when unset).
    void Request(std::int32_t type);

    std::uint8_t startRequested = 0;
    std::int32_t raceType = RACE_TYPE_CAREER;
    std::int32_t ghostLapCount = -1;
};

// The current race's pop-up menu in place of the item's.
class kxRacePopup : public MenuFunction<kxRacePopup, MessageHandler, kxRacePopupName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxRacePopup::OnClicked>>;
};

// The race's window menu in the container, rebuilt only when the current race changes.
class kxRacePanel : public MenuFunction<kxRacePanel, MessageHandler, kxRacePanelName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxRacePanel::OnUpdateItems>>;
};

// The same with the race's ghost window; nothing for the "Invalid" race.
class kxGhostRacePanel : public MenuFunction<kxGhostRacePanel, MessageHandler, kxGhostRacePanelName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxGhostRacePanel::OnUpdateItems>>;
};

// One fact of the race shown, chosen by the first non-zero parameter.
class kxRaceText : public MenuFunction<kxRaceText, MessageHandler, kxRaceTextName> {
public:
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceText::OnText>>;
};

// The portrait of the race's opponent "Index".
class kxAIImage : public MenuFunction<kxAIImage, MessageHandler, kxAIImageName> {
public:
    virtual void OnImage(kxMenuImage& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuImageName, &kxAIImage::OnImage>>;
};

// "Accept" non-zero opens the pending challenge; either way it is cleared.
class kxAcceptChallenge : public MenuFunction<kxAcceptChallenge, MessageHandler, kxAcceptChallengeName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxAcceptChallenge::OnClicked>>;
};

// One row of the score board.
struct ScoreBoardRow {
    WString name;
    WString score;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::uint8_t own = 0;
};

// The name typed for the score board; Enter or keypad Enter submits.
class ScoreNameEntry : public InputTextListener {
public:
    void OnTextFrame() override;
    class kxPlayerScore* owner = nullptr;
    std::uint8_t active = 0;
};

// The score board: the last race's score, the board near a score fetched from the web server of
// "ScoreBoardHost", the own entry with the name entry, and the list of the board.
class kxPlayerScore : public MenuFunction<kxPlayerScore, MessageHandler, kxPlayerScoreName>,
                      public WebRequestClient {
public:
    // At most this many entries are taken from one reply.
    static constexpr std::size_t MAX_REPLY_ENTRIES = 100;

    kxPlayerScore();
    ~kxPlayerScore() override;

    virtual void OnText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerScore::OnText>,
                            MenuSlot<kxMenuClickedName, &kxPlayerScore::OnClicked>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxPlayerScore::OnUpdateItems>>;

    void OnStartElement(const char* name, const char** attributes) override;
    void OnEndElement(const char* name) override;
    // The reply's OnGetScores and its Entry elements.
    void OnScores(const XmlElementFrame& frame);
    // The name entry saw Enter: the own entry goes to the board.
    void Submit();
    // Registers the name entry with the input system, or takes it off.
    void ListenForName(bool on);
    // The entry in score order: before the first entry whose score is smaller.
    void Insert(ScoreBoardRow entry);

    ScoreNameEntry nameEntry;
    std::int32_t rank = 0;
    std::vector<ScoreBoardRow> entries;
    std::size_t replyEntries = 0; // entries taken from the reply being read

private:
    // Sets the host from "ScoreBoardHost"; false (logged once) while it is empty.
    bool ReadyHost();
    bool hostMissingLogged = false;
};

// "<script without its extension>_<GhostLapCount, -1 when unset>.kxGhost".
WString GhostFileName(const RaceDefinition& race);
// The entry's ghost name and times from the race's ghost file; cleared when there is none.
void UpdateGhostInfo(RaceProgress& entry);

// The five values a finished race hands to the career.
struct CareerRaceResult {
    float condition = 1.0f;
    float nitro = 1.0f;
    float prize = 0.0f;
    float trackTime = 0.0f;
    float bestLap = 0.0f;
};

// Fills the game root's slots for the entry's race and starts its script. Types outside 0 to 3 start
// the script with no slot.
void StartCareerRace(RaceProgress& entry, std::int32_t type, std::int32_t lapCount);
// The result's changes to the profile, saved; the menus to show, in order.
std::vector<WString> ApplyRaceResult(RaceProgress& entry, const CareerRaceResult& result, std::uint32_t won);
// ApplyRaceResult, then its menus shown.
void ShowRaceResultMenus(RaceProgress& entry, const CareerRaceResult& result, std::uint32_t won);
// Switches the front end's menu list to each menu and keeps the game running under it.
void ShowCareerMenus(const std::vector<WString>& menus);
// The script path of the race the career started last (empty before the first start).
WString& LastCareerScript();
// The menus a finished race waits to show after the results pages' Continue.
std::vector<WString>& PendingResultMenus();
// Fills the finish's race-end hook and the results pages' after-Continue hook (once).
void InstallRaceEndHooks();

std::unique_ptr<MessageHandler> MakePrevRace();
std::unique_ptr<MessageHandler> MakeNextRace();
std::unique_ptr<MessageHandler> MakeAvailableRaces();
std::unique_ptr<MessageHandler> MakeRacePanel();
std::unique_ptr<MessageHandler> MakeGhostRacePanel();
std::unique_ptr<MessageHandler> MakeRaceText();
std::unique_ptr<MessageHandler> MakeRaceStart();
std::unique_ptr<MessageHandler> MakeAcceptChallenge();
std::unique_ptr<MessageHandler> MakeAIImage();
std::unique_ptr<MessageHandler> MakeRacePopup();
std::unique_ptr<MessageHandler> MakePlayerScore();
