#pragma once
// DS8Audio: the engine's audio device on DirectSound 8. Every sound is mixed in software (SoundMixer)
// into one looping 16-bit stereo buffer, which a mixer thread keeps filled a few tens of milliseconds
// ahead of the play cursor. Sounds play through channels; decoded sounds are cached by name and
// shared; long sounds stream through a one-second ring refilled by a thread of their own; sounds asked
// for asynchronously are decoded on one of four loader threads.
//
// Threads: the main thread (the API, Update), the mixer thread, one stream thread per streamed channel
// and the four loader threads. Locks, in this order: the device lock (cache, channel list,
// notifications, loader slots, data reference counts), a streamer's lock (its stream and ring write
// position), the mixer lock (voices, emitters, the listener).

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/Thread.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundMixer.h"
#include "platform/dsound8/DSound8.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DS8Audio;
class DecoderStream;

// The 3D part of a positioned channel.
struct SoundEmitter {
    Vec3 position;
    Vec3 velocity;
    float minDistance = 0.0f;
    float maxDistance = 1.0f;
    float maxDistanceSquared = 1.0f;
    float lastWarpedDistance = 0.0f;
    float dopplerShift = 0.0f;
    bool dopplerOn = true;
};

class DS8Channel;

// What feeds a streamed channel's ring.
struct SoundStreamer {
    std::int32_t writePosition = 0; // in frames
    DS8Channel* channel = nullptr;
    DecoderStream* stream = nullptr;
    std::atomic<bool> running{true};
    // Around the stream's calls and the write position (the stream thread reads while the main thread
    // seeks).
    CriticalSection lock;
    // Set when the stream has given all it has; the channel stops when its voice has played what is left.
    bool ended = false;
};

class DS8Channel : public SoundChannel {
public:
    DS8Channel(DS8Audio* owner, const WString& channelName);
    // Frees the emitter, releases the sound data (under the device lock) and leaves its group.
    ~DS8Channel() override;

    void SetValue(float volume) override;
    float GetValue() override;
    SoundChannel* Clone() override;
    DecoderStream* GetStream() override;
    void Play(bool loop) override;
    void Stop() override;
    void Rewind() override;
    void StopAndRewind() override;
    void SetPitch(float pitch) override;
    void SetIgnoreTimeScale(bool ignore) override;
    void SetPriority(float priority) override;
    void SetTime(float seconds) override;
    float GetTime() override;
    float GetLength() override;
    bool IsPlaying() override;
    void Disable3D() override;
    void Enable3D() override;
    void SetPan(float pan) override;
    void SetDistances(float minDistance, float maxDistance) override;
    void GetDistances(float& outMin, float& outMax) override;
    void SetEmitterPosition(const Vec3& position) override;
    void SetEmitterVelocity(const Vec3& velocity) override;
    void SetDoppler(bool on) override;
    void CopyDopplerState(SoundChannel* other) override;

    // Gain, pan and pitch from the emitter and the listener; nothing without an emitter. Under the
    // mixer lock.
    void Update3D(float dt);

    DS8Audio* device;
    SoundVoice voice;
    SoundStreamer* streamer = nullptr;
    float volume = 1.0f; // own volume times the group's
    float basePitch = 1.0f;
    SoundEmitter* emitter = nullptr;
    WString name;
};

class DS8Audio : public AudioDevice, public Listener3D {
public:
    static constexpr int LOADER_COUNT = 4;
    static constexpr std::uint32_t MIXING_BUFFER_BYTES = 32768;

    struct CacheEntry {
        WString name;
        SoundData* data = nullptr;
        // Streamed rings are never shared by name.
        bool streamed = false;
    };
    struct Notification {
        DS8Channel* channel = nullptr;
        SoundListener* listener = nullptr;
    };
    struct LoaderSlot {
        DS8Audio* device = nullptr;
        DS8Channel* channel = nullptr;
        DecoderStream* stream = nullptr;
        Event wakeUp{true};
        SoundListener* listener = nullptr;
        bool idle = false;
        bool quit = false;
        Thread* thread = nullptr;
    };

    // Starts the four loader threads.
    DS8Audio();
    // Ends and joins the mixer, loader and stream threads, then frees the channels, the cache and the
    // DirectSound objects.
    ~DS8Audio() override;
    DS8Audio(const DS8Audio&) = delete;
    DS8Audio& operator=(const DS8Audio&) = delete;

    bool Init(void* window) override;
    void Update(float dt) override;
    void SetMaxVoices(std::int32_t count) override;
    SoundChannel* PlayRequest(SoundRequest* request) override;
    void ReleaseChannel(SoundChannel* channel) override;
    void PlayRequest3D(SoundRequest* request, const Vec3& position, float minDistance, float maxDistance,
                       float volume, SoundListener* listener) override;
    void PlayRequestAsync(SoundRequest* request, float volume, SoundListener* listener) override;
    void ForgetListener(SoundListener* listener) override;
    void SetMixing(float value) override;
    void SetTimeScale(float scale) override;

    // The looped play stays empty: nothing is heard from PlayLooped.
    void PlayRequestLooped(SoundRequest*) override {}
    Listener3D* GetListener() override { return listenerInterface; }
    void SetListenerPosition(const Vec3& position) override;
    void SetListenerOrientation(const Quat& orientation) override;
    void SetListenerVelocity(const Vec3& velocity) override;
    Vec3 GetListenerPosition() override;
    Vec3 GetListenerVelocity() override;
    Quat GetListenerOrientation() override;

    // New sound data from the stream: the samples it gives (at most its data bytes), or for a streamed
    // sound a silent ring of one second at its rate. Data that cannot be held (no memory) is empty.
    static SoundData* LoadSoundData(DecoderStream* stream, bool streamed);
    // Under the device lock: the cached data of that name (streamed rings never match), or null.
    SoundData* FindCached(const WString& soundName);
    // Under the device lock: deletes the first cache entry no voice uses.
    void DropUnusedEntry();

    Listener3D* listenerInterface = this;
    dsound::IDirectSound8* directSound = nullptr;
    dsound::IDirectSoundBuffer* primaryBuffer = nullptr;
    dsound::IDirectSoundBuffer* mixingBuffer = nullptr;
    std::uint32_t bufferBytes = MIXING_BUFFER_BYTES;
    std::uint32_t writeCursor = 0;
    std::vector<CacheEntry> cache;
    std::vector<DS8Channel*> channels;
    std::vector<Notification> notifications;
    CriticalSection lock;
    LoaderSlot loaders[LOADER_COUNT];
    std::atomic<std::int32_t> mixerRunning{0};
    SoundMixer mixer;
    Vec3 listenerPosition;
    Matrix34 listenerOrientation = MATRIX34_IDENTITY;
    Vec3 listenerVelocity;

private:
    static int MixerThread(Thread** self, void* argument);
    static int LoaderThread(Thread** self, void* argument);
    static int StreamThread(Thread** self, void* argument);
    void RunMixer();
    void RunLoader(LoaderSlot& slot);
    void RunStream(SoundStreamer& streamer);
    // Hands the request to the first idle loader; drops it (and its stream) when none is.
    void Dispatch(SoundRequest* request, bool positioned, const Vec3& position, float minDistance,
                  float maxDistance, float volume, SoundListener* listener);
    // Under the device lock: keeps the stream thread's handle, dropping those of threads that ended.
    void KeepStreamThread(Thread* thread);

    Thread* mixerThread = nullptr;
    std::vector<Thread*> streamThreads;
};
