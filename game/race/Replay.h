#pragma once
// Replays: kxReplayRecorder writes a ".kxReplay" file while a game runs (the scripts that built it, the
// player slots and the time-stamped messages that running the scripts again cannot reproduce), and
// kxReplay reads such a file whole and rebuilds the game from its scripts, delivering the recorded
// messages to the same scene ids at the same game times. Both are entities of the game's scene; the
// game context holds them. Main thread.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "core/game/GameServices.h"
#include "core/objects/EngineObject.h"
#include "game/GameContext.h"

#include <cstdint>
#include <memory>
#include <vector>

class FileWriteStream;
class kxReplay;

extern const RegistryName kxReplayRecorderName;
extern const RegistryName kxReplayName;

// The largest payload a replay delivers (kxAddCarMessage's).
inline constexpr std::uint32_t REPLAY_PAYLOAD_LIMIT = 16;

// One recorded message; its payload lies in the replay's payload bytes.
struct ReplayEvent {
    float time = 0.0f;
    std::uint32_t entity = 0; // scene id of the receiver
    NameId message = 0;       // the message's name id
    std::uint32_t flags = 0;  // HandleMessage's flags
    std::uint32_t size = 0;   // payload bytes
    std::uint32_t offset = 0; // where they start in kxReplay::payloads
};

// True for the messages a replay delivers, at their recorded sizes: kxKeyTriggerFire (4 bytes),
// kxCarInput (5), kxAddCarMessage (16) and kxDelCarMessage (8).
bool IsReplayedMessage(NameId message, std::uint32_t size);

class kxReplayRecorder : public EngineObject<kxReplayRecorder, MessageHandler, kxReplayRecorderName>,
                         public GameRecorder {
public:
    // Opens the file below WritePath and writes the magic and the words 0, 6, 2. A file that cannot
    // be created records nothing (RecordEvent then answers false).
    kxReplayRecorder(const WString& filePath, kxGameContext& owner);
    // Closes the file when it is still open.
    ~kxReplayRecorder() override;
    kxReplayRecorder(const kxReplayRecorder&) = delete;
    kxReplayRecorder& operator=(const kxReplayRecorder&) = delete;

    float Time() const override { return time; }
    void AddTime(float step) override { time += step; }
    // The game header first when it is not written yet, then the record {time, entity, message, flags,
    // size, payload} in one write; flushed with autoFlush. False, logged once, when the file cannot
    // be written.
    bool RecordEvent(float eventTime, std::uint32_t entity, NameId message, const void* payload,
                     std::uint32_t size, std::uint32_t eventFlags);
    bool RecordEvent(float eventTime, std::uint32_t entity, NameId message, const void* payload,
                     std::uint32_t size) override;
    // RecordEvent at the recorder's own time.
    bool RecordEventNow(std::uint32_t entity, NameId message, const void* payload, std::uint32_t size,
                        std::uint32_t eventFlags);
    // The header when it is not written, the final time, the file closed; the context forgets its
    // recorder.
    void Close() override;
    // Ends the recording and plays it: closes the file, releases this recorder (it is gone on
    // return), closes the context's network links and makes a replay of the file the context's
    // replay, restarted. Returns it.
    kxReplay* Finish(kxGameContext& owner);

    kxGameContext* context = nullptr;
    // The name the file was opened under (below WritePath).
    WString fileName;
    std::unique_ptr<FileWriteStream> stream;
    std::uint8_t autoFlush = 0;
    std::uint8_t headerWritten = 0;
    float time = 0.0f;

private:
    void OnSceneAdd();
    void WriteHeader();
    // Writes the bytes; false once the file failed.
    bool Write(const void* data, std::uint32_t size);

    std::vector<std::uint8_t> buffer;
    std::uint8_t failureLogged = 0;
};

class kxReplay : public EngineObject<kxReplay, MessageHandler, kxReplayName>, public GameReplay {
public:
    // Registers SEEK, then reads the file. A missing, short or foreign file, or one whose header does
    // not hold together, gives an empty replay (no scripts, no events, final time 0, no loop). A final
    // time of 0 or less is taken as a cut-off file's; events without a usable time are skipped; a file
    // without player slots leaves the context's slots alone.
    kxReplay(const WString& filePath, kxGameContext& owner);
    ~kxReplay() override;
    kxReplay(const kxReplay&) = delete;
    kxReplay& operator=(const kxReplay&) = delete;

    // Rebuilds the game from the recorded scripts (ReplayRestarting raised meanwhile); time and cursor 0.
    void Restart() override;
    // The loop flag with the end shown, or input given at the end; never at time 0 (a replay of
    // length 0 has nothing to go back to).
    bool LoopEnded() const override;
    // At the end, and the frame that reached it is over: that frame shows the end (its race ended,
    // say) before anything goes back to the start.
    bool EndShown() const;
    // A frame of the game begins.
    void StartFrame() { endReachedThisFrame = 0; }
    // Moves playback to min(t, final time): a restart first when that lies behind, then one update of
    // the game module by the difference.
    void Seek(float target);
    // Delivers the events due by the current time (a copy of each payload), then advances the time
    // and the automatic camera switch.
    void Step(float step);

    kxGameContext* context = nullptr;
    std::vector<WString> scripts;
    std::vector<ReplayEvent> events;
    // Every event's payload, in file order; the replay owns them.
    std::vector<std::uint8_t> payloads;
    std::uint32_t cursor = 0;
    float cameraCountdown = 10.0f;
    float time = 0.0f;
    float finalTime = 0.0f;
    std::uint8_t loop = 0;
    // Input arrived at the end: the context's next step restarts the replay.
    std::uint8_t restartRequested = 0;
    // The final time was reached in the current frame.
    std::uint8_t endReachedThisFrame = 0;

private:
    void Read(const WString& filePath);
    void OnUserInput();
};

// A replay recorder for the file and the context (the game's recorder hook).
MessageHandler* MakeReplayRecorder(const WString& fileName, const WString& scriptPath,
                                   kxGameContext& context);
// A replay of the file for the context; null when there is no such file.
kxReplay* MakeReplay(const WString& filePath, kxGameContext& context);
// Installs the recorder hook.
void RegisterReplaySubsystem();
