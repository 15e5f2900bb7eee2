#pragma once
// The end-of-game pages' menu functions: Continue on the high-score page, the counters and the earned
// cash of the results page, and the opening of the end-of-game menus when a game ends. The online
// client fills the room hooks later; without them nothing is left and the main menu stands for the
// room-type page. Main thread only.

#include "core/EngineString.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/MenuMessages.h"

#include <cstdint>
#include <functional>

class GameMLP;
class GameRoot;

extern const RegistryName kxHighscoresContinueName;
extern const RegistryName kxRetryGameName;
extern const RegistryName kxNearMissCountName;
extern const RegistryName kxNearMissXPName;
extern const RegistryName kxNearStuntCountName;
extern const RegistryName kxNearStuntXPName;
extern const RegistryName kxFineCountName;
extern const RegistryName kxFineXPName;
extern const RegistryName kxEarnedXPName;
extern const RegistryName kxEarnedCashName;

// The end-of-game choice of the last Continue click; both 1 at program start.
extern std::uint8_t ShowReplayAfterGame;
extern std::uint8_t RevengeAfterGame;

// The online room the game was started from. The online client sets both; empty: no online state.
struct OnlineRoomHooks {
    // Leaves the current room (clear: the room's state is cleared as well).
    std::function<void(bool clear)> leaveCurrentRoom;
    // The menu file of the selected room type; empty when none is selected.
    std::function<WString()> roomTypeMenu;
};
OnlineRoomHooks& OnlineRoom();

// The hook's leave; nothing without it.
void LeaveCurrentRoom(bool clear);
// The selected room type's menu; without an online state or a selected room type the main menu's own
// file (empty when there is no main menu).
WString RoomTypeMenu();

// When a game without a running replay ends: the replay page (after leaving the room), the game room
// for a revenge, else the room-type page (then the room is left).
void ShowEndOfGameMenus(GameMLP& game);
// The menu, loaded afresh, becomes the only entry of the main menu's stack; the game runs under the
// shown menu; the recording becomes a replay that does not loop. A missing menu is logged and the
// stack is left as it was.
void OpenEndGameMenu(GameMLP& game, const WString& menuName);
// Makes ShowEndOfGameMenus the end of a Rush race.
void SetEndRushRaceHook();
// For a replay that LOADREPLAY started on the root: its page "%sReplay.kxMenu" (the root's HUD prefix,
// from the menu cache) becomes the only entry of the main menu's stack, and the replay plays under the
// shown menu. Nothing without a main menu; a missing page is logged and the menus stay.
void OpenReplayPage(GameRoot& root);

// Continue: the choice of the next game's pages from "Replay" (1 when absent) and "Revenge" (0), the
// menu away, then each continue link in the game's scene fired with the sender's id.
class kxHighscoresContinue
    : public MenuFunction<kxHighscoresContinue, MessageHandler, kxHighscoresContinueName> {
public:
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxHighscoresContinue::OnClicked>>;
};

// Continue's links: the menu away, each continue link in the game's scene fired with the sender's id,
// then AfterHighscoresContinue.
void FireHighscoresContinue();

// Run at the end of every Continue click, after its links; the career fills it. Empty: nothing.
std::function<void()>& AfterHighscoresContinue();

// Retry: nothing.
class kxRetryGame : public MenuFunction<kxRetryGame, MessageHandler, kxRetryGameName> {
public:
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxRetryGame::OnClicked>>;
};

// The text as a format of one text argument.
WString FormatWithText(const WString& format, const WString& text);

// A results counter: the item's text as a format of the value text (nothing sets the value yet).
template <const RegistryName& Name>
class kxResultCounter : public MenuFunction<kxResultCounter<Name>, MessageHandler, Name> {
public:
    void OnText(kxMenuText& payload) { payload.Text = FormatWithText(payload.Text, value); }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxResultCounter::OnText>>;

    WString value;
};

using kxNearMissCount = kxResultCounter<kxNearMissCountName>;
using kxNearMissXP = kxResultCounter<kxNearMissXPName>;
using kxNearStuntCount = kxResultCounter<kxNearStuntCountName>;
using kxNearStuntXP = kxResultCounter<kxNearStuntXPName>;
using kxFineCount = kxResultCounter<kxFineCountName>;
using kxFineXP = kxResultCounter<kxFineXPName>;
using kxEarnedXP = kxResultCounter<kxEarnedXPName>;

// The item's text as a format of the earned cash's decimal text.
class kxEarnedCash : public MenuFunction<kxEarnedCash, MessageHandler, kxEarnedCashName> {
public:
    void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxEarnedCash::OnText>>;
};

// The mission's cash, unless a continue link is a Rush end (the last one's cash then).
std::int32_t EarnedCash();
