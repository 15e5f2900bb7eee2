/*
 * Runs the online lobby page through menu function objects. LoadVoxFunctions makes them from a
 * table of names, registers them, keeps pointers to some in VoxPage() and creates the online
 * state, so it has to run before the page is used. A click on a room type sets currentSection and
 * loads or requests the rooms; the list functions then draw rows from that state. Rows carry a
 * room Id or a decimal index as their IntName, and later events for colour, font, text or
 * selection use it to find their room, filter or value again.
 */
#include "online/lobby/VoxPage.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "frontend/pages/PageCommands.h"
#include "online/connection/VoxClientConnection.h"
#include "online/lobby/RoomPage.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxLobby.h"
#include "online/updater/UpdateFunctions.h"
#include "online/updater/Updater.h"
#include "platform/win32/Random.h"
#include "render/VideoDevice.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"

#include <algorithm>

// Each use defines one constant: kxVOXLogin gives kxVOXLoginName, which holds the text
// "kxVOXLogin".
#define KX_VOX_NAME(N) const RegistryName N##Name(#N);
KX_VOX_NAME(kxVOXPushLink)
KX_VOX_NAME(kxLoginName)
KX_VOX_NAME(kxLoginPass)
KX_VOX_NAME(kxVOXLogin)
KX_VOX_NAME(kxVOXCancelLogin)
KX_VOX_NAME(kxVOXLogout)
KX_VOX_NAME(kxSPFreeRide)
KX_VOX_NAME(kxSPGhostRide)
KX_VOX_NAME(kxMPTraining)
KX_VOX_NAME(kxMPRacing)
KX_VOX_NAME(kxFindPlayer)
KX_VOX_NAME(kxFindPlayerField)
KX_VOX_NAME(kxVOXSelectedRace)
KX_VOX_NAME(kxVOXRefreshRooms)
KX_VOX_NAME(kxVOXRoomFilters)
KX_VOX_NAME(kxVOXRoomFilterValues)
KX_VOX_NAME(kxVOXLeaveLobby)
KX_VOX_NAME(kxVOXSelectedButton)
#undef KX_VOX_NAME

#ifndef KX_UPDATE_KEY
#define KX_UPDATE_KEY ""
#endif
const char16_t* VoxUpdateKey = u"" KX_UPDATE_KEY;

// A hook that LoadVoxFunctions calls before it makes the page's own functions. While it is null
// that step is skipped, so it has to be set before the load.
void (*VoxGaragePageFactory)() = nullptr;

namespace {

int IntParam(const VarTree& params, const char16_t* name, int fallback = 0) {
    const VarEntry entry = params.Get(name);
    // The fallback counts just for a parameter that is not set; one that is set goes through ToInt
    // whatever its text is.
    return entry.isSet ? ToInt(entry.value) : fallback;
}

bool LoggedIn() {
    // Tests for exactly 1: any other value of loggedIn counts as not logged in.
    return OnlineState != nullptr && OnlineState->loggedIn == 1;
}

bool Initialised() {
    return OnlineState != nullptr && OnlineState->initialised != 0;
}

void SetColour(kxMenuColor& payload, const Colour4& colour) {
    ::SetColour(payload, colour[0], colour[1], colour[2], colour[3]);
}

std::size_t FieldLength(const kxTextField* field) {
    return field != nullptr ? field->text.size() : 0;
}

// The text field's own text while it is focused or holds a character.
void FieldText(kxTextField& field, kxMenuText& payload) {
    // An empty field without focus leaves the payload as it came, so the text the menu put there
    // stays visible until the player clicks or types.
    if (field.focused != 0 || !field.text.empty()) {
        field.UpdateText(payload);
    }
}

void ResetSelectedButton() {
    if (VoxPage().selectedButton != nullptr) {
        VoxPage().selectedButton->selected = -1;
    }
}

void UnregisterSearches() {
    for (const auto& connection : VoxConnectionList) {
        connection->UnRegisterSearchRooms();
    }
}

// The connection of the real-money rooms: index 1 modulo the number of connections.
VoxClientConnection* RealMoneyConnection() {
    // With two connections this is index 1; with a single one, 1 % 1 is 0 and both kinds of room
    // share it. The test for an empty list also keeps the modulo from dividing by zero.
    return VoxConnectionList.empty() ? nullptr : VoxConnectionList[1 % VoxConnectionList.size()].get();
}

// The order matters. The section is set first because LoadRoomRaceList stamps and filters its
// races by it, and the old rooms and searches go before new ones come. Types 0 and 1 fill the list
// at once from the race file; types 2 and 3 just register a search, on the first connection and on
// the real-money one, and leave the list empty here.
void SelectRoomType(std::int32_t type) {
    if (OnlineState == nullptr) {
        return;
    }
    VoxState& state = *OnlineState;
    state.currentSection = type;
    state.currentRoomId.clear();
    state.rooms.clear();
    UnregisterSearches();
    if (type == 0 || type == 1) {
        LoadRoomRaceList(state);
    } else if (type == 2 && !VoxConnectionList.empty()) {
        VoxConnectionList[0]->RegisterSearchRooms();
    } else if (type == 3 && RealMoneyConnection() != nullptr) {
        RealMoneyConnection()->RegisterSearchRooms();
    }
    ResetSelectedButton();
}

void DisabledColour(kxMenuColor& payload) {
    if (!LoggedIn()) {
        // Touches the colour while logged out and leaves the menu's own colour alone after a
        // login.
        ReadFloat4List(payload, payload.Params.GetString(u"DisabledColor", WString()));
    }
}

WString PlayersText(const VoxRoom& room) {
    const int count = room.GetPlayerCount();
    // Two players in a room for 2 to 8 give "2/(2 - 8)"; in a room for exactly 4 they give "2/4".
    // Local races have both limits at 1 and take the short form.
    if (room.MinPlayers != room.MaxPlayers) {
        return FormatW(u"%d/(%d - %d)", count, room.MinPlayers, room.MaxPlayers);
    }
    return FormatW(u"%d/%d", count, room.MinPlayers);
}

TemplateListRule RoomListRule() {
    TemplateListRule rule;
    rule.placement = PLACE_BELOW_BY_HEIGHT;
    rule.defaultTemplate = u"VOX_RaceTemplate.kxMenu";
    return rule;
}

MessageHandler* EnterRoomFunction() {
    // The pointer kept by the loader comes first; the lookup by name serves when the loader kept
    // none, for example because the table entry has no maker.
    return VoxPage().enterRoom != nullptr ? VoxPage().enterRoom : LookupMenuFunc(u"kxVOXEnterRoom");
}

void RefillRoomList(kxMenuItemUpdateItems& payload) {
    if (OnlineState == nullptr) {
        return;
    }
    VoxState& state = *OnlineState;
    // The lambda holds state by reference, so it may run just during this call. Tagging the
    // children with the room Id as well lets an event on any column lead back to the room.
    RefillVoxRows(payload, state.rooms.size(), RoomListRule(), EnterRoomFunction(),
                  [&](kxGameMenuItem& row, std::size_t i) {
                      const VoxRoom& room = state.rooms[i];
                      TagRow(row, room.Id);
                      SetRowText(row, 0, RoomText(state, room.City));
                      SetRowText(row, 1, RoomText(state, room.Track));
                      SetRowText(row, 2, RoomText(state, room.Weather));
                      SetRowText(row, 3, RoomText(state, room.League));
                      SetRowText(row, 4, RoomText(state, room.Bet, u"Bet_Value"));
                      SetRowText(row, 5, RoomText(state, room.WinTable));
                      SetRowText(row, 6, PlayersText(room));
                  });
}

void RefillSearchList(kxMenuItemUpdateItems& payload) {
    if (OnlineState == nullptr) {
        return;
    }
    VoxState& state = *OnlineState;
    // Without a user search the rooms in the state are not search results, so they are dropped and
    // the list is drawn empty.
    if (state.userSearch != 1) {
        state.rooms.clear();
    }
    RefillVoxRows(payload, state.rooms.size(), RoomListRule(), EnterRoomFunction(),
                  [&](kxGameMenuItem& row, std::size_t i) {
                      const VoxRoom& room = state.rooms[i];
                      TagRow(row, room.Id);
                      SetRowText(row, 0, room.foundUser);
                      SetRowText(row, 1, RoomText(state, room.foundUserStatus));
                      // The Id "---" marks an entry without a room. For the others the room
                      // columns follow the found user and the user's status, so City is column 2
                      // here and column 0 in the room list.
                      if (room.Id != u"---") {
                          SetRowText(row, 2, RoomText(state, room.City));
                          SetRowText(row, 3, RoomText(state, room.Track));
                          SetRowText(row, 4, RoomText(state, room.Weather));
                          SetRowText(row, 5, RoomText(state, room.League));
                          SetRowText(row, 6, RoomText(state, room.Bet, u"Bet_Value"));
                          SetRowText(row, 7, RoomText(state, room.LobbySection));
                          SetRowText(row, 8, RoomText(state, room.WinTable));
                          SetRowText(row, 9, PlayersText(room));
                          return;
                      }
                      // Emptied because rows are reused between refills and could still show the
                      // room of an earlier result. After that, an entry without a user gets text
                      // 89997 in column 0, and one with a user gets text 89998 in column 2.
                      for (std::size_t child = 2; child <= 9; ++child) {
                          SetRowText(row, child, WString());
                      }
                      if (room.foundUser.empty()) {
                          SetRowText(row, 0, VoxText(89997));
                      } else {
                          SetRowText(row, 2, VoxText(89998));
                      }
                  });
}

void SelectRoomRow(kxMenuItemSelectionChanged& payload) {
    if (auto* list = dynamic_cast<kxMultiList*>(payload.List)) {
        list->SetScrollOffset(0.0f);
    }
    // The row's IntName is the room Id that the refill wrote. When the selection goes to no row,
    // the current room stays as it was.
    if (OnlineState != nullptr && payload.NewItem != nullptr) {
        OnlineState->currentRoomId = payload.NewItem->IntName;
    }
}

// The selected section's filters, or null while no room type is selected.
std::vector<VoxRoomFilter>* SelectedFilters() {
    // The section is -1 during a player search and after the lobby was left, and there are no
    // filters to show then.
    if (OnlineState == nullptr || OnlineState->currentSection < 0 ||
        OnlineState->currentSection >= static_cast<std::int32_t>(OnlineState->sections.size())) {
        return nullptr;
    }
    return &OnlineState->sections[static_cast<std::size_t>(OnlineState->currentSection)].filters;
}

// A list's internal name: its own, else its item area's (a list's Ref element names the area).
WString ListName(const kxGameMenuItem* list) {
    if (list == nullptr) {
        return WString();
    }
    const auto* multiList = dynamic_cast<const kxMultiList*>(list);
    return list->IntName.empty() && multiList != nullptr ? multiList->ItemArea.IntName : list->IntName;
}

// The filter at a decimal index text, or null.
VoxRoomFilter* FilterAt(const WString& indexText) {
    std::vector<VoxRoomFilter>* filters = SelectedFilters();
    if (filters == nullptr) {
        return nullptr;
    }
    // Empty or foreign text must not become an index unchecked, so it goes through IndexFromText.
    // The pointer returned points into the section's vector and holds until that vector changes.
    const std::int32_t index = IndexFromText(indexText, filters->size());
    return index < 0 ? nullptr : &(*filters)[static_cast<std::size_t>(index)];
}

VoxRoomFilter* FilterAt(std::int32_t index) {
    std::vector<VoxRoomFilter>* filters = SelectedFilters();
    // This form takes the indices kept in rowFilter. The -1 that FilterOf gives for an unknown row
    // ends as null here.
    if (filters == nullptr || index < 0 || index >= static_cast<std::int32_t>(filters->size())) {
        return nullptr;
    }
    return &(*filters)[static_cast<std::size_t>(index)];
}

void SelectedColour(kxMenuColor& payload) {
    // A part that the menu does not give counts as 1, so with no parameters at all the colour is
    // opaque white.
    payload.R = payload.Params.Get(u"SelectedR").GetFloat(1.0f);
    payload.G = payload.Params.Get(u"SelectedG").GetFloat(1.0f);
    payload.B = payload.Params.Get(u"SelectedB").GetFloat(1.0f);
    payload.A = payload.Params.Get(u"SelectedA").GetFloat(1.0f);
}

void SelectedFont(kxMenuFont& payload) {
    payload.Font = FindFont(payload.Params.GetString(u"SelectedName", WString()));
}

void Disconnect() {
    for (const auto& connection : VoxConnectionList) {
        connection->OnDisconnected(false);
    }
}

// The login's failure branch for the last connection.
void LoginFailed(const WString& host, int port) {
    LogPrintf("Failed connecting to %s:%d", host, port);
    // Those it opened close again: no connection stays open without a login.
    for (const auto& connection : VoxConnectionList) {
        // Entries can be null at this point: the login resets each connection that failed before
        // the last one.
        if (connection != nullptr) {
            connection->Disconnect();
        }
    }
    if (MainMenu == nullptr) {
        return;
    }
    // The top menu comes off before the error page opens on the same stack, so leaving the error
    // does not lead back to it.
    if (!MainMenu->Stack.empty()) {
        MainMenu->Stack.pop_back();
    }
    VarTree params;
    params.Set(u"Link", u"Error.kxMenu");
    params.Set(u"TextKey", u"1499");
    params.Set(u"NoCache", u"1");
    if (Engine.video != nullptr) {
        DeactivateChatField();
    }
    SwitchMenuWithFade(params, MainMenu->Stack);
}

void WipeText(WString& text) {
    // The characters are overwritten first because clear() just sets the length and would leave
    // them in the buffer.
    std::fill(text.begin(), text.end(), u'\0');
    text.clear();
}

bool& LoadedFlag() {
    static bool loaded = false;
    return loaded;
}

// The page's objects, made by the loader and never destroyed (menus and the input system may still
// point at them while the program ends).
std::vector<MessageHandler*>& PageObjects() {
    static auto* objects = new std::vector<MessageHandler*>();
    return *objects;
}

template <typename T>
std::unique_ptr<MessageHandler> Make() {
    // Gives every class the same function signature, so the table can hold plain function pointers
    // to their makers.
    return std::make_unique<T>();
}

} // namespace

Colour4 ColourLerp(const Colour4& a, const Colour4& b, float t) {
    // A t outside 0 to 1 ends at one of the two colours instead of running past it. From 0.2 to
    // 0.6 with t at 0.5, a channel becomes 0.4.
    t = std::clamp(t, 0.0f, 1.0f);
    Colour4 result{};
    for (std::size_t i = 0; i < 4; ++i) {
        result[i] = a[i] + (b[i] - a[i]) * t;
    }
    return result;
}

WString VoxText(int key) {
    return Engine.language.GetText(static_cast<std::uint32_t>(key));
}

VoxPageObjects& VoxPage() {
    // The pointers in here are borrowed from the loader's objects. They are tested for null where
    // they are used, since a table entry may have no maker.
    static VoxPageObjects objects;
    return objects;
}

// ---- Login and account

void kxVOXPushLink::OnClicked(kxMenuClicked& payload) {
    // The login state picks which parameter is read, so one button can lead to two pages. If the
    // chosen link is empty the click does nothing.
    const WString link = payload.Params.GetString(LoggedIn() ? u"LoggedInLink" : u"Link", WString());
    MenuStack* stack =
        payload.Stack != nullptr ? payload.Stack : (MainMenu != nullptr ? &MainMenu->Stack : nullptr);
    if (stack != nullptr && !link.empty()) {
        SwitchMenu(link, *stack);
    }
}

void kxVOXPushLink::OnEnabled(kxMenuEnabled& payload) {
    // With Not set the result is turned round, so a pair of buttons can take turns: at any time
    // one is enabled when logged in and the other when logged out.
    const bool inverted = IntParam(payload.Params, u"Not") != 0;
    payload.Enabled = (inverted ? !LoggedIn() : LoggedIn()) ? 1 : 0;
}

void kxVOXPushLink::OnText(kxMenuText& payload) {
    // While logged out the text from the menu stays.
    if (LoggedIn()) {
        payload.Text = VoxText(IntParam(payload.Params, u"LoggedInKey"));
    }
}

void kxLoginName::OnText(kxMenuText& payload) {
    FieldText(*this, payload);
}

// Nothing to do on a change: the text stays in the field itself, where the login click reads it.
void kxLoginName::OnTextChanged(kxTextChanged&) {}

void kxLoginPass::OnText(kxMenuText& payload) {
    if (focused == 0 && text.empty()) {
        return;
    }
    UpdateText(payload);
    // Only stars, and the cursor mark where UpdateText put one.
    const bool marked = payload.Text.size() > text.size();
    // A payload longer than the text holds one extra character, the cursor mark. With 4 characters
    // typed and the cursor at 2, the payload has 5: positions 0, 1, 3 and 4 become stars and 2
    // keeps the mark. When no mark was added, every position becomes a star.
    for (std::size_t i = 0; i < payload.Text.size(); ++i) {
        if (!(marked && i == static_cast<std::size_t>(cursorPosition))) {
            payload.Text[i] = u'*';
        }
    }
}

void kxLoginPass::OnTextChanged(kxTextChanged&) {}

void kxFindPlayerField::OnText(kxMenuText& payload) {
    FieldText(*this, payload);
}

void kxFindPlayerField::OnTextChanged(kxTextChanged&) {}

void kxVOXLogin::OnEnabled(kxMenuEnabled& payload) {
    // This can take the permission away but not grant it: what the menu had disabled stays
    // disabled. The same object serves two buttons. With Register set it needs an empty name;
    // without it, it needs a name and a password of at least 6 characters.
    payload.Enabled = Initialised() && NoUpdatePending() ? payload.Enabled : 0;
    const std::size_t name = FieldLength(VoxPage().loginName);
    if (IntParam(payload.Params, u"Register") != 0) {
        if (name != 0) {
            payload.Enabled = 0;
        }
    } else if (name == 0 || FieldLength(VoxPage().password) < 6) {
        payload.Enabled = 0;
    }
}

void kxVOXLogin::OnColor(kxMenuColor& payload) {
    const bool usable = FieldLength(VoxPage().loginName) != 0 && FieldLength(VoxPage().password) != 0 &&
                        Initialised() && NoUpdatePending();
    if (!usable) {
        SetColour(payload, VOX_GREY);
    }
}

// Starts from two new connections and opens them in order. A failure of the first is tolerated and
// drops it, while a failure of the last ends the whole login, even if the first one was opened.
void kxVOXLogin::OnClicked(kxMenuClicked&) {
    VoxConnectionList.clear();
    VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(0));
    VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(1));
    for (std::size_t i = 0; i < VoxConnectionList.size(); ++i) {
        const WString index = VoxDecimal(static_cast<int>(i));
        const WString host = ConsoleVariables.GetString(u"VOX_HOSTNAME" + index, WString());
        const int port = ToInt(ConsoleVariables.GetString(u"VOX_PORT" + index, WString()));
        // The range is tested before the cast: 65536 would wrap to port 0 in 16 bits. An unset
        // variable gives no usable port and counts as a failed connection without an attempt.
        const bool connected = port > 0 && port <= 65535 &&
                               VoxConnectionList[i]->Connect(host, static_cast<std::uint16_t>(port));
        if (connected) {
            continue;
        }
        if (i + 1 == VoxConnectionList.size()) {
            LoginFailed(host, port);
            return;
        }
        VoxConnectionList[i].reset();
    }
    // The entries that failed are null and have to go before front() is used. The list can't end
    // up empty, because this point is reached just when the last connection was opened.
    std::erase_if(VoxConnectionList, [](const auto& connection) { return connection == nullptr; });
    kxLoginName* name = VoxPage().loginName;
    kxLoginPass* password = VoxPage().password;
    // Works on a copy, which is wiped as soon as Login has returned. The field's own text is wiped
    // as well and then takes the stored VOX_PASS.
    WString typed = password != nullptr ? password->text : WString();
    VoxConnectionList.front()->Login(name != nullptr ? name->text : WString(), typed, WString());
    WipeText(typed);
    if (password != nullptr) {
        WipeText(password->text);
        password->text = ConsoleVariables.GetString(u"VOX_PASS", WString());
        // The old cursor position could lie past the end of the new text, so it goes back to the
        // start.
        password->cursorPosition = 0;
    }
}

void kxVOXCancelLogin::OnClicked(kxMenuClicked&) {
    // No test for a login here, unlike the logout: a cancel comes while the login is still under
    // way.
    Disconnect();
}

void kxVOXLogout::OnClicked(kxMenuClicked&) {
    if (LoggedIn()) {
        Disconnect();
    }
}

// ---- Room types

#define KX_VOX_TYPE_COMMON(N, TYPE)                                                                          \
    void N::OnClicked(kxMenuClicked&) {                                                                      \
        SelectRoomType(TYPE);                                                                                \
    }                                                                                                        \
    void N::OnUpdateItems(kxMenuItemUpdateItems& payload) {                                                  \
        RefillRoomList(payload);                                                                             \
    }                                                                                                        \
    void N::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {                                        \
        SelectRoomRow(payload);                                                                              \
    }
// The four types share all their list handling and differ in the number given to SelectRoomType: 0
// and 1 read the local race file, 2 and 3 search on a connection.
KX_VOX_TYPE_COMMON(kxSPFreeRide, 0)
KX_VOX_TYPE_COMMON(kxSPGhostRide, 1)
KX_VOX_TYPE_COMMON(kxMPTraining, 2)
KX_VOX_TYPE_COMMON(kxMPRacing, 3)
#undef KX_VOX_TYPE_COMMON

void kxSPFreeRide::OnEnabled(kxMenuEnabled&) {}

// Left empty on purpose of use: free ride is open without a login, so it is neither disabled nor
// given the disabled colour as the other types are.
void kxSPFreeRide::OnColor(kxMenuColor&) {}

#define KX_VOX_TYPE_LOGGED_IN(N)                                                                             \
    void N::OnEnabled(kxMenuEnabled& payload) {                                                              \
        payload.Enabled = LoggedIn() ? payload.Enabled : 0;                                                  \
    }                                                                                                        \
    void N::OnColor(kxMenuColor& payload) {                                                                  \
        DisabledColour(payload);                                                                             \
    }
// While logged in, Enabled keeps the value it came with, so these functions do not turn on a
// button that the menu had turned off.
KX_VOX_TYPE_LOGGED_IN(kxSPGhostRide)
KX_VOX_TYPE_LOGGED_IN(kxMPTraining)
KX_VOX_TYPE_LOGGED_IN(kxMPRacing)
KX_VOX_TYPE_LOGGED_IN(kxFindPlayer)
#undef KX_VOX_TYPE_LOGGED_IN

void kxMPTraining::OnText(kxMenuText& payload) {
    // With section 2 selected the menu's own text stays; with any other, the text of NotKey
    // replaces it. kxMPRacing does the same for section 3.
    if (OnlineState != nullptr && OnlineState->currentSection != 2) {
        payload.Text = VoxText(IntParam(payload.Params, u"NotKey"));
    }
}

void kxMPRacing::OnText(kxMenuText& payload) {
    if (OnlineState != nullptr && OnlineState->currentSection != 3) {
        payload.Text = VoxText(IntParam(payload.Params, u"NotKey"));
    }
}

void kxFindPlayer::OnClicked(kxMenuClicked&) {
    if (OnlineState == nullptr) {
        return;
    }
    // A search belongs to no room type. With -1 there are no filters, and the old rooms go before
    // the names are sent, so they can't stand among the results.
    OnlineState->currentSection = -1;
    OnlineState->currentRoomId.clear();
    OnlineState->rooms.clear();
    const WString name = VoxPage().findPlayer != nullptr ? VoxPage().findPlayer->text : WString();
    for (const auto& connection : VoxConnectionList) {
        // Every connection is asked, whereas a room type searches on just one.
        connection->SearchUsers(name);
    }
    ResetSelectedButton();
}

void kxFindPlayer::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    RefillSearchList(payload);
}

void kxFindPlayer::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    SelectRoomRow(payload);
}

// ---- The rest of the lobby

void kxVOXSelectedRace::OnColor(kxMenuColor& payload) {
    // The Id sits on the row and on its children alike, so the colour reaches every column of the
    // current room.
    if (OnlineState != nullptr && payload.Item != nullptr &&
        EqualsNoCase(payload.Item->IntName, OnlineState->currentRoomId)) {
        SelectedColour(payload);
    }
}

void kxVOXSelectedRace::OnFont(kxMenuFont& payload) {
    const bool current = OnlineState != nullptr && payload.Item != nullptr &&
                         EqualsNoCase(payload.Item->IntName, OnlineState->currentRoomId);
    // The font marks the active item as well as the current room, while OnColor marks the current
    // room alone.
    if (current || payload.Active != 0) {
        SelectedFont(payload);
    }
}

void kxVOXRefreshRooms::OnClicked(kxMenuClicked&) {
    if (OnlineState == nullptr) {
        return;
    }
    const std::int32_t type = OnlineState->currentSection;
    if (type == 2 && !VoxConnectionList.empty()) {
        VoxConnectionList[0]->RegisterSearchRooms();
    } else if (type == 3 && RealMoneyConnection() != nullptr) {
        RealMoneyConnection()->RegisterSearchRooms();
    } else if (type != 2 && type != 3) {
        UnregisterSearches();
        LoadRoomRaceList(*OnlineState);
    }
}

void kxVOXLeaveLobby::OnClicked(kxMenuClicked&) {
    if (OnlineState == nullptr) {
        return;
    }
    // Puts the state back to no room type, no room and no list, then ends the searches on every
    // connection, whichever type had started one.
    OnlineState->currentSection = -1;
    OnlineState->currentRoomId.clear();
    OnlineState->rooms.clear();
    ResetSelectedButton();
    UnregisterSearches();
}

void kxVOXSelectedButton::OnImage(kxMenuImage& payload) {
    const std::int32_t index = IntParam(payload.Params, u"Index");
    const std::int32_t type = OnlineState != nullptr ? OnlineState->currentSection : -1;
    // With type 2 selected, the button of Index 2 gets state 3. With no type selected, as during a
    // player search, the button clicked last gets it instead.
    if (index == type || (type == -1 && index == selected)) {
        payload.State = 3;
    }
}

void kxVOXSelectedButton::OnClicked(kxMenuClicked& payload) {
    // Holds until a room type, a player search or leaving the lobby resets it to -1. Until then
    // OnEnabled keeps the button of that Index disabled.
    selected = IntParam(payload.Params, u"Index");
}

void kxVOXSelectedButton::OnEnabled(kxMenuEnabled& payload) {
    if (IntParam(payload.Params, u"Index") == selected) {
        payload.Enabled = 0;
    }
}

void kxVOXRoomFilters::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    std::vector<VoxRoomFilter>* filters = SelectedFilters();
    if (filters == nullptr) {
        return;
    }
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    // Each row is tagged with its index, "0", "1" and so on, which OnText and the value lists turn
    // back into a filter. No double click is bound.
    RefillVoxRows(payload, filters->size(), rule, nullptr,
                  [](kxGameMenuItem& row, std::size_t i) { TagRow(row, VoxDecimal(static_cast<int>(i))); });
}

void kxVOXRoomFilters::OnText(kxMenuText& payload) {
    if (payload.Item == nullptr) {
        return;
    }
    if (VoxRoomFilter* filter = FilterAt(payload.Item->IntName)) {
        payload.Text = filter->text;
    }
}

std::int32_t kxVOXRoomFilterValues::FilterOf(const kxGameMenuItem* item) const {
    // A value row's IntName is the index of the value and says nothing of the filter it belongs
    // to. The font and colour events go by the item, so this map supplies the filter; -1 stands
    // for an item not in it.
    const auto found = rowFilter.find(item);
    return found == rowFilter.end() ? -1 : found->second;
}

void kxVOXRoomFilterValues::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.List == nullptr || payload.Children == nullptr || SelectedFilters() == nullptr) {
        return;
    }
    // The list's name is a filter index, such as kxVOXRoomFilters writes on its rows and their
    // children. A list named "1" shows the values of the second filter.
    const std::int32_t filterIndex = IndexFromText(ListName(payload.List), SelectedFilters()->size());
    VoxRoomFilter* filter = FilterAt(filterIndex);
    if (filter == nullptr) {
        return;
    }
    // Must run before the refill, while the old rows can still be walked. A shrinking list drops
    // rows, and an entry left behind could later be found for a different row at the same address.
    for (kxGameMenuItem* row : *payload.Children) {
        rowFilter.erase(row);
        for (std::size_t c = 0; RowChild(*row, c) != nullptr; ++c) {
            rowFilter.erase(RowChild(*row, c));
        }
    }
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    RefillVoxRows(payload, filter->values.size(), rule, nullptr, [&](kxGameMenuItem& row, std::size_t i) {
        TagRow(row, VoxDecimal(static_cast<int>(i)));
        // Children are entered as well as the row, since a font or colour event may name either of
        // them.
        rowFilter[&row] = filterIndex;
        for (std::size_t c = 0; RowChild(row, c) != nullptr; ++c) {
            rowFilter[RowChild(row, c)] = filterIndex;
        }
        SetRowText(row, 0, filter->values[i].text);
    });
}

void kxVOXRoomFilterValues::OnFont(kxMenuFont& payload) {
    if (payload.Item == nullptr || SelectedFilters() == nullptr) {
        return;
    }
    const VoxRoomFilter* filter = FilterAt(FilterOf(payload.Item));
    // An item that is not in the map has no filter and so is not chosen; it can still get the font
    // by being active.
    const bool chosen =
        filter != nullptr && IndexFromText(payload.Item->IntName, filter->values.size()) == filter->selected;
    if (chosen || payload.Active != 0) {
        SelectedFont(payload);
    }
}

void kxVOXRoomFilterValues::OnColor(kxMenuColor& payload) {
    if (payload.Item == nullptr) {
        return;
    }
    const VoxRoomFilter* filter = FilterAt(FilterOf(payload.Item));
    if (filter != nullptr &&
        IndexFromText(payload.Item->IntName, filter->values.size()) == filter->selected) {
        SelectedColour(payload);
    }
}

void kxVOXRoomFilterValues::OnInitSelection(kxMenuItemInitSelection& payload) {
    if (payload.List == nullptr) {
        return;
    }
    if (const VoxRoomFilter* filter = FilterAt(ListName(payload.List))) {
        // The same decimal form that the refill wrote as IntName: with value 2 selected this gives
        // "2", the name of the third row.
        payload.SelectName = VoxDecimal(filter->selected);
    }
}

void kxVOXRoomFilterValues::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.List == nullptr || payload.NewItem == nullptr) {
        return;
    }
    VoxRoomFilter* filter = FilterAt(ListName(payload.List));
    if (filter == nullptr) {
        return;
    }
    const std::int32_t value = IndexFromText(payload.NewItem->IntName, filter->values.size());
    // A name that is no index of a value leaves the earlier choice in place. The race list is not
    // read again here; the new choice takes effect the next time it is loaded.
    if (value >= 0) {
        filter->selected = value;
    }
}

// ---- The loader

std::vector<VoxPageFunction>& VoxPageFunctions() {
    // Step 2's order.
    static std::vector<VoxPageFunction> table = {
        {u"kxVOXPushLink", &Make<kxVOXPushLink>},
        {u"kxVOXUpdates", &Make<kxVOXUpdates>},
        {u"kxVOXCancelUpdate", &Make<kxVOXCancelUpdate>},
        {u"kxVOXStatus", &Make<kxVOXStatus>},
        {u"kxLoginName", &Make<kxLoginName>},
        {u"kxLoginPass", &Make<kxLoginPass>},
        {u"kxVOXLogin", &Make<kxVOXLogin>},
        {u"kxVOXCancelLogin", &Make<kxVOXCancelLogin>},
        {u"kxVOXLogout", &Make<kxVOXLogout>},
        {u"kxVOXMessages", &Make<kxVOXMessages>},
        {u"kxSPFreeRide", &Make<kxSPFreeRide>},
        {u"kxSPGhostRide", &Make<kxSPGhostRide>},
        {u"kxMPTraining", &Make<kxMPTraining>},
        {u"kxMPRacing", &Make<kxMPRacing>},
        {u"kxFindPlayer", &Make<kxFindPlayer>},
        {u"kxFindPlayerField", &Make<kxFindPlayerField>},
        {u"kxVOXSelectedRace", &Make<kxVOXSelectedRace>},
        {u"kxVOXTrackName", &Make<kxVOXTrackName>},
        {u"kxVOXTrackImage", &Make<kxVOXTrackImage>},
        {u"kxVOXTrackLongName", &Make<kxVOXTrackLongName>},
        {u"kxVOXTrackDescription", &Make<kxVOXTrackDescription>},
        {u"kxVOXPlayerCount", &Make<kxVOXPlayerCount>},
        {u"kxVOXRace", &Make<kxVOXRace>},
        {u"kxVOXEnterRoom", &Make<kxVOXEnterRoom>},
        {u"kxVOXLeaveRoom", &Make<kxVOXLeaveRoom>},
        {u"kxVOXRoomSignIn", &Make<kxVOXRoomSignIn>},
        {u"kxVOXRoomReady", &Make<kxVOXRoomReady>},
        {u"kxVOXChatField", &Make<kxVOXChatField>},
        {u"kxVOXChatWindow", &Make<kxVOXChatWindow>},
        {u"kxVOXPlayerList", &Make<kxVOXPlayerList>},
        {u"kxVOXProfileCar", &Make<kxVOXProfileCar>},
        {u"kxVOXCarSpeed", &Make<kxVOXCarSpeed>},
        {u"kxVOXCarAccel0", &Make<kxVOXCarAccel0>},
        {u"kxVOXCarAccel1", &Make<kxVOXCarAccel1>},
        {u"kxVOXCarAccel2", &Make<kxVOXCarAccel2>},
        {u"kxVOXCarGear", &Make<kxVOXCarGear>},
        {u"kxVOXCarSuspension", &Make<kxVOXCarSuspension>},
        {u"kxVOXCarAutoGear", &Make<kxVOXCarAutoGear>},
        {u"kxVOXLoadProfile", &Make<kxVOXLoadProfile>},
        {u"kxVOXSaveProfile", &Make<kxVOXSaveProfile>},
        {u"kxVOXAbortGame", &Make<kxVOXAbortGame>},
        {u"kxVOXRestartGame", &Make<kxVOXRestartGame>},
        {u"kxVOXRevenge", &Make<kxVOXRevenge>},
        {u"kxVOXRoomCountdown", &Make<kxVOXRoomCountdown>},
        {u"kxVOXRoomInfo", &Make<kxVOXRoomInfo>},
        {u"kxVOXRaceResults", &Make<kxVOXRaceResults>},
        {u"kxVOXRefreshRooms", &Make<kxVOXRefreshRooms>},
        {u"kxVOXSetPlayers", &Make<kxVOXSetPlayers>},
        {u"kxVOXRoomFilters", &Make<kxVOXRoomFilters>},
        {u"kxVOXRoomFilterValues", &Make<kxVOXRoomFilterValues>},
        {u"kxVOXLeaveLobby", &Make<kxVOXLeaveLobby>},
        {u"kxVOXSelectedButton", &Make<kxVOXSelectedButton>},
        {u"kxPulseEffect", &Make<kxPulseEffect>},
    };
    // Returned by reference so that SetVoxPageFunction can change the makers. The order of the
    // entries is the order in which the loader makes and registers the functions.
    return table;
}

// Works on the table, so it has an effect just before LoadVoxFunctions has run. A null maker
// leaves the function out of the page; a name the table does not hold is not added and gives
// false.
bool SetVoxPageFunction(const char16_t* name, std::unique_ptr<MessageHandler> (*make)()) {
    for (VoxPageFunction& entry : VoxPageFunctions()) {
        if (EqualsNoCase(entry.name, name)) {
            entry.make = make;
            return true;
        }
    }
    return false;
}

bool VoxFunctionsLoaded() {
    return LoadedFlag();
}

void LoadVoxFunctions() {
    if (LoadedFlag()) {
        LogPrintf("LOADVOXFUNCTIONS: the online page is loaded already");
        return;
    }
    // Set before the steps rather than after them, so a call made from within a step finds the
    // page loaded and does not register everything a second time.
    LoadedFlag() = true;
    // Step 1.
    if (VoxGaragePageFactory != nullptr) {
        VoxGaragePageFactory();
    }
    // Step 2.
    VoxPageObjects& page = VoxPage();
    for (const VoxPageFunction& entry : VoxPageFunctions()) {
        if (entry.make == nullptr) {
            continue;
        }
        // Ownership leaves the unique_ptr here. The object goes into PageObjects, which does not
        // delete it, so the raw pointers kept in the registry and in the page stay valid.
        MessageHandler* function = entry.make().release();
        PageObjects().push_back(function);
        RegisterMenuFunc(function);
        // The first four are known by their class, so a replacement maker has to return that class
        // or one derived from it to be kept. The rest are known by the entry's name and may be of
        // another class; a chat field that is no kxTextField is kept as null.
        if (auto* name = dynamic_cast<kxLoginName*>(function)) {
            page.loginName = name;
        } else if (auto* password = dynamic_cast<kxLoginPass*>(function)) {
            page.password = password;
        } else if (auto* find = dynamic_cast<kxFindPlayerField*>(function)) {
            page.findPlayer = find;
        } else if (auto* button = dynamic_cast<kxVOXSelectedButton*>(function)) {
            page.selectedButton = button;
        } else if (EqualsNoCase(entry.name, u"kxVOXChatField")) {
            page.chatField = dynamic_cast<kxTextField*>(function);
            // The same pointer goes to the variable that DeactivateChatField reads, so a page
            // switch can take the keyboard from the field.
            OnlineChatField = page.chatField;
        } else if (EqualsNoCase(entry.name, u"kxVOXEnterRoom")) {
            page.enterRoom = function;
        } else if (EqualsNoCase(entry.name, u"kxVOXRace")) {
            page.race = function;
        } else if (EqualsNoCase(entry.name, u"kxVOXRoomCountdown")) {
            page.countdown = function;
        }
    }
    // Step 3.
    for (MessageHandler* function : {page.race, page.countdown}) {
        // A dynamic_cast of null gives null, so a function that was not made is passed over, as is
        // one that does not listen to frames.
        if (auto* listener = dynamic_cast<FrameListener*>(function)) {
            Engine.frameListeners.push_back(listener);
        }
    }
    // Step 4.
    if (page.loginName != nullptr) {
        // Fills the fields from the stored variables, so the login button can be usable without
        // any typing.
        page.loginName->text = ConsoleVariables.GetString(u"VOX_LOGIN", WString());
    }
    if (page.password != nullptr) {
        page.password->text = ConsoleVariables.GetString(u"VOX_PASS", WString());
    }
    // Step 5.
    CreateOnlineState(true);
    // Step 6.
    VoxIdentity& identity = OnlineState->identity;
    // The helpers are given the addresses of strings inside the online state, so they have to be
    // made after CreateOnlineState, and the state has to live as long as they do.
    const std::pair<const WString*, const char16_t*> helpers[] = {
        {&identity.loginName, u"kxVOXProfileName"},
        {&identity.playMoney, u"kxVOXProfileTrainingMoney"},
        {&identity.realMoney, u"kxVOXProfileRealMoney"},
    };
    for (const auto& [target, name] : helpers) {
        auto* helper = new kxTextHelper(target);
        PageObjects().push_back(helper);
        RegisterMenuFuncAs(helper, name);
    }
    // Step 7.
    const WString host =
        ConsoleVariables.GetString(u"VOX_UPDATEHOST" + VoxDecimal(win32::rand() & 1), WString());
    static UpdateCheckClient* updates = nullptr;
    // Not deleted here, so the client outlives this function. The host has to be set before the
    // request.
    updates = new UpdateCheckClient(ToInt(ConsoleVariables.GetString(u"VOX_VERSION", WString())),
                                    ToInt(ConsoleVariables.GetString(u"VOX_SPECIALVERSION", WString())),
                                    VoxUpdateKey);
    updates->SetHost(host);
    updates->Request(ConsoleVariables.GetString(u"VOX_UPDATEFUNC", WString()), WString());
}

void RegisterVoxPageLoader() {
    // Just ties the name to the loader; nothing is made until the loader is called under that
    // name.
    SetPageLoader(u"LOADVOXFUNCTIONS", &LoadVoxFunctions);
}
