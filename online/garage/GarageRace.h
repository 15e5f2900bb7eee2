#pragma once
// The car page's offline race: the race mode, track and difficulty choices and the garage race start,
// which runs on the frame after a click on a track (the track list is a frame listener). Main thread.

#include "core/Engine.h"
#include "core/game/PlayerSlot.h"
#include "frontend/pages/MenuFunction.h"

#include <array>
#include <cstdint>
#include <memory>

#define KX_GARAGE_NAME(N) extern const RegistryName N##Name;
KX_GARAGE_NAME(kxVOXRaceMode)
KX_GARAGE_NAME(kxVOXTrackList)
KX_GARAGE_NAME(kxVOXDifficulty)
#undef KX_GARAGE_NAME

inline constexpr std::int32_t GARAGE_SINGLE_RACE = 0;
inline constexpr std::int32_t GARAGE_GHOST_RACE = 1;
inline constexpr std::int32_t GARAGE_AI_CARS = 7;
inline constexpr std::int32_t GARAGE_TRACK_IMAGES = 6;
// Texts 6030 + 5 x mode + track: the track names.
inline constexpr std::int32_t GARAGE_TRACK_TEXT = 6030;

// The page's choices, all 0 at start, and the cache of "MenuTrack%d.KXT" (indices 0 to 4).
struct GarageRaceValues {
    std::int32_t mode = GARAGE_SINGLE_RACE;
    std::int32_t track = 0;
    std::int32_t difficulty = 0;
    float ghostTime = 0.0f; // of the ghost loaded last; 0: none
    std::array<std::unique_ptr<Texture>, GARAGE_TRACK_IMAGES> images;
};
GarageRaceValues& GarageRace();
// The track image shown: track + 5 x mode, at most 4.
std::int32_t GarageTrackImageIndex();
// Drops the cached track images (before their video device goes).
void ReleaseGarageTrackImages();

class kxVOXRaceMode : public MenuFunction<kxVOXRaceMode, MessageHandler, kxVOXRaceModeName> {
public:
    // The mode from the row; the track back to 0.
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemSelectionChangedName, &kxVOXRaceMode::OnSelectionChanged>>;
};

class kxVOXTrackList : public MenuFunction<kxVOXTrackList, MessageHandler, kxVOXTrackListName>,
                       public FrameListener {
public:
    // Four tracks in a single race, else one.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    // Asks for the start; the next frame starts one race however many clicks came.
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnImage(kxMenuImage& payload);
    // The ghost's time once one is loaded; else the text stays.
    virtual void OnText(kxMenuText& payload);
    // Unseen (alpha 0) in a ghost race.
    virtual void OnColor(kxMenuColor& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXTrackList::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxVOXTrackList::OnSelectionChanged>,
                            MenuSlot<kxMenuClickedName, &kxVOXTrackList::OnClicked>,
                            MenuSlot<kxMenuImageName, &kxVOXTrackList::OnImage>,
                            MenuSlot<kxMenuTextName, &kxVOXTrackList::OnText>,
                            MenuSlot<kxMenuColorName, &kxVOXTrackList::OnColor>>;
    void OnFrame(float dt) override;

    std::uint8_t startRequested = 0;
};

class kxVOXDifficulty : public MenuFunction<kxVOXDifficulty, MessageHandler, kxVOXDifficultyName> {
public:
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemSelectionChangedName, &kxVOXDifficulty::OnSelectionChanged>>;
};

// The chosen car's control block: SKIN, the car's parts (at most 32) from PART%d, and the first 15
// characters of LicensePlate.
ControlBlock GarageCarSetup();
// Fills the game root's slots for the chosen mode and starts "Scripts\Halvorne_TRACK%d.kxScript": the
// player and seven AI cars, or the player against "Scripts\Ghost.kxGhost" (alone when that file is
// missing or unreadable). Logged and nothing without a game flow.
void StartGarageRace();
