/*
 * Starts a room's race, locally or on a game server, and backs the car setup, revenge and results
 * items. A click on the race or restart item only sets a pending flag; the race item's next frame
 * clears it and runs StartOnlineRace. That function completes the shared car setup, checks the
 * room's names, prepares the game root's links, slots and in-game menu, and then loads the mission
 * and weather scripts. The car items edit the same OnlineCarSetup block that the start later
 * copies, so a change there shows up in the next race. The results item lays out the users of
 * OnlineState's last result.
 */
#include "cars/definitions/CarDefinition.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/game/GameServices.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/MPPayloads.h"
#include "game/drivers/GhostHeader.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetLinks.h"
#include "online/connection/VoxClientConnection.h"
#include "online/lobby/RoomPage.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxLobby.h"
#include "online/lobby/VoxPage.h"
#include "ui/Button.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"

#include <cstring>
#include <memory>

namespace {

// The plate lies at a fixed byte offset in the control block: 16 units of two bytes, so bytes 152
// to 183. Both constants must follow any change to the layout of ControlBlock.
constexpr std::size_t LICENSE_PLATE_OFFSET = 152;
constexpr std::size_t LICENSE_PLATE_UNITS = 16;

// A copy of the current room (the substitute room without a state).
VoxRoom CurrentRoomCopy() {
    return OnlineState != nullptr ? OnlineState->FindCurrentRoom() : VoxRoom();
}

bool DragRoom() {
    return OnlineState != nullptr && OnlineState->FindCurrentRoom().drag != 0;
}

// Builds the game root through the game flow when none exists yet. The result is null without a
// flow, or when the created root is of another class, so callers must test it.
kxGameRoot* RootForRace() {
    if (kxGameRoot* root = CurrentGameRoot()) {
        return root;
    }
    GameFlow* flow = GetGameFlow();
    return flow != nullptr ? dynamic_cast<kxGameRoot*>(flow->CreateGameRoot()) : nullptr;
}

// Closes and drops both network links. Without links the root keeps its object space, which the
// running game shares; with them the game is built again on the next load, as its objects stayed in
// the dropped space.
void DropLinks(kxGameRoot& root) {
    if (root.client == nullptr && root.server == nullptr) {
        return;
    }
    if (root.client != nullptr) {
        root.client->Close();
    }
    root.SetLinks(nullptr, nullptr);
    if (root.game != nullptr) {
        root.game->worldPath = u"Invalid";
    }
}

// A menu that fails to load leaves the stack as it was. The menu is pushed before Activate, which
// is handed the stack.
void OpenInGameMenu(const char16_t* name) {
    if (MainMenu == nullptr) {
        return;
    }
    if (kxGameMenuItem* menu = LoadMenu(name, true, VarTree())) {
        MainMenu->Stack.push_back(menu);
        menu->Activate(&MainMenu->Stack);
    }
}

void CloseMenuForRace(kxGameRoot& root) {
    root.menuEnabled = 0;
    if (Engine.video != nullptr && MainMenu != nullptr) {
        MainMenu->Close();
    }
}

// The caller passes the control block because it may differ from the shared setup: a drag room's
// race uses a copy with the gear forced.
PlayerSlot PlayerSlotFor(const ControlBlock& control) {
    PlayerSlot slot;
    slot.name = OnlineState != nullptr ? OnlineState->identity.loginName : WString();
    slot.car = GetSelectedCarName();
    slot.number = 0;
    slot.SetAI(false);
    slot.SetControl(control);
    return slot;
}

// Copies at most 15 units, so the last one stays zero and ends the text. The whole 16-unit buffer
// is written, so the zeros after a short plate wipe what a longer earlier one left.
void WritePlate(ControlBlock& block, const WString& plate) {
    char16_t units[LICENSE_PLATE_UNITS] = {};
    for (std::size_t i = 0; i < plate.size() && i + 1 < LICENSE_PLATE_UNITS; ++i) {
        units[i] = plate[i];
    }
    std::memcpy(reinterpret_cast<std::uint8_t*>(&block) + LICENSE_PLATE_OFFSET, units, sizeof units);
}

// The local race's slots: one for the player, and in a ghost room one for a readable ghost.
void FillLocalSlots(kxGameRoot& root, std::int32_t type, const VoxRoom& room, const ControlBlock& control) {
    const WString ghostFile =
        u"Scripts\\" + room.City + u"\\" + room.Track + u"\\SP_" + room.Weather + u".kxGhost";
    auto ghost = std::make_shared<GhostHeader>();
    // The ghost is read only in a room of type 1; an unreadable one falls back to the player's
    // slot alone.
    const bool readable = type == 1 && ghost->Read(ghostFile);
    if (type == 0 || (type == 1 && !readable)) {
        root.slots.push_back(PlayerSlotFor(control));
    } else if (type == 1) {
        root.slots.push_back(PlayerSlotFor(control));
        SetUpGhostRace(root.slots, ghost);
    }
    // The path is set even when no ghost was read, since the finish writes its ghost there. For
    // City A, Track B and Weather C it is Scripts\A\B\SP_C.kxGhost.
    root.ghostFile = ghostFile;
}

// Connects to the game server of the service's order and joins its game; false when it cannot be
// reached (logged out, the error page shown).
bool JoinGameServer(kxGameRoot& root, const VoxRoom& room, const ControlBlock& control) {
    // OnlineState must not be null here; StartOnlineRace has checked it.
    VoxState& state = *OnlineState;
    RoomRaceWait(0.5f);
    DropLinks(root);
    auto client = std::make_unique<NetClient>();
    const WString host = state.gameServerHost;
    const int port = state.gameServerPort;
    const bool connected =
        port > 0 && port <= 65535 && client->Connect(host, static_cast<std::uint16_t>(port), false);
    if (!connected) {
        state.AddMessageLine(FormatW(VoxText(3018), host, port));
        LogPrintf("Failed connecting to %s at port %d", host, port);
        // The size is read again on each pass, so the index stays in range even if a callback
        // shortens the list.
        for (std::size_t i = 0; i < VoxConnectionList.size(); ++i) {
            VoxConnectionList[i]->OnDisconnected(false);
        }
        if (MainMenu != nullptr) {
            SwitchMenu(u"Login.kxMenu", MainMenu->Stack);
        }
        DeactivateChatField();
        OpenOnlinePage(u"Error.kxMenu", 1497);
        return false;
    }
    LogPrintf("Connected to %s at port %d", host, port);
    CloseMenuForRace(root);
    OpenInGameMenu(u"MP_Ingame.kxMenu");
    state.AddMessageLine(VoxText(3019));
    // The root takes ownership of the connection here, so the join message below has to come after
    // this line.
    root.SetLinks(nullptr, std::make_unique<TransportClientLink>(std::move(client)));
    // The message goes out as raw bytes of its full size, so it is zeroed first and no field
    // carries stray memory.
    JoinGameMessage join{};
    WriteWireText(join.roomId, room.Id);
    WriteWireText(join.sessionId, state.identity.sessionId);
    WriteWireText(join.carName, GetSelectedCarName());
    std::memcpy(join.carSetup, &control, CAR_SETUP_SIZE);
    if (root.clientSpace != nullptr) {
        root.clientSpace->Send(TARGET_CONTEXT, kxJoinGameMessageName.id, &join, sizeof join, 0);
    }
    root.slots.clear();
    // DropLinks marks the world path only when there were links to drop; here it is marked for a
    // first join as well.
    if (root.game != nullptr) {
        root.game->worldPath = u"Invalid";
    }
    return true;
}

} // namespace

void (*RoomRaceWait)(float seconds) = &SleepSeconds;

const char16_t* RoomHudPrefix(std::int32_t roomType) {
    // The table is indexed by the room type, so a further type needs both an entry here and a
    // higher bound below.
    static const char16_t* const prefixes[] = {u"HUD\\SR_", u"HUD\\GR_", u"HUD\\MP_", u"HUD\\MP_RM_"};
    return roomType >= 0 && roomType < 4 ? prefixes[roomType] : nullptr;
}

void StartOnlineRace() {
    if (OnlineState == nullptr) {
        LogPrintf("VOX: no online state to start a race from");
        return;
    }
    VoxState& state = *OnlineState;
    kxGameRoot* root = RootForRace();
    if (root == nullptr) {
        LogPrintf("VOX: the race cannot start: the game is not built");
        return;
    }
    DeactivateChatField();
    ControlBlock& setup = OnlineCarSetup();
    const std::uint32_t skin = static_cast<std::uint32_t>(GetSelectedSkin());
    // The skin number is copied bit for bit into the first parameter, with no numeric conversion.
    // This and the plate go into the shared setup, so they remain there after the race.
    std::memcpy(&setup.parameters[0], &skin, sizeof skin);
    WritePlate(setup, GetSelectedLicensePlate());
    const VoxRoom room = CurrentRoomCopy();
    // The room's names become file names: a mission, a weather script, a ghost the finish writes.
    if (!IsPlainRoomName(room.City) || !IsPlainRoomName(room.Track) || !IsPlainRoomName(room.Weather)) {
        state.AddMessageLine(FormatW(VoxText(3004), room.Id));
        LogPrintf("VOX: the race of room %s is not started: its city, track or weather is not a plain name",
                  room.Id);
        return;
    }
    // The race gets its own copy, so the gear forced by a drag room does not overwrite the
    // player's choice in the shared setup.
    ControlBlock control = setup;
    if (room.drag != 0) {
        control.manualGear = 1;
    }
    const WString mission = GameRoomScriptPath(room);
    // Only the local path sets this again, so a server race does not keep the ghost path of an
    // earlier local one.
    root->ghostFile.clear();
    const std::int32_t type = state.currentSection;
    // A type without a prefix, such as -1, keeps the prefix the root already has.
    if (const char16_t* prefix = RoomHudPrefix(type)) {
        root->hudPrefix = prefix;
    }
    if (type < 2) {
        CloseMenuForRace(*root);
        OpenInGameMenu(u"SP_Ingame.kxMenu");
        DropLinks(*root);
        root->slots.clear();
        FillLocalSlots(*root, type, room, control);
    } else if (!JoinGameServer(*root, room, control)) {
        return;
    }
    const WString weather = u"Scripts\\Atmosphere\\" + room.Weather + u".kxScript";
    // The scripts load last, once the links and slots are settled.
    root->LoadScripts({mission, weather}, true, true, true);
    // Reached only after a started race; the early returns above leave the countdown running.
    state.countdown = 0;
    state.countdownElapsed = 0.0f;
}

// ---- Race start items

kxVOXRace::kxVOXRace() {
    OnlineRacePending = &pending;
    OnlineRaceStart = &StartOnlineRace;
}

kxVOXRace::~kxVOXRace() {
    // A newer race item may have registered itself before this one is destroyed. Its pointers are
    // then left alone; clearing them would cut the restart item off from it.
    if (OnlineRacePending == &pending) {
        OnlineRacePending = nullptr;
        OnlineRaceStart = nullptr;
    }
}

void kxVOXRace::OnClicked(kxMenuClicked&) {
    pending = true;
}

void kxVOXRace::OnFrame(float) {
    if (pending) {
        // The flag is cleared first, so a failed start is not tried again every frame. Nothing of
        // the item is touched after the call, which closes the menu.
        pending = false;
        StartOnlineRace();
    }
}

void kxVOXRestartGame::OnClicked(kxMenuClicked&) {
    // The pointer leads into a living race item, so null means that none exists to carry out the
    // start.
    if (OnlineRacePending != nullptr) {
        *OnlineRacePending = true;
    } else {
        LogPrintf("VOX: restart without the online race item");
    }
}

// Unlike a race start, this changes the gear in the shared setup itself. The slot list is replaced
// by the player's single slot.
void kxVOXSetPlayers::OnClicked(kxMenuClicked&) {
    kxGameRoot* root = RootForRace();
    if (root == nullptr) {
        return;
    }
    ControlBlock& setup = OnlineCarSetup();
    setup.manualGear = 1;
    root->slots.clear();
    root->slots.push_back(PlayerSlotFor(setup));
}

void kxVOXAbortGame::OnClicked(kxMenuClicked&) {
    // Takes only an existing root; RootForRace would build a game just to abort it.
    if (kxGameRoot* root = CurrentGameRoot()) {
        DropLinks(*root);
    }
    RevengeAfterGame = 0;
    if (OnlineState != nullptr) {
        const VoxRoom room = CurrentRoomCopy();
        LeaveGameRoom(*OnlineState, room);
    }
}

// ---- Car setup

void kxVOXProfileCar::OnText(kxMenuText& payload) {
    LoadCarDefinitions();
    // A car that is not found gives an index outside the table, and the item keeps the text it
    // came with.
    const std::int32_t index = FindCarIndexByName(GetSelectedCarName(), true);
    if (index >= 0 && static_cast<std::uint32_t>(index) < CarDefinitions().count) {
        payload.Text = VoxText(CarDefinitions().data[index]->DisplayNameTextId);
    }
}

void kxVOXCarSpeed::OnText(kxMenuText& payload) {
    payload.Text = FormatW(payload.Text, static_cast<double>(OnlineCarFigure().topSpeed));
}

void kxVOXCarAccel0::OnText(kxMenuText& payload) {
    payload.Text = FormatW(payload.Text, static_cast<double>(OnlineCarFigure().time100));
}

void kxVOXCarAccel1::OnText(kxMenuText& payload) {
    payload.Text = FormatW(payload.Text, static_cast<double>(OnlineCarFigure().time160));
}

void kxVOXCarAccel2::OnText(kxMenuText& payload) {
    payload.Text = FormatW(payload.Text, static_cast<double>(OnlineCarFigure().time250));
}

namespace {

// With base 500, a value of -0.2 gives key 500, 0 gives 501 and 0.3 gives 502.
int SignKey(float value, int base) {
    return value < 0.0f ? base : (value == 0.0f ? base + 1 : base + 2);
}

} // namespace

void kxVOXCarGear::OnText(kxMenuText& payload) {
    payload.Text = VoxText(SignKey(OnlineCarSetup().GearingTune(), 500));
}

void kxVOXCarGear::OnValue(kxMenuValue& payload) {
    payload.Value = OnlineCarSetup().GearingTune();
}

void kxVOXCarGear::OnValueChanged(kxMenuItemValueChanged& payload) {
    OnlineCarSetup().SetGearingTune(payload.Value);
    RecomputeOnlineCarFigures();
}

// Despite the name, this slider reads and writes the setup's drag tune, with the text keys 510 to
// 512.
void kxVOXCarSuspension::OnText(kxMenuText& payload) {
    payload.Text = VoxText(SignKey(OnlineCarSetup().DragTune(), 510));
}

void kxVOXCarSuspension::OnValue(kxMenuValue& payload) {
    payload.Value = OnlineCarSetup().DragTune();
}

void kxVOXCarSuspension::OnValueChanged(kxMenuItemValueChanged& payload) {
    OnlineCarSetup().SetDragTune(payload.Value);
    RecomputeOnlineCarFigures();
}

// A drag room forces the gear at the start, so the choice is disabled there.
void kxVOXCarAutoGear::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = DragRoom() ? 0 : 1;
}

// An item is highlighted when its Auto parameter agrees with the gear in force: nonzero matches
// manualGear 1 and zero matches 0. Otherwise the colour in the payload stays. A drag room counts
// as manualGear 1 whatever the setup says.
void kxVOXCarAutoGear::OnColor(kxMenuColor& payload) {
    const bool a = IntParam(payload.Params, u"Auto") != 0;
    const bool m = OnlineCarSetup().manualGear != 0 || DragRoom();
    if (a == m) {
        ReadFloat4List(payload, payload.Params.GetString(u"SelectedColor", WString()));
    }
}

// With an Auto parameter the click sets manualGear to 1 for a nonzero value and to 0 for zero, so
// repeated clicks change nothing more. Without the parameter each click flips it.
void kxVOXCarAutoGear::OnClicked(kxMenuClicked& payload) {
    ControlBlock& setup = OnlineCarSetup();
    const VarEntry given = payload.Params.Get(u"Auto");
    if (given.isSet) {
        setup.manualGear = ToInt(given.value) != 0 ? 1 : 0;
    } else {
        setup.manualGear = setup.manualGear != 0 ? 0 : 1;
    }
    RecomputeOnlineCarFigures();
}

void kxVOXCarAutoGear::OnText(kxMenuText& payload) {
    const bool automatic = OnlineCarSetup().manualGear == 0 && !DragRoom();
    payload.Text = VoxText(IntParam(payload.Params, automatic ? u"AutoGear" : u"ManualGear"));
}

void kxVOXLoadProfile::OnClicked(kxMenuClicked&) {}

void kxVOXSaveProfile::OnClicked(kxMenuClicked&) {}

// ---- Results and revenge

void kxVOXRevenge::OnClicked(kxMenuClicked&) {
    const VoxRoom room = CurrentRoomCopy();
    if (VoxClientConnection* connection = RoomOwner(room, "Revenge")) {
        connection->Revenge();
    }
}

void kxVOXRevenge::OnText(kxMenuText&) {}

void kxVOXRaceResults::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (OnlineState == nullptr || payload.Children == nullptr) {
        return;
    }
    const std::vector<VoxResultUser>& users = OnlineState->lastResult.users;
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // Rows beyond the user count are forgotten before the refill. The map is keyed by address, so
    // a new row at a reused address would otherwise inherit an old origin.
    for (std::size_t i = users.size(); i < rows.size(); ++i) {
        origins.erase(rows[i]);
    }
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    rule.defaultOffsetX = rule.defaultOffsetY = 0.0f;
    VarTree atOrigin = payload.Params;
    // The refill runs with zero offsets, so that a new row still stands at its template place when
    // its origin is recorded below. The real offsets are applied afterwards.
    atOrigin.Set(u"OffsetX", u"0");
    atOrigin.Set(u"OffsetY", u"0");
    kxMenuItemUpdateItems refill;
    refill.Params = atOrigin;
    refill.List = payload.List;
    refill.Children = payload.Children;
    RefillVoxRows(refill, users.size(), rule, nullptr, [](kxGameMenuItem&, std::size_t) {});
    const float offsetX = FloatParam(payload.Params, u"OffsetX", 0.0f);
    const float offsetY = FloatParam(payload.Params, u"OffsetY", 0.0f);
    const std::size_t n = users.size();
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows.size() && i < n; ++i) {
        kxGameMenuItem& row = *rows[i];
        const VoxResultUser& user = users[i];
        auto* button = dynamic_cast<kxButton*>(&row);
        if (button != nullptr) {
            // try_emplace keeps the first recorded place, so repeated updates move a row from its
            // origin and the offsets do not add up.
            const auto origin = origins.try_emplace(&row, button->Pos).first->second;
            // Place 0 is the origin. Four users with positions 1, 2, 0 and 0 get places 0, 1, 4
            // and 3: a finisher takes its position less one, the unfinished count down from n.
            const float place =
                user.Position != 0 ? static_cast<float>(user.Position - 1) : static_cast<float>(n - k++);
            button->Pos = {origin.x + offsetX * place, origin.y + offsetY * place};
        } else if (user.Position == 0) {
            ++k;
        }
        const bool finished = user.Position != 0;
        SetRowText(row, 0, finished ? FormatW(VoxText(135000), user.Position) : VoxText(135001));
        SetRowText(row, 1, user.Name);
        SetRowText(row, 2, finished ? user.Time : VoxText(135002));
        SetRowText(row, 3, FormatW(VoxText(135003), user.WinAmount));
    }
}
