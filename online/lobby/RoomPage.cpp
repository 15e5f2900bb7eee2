/*
 * Connects the menu items of a game room to the shared OnlineState. Handlers for colour, enabled
 * state, text and images read the state or its current room each time the menu asks, so they need
 * no change notices, while clicks and chat lines go to the room functions or to the connection
 * that owns the room. The countdown, the pulsing items and the warning colour all depend on
 * countdownElapsed, which kxVOXRoomCountdown advances once a frame. Pictures and wrapped message
 * lines are kept between calls.
 */
#include "online/lobby/RoomPage.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/input/InputSystem.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "online/connection/VoxClientConnection.h"
#include "online/connection/VoxPing.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxLobby.h"
#include "online/lobby/VoxPage.h"
#include "render/Font.h"
#include "render/VideoDevice.h"
#include "ui/FontTable.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/TextButton.h"

#include <cmath>

#define KX_ROOM_NAME(N) const RegistryName N##Name(#N);
KX_ROOM_FUNCTIONS(KX_ROOM_NAME)
#undef KX_ROOM_NAME

namespace {

constexpr float WARNING_SECONDS = 5.0f;
constexpr Colour4 WARNING_RED = {1.0f, 0.0f, 0.0f, 1.0f};

float FloatOr1(const VarTree& params, const WString& name) {
    return params.Get(name).GetFloat(1.0f);
}

// The current room, the substitute room without a state.
VoxRoom& CurrentRoom() {
    // Reset on every call without a state, so nothing a caller wrote through the reference carries
    // over. Callers therefore get a usable room and need no null check.
    static VoxRoom none;
    if (OnlineState == nullptr) {
        none = VoxRoom();
        return none;
    }
    return OnlineState->FindCurrentRoom();
}

bool RoomValid() {
    return OnlineState != nullptr && OnlineState->IsCurrentRoomValid();
}

bool SignedIn() {
    return OnlineState != nullptr && OnlineState->signedIn == 1;
}

// True only while signed in with sign-out not allowed; kxVOXLeaveRoom then turns grey and
// disabled. Someone not signed in can always use the item.
bool SignOutBlocked() {
    return SignedIn() && OnlineState->signOutAllowed == 0;
}

Colour4 ColourOf(const kxMenuColor& payload) {
    return {payload.R, payload.G, payload.B, payload.A};
}

void SetColour(kxMenuColor& payload, const Colour4& colour) {
    payload.R = colour[0];
    payload.G = colour[1];
    payload.B = colour[2];
    payload.A = colour[3];
}

// The four channel parameters <prefix>R .. <prefix>A, each 1 when not set.
Colour4 ColourParams(const VarTree& params, const WString& prefix) {
    return {FloatOr1(params, prefix + u"R"), FloatOr1(params, prefix + u"G"), FloatOr1(params, prefix + u"B"),
            FloatOr1(params, prefix + u"A")};
}

// The room items' pulse: towards the target by the countdown's elapsed time.
void Pulse(kxMenuColor& payload, const WString& prefix) {
    const float speed = FloatOr1(payload.Params, u"FadeSpeed");
    const float elapsed = OnlineState != nullptr ? OnlineState->countdownElapsed : 0.0f;
    // Maps the sine from -1..1 to 0..1. With speed 2 and 0.785 seconds elapsed the sine is about
    // 1, so t is about 1 and the target colour shows fully; at 0 seconds t is 0.5, halfway.
    const float t = 0.5f + 0.5f * std::sin(speed * elapsed);
    SetColour(payload, ColourLerp(ColourOf(payload), ColourParams(payload.Params, prefix), t));
}

VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// The texture belongs to the caller, which has to delete it; null without a video device.
Texture* LoadPicture(const WString& name) {
    return Device() != nullptr ? Device()->LoadTexture(name) : nullptr;
}

kxMultiList* AsList(kxGameMenuItem* item) {
    return item != nullptr && item->IsA(kxMultiListName.id) ? static_cast<kxMultiList*>(item) : nullptr;
}

void ScrollToEnd(kxGameMenuItem* listItem) {
    if (kxMultiList* list = AsList(listItem)) {
        // The layout is brought up to date first, so that the end position counts a row that was
        // just added.
        list->UpdateLayout();
        list->ItemArea.ScrollBar.SetFraction(1.0f);
    }
}

// Rows that are not text buttons are left as they are.
void SetItemText(kxGameMenuItem& item, const WString& text) {
    if (auto* button = dynamic_cast<kxTextButton*>(&item)) {
        button->Text = text;
    }
}

WString VariableText(const char16_t* name) {
    return ConsoleVariables.GetString(name, WString());
}

} // namespace

// Room names become parts of file names, so path separators, colons, control characters and ".."
// anywhere are refused, as are empty names and names over 64 units. "Halvorne" passes; "a/b" and
// "a..b" do not.
bool IsPlainRoomName(const WString& name) {
    if (name.empty() || name.size() > 64 || name.find(u"..") != WString::npos) {
        return false;
    }
    for (const char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':') {
            return false;
        }
    }
    return true;
}

// ---- The room's items

void kxVOXEnterRoom::OnColor(kxMenuColor& payload) {
    if (!RoomValid()) {
        SetColour(payload, VOX_GREY);
    }
}

void kxVOXEnterRoom::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = RoomValid() ? 1 : 0;
}

void kxVOXEnterRoom::OnClicked(kxMenuClicked&) {
    if (OnlineState != nullptr) {
        // A copy, so that changes the call makes to the state cannot alter or invalidate the room
        // it was given. The other click handlers do the same.
        const VoxRoom room = CurrentRoom();
        EnterGameRoom(*OnlineState, room);
    }
}

void kxVOXLeaveRoom::OnColor(kxMenuColor& payload) {
    if (SignOutBlocked()) {
        SetColour(payload, VOX_GREY);
    }
}

void kxVOXLeaveRoom::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = SignOutBlocked() ? 0 : 1;
}

void kxVOXLeaveRoom::OnClicked(kxMenuClicked&) {
    if (OnlineState == nullptr) {
        return;
    }
    const VoxRoom room = CurrentRoom();
    // One item does two jobs: not signed in, it leaves the room; signed in, it only asks the
    // owning connection to sign out, and leaving takes a further click once signedIn has changed.
    if (!SignedIn()) {
        LeaveGameRoom(*OnlineState, room);
    } else if (VoxClientConnection* connection = RoomOwner(room, "SignOut")) {
        connection->SignOut();
    }
}

void kxVOXLeaveRoom::OnText(kxMenuText& payload) {
    if (SignedIn()) {
        const bool allowed = OnlineState->signOutAllowed != 0;
        payload.Text = VoxText(IntParam(payload.Params, allowed ? u"NoSignoutAllowedKey" : u"SignedInKey"));
    }
}

void kxVOXRoomSignIn::OnColor(kxMenuColor& payload) {
    if (SignedIn()) {
        // The item pulses only while a countdown is set and it is not active itself; otherwise it
        // keeps the colour it came with.
        SetColour(payload, ColourParams(payload.Params, u"SignedIn"));
    } else if (OnlineState != nullptr && OnlineState->countdown != 0 && payload.Active == 0) {
        Pulse(payload, u"NotSignedIn");
    }
}

void kxVOXRoomSignIn::OnClicked(kxMenuClicked&) {
    if (OnlineState != nullptr && !SignedIn()) {
        const VoxRoom room = CurrentRoom();
        SignInGameRoom(*OnlineState, room);
    }
}

void kxVOXRoomReady::OnColor(kxMenuColor& payload) {
    if (OnlineState != nullptr && OnlineState->ready == 1) {
        SetColour(payload, ColourParams(payload.Params, u"Ready"));
    } else if (payload.Active == 0) {
        // Unlike the sign-in item this needs no countdown. Without a state the elapsed time counts
        // as 0, which gives a steady colour halfway to the target.
        Pulse(payload, u"NotReady");
    }
}

void kxVOXRoomReady::OnClicked(kxMenuClicked&) {
    if (OnlineState != nullptr && OnlineState->ready != 1) {
        const VoxRoom room = CurrentRoom();
        SetGameRoomReady(*OnlineState, room);
    }
}

// Seconds left, never below 0: a countdown of 30 with 26.5 elapsed gives 3.5. OnColor and OnText
// call this too, so number, colour and value agree.
void kxVOXRoomCountdown::OnValue(kxMenuValue& payload) {
    if (OnlineState == nullptr) {
        payload.Value = 0.0f;
        return;
    }
    payload.Value =
        std::max(0.0f, static_cast<float>(OnlineState->countdown) - OnlineState->countdownElapsed);
}

void kxVOXRoomCountdown::OnColor(kxMenuColor& payload) {
    if (OnlineState == nullptr || OnlineState->countdown == 0) {
        // A countdown of 0 means none is running, and the item is made invisible instead of
        // showing zero.
        payload.A = 0.0f;
        return;
    }
    // Asks OnValue directly with this item's parameters; under five seconds left the text turns
    // red.
    kxMenuValue value;
    value.Params = payload.Params;
    value.Item = payload.Item;
    OnValue(value);
    if (value.Value < WARNING_SECONDS) {
        SetColour(payload, WARNING_RED);
    }
}

void kxVOXRoomCountdown::OnText(kxMenuText& payload) {
    kxMenuValue value;
    value.Params = payload.Params;
    value.Item = payload.Item;
    OnValue(value);
    payload.Text = FormatW(u"%.0f", static_cast<double>(value.Value));
}

void kxVOXRoomCountdown::OnFrame(float dt) {
    if (OnlineState != nullptr) {
        // The elapsed time lives in the shared state because the pulses of the sign-in and ready
        // items read it as well. It is only added to here, not reset.
        OnlineState->countdownElapsed += dt;
    }
}

void kxVOXPlayerCount::OnText(kxMenuText& payload) {
    const VoxRoom& room = CurrentRoom();
    const int players = room.GetPlayerCount();
    if (players < room.MinPlayers) {
        // The looked-up text is itself the format string and receives the number of players still
        // needed: with a minimum of 4 and 3 present, 1. The other branch passes the number of
        // listed users.
        payload.Text = FormatW(VoxText(IntParam(payload.Params, u"Waiting")), room.MinPlayers - players);
    } else {
        payload.Text =
            FormatW(VoxText(IntParam(payload.Params, u"Ready")), static_cast<int>(room.users.size()));
    }
}

void kxVOXTrackName::OnText(kxMenuText& payload) {
    payload.Text = CurrentRoom().Track;
}

void kxVOXTrackLongName::OnText(kxMenuText& payload) {
    payload.Text = CurrentRoom().Track;
}

void kxVOXTrackDescription::OnText(kxMenuText& payload) {
    payload.Text = CurrentRoom().Track;
}

kxVOXTrackImage::~kxVOXTrackImage() {
    delete texture;
}

void kxVOXTrackImage::OnImage(kxMenuImage& payload) {
    const WString track = CurrentRoom().Track;
    if (!EqualsNoCase(track, cachedTrack)) {
        // The name is remembered before loading, so a refused or failed picture is neither logged
        // nor tried again until the track changes.
        cachedTrack = track;
        // The old texture dies here, so a pointer handed out for the former track must not be used
        // after this call.
        delete texture;
        texture = nullptr;
        if (IsPlainRoomName(track)) {
            texture = LoadPicture(u"Scripts\\" + track + u"\\Image.KXT");
        } else {
            LogPrintf("VOX: the track picture of \"%s\" is refused: not a plain name", track);
        }
    }
    payload.Texture = texture;
}

void kxVOXPlayerList::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (OnlineState == nullptr) {
        return;
    }
    VoxState& state = *OnlineState;
    const VoxRoom& room = CurrentRoom();
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    // One row per user in the room's order; league and status go through RoomText, while the user
    // name is shown as it is.
    RefillVoxRows(payload, room.users.size(), rule, nullptr, [&](kxGameMenuItem& row, std::size_t i) {
        SetRowText(row, 0, room.users[i].UserName);
        SetRowText(row, 1, RoomText(state, room.users[i].League));
        SetRowText(row, 2, RoomText(state, room.users[i].Status));
    });
}

kxVOXRoomInfo::~kxVOXRoomInfo() {
    for (auto& [name, picture] : pictures) {
        delete picture;
    }
}

void kxVOXRoomInfo::OnText(kxMenuText& payload) {
    if (OnlineState == nullptr) {
        return;
    }
    VoxState& state = *OnlineState;
    const WString property = payload.Params.GetString(u"Property", WString());
    const bool valid = state.IsCurrentRoomValid();
    const VoxRoom& room = CurrentRoom();
    // Without a valid room the section the player is browsing decides which money and league are
    // shown.
    const std::int32_t section = valid ? room.section : state.currentSection;
    auto is = [&](const char16_t* name) { return EqualsNoCase(property, name); };
    // These properties describe the room, so without a valid one the payload keeps its text. The
    // group below also works outside a room; an unknown property changes nothing in either.
    if (valid) {
        if (is(u"City")) {
            payload.Text = RoomText(state, room.City);
        } else if (is(u"Track")) {
            payload.Text = RoomText(state, room.Track);
        } else if (is(u"Weather")) {
            payload.Text = RoomText(state, room.Weather);
        } else if (is(u"CurPlayers")) {
            payload.Text = FormatW(u"%d", room.GetPlayerCount());
        } else if (is(u"MinPlayers")) {
            payload.Text = FormatW(u"%d", room.MinPlayers);
        } else if (is(u"MaxPlayers")) {
            payload.Text = FormatW(u"%d", room.MaxPlayers);
        } else if (is(u"Bet")) {
            payload.Text = RoomText(state, room.Bet, u"Bet_Value");
        } else if (is(u"League")) {
            payload.Text = RoomText(state, room.League);
        } else if (is(u"WinTable")) {
            payload.Text = RoomText(state, room.WinTable);
        } else if (is(u"Status")) {
            payload.Text = RoomText(state, room.Status);
        } else if (is(u"TextLine")) {
            // The key joins both names, so each pair of city and track can have its own line.
            payload.Text = RoomText(state, room.City + u"_" + room.Track + u"_TextLine");
        }
    }
    if (is(u"PlayerMoney")) {
        // Section 2 shows the play money figures and section 3 the real money ones, here and for
        // the skill; in other sections the text stays.
        if (section == 2) {
            payload.Text = state.identity.playMoney;
        } else if (section == 3) {
            payload.Text = state.identity.realMoney;
        }
    } else if (is(u"PlayerSkill")) {
        if (section == 2) {
            payload.Text = RoomText(state, state.identity.playLeague);
        } else if (section == 3) {
            payload.Text = RoomText(state, state.identity.realLeague);
        }
    } else if (is(u"Build")) {
        payload.Text = VariableText(u"BuildString");
    } else if (is(u"Kelda")) {
        payload.Text = VariableText(u"KeldaVersion");
    } else if (is(u"KeldaIP")) {
        payload.Text = VariableText(u"VOX_HOSTName0");
    } else if (is(u"x") || is(u"y")) {
        const std::int32_t* cursor = Engine.input != nullptr ? Engine.input->GetCursor() : nullptr;
        payload.Text = FormatW(u"%d", cursor != nullptr ? static_cast<int>(cursor[is(u"x") ? 0 : 1]) : 0);
    } else if (is(u"Ping")) {
        // Text appears only for a result above 0.15; at or below that the item keeps its own.
        if (VoxPingResult() > 0.15f) {
            payload.Text = VoxText(IntParam(payload.Params, u"Bad"));
        }
    }
}

void kxVOXRoomInfo::OnImage(kxMenuImage& payload) {
    if (!RoomValid()) {
        return;
    }
    const VoxRoom& room = CurrentRoom();
    // Both names are checked because both go into the file name below. A refused name clears the
    // picture, while an invalid room leaves the payload untouched.
    if (!IsPlainRoomName(room.City) || !IsPlainRoomName(room.Track)) {
        payload.Texture = nullptr;
        return;
    }
    // City "A" and track "B" give "A_B.KXT", or "A_B_RealMoney.KXT" in section 3.
    const WString name = room.City + u"_" + room.Track + (room.section == 3 ? u"_RealMoney.KXT" : u".KXT");
    const auto found = pictures.find(name);
    if (found != pictures.end()) {
        payload.Texture = found->second;
        return;
    }
    // The cache never evicts, because its textures may still be in use by the menu. Once it is
    // full, new names get no picture and those already loaded keep working.
    if (pictures.size() >= MAX_PICTURES) {
        payload.Texture = nullptr;
        return;
    }
    // A failed load is stored as null too, so a missing file is tried once and not at every
    // request. The destructor deletes the stored textures.
    payload.Texture = pictures[name] = LoadPicture(name);
}

void kxPulseEffect::OnColor(kxMenuColor& payload) {
    if (payload.Active != 0) {
        return;
    }
    // Without an "Enabled" parameter, or when it names no known function, the item pulses.
    bool enabled = true;
    const WString name = payload.Params.GetString(u"Enabled", WString());
    if (MessageHandler* function = name.empty() ? nullptr : LookupMenuFunc(name)) {
        kxMenuEnabled asked;
        asked.Params = payload.Params;
        asked.Item = payload.Item;
        // The named function answers as if the menu had asked it for this item, with the same
        // parameters, so the pulse stops whenever that function reports disabled.
        function->HandleMessage(kxMenuEnabledName.id, &asked, sizeof asked, 0);
        enabled = asked.Enabled != 0;
    }
    if (enabled) {
        const float speed = FloatOr1(payload.Params, u"FadeSpeed");
        // Runs on the engine's clock and not on the countdown, so items with the same FadeSpeed
        // pulse in step.
        const float t = 0.5f + 0.5f * std::sin(speed * Engine.time);
        SetColour(payload, ColourLerp(ColourOf(payload), ColourParams(payload.Params, u"Pulse"), t));
    }
}

// ---- Chat and service messages

void kxVOXChatField::OnText(kxMenuText& payload) {
    if (focused != 0) {
        UpdateText(payload);
    }
}

void kxVOXChatField::OnTextChanged(kxTextChanged& payload) {
    // The field is emptied before any check, so a blank line, or one entered without a state or an
    // owning connection, disappears unsent.
    text.clear();
    cursorPosition = 0;
    const WString line = TrimString(payload.Text);
    if (line.empty() || OnlineState == nullptr) {
        return;
    }
    const VoxRoom room = CurrentRoom();
    if (VoxClientConnection* connection = RoomOwner(room, "SendTextMessage")) {
        connection->SendTextMessage(line);
    }
}

void kxVOXChatWindow::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (OnlineState == nullptr || payload.Children == nullptr) {
        return;
    }
    const std::vector<WString>& chat = OnlineState->chatLines;
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // The list owns its rows: each surplus one is deleted before its pointer is removed.
    while (rows.size() > chat.size()) {
        delete rows.back();
        rows.pop_back();
    }
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    rule.defaultTemplate = u"MP_ChatLineTemplate.kxMenu";
    while (rows.size() < chat.size()) {
        const std::size_t before = rows.size();
        // Asks for one row more than there are; the callback does nothing because the loop at the
        // end sets the texts.
        RefillVoxRows(payload, before + 1, rule, nullptr, [](kxGameMenuItem&, std::size_t) {});
        // When no row could be made the count stands still, and without this exit the loop would
        // never end.
        if (rows.size() == before) {
            break;
        }
        ScrollToEnd(payload.List);
    }
    // Every row is rewritten, because a line dropped from the front of the chat shifts all later
    // lines to other rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SetItemText(*rows[i], chat[i]);
    }
}

// Greedy wrapping at blanks: each line takes as many words as fit in clip, and the blank at the
// break is dropped. With room for five equally wide characters, "aa bb cc" gives "aa bb" and "cc".
// Empty text gives no lines.
std::vector<WString> WrapMessage(Font& font, const WString& text, float clip) {
    std::vector<WString> out;
    WString rest = text;
    // The position of the k-th blank of `s`, or its length when it has fewer.
    auto blank = [](const WString& s, std::size_t k) {
        std::size_t at = 0;
        for (std::size_t found = 0; at < s.size(); ++at) {
            if (s[at] == u' ' && ++found == k) {
                return at;
            }
        }
        return s.size();
    };
    while (!rest.empty()) {
        std::size_t k = 1;
        for (;;) {
            const std::size_t p = blank(rest, k);
            // Tries the text up to the k-th blank. The first k that is too wide is stepped back by
            // one, to the last break that did fit.
            if (font.GetTextWidth(rest.substr(0, p)) > clip) {
                --k;
                break;
            }
            if (p == rest.size()) {
                break;
            }
            ++k;
        }
        // k is 0 when even the first word is too wide; the whole remaining text then goes out as
        // one line, which also guarantees that the loop ends.
        const std::size_t cut = k == 0 ? rest.size() : blank(rest, k);
        out.push_back(rest.substr(0, cut));
        rest = cut < rest.size() ? rest.substr(cut + 1) : WString();
    }
    return out;
}

// Wraps only messages not seen before. Lines already made stay as they are, even when the font or
// clip changes or their message has been dropped from the state.
void kxVOXMessages::Wrap(Font& font, float clip) {
    if (OnlineState == nullptr) {
        return;
    }
    const std::vector<WString>& messages = OnlineState->messageLines;
    const std::uint64_t dropped = OnlineState->droppedMessageLines;
    const std::uint64_t total = dropped + messages.size();
    // Messages are numbered from the first ever received, dropped ones included. With 10 dropped,
    // 5 held and nextSource 13, numbers 13 and 14 are wrapped, from indices 3 and 4. Messages
    // dropped before being wrapped are skipped by the max.
    std::uint64_t first = lines.empty() ? 0 : lines.back().nextSource;
    first = std::max(first, dropped);
    for (std::uint64_t s = first; s < total; ++s) {
        for (WString& line : WrapMessage(font, messages[static_cast<std::size_t>(s - dropped)], clip)) {
            lines.push_back({std::move(line), s + 1});
        }
    }
}

void kxVOXMessages::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (Engine.video == nullptr || payload.Children == nullptr) {
        return;
    }
    Font* font = FindFont(payload.Params.GetString(u"Font", WString()));
    // Without the font no new message is wrapped, but lines made earlier still get their rows.
    if (font != nullptr) {
        Wrap(*font, payload.Params.Get(u"ClipSize").GetFloat(100000.0f));
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    while (rows.size() > lines.size()) {
        delete rows.back();
        rows.pop_back();
    }
    const WString templateName = payload.Params.GetString(u"Template", WString());
    while (rows.size() < lines.size() && !templateName.empty()) {
        kxGameMenuItem* loaded = LoadMenu(templateName, false, VarTree());
        // Taking the item out of the menu store passes ownership to the row list, which deletes it
        // when trimming above. A failed load ends the loop, and the next update tries again.
        kxGameMenuItem* row = loaded != nullptr ? TakeFromMenuStore(loaded).release() : nullptr;
        if (row == nullptr) {
            break;
        }
        // The size before the push is the new row's index. Lines are only appended, so a row's
        // text is set once and, unlike in the chat window, not rewritten.
        SetItemText(*row, lines[rows.size()].text);
        if (auto* button = dynamic_cast<kxButton*>(row)) {
            // The offset adds to the template's own position: the first row moves by 0, the third
            // by two steps.
            button->Pos.y += ROW_STEP * static_cast<float>(rows.size());
        }
        rows.push_back(row);
        ScrollToEnd(payload.List);
    }
}
