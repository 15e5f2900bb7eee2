/*
 * Posts a finished race's result and, once the server accepts it, asks for the same track's lists.
 * Request has to come first, since it stores the track and reads the settings that the follow-up
 * post uses again. Replies other than the acceptance queue up until Receive hands them to the
 * caller's handler in their order of arrival.
 */
#include "net/session/ScoreClient.h"

#include "core/VarTree.h"
#include "net/session/MPSession.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

std::string Encoded(const WString& text) {
    return win32::ToUtf8(PercentEncode(text));
}

// Negative times count as 0 and half a unit rounds up, so 1.5 s gives 150000. Times above about
// 21474.8 s stop at 2147483647, the largest signed 32-bit value.
std::string Units(float seconds) {
    const double units =
        std::floor(static_cast<double>(std::max(seconds, 0.0f)) * ScoreClient::TIME_UNITS + 0.5);
    return std::to_string(static_cast<long long>(std::min(units, 2147483647.0)));
}

} // namespace

void ScoreClient::UseSettings() {
    host = ConsoleVariables.GetString(u"MasterServer", u"localhost");
    port = static_cast<std::uint32_t>(ToInt(ConsoleVariables.GetString(u"MasterServerPort", u"80"), 0));
    gameId = static_cast<std::uint32_t>(ToInt(ConsoleVariables.GetString(u"MPGameID", WString()), 0));
}

std::string ScoreClient::AddScoreBody(std::uint32_t id, const WString& track, const ScoreEntry& own,
                                      float lap) {
    return "GameID=" + std::to_string(id) + "&Track=" + Encoded(track) + "&Name=" + Encoded(own.name) +
           "&Car=" + Encoded(own.carName) + "&TrackTime=" + Units(own.time) + "&LapTime=" + Units(lap);
}

void ScoreClient::Request(const WString& track, const ScoreEntry& own) {
    UseSettings();
    pendingTrack = track;
    lapTime = PlayerScores().secondTime;
    Post(u"/Game_AddScore.php", AddScoreBody(gameId, track, own, lapTime));
}

void ScoreClient::OnReply(const std::string& code, const std::string& data) {
    if (code == "AS_OK") {
        // A fresh connection; what this one still had is dropped with it.
        Post(u"/Game_GetScores.php", "GameID=" + std::to_string(gameId) + "&Track=" + Encoded(pendingTrack));
        return;
    }
    replies.emplace_back(code, data);
}

void ScoreClient::Receive(const ReplyHandler& onReply) {
    FormPostClient::Receive();
    std::vector<std::pair<std::string, std::string>> taken;
    // The queue is emptied before the handler runs, so a reply that arrives during a call waits
    // for the next Receive and cannot disturb this loop.
    taken.swap(replies);
    for (const auto& [code, data] : taken) {
        onReply(code, data);
    }
}

void RegisterScoreClient() {
    static ScoreClient client;
    TrackScores().source = &client;
}
