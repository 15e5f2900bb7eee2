#include "online/connection/VoxClientConnection.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/console/CommandQueue.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "platform/httpkit/HttpKit.h"
#include "ui/Base64.h"
#include "ui/GameMenu.h"

#include <algorithm>
#include <cstdio>

std::vector<std::unique_ptr<VoxClientConnection>> VoxConnectionList;

namespace {

// The two ciphertexts of the login, for the later links of the chain; never the texts.
struct LoginCiphertexts {
    WString userName;
    WString password;
};

LoginCiphertexts& Chain() {
    static LoginCiphertexts chain;
    return chain;
}

VoxState& State() {
    if (OnlineState == nullptr) {
        OnlineState = new VoxState();
    }
    return *OnlineState;
}

WString Decimal(int value) {
    return WidenString(std::to_string(value).c_str());
}

int ReadInt(const XmlElementFrame& frame, const char16_t* name) {
    return ToInt(GetXmlAttribute(frame, name, WString()));
}

bool IsFatalError(int id) {
    return (id < 4 && id != 0) || id == 20 || id == 25 || id == 33 || id == 36 || id == 37 || id == 39;
}

// Encrypts the UTF-8 bytes of `text` with the RSAKeyValue in the console variable; false without a key.
bool Encrypt(const char16_t* keyVariable, const WString& text, WString& out) {
    httpkit::RsaPublicKey key;
    if (!key.Import(win32::ToUtf8(ConsoleVariables.GetString(keyVariable, WString())))) {
        return false;
    }
    std::string plain = win32::ToUtf8(text), cipher;
    const bool ok = key.EncryptString(plain, cipher);
    std::fill(plain.begin(), plain.end(), '\0');
    out = WidenString(cipher.c_str());
    return ok;
}

// Runs a settings file as a console script at once.
void RunSettingsFile(const WString& fileName) {
    ExecuteCommandFile(fileName, true);
    RunQueuedCommands();
}

const XmlMessage<VoxClientConnection> CLIENT_MESSAGES[] = {
    {u"OnLogin", u"OnLogin", &VoxClientConnection::OnLogin},
    {u"Logout", u"OnLogout", &VoxClientConnection::OnLogout},
    {u"OnError", u"OnError", &VoxClientConnection::OnError},
    {u"OnGetAccount", u"OnGetAccount", nullptr},
    {u"OnSendTextMessage", u"OnSendTextMessage", nullptr},
    {u"DisplayTextMessage", u"OnDisplayTextMessage", nullptr},
    {u"OnSearchRooms", u"OnSearchRooms", nullptr},
    {u"OnChangedRooms", u"OnChangedRooms", nullptr},
    {u"OnSearchRoom", u"OnSearchRoom", nullptr},
    {u"OnSearchUsers", u"OnSearchUsers", nullptr},
    {u"OnEnterRoom", u"OnEnterRoom", nullptr},
    {u"OnLeaveRoom", u"OnLeaveRoom", nullptr},
    {u"LeaveRoom", u"OnLeaveRoom", nullptr},
    {u"OnSignIn", u"OnSignIn", nullptr},
    {u"OnSignOut", u"OnSignOut", nullptr},
    {u"GetReady", u"OnGetReady", nullptr},
    {u"OnSetReady", u"OnSetReady", nullptr},
    {u"StartGame", u"OnStartGame", nullptr},
    {u"DisplayGameResults", u"OnDisplayGameResults", nullptr},
    {u"OnSaveRoomFilters", u"OnSaveRoomFilters", nullptr},
    {u"OnGetRoomFilters", u"OnGetRoomFilters", nullptr},
    {u"OnRevenge", u"OnRevenge", nullptr},
    {u"DisplayRevenge", u"OnDisplayRevenge", nullptr},
    {u"Ping", u"OnPing", &VoxClientConnection::ReplyPing},
};

const XmlMessage<VoxClientConnection> CLIENT_CLOSING[] = {
    {u"OnSearchRooms", u"OnSearchRooms", nullptr},
    {u"OnSearchRoom", u"OnSearchRoom", nullptr},
    {u"OnSearchUsers", u"OnSearchUsers", nullptr},
};

} // namespace

WString UserSettingsFileName(const WString& loginName) {
    WString file = u"Users\\";
    for (char16_t c : loginName) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        if (plain) {
            file += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "_%04X", static_cast<unsigned>(c));
            file += WidenString(code);
        }
    }
    return file + u".CFG";
}

void OpenOnlinePage(const WString& page, int textKey) {
    VarTree params;
    params.Set(u"Link", page);
    if (textKey >= 0) {
        params.Set(u"TextKey", Decimal(textKey));
        params.Set(u"NoCache", u"1");
        LogPrintf("Online page %s, text key %d", page, textKey);
    } else {
        LogPrintf("Online page %s", page);
    }
    if (MainMenu != nullptr) {
        SwitchMenuWithFade(params, MainMenu->Stack);
    }
}

VoxClientConnection::VoxClientConnection(std::uint32_t connectionIndex)
    : VoxConnection(u"VOX" + Decimal(static_cast<int>(connectionIndex) + 1)), index(connectionIndex) {}

void VoxClientConnection::Update(float dt) {
    Receive(dt);
    keepAlive += dt;
    if (keepAlive > KEEP_ALIVE_SECONDS) {
        keepAlive = 0.0f;
        SendMessage(u"OnPing", WString());
    }
}

void VoxClientConnection::Login(const WString& userName, WString& password, const WString& sessionId) {
    LoginCiphertexts encrypted;
    const bool keys = Encrypt(u"VOX_USERKEY", userName, encrypted.userName) &&
                      Encrypt(u"VOX_PASSKEY", password, encrypted.password);
    std::fill(password.begin(), password.end(), u'\0');
    password.clear();
    if (!keys) {
        LogPrintf("No service keys");
        OpenOnlinePage(u"Error.kxMenu", 1499);
        return;
    }
    Chain() = encrypted;
    ConsoleVariables.Set(u"VOX_LOGIN", userName);
    ConsoleVariables.Save(SettingsFileName);
    SendLogin(sessionId);
}

void VoxClientConnection::SendLogin(const WString& sessionId) {
    SendMessage(u"Login", TextAttribute(u"SessionId", sessionId) + TextAttribute(u"Magic", MAGIC) +
                              TextAttribute(u"Username", Chain().userName) +
                              TextAttribute(u"Password", Chain().password));
    State().SetPending(VOX_LOGIN_PENDING);
}

void VoxClientConnection::OnLogin(const XmlElementFrame& frame) {
    const WString sessionId = GetXmlAttribute(frame, u"SessionId", WString());
    if (index + 1 < VoxConnectionList.size()) {
        VoxConnectionList[index + 1]->SendLogin(sessionId);
        return;
    }
    VoxState& state = State();
    state.state = VOX_LOBBY;
    state.AddMessageLine(Engine.language.GetText(3002));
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
    OpenOnlinePage(u"Messages.kxMenu");
}

void VoxClientConnection::OnError(const XmlElementFrame& frame) {
    VoxState& state = State();
    const int id = ReadInt(frame, u"Id");
    if (state.state > VOX_NO_REQUEST_BELOW) {
        state.state = state.stateBeforeRequest;
    }
    if (id == 0) {
        OpenOnlinePage(u"Login.kxMenu");
    }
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
    OpenOnlinePage(u"Error.kxMenu", id + 1500);
    if (MainMenu != nullptr) {
        MainMenu->Visible = 1;
    }
}

void VoxClientConnection::OnLogout(const XmlElementFrame& frame) {
    const int key = RoomMapKey(State(), GetXmlAttribute(frame, u"Reason", WString()));
    OpenOnlinePage(u"Error.kxMenu", key);
    HandleLoss(false);
}

void VoxClientConnection::OnDisconnected(bool lost) {
    (void)lost;
    VoxState& state = State();
    state.state = VOX_OFFLINE;
    SendMessage(u"Logout", WString());
    state.loggedIn = 0;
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
}

void VoxClientConnection::OnStartElement(const char* name, const char** attributes) {
    if (ReadingStopped()) {
        return;
    }
    if (!DispatchStart(*this, MessageTable<VoxClientConnection>(CLIENT_MESSAGES), name, attributes)) {
        LogPrintf("Received unknown VOX message: %s", win32::FromUtf8(name != nullptr ? name : ""));
    }
}

void VoxClientConnection::OnEndElement(const char* name) {
    if (ReadingStopped()) {
        PopElement();
        return;
    }
    DispatchEnd(*this, MessageTable<VoxClientConnection>(CLIENT_CLOSING), name);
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
            if (filter.selected >= 0 && filter.selected < static_cast<std::int32_t>(filter.values.size())) {
                attributes += TextAttribute(filter.Name.c_str(),
                                            filter.values[static_cast<std::size_t>(filter.selected)].Name);
            }
        }
    }
    SendMessage(u"RegisterSearchRooms ", attributes);
}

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

void VoxClientConnection::EnterRoom(const WString& roomId, bool quietWhenFull) {
    VoxState& state = State();
    if (state.state >= VOX_NO_REQUEST_BELOW) {
        return;
    }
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
