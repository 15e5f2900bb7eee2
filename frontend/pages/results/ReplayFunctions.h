#pragma once
// The replay page's menu functions: the list of players to watch, the progress bar that loops the
// replay, pause, the five speeds, restart and the exit back to the room-type page. The speed and the
// watched row outlive a replay; only the exit resets the speed. Main thread only.

#include "core/EngineString.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/LinkFunctions.h"
#include "ui/MenuMessages.h"

#include <cstdint>

class kxReplay;

extern const RegistryName kxReplayViewName;
extern const RegistryName kxReplayProgressName;
extern const RegistryName kxReplayPauseName;
extern const RegistryName kxReplayIncSpeedName;
extern const RegistryName kxReplayDecSpeedName;
extern const RegistryName kxReplayRestartName;
extern const RegistryName kxExitReplayName;

// The language texts of the five speeds start here.
inline constexpr std::uint32_t REPLAY_SPEED_TEXT = 1100410;
inline constexpr std::int32_t REPLAY_SPEED_COUNT = 5;
inline constexpr std::int32_t REPLAY_NORMAL_SPEED = 2;
extern const float ReplaySpeeds[REPLAY_SPEED_COUNT];
// 0 to 4, into ReplaySpeeds.
extern std::int32_t ReplaySpeedIndex;
// The IntName (slot index) of the row last chosen in the player list.
extern WString ReplayViewerSelection;

// The game root's replay player; null without one.
kxReplay* CurrentReplay();
// Moves the speed index by the step within 0 to 4 and sets the game's time scale from it.
void ChangeReplaySpeed(std::int32_t step);

class kxReplayView : public MenuFunction<kxReplayView, MessageHandler, kxReplayViewName> {
public:
    static constexpr float ROW_HEIGHT = 20.0f;

    // Enabled while the game root's replay-view word is 0.
    void OnEnabled(kxMenuEnabled& payload);
    void OnInitSelection(kxMenuItemInitSelection& payload);
    // One row per player slot, made from "Template"; the slots' names in the rows.
    void OnUpdateItems(kxMenuItemUpdateItems& payload);
    // The camera follows the chosen slot's car.
    void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxReplayView::OnEnabled>,
                            MenuSlot<kxMenuItemInitSelectionName, &kxReplayView::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxReplayView::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxReplayView::OnSelectionChanged>>;
};

class kxReplayProgress : public MenuFunction<kxReplayProgress, MessageHandler, kxReplayProgressName> {
public:
    // The bar follows the replay; at its end the replay starts again.
    void OnUpdate(kxGameMenuUpdate& payload);
    // The item's text as a format of the time ("m:ss") and the speed's name.
    void OnText(kxMenuText& payload);
    void OnValue(kxMenuValue& payload);

    using Slots = MenuSlots<MenuSlot<kxGameMenuUpdateName, &kxReplayProgress::OnUpdate>,
                            MenuSlot<kxMenuTextName, &kxReplayProgress::OnText>,
                            MenuSlot<kxMenuValueName, &kxReplayProgress::OnValue>>;
};

class kxReplayPause : public MenuFunction<kxReplayPause, MessageHandler, kxReplayPauseName> {
public:
    // 1 while paused.
    void OnImage(kxMenuImage& payload);
    // "Value" sets the pause, else a click toggles it.
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuImageName, &kxReplayPause::OnImage>,
                            MenuSlot<kxMenuClickedName, &kxReplayPause::OnClicked>>;
};

class kxReplayIncSpeed : public MenuFunction<kxReplayIncSpeed, MessageHandler, kxReplayIncSpeedName> {
public:
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxReplayIncSpeed::OnClicked>>;
};

class kxReplayDecSpeed : public MenuFunction<kxReplayDecSpeed, MessageHandler, kxReplayDecSpeedName> {
public:
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxReplayDecSpeed::OnClicked>>;
};

class kxReplayRestart : public MenuFunction<kxReplayRestart, MessageHandler, kxReplayRestartName> {
public:
    // The replay back to its start.
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxReplayRestart::OnClicked>>;
};

// The room-type page, the room left, normal speed and no pause.
class kxExitReplay : public EngineObject<kxExitReplay, kxPushLinkFunc, kxExitReplayName> {
public:
    kxExitReplay();
    void OnLinkClicked(kxMenuClicked& payload) override;
};
