/*
 * Picks the menu shown when a game ends, carries out the Continue click and fills in the results
 * page's cash text. A Continue click stores two flags, hides the menu and fires the recorded
 * links; ShowEndOfGameMenus reads those flags at the next game's end to choose between replay,
 * game room and room-type page. Both menu openers go through ShowOnlyPage, which swaps the main
 * menu's whole stack for one page. FireHighscoresContinue and EarnedCash resolve the same link ids
 * in the scene GameScene returns.
 */
#include "frontend/pages/results/ResultsFunctions.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/game/GameServices.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "frontend/pages/options/PageFunctions.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/race/Finish.h"
#include "game/race/Replay.h"
#include "game/race/RushStart.h"
#include "triggers/StartTrigger.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"

const RegistryName kxHighscoresContinueName("kxHighscoresContinue");
const RegistryName kxRetryGameName("kxRetryGame");
const RegistryName kxNearMissCountName("kxNearMissCount");
const RegistryName kxNearMissXPName("kxNearMissXP");
const RegistryName kxNearStuntCountName("kxNearStuntCount");
const RegistryName kxNearStuntXPName("kxNearStuntXP");
const RegistryName kxFineCountName("kxFineCount");
const RegistryName kxFineXPName("kxFineXP");
const RegistryName kxEarnedXPName("kxEarnedXP");
const RegistryName kxEarnedCashName("kxEarnedCash");

std::uint8_t ShowReplayAfterGame = 1;
std::uint8_t RevengeAfterGame = 1;

namespace {

// The running game's scene, else the root's own.
Scene* GameScene() {
    kxGameRoot* root = CurrentGameRoot();
    if (root == nullptr) {
        return nullptr;
    }
    // A running game without a scene also falls back to the root's scene. Callers test the result,
    // since a missing root gives null.
    return root->game != nullptr && root->game->scene != nullptr ? root->game->scene : root->GetScene();
}

} // namespace

OnlineRoomHooks& OnlineRoom() {
    static OnlineRoomHooks hooks;
    return hooks;
}

void LeaveCurrentRoom(bool clear) {
    if (OnlineRoom().leaveCurrentRoom) {
        OnlineRoom().leaveCurrentRoom(clear);
    }
}

WString RoomTypeMenu() {
    if (OnlineRoom().roomTypeMenu) {
        WString name = OnlineRoom().roomTypeMenu();
        // An empty answer means no room type is selected, so it falls through to the main menu's
        // name just as an unset hook does.
        if (!name.empty()) {
            return name;
        }
    }
    return MainMenu != nullptr ? MainMenu->Name : WString();
}

// The replay flag is tested first, so with both flags at 1, as at program start, the replay page
// opens and the revenge flag has no effect.
void ShowEndOfGameMenus(GameMLP& game) {
    if (ShowReplayAfterGame != 0) {
        LeaveCurrentRoom(true);
        const WString prefix = game.context != nullptr ? game.context->hudPrefix : WString();
        OpenEndGameMenu(game, Format("%sReplay.kxMenu", prefix));
    } else if (RevengeAfterGame != 0) {
        OpenEndGameMenu(game, u"GameRoom.kxMenu");
    } else {
        // The menu name is fetched before the room is left, while the hook can still answer for
        // the selected room type.
        OpenEndGameMenu(game, RoomTypeMenu());
        LeaveCurrentRoom(false);
    }
}

namespace {

// The page becomes the only entry of the main menu's stack, and the menu shows.
void ShowOnlyPage(kxGameMenuItem* page) {
    if (MainMenu == nullptr) {
        return;
    }
    // Deactivate receives the live stack and could change it, which would break a loop over that
    // stack; the loop therefore runs over a copy.
    const MenuStack entries = MainMenu->Stack;
    for (MessageHandler* entry : entries) {
        if (kxGameMenuItem* item = MenuItemOf(entry)) {
            item->Deactivate(&MainMenu->Stack);
        }
    }
    // Clearing drops the pointers without deleting the items. It comes before Activate, so the
    // page finds itself as the sole entry.
    MainMenu->Stack.clear();
    MainMenu->Stack.push_back(page);
    page->Activate(&MainMenu->Stack);
}

} // namespace

void OpenEndGameMenu(GameMLP& game, const WString& menuName) {
    // An empty name skips the load and ends in the same log line as a menu that cannot be loaded.
    kxGameMenuItem* root = menuName.empty() ? nullptr : LoadMenu(menuName, false, VarTree());
    if (root == nullptr) {
        LogPrintf("OpenEndGameMenu: there is no menu %s", menuName);
    } else {
        ShowOnlyPage(root);
    }
    // From here on the steps run even when no menu was loaded: the old stack is shown and the
    // recording is still finished.
    if (game.context != nullptr) {
        game.context->menuEnabled = 1;
    }
    if (MainMenu != nullptr) {
        MainMenu->Visible = 1;
    }
    if (game.context != nullptr) {
        if (kxReplay* replay = FinishRootRecording(*game.context)) {
            replay->loop = 0;
        }
    }
}

void OpenReplayPage(GameRoot& root) {
    auto* context = dynamic_cast<kxGameContext*>(&root);
    if (context == nullptr || MainMenu == nullptr) {
        return;
    }
    const WString name = Format("%sReplay.kxMenu", context->hudPrefix);
    kxGameMenuItem* page = LoadMenu(name, true, VarTree());
    // Unlike OpenEndGameMenu, a missing page returns before the stack or either visibility flag is
    // touched.
    if (page == nullptr) {
        LogPrintf("LOADREPLAY: there is no menu %s", name);
        return;
    }
    ShowOnlyPage(page);
    context->menuEnabled = 1;
    MainMenu->Visible = 1;
}

void SetEndRushRaceHook() {
    EndRushRace() = [](kxGameContext* context, bool) {
        if (context != nullptr && context->game != nullptr) {
            ShowEndOfGameMenus(*context->game);
        }
    };
}

void kxHighscoresContinue::OnClicked(kxMenuClicked& payload) {
    const VarEntry& replay = payload.Params.Get(u"Replay");
    // The conditional applies to the whole "or" expression: an absent Replay gives 1, "0" gives 0
    // and "2" gives 1.
    ShowReplayAfterGame = !replay.isSet || ToInt(replay.value) != 0 ? 1 : 0;
    RevengeAfterGame = IntParam(payload.Params, u"Revenge") != 0 ? 1 : 0;
    FireHighscoresContinue();
}

// The menu is hidden before the links fire, so a link that opens a menu does not have it hidden
// again afterwards.
void FireHighscoresContinue() {
    if (kxGameRoot* root = CurrentGameRoot()) {
        root->menuEnabled = 0;
    }
    if (MainMenu != nullptr) {
        MainMenu->Visible = 0;
    }
    // A copy: a fired link may start the next race, which fills the record anew.
    const HighscoresContinueRecord record = HighscoresContinue();
    for (std::uint32_t id : record.links) {
        // The scene is looked up anew for each link, because the link before it may have started a
        // race and replaced the scene.
        Scene* scene = GameScene();
        MessageHandler* target = scene != nullptr ? scene->Find(id) : nullptr;
        if (target != nullptr) {
            // HandleMessage takes a writable pointer, so each target gets its own copy and cannot
            // alter the value the next one receives.
            std::uint32_t value = record.value;
            target->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
        }
    }
    // Calling an empty std::function throws, hence the test.
    if (AfterHighscoresContinue()) {
        AfterHighscoresContinue()();
    }
}

std::function<void()>& AfterHighscoresContinue() {
    static std::function<void()> hook;
    return hook;
}

void kxRetryGame::OnClicked(kxMenuClicked&) {}

WString FormatWithText(const WString& format, const WString& text) {
    return FormatW(format, text);
}

std::int32_t EarnedCash() {
    std::int32_t cash = PublishedMissionSettings().MissionMoney;
    Scene* scene = GameScene();
    if (scene == nullptr) {
        return cash;
    }
    for (std::uint32_t id : HighscoresContinue().links) {
        MessageHandler* target = scene->Find(id);
        if (target != nullptr && target->IsA(kxRushEndGameName.id)) {
            // Each Rush end overwrites the amount rather than adding to it: mission cash 500 with
            // Rush ends of 200 and then 300 gives 300. The IsA test is what makes the static_cast
            // valid.
            cash = static_cast<kxRushEndGame*>(target)->Money;
        }
    }
    return cash;
}

void kxEarnedCash::OnText(kxMenuText& payload) {
    payload.Text = FormatWithText(payload.Text, Format("%d", EarnedCash()));
}
