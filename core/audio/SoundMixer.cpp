/*
 * Mixes the playing voices into one stereo buffer. Mix sorts the voices, adds the audible ones up
 * to voiceLimit into 32-bit sums and only moves the others forward, then drops those that have
 * finished; ToPcm16 turns the sums into 16-bit output. SetGainPan decides beforehand whether a
 * voice is audible, by choosing its routine. Voices and their data stay outside the mixer's
 * ownership: `active` holds plain pointers, guarded by `lock`, which code that changes a playing
 * voice must hold too.
 */
#include "core/audio/SoundMixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The largest product with a 16-bit sample, 32768 x 65535 = 2147450880, still fits in 32 bits.
constexpr std::int32_t FULL_GAIN = 65535;
// The fastest step a voice may take, in source frames per second (keeps the arithmetic in range).
constexpr double MAX_STEP = double(1 << 30);

// The end of one pass: true when the voice is finished, else it starts over (one pass fewer to go).
bool EndOfPass(SoundVoice& voice) {
    // -1 repeats forever. A count of 3 goes to 2, then 1, and the third end finishes the voice.
    if (voice.loopCount == -1) {
        return false;
    }
    if (voice.loopCount <= 1) {
        return true;
    }
    --voice.loopCount;
    return false;
}

// The left and right samples of a frame at 16-bit scale; 8-bit samples are widened.
void ReadFrame(const SoundData& data, std::int64_t frame, std::int32_t& left, std::int32_t& right) {
    const std::uint8_t* at = data.bytes.data + frame * data.FrameSize();
    if (data.is16Bit) {
        left = std::int16_t(at[0] | (at[1] << 8));
        right = data.stereo ? std::int16_t(at[2] | (at[3] << 8)) : left;
    } else {
        // 8-bit samples are unsigned with silence at 128: 0 becomes -32768 and 255 becomes 32512.
        left = (std::int32_t(at[0]) - 128) * 256;
        right = data.stereo ? (std::int32_t(at[1]) - 128) * 256 : left;
    }
}

// Data a voice can read: samples for every frame it claims.
bool Readable(const SoundData* data) {
    // The product is taken in 64 bits, so a huge frame count cannot wrap round and pass the test.
    return data != nullptr && data->frameCount > 0 && data->bytes.data != nullptr &&
           std::int64_t(data->bytes.count) >= std::int64_t(data->frameCount) * data->FrameSize();
}

float ClampFactor(float factor) {
    return factor > 0.0f ? std::min(factor, 1.0f) : 0.0f; // not a number gives 0
}

} // namespace

SoundMixer::SoundMixer() {
    lock.Init();
}

// Does not release data the voice held before, so that must have been done already. The data is
// set before SetGainPan, which picks the routine from its sample format.
void SoundMixer::AttachData(SoundVoice& voice, SoundData* data) {
    voice.data = data;
    if (data != nullptr) {
        ++data->refCount;
    }
    voice.priority = 0.0f;
    SetGainPan(voice, 1.0f, 0.0f);
    voice.pitch = 1.0f;
    voice.position = 0;
}

// Only lowers the count: nothing is freed here, and the voice keeps its pointer.
void SoundMixer::ReleaseData(SoundVoice& voice) {
    if (voice.data != nullptr) {
        --voice.data->refCount;
    }
}

void SoundMixer::SetGainPan(SoundVoice& voice, float gain, float pan) {
    voice.gain = gain;
    voice.pan = pan;
    // The side panned towards stays full and the other one drops: gain 0.8 with pan 0.5 gives left
    // 0.4 and right 0.8, stored as 26214 and 52428.
    float left = pan > 0.0f ? 1.0f - pan : 1.0f;
    float right = pan <= 0.0f ? 1.0f + pan : 1.0f;
    left *= gain;
    right *= gain;
    // Written so that a gain that is not a number also counts as silent. The integer gains keep
    // their old values, which AdvanceVoice does not read.
    if (!(gain > 0.0f) || voice.data == nullptr) {
        voice.routine = MIX_ADVANCE_ONLY;
        return;
    }
    voice.leftGain = static_cast<std::int32_t>(ClampFactor(left) * FULL_GAIN);
    voice.rightGain = static_cast<std::int32_t>(ClampFactor(right) * FULL_GAIN);
    if (voice.data->is16Bit) {
        voice.routine = voice.data->stereo ? MIX_STEREO16 : MIX_MONO16;
    } else {
        voice.routine = voice.data->stereo ? MIX_STEREO8 : MIX_MONO8;
    }
}

void SoundMixer::SetTime(SoundVoice& voice, float seconds) {
    if (voice.data == nullptr || voice.data->rate <= 0) {
        voice.position = 0;
        return;
    }
    const double position = double(voice.data->rate) * double(seconds);
    // 1.5 s at 44100 Hz is frame 66150. A time past the end is stored as it is; the next mix then
    // treats it as the end of a pass.
    voice.position = position > 0.0 ? static_cast<std::int32_t>(std::min(position, 2147483647.0)) : 0;
}

float SoundMixer::GetTime(const SoundVoice& voice) {
    if (voice.data == nullptr || voice.data->rate <= 0) {
        return 0.0f;
    }
    return static_cast<float>(voice.position) / static_cast<float>(voice.data->rate);
}

void SoundMixer::AddVoice(SoundVoice* voice) {
    CriticalSectionLock guard(lock);
    // A voice listed twice would be mixed and moved forward twice per call.
    if (std::find(active.begin(), active.end(), voice) == active.end()) {
        active.push_back(voice);
    }
}

void SoundMixer::RemoveVoice(SoundVoice* voice) {
    CriticalSectionLock guard(lock);
    active.erase(std::remove(active.begin(), active.end(), voice), active.end());
    // Cleared under the same lock as the removal, so Mix never sees one without the other.
    voice->playing = false;
}

void SoundMixer::SortVoices() {
    // Stable: equal voices keep their order, as repeated neighbour swaps leave them.
    const auto before = [](const SoundVoice* a, const SoundVoice* b) {
        // The order decides who is heard, since Mix takes voices from the front up to the limit.
        // Among equal priorities the louder voice wins, with distance falloff already in its gain.
        return a->priority > b->priority || (a->priority == b->priority && a->gain > b->gain);
    };
    for (std::size_t i = 1; i < active.size(); ++i) {
        for (std::size_t j = i; j > 0 && before(active[j], active[j - 1]); --j) {
            std::swap(active[j], active[j - 1]);
        }
    }
}

std::int64_t SoundMixer::StepRate(const SoundVoice& voice) const {
    const double scale = voice.ignoreTimeScale ? 1.0 : double(timeScale);
    // 22050 Hz at pitch 1.5 and normal time gives 33075 source frames a second. With a time scale
    // of 0 the voice stands still. The data must not be null; both callers check it first.
    const double step = double(voice.data->rate) * double(voice.pitch) * scale;
    return step > 0.0 ? static_cast<std::int64_t>(std::min(step, MAX_STEP)) : 0;
}

bool SoundMixer::MixVoice(SoundVoice& voice) {
    if (!Readable(voice.data)) {
        voice.position = 0;
        return true;
    }
    const SoundData& data = *voice.data;
    const std::int64_t frameCount = data.frameCount;
    const std::int64_t step = StepRate(voice);
    std::int32_t left = 0;
    std::int32_t right = 0;
    // At the output rate each output frame takes exactly one source frame, so whole numbers do and
    // no rounding comes in.
    if (step == rate) {
        std::int64_t position = std::max<std::int64_t>(voice.position, 0);
        for (std::int32_t i = 0; i < frames; ++i) {
            if (position >= frameCount) {
                position = 0;
                if (EndOfPass(voice)) {
                    voice.position = 0;
                    return true;
                }
            }
            ReadFrame(data, position, left, right);
            // Added to what earlier voices left there; the sum may pass the 16-bit range and is
            // cut only in ToPcm16.
            mixBuffer[i].left += left * voice.leftGain / FULL_GAIN;
            mixBuffer[i].right += right * voice.rightGain / FULL_GAIN;
            ++position;
        }
        voice.position = static_cast<std::int32_t>(position);
        return false;
    }
    const float ratio = static_cast<float>(step) / static_cast<float>(rate);
    std::int64_t position = std::max<std::int64_t>(voice.position, 0);
    for (std::int32_t i = 0; i < frames; ++i) {
        // Worked out from the frame index each time, so rounding does not pile up. No blending
        // between samples: at half speed, output frames 0 to 3 read source offsets 0, 0, 1, 1.
        const auto offset = static_cast<std::int64_t>(static_cast<float>(i) * ratio);
        std::int64_t k = position + offset;
        if (k >= frameCount) {
            if (EndOfPass(voice)) {
                voice.position = 0;
                return true;
            }
            // With 1000 frames, position 990 and ratio 2, output frame 5 reaches 1000. Position
            // becomes -10, so this frame reads 0 and the next, at offset 12, reads 2.
            position = -offset; // the voice starts over at this frame
            k %= frameCount;
        }
        ReadFrame(data, k, left, right);
        mixBuffer[i].left += left * voice.leftGain / FULL_GAIN;
        mixBuffer[i].right += right * voice.rightGain / FULL_GAIN;
    }
    position += static_cast<std::int64_t>(static_cast<float>(frames) * ratio);
    voice.position = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, INT32_MAX));
    return false;
}

// Moves a voice that is not heard as far as MixVoice would, so it is at the right place when it
// becomes audible and ends on time.
bool SoundMixer::AdvanceVoice(SoundVoice& voice) {
    if (!Readable(voice.data)) {
        voice.position = 0;
        return true;
    }
    const std::int64_t frameCount = voice.data->frameCount;
    const std::int64_t step = StepRate(voice);
    const std::int64_t advance =
        step == rate ? frames
                     : static_cast<std::int64_t>(static_cast<float>(frames) *
                                                 (static_cast<float>(step) / static_cast<float>(rate)));
    std::int64_t position = std::max<std::int64_t>(voice.position, 0) + advance;
    if (position >= frameCount) {
        // Whole passes at once: the same as taking them one by one.
        const std::int64_t passes = position / frameCount;
        // With 1000 frames and 3 passes to go, position 2500 means 2 passes done: 1 is left and
        // the position is 500. With only 2 to go the voice would be finished.
        if (voice.loopCount == -1) {
            position %= frameCount;
        } else if (voice.loopCount <= 1 || passes >= voice.loopCount) {
            voice.position = 0;
            return true;
        } else {
            voice.loopCount -= static_cast<std::int32_t>(passes);
            position -= passes * frameCount;
        }
    }
    voice.position = static_cast<std::int32_t>(position);
    return false;
}

std::int32_t SoundMixer::Mix(std::int32_t bytes) {
    CriticalSectionLock guard(lock);
    SortVoices();
    // Four bytes make one 16-bit stereo frame, so 1024 bytes are 256 frames. Set before the loop,
    // as MixVoice and AdvanceVoice work on this count.
    frames = std::max(bytes, 0) / 4;
    mixBuffer.assign(static_cast<std::size_t>(frames), MixFrame{});
    // While paused no voice is mixed, but all still advance below, so their positions and endings
    // run on in silence.
    const std::size_t count =
        paused ? 0 : std::min<std::size_t>(static_cast<std::size_t>(std::max(voiceLimit, 0)), active.size());
    for (std::size_t i = 0; i < active.size(); ++i) {
        SoundVoice& voice = *active[i];
        const bool mixed = i < count && voice.routine != MIX_ADVANCE_ONLY;
        if (mixed ? MixVoice(voice) : AdvanceVoice(voice)) {
            // Collected and removed after the loop, because erasing now would shift the voices
            // still to come.
            finished.push_back(&voice);
        }
    }
    for (SoundVoice* voice : finished) {
        voice->playing = false;
        active.erase(std::remove(active.begin(), active.end(), voice), active.end());
    }
    finished.clear();
    return frames;
}

// Writes two samples per frame of the last Mix, so `out` needs room for 2 x frames. It takes no
// lock and must not overlap with a Mix.
void SoundMixer::ToPcm16(std::int16_t* out) const {
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames) && i < mixBuffer.size(); ++i) {
        // Two voices at 30000 and 10000 add up to 40000, which becomes 32767 instead of wrapping
        // to a negative value.
        out[2 * i] = static_cast<std::int16_t>(std::clamp(mixBuffer[i].left, -32768, 32767));
        out[2 * i + 1] = static_cast<std::int16_t>(std::clamp(mixBuffer[i].right, -32768, 32767));
    }
}
