#pragma once
// Background music of missions: every kxPlayMusic shares one track list, one track index and one
// channel, and one worker thread opens and starts the tracks. A command plays its TrackName, or the
// tracks the "MusicPreference" setting names ("Random": everything below "Music"). Handlers run on the
// thread that runs their game (server games on their own); the shared state is guarded by the shared
// lock.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Thread.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

class SoundChannel;
class kxPlayMusic;

extern const RegistryName kxPlayMusicName;

// The state of every music command, one for the program.
struct MusicShared {
    MusicShared();

    // Re-entrant; guards the channel, the index and the list, and the walk over the players.
    CriticalSection lock;
    // Wakes the worker; resets itself.
    Event wake{true};
    SoundChannel* channel = nullptr;
    std::int32_t trackIndex = 0;
    std::vector<WString> trackList;
    // The active commands, in the order they became active; changed under the lock.
    std::vector<kxPlayMusic*> players;
    Thread* worker = nullptr;
    std::uint8_t workerStarted = 0;
    // Set by ShutdownMusicWorker: the worker leaves its loop at its next wake.
    std::uint8_t stopRequested = 0;
};
MusicShared& Music();

// Set by the replay while it reloads its game: the music neither starts nor stops meanwhile. Per
// thread, like the current game.
extern thread_local std::uint8_t ReplayRestarting;

// The worker's step, under the lock: the channel is released, then the track at the index (none for an
// index outside the list) is streamed once, in the music volume group.
void StartCurrentTrack();
// Appends the OGG, then WMA, MP3 and M4A files of the folder, then those of each sub-folder.
void CollectMusicFiles(const WString& folder, std::vector<WString>& list);
// For a change of "MusicPreference": every active command rebuilds the list and starts again.
void ReloadMusicPlayers();
// The per-frame update of every active command, which the game calls while its menu is shown.
void UpdateMusicPlayers();
// Stops the worker (woken with a stop request and joined) and releases the channel. The program's
// release step, before the audio device goes; a later command starts a new worker.
void ShutdownMusicWorker();

class kxPlayMusic : public EngineObject<kxPlayMusic, kxTrigger, kxPlayMusicName> {
public:
    // The first command of the process starts the worker.
    kxPlayMusic();
    // Leaves the players, then StopMusic.
    ~kxPlayMusic() override;
    // The saved fields and the editor's flag; the copy is not active.
    kxPlayMusic(const kxPlayMusic& other);

    using kxTrigger::Release;

    // While enabled: forwards; with an audio device an inactive command becomes active and starts
    // the music; fires the targets with the own id.
    virtual void OnTrigger(std::uint32_t& value);
    virtual void OnReset();
    // At the end of the track the next one; else the command's volume (and, active, unpositioned).
    virtual void OnUpdate();
    // "PrevTrackKey" and "NextTrackKey".
    virtual void OnUserInput();
    // StopMusic, then the base's release.
    void Release(void* payload) override;
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Builds or keeps the list and wakes the worker to start the current track again.
    static void StartMusic(kxPlayMusic& command);
    // Stops the current track and moves the index on.
    static void StopMusic();
    static void NextTrack(kxPlayMusic& command);
    static void PreviousTrack(kxPlayMusic& command);

    std::uint8_t Active = 0;
    WString TrackName;
    float Volume = 1.0f;
    // The editor's "Immediate Stop"; neither saved nor used.
    std::uint8_t ImmediateStop = 0;
};
