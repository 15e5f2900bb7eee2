#pragma once
// VoxClientConnection: the player's connection to the lobby service. The login chain over the
// connections of VoxConnectionList, the requests (guarded by the lobby state where they move it),
// the dispatcher of the service's messages, the error and kick handling, the keep-alive and the
// handling of a lost connection. Main thread.

#include "online/connection/VoxConnection.h"
#include "online/connection/VoxState.h"

#include <memory>
#include <vector>

class VoxClientConnection : public VoxConnection {
public:
    // The keep-alive goes after this many seconds without one.
    static constexpr float KEEP_ALIVE_SECONDS = 600.0f;
    // The text the service knows the client program by.
    static constexpr const char16_t* MAGIC = u"KARVANTIS-ONLINE-1";

    // "VOX%d" with index + 1.
    explicit VoxClientConnection(std::uint32_t connectionIndex);

    // Receive, then the keep-alive: past KEEP_ALIVE_SECONDS the timer starts again and OnPing goes.
    void Update(float dt);
    void OnFrame(float dt) override { Update(dt); }

    // The login: sets and saves VOX_LOGIN, encrypts both texts with the service keys (VOX_USERKEY,
    // VOX_PASSKEY) and keeps only the ciphertexts for the chain; `password` is overwritten. Without
    // both keys nothing is sent: "No service keys" and the error page with key 1499.
    void Login(const WString& userName, WString& password, const WString& sessionId);
    // The requests, each one message on this connection.
    void GetAccount();
    void SearchRoom(const WString& roomId);
    void UnRegisterSearchRooms();
    void RegisterSearchRooms();
    void GetRoomFilters(bool onlyDefault);
    void SaveRoomFilters();
    void SearchUsers(const WString& userName);
    void EnterRoom(const WString& roomId, bool quietWhenFull);
    void LeaveRoom(const WString& roomId);
    void SignIn();
    void SignOut();
    void SetReady();
    void Revenge();
    void SendTextMessage(const WString& text);
    void ReplyPing(const XmlElementFrame& frame);

    // The handlers of OnLogin, OnError and the service's Logout (a kick).
    void OnLogin(const XmlElementFrame& frame);
    void OnError(const XmlElementFrame& frame);
    void OnLogout(const XmlElementFrame& frame);
    // The other handlers of the service's messages; those with children tell them apart by the
    // frame's element name.
    void OnGetAccount(const XmlElementFrame& frame);
    void OnDisplayTextMessage(const XmlElementFrame& frame);
    void OnSearchRooms(const XmlElementFrame& frame);
    void OnChangedRooms(const XmlElementFrame& frame);
    void OnSearchRoom(const XmlElementFrame& frame);
    void OnSearchUsers(const XmlElementFrame& frame);
    void OnEnterRoom(const XmlElementFrame& frame);
    void OnLeaveRoom(const XmlElementFrame& frame);
    void OnSignIn(const XmlElementFrame& frame);
    void OnSignOut(const XmlElementFrame& frame);
    void OnGetReady(const XmlElementFrame& frame);
    void OnSetReady(const XmlElementFrame& frame);
    void OnStartGame(const XmlElementFrame& frame);
    void OnGetRoomFilters(const XmlElementFrame& frame);
    void OnRevenge(const XmlElementFrame& frame);
    void OnDisplayGameResults(const XmlElementFrame& frame);
    void OnDisplayRevenge(const XmlElementFrame& frame);

    void OnStartElement(const char* name, const char** attributes) override;
    void OnEndElement(const char* name) override;
    // The lost-connection handling: state 0, Logout, "Config.cfg" again, the socket closed and the
    // state reset in place.
    void OnDisconnected(bool lost) override;

    std::uint32_t index;
    float keepAlive = 0.0f;

private:
    void SendLogin(const WString& sessionId);
};

// The client connections, in index order.
extern std::vector<std::unique_ptr<VoxClientConnection>>& VoxConnectionList;

// Bounds of the lists the service fills; past them the oldest entries go (rooms and members: the new
// ones are refused, logged).
inline constexpr std::size_t MAX_ROOMS = 1000;
inline constexpr std::size_t MAX_ROOM_USERS = 64;
inline constexpr std::size_t MAX_FILTERS = 32;
inline constexpr std::size_t MAX_FILTER_VALUES = 64;
inline constexpr std::size_t MAX_CHAT_LINES = 200;

// The pending-start flag of the online page's race item, which the page sets; null: StartGame only logs.
extern bool* OnlineRacePending;
// The race item's start of the online race, which the page sets; null: the test auto-start only logs.
extern void (*OnlineRaceStart)();

// The test builds' automatic race start (TESTBUILD nonzero): once its countdown has run out and the race
// item's start is pending, it waits three seconds, clears the flag and starts the race. While it exists
// the countdowns of OnSignIn and OnEnterRoom are eleven times longer.
struct VoxTestAutoStart {
    float countdown = 1.0f;
    bool started = false;
    // The wait before the start; win32::Sleep unless a test sets its own.
    void (*sleep)(unsigned milliseconds) = nullptr;

    void Update(float dt);
};
// Null unless a client connection was made while TESTBUILD held a nonzero integer.
extern VoxTestAutoStart* TheVoxTestAutoStart;

// The language text of the room map's key for `value` (RoomMapKey), with its "%s" standing for the value.
WString RoomText(const VoxState& state, const WString& value, const WString& fallback = WString());

// The per-user settings file: "Users\<name>.CFG", every character other than a letter, a digit, '-'
// or '_' written as "_%04X".
WString UserSettingsFileName(const WString& loginName);
// Opens a page of the lobby (logged; through MainMenu when there is one): Link = `page`, and with a
// text key also TextKey and NoCache = "1".
void OpenOnlinePage(const WString& page, int textKey = -1);
