/*
 * Answers the messages that the multiplayer lobby menus send to their rows: text, colour, enabled
 * state, list rows, selections and clicks. The handlers are static objects handed out in three
 * ordered groups, and they keep little themselves; they read and write the state and connection of
 * the current lobby page, which must exist whenever they run. A change made by the player is
 * stored in that state first and sent afterwards, because the send calls take no data of their
 * own. The host sends the lobby description, while a player's own choices go out as player data.
 * The garage preview draws the chosen car into a cached texture that the menu then shows as an
 * image.
 */
#include "net/lobby/LobbyFunctions.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "frontend/career/TemplateList.h"
#include "game/GameNet.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "net/lobby/LobbyPage.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "render/Model.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/Button.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/TextButton.h"

#include <cmath>
#include <cstring>

// Builds one constant per function, so kxMPLeave yields kxMPLeaveName holding the string
// "kxMPLeave". Statics in one source file are constructed in the order they are written, so these
// names exist before the function objects further down.
#define KX_LOBBY_NAME(N) const RegistryName N##Name(#N);
KX_LOBBY_NAME(kxMPPlayerName)
KX_LOBBY_NAME(kxMPRacesWon)
KX_LOBBY_NAME(kxMPRacesLost)
KX_LOBBY_NAME(kxMPGarageRender)
KX_LOBBY_NAME(kxMPPlayerCar)
KX_LOBBY_NAME(kxMPCarRestrictions)
KX_LOBBY_NAME(kxMPCarRestrictionsEnabled0)
KX_LOBBY_NAME(kxMPCarRestrictionsEnabled1)
KX_LOBBY_NAME(kxMPCarSkins)
KX_LOBBY_NAME(kxMPCarSpeed)
KX_LOBBY_NAME(kxMPCarAccel0)
KX_LOBBY_NAME(kxMPCarAccel1)
KX_LOBBY_NAME(kxMPCarVChip)
KX_LOBBY_NAME(kxMPCarGear)
KX_LOBBY_NAME(kxMPCarSuspension)
KX_LOBBY_NAME(kxMPCarAutoGear)
KX_LOBBY_NAME(kxMPPrevTrack)
KX_LOBBY_NAME(kxMPNextTrack)
KX_LOBBY_NAME(kxMPTrackName)
KX_LOBBY_NAME(kxMPTrackImage)
KX_LOBBY_NAME(kxMPStartGame)
KX_LOBBY_NAME(kxHostLocal)
KX_LOBBY_NAME(kxFindHostLocal)
KX_LOBBY_NAME(kxHostLive)
KX_LOBBY_NAME(kxFindHostLive)
KX_LOBBY_NAME(kxMPCommitTuning)
KX_LOBBY_NAME(kxMPHosts)
KX_LOBBY_NAME(kxMPHostsLive)
KX_LOBBY_NAME(kxMPRaces)
KX_LOBBY_NAME(kxMPLeave)
KX_LOBBY_NAME(kxMPEnterGarage)
KX_LOBBY_NAME(kxChatWindow)
KX_LOBBY_NAME(kxChatField)
KX_LOBBY_NAME(kxMPHostTimer)
KX_LOBBY_NAME(kxMPRefresh)
#undef KX_LOBBY_NAME

namespace {

// The static functions, in table order.
kxMPPlayerName playerName;
kxMPRacesWon racesWon;
kxMPRacesLost racesLost;
kxMPGarageRender garageRender;
kxMPPlayerCar playerCar;
kxMPCarRestrictions carRestrictions;
kxMPCarRestrictionsEnabled0 carRestrictionsEnabled0;
kxMPCarRestrictionsEnabled1 carRestrictionsEnabled1;
kxMPCarSkins carSkins;
kxMPCarSpeed carSpeed;
kxMPCarAccel0 carAccel0;
kxMPCarAccel1 carAccel1;
kxMPCarVChip carVChip;
kxMPCarGear carGear;
kxMPCarSuspension carSuspension;
kxMPCarAutoGear carAutoGear;
kxMPPrevTrack prevTrack;
kxMPNextTrack nextTrack;
kxMPTrackName trackName;
kxMPTrackImage trackImage;
kxMPStartGame startGame;
kxHostLocal hostLocal;
kxFindHostLocal findHostLocal;
kxHostLive hostLive;
kxFindHostLive findHostLive;
kxMPCommitTuning commitTuning;
kxMPHosts hostList;
kxMPHostsLive hostListLive;
kxMPRaces races;
kxMPLeave leave;
kxMPEnterGarage enterGarage;
kxChatWindow chatWindow;
kxChatField chatField;
kxMPHostTimer hostTimer;
kxMPRefresh refresh;

const Colour4 GREY = {0.5f, 0.5f, 0.5f, 1.0f};
const Colour4 RED = {1.0f, 0.0f, 0.0f, 1.0f};
const Colour4 GREEN = {0.0f, 1.0f, 0.0f, 1.0f};

// Dereferences the current page without a test, and the helpers below all go through it. Call them
// only while a lobby page is current and has its state and connection.
LobbyPage& Page() {
    return *CurrentLobbyPage();
}
MPLobbyState& State() {
    return *Page().state;
}
kxMPLobbyConnection& Connection() {
    return *Page().connection;
}
bool IsHost() {
    return Connection().Hosting();
}

void SetColour(kxMenuColor& payload, const Colour4& colour) {
    payload.R = colour[0];
    payload.G = colour[1];
    payload.B = colour[2];
    payload.A = colour[3];
}

// A parameter that is not set reads as 0, so a caller cannot tell it apart from one set to 0.
std::int32_t IntParameter(const VarTree& params, const char16_t* name) {
    const VarEntry& entry = params.Get(name);
    return entry.isSet ? ToInt(entry.value) : 0;
}

WString Text(std::int32_t key) {
    return Engine.language.GetText(static_cast<std::uint32_t>(key));
}

// Yields null when the chosen car's name has no match in the definition table, which callers must
// allow for.
const CarDefinition* CurrentDefinition() {
    const std::int32_t index = FindCarIndexByName(State().currentCar, true);
    return index >= 0 ? CarDefinitions().data[index] : nullptr;
}

// The row's own text when it is a text item, else its first child's.
void SetLineText(kxGameMenuItem& row, const WString& text) {
    if (auto* button = dynamic_cast<kxTextButton*>(&row)) {
        button->Text = text;
    } else {
        SetRowText(row, 0, text);
    }
}

// The qualified call names the base class, so it bypasses virtual dispatch and runs the plain link
// behaviour even on a class with its own override. Click handlers use it as their last step, once
// their own work has succeeded.
void Link(kxPushLinkFunc& function, kxMenuClicked& payload) {
    function.kxPushLinkFunc::OnLinkClicked(payload);
}

} // namespace

kxMPPlayerName& PlayerNameField() {
    return playerName;
}
kxMPGarageRender& GarageRender() {
    return garageRender;
}
kxMPCarSkins& CarSkins() {
    return carSkins;
}
kxMPCarGear& CarGear() {
    return carGear;
}
kxMPCarSuspension& CarSuspension() {
    return carSuspension;
}
kxMPRaces& RaceList() {
    return races;
}
kxChatField& ChatField() {
    return chatField;
}

// The pointers in these three lists refer to objects with static lifetime, so whoever receives
// them must not delete them. A new function needs its static object above and an entry in one of
// the lists.
std::vector<MessageHandler*> LobbyFunctionsBeforeState() {
    return {&playerName, &racesWon, &racesLost};
}
std::vector<MessageHandler*> LobbyFunctionsBeforeConnection() {
    return {&garageRender,
            &playerCar,
            &carRestrictions,
            &carRestrictionsEnabled0,
            &carRestrictionsEnabled1,
            &carSkins,
            &carSpeed,
            &carAccel0,
            &carAccel1,
            &carVChip,
            &carGear,
            &carSuspension,
            &carAutoGear,
            &prevTrack,
            &nextTrack,
            &trackName,
            &trackImage,
            &startGame,
            &hostLocal,
            &findHostLocal,
            &hostLive,
            &findHostLive,
            &commitTuning};
}
std::vector<MessageHandler*> LobbyFunctionsAfterConnection() {
    return {&hostList,   &hostListLive, &races,     &leave,  &enterGarage,
            &chatWindow, &chatField,    &hostTimer, &refresh};
}

// ---- Player and chat

void kxMPPlayerName::OnTextChanged(kxTextChanged& payload) {
    State().playerName = payload.Text;
    Connection().SendPlayerData();
}

void kxMPRacesWon::OnText(kxMenuText& payload) {
    payload.Text = FormatW(u"%d", 0);
}

void kxMPRacesLost::OnText(kxMenuText& payload) {
    payload.Text = FormatW(u"%d", 0);
}

// Adds text only to rows that did not exist before this update. The count is taken ahead of the
// refill because the refill changes the row vector: with 3 rows and 5 lines, before is 3 and only
// rows 3 and 4 get text. Rows already there keep what they show, which relies on chat lines being
// appended and not rewritten.
void kxChatWindow::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    const std::vector<WString>& lines = Connection().chatLines;
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    const std::size_t before = std::min(rows.size(), lines.size());
    static const TemplateListRule rule = {PLACE_BELOW_FIXED_STEP, true, u"MP_ChatLineTemplate.kxMenu", 0.0f,
                                          0.0f};
    RefillTemplateList(payload, lines.size(), rule, [&](kxGameMenuItem& row, std::size_t i) {
        if (i >= before) {
            SetLineText(row, lines[i]);
        }
    });
}

void kxChatField::OnText(kxMenuText& payload) {
    if (focused != 0) {
        UpdateText(payload);
    }
}

// Empties the field before any test, so a blank line or a missing connection still leaves it
// cleared. The text is trimmed first and cut to CHAT_MAX_UNITS afterwards, so surrounding blanks
// do not use up the limit.
void kxChatField::OnTextChanged(kxTextChanged& payload) {
    text.clear();
    cursorPosition = 0;
    WString line = TrimString(payload.Text);
    kxMPLobbyConnection& connection = Connection();
    if (line.empty() || connection.clientSpace == nullptr) {
        return;
    }
    line.resize(std::min(line.size(), CHAT_MAX_UNITS));
    // The size is given in bytes at two per UTF-16 unit, and no terminator is sent: "hello" goes
    // out as 10 bytes. The receiver has to take the length from the message size.
    connection.clientSpace->Send(TARGET_CONTEXT, kxChatMessageName.id, line.data(),
                                 static_cast<std::uint32_t>(line.size() * 2), 0);
}

void kxMPHostTimer::OnText(kxMenuText&) {}

// ---- Car choice and statistics

void kxMPPlayerCar::OnInitSelection(kxMenuItemInitSelection& payload) {
    payload.SelectName = State().currentCar;
}

// Adds rows for cars that have none yet and leaves the existing rows alone, so repeated updates do
// not duplicate a car. Setups whose car has no definition are passed over.
void kxMPPlayerCar::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    const VarEntry& given = payload.Params.Get(u"Template");
    const WString name = given.isSet ? given.value : WString(u"Options_Controls_ListBoxTemplate.kxMenu");
    for (const MPCarSetup& setup : State().carSetups) {
        const std::int32_t index = FindCarIndexByName(setup.carName, false);
        // The row's IntName is the car name, and comparing it without regard to case is what
        // detects a car already listed.
        if (index < 0 || std::any_of(rows.begin(), rows.end(), [&](kxGameMenuItem* r) {
                return EqualsNoCase(r->IntName, setup.carName);
            })) {
            continue;
        }
        const CarDefinition& definition = *CarDefinitions().data[index];
        for (kxGameMenuItem* loaded : LoadMenuItems(name, false, VarTree())) {
            // Ownership moves from the menu store to the list here; release gives up the smart
            // pointer, and the raw pointer is then kept in the row vector.
            kxGameMenuItem* row = TakeFromMenuStore(loaded).release();
            if (row == nullptr) {
                continue;
            }
            if (auto* button = dynamic_cast<kxButton*>(row)) {
                // Offsets the template's own position by the rows already present, so the third
                // row lands 40 units below where the template puts it. The row must therefore be
                // pushed after this step.
                button->Pos.y += 20.0f * static_cast<float>(rows.size());
            }
            // Ties the row's "Clicked" event to this object, so clicks on the new row reach this
            // handler.
            kxAddMenuFunc bind{u"Clicked", this};
            SendAddMenuFunc(row, bind, 0);
            row->IntName = setup.carName;
            SetLineText(*row, Text(definition.DisplayNameTextId));
            rows.push_back(row);
        }
    }
}

// The row's IntName carries the car name. Rows without a name are ignored, so the current car
// cannot become empty this way, and the name is stored before the choice is applied.
void kxMPPlayerCar::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem == nullptr || payload.NewItem->IntName.empty()) {
        return;
    }
    State().currentCar = payload.NewItem->IntName;
    State().ApplyCarChoice();
}

// Skin rows are named by their index, so skin 3 is selected through the name "3". Without any
// setup the selection is left as it came.
void kxMPCarSkins::OnInitSelection(kxMenuItemInitSelection& payload) {
    if (!State().carSetups.empty()) {
        payload.SelectName = FormatW(u"%d", static_cast<int>(State().CurrentCarSetup().SkinIndex()));
    }
}

void kxMPCarSkins::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // The flag clears itself, so one request causes one rebuild. The rows are raw pointers owned
    // by the list: they are deleted and the vector emptied at once, so nothing can reach a freed
    // row, and the list's value goes back to 0.
    if (rebuild) {
        rebuild = false;
        for (kxGameMenuItem* row : rows) {
            delete row;
        }
        rows.clear();
        if (payload.List != nullptr) {
            kxMenuValue reset;
            reset.Item = payload.List;
            reset.Value = 0.0f;
            payload.List->HandleMessage(kxMenuItemValueChangedName.id, &reset, sizeof reset, 0);
        }
    }
    const CarDefinition* definition = CurrentDefinition();
    // A filled list is left alone until a rebuild is asked for. If the car has no definition the
    // list stays empty, and the next update tries again.
    if (!rows.empty() || definition == nullptr) {
        return;
    }
    static const TemplateListRule rule = {PLACE_BY_OFFSETS, true, u"SP_Garage_SkinTemplate.kxMenu", 0.0f,
                                          24.0f};
    // Works on a copy so that the fixed row offset is set on the copy's parameters. Its Children
    // pointer still refers to the same vector, so the new rows land in the real list.
    kxMenuItemUpdateItems fixed = payload;
    fixed.Params.Set(u"OffsetY", u"24");
    RefillTemplateList(fixed, definition->Skins.size(), rule, [&](kxGameMenuItem& row, std::size_t i) {
        row.IntName = FormatW(u"%d", static_cast<int>(i));
        if (auto* button = dynamic_cast<kxButton*>(&row)) {
            const Vec4& c = definition->Skins[i].MenuColour;
            button->Color = {c.x, c.y, c.z, c.w};
            // Both colours are the same, so selecting a swatch does not hide the skin colour it
            // stands for.
            button->SelectedColor = button->Color;
        }
    });
}

// The row name is turned back into the index given to it when the list was filled. The preview is
// then given the index read back from the setup, so it shows what was actually stored.
void kxMPCarSkins::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem == nullptr || State().carSetups.empty()) {
        return;
    }
    MPCarSetup& setup = State().CurrentCarSetup();
    setup.SetSkinIndex(static_cast<std::uint32_t>(ToInt(payload.NewItem->IntName)));
    GarageRender().SetCar(CurrentDefinition(), setup.SkinIndex());
}

void kxMPCarRestrictions::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = IsHost() ? 1 : 0;
}

void kxMPCarRestrictions::OnInitSelection(kxMenuItemInitSelection& payload) {
    payload.SelectName = FormatW(u"%d", static_cast<int>(State().description.carRestriction));
}

void kxMPCarRestrictions::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem == nullptr) {
        return;
    }
    State().description.carRestriction = static_cast<std::uint32_t>(ToInt(payload.NewItem->IntName));
    Connection().SendHostData(ALL_CONNECTIONS);
}

// A client gets this group only while the restriction is 0, and the next one while it is 0 or 1.
// With restriction 1 a client therefore loses this group but keeps the other, and with 2 loses
// both; the host keeps both throughout.
void kxMPCarRestrictionsEnabled0::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = IsHost() || State().description.carRestriction == 0 ? 1 : 0;
}

void kxMPCarRestrictionsEnabled1::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = IsHost() || State().description.carRestriction < 2 ? 1 : 0;
}

namespace {
// The incoming text serves as the format string and is replaced by the result, so it must hold
// exactly one floating-point conversion. For example, "%.1f s" with 5.24 becomes "5.2 s".
void FigureText(kxMenuText& payload, float figure) {
    payload.Text = FormatW(payload.Text, static_cast<double>(figure));
}
} // namespace

void kxMPCarSpeed::OnText(kxMenuText& payload) {
    FigureText(payload, Page().topSpeed);
}
void kxMPCarAccel0::OnText(kxMenuText& payload) {
    FigureText(payload, Page().time100);
}
void kxMPCarAccel1::OnText(kxMenuText& payload) {
    FigureText(payload, Page().time160);
}

// Leaves the text as it is and uses the request as the moment to compute the car's figures again.
void kxMPCarVChip::OnText(kxMenuText&) {
    State().ComputeCarStats();
}
void kxMPCarVChip::OnClicked(kxMenuClicked&) {}
void kxMPCarVChip::OnEnabled(kxMenuEnabled&) {}
void kxMPCarVChip::OnColor(kxMenuColor&) {}

// ---- Tuning

namespace {

// One tuning value of the current setup: the gear or the suspension.
struct Tuning {
    float (ControlBlock::*get)() const;
    void (ControlBlock::*set)(float);
    std::int32_t firstText;
};
const Tuning GEAR = {&ControlBlock::GearingTune, &ControlBlock::SetGearingTune, 500};
// The suspension row reads and writes the control block's drag tune, so code looking for this
// setting must look there.
const Tuning SUSPENSION = {&ControlBlock::DragTune, &ControlBlock::SetDragTune, 510};

// Picks one of three texts by the sign of the value: for the gear, -0.3 gives key 500, exactly 0
// gives 501 and 0.2 gives 502. The suspension uses 510 to 512 in the same way.
void TuningText(const Tuning& tuning, kxMenuText& payload) {
    if (State().carSetups.empty()) {
        return;
    }
    const float value = (State().CurrentCarSetup().block.*tuning.get)();
    payload.Text = Text(tuning.firstText + (value < 0.0f ? 0 : value == 0.0f ? 1 : 2));
}

void TuningValue(const Tuning& tuning, kxMenuValue& payload) {
    if (!State().carSetups.empty()) {
        payload.Value = (State().CurrentCarSetup().block.*tuning.get)();
    }
}

// The slider is remembered even when there is no setup to change. Otherwise the value is written
// to the setup before the figures are computed, so they reflect the new tuning.
void TuningChanged(const Tuning& tuning, kxMenuItemValueChanged& payload, kxGameMenuItem*& slider) {
    slider = payload.Item;
    if (State().carSetups.empty()) {
        return;
    }
    (State().CurrentCarSetup().block.*tuning.set)(payload.Value);
    State().ComputeCarStats();
}

} // namespace

void kxMPCarGear::OnText(kxMenuText& payload) {
    TuningText(GEAR, payload);
}
void kxMPCarGear::OnValue(kxMenuValue& payload) {
    TuningValue(GEAR, payload);
}
void kxMPCarGear::OnValueChanged(kxMenuItemValueChanged& payload) {
    TuningChanged(GEAR, payload, slider);
}
// Only takes note of the slider; the range in the message is left unchanged.
void kxMPCarGear::OnPercRange(kxSliderPercRangeMessage& payload) {
    slider = payload.Item;
}
void kxMPCarGear::OnPrecision(kxSliderPrecisionMessage& payload) {
    payload.Precision = 0.0f;
}
void kxMPCarSuspension::OnText(kxMenuText& payload) {
    TuningText(SUSPENSION, payload);
}
void kxMPCarSuspension::OnValue(kxMenuValue& payload) {
    TuningValue(SUSPENSION, payload);
}
void kxMPCarSuspension::OnValueChanged(kxMenuItemValueChanged& payload) {
    TuningChanged(SUSPENSION, payload, slider);
}
void kxMPCarSuspension::OnPercRange(kxSliderPercRangeMessage& payload) {
    slider = payload.Item;
}
void kxMPCarSuspension::OnPrecision(kxSliderPrecisionMessage& payload) {
    payload.Precision = 0.0f;
}

void kxMPCarAutoGear::OnClicked(kxMenuClicked&) {
    if (State().carSetups.empty()) {
        return;
    }
    std::uint8_t& gearbox = State().CurrentCarSetup().block.manualGear;
    // Any value other than 0 counts as manual and flips to 0, so after the first click the field
    // holds only 0 or 1. The reference writes straight into the current setup's block.
    gearbox = gearbox != 0 ? 0 : 1;
    State().ComputeCarStats();
}

void kxMPCarAutoGear::OnText(kxMenuText& payload) {
    if (State().carSetups.empty()) {
        return;
    }
    const bool manual = State().CurrentCarSetup().block.manualGear != 0;
    // The text key comes from the row's own parameters, so the menu file decides the wording; a
    // missing parameter leads to key 0.
    payload.Text = Text(IntParameter(payload.Params, manual ? u"ManualGear" : u"AutoGear"));
}

// Raises the garage flag and announces it before following the link; committing the tuning lowers
// it again in the same order.
void kxMPEnterGarage::OnClicked(kxMenuClicked& payload) {
    State().inGarage = 1;
    Connection().SendPlayerData();
    Link(*this, payload);
}

void kxMPCommitTuning::OnClicked(kxMenuClicked& payload) {
    State().inGarage = 0;
    Connection().SendPlayerData();
    // Under restriction 2 the lobby description goes out as well as the player data when tuning is
    // committed.
    if (State().description.carRestriction == 2) {
        Connection().SendHostData(ALL_CONNECTIONS);
    }
    Link(*this, payload);
}

// ---- Track and race

void kxMPPrevTrack::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = IsHost() && State().description.trackIndex > 0 ? 1 : 0;
}

// Repeats the test made for the enabled state, so a click that arrives anyway cannot step below
// track 0.
void kxMPPrevTrack::OnClicked(kxMenuClicked&) {
    if (!IsHost() || State().description.trackIndex == 0) {
        return;
    }
    --State().description.trackIndex;
    // A race index counts within one track, and the new track may have fewer races, so it restarts
    // at 0. The race list is then told to select that race before the new description is sent.
    State().description.raceIndex = 0;
    RaceList().Reselect();
    Connection().SendHostData(ALL_CONNECTIONS);
}

void kxMPNextTrack::OnEnabled(kxMenuEnabled& payload) {
    const std::size_t count = State().tracks.size();
    // The count is tested before 1 is subtracted, since an unsigned 0 - 1 would wrap to a huge
    // number and enable the button on an empty list. With 4 tracks the button works on indices 0
    // to 2.
    payload.Enabled = IsHost() && count > 0 && State().description.trackIndex < count - 1 ? 1 : 0;
}

void kxMPNextTrack::OnClicked(kxMenuClicked&) {
    const std::size_t count = State().tracks.size();
    if (!IsHost() || count == 0 || State().description.trackIndex >= count - 1) {
        return;
    }
    ++State().description.trackIndex;
    State().description.raceIndex = 0;
    RaceList().Reselect();
    Connection().SendHostData(ALL_CONNECTIONS);
}

void kxMPTrackName::OnText(kxMenuText& payload) {
    if (const MPTrack* track = State().CurrentTrack()) {
        payload.Text = track->name;
    }
}

void kxMPTrackImage::OnImage(kxMenuImage& payload) {
    if (State().CurrentTrack() != nullptr) {
        payload.Texture = State().TrackImage();
    }
}

// Remembers the list so that Reselect can reach it later. The row to select is named by the
// current race's script, matching the names given when the rows are filled.
void kxMPRaces::OnInitSelection(kxMenuItemInitSelection& payload) {
    list = payload.List;
    if (!State().tracks.empty()) {
        payload.SelectName = State().CurrentRaceScript();
    }
}

void kxMPRaces::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    const MPTrack* track = State().CurrentTrack();
    if (track == nullptr) {
        return;
    }
    static const TemplateListRule rule = {PLACE_BELOW_FIXED_STEP, true, u"Options_ListBoxTemplate.kxMenu",
                                          0.0f, 0.0f};
    RefillTemplateList(payload, track->races.size(), rule, [&](kxGameMenuItem& row, std::size_t i) {
        row.IntName = track->races[i].script;
        if (auto* button = dynamic_cast<kxButton*>(&row)) {
            // Sets the position outright from the row index, 20 units per row, replacing the one
            // from the template.
            button->Pos.y = 20.0f * static_cast<float>(i);
        }
        SetLineText(row, track->races[i].name);
    });
}

// Only the host may change the race. The row's name is looked up among the current track's scripts
// without regard to case, and a name that matches none changes nothing.
void kxMPRaces::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (!IsHost()) {
        return;
    }
    list = payload.List;
    const MPTrack* track = State().CurrentTrack();
    if (payload.NewItem == nullptr || track == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < track->races.size(); ++i) {
        if (EqualsNoCase(track->races[i].script, payload.NewItem->IntName)) {
            State().description.raceIndex = static_cast<std::uint32_t>(i);
            Connection().SendHostData(ALL_CONNECTIONS);
        }
    }
}

// Moves the list's selection after the track has changed in code. It fills the question by calling
// its own handler and passes the answered message to the list. Before the list has sent a first
// message there is nothing to update, so the call does nothing.
void kxMPRaces::Reselect() {
    if (list == nullptr) {
        return;
    }
    kxMenuItemInitSelection ask;
    ask.List = list;
    OnInitSelection(ask);
    list->HandleMessage(kxMenuItemInitSelectionName.id, &ask, sizeof ask, 0);
}

// ---- Start and ready

void kxMPStartGame::OnText(kxMenuText& payload) {
    payload.Text = Text(IntParameter(payload.Params, IsHost() ? u"RaceKey" : u"ReadyKey"));
}

namespace {
// One player in any other state is enough to fail. An empty player list counts as ready.
bool EveryoneReady() {
    for (const MPPlayerRecord& player : State().players) {
        if (player.record.state != PLAYER_READY) {
            return false;
        }
    }
    return true;
}
} // namespace

// The host's button turns grey until everyone is ready and otherwise keeps the menu's colour. A
// client's button shows that client's own ready flag instead, green or red.
void kxMPStartGame::OnColor(kxMenuColor& payload) {
    if (IsHost()) {
        if (!EveryoneReady()) {
            SetColour(payload, GREY);
        }
    } else {
        SetColour(payload, State().ready != 0 ? GREEN : RED);
    }
}

// A client's button stays enabled so that readiness can be taken back as well as given. The
// condition groups as (client or everyone ready) ? 1 : 0.
void kxMPStartGame::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = !IsHost() || EveryoneReady() ? 1 : 0;
}

// The same button has two roles: the host sets the start flag and sends the description to every
// connection, while a client flips its own ready flag and reports it.
void kxMPStartGame::OnClicked(kxMenuClicked&) {
    if (IsHost()) {
        State().description.start = 1;
        Connection().SendHostData(ALL_CONNECTIONS);
    } else {
        State().ready = State().ready != 0 ? 0 : 1;
        Connection().SendPlayerData();
    }
}

// ---- Finding, hosting, joining and leaving

void kxHostLocal::OnClicked(kxMenuClicked& payload) {
    Connection().Leave();
    if (Connection().Host()) {
        Link(*this, payload);
    }
}

void kxFindHostLocal::OnClicked(kxMenuClicked& payload) {
    Connection().Leave();
    if (Connection().FindHosts(Connection().announcePort)) {
        Link(*this, payload);
    }
}

void kxHostLive::OnClicked(kxMenuClicked& payload) {
    Connection().Leave();
    // Set after leaving and before the host is created, so the new session starts with the live
    // flag already in place.
    State().description.live = 1;
    Connection().joinedThroughMaster = 1;
    Connection().CreateHost();
    if (Connection().Host()) {
        Link(*this, payload);
    }
}

// Makes the same search call on the same port as the local button; the live flag set beforehand is
// the difference.
void kxFindHostLive::OnClicked(kxMenuClicked& payload) {
    Connection().Leave();
    State().description.live = 1;
    if (Connection().FindHosts(Connection().announcePort)) {
        Link(*this, payload);
    }
}

void kxMPRefresh::OnClicked(kxMenuClicked&) {
    // Old entries are dropped before the new request, so hosts that have gone do not linger in the
    // list.
    Connection().hosts.clear();
    Connection().GetHosts();
}

void kxMPLeave::OnClicked(kxMenuClicked& payload) {
    Connection().Leave();
    Link(*this, payload);
}

namespace {

// The host rows: the list's first row stays unfilled; the live list skips entries it cannot show.
void HostListRows(kxMenuItemUpdateItems& payload, bool live) {
    const std::vector<MPHostEntry>& hosts = Connection().hosts;
    static const TemplateListRule rule = {PLACE_BY_OFFSETS, true, u"MP_HostTemplate.kxMenu", 0.0f, 0.0f};
    kxMenuItemUpdateItems fixed = payload;
    fixed.Params.Set(u"Template", u"MP_HostTemplate.kxMenu");
    fixed.Params.Set(u"OffsetX", u"0");
    fixed.Params.Set(u"OffsetY", u"0");
    // Row k shows host k - 1, which is why one row more than there are hosts is requested. Two
    // hosts give 3 rows, with the hosts at heights 30 and 60.
    RefillTemplateList(fixed, hosts.size() + 1, rule, [&](kxGameMenuItem& row, std::size_t k) {
        if (k == 0) {
            return;
        }
        const MPHostEntry& entry = hosts[k - 1];
        const LobbyHostInfo info = entry.Info();
        // A live entry is shown only with counts that make sense and at most 8 players: 3/4
        // passes, while 5/4 and 9/16 do not. The row of a rejected entry still exists but gets no
        // host id, name or figures here.
        if (live && (info.playerCount < 0 || info.maxPlayers < 0 || info.playerCount > info.maxPlayers ||
                     info.playerCount > 8)) {
            return;
        }
        // The id, not the row position, is stored as the name, so a selection still finds its host
        // if the entries have changed order since.
        row.IntName = FormatW(u"%d", static_cast<int>(entry.hostId));
        if (auto* button = dynamic_cast<kxButton*>(&row)) {
            button->Pos.y = 30.0f * static_cast<float>(k);
        }
        SetRowText(row, 0, entry.gameName);
        SetRowText(row, 1, ReadWireText(info.trackName));
        SetRowText(row, 2, ReadWireText(info.raceName));
        SetRowText(row, 3, FormatW(u"%d/%d", info.playerCount, info.maxPlayers));
        SetRowText(row, 4, FormatW(u"%dms", static_cast<int>(info.averagePing)));
    });
}

} // namespace

void kxMPHosts::OnInitSelection(kxMenuItemInitSelection&) {}
void kxMPHostsLive::OnInitSelection(kxMenuItemInitSelection&) {}
void kxMPHosts::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    HostListRows(payload, false);
}
void kxMPHostsLive::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    HostListRows(payload, true);
}

namespace {
// Returns a pointer into the connection's host vector, which holds only until that vector changes.
// A row without a name, or an id no longer listed, gives null.
const MPHostEntry* SelectedHost(const kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem == nullptr || payload.NewItem->IntName.empty()) {
        return nullptr;
    }
    const auto id = static_cast<std::uint32_t>(ToInt(payload.NewItem->IntName));
    for (const MPHostEntry& entry : Connection().hosts) {
        if (entry.hostId == id) {
            return &entry;
        }
    }
    return nullptr;
}
} // namespace

void kxMPHosts::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    const MPHostEntry* entry = SelectedHost(payload);
    if (entry == nullptr) {
        return;
    }
    // Address and port are copied out first, so joining does not depend on the entry outliving the
    // call to Leave.
    const WString address = entry->address;
    const auto port = static_cast<std::uint16_t>(entry->port);
    Connection().Leave();
    if (Connection().Join(address, port)) {
        ShowGameRoom(payload.Stack);
    }
}

// The live list joins nothing at this point; it only asks for the address belonging to the chosen
// id.
void kxMPHostsLive::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (const MPHostEntry* entry = SelectedHost(payload)) {
        Connection().RequestHostAddress(entry->hostId);
    }
}

// ---- The garage preview

kxMPGarageRender::kxMPGarageRender() = default;

kxMPGarageRender::~kxMPGarageRender() = default;

// The textures and depth buffers are raw pointers owned by the target list, so they are deleted by
// hand; a null one is harmless. Afterwards a new SetCar can build the renderer again on demand.
void kxMPGarageRender::Release() {
    for (Target& target : targets) {
        delete target.colour;
        delete target.depth;
    }
    targets.clear();
    model.reset();
    // The renderer goes before the lamp it lists.
    lighting.reset();
    lamp.reset();
}

// Runs on the first car that can be shown, and again after a Release. The renderer keeps working
// with the variables registered here, so they are added before it is constructed.
void kxMPGarageRender::MakeRenderer() {
    ids = AddShowViewVariables(variables);
    lighting = std::make_unique<kxFastLighting>(nullptr, &variables);
    lighting->targetObject = this;
    // No fog in the preview.
    lighting->fogFar = 1.0e6f;
    lighting->ambient = {0.3f, 0.3f, 0.3f, 1.0f};
    lamp = std::make_unique<kxFastLight>();
    lamp->SetType(kxFastLight::TYPE_DIRECTIONAL);
    // From behind the camera, down onto the car.
    const float pitch = 0.6f;
    // Combines a pitch of 0.6 radians, about 34 degrees, with a half turn about the vertical.
    // Quaternions use half the angle, hence sin(0.3) and cos(0.3), and {0, 1, 0, 0} is the half
    // turn.
    lamp->rotation =
        QuatMultiply({std::sin(pitch / 2.0f), 0.0f, 0.0f, std::cos(pitch / 2.0f)}, {0.0f, 1.0f, 0.0f, 0.0f});
    lamp->diffuse = {0.9f, 0.9f, 0.9f, 1.0f};
    lamp->specular = {0.4f, 0.4f, 0.4f, 1.0f};
    lamp->TurnOn();
    lighting->Add(lamp.get());
    lamp->UpdateView();
}

// The previous model goes first, so a car that cannot be shown leaves the preview empty and not
// showing the old car. The definition and skin are stored even when no model can be made.
void kxMPGarageRender::SetCar(const CarDefinition* car, std::uint32_t skinIndex) {
    definition = car;
    skin = skinIndex;
    model.reset();
    if (Engine.video == nullptr || car == nullptr) {
        return;
    }
    if (car->ChassisFiles.empty() || car->Skins.empty()) {
        LogPrintf("kxMPGarageRender: car %s has no model or no skin to show", car->Name);
        return;
    }
    if (lighting == nullptr) {
        MakeRenderer();
    }
    // Clearing the top bit keeps the conversion to a signed number from going negative: 0x80000002
    // becomes 2. The choice of a skin to show is then left to ShownSkinIndex.
    const std::int32_t shown = ShownSkinIndex(*car, static_cast<std::int32_t>(skinIndex & 0x7FFFFFFFu));
    model = MakeShownCar(*car, shown, false, {}, variables);
    // The load is no part of the next frame's time.
    Engine.frameTimer.Start();
}

void kxMPGarageRender::OnUpdate(kxGameMenuUpdate& payload) {
    angle += payload.DeltaTime;
}

Matrix44 kxMPGarageRender::CarMatrix() const {
    Matrix44 world = MATRIX44_IDENTITY;
    if (definition == nullptr) {
        return world;
    }
    // The box's middle turns about the vertical at 4 box sizes in front of the camera.
    const Vec3 size = Vec3Scale(definition->BoxHalfSize, 2.0f);
    // The distance grows with the diagonal of the box, so large and small cars fill the picture
    // alike. Half sizes of 1, 1 and 0.5 give a box of 2, 2 and 1 with diagonal 3, which puts the
    // car at z = -12.
    const float distance = 4.0f * Vec3::Length(size);
    // The order matters: the box's middle is moved to the origin first so the car spins in place,
    // and only then pushed away from the camera. Turning after the push would swing it round the
    // camera.
    Matrix44Translate(world, Vec3Negate(definition->BoxCentre));
    Matrix::PostRotateAxis(world, VEC3_UP, angle);
    Matrix44Translate(world, {0.0f, 0.0f, -distance});
    return world;
}

// Before the first SetCar that builds a renderer there is nothing to draw. The matrix is computed
// anew for each call, so the car follows the angle advanced by OnUpdate.
void kxMPGarageRender::OnRender(RenderPassContext& payload) {
    if (lighting == nullptr) {
        return;
    }
    lighting->Render(payload);
    if (model != nullptr) {
        MarkBoostNodes(CarMatrix(), static_cast<std::uint32_t>(payload.pass), payload.techniqueKey,
                       model.get());
    }
}

// Keeps one target per requested size and reuses it on an exact match. The pointer refers into a
// vector, so adding another size or calling Release invalidates it. An entry is kept even if its
// texture could not be created, so the caller must test the colour texture.
kxMPGarageRender::Target* kxMPGarageRender::GetRenderTarget(float width, float height) {
    for (Target& target : targets) {
        if (target.width == width && target.height == height) {
            return &target;
        }
    }
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return nullptr;
    }
    Target& target = targets.emplace_back();
    target.width = width;
    target.height = height;
    TextureDesc description;
    description.width = static_cast<std::uint32_t>(width);
    description.height = static_cast<std::uint32_t>(height);
    description.textureWidth = description.width;
    description.textureHeight = description.height;
    description.mipLevels = 1;
    description.renderTarget = 1;
    target.colour = device->CreateTexture(description);
    if (target.colour != nullptr) {
        target.colour->SetName(u"CarViewer");
    }
    target.depth =
        device->CreateDepthStencil({static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
                                   PIXEL_D24S8, false, nullptr, 0, 0);
    return &target;
}

void kxMPGarageRender::OnImage(kxMenuImage& payload) {
    const float width = payload.Params.Get(u"x").isSet ? ToFloat(payload.Params.Get(u"x").value) : 256.0f;
    const float height = payload.Params.Get(u"y").isSet ? ToFloat(payload.Params.Get(u"y").value) : 256.0f;
    // Written as a negated range so that NaN is rejected too, since every comparison with NaN is
    // false. The limits also keep the later conversions to whole pixels in range.
    if (!(width >= 1.0f && width <= 8192.0f && height >= 1.0f && height <= 8192.0f)) {
        LogPrintf("kxMPGarageRender: no %gx%g preview", width, height);
        return;
    }
    Target* target = GetRenderTarget(width, height);
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (target == nullptr || target->colour == nullptr || device == nullptr) {
        return;
    }
    // Target and depth buffer are pushed as a pair and popped in reverse order below. A new early
    // return between the two would leave the device drawing into the preview.
    device->PushRenderTarget(target->colour, 0);
    device->PushDepthStencil(target->depth, 0);
    // Clears even when there is no model, so the menu gets an empty picture and not the last car.
    device->Clear(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0);
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    camera.SetFov(FIELD_OF_VIEW);
    camera.SetViewport(0, 0, w, h);
    // The view and projection matrices are read just below, so the field of view and viewport must
    // be set and the camera updated first.
    camera.Update();
    const Matrix44 viewMatrix = Matrix44Transpose(camera.View);
    const Matrix44 projectionMatrix = Matrix44Transpose(camera.Projection);
    std::memcpy(view, viewMatrix.m, sizeof view);
    std::memcpy(projection, projectionMatrix.m, sizeof projection);
    if (model != nullptr && lighting != nullptr) {
        // The render configuration pushed here is taken off again by PopRenderConfig in the same
        // block, so both depend on the one condition.
        PushShowConfig(*lighting, *device, w, h);
        RenderShowPasses(*this, variables, ids, camera, camPosValue, 0);
        lighting->PopRenderConfig();
    }
    device->PopDepthStencil();
    device->PopRenderTarget();
    if (TheSpriteRenderer != nullptr) {
        // Applied once the previous target is back, so the menu sprites that follow are clipped
        // for it and not for the preview.
        TheSpriteRenderer->ApplyClip();
    }
    // The texture still belongs to the target cache; the menu only borrows it and must not use it
    // after Release.
    payload.Texture = target->colour;
}
