#pragma once
// Playing sounds by name: decoder streams (what the decoders open), the silent "Default" stand-in,
// the sound decoders of the sound factory, play requests, and Play, PlayAsync and Play3D.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/ResourceFactory.h"
#include "platform/dsound8/DSound8.h"

#include <cstdint>

class AudioDevice;
class SoundChannel;
class SoundListener;

// The highest sample rate a stream may have; a file claiming more is not played.
constexpr std::uint32_t MAX_SAMPLE_RATE = 384000;

// Samples of one opened sound file. A stream is used by one thread at a time.
class DecoderStream {
public:
    virtual ~DecoderStream() = default;
    // Places up to `bytes` bytes of samples in `buffer`; returns the bytes placed, from the buffer's
    // start (never negative). A looping stream that wraps within the call goes on from its start.
    virtual std::int32_t Read(void* buffer, std::int32_t bytes) = 0;
    // 1 plays once, -1 forever; n plays n times.
    virtual void SetLoopCount(std::int32_t count) = 0;
    virtual void SeekTime(float seconds) = 0;
    virtual float TellTime() = 0;
    virtual float Length() = 0;
    virtual void SetVolume(float volume) = 0;

    WString name;
    std::int32_t loopCount = 1;
    // All zero while the stream has no usable samples.
    dsound::WAVEFORMATEX format{};
    std::uint32_t dataBytes = 0;
    bool ended = false;
};

// One second of silence (16-bit mono at 22050 Hz) under the name "Default".
class SilentStream : public DecoderStream {
public:
    SilentStream();
    // Zeros, as many as asked.
    std::int32_t Read(void* buffer, std::int32_t bytes) override;
    void SetLoopCount(std::int32_t) override {}
    void SeekTime(float) override {}
    float TellTime() override { return 0.0f; }
    // One second.
    float Length() override;
    void SetVolume(float) override {}
};

// A decoder of the sound factory: the extensions it takes, and Open.
class SoundDecoder : public ResourceDecoder {
public:
    // A new stream of the file (never null; one that failed has no usable samples).
    virtual DecoderStream* Open(const WString& path) = 0;
};

// What the device is asked to play.
class SoundRequest {
public:
    SoundRequest() = default;
    // Deletes the stream unless it was handed over.
    ~SoundRequest();
    SoundRequest(const SoundRequest&) = delete;
    SoundRequest& operator=(const SoundRequest&) = delete;

    WString name;
    bool positioned = false;
    bool streamHandedOver = false;
    bool flagC = false;
    DecoderStream* stream = nullptr;
    // Set by PlayLooped for the device's looped play.
    bool looping = false;
};

// Resolves the name through the sound factory's folders and decoders and opens the stream. False
// (logged by the factory) when no folder holds it or no decoder takes its extension.
bool ResolveSoundRequest(SoundRequest& request, const WString& name);

// Plays the sound by name and returns its channel; a sound that cannot be found or decoded plays one
// second of silence instead. `streamed` streams it through a ring of its own. Null only without a
// device.
SoundChannel* Play(AudioDevice* device, const WString& name, bool positioned, bool streamed, bool flagC);
// Decodes the sound on a loader thread and plays it once at `volume`; the listener hears of its end.
// Nothing happens for a volume of 0 or less (no file lookup), a name that does not resolve, or no device.
void PlayAsync(AudioDevice* device, const WString& name, float volume, SoundListener* listener);
// Resolves the sound and hands the device a request marked looping through its looped play
// (PlayRequestLooped), then deletes the request. Nothing happens for a volume of 0 or less (no file
// lookup), a name that does not resolve, or no device. The callers pass 0 as flags; they are not read.
void PlayLooped(AudioDevice* device, const WString& name, float volume, std::uint32_t flags);
// The same at a position, between the distances. True when the request reached the device.
bool Play3D(AudioDevice* device, const WString& name, const Vec3& position, float minDistance,
            float maxDistance, float volume, SoundListener* listener);
