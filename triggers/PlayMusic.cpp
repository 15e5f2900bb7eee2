/*
 * Plays one music track at a time for the whole program. Commands and a worker thread share one
 * MusicShared object behind its lock: StartMusic chooses the track list and index and sets the
 * wake event, and the worker then opens and plays that track in StartCurrentTrack. OnTrigger
 * enters a command in the player list, and OnUpdate moves on when the stream has ended. The lock
 * is taken again by functions called while it is held, so it must be re-entrant.
 * ShutdownMusicWorker waits for the worker and must be called without the lock held.
 */
#include "triggers/PlayMusic.h"

#include "core/ContainerUtil.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/input/KeyControl.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "platform/win32/Random.h"
#include "platform/win32/Threads.h"

#include <algorithm>

const RegistryName kxPlayMusicName("kxPlayMusic");

// While non-zero, StartMusic and StopMusic return at once on this thread, so the playing channel
// is left as it is. Other threads have their own value.
thread_local std::uint8_t ReplayRestarting = 0;

namespace {

const char16_t* const MUSIC_EXTENSIONS[] = {u"OGG", u"WMA", u"MP3", u"M4A"};

// Under the lock. Without the device the channel went with it and is only forgotten.
void ReleaseChannel(MusicShared& music) {
    if (music.channel != nullptr && Engine.audio != nullptr) {
        music.channel->Stop();
        Engine.audio->ReleaseChannel(music.channel);
    }
    music.channel = nullptr;
}

int MusicWorker(Thread**, void*) {
    MusicShared& music = Music();
    for (;;) {
        // Waits before taking the lock; waiting with it held would keep StartMusic from ever
        // reaching the wake call.
        music.wake.Wait();
        CriticalSectionLock guard(music.lock);
        if (music.stopRequested != 0) {
            ReleaseChannel(music);
            return 0;
        }
        StartCurrentTrack();
    }
}

void StartWorker(MusicShared& music) {
    // Server games make their commands on their own threads: one of them starts the worker.
    CriticalSectionLock guard(music.lock);
    if (music.workerStarted != 0) {
        return;
    }
    // The flag is set under the lock before the thread starts, so a second command finds it and
    // starts no other. stopRequested may still be 1 from a shutdown and would end the new worker
    // at its first wake.
    music.workerStarted = 1;
    music.stopRequested = 0;
    StartThread(music.worker, MusicWorker, nullptr, 0.5f);
}

} // namespace

// The old channel goes first, so a bad index or a track that cannot be opened leaves silence, not
// the previous music.
void StartCurrentTrack() {
    MusicShared& music = Music();
    CriticalSectionLock guard(music.lock);
    ReleaseChannel(music);
    // An index outside the list (emptied by a preference change) plays nothing.
    if (music.trackIndex < 0 || static_cast<std::size_t>(music.trackIndex) >= music.trackList.size()) {
        return;
    }
    const WString track = music.trackList[static_cast<std::size_t>(music.trackIndex)];
    SoundChannel* channel = Play(Engine.audio, track, false, true, false);
    if (channel == nullptr) {
        return;
    }
    music.channel = channel;
    MusicVolumeGroup.AddChild(channel);
    channel->Play(true);
    if (DecoderStream* stream = channel->GetStream()) {
        // Once to the end, which the stream then marks.
        stream->SetLoopCount(1);
    }
}

MusicShared::MusicShared() {
    // Music() hands the object out after this constructor has run, so the lock is ready before a
    // caller can take it.
    lock.Init();
}

MusicShared& Music() {
    // Never destroyed: the worker may still wait on it while the statics go.
    static MusicShared* music = new MusicShared();
    return *music;
}

// Adds to the list without clearing it: first the folder's own files, one extension after another,
// then each subfolder by recursion.
void CollectMusicFiles(const WString& folder, std::vector<WString>& list) {
    for (const char16_t* extension : MUSIC_EXTENSIONS) {
        FindFiles(list, Format("%s\\*.%s", folder, extension), true, false);
    }
    std::vector<WString> folders;
    FindFiles(folders, Format("%s\\*.", folder), true, true);
    for (const WString& sub : folders) {
        CollectMusicFiles(sub, list);
    }
}

void ReloadMusicPlayers() {
    MusicShared& music = Music();
    CriticalSectionLock guard(music.lock);
    for (kxPlayMusic* player : std::vector<kxPlayMusic*>(music.players)) {
        // Cleared for each player because StartMusic keeps a list of more than one track; empty,
        // it has to be built again from the current preference. With several players, the last
        // one's choice stands.
        music.trackList.clear();
        kxPlayMusic::StartMusic(*player);
    }
}

namespace {

// Under the lock, as every change of the players.
std::vector<kxPlayMusic*> MusicPlayers() {
    // Returns a copy, so UpdateMusicPlayers can walk it without holding the lock.
    MusicShared& music = Music();
    CriticalSectionLock guard(music.lock);
    return music.players;
}

void LeaveMusicPlayers(kxPlayMusic* player) {
    MusicShared& music = Music();
    CriticalSectionLock guard(music.lock);
    RemoveFromVector(music.players, player);
}

} // namespace

void UpdateMusicPlayers() {
    for (kxPlayMusic* player : MusicPlayers()) {
        player->OnUpdate();
    }
}

void ShutdownMusicWorker() {
    MusicShared& music = Music();
    if (music.worker != nullptr) {
        {
            // The lock is given up before the wait below: the worker needs it to read
            // stopRequested, and holding it here would block both threads for good.
            CriticalSectionLock guard(music.lock);
            music.stopRequested = 1;
        }
        music.wake.Set();
        win32::WaitForSingleObject(music.worker->handle, win32::INFINITE);
        Thread::Release(music.worker);
    }
    CriticalSectionLock guard(music.lock);
    ReleaseChannel(music);
    // Lets a command made later start a new worker.
    music.workerStarted = 0;
}

kxPlayMusic::kxPlayMusic() {
    HandlerTable<kxPlayMusic>::Get().FillOnce([](HandlerTable<kxPlayMusic>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxPlayMusic, std::uint32_t, &kxPlayMusic::OnTrigger>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxPlayMusic, &kxPlayMusic::OnReset>);
        table.Add(kxTriggerDestroyName.id, TriggerHandler<kxPlayMusic, &kxPlayMusic::Release>);
        table.Add(kxUpdateName.id, PlainHandler<kxPlayMusic, &kxPlayMusic::OnUpdate>);
        table.Add(kxUserInputName.id, PlainHandler<kxPlayMusic, &kxPlayMusic::OnUserInput>);
    });
    StartWorker(Music());
}

// The copy is not entered in the player list; OnTrigger does that when the copy itself is fired.
kxPlayMusic::kxPlayMusic(const kxPlayMusic& other)
    : EngineObject(other), TrackName(other.TrackName), Volume(other.Volume),
      ImmediateStop(other.ImmediateStop) {
    StartWorker(Music());
}

kxPlayMusic::~kxPlayMusic() {
    // Leaves the list first, so that later updates do not find a destroyed command.
    LeaveMusicPlayers(this);
    StopMusic();
}

void kxPlayMusic::StartMusic(kxPlayMusic& command) {
    if (ReplayRestarting != 0) {
        return;
    }
    MusicShared& music = Music();
    {
        CriticalSectionLock guard(music.lock);
        ReleaseChannel(music);
        if (!command.TrackName.empty()) {
            music.trackList.assign(1, command.TrackName);
            music.trackIndex = 0;
        } else if (music.trackList.size() <= 1) {
            const WString preference = ConsoleVariables.GetString(u"MusicPreference", u"");
            music.trackList.clear();
            if (EqualsNoCase(preference, u"Random")) {
                std::vector<WString> folders;
                FindFiles(folders, u"Music\\*.", true, true);
                CollectMusicFiles(u"Music", music.trackList);
                for (const WString& folder : folders) {
                    CollectMusicFiles(folder, music.trackList);
                }
            } else {
                CollectMusicFiles(preference, music.trackList);
            }
            // One empty name keeps the remainder below from dividing by zero.
            if (music.trackList.empty()) {
                music.trackList.emplace_back();
            }
            music.trackIndex =
                static_cast<std::int32_t>(static_cast<std::size_t>(win32::rand()) % music.trackList.size());
        }
    }
    // Set after the list and index are written, so the woken worker reads the new choice.
    music.wake.Set();
}

// The channel is shared, so this stops the music whichever command started it. The index moves on,
// and a kept list resumes with the following track: index 2 of 3 becomes (2 + 1) % 3 = 0. Without
// a channel the index stays.
void kxPlayMusic::StopMusic() {
    if (ReplayRestarting != 0) {
        return;
    }
    MusicShared& music = Music();
    CriticalSectionLock guard(music.lock);
    if (music.channel == nullptr) {
        return;
    }
    ReleaseChannel(music);
    // An emptied list has no next index.
    music.trackIndex = music.trackList.empty()
                           ? 0
                           : static_cast<std::int32_t>((static_cast<std::int64_t>(music.trackIndex) + 1) %
                                                       static_cast<std::int64_t>(music.trackList.size()));
}

void kxPlayMusic::NextTrack(kxPlayMusic& command) {
    MusicShared& music = Music();
    {
        CriticalSectionLock guard(music.lock);
        if (!music.trackList.empty()) {
            music.trackIndex = static_cast<std::int32_t>((static_cast<std::int64_t>(music.trackIndex) + 1) %
                                                         static_cast<std::int64_t>(music.trackList.size()));
        }
    }
    StartMusic(command);
}

void kxPlayMusic::PreviousTrack(kxPlayMusic& command) {
    MusicShared& music = Music();
    {
        CriticalSectionLock guard(music.lock);
        // Steps back and wraps: index 0 of 5 becomes 4. The -1 of an empty list does not last, as
        // StartMusic then builds a list and sets a new index, unless ReplayRestarting makes it
        // return early.
        if (music.trackIndex != 0) {
            --music.trackIndex;
        } else if (!music.trackList.empty()) {
            music.trackIndex = static_cast<std::int32_t>(music.trackList.size()) - 1;
        } else {
            music.trackIndex = -1;
        }
    }
    StartMusic(command);
}

void kxPlayMusic::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    // Active keeps a command from entering the player list twice or restarting its track when
    // fired again; OnReset clears it. The targets fire in either case.
    if (Engine.audio != nullptr && Active == 0) {
        Active = 1;
        {
            MusicShared& music = Music();
            CriticalSectionLock guard(music.lock);
            music.players.push_back(this);
        }
        StartMusic(*this);
    }
    FireTargets(0);
}

void kxPlayMusic::OnReset() {
    LeaveMusicPlayers(this);
    Active = 0;
    StopMusic();
}

void kxPlayMusic::OnUpdate() {
    MusicShared& music = Music();
    CriticalSectionLock guard(music.lock);
    if (music.channel == nullptr) {
        return;
    }
    DecoderStream* stream = music.channel->GetStream();
    // StartMusic releases the ended channel, so when several players are updated in turn the next
    // one finds no channel or a new stream, and the list moves by one track.
    if (stream != nullptr && stream->ended) {
        NextTrack(*this);
        return;
    }
    if (Active != 0) {
        music.channel->Disable3D();
    }
    // Set at each update, so a changed Volume reaches the playing channel, including one the
    // worker has just opened.
    music.channel->SetValue(Volume);
}

void kxPlayMusic::OnUserInput() {
    if (PrevTrackKey.WentDown()) {
        PreviousTrack(*this);
    }
    if (NextTrackKey.WentDown()) {
        NextTrack(*this);
    }
}

void kxPlayMusic::Release(void* payload) {
    StopMusic();
    kxTrigger::Release(payload);
}

// Load must read the same fields in the same order, with the base class last.
void kxPlayMusic::Save(SerialWriter& writer) {
    writer.WriteString(TrackName);
    writer.PutSwappedFloat(Volume);
    kxTrigger::Save(writer);
}

void kxPlayMusic::Load(SerialReader& reader) {
    reader.ReadString(TrackName);
    Volume = reader.ReadF32();
    kxTrigger::Load(reader);
}
