/*
 * Turns the XML messages of an online lobby service into changes of one shared VoxState and of the
 * menu pages, and sends the player's requests back. Elements arrive at OnStartElement and
 * OnEndElement, which look for a handler in the message tables; a handler with nested data runs
 * again for the child elements, and some run once more at the closing tag. Login is passed along
 * VoxConnectionList, and the last connection opens the lobby. Requests that change the player's
 * place in a room go out unless another is still pending, and the server's answer then moves the
 * state on.
 */
#include "online/connection/VoxClientConnection.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/console/CommandQueue.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/HUD.h"
#include "online/connection/VoxPing.h"
#include "online/lobby/VoxLobby.h"
#include "platform/win32/Threads.h"
#include "ui/Base64.h"
#include "ui/GameMenu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Never destroyed: connections still listed at exit would leave the engine's frame listeners after
// static destruction ended them.
std::vector<std::unique_ptr<VoxClientConnection>>& VoxConnectionList =
    *new std::vector<std::unique_ptr<VoxClientConnection>>();

namespace {

// The two ciphertexts of the login, for the later links of the chain; never the texts.
struct LoginCiphertexts {
    WString userName;
    WString password;
};

// Login fills this single copy before the first SendLogin. The later links are started from
// OnLogin, where the password has already been wiped, so they can read it from here alone.
LoginCiphertexts& Chain() {
    static LoginCiphertexts chain;
    return chain;
}

// Creates the shared state on first use, so handlers need no null check. OnDisconnected assigns a
// fresh value into the same object instead of replacing it, which keeps pointers to it valid.
VoxState& State() {
    if (OnlineState == nullptr) {
        OnlineState = new VoxState();
    }
    return *OnlineState;
}

int ReadInt(const XmlElementFrame& frame, const char16_t* name) {
    return ToInt(VoxAttribute(frame, name));
}

// Tells which errors make OnError drop the connections. The first test takes 1, 2 and 3 but also
// negative ids; 0 is left out because OnError answers it with the login page.
bool IsFatalError(int id) {
    return (id < 4 && id != 0) || id == 20 || id == 25 || id == 33 || id == 36 || id == 37 || id == 39;
}

// Runs a settings file as a console script at once.
void RunSettingsFile(const WString& fileName) {
    ExecuteCommandFile(fileName, true);
    RunQueuedCommands();
}

// Each row pairs an element name with a handler name and a method. Names can differ for one
// method: both OnLeaveRoom and LeaveRoom reach OnLeaveRoom, which tells them apart by the element
// name. A null method marks a message that is known but needs no work.
const XmlMessage<VoxClientConnection> CLIENT_MESSAGES[] = {
    {u"OnLogin", u"OnLogin", &VoxClientConnection::OnLogin},
    {u"Logout", u"OnLogout", &VoxClientConnection::OnLogout},
    {u"OnError", u"OnError", &VoxClientConnection::OnError},
    {u"OnGetAccount", u"OnGetAccount", &VoxClientConnection::OnGetAccount},
    {u"OnSendTextMessage", u"OnSendTextMessage", nullptr},
    {u"DisplayTextMessage", u"OnDisplayTextMessage", &VoxClientConnection::OnDisplayTextMessage},
    {u"OnSearchRooms", u"OnSearchRooms", &VoxClientConnection::OnSearchRooms},
    {u"OnChangedRooms", u"OnChangedRooms", &VoxClientConnection::OnChangedRooms},
    {u"OnSearchRoom", u"OnSearchRoom", &VoxClientConnection::OnSearchRoom},
    {u"OnSearchUsers", u"OnSearchUsers", &VoxClientConnection::OnSearchUsers},
    {u"OnEnterRoom", u"OnEnterRoom", &VoxClientConnection::OnEnterRoom},
    {u"OnLeaveRoom", u"OnLeaveRoom", &VoxClientConnection::OnLeaveRoom},
    {u"LeaveRoom", u"OnLeaveRoom", &VoxClientConnection::OnLeaveRoom},
    {u"OnSignIn", u"OnSignIn", &VoxClientConnection::OnSignIn},
    {u"OnSignOut", u"OnSignOut", &VoxClientConnection::OnSignOut},
    {u"GetReady", u"OnGetReady", &VoxClientConnection::OnGetReady},
    {u"OnSetReady", u"OnSetReady", &VoxClientConnection::OnSetReady},
    {u"StartGame", u"OnStartGame", &VoxClientConnection::OnStartGame},
    {u"DisplayGameResults", u"OnDisplayGameResults", &VoxClientConnection::OnDisplayGameResults},
    {u"OnSaveRoomFilters", u"OnSaveRoomFilters", nullptr},
    {u"OnGetRoomFilters", u"OnGetRoomFilters", &VoxClientConnection::OnGetRoomFilters},
    {u"OnRevenge", u"OnRevenge", &VoxClientConnection::OnRevenge},
    {u"DisplayRevenge", u"OnDisplayRevenge", &VoxClientConnection::OnDisplayRevenge},
    {u"Ping", u"OnPing", &VoxClientConnection::ReplyPing},
};

// Messages whose handler is wanted again at the closing tag, when the children have been read.
// These handlers recognise that second call with IsClosing and must test it before they look at
// the element name.
const XmlMessage<VoxClientConnection> CLIENT_CLOSING[] = {
    {u"OnSearchRooms", u"OnSearchRooms", &VoxClientConnection::OnSearchRooms},
    {u"OnSearchRoom", u"OnSearchRoom", &VoxClientConnection::OnSearchRoom},
    {u"OnSearchUsers", u"OnSearchUsers", &VoxClientConnection::OnSearchUsers},
    {u"DisplayGameResults", u"OnDisplayGameResults", &VoxClientConnection::OnDisplayGameResults},
};

// What the handlers of one message remember for its children (valid for that message only).
std::vector<VoxRoom> stagedRooms;
// -1 means no room, and User elements are then logged and dropped. An index stays usable when an
// append reallocates the list, but not after an erase, so OnChangedRooms resets it before it
// removes a room.
std::int32_t rememberedRoom = -1; // index into the room list
// Index into the state's sections for the filter message being read; -1 means the section does not
// exist there, and its filters are ignored.
std::int32_t filterSection = -1;

bool Is(const XmlElementFrame& frame, const char16_t* element) {
    return EqualsNoCase(frame.elementName, element);
}

// A closing call is known by its empty handler name, not by the element name.
bool IsClosing(const XmlElementFrame& frame) {
    return frame.handlerName.empty();
}

WString Text(const XmlElementFrame& frame, const char16_t* name) {
    return VoxAttribute(frame, name);
}

// The countdown from RemainingSeconds times the factor: -1 gives 0, else the product truncated.
std::int32_t Countdown(const XmlElementFrame& frame, double factor = 1.0) {
    double seconds = std::strtod(win32::ToUtf8(Text(frame, u"RemainingSeconds")).c_str(), nullptr);
    // Tested before the factor is applied: with a factor of 11 the marker -1 would otherwise
    // become -11 and be returned as a real countdown.
    if (seconds == -1.0) {
        return 0;
    }
    seconds *= factor;
    // Written as a negated range test so that NaN also ends here, since comparisons with NaN are
    // false. Casting a double that does not fit the integer is undefined behaviour, so such values
    // give 0. A normal case: "12.5" with factor 11 is 137.5 and returns 137.
    if (!(seconds > -2147483648.0 && seconds < 2147483647.0)) {
        return 0;
    }
    return static_cast<std::int32_t>(seconds);
}

// The test auto-start's factor of the room countdowns.
double TestFactor() {
    // With the auto-start present, 10 seconds sent by the server become 110. OnEnterRoom and
    // OnSignIn use this factor; OnGetReady and OnRevenge take their countdown without it.
    return TheVoxTestAutoStart != nullptr ? 11.0 : 1.0;
}

// The result doubles as the index into the state's sections, 2 for play money and 3 for real
// money. Callers choose what an unknown or missing name gives: the current section, -1 to detect
// it, or 2 for filters.
std::int32_t SectionOf(const WString& text, std::int32_t otherwise) {
    if (EqualsNoCase(text, u"PlayMoney")) {
        return 2;
    }
    if (EqualsNoCase(text, u"RealMoney")) {
        return 3;
    }
    return otherwise;
}

// Copies the attributes of a Room element into a record and leaves its users alone, so callers
// that refill a known room clear them separately. With status false the old Status stays
// untouched, as OnSearchUsers needs.
void FillRoom(VoxRoom& room, const XmlElementFrame& frame, std::int32_t currentSection, bool status) {
    room.LobbySection = Text(frame, u"LobbySection");
    room.section = SectionOf(room.LobbySection, currentSection);
    room.Id = Text(frame, u"ID");
    room.City = Text(frame, u"City");
    room.Weather = Text(frame, u"Weather");
    room.Track = Text(frame, u"Track");
    room.League = Text(frame, u"League");
    room.Bet = Text(frame, u"Bet");
    room.WinTable = Text(frame, u"WinTable");
    room.CurPlayers = ToInt(Text(frame, u"CurPlayers"));
    room.MinPlayers = ToInt(Text(frame, u"MinPlayers"));
    room.MaxPlayers = ToInt(Text(frame, u"MaxPlayers"));
    // The first four letters decide, in any case: "drag_3" gives 1, while "Dra" is too short and
    // gives 0.
    room.drag = room.Track.size() >= 4 && EqualsNoCase(room.Track.substr(0, 4), u"Drag") ? 1 : 0;
    if (status) {
        room.Status = Text(frame, u"Status");
    }
}

// Adds one member to the room that the preceding Room element selected. A null room means that
// element was missing or not accepted; the member is then logged and dropped, as is one beyond
// MAX_ROOM_USERS.
void AddUser(VoxRoom* room, const XmlElementFrame& frame) {
    if (room == nullptr) {
        LogPrintf("VOX: a User without its room is ignored");
        return;
    }
    if (room->users.size() >= MAX_ROOM_USERS) {
        LogPrintf("VOX: room %s has %d members, more are ignored", room->Id,
                  static_cast<int>(MAX_ROOM_USERS));
        return;
    }
    room->users.push_back({Text(frame, u"UserName"), Text(frame, u"League"), Text(frame, u"Status")});
}

// Turns the remembered index back into a pointer and checks it against the present size, because
// the list can have shrunk since. Use the pointer before the next append or erase.
VoxRoom* Remembered(VoxState& state) {
    if (rememberedRoom < 0 || rememberedRoom >= static_cast<std::int32_t>(state.rooms.size())) {
        return nullptr;
    }
    return &state.rooms[static_cast<std::size_t>(rememberedRoom)];
}

// A room appended to the list; null (logged) when the list is full.
VoxRoom* AppendRoom(std::vector<VoxRoom>& rooms) {
    if (rooms.size() >= MAX_ROOMS) {
        LogPrintf("VOX: more than %d rooms, the rest are ignored", static_cast<int>(MAX_ROOMS));
        return nullptr;
    }
    // The returned pointer is valid until the vector next grows or loses elements, so callers fill
    // the record straight away.
    rooms.emplace_back();
    return &rooms.back();
}

WString Line(int key) {
    return Engine.language.GetText(static_cast<std::uint32_t>(key));
}

// The own member of the current room.
VoxRoomUser& OwnMember(VoxState& state) {
    return FindRoomUser(FindRoom(state, state.currentRoomId), state.identity.loginName);
}

// Section 2 has its own room page; any other section gets the real money page.
void OpenRoomPage(const VoxState& state) {
    OpenOnlinePage(state.currentSection == 2 ? u"GameRoom.kxMenu" : u"GameRoom_RealMoney.kxMenu");
}

} // namespace

// Points to a flag that OnStartGame raises and the test auto-start lowers again. While it is null,
// OnStartGame logs the message and the auto-start does nothing.
bool* OnlineRacePending = nullptr;
void (*OnlineRaceStart)() = nullptr;
// Stays null in a normal run. Its mere presence also lengthens countdowns through TestFactor, so
// creating it changes more than the automatic start.
VoxTestAutoStart* TheVoxTestAutoStart = nullptr;

// Finds the display text for a server value through RoomMapKey and the language table. The
// fallback lets a group of values share one text, which can carry the value itself.
WString RoomText(const VoxState& state, const WString& value, const WString& fallback) {
    WString text = Engine.language.GetText(static_cast<std::uint32_t>(RoomMapKey(state, value, fallback)));
    // Only the first %s is replaced: "Level %s" with the value "4" becomes "Level 4". Replacing by
    // hand, not through a format call, means other percent signs in the text have no effect.
    const std::size_t at = text.find(u"%s");
    if (at != WString::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

// Builds a per-user file name from a login name that may hold characters a path cannot take.
// Letters, digits, - and _ stay; anything else becomes _ and four hex digits, so "a.b" gives
// "Users\a_002Eb.CFG". Changing this mapping would make existing users lose sight of their saved
// settings.
WString UserSettingsFileName(const WString& loginName) {
    WString file = u"Users\\";
    for (char16_t c : loginName) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        if (plain) {
            file += c;
        } else {
            // The longest result is _ plus four digits and the terminating zero, six bytes,
            // because a char16_t never exceeds FFFF.
            char code[8];
            std::snprintf(code, sizeof code, "_%04X", static_cast<unsigned>(c));
            file += WidenString(code);
        }
    }
    return file + u".CFG";
}

// Opens a page by fading the main menu to it. A text key of 0 or more is passed on for the page to
// show, and NoCache is set along with it; a negative key means no text. Without a main menu the
// call is logged and nothing opens.
void OpenOnlinePage(const WString& page, int textKey) {
    VarTree params;
    params.Set(u"Link", page);
    if (textKey >= 0) {
        params.Set(u"TextKey", VoxDecimal(textKey));
        params.Set(u"NoCache", u"1");
        LogPrintf("Online page %s, text key %d", page, textKey);
    } else {
        LogPrintf("Online page %s", page);
    }
    if (MainMenu != nullptr) {
        SwitchMenuWithFade(params, MainMenu->Stack);
    }
}

// The index is the position in VoxConnectionList, which OnLogin relies on to find the next link.
// The name counts from one, so index 0 becomes "VOX1".
VoxClientConnection::VoxClientConnection(std::uint32_t connectionIndex)
    : VoxConnection(u"VOX" + VoxDecimal(static_cast<int>(connectionIndex) + 1)), index(connectionIndex) {
    // The first connection built with TESTBUILD set to a nonzero number creates the helper; later
    // ones find it and share it.
    if (TheVoxTestAutoStart == nullptr && ToInt(ConsoleVariables.GetString(u"TESTBUILD", u"0")) != 0) {
        TheVoxTestAutoStart = new VoxTestAutoStart();
    }
}

// Starts one race without the player, once the countdown has run out and OnStartGame has raised
// the pending flag. It fires a single time: started is set before the pause and never reset here.
// The pause holds up the calling thread, and the sleep hook can replace it.
void VoxTestAutoStart::Update(float dt) {
    countdown -= dt;
    if (started || countdown > 0.0f || OnlineRacePending == nullptr || !*OnlineRacePending) {
        return;
    }
    started = true;
    if (sleep != nullptr) {
        sleep(3000);
    } else {
        win32::Sleep(3000);
    }
    *OnlineRacePending = false;
    if (OnlineRaceStart != nullptr) {
        OnlineRaceStart();
    } else {
        LogPrintf("VOX: the test start without the online race page");
    }
}

// Received messages are handled before anything is sent. The counter then adds up the frame times,
// and on passing KEEP_ALIVE_SECONDS it restarts from zero and sends OnPing, the same message that
// answers a server's Ping.
void VoxClientConnection::Update(float dt) {
    Receive(dt);
    keepAlive += dt;
    if (keepAlive > KEEP_ALIVE_SECONDS) {
        keepAlive = 0.0f;
        SendMessage(u"OnPing", WString());
    }
    if (TheVoxTestAutoStart != nullptr) {
        TheVoxTestAutoStart->Update(dt);
    }
}

// Starts the login chain. The password parameter is a non-const reference because the caller's own
// string is emptied here, whether the encryption works or not. If either key fails nothing is sent
// and the error page opens.
void VoxClientConnection::Login(const WString& userName, WString& password, const WString& sessionId) {
    LoginCiphertexts encrypted;
    const bool keys = VoxEncrypt(u"VOX_USERKEY", userName, encrypted.userName) &&
                      VoxEncrypt(u"VOX_PASSKEY", password, encrypted.password);
    // clear() alone would set the length to zero and leave the characters in the buffer, so they
    // are overwritten first. This must come after the encryption above, which still reads them.
    std::fill(password.begin(), password.end(), u'\0');
    password.clear();
    if (!keys) {
        LogPrintf("No service keys");
        // 1499 lies just below the text keys that OnError forms as 1500 plus the id, for ids from
        // 0 up.
        OpenOnlinePage(u"Error.kxMenu", 1499);
        return;
    }
    Chain() = encrypted;
    // The name has to be stored before the login goes out, because OnLogin reads it back from this
    // variable to choose the user's settings file and to set the identity.
    ConsoleVariables.Set(u"VOX_LOGIN", userName);
    ConsoleVariables.Save(SettingsFileName);
    SendLogin(sessionId);
}

// Needs the ciphertexts that Login stored. The first link is called by Login and each later one by
// the OnLogin of the link before it, with the session id from that answer.
void VoxClientConnection::SendLogin(const WString& sessionId) {
    SendMessage(u"Login", TextAttribute(u"SessionId", sessionId) + TextAttribute(u"Magic", MAGIC) +
                              TextAttribute(u"Username", Chain().userName) +
                              TextAttribute(u"Password", Chain().password));
    State().SetPending(VOX_LOGIN_PENDING);
}

void VoxClientConnection::OnLogin(const XmlElementFrame& frame) {
    const WString sessionId = GetXmlAttribute(frame, u"SessionId", WString());
    // With three connections, indices 0 and 1 pass the session id on and return, and index 2 goes
    // on to open the lobby. Code below this block therefore runs once for the whole chain.
    if (index + 1 < VoxConnectionList.size()) {
        VoxConnectionList[index + 1]->SendLogin(sessionId);
        return;
    }
    VoxState& state = State();
    state.state = VOX_LOBBY;
    state.AddMessageLine(Engine.language.GetText(3002));
    // Both variables are read before the user's settings file runs, since that file can set them
    // to other values. The language chosen for this session is put back afterwards and saved into
    // the user's file.
    const WString language = ConsoleVariables.GetString(u"Language", WString());
    const WString login = ConsoleVariables.GetString(u"VOX_LOGIN", WString());
    SettingsFileName = UserSettingsFileName(login);
    RunSettingsFile(SettingsFileName);
    ConsoleVariables.Set(u"Language", language);
    ConsoleVariables.Save(SettingsFileName);
    state.loggedIn = 1;
    state.identity.loginName = login;
    state.identity.sessionId = sessionId;
    ConsoleVariables.Set(u"KeldaVersion", GetXmlAttribute(frame, u"KeldaVersion", WString()));
    GetRoomFilters(false);
    DeactivateChatField();
    OpenOnlinePage(u"Messages.kxMenu");
    StartPingTest();
}

void VoxClientConnection::OnError(const XmlElementFrame& frame) {
    VoxState& state = State();
    const int id = ReadInt(frame, u"Id");
    // A refused request must not leave the state pending, or the guards in EnterRoom, SignIn and
    // the other requests would keep turning the player away.
    if (state.state > VOX_NO_REQUEST_BELOW) {
        state.state = state.stateBeforeRequest;
    }
    if (id == 0) {
        OpenOnlinePage(u"Login.kxMenu");
    }
    // A fatal error takes the top page off the menu stack and disconnects every link, not just the
    // one that received it, because the links share one login.
    if (IsFatalError(id)) {
        if (MainMenu != nullptr && !MainMenu->Stack.empty()) {
            MainMenu->Stack.pop_back();
        }
        for (const std::unique_ptr<VoxClientConnection>& connection : VoxConnectionList) {
            connection->Disconnect();
        }
    }
    if (id == 8) {
        state.state = VOX_LOBBY;
    }
    LogPrintf("Receiving error %d", id);
    DeactivateChatField();
    // The text key is the id plus 1500, so error 8 shows text 1508. For id 0 this runs too, after
    // the login page was requested above.
    OpenOnlinePage(u"Error.kxMenu", id + 1500);
    if (MainMenu != nullptr) {
        // The menu can be hidden, for instance during a race, and the error page would then go
        // unseen.
        MainMenu->Visible = 1;
    }
}

// The server ended the session. Its Reason is mapped to a text key for the error page, and the
// connection is then given up through HandleLoss.
void VoxClientConnection::OnLogout(const XmlElementFrame& frame) {
    const int key = RoomMapKey(State(), GetXmlAttribute(frame, u"Reason", WString()));
    DeactivateChatField();
    OpenOnlinePage(u"Error.kxMenu", key);
    HandleLoss(false);
}

void VoxClientConnection::OnDisconnected(bool lost) {
    (void)lost;
    VoxState& state = State();
    state.state = VOX_OFFLINE;
    // Has to go out before Disconnect below closes the link.
    SendMessage(u"Logout", WString());
    state.loggedIn = 0;
    // Returns from the user's own settings file to the common one. The name must change before the
    // file is run and saved, or the user's file would be read again and overwritten.
    SettingsFileName = u"Config.cfg";
    RunSettingsFile(SettingsFileName);
    ConsoleVariables.Save(SettingsFileName);
    Disconnect();
    // Reset in place; the room map read at the start stays.
    VarTree roomMap = std::move(state.roomMap);
    std::vector<VoxLobbySection> sections = std::move(state.sections);
    state = VoxState();
    state.roomMap = std::move(roomMap);
    state.sections = std::move(sections);
    // The next start builds the game anew.
    if (GameMLP* game = CurrentGame()) {
        game->worldPath = u"Invalid";
    }
}

void VoxClientConnection::OnStartElement(const char* name, const char** attributes) {
    if (ReadingStopped()) {
        return;
    }
    if (!DispatchStart(*this, MessageTable<VoxClientConnection>(CLIENT_MESSAGES), name, attributes)) {
        LogPrintf("Received unknown VOX message: %s", win32::FromUtf8(name != nullptr ? name : ""));
    }
}

// When reading has stopped no handler runs, but the element is still popped. Otherwise DispatchEnd
// looks the message up in the short closing table.
void VoxClientConnection::OnEndElement(const char* name) {
    if (ReadingStopped()) {
        PopElement();
        return;
    }
    DispatchEnd(*this, MessageTable<VoxClientConnection>(CLIENT_CLOSING), name);
}

// ---- the other handlers

void VoxClientConnection::OnGetAccount(const XmlElementFrame& frame) {
    VoxState& state = State();
    state.AddMessageLine(Line(3511));
    VoxIdentity& identity = state.identity;
    identity.currency = Text(frame, u"Currency");
    // The currency is appended here, so these fields are display text such as "250 EUR" and no
    // longer plain numbers.
    identity.playMoney = Text(frame, u"PlayMoney") + u" " + identity.currency;
    identity.realMoney = Text(frame, u"RealMoney") + u" " + identity.currency;
    identity.playLeague = Text(frame, u"PlayLeague");
    identity.realLeague = Text(frame, u"RealLeague");
}

void VoxClientConnection::OnDisplayTextMessage(const XmlElementFrame& frame) {
    const std::vector<std::uint8_t> bytes = Base64Decode(Text(frame, u"Text"));
    WString text;
    // The decoded bytes are UTF-16 with the low byte first: 41 00 gives "A" and AC 20 gives the
    // euro sign. The bound i + 1 drops an odd last byte instead of reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    std::vector<WString>& chat = State().chatLines;
    chat.push_back(Text(frame, u"From") + u": " + text);
    if (chat.size() > MAX_CHAT_LINES) {
        chat.erase(chat.begin());
    }
}

// Receives a complete room list. The opening element empties the staging list, Room and User fill
// it, and the closing call puts it in place in one step, so readers of the state never see a
// half-filled list.
void VoxClientConnection::OnSearchRooms(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (IsClosing(frame)) {
        state.rooms = std::move(stagedRooms);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // next message.
        stagedRooms.clear();
        state.userSearch = 0;
        // Keeps the selected room if it is still listed and otherwise selects the first one. With
        // an empty list the old id stays.
        if (!state.rooms.empty() && FindRoomIndex(state, state.currentRoomId) < 0) {
            state.currentRoomId = state.rooms.front().Id;
        }
    } else if (Is(frame, u"Room")) {
        if (VoxRoom* room = AppendRoom(stagedRooms)) {
            room->ownerConnection = static_cast<std::int32_t>(index);
            FillRoom(*room, frame, state.currentSection, true);
        }
    } else if (Is(frame, u"User")) {
        AddUser(stagedRooms.empty() ? nullptr : &stagedRooms.back(), frame);
    } else {
        stagedRooms.clear();
    }
}

// Applies changes to rooms already listed. A Room element selects its record and empties its
// member list, and the User elements that follow fill it again.
void VoxClientConnection::OnChangedRooms(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (Is(frame, u"Room")) {
        // Reset first, so that after a removed or unknown room the User elements that follow are
        // not added to the room handled before it.
        rememberedRoom = -1;
        const WString id = Text(frame, u"Id");
        const std::int32_t found = FindRoomIndex(state, id);
        if (EqualsNoCase(Text(frame, u"Action"), u"Removed")) {
            if (found >= 0) {
                state.rooms.erase(state.rooms.begin() + found);
            } else {
                LogPrintf("Trying to delete room %d, while it was not found", found);
            }
            return;
        }
        if (found < 0) {
            return; // an unknown room is not added
        }
        VoxRoom& room = state.rooms[static_cast<std::size_t>(found)];
        // A missing NewId or Status keeps the present value, as the old one is passed as the
        // default.
        room.Id = GetXmlAttribute(frame, u"NewId", room.Id);
        room.Status = GetXmlAttribute(frame, u"Status", room.Status);
        room.users.clear();
        room.CurPlayers = 0;
        rememberedRoom = found;
    } else if (Is(frame, u"User")) {
        AddUser(Remembered(state), frame);
    } else {
        rememberedRoom = -1;
    }
}

// Updates one room in place, or appends it if unknown. If the list is full the remembered index
// stays -1, and the room's users are dropped by AddUser.
void VoxClientConnection::OnSearchRoom(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (IsClosing(frame)) {
        return;
    }
    if (Is(frame, u"Room")) {
        rememberedRoom = FindRoomIndex(state, Text(frame, u"ID"));
        if (rememberedRoom < 0) {
            VoxRoom* room = AppendRoom(state.rooms);
            if (room == nullptr) {
                return;
            }
            room->ownerConnection = static_cast<std::int32_t>(index);
            rememberedRoom = static_cast<std::int32_t>(state.rooms.size()) - 1;
        }
        // Never null here: the index was either found or set to the record just appended.
        VoxRoom& room = *Remembered(state);
        FillRoom(room, frame, state.currentSection, true);
        room.users.clear();
        // While the player is in a room, the answer is taken as being about that room, so the
        // current id and section follow it.
        if (state.state == VOX_IN_ROOM) {
            state.currentRoomId = room.Id;
            state.currentSection = room.section;
        }
    } else if (Is(frame, u"User")) {
        AddUser(Remembered(state), frame);
    } else {
        rememberedRoom = -1;
    }
}

// Stores search results in the room list: each found user is a record with foundUser set, and the
// Room and User elements add where that user is. Names are matched without regard to case, so a
// repeated user updates the existing record.
void VoxClientConnection::OnSearchUsers(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (IsClosing(frame)) {
        if (state.rooms.empty()) {
            // An empty result gets one blank record, because front() below must not be called on
            // an empty list. The userSearch flag marks the list as user results until
            // OnSearchRooms clears it.
            state.rooms.emplace_back();
        }
        state.userSearch = 1;
        state.currentRoomId = state.rooms.front().Id;
    } else if (Is(frame, u"SearchUser")) {
        const WString user = Text(frame, u"UserName");
        VoxRoom* record = nullptr;
        for (VoxRoom& room : state.rooms) {
            if (EqualsNoCase(room.foundUser, user)) {
                record = &room;
                break;
            }
        }
        if (record == nullptr && (record = AppendRoom(state.rooms)) != nullptr) {
            record->ownerConnection = static_cast<std::int32_t>(index);
        }
        if (record != nullptr) {
            record->foundUser = user;
            record->foundUserStatus = Text(frame, u"Status");
        }
    } else if (Is(frame, u"Room")) {
        if (state.rooms.empty()) {
            LogPrintf("VOX: a Room without its user is ignored");
            return;
        }
        const std::int32_t section = SectionOf(Text(frame, u"LobbySection"), -1);
        // A Room with neither money section leaves the record as it is, so a user who is in no
        // known room keeps just the name and status.
        if (section >= 2) {
            FillRoom(state.rooms.back(), frame, state.currentSection, false);
        }
    } else if (Is(frame, u"User")) {
        AddUser(state.rooms.empty() ? nullptr : &state.rooms.back(), frame);
    }
}

void VoxClientConnection::OnEnterRoom(const XmlElementFrame& frame) {
    VoxState& state = State();
    // A LeaveRoom already sent must stay pending when this answer arrives late; otherwise further
    // requests would be let through before OnLeaveRoom.
    if (state.state != VOX_LEAVE_PENDING) {
        state.state = VOX_IN_ROOM;
    }
    state.inRoom = 1;
    state.revengeOffered = 0;
    state.countdown = 0;
    state.countdownElapsed = 0.0f;
    const WString roomId = Text(frame, u"RoomId");
    // The server can answer with a room id that is not listed. If the player asked for A and gets
    // A2, A2 is added with A's city, track and limits. The copy is taken by value because
    // push_back can move the records.
    if (FindRoomIndex(state, roomId) < 0 && state.rooms.size() < MAX_ROOMS) {
        VoxRoom copy = FindRoom(state, state.currentRoomId);
        copy.Id = roomId;
        copy.listed = 1;
        state.rooms.push_back(copy);
    }
    state.currentRoomId = roomId;
    state.currentSection = FindRoom(state, roomId).section;
    state.countdown = Countdown(frame, TestFactor());
    state.AddMessageLine(FormatW(Line(3005), state.currentRoomId));
    OpenRoomPage(state);
}

// Handles the answer to the player's own request as well as a LeaveRoom sent by the server, which
// carries a Reason and also opens the error page. The state is set to the lobby first, and the
// room list subscription is renewed.
void VoxClientConnection::OnLeaveRoom(const XmlElementFrame& frame) {
    VoxState& state = State();
    state.state = VOX_LOBBY;
    RegisterSearchRooms();
    state.inRoom = 0;
    state.revengeOffered = 0;
    state.gameStarted = 0;
    // Needs the room id, which is cleared further down.
    state.AddMessageLine(FormatW(Line(3008), state.currentRoomId));
    if (state.currentSection >= 0 && state.currentSection < VoxState::SECTION_COUNT) {
        OpenOnlinePage(VoxSectionMenus[state.currentSection]);
    }
    state.currentRoomId.clear();
    state.signedIn = 0;
    state.ready = 0;
    state.chatLines.clear();
    if (Is(frame, u"LeaveRoom")) {
        OpenOnlinePage(u"Error.kxMenu", RoomMapKey(state, Text(frame, u"Reason")));
    }
}

// The server has accepted the sign-in. Like OnEnterRoom and OnSignOut, it leaves a pending leave
// request in force, but the flags, countdown and own member status are updated either way.
void VoxClientConnection::OnSignIn(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (state.state != VOX_LEAVE_PENDING) {
        state.state = VOX_SIGNED_IN;
    }
    state.signedIn = 1;
    state.ready = 0;
    state.waitingForReady = 0;
    state.revengeOffered = 0;
    state.signOutAllowed = EqualsNoCase(Text(frame, u"SignOutAllowed"), u"True") ? 1 : 0;
    state.AddMessageLine(FormatW(Line(3011), state.currentRoomId));
    state.countdown = Countdown(frame, TestFactor());
    state.countdownElapsed = 0.0f;
    OwnMember(state).Status = u"SignedIn";
}

void VoxClientConnection::OnSignOut(const XmlElementFrame& frame) {
    (void)frame;
    VoxState& state = State();
    if (state.state != VOX_LEAVE_PENDING) {
        state.state = VOX_IN_ROOM;
    }
    state.signedIn = 0;
    state.ready = 0;
    state.waitingForReady = 0;
    state.revengeOffered = 0;
    OwnMember(state).Status = u"JoinedRoom";
}

void VoxClientConnection::OnGetReady(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (state.state != VOX_LEAVE_PENDING) {
        state.state = VOX_GET_READY;
    }
    state.countdown = ToInt(Text(frame, u"RemainingSeconds"));
    state.countdownElapsed = 0.0f;
    state.signedIn = 1;
    state.ready = 0;
    state.waitingForReady = 1;
    state.revengeOffered = 0;
    const WString roomId = Text(frame, u"RoomId");
    // The server may move the players to a room with another id. The record is looked up by the
    // old id and renamed before currentRoomId changes; in the other order the lookup would search
    // for an id the list does not have yet.
    FindRoom(state, state.currentRoomId).Id = roomId;
    state.currentRoomId = roomId;
    VoxRoom& room = FindRoom(state, roomId);
    state.AddMessageLine(FormatW(Line(3012), static_cast<int>(room.users.size()), state.currentRoomId,
                                 state.countdown, u"Unknown IP"));
    VarTree params;
    params.Set(u"Link",
               state.currentSection == 2 ? u"GameRoom_Tuning.kxMenu" : u"GameRoom_Tuning_RealMoney.kxMenu");
    LogPrintf("Online page %s", params.GetString(u"Link", WString()));
    if (MainMenu != nullptr) {
        SwitchMenuWithFade(params, MainMenu->Stack);
    }
    ReplaceUserStatus(room, u"SignedIn", u"WaitingForReady");
    // After a revenge the members wait as "WaitingForRace" and not "SignedIn", so both must change
    // here.
    ReplaceUserStatus(room, u"WaitingForRace", u"WaitingForReady");
}

void VoxClientConnection::OnSetReady(const XmlElementFrame& frame) {
    (void)frame;
    VoxState& state = State();
    state.state = VOX_READY;
    state.waitingForReady = 0;
    state.ready = 1;
    state.AddMessageLine(FormatW(Line(3015), state.currentRoomId));
    OwnMember(state).Status = u"Ready";
}

// Stores where the race is hosted and raises the pending flag. The race itself is not started
// here.
void VoxClientConnection::OnStartGame(const XmlElementFrame& frame) {
    VoxState& state = State();
    state.state = VOX_STARTING;
    state.waitingForReady = 0;
    const WString url = Text(frame, u"ServerURL");
    // Split at the last colon: "host:7000" gives the host "host" and the port 7000. Without a
    // colon the host stays empty and the whole text is read as the port.
    const std::size_t colon = url.rfind(u':');
    state.gameServerHost = colon == WString::npos ? WString() : url.substr(0, colon);
    state.gameServerPort = ToInt(colon == WString::npos ? url : url.substr(colon + 1));
    state.gameId = ToInt(Text(frame, u"GameID"));
    state.gameStarted = 1;
    state.AddMessageLine(
        FormatW(Line(3016), state.currentRoomId, static_cast<double>(state.countdownElapsed)));
    if (OnlineRacePending != nullptr) {
        *OnlineRacePending = true;
    } else {
        LogPrintf("VOX: StartGame without the online race page");
    }
    VoxRoom& room = FindRoom(state, state.currentRoomId);
    ReplaceUserStatus(room, u"Ready", u"Playing");
    // Members who never confirmed are playing as well once the race starts.
    ReplaceUserStatus(room, u"WaitingForReady", u"Playing");
}

// Builds the filter lists of one lobby section. The outer element selects the section and clears
// its old filters, a RoomFilter adds a filter, and each RoomFilterValue belongs to the filter
// added last.
void VoxClientConnection::OnGetRoomFilters(const XmlElementFrame& frame) {
    VoxState& state = State();
    if (Is(frame, u"RoomFilter") || Is(frame, u"RoomFilterValue")) {
        if (filterSection < 0) {
            LogPrintf("VOX: a room filter without its section is ignored");
            return;
        }
        std::vector<VoxRoomFilter>& filters = state.sections[static_cast<std::size_t>(filterSection)].filters;
        const WString name = Text(frame, u"Name");
        if (Is(frame, u"RoomFilter")) {
            if (filters.size() >= MAX_FILTERS) {
                LogPrintf("VOX: more than %d room filters, the rest are ignored",
                          static_cast<int>(MAX_FILTERS));
                return;
            }
            // Selected starts at 0, so the first value applies unless a later one is marked as the
            // default.
            filters.push_back({RoomText(state, name), name, {}, 0});
            return;
        }
        if (filters.empty()) {
            LogPrintf("VOX: a room filter value without its filter is ignored");
            return;
        }
        VoxRoomFilter& filter = filters.back();
        if (filter.values.size() >= MAX_FILTER_VALUES) {
            LogPrintf("VOX: filter %s has %d values, more are ignored", filter.Name,
                      static_cast<int>(MAX_FILTER_VALUES));
            return;
        }
        if (EqualsNoCase(Text(frame, u"IsDefault"), u"true")) {
            // Taken before the value is appended, so the size is the index it will get: with two
            // values present, the third is stored at 2.
            filter.selected = static_cast<std::int32_t>(filter.values.size());
        }
        filter.values.push_back({RoomText(state, name, filter.Name + u"_Value"), name});
        return;
    }
    filterSection = SectionOf(Text(frame, u"LobbySection"), 2);
    // The server's section may have no entry in the state. With -1 its filters are then logged and
    // skipped instead of written outside the vector.
    if (filterSection >= static_cast<std::int32_t>(state.sections.size())) {
        filterSection = -1;
        return;
    }
    state.sections[static_cast<std::size_t>(filterSection)].filters.clear();
}

// The players go straight into another round: the state is signed in without a new SignIn, and
// signing out is not allowed this time.
void VoxClientConnection::OnRevenge(const XmlElementFrame& frame) {
    VoxState& state = State();
    state.state = VOX_SIGNED_IN;
    state.gameStarted = 0;
    state.signedIn = 1;
    state.ready = 0;
    state.revengeOffered = 0;
    state.signOutAllowed = 0;
    state.AddMessageLine(FormatW(Line(3011), state.currentRoomId));
    state.countdown = Countdown(frame);
    state.countdownElapsed = 0.0f;
    OpenRoomPage(state);
    OwnMember(state).Status = u"WaitingForRace";
}

namespace {

// The results page over the race: the finish panel off the HUD, the end page on the menu stack, the
// game under the menus; in the current room "Playing" becomes "DisplayingResults".
void ShowResultsPage(VoxState& state) {
    kxGameRoot* root = CurrentGameRoot();
    const WString prefix = root != nullptr ? root->hudPrefix : WString();
    kxHUD::Remove(prefix + u"Racing_Finish.kxMenu");
    if (MainMenu != nullptr) {
        SwitchMenu(prefix + u"Racing_End.kxMenu", MainMenu->Stack);
        MainMenu->Visible = 1;
    }
    if (root != nullptr) {
        root->menuEnabled = 1;
    }
    ReplaceUserStatus(FindRoom(state, state.currentRoomId), u"Playing", u"DisplayingResults");
}

} // namespace

// Collects the results between the opening and closing calls. The page opens at the closing call,
// when the user list is complete.
void VoxClientConnection::OnDisplayGameResults(const XmlElementFrame& frame) {
    VoxState& state = State();
    state.state = VOX_RESULTS;
    if (IsClosing(frame)) {
        ShowResultsPage(state);
    } else if (Is(frame, u"DisplayGameResults")) {
        LogPrintf("Receiving game results");
        state.lastResult.users.clear();
        // One second less than the server sends: 10 gives 9.
        state.countdown = ToInt(Text(frame, u"DisplayTimeInSeconds")) - 1;
        state.countdownElapsed = 0.0f;
    } else if (Is(frame, u"User")) {
        if (state.lastResult.users.size() >= MAX_ROOM_USERS) {
            LogPrintf("VOX: more than %d result users, the rest are ignored",
                      static_cast<int>(MAX_ROOM_USERS));
            return;
        }
        state.lastResult.users.push_back({Text(frame, u"Name"), ToInt(Text(frame, u"Position")),
                                          Text(frame, u"Time"), Text(frame, u"WinAmount")});
    }
}

void VoxClientConnection::OnDisplayRevenge(const XmlElementFrame& frame) {
    VoxState& state = State();
    state.state = VOX_REVENGE_OFFERED;
    state.countdown = ToInt(Text(frame, u"DisplayTimeInSeconds"));
    state.countdownElapsed = 0.0f;
    state.revengeOffered = 1;
    state.gameStarted = 0;
    kxGameRoot* root = CurrentGameRoot();
    OpenOnlinePage((root != nullptr ? root->hudPrefix : WString()) + u"Racing_Revenge.kxMenu");
    ReplaceUserStatus(FindRoom(state, state.currentRoomId), u"DisplayingResults", u"WaitingForRevenge");
    // If the server does not allow a revenge, the player leaves the room at once. The room is
    // passed as a copy, which stays intact even if the list changes meanwhile.
    if (EqualsNoCase(Text(frame, u"Enabled"), u"false")) {
        const VoxRoom room = FindRoom(state, state.currentRoomId);
        LeaveGameRoom(state, room);
    }
}

// ---- requests

void VoxClientConnection::GetAccount() {
    SendMessage(u"GetAccount", WString());
}

void VoxClientConnection::SearchRoom(const WString& roomId) {
    SendMessage(u"SearchRoom",
                TextAttribute(u"RoomId", roomId) + TextAttribute(u"EmptyRoomThrowsError", u"false"));
}

void VoxClientConnection::UnRegisterSearchRooms() {
    SendMessage(u"UnRegisterSearchRooms", WString());
}

// Asks the server for the room list of the current section and must be called again when the
// section or a filter selection changes. Sections below 2 have no rooms to list, so the
// subscription is ended instead.
void VoxClientConnection::RegisterSearchRooms() {
    VoxState& state = State();
    if (state.currentSection < 2) {
        UnRegisterSearchRooms();
        return;
    }
    WString attributes =
        TextAttribute(u"LobbySection", state.currentSection == 2 ? u"PlayMoney" : u"RealMoney");
    if (state.currentSection < static_cast<std::int32_t>(state.sections.size())) {
        for (const VoxRoomFilter& filter :
             state.sections[static_cast<std::size_t>(state.currentSection)].filters) {
            // A filter becomes an attribute named after itself: "League" with selected value "B"
            // adds League with the value B. A filter without values fails this test and is left
            // out.
            if (filter.selected >= 0 && filter.selected < static_cast<std::int32_t>(filter.values.size())) {
                attributes += TextAttribute(filter.Name.c_str(),
                                            filter.values[static_cast<std::size_t>(filter.selected)].Name);
            }
        }
    }
    SendMessage(u"RegisterSearchRooms ", attributes);
}

// Sends one request for each section. The answers may come in either order, since OnGetRoomFilters
// places them by their LobbySection.
void VoxClientConnection::GetRoomFilters(bool onlyDefault) {
    for (const char16_t* section : {u"RealMoney", u"PlayMoney"}) {
        SendMessage(u"GetRoomFilters", TextAttribute(u"Language", u"English") +
                                           TextAttribute(u"LobbySection", section) +
                                           TextAttribute(u"OnlyDefault", onlyDefault ? u"true" : u"false"));
    }
}

void VoxClientConnection::SaveRoomFilters() {
    SendMessage(u"SaveRoomFilters", WString());
}

void VoxClientConnection::SearchUsers(const WString& userName) {
    SendMessage(u"SearchUsers", TextAttribute(u"UserName", userName));
    State().rooms.clear();
}

// Asks to enter a room and sends its full description from the list, not just the id. While
// another request is pending the call returns silently. With quietWhenFull the server is told not
// to report a full room as an error.
void VoxClientConnection::EnterRoom(const WString& roomId, bool quietWhenFull) {
    VoxState& state = State();
    if (state.state >= VOX_NO_REQUEST_BELOW) {
        return;
    }
    // Set before the answer arrives, because OnEnterRoom copies this room's data when the server
    // names a different one.
    state.currentRoomId = roomId;
    const VoxRoom& room = FindRoom(state, roomId);
    SendMessage(u"EnterRoom",
                TextAttribute(u"RoomID", roomId) + TextAttribute(u"City", room.City) +
                    TextAttribute(u"Weather", room.Weather) + TextAttribute(u"Track", room.Track) +
                    TextAttribute(u"League", room.League) + TextAttribute(u"Bet", room.Bet) +
                    TextAttribute(u"LobbySection", room.section == 2 ? u"PlayMoney" : u"RealMoney") +
                    TextAttribute(u"WinTable", room.WinTable) +
                    VoxConnection::IntAttribute(u"MinPlayers", room.MinPlayers) +
                    VoxConnection::IntAttribute(u"MaxPlayers", room.MaxPlayers) +
                    TextAttribute(u"FullRoomThrowsError", quietWhenFull ? u"false" : u"true"));
    state.SetPending(VOX_ENTER_PENDING);
}

void VoxClientConnection::LeaveRoom(const WString& roomId) {
    if (State().state >= VOX_NO_REQUEST_BELOW) {
        return;
    }
    SendMessage(u"LeaveRoom", TextAttribute(u"RoomID", roomId));
    State().SetPending(VOX_LEAVE_PENDING);
}

void VoxClientConnection::SignIn() {
    if (State().state >= VOX_NO_REQUEST_BELOW) {
        return;
    }
    SendMessage(u"SignIn", WString());
    State().SetPending(VOX_SIGN_IN_PENDING);
}

void VoxClientConnection::SignOut() {
    if (State().state >= VOX_NO_REQUEST_BELOW) {
        return;
    }
    SendMessage(u"SignOut", WString());
    State().SetPending(VOX_SIGN_OUT_PENDING);
}

// Besides a pending request, a race that is already starting blocks this, as confirming would then
// set the state back from starting to pending.
void VoxClientConnection::SetReady() {
    if (State().state >= VOX_NO_REQUEST_BELOW || State().state == VOX_STARTING) {
        return;
    }
    State().SetPending(VOX_READY_PENDING);
    SendMessage(u"SetReady", WString());
}

void VoxClientConnection::Revenge() {
    if (State().state >= VOX_NO_REQUEST_BELOW) {
        return;
    }
    State().SetPending(VOX_REVENGE_PENDING);
    SendMessage(u"Revenge", WString());
}

// Encodes the text the way OnDisplayTextMessage decodes it, low byte first, so the two must change
// together. The player's own line is added to the chat here without waiting for the server.
void VoxClientConnection::SendTextMessage(const WString& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    SendMessage(u"SendTextMessage", TextAttribute(u"Text", Base64Encode(bytes.data(), bytes.size())));
    State().chatLines.push_back(State().identity.loginName + u": " + text);
}

void VoxClientConnection::ReplyPing(const XmlElementFrame& frame) {
    (void)frame;
    SendMessage(u"OnPing", WString());
}
