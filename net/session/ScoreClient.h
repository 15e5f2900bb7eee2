#pragma once
// The score lists' source: a form-post client to the master server's score pages. A finished race's
// own result goes to "/Game_AddScore.php"; once that is accepted (AS_OK) the track's lists are asked
// for on "/Game_GetScores.php", whose TS_OK and LS_OK replies fill the lists. The host and port are the
// MasterServer and MasterServerPort settings at each request. Main thread.

#include "frontend/pages/results/ScoreLists.h"
#include "net/session/FormPostClient.h"

#include <string>
#include <utility>
#include <vector>

class ScoreClient : public FormPostClient, public ScoreReplySource {
public:
    // The times on the wire are in these units of a second.
    static constexpr double TIME_UNITS = 100000.0;

    // ScoreReplySource
    void Receive(const ReplyHandler& onReply) override;
    void Request(const WString& track, const ScoreEntry& own) override;

    // The replies wait here for the lists' poll; AS_OK also asks for the lists.
    void OnReply(const std::string& code, const std::string& data) override;

    // The score body of a result: GameID, Track, Name, Car, TrackTime and LapTime, each value
    // percent-encoded, the times in 1/100000 s.
    static std::string AddScoreBody(std::uint32_t gameId, const WString& track, const ScoreEntry& own,
                                    float lapTime);

    WString pendingTrack;
    float lapTime = 0.0f; // the own best lap of the last request

private:
    void UseSettings();
    std::vector<std::pair<std::string, std::string>> replies;
};

// Sets a program-wide score client as kxTrackScores' source.
void RegisterScoreClient();
