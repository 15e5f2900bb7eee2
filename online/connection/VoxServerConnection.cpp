/*
 * Speaks the game server's side of the lobby protocol: it logs in, turns a StartGame message into
 * a game order and sends results back. The order is one shared object, filled element by element
 * and handed to the owner's message handler when the message closes. Results wait in a locked
 * queue, so they can be added from another thread; Step reads the socket first, then takes out the
 * records of its own connection index and sends them.
 */
#include "online/connection/VoxServerConnection.h"

#include "core/Logger.h"
#include "core/objects/MessageHandler.h"
#include "platform/win32/Random.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace {

const XmlMessage<VoxServerConnection> SERVER_MESSAGES[] = {
    {u"OnLogin", u"OnLogin", &VoxServerConnection::OnLogin},
    {u"Logout", u"OnLogout", nullptr},
    {u"OnError", u"OnError", nullptr},
    {u"StartGame", u"OnStartGame", &VoxServerConnection::OnStartGame},
    {u"OnSaveGameResults", u"OnSaveGameResults", nullptr},
};

const XmlMessage<VoxServerConnection> SERVER_CLOSING[] = {
    {u"StartGame", u"OnStartGame", &VoxServerConnection::OnStartGame},
};

// Records past this many waiting are dropped, logged.
constexpr std::size_t MAX_QUEUED_RESULTS = 4096;

struct QueuedResult {
    std::uint32_t connection;
    VoxGameResult result;
};

std::mutex& ResultsLock() {
    static std::mutex lock;
    return lock;
}

std::deque<QueuedResult>& ResultsQueue() {
    static std::deque<QueuedResult> queue;
    return queue;
}

float ReadFloat(const XmlElementFrame& frame, const char16_t* name) {
    const float value = std::strtof(win32::ToUtf8(VoxAttribute(frame, name)).c_str(), nullptr);
    // A NaN is the one value unequal to itself; it becomes 0, as a missing or non-numeric
    // attribute already does.
    return value == value ? value : 0.0f;
}

WString OrderText(const XmlElementFrame& frame, const char16_t* name) {
    return VoxAttribute(frame, name);
}

} // namespace

// All server connections share this order, and the next StartGame on whichever of them overwrites
// it.
kxVOXCreateGame& VoxCreateGameOrder() {
    static kxVOXCreateGame order;
    return order;
}

VoxGameResult ToVoxGameResult(const OnlineResultsRecord& record) {
    VoxGameResult result;
    result.GameId = record.gameId;
    result.roomId = record.roomId;
    result.StartTime = record.startTime;
    result.EndTime = record.endTime;
    result.success = record.finished != 0 ? 1 : 0;
    for (const OnlinePlayerResult& player : record.players) {
        VoxResultUser user;
        user.Name = player.player.texts[0];
        // Any negative place becomes -1, and SaveGameResults adds 1 when sending: place 0 goes out
        // as "1", place -5 as "0".
        user.Position = player.place < 0 ? -1 : player.place;
        user.Time = player.timeText;
        result.users.push_back(std::move(user));
    }
    return result;
}

void QueueOnlineResults(std::uint32_t connection, const OnlineResultsRecord& record) {
    // Converted before the lock is taken, so the lock covers only the queue itself.
    VoxGameResult result = ToVoxGameResult(record);
    std::lock_guard<std::mutex> guard(ResultsLock());
    // When the queue is full the new record is dropped and the waiting ones stay.
    if (ResultsQueue().size() >= MAX_QUEUED_RESULTS) {
        LogPrintf("VOX: %d results wait; the results of game %s are dropped",
                  static_cast<int>(MAX_QUEUED_RESULTS), record.gameId);
        return;
    }
    ResultsQueue().push_back({connection, std::move(result)});
}

// The handler is kept as a plain pointer and not owned, so it must outlive the connection.
VoxServerConnection::VoxServerConnection(std::uint32_t connectionIndex, MessageHandler& ownerHandler)
    : VoxConnection(u"VOX" + VoxDecimal(static_cast<int>(connectionIndex) + 1)), index(connectionIndex),
      owner(&ownerHandler) {}

void VoxServerConnection::Login(const WString& userName, const WString& password) {
    WString user, pass;
    // Both texts are encrypted before anything is sent, so a missing key means no Login message at
    // all.
    if (!VoxEncrypt(u"VOX_USERKEY", userName, user) || !VoxEncrypt(u"VOX_PASSKEY", password, pass)) {
        LogPrintf("No service keys");
        return;
    }
    SendMessage(u"Login", TextAttribute(u"IsServer", u"true") + TextAttribute(u"Username", user) +
                              TextAttribute(u"Password", pass));
}

void VoxServerConnection::EnableGameServer(bool enable) {
    SendMessage(u"EnableGameServer", TextAttribute(u"Enabled", enable ? u"True" : u"False"));
}

void VoxServerConnection::Logout() {
    SendMessage(u"Logout", WString());
}

void VoxServerConnection::Step(float seconds) {
    Receive(seconds);
    std::deque<QueuedResult> mine;
    {
        // The lock is held only while records move to the local queue; sending and logging happen
        // after it, so they don't hold up a thread that is adding results. Records of other
        // connections stay in their order.
        std::lock_guard<std::mutex> guard(ResultsLock());
        std::deque<QueuedResult>& queue = ResultsQueue();
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->connection == index) {
                mine.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each record gets one attempt: it has left the queue, and a refused send is logged without
    // queueing it again.
    for (const QueuedResult& queued : mine) {
        SaveGameResults(queued.result);
    }
}

// Goes through Send and not SendMessage, because the message has child elements and a long user
// list may pass MAX_MESSAGE_CHARS. The limits of Send still apply.
void VoxServerConnection::SaveGameResults(const VoxGameResult& result) {
    WString text =
        u"ZARB    <?xml version=\"1.0\"?><SaveGameResults" + TextAttribute(u"GameId", result.GameId);
    if (result.success != 0) {
        text += TextAttribute(u"Status", u"Success");
    } else {
        text += TextAttribute(u"Status", u"Cancelled") + TextAttribute(u"Error", u"Unknown");
    }
    text += u"><Room" + TextAttribute(u"Id", result.roomId) + TextAttribute(u"StartTime", result.StartTime) +
            TextAttribute(u"EndTime", result.EndTime) + u"><Users>";
    for (const VoxResultUser& user : result.users) {
        text += u"<User" + TextAttribute(u"Name", user.Name) + IntAttribute(u"Position", user.Position + 1) +
                TextAttribute(u"Time", user.Time) + u"/>";
    }
    text += u"</Users></Room></SaveGameResults>";
    if (!Send(text)) {
        LogPrintf("VOX: the results of game %s were not sent", result.GameId);
    }
}

void VoxServerConnection::OnLogin(const XmlElementFrame& frame) {
    (void)frame;
    LogPrintf("Server online");
}

// Called for StartGame, for the Room and User elements and once more for the end of the message;
// the element name picks the step.
void VoxServerConnection::OnStartGame(const XmlElementFrame& frame) {
    kxVOXCreateGame& order = VoxCreateGameOrder();
    if (EqualsNoCase(frame.elementName, u"StartGame")) {
        LogPrintf("Creating game on server");
        // Starts from an empty order, otherwise users of the previous game would remain in the
        // list.
        order = kxVOXCreateGame();
        order.connectionIndex = index;
        order.maxLengthOfGameInSeconds = ReadFloat(frame, u"MaxLengthOfGameInSeconds");
        order.maxSecondsToWaitAfterFirstFinished = ReadFloat(frame, u"MaxSecondsToWaitAfterFirstFinished");
        order.gameId = OrderText(frame, u"GameId");
    } else if (EqualsNoCase(frame.elementName, u"Room")) {
        order.roomId = OrderText(frame, u"Id");
        order.city = OrderText(frame, u"City");
        order.track = OrderText(frame, u"Track");
        order.weather = OrderText(frame, u"Weather");
    } else if (EqualsNoCase(frame.elementName, u"User")) {
        VoxCreateGameUser user;
        user.userName = OrderText(frame, u"UserName");
        user.sessionId = OrderText(frame, u"SessionId");
        user.url = OrderText(frame, u"URL");
        // The size before the push, so users get slots 0, 1, 2 in order of arrival.
        user.slot = static_cast<std::int32_t>(order.users.size());
        order.users.push_back(std::move(user));
    } else if (frame.handlerName.empty()) {
        // Ten random exchanges mix the list; a user's slot moves along, so afterwards it may
        // differ from the position in the list. The test for an empty list prevents a remainder by
        // zero, and with one user a and b are both 0 and nothing moves.
        if (!order.users.empty()) {
            const int count = static_cast<int>(order.users.size());
            for (int exchange = 0; exchange < 10; ++exchange) {
                const int a = win32::rand() % count;
                const int b = win32::rand() % count;
                if (a != b) {
                    std::swap(order.users[static_cast<std::size_t>(a)],
                              order.users[static_cast<std::size_t>(b)]);
                }
            }
        }
        LogPrintf("Starting game on server");
        if (owner != nullptr) {
            // Passes the address of the shared order, so a handler that needs the data beyond the
            // next StartGame must copy it.
            owner->HandleMessage(kxVOXCreateGameName.id, &order, sizeof order, 0);
        }
    }
}

void VoxServerConnection::OnStartElement(const char* name, const char** attributes) {
    if (ReadingStopped()) {
        return;
    }
    if (!DispatchStart(*this, MessageTable<VoxServerConnection>(SERVER_MESSAGES), name, attributes)) {
        LogPrintf("Received unknown VOX message: %s", win32::FromUtf8(name != nullptr ? name : ""));
    }
}

void VoxServerConnection::OnEndElement(const char* name) {
    if (ReadingStopped()) {
        // The element is popped even though its handler is skipped, so the element stack stays in
        // step with the XML.
        PopElement();
        return;
    }
    DispatchEnd(*this, MessageTable<VoxServerConnection>(SERVER_CLOSING), name);
}
