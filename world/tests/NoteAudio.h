/*
 * Puts a recording audio device in Engine.audio, so code under test that plays sounds leaves a
 * trace a test can read. PlayRequest hands out a NoteChannel that the device owns, and the
 * caller's later settings can be read back from it; PlayRequest3D returns nothing and leaves only
 * a name, a volume and a listener. The destructor puts the former device back, so nested instances
 * must end in reverse order of their creation.
 */
#pragma once
// Test support: an audio device that stands in for the engine's while it lives and notes what it is asked
// to play, with channels that note what is set on them.

#include "core/Engine.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"

#include <array>
#include <memory>
#include <vector>

class NoteChannel : public SoundChannel {
public:
    void SetValue(float v) override { value = v; }
    float GetValue() override { return value; }
    SoundChannel* Clone() override { return nullptr; }
    DecoderStream* GetStream() override { return nullptr; }
    // Only the loop flag is kept, and IsPlaying returns it: a channel played once reads as not
    // playing, and one started looping still reads as playing after Stop.
    void Play(bool loop) override { playedLooping = loop; }
    void Stop() override {}
    void Rewind() override {}
    void StopAndRewind() override {}
    void SetPitch(float) override {}
    void SetIgnoreTimeScale(bool) override {}
    void SetPriority(float) override {}
    void SetTime(float) override {}
    float GetTime() override { return 0.0f; }
    float GetLength() override { return 0.0f; }
    bool IsPlaying() override { return playedLooping; }
    void Disable3D() override {}
    void Enable3D() override {}
    void SetPan(float) override {}
    void SetDistances(float minDistance, float maxDistance) override {
        distances = {minDistance, maxDistance};
    }
    void GetDistances(float& outMin, float& outMax) override {
        outMin = distances[0];
        outMax = distances[1];
    }
    void SetEmitterPosition(const Vec3& p) override { emitter = p; }
    void SetEmitterVelocity(const Vec3&) override {}
    void SetDoppler(bool) override {}
    void CopyDopplerState(SoundChannel*) override {}

    bool playedLooping = false;
    std::array<float, 2> distances = {0, 0};
    Vec3 emitter;
};

// The engine's audio device while it lives; notes what it is asked to play.
class NoteAudio : public AudioDevice {
public:
    NoteAudio() : saved(Engine.audio) { Engine.audio = this; }
    ~NoteAudio() override { Engine.audio = saved; }
    bool Init(void*) override { return false; }
    void Update(float) override {}
    void SetMaxVoices(std::int32_t) override {}
    SoundChannel* PlayRequest(SoundRequest* request) override {
        loops.push_back(request->name);
        // The vector holds pointers, so a channel handed out earlier keeps its address when the
        // vector grows.
        channels.push_back(std::make_unique<NoteChannel>());
        return channels.back().get();
    }
    // Notes the pointer without destroying the channel, which stays in channels until the device
    // goes; a test can still read its values after the release.
    void ReleaseChannel(SoundChannel* channel) override { released.push_back(channel); }
    void PlayRequest3D(SoundRequest* request, const Vec3&, float, float, float volume,
                       SoundListener* listener) override {
        // The request's stream is freed here, so the caller must neither use nor delete it after
        // this call.
        delete request->stream;
        oneShots.push_back(request->name);
        lastVolume = volume;
        lastListener = listener;
    }
    void PlayRequestAsync(SoundRequest*, float, SoundListener*) override {}
    void ForgetListener(SoundListener* listener) override { forgotten.push_back(listener); }
    void SetMixing(float) override {}
    void SetTimeScale(float) override {}

    AudioDevice* saved;
    // Names from PlayRequest, whether or not the channel is later played looping; loops[i] belongs
    // to channels[i].
    std::vector<WString> loops;
    std::vector<WString> oneShots;
    std::vector<std::unique_ptr<NoteChannel>> channels;
    std::vector<SoundChannel*> released;
    std::vector<SoundListener*> forgotten;
    float lastVolume = 0.0f;
    SoundListener* lastListener = nullptr;
};
