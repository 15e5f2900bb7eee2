/*
 * Runs the replay page from menu messages. The handlers look up the game root or its replay on
 * each call instead of keeping a pointer, so they cope with its absence. What lasts between
 * messages is held outside the objects: the watched row in ReplayViewerSelection, the speed step
 * in ReplaySpeedIndex and the pause in the INTPause variable. The exit puts speed and pause back
 * before it releases the replay.
 */
#include "frontend/pages/results/ReplayFunctions.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/VarTree.h"
#include "frontend/pages/options/OptionEntries.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/race/Replay.h"
#include "triggers/TimeTrigger.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/Slider.h"

#include <algorithm>

const RegistryName kxReplayViewName("kxReplayView");
const RegistryName kxReplayProgressName("kxReplayProgress");
const RegistryName kxReplayPauseName("kxReplayPause");
const RegistryName kxReplayIncSpeedName("kxReplayIncSpeed");
const RegistryName kxReplayDecSpeedName("kxReplayDecSpeed");
const RegistryName kxReplayRestartName("kxReplayRestart");
const RegistryName kxExitReplayName("kxExitReplay");

// Ordered from slow to fast so that a step of +1 speeds up; REPLAY_NORMAL_SPEED must stay the
// index of 1.0.
const float ReplaySpeeds[REPLAY_SPEED_COUNT] = {0.25f, 0.5f, 1.0f, 2.0f, 3.0f};
std::int32_t ReplaySpeedIndex = REPLAY_NORMAL_SPEED;
WString ReplayViewerSelection;

namespace {

constexpr const char16_t* DEFAULT_ROW_TEMPLATE = u"EndGame_ListboxTemplate.kxMenu";

GameMLP* RootGame() {
    kxGameRoot* root = CurrentGameRoot();
    return root != nullptr ? root->game.get() : nullptr;
}

// Time / length; 0 for a replay without length.
float ReplayFraction(const kxReplay& replay) {
    // The test also prevents a division by zero. 30 seconds into a replay of 120 gives 0.25.
    return replay.finalTime > 0.0f ? replay.time / replay.finalTime : 0.0f;
}

} // namespace

kxReplay* CurrentReplay() {
    kxGameRoot* root = CurrentGameRoot();
    // The cast yields null both for an empty pointer and for a replay object of another type.
    return root != nullptr ? dynamic_cast<kxReplay*>(root->replay) : nullptr;
}

void ChangeReplaySpeed(std::int32_t step) {
    // From index 2 a step of 1 gives 3, a time scale of 2.0; at 4 the same step changes nothing.
    // The index moves even when there is no game to take the scale.
    ReplaySpeedIndex = std::clamp(ReplaySpeedIndex + step, 0, REPLAY_SPEED_COUNT - 1);
    if (GameMLP* game = RootGame()) {
        game->SetTimeScale(ReplaySpeeds[ReplaySpeedIndex]);
    }
}

void kxReplayView::OnEnabled(kxMenuEnabled& payload) {
    const kxGameRoot* root = CurrentGameRoot();
    // The condition groups as (no root or view word 0) ? 1 : 0, so the list is also enabled
    // without a game root.
    payload.Enabled = root == nullptr || root->replayView == 0 ? 1 : 0;
}

void kxReplayView::OnInitSelection(kxMenuItemInitSelection& payload) {
    payload.SelectName = ReplayViewerSelection;
}

void kxReplayView::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    kxGameMenuItem* list = payload.List;
    if (payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    kxGameRoot* root = CurrentGameRoot();
    const std::vector<PlayerSlot> noSlots;
    const std::vector<PlayerSlot>& slots = root != nullptr ? root->slots : noSlots;
    // Surplus rows are deleted from the end, so those that remain keep both their position and
    // their slot index.
    while (rows.size() > slots.size()) {
        delete rows.back();
        rows.pop_back();
    }
    const WString templateName = payload.Params.GetString(u"Template", DEFAULT_ROW_TEMPLATE);
    while (rows.size() < slots.size()) {
        std::vector<kxGameMenuItem*> made = TakeTemplateEntries(templateName);
        if (made.empty()) {
            break; // no template: no rows
        }
        for (std::size_t i = 1; i < made.size(); ++i) {
            delete made[i];
        }
        kxGameMenuItem* row = made.front();
        MoveEntry(row, 0.0f, ROW_HEIGHT * static_cast<float>(rows.size()));
        kxAddMenuFunc toView;
        toView.Name = u"Clicked";
        toView.Function = this;
        row->HandleMessage(kxAddMenuFuncName.id, &toView, sizeof toView, 0);
        // A click on a row also chooses it in the list, which then tells this function.
        if (list != nullptr) {
            BindEntryToList(row, list);
        }
        rows.push_back(row);
    }
    // Both bounds are needed, since a missing template leaves fewer rows than slots. Names are
    // written again on every update, which fills in players who arrive after their row was made.
    for (std::size_t i = 0; i < rows.size() && i < slots.size(); ++i) {
        if (slots[i].entityId == 0) {
            continue; // no player in the slot yet
        }
        SetEntryText(rows[i], slots[i].name);
        // OnSelectionChanged turns this text back into the slot index.
        rows[i]->IntName = Format("%d", static_cast<std::int32_t>(i));
    }
}

void kxReplayView::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem == nullptr) {
        return;
    }
    // Stored before the checks, so the choice is remembered even if no camera can follow it now.
    ReplayViewerSelection = payload.NewItem->IntName;
    const std::int32_t index = ToInt(ReplayViewerSelection);
    kxGameRoot* root = CurrentGameRoot();
    if (root == nullptr || index < 0 || static_cast<std::size_t>(index) >= root->slots.size()) {
        return;
    }
    const std::uint32_t entity = root->slots[static_cast<std::size_t>(index)].entityId;
    // An empty slot leaves the camera on its present target.
    if (entity != 0 && root->game != nullptr) {
        root->game->SetGameCameraTarget(entity);
    }
}

void kxReplayProgress::OnUpdate(kxGameMenuUpdate& payload) {
    kxReplay* replay = CurrentReplay();
    if (replay == nullptr) {
        return;
    }
    if (auto* slider = dynamic_cast<kxSlider*>(payload.Item)) {
        slider->SetFraction(ReplayFraction(*replay));
    }
    // Once the frame that reached the end has shown it.
    if (replay->EndShown()) {
        replay->Seek(0.0f);
    }
}

void kxReplayProgress::OnText(kxMenuText& payload) {
    const kxReplay* replay = CurrentReplay();
    const float time = replay != nullptr ? replay->time : 0.0f;
    // The texts follow the order of ReplaySpeeds: index 2 reads text 1100412.
    const WString& speed =
        Engine.language.GetText(REPLAY_SPEED_TEXT + static_cast<std::uint32_t>(ReplaySpeedIndex));
    // The incoming text serves as the format and is then replaced by the result. Without a replay
    // the time shown is that of 0 seconds.
    payload.Text = FormatW(payload.Text, FormatMinSec(time), speed);
}

void kxReplayProgress::OnValue(kxMenuValue& payload) {
    if (const kxReplay* replay = CurrentReplay()) {
        // Without a replay the payload keeps the value it came with.
        payload.Value = ReplayFraction(*replay);
    }
}

void kxReplayPause::OnImage(kxMenuImage& payload) {
    payload.State = ToInt(ConsoleVariables.GetString(u"INTPause", WString())) != 0 ? 1 : 0;
}

void kxReplayPause::OnClicked(kxMenuClicked& payload) {
    const bool paused = ToInt(ConsoleVariables.GetString(u"INTPause", WString())) != 0;
    const VarEntry& given = payload.Params.Get(u"Value");
    // An explicit "Value" wins over the present state, so "0" resumes and has no effect on a
    // running replay; without it "1" becomes "0" and the reverse.
    const bool pause = given.isSet ? ToInt(given.value) != 0 : !paused;
    ConsoleVariables.Set(u"INTPause", pause ? u"1" : u"0");
}

void kxReplayIncSpeed::OnClicked(kxMenuClicked&) {
    ChangeReplaySpeed(1);
}

void kxReplayDecSpeed::OnClicked(kxMenuClicked&) {
    ChangeReplaySpeed(-1);
}

void kxReplayRestart::OnClicked(kxMenuClicked&) {
    if (kxReplay* replay = CurrentReplay()) {
        // Only the position changes: speed and pause stay as they were.
        replay->Seek(0.0f);
    }
}

kxExitReplay::kxExitReplay() = default;

void kxExitReplay::OnLinkClicked(kxMenuClicked& payload) {
    // The page name is fetched before the room is left; an empty name skips the menu switch but
    // not the cleanup below.
    const WString menu = RoomTypeMenu();
    if (payload.Stack != nullptr && !menu.empty()) {
        SwitchMenu(menu, *payload.Stack);
    }
    LeaveCurrentRoom(false);
    if (GameMLP* game = RootGame()) {
        game->SetTimeScale(1.0f);
    }
    // Must go with the time scale of 1.0 above: with an old index of 4, the next slower step would
    // give 2.0 instead of 0.5.
    ReplaySpeedIndex = REPLAY_NORMAL_SPEED;
    ConsoleVariables.Set(u"INTPause", u"0");
    // The replay ends here: held on, it would play behind the menu and make the next game from the
    // menu a playback (no recording, its inputs delivered to the new cars). The world stands still
    // under the menu, as after Continue.
    if (kxGameRoot* root = CurrentGameRoot()) {
        root->ReleaseReplay();
        root->menuEnabled = 0;
    }
}
