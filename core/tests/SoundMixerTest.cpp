/*
 * Runs the mixer without a sound device by asking for frames directly and comparing the numbers
 * that come out. A voice gets its sample data, joins the mixer, and each Mix adds the heard voices
 * into a wide buffer, which is then clipped to 16-bit stereo. The expected positions follow from
 * an output rate of 44100. Voices only point at their data, so in each test the data is declared
 * before the voice and outlives it.
 */
#include "core/audio/SoundMixer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

// 16-bit data from samples (interleaved when stereo).
std::unique_ptr<SoundData> Data16(const std::vector<std::int16_t>& samples, bool stereo,
                                  std::int32_t rate = 44100) {
    auto data = std::make_unique<SoundData>();
    data->stereo = stereo;
    data->is16Bit = true;
    data->rate = rate;
    // Two bytes for each sample.
    data->bytes.SetSize(static_cast<std::uint32_t>(samples.size() * 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first: -1000 is 0xFC18 and is stored as 18 FC.
        data->bytes.data[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
        data->bytes.data[2 * i + 1] = static_cast<std::uint8_t>((samples[i] >> 8) & 0xFF);
    }
    // A frame is one moment in time, so a stereo pair counts once.
    data->frameCount = static_cast<std::int32_t>(samples.size() / (stereo ? 2 : 1));
    return data;
}

std::unique_ptr<SoundData> Constant(std::int16_t value, std::int32_t frames) {
    return Data16(std::vector<std::int16_t>(static_cast<std::size_t>(frames), value), false);
}

// A voice on the data, started in the mixer.
struct TestVoice {
    // Attaching the data also sets up the gains and the mixing routine, so it comes before the
    // voice joins the mixer. A loop count of -1 repeats without end.
    explicit TestVoice(SoundMixer& m, SoundData* data, std::int32_t loops = -1) : mixer(m) {
        SoundMixer::AttachData(voice, data);
        voice.loopCount = loops;
        voice.playing = true;
        mixer.AddVoice(&voice);
    }
    // The mixer holds a pointer to the voice, so the voice leaves before its data is released.
    // This also runs for a voice that has already left at its end.
    ~TestVoice() {
        mixer.RemoveVoice(&voice);
        SoundMixer::ReleaseData(voice);
    }
    SoundMixer& mixer;
    SoundVoice voice;
};

std::vector<std::int16_t> MixPcm(SoundMixer& mixer, std::int32_t frames) {
    // Mix takes bytes and returns frames; a 16-bit stereo frame is 4 bytes, so 10 frames are asked
    // for as 40. In the result, frame i has its left sample at 2 * i and its right one after it.
    EXPECT_EQ(mixer.Mix(frames * 4), frames);
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2);
    mixer.ToPcm16(out.data());
    return out;
}

} // namespace

TEST(SoundMixerTest, GainAndPanGiveIntegerGainsAndTheRoutine) {
    auto mono = Constant(1, 4);
    struct Case {
        float gain;
        float pan;
        std::int32_t left;
        std::int32_t right;
        MixRoutine routine;
    };
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    // Full gain is 65535, and pan lowers the side it moves away from: at 0.5 the left is 32767.5,
    // cut to 32767, and the right stays full. Gains above 1 are capped. When both sides are
    // silent, or the gain is not a number, the voice gets the routine that only moves its
    // position.
    const Case cases[] = {
        {1.0f, 0.0f, 65535, 65535, MIX_MONO16},  {1.0f, 0.5f, 32767, 65535, MIX_MONO16},
        {1.0f, -0.5f, 65535, 32767, MIX_MONO16}, {0.5f, 0.0f, 32767, 32767, MIX_MONO16},
        {1.0f, 1.0f, 0, 65535, MIX_MONO16},      {2.0f, 0.0f, 65535, 65535, MIX_MONO16}, // at most full scale
        {0.0f, 0.0f, 0, 0, MIX_ADVANCE_ONLY},    {notANumber, 0.0f, 0, 0, MIX_ADVANCE_ONLY},
    };
    for (const Case& c : cases) {
        SoundVoice voice;
        voice.data = mono.get();
        SoundMixer::SetGainPan(voice, c.gain, c.pan);
        EXPECT_EQ(voice.routine, c.routine) << c.gain << " " << c.pan;
        // A silent voice's gains are not used in mixing, so they are left unchecked.
        if (c.routine != MIX_ADVANCE_ONLY) {
            EXPECT_EQ(voice.leftGain, c.left) << c.gain << " " << c.pan;
            EXPECT_EQ(voice.rightGain, c.right) << c.gain << " " << c.pan;
        }
    }
    auto stereo = Data16({1, 2}, true);
    SoundVoice voice;
    voice.data = stereo.get();
    SoundMixer::SetGainPan(voice, 1.0f, 0.0f);
    EXPECT_EQ(voice.routine, MIX_STEREO16);
}

TEST(SoundMixerTest, SamplesAreAddedUnchangedAtFullGainAndClipWhenSummed) {
    SoundMixer mixer;
    // Includes both ends of the 16-bit range. At full gain the samples must be added as they are,
    // since (1000 * 65535) >> 16 would give 999.
    auto ramp = Data16({-32768, -1000, 0, 1000, 32767}, false);
    {
        // The block removes this voice before the loud ones are mixed.
        TestVoice one(mixer, ramp.get(), 1);
        const std::vector<std::int16_t> out = MixPcm(mixer, 5);
        const std::int16_t expected[] = {-32768, -32768, -1000, -1000, 0, 0, 1000, 1000, 32767, 32767};
        EXPECT_EQ(out, std::vector<std::int16_t>(std::begin(expected), std::end(expected)));
    }
    auto loud = Constant(32767, 8);
    TestVoice a(mixer, loud.get());
    TestVoice b(mixer, loud.get());
    const std::vector<std::int16_t> out = MixPcm(mixer, 4);
    for (std::int16_t sample : out) {
        EXPECT_EQ(sample, 32767);
    }
    // 32767 + 32767; the clipping happens in ToPcm16 and not while the voices are added, so the
    // order of adding cannot change the result.
    EXPECT_EQ(mixer.mixBuffer[0].left, 65534); // the accumulator holds the true sum
}

TEST(SoundMixerTest, PriorityThenGainDecidesWhichVoicesAreHeard) {
    SoundMixer mixer;
    // The three voices have priorities 5, 1 and 3, so the quiet middle one, b, is left out.
    mixer.voiceLimit = 2;
    auto five = Constant(1000, 100);
    auto one = Constant(10, 100);
    auto three = Constant(100, 100);
    TestVoice a(mixer, five.get());
    TestVoice b(mixer, one.get());
    TestVoice c(mixer, three.get());
    a.voice.priority = 5.0f;
    b.voice.priority = 1.0f;
    c.voice.priority = 3.0f;
    const std::vector<std::int16_t> out = MixPcm(mixer, 10);
    // 1000 from a and 100 from c; b would have added 10.
    EXPECT_EQ(out[0], 1100);
    // A voice that is not heard keeps its place in time, so it comes back at the right point when
    // there is room for it.
    EXPECT_EQ(b.voice.position, 10); // silent, but it moved on
    ASSERT_EQ(mixer.active.size(), 3u);
    EXPECT_EQ(mixer.active[0], &a.voice);
    EXPECT_EQ(mixer.active[1], &c.voice);

    // Equal priorities: the louder first; at the default limit 64 of 65 voices are heard.
    SoundMixer crowd;
    auto unit = Constant(1, 100);
    std::vector<std::unique_ptr<TestVoice>> voices;
    for (int i = 0; i < 65; ++i) {
        voices.push_back(std::make_unique<TestVoice>(crowd, unit.get()));
    }
    // 63 voices stay at full gain. This one at half gain takes place 63, the last that is heard,
    // and the one at a quarter falls to place 64, beyond the limit.
    SoundMixer::SetGainPan(voices[64]->voice, 0.5f, 0.0f);
    SoundMixer::SetGainPan(voices[0]->voice, 0.25f, 0.0f);
    MixPcm(crowd, 1);
    // Voices of equal priority and gain keep the order in which they were added.
    EXPECT_EQ(crowd.active[0], &voices[1]->voice);
    EXPECT_EQ(crowd.active[63], &voices[64]->voice);
    EXPECT_EQ(crowd.active[64], &voices[0]->voice);
    EXPECT_EQ(crowd.mixBuffer[0].left, 63); // 63 at full gain, one at half gain rounds to 0
}

TEST(SoundMixerTest, ResamplingTakesTheNearestLowerSourceFrame) {
    SoundMixer mixer;
    std::vector<std::int16_t> samples(200);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i * 10);
    }
    // At half the output rate the position moves half a frame at a time, so 100 output frames use
    // 50 source frames.
    auto half = Data16(samples, false, 22050);
    TestVoice voice(mixer, half.get());
    const std::vector<std::int16_t> out = MixPcm(mixer, 100);
    EXPECT_EQ(voice.voice.position, 50);
    for (int i = 0; i < 100; ++i) {
        // Output frames 2 and 3 both take source frame 1 and give 10; nothing is blended between
        // neighbours.
        EXPECT_EQ(out[2 * i], (i / 2) * 10) << i;
    }

    // Pitch 2 and a time scale of 0.5 cancel out, unless the voice ignores the time scale.
    auto full = Data16(samples, false, 44100);
    TestVoice fast(mixer, full.get());
    fast.voice.pitch = 2.0f;
    // 2.0 * 0.5 moves one source frame per output frame, so ten frames reach 10. Without the time
    // scale the step is 2, and ten more reach 30.
    mixer.timeScale = 0.5f;
    MixPcm(mixer, 10);
    EXPECT_EQ(fast.voice.position, 10);
    fast.voice.ignoreTimeScale = true;
    MixPcm(mixer, 10);
    EXPECT_EQ(fast.voice.position, 30);
}

TEST(SoundMixerTest, LoopCountsPlayThatManyPassesThenTheVoiceLeaves) {
    // A paused mixer gives silence but still runs its voices on, so the loop counting must come
    // out the same in both modes.
    for (bool mixing : {true, false}) {
        SCOPED_TRACE(mixing ? "mixed" : "paused");
        SoundMixer mixer;
        mixer.paused = !mixing;
        auto data = Data16({1, 2, 3, 4}, false);
        // Three passes over four frames make 12 frames: the first mix takes 10, and the second
        // finds 2 left.
        TestVoice voice(mixer, data.get(), 3);
        const std::vector<std::int16_t> out = MixPcm(mixer, 10);
        EXPECT_TRUE(voice.voice.playing);
        if (mixing) {
            const std::int16_t left[] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2};
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(out[2 * i], left[i]) << i;
            }
        } else {
            for (std::int16_t sample : out) {
                EXPECT_EQ(sample, 0);
            }
        }
        // Asks for four frames but gets 3 and 4 and then silence. The voice stops, goes back to
        // position 0 and is dropped by the mixer.
        const std::vector<std::int16_t> rest = MixPcm(mixer, 4);
        EXPECT_FALSE(voice.voice.playing);
        EXPECT_TRUE(mixer.active.empty());
        EXPECT_EQ(voice.voice.position, 0);
        if (mixing) {
            EXPECT_EQ(rest[0], 3);
            EXPECT_EQ(rest[2], 4);
            EXPECT_EQ(rest[4], 0);
        }
    }
    // Played once, a resampled voice also leaves at its end.
    SoundMixer mixer;
    // Twice the output rate takes source frames 0, 2, 4, 6 and 8, so ten frames last for five:
    // output frame 4 still sounds and frame 5 is silent.
    auto data = Data16(std::vector<std::int16_t>(10, 7), false, 88200);
    TestVoice once(mixer, data.get(), 1);
    const std::vector<std::int16_t> out = MixPcm(mixer, 8);
    EXPECT_EQ(out[2 * 4], 7);
    EXPECT_EQ(out[2 * 5], 0);
    EXPECT_FALSE(once.voice.playing);
}

TEST(SoundMixerTest, EightBitSamplesAreWidenedToSixteenBits) {
    SoundMixer mixer;
    auto data = std::make_unique<SoundData>();
    data->rate = 44100;
    data->stereo = true;
    data->bytes.SetSize(4);
    // 8-bit samples are unsigned with 128 as silence. 192 gives (192 - 128) * 256 = 16384, 64
    // gives -16384, and 255 gives 127 * 256 = 32512, the highest value they can reach.
    const std::uint8_t bytes[] = {192, 64, 128, 255};
    std::copy(std::begin(bytes), std::end(bytes), data->bytes.data);
    data->frameCount = 2;
    TestVoice voice(mixer, data.get());
    EXPECT_EQ(voice.voice.routine, MIX_STEREO8);
    const std::vector<std::int16_t> out = MixPcm(mixer, 2);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1], -16384);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 32512);

    // The same four bytes are now four mono frames. The routine was chosen for the old layout, so
    // SetGainPan has to run again after the change.
    data->stereo = false;
    data->frameCount = 4;
    SoundMixer::SetGainPan(voice.voice, 1.0f, 0.0f);
    EXPECT_EQ(voice.voice.routine, MIX_MONO8);
    voice.voice.position = 0;
    const std::vector<std::int16_t> mono = MixPcm(mixer, 2);
    // A mono sample goes to both sides, and the next frame starts at index 2.
    EXPECT_EQ(mono[0], 16384);
    EXPECT_EQ(mono[1], 16384);
    EXPECT_EQ(mono[2], -16384);
}

TEST(SoundMixerTest, AVoiceWithoutSamplesLeavesAtOnce) {
    SoundMixer mixer;
    SoundData empty;
    empty.rate = 44100;
    // An endless loop over no frames would never move on, so the mixer has to drop the voice
    // instead of repeating it.
    TestVoice looping(mixer, &empty, -1);
    MixPcm(mixer, 100);
    EXPECT_FALSE(looping.voice.playing);
    EXPECT_TRUE(mixer.active.empty());

    // A time before the start is held at 0, here also with no frames to clamp to.
    SoundMixer::SetTime(looping.voice, -5.0f);
    EXPECT_EQ(looping.voice.position, 0);
    auto data = Constant(1, 44100);
    SoundVoice voice;
    SoundMixer::AttachData(voice, data.get());
    SoundMixer::SetTime(voice, 0.5f);
    // Half a second at 44100 frames per second.
    EXPECT_EQ(voice.position, 22050);
    EXPECT_FLOAT_EQ(SoundMixer::GetTime(voice), 0.5f);
    // Attaching counts one user of the data and releasing takes it away. At zero the data still
    // exists, because the test's own pointer owns it.
    EXPECT_EQ(data->refCount, 1);
    SoundMixer::ReleaseData(voice);
    EXPECT_EQ(data->refCount, 0);
}
