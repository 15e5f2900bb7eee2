#pragma once
// The software mixer: every sound is mixed into 16-bit stereo at 44100 Hz. Active voices are sorted by
// priority, the first few (64 by default) are mixed with integer gains and nearest-sample resampling,
// the rest only advance, and voices that reach their end leave. The mixer thread calls Mix and
// ToPcm16; other threads change voices under the mixer's lock.

#include "core/CriticalSection.h"
#include "core/DynArray.h"

#include <cstdint>
#include <vector>

// Decoded or streamed samples, shared by the channels that play them.
struct SoundData {
    DynArray<std::uint8_t> bytes;
    std::int32_t frameCount = 0;
    std::int32_t rate = -1;
    // The voices using the data; changed under the device's lock.
    std::int32_t refCount = 0;
    bool stereo = false;
    bool is16Bit = false;

    // Stereo 16-bit 4 bytes, stereo 8-bit 2, mono 16-bit 2, mono 8-bit 1.
    std::int32_t FrameSize() const { return (stereo ? 2 : 1) * (is16Bit ? 2 : 1); }
};

enum MixRoutine : std::uint8_t {
    MIX_MONO16,
    MIX_STEREO16,
    MIX_MONO8,
    MIX_STEREO8,
    MIX_ADVANCE_ONLY,
};

// One playing sound of the mixer; each sound channel owns one.
struct SoundVoice {
    SoundData* data = nullptr;
    float gain = 0.0f;
    float pan = 0.0f;
    float priority = 0.0f;
    std::int32_t leftGain = 0;
    std::int32_t rightGain = 0;
    float pitch = 1.0f;
    // 1: play to the end once more, -1: forever, n > 1: n more passes.
    std::int32_t loopCount = 1;
    std::int32_t position = 0;
    MixRoutine routine = MIX_ADVANCE_ONLY;
    bool playing = false;
    bool ignoreTimeScale = false;
};

struct MixFrame {
    std::int32_t left = 0;
    std::int32_t right = 0;
};

class SoundMixer {
public:
    static constexpr std::int32_t MIX_RATE = 44100;
    static constexpr std::int32_t MIX_BYTES_PER_SECOND = MIX_RATE * 4;
    static constexpr std::int32_t DEFAULT_VOICE_LIMIT = 64;

    SoundMixer();

    // Fills the mix buffer with bytes / 4 frames and returns that count; under the lock.
    std::int32_t Mix(std::int32_t bytes);
    // The mix buffer as interleaved 16-bit left/right samples, each clamped; `out` holds 2 x frames.
    void ToPcm16(std::int16_t* out) const;

    // The voice plays `data` from its start at gain 1, pan 0, pitch 1, priority 0; the data's count + 1.
    static void AttachData(SoundVoice& voice, SoundData* data);
    // The data's count - 1.
    static void ReleaseData(SoundVoice& voice);
    // Stores gain and pan and works out the integer gains (0..65535) and the mix routine; a gain of 0 or
    // less (or not a number) only advances the voice.
    static void SetGainPan(SoundVoice& voice, float gain, float pan);
    static void SetTime(SoundVoice& voice, float seconds);
    static float GetTime(const SoundVoice& voice);

    // Under the lock: the voice joins or leaves the active list (leaving also clears playing).
    void AddVoice(SoundVoice* voice);
    void RemoveVoice(SoundVoice* voice);

    std::vector<MixFrame> mixBuffer;
    std::int32_t frames = 0;
    std::vector<SoundVoice*> finished;
    std::vector<SoundVoice*> active;
    CriticalSection lock;
    std::int32_t rate = MIX_RATE;
    std::int32_t bytesPerSecond = MIX_BYTES_PER_SECOND;
    std::int32_t voiceLimit = DEFAULT_VOICE_LIMIT;
    float timeScale = 1.0f;
    bool paused = false;

private:
    void SortVoices();
    // Source frames per output frame, as the rate of the voice's data over the mixer's.
    std::int64_t StepRate(const SoundVoice& voice) const;
    // True when the voice reached its end.
    bool MixVoice(SoundVoice& voice);
    bool AdvanceVoice(SoundVoice& voice);
};
