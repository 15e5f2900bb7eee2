/*
 * Keeps the race mode, track and difficulty picked in the menu in one function-local static, which
 * the menu handlers write and the race start reads. The track list draws its rows, names and
 * picture from the same values, so a new mode changes what its next update shows. A click on a
 * track just raises a flag; OnFrame picks it up and calls StartGarageRace, which packs the
 * selected car into a control block, fills the player slots and starts the script.
 */
#include "online/garage/GarageRace.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/game/GameServices.h"
#include "frontend/career/TemplateList.h"
#include "game/GameRoot.h"
#include "game/drivers/GhostHeader.h"
#include "game/race/RaceStandings.h"
#include "online/connection/VoxState.h"
#include "online/garage/GaragePage.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxLobby.h"
#include "platform/win32/Random.h"
#include "render/VideoDevice.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"

#include <algorithm>
#include <cstring>

// Each use defines a RegistryName holding its own spelling. These const objects are visible to
// other sources because the header has already declared them extern.
#define KX_GARAGE_NAME(N) const RegistryName N##Name(#N);
KX_GARAGE_NAME(kxVOXRaceMode)
KX_GARAGE_NAME(kxVOXTrackList)
KX_GARAGE_NAME(kxVOXDifficulty)
#undef KX_GARAGE_NAME

namespace {

constexpr const char16_t* GHOST_FILE = u"Scripts\\Ghost.kxGhost";
// Word layout of the control block: 0 is the skin, 1 the part count, 2 to 33 the parts, and from
// 38 on the plate's 16 UTF-16 units (32 bytes). More than 36 parts would run into the plate.
constexpr std::size_t PART_COUNT_WORD = 1;
constexpr std::size_t FIRST_PART_WORD = 2;
constexpr std::size_t MAX_PARTS = 32;
constexpr std::size_t PLATE_WORD = 38;
constexpr std::size_t PLATE_UNITS = 16;
constexpr std::size_t PLATE_CHARS = 15;
constexpr std::uint32_t AI_SKINS = 9;
constexpr std::uint32_t AI_VARIATIONS = 3;

// The copy moves the bits unchanged whatever the element type of parameters, so an integer
// survives as its bit pattern and Word reads it back the same way.
void SetWord(ControlBlock& block, std::size_t word, std::uint32_t value) {
    std::memcpy(&block.parameters[word], &value, sizeof value);
}

std::uint32_t Word(const ControlBlock& block, std::size_t word) {
    std::uint32_t value = 0;
    std::memcpy(&value, &block.parameters[word], sizeof value);
    return value;
}

// Reuses the flow's current root and creates one when there is none; the caller must still handle
// null.
GameRoot* RootForStart() {
    GameFlow* flow = GetGameFlow();
    if (flow == nullptr) {
        return nullptr;
    }
    GameRoot* root = flow->CurrentGameRoot();
    return root != nullptr ? root : flow->CreateGameRoot();
}

WString LoginName() {
    return OnlineState != nullptr ? OnlineState->identity.loginName : WString();
}

PlayerSlot GarageSlot(const ControlBlock& setup, bool ai) {
    PlayerSlot slot;
    slot.name = LoginName();
    slot.number = 0;
    slot.SetAI(ai);
    slot.car = GetSelectedCarName();
    slot.SetControl(setup);
    return slot;
}

// The AI's copy of the setup: a random skin, and one random variation for every part.
ControlBlock AISetup(ControlBlock setup) {
    // The cast to unsigned comes before the remainder, so the skin falls in 0 to 8 and the
    // variation in 0 to 2 whatever rand returns.
    SetWord(setup, 0, static_cast<std::uint32_t>(win32::rand()) % AI_SKINS);
    const std::uint32_t variation = static_cast<std::uint32_t>(win32::rand()) % AI_VARIATIONS;
    // The count is read back from the block and capped again, so the loop stays inside the part
    // words. The block came in by value, which leaves the player's setup untouched.
    const std::uint32_t parts = std::min<std::uint32_t>(Word(setup, PART_COUNT_WORD), MAX_PARTS);
    for (std::uint32_t i = 0; i < parts; ++i) {
        SetWord(setup, FIRST_PART_WORD + i, variation);
    }
    return setup;
}

} // namespace

std::int32_t GarageTrackImageIndex() {
    const GarageRaceValues& values = GarageRace();
    // Track 2 of a single race gives 2. A ghost race with track 0 gives 5, which the clamp brings
    // down to 4.
    return std::clamp(values.track + 5 * values.mode, 0, 4);
}

GarageRaceValues& GarageRace() {
    static GarageRaceValues values;
    return values;
}

void ReleaseGarageTrackImages() {
    for (auto& image : GarageRace().images) {
        image.reset();
    }
}

void kxVOXRaceMode::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    GarageRace().mode = SelectedValue(payload);
    // The modes have different numbers of tracks, so a track kept from the four-row list could lie
    // past the end of the one-row list.
    GarageRace().track = 0;
}

void kxVOXDifficulty::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    GarageRace().difficulty = SelectedValue(payload);
}

void kxVOXTrackList::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    const std::int32_t mode = GarageRace().mode;
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    rule.defaultOffsetY = 24.0f;
    // Row i takes text 6030 + 5 x mode + i: the third row of a single race shows text 6032, the
    // one row of a ghost race 6035.
    RefillTemplateList(payload, mode != GARAGE_SINGLE_RACE ? 1 : 4, rule,
                       [&](kxGameMenuItem& row, std::size_t i) {
                           TagRow(row, FormatW(u"%d", static_cast<std::int32_t>(i)));
                           SetRowText(row, 0,
                                      Engine.language.GetText(static_cast<std::uint32_t>(
                                          GARAGE_TRACK_TEXT + 5 * mode + static_cast<std::int32_t>(i))));
                       });
}

void kxVOXTrackList::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    GarageRace().track = SelectedValue(payload);
}

void kxVOXTrackList::OnClicked(kxMenuClicked&) {
    startRequested = 1;
}

void kxVOXTrackList::OnImage(kxMenuImage& payload) {
    auto* device = dynamic_cast<VideoDevice*>(Engine.video);
    const std::int32_t k = GarageTrackImageIndex();
    std::unique_ptr<Texture>& image = GarageRace().images[static_cast<std::size_t>(k)];
    // Loaded on first request and then kept. A failed load leaves the entry null, so the next
    // request tries again and the payload keeps the texture it came with. The payload only borrows
    // the pointer; the cache owns the texture.
    if (image == nullptr && device != nullptr) {
        image.reset(device->LoadTexture(FormatW(u"MenuTrack%d.KXT", k)));
    }
    if (image != nullptr) {
        payload.Texture = image.get();
    }
}

void kxVOXTrackList::OnText(kxMenuText& payload) {
    if (GarageRace().ghostTime != 0.0f) {
        payload.Text = FormatRaceTime(GarageRace().ghostTime);
    }
}

void kxVOXTrackList::OnColor(kxMenuColor& payload) {
    if (GarageRace().mode == GARAGE_GHOST_RACE) {
        payload.A = 0.0f;
    }
}

// The start closes the main menu, so it runs here instead of inside the click that the menu is
// still handling. The flag is cleared first, so one request gives one start.
void kxVOXTrackList::OnFrame(float) {
    if (startRequested != 0) {
        startRequested = 0;
        StartGarageRace();
    }
}

ControlBlock GarageCarSetup() {
    ControlBlock setup(false);
    SetWord(setup, 0, static_cast<std::uint32_t>(GetSelectedSkin()));
    const CarDefinition* car = SelectedCarDefinition();
    // Without a car definition the part count is 0, and the block still carries the skin and the
    // plate.
    const std::size_t parts = car != nullptr ? std::min(car->Parts.size(), MAX_PARTS) : 0;
    SetWord(setup, PART_COUNT_WORD, static_cast<std::uint32_t>(parts));
    const std::vector<std::uint32_t> values = SelectedPartValues(parts);
    for (std::size_t i = 0; i < parts; ++i) {
        SetWord(setup, FIRST_PART_WORD + i, values[i]);
    }
    // At most 15 units are copied into a zeroed array of 16, so the last unit is 0 and the plate
    // stays terminated.
    const WString plate = GetSelectedLicensePlate().substr(0, PLATE_CHARS);
    char16_t units[PLATE_UNITS] = {};
    std::copy(plate.begin(), plate.end(), units);
    std::memcpy(&setup.parameters[PLATE_WORD], units, sizeof units);
    return setup;
}

void StartGarageRace() {
    GameRoot* root = RootForStart();
    if (root == nullptr) {
        LogPrintf("StartGarageRace: no game root");
        return;
    }
    // The game flow's own root carries the race's HUD and ghost settings.
    auto* context = dynamic_cast<kxGameRoot*>(root);
    const GarageRaceValues& values = GarageRace();
    const ControlBlock setup = GarageCarSetup();
    // Tracks count from 0 and scripts from 1: single races use TRACK1 to TRACK4, and the other
    // mode uses TRACK5.
    const WString script = FormatW(u"Scripts\\Halvorne_TRACK%d.kxScript",
                                   values.mode == GARAGE_SINGLE_RACE ? values.track + 1 : 5);
    if (context != nullptr) {
        context->ghostFile.clear();
        if (values.mode == GARAGE_SINGLE_RACE) {
            context->hudPrefix = u"HUD\\SR_";
        } else if (values.mode == GARAGE_GHOST_RACE) {
            context->hudPrefix = u"HUD\\GR_";
        }
        context->menuEnabled = 0;
    }
    if (Engine.video != nullptr && MainMenu != nullptr) {
        MainMenu->Close();
        if (kxGameMenuItem* ingame = LoadMenu(u"SP_Ingame.kxMenu", true, VarTree())) {
            MainMenu->Stack.push_back(ingame);
            ingame->Activate(&MainMenu->Stack);
        }
    }
    std::vector<PlayerSlot>& slots = root->PlayerSlots();
    // Slots left from an earlier race go first; the player then takes slot 0, ahead of any AI car.
    slots.clear();
    if (context != nullptr) {
        context->ghostFile = values.mode == GARAGE_GHOST_RACE ? WString(GHOST_FILE) : WString();
    }
    slots.push_back(GarageSlot(setup, false));
    if (values.mode == GARAGE_SINGLE_RACE) {
        for (std::int32_t i = 0; i < GARAGE_AI_CARS; ++i) {
            // AISetup runs once per car, so each opponent draws its own skin and variation. The
            // chosen difficulty becomes the skill of all seven.
            PlayerSlot slot = GarageSlot(AISetup(setup), true);
            slot.skill = static_cast<float>(values.difficulty);
            slots.push_back(slot);
        }
    } else if (FileExists(GHOST_FILE)) {
        auto ghost = std::make_shared<GhostHeader>();
        if (ghost->Read(GHOST_FILE)) {
            // The shorter of the two times is kept, for example 61.5 from a best lap of 61.5 and a
            // time of 63.0; the track list's OnText shows it.
            GarageRace().ghostTime = std::min(ghost->bestLap, ghost->time);
            SetUpGhostRace(slots, ghost);
        } else {
            LogPrintf("StartGarageRace: %s is no ghost; the race runs without one", WString(GHOST_FILE));
        }
    }
    root->Reset();
    root->StartGame(script, 1, true, true);
}
