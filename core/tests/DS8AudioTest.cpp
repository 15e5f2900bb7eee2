/*
 * Runs the sound device from file to output: waves written into a fixture folder are looked up,
 * decoded, cached, given to voices and mixed, and the results are read back from channel, voice
 * and mixer fields. In most tests Init is not called, so the test drives playback itself: Mix
 * moves the voices on, and Update works out distance effects and lets finished sounds reach their
 * listeners. Two hand-made streams take the place of files where a loader must be kept waiting or
 * a header must disagree with its data. Channels obtained from Play go back through
 * ReleaseChannel, and the last release of a sound also empties its cache entry.
 */
#include "core/audio/DS8Audio.h"

#include "core/ResourceFactory.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/SoundRequest.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/SoundFiles.h"
#include "platform/dsound8/DSound8Testing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace soundfiles;

namespace {

using Clock = std::chrono::steady_clock;

// A listener that counts its calls and what its channel field held then.
class CountingListener : public SoundListener {
public:
    // The channel is copied inside the call because the field does not keep it: the asynchronous
    // test finds a channel here but null in `channel` once everything has settled.
    void OnSoundFinished() override {
        ++calls;
        channelAtCall = channel;
    }
    int calls = 0;
    SoundChannel* channelAtCall = nullptr;
};

// A stream whose reads wait until it is released; it tells when it is deleted.
class HeldStream : public DecoderStream {
public:
    // The numbers describe 100 frames of 16-bit mono (200 bytes at 2 a frame), about 2 ms at 44100
    // Hz, so a released sound ends after very little mixing.
    HeldStream(std::atomic<bool>& gate, std::atomic<int>& deleted) : release(gate), deletions(deleted) {
        name = u"Held.wav";
        format.wFormatTag = dsound::WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 44100;
        format.nAvgBytesPerSec = 88200;
        format.nBlockAlign = 2;
        format.wBitsPerSample = 16;
        dataBytes = 200;
    }
    // May run on a loader's thread as well as the test's, which is why the counter is atomic.
    ~HeldStream() override { ++deletions; }
    std::int32_t Read(void* buffer, std::int32_t bytes) override {
        // Keeps the loader that called Read busy until the test sets the flag. Nothing else ends
        // this wait, so the flag must be set before the test waits for the stream to be deleted.
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A read never comes up short, so the stream itself shows no end; only dataBytes bounds
        // the sound.
        std::memset(buffer, 0, static_cast<std::size_t>(bytes));
        return bytes;
    }
    void SetLoopCount(std::int32_t) override {}
    void SeekTime(float) override {}
    float TellTime() override { return 0.0f; }
    float Length() override { return 0.0f; }
    void SetVolume(float) override {}

    // Both are references to the test's own atomics, so these must outlive the stream: the
    // destructor still writes to the second.
    std::atomic<bool>& release;
    std::atomic<int>& deletions;
};

// A stream whose numbers claim more than it holds: `claimed` data bytes and `perSecond` bytes a second
// at 44100 Hz, 16-bit mono, while it gives only `holds` bytes of 0x11.
class ClaimingStream : public DecoderStream {
public:
    ClaimingStream(std::uint32_t claimed, std::uint32_t perSecond, std::uint32_t holds) : left(holds) {
        name = u"Claiming.wav";
        format.wFormatTag = dsound::WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 44100;
        format.nAvgBytesPerSec = perSecond;
        format.nBlockAlign = 2;
        format.wBitsPerSample = 16;
        dataBytes = claimed;
    }
    std::int32_t Read(void* buffer, std::int32_t bytes) override {
        // Gives no more than what is left: with 1000 bytes held, a read of 4096 returns 1000 and
        // the next returns 0. Comparing as unsigned relies on `bytes` not being negative.
        const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(left, std::uint32_t(bytes)));
        std::memset(buffer, 0x11, static_cast<std::size_t>(count));
        left -= static_cast<std::uint32_t>(count);
        return count;
    }
    void SetLoopCount(std::int32_t) override {}
    void SeekTime(float) override {}
    float TellTime() override { return 0.0f; }
    float Length() override { return 0.0f; }
    void SetVolume(float) override {}

    // Bytes still to be given. It cannot wrap below 0, since a read takes at most this many.
    std::uint32_t left;
};

class DS8AudioTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The decoder list belongs to the factory, not to the fixture, and lasts from test to
        // test. Without this check each test would append the same decoders again.
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
    }

    // Mixes as the mixer thread would, until `done` holds (at most 10 s).
    template <typename Condition>
    static bool MixUntil(DS8Audio& device, Condition done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // The condition comes before the deadline, so one that already holds returns true without
        // any mixing. Callers also put device.Update into the condition, which makes updating and
        // mixing take turns.
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            // 1764 bytes are 441 frames of 16-bit stereo, 10 ms at 44100 Hz. With a pause of about
            // 2 ms a round, sounds run faster than in real time while loader and stream threads
            // still get their turn.
            device.mixer.Mix(1764);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The cast is unchecked; it holds because the channels passed in come from a DS8Audio, through
    // Play or Clone.
    static DS8Channel* Channel(SoundChannel* channel) { return static_cast<DS8Channel*>(channel); }

    // Every loader idle and every asynchronous sound retired.
    static bool Settled(DS8Audio& device) {
        // One hold of the lock covers both checks, so the loaders and the notification list are
        // seen at the same moment.
        CriticalSectionLock guard(device.lock);
        for (const DS8Audio::LoaderSlot& slot : device.loaders) {
            if (!slot.idle) {
                return false;
            }
        }
        return device.notifications.empty();
    }

    static std::vector<std::int16_t> Ramp(std::size_t count) {
        std::vector<std::int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Rises from -9999 to 9901 in steps of 100 and starts over after 200 samples. The
            // arithmetic is unsigned, so small i wrap around, and the cast to 16 bits brings the
            // negative value back. As no sample is 0, a 0 in a buffer can only be silence.
            samples[i] = static_cast<std::int16_t>((i % 200) * 100 - 9999); // never 0
        }
        return samples;
    }
};

} // namespace

TEST_F(DS8AudioTest, AMissingOrUndecodableSoundPlaysOneSecondOfSilence) {
    DS8Audio device;
    // This file exists but its content suits no decoder, which takes the lookup past "not found"
    // to the second message.
    folder.Write("Thing.xyz", "data");
    struct Case {
        const char16_t* name;
        const char* message;
    };
    const Case cases[] = {
        {u"Horn.wav", "SoundFactory: Sound ^1Horn.wav^7 not found!"},
        {u"Thing.xyz", "SoundFactory: Sound Thing.xyz cannot be decoded!"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that the count of one line is the count for this sound
        // alone.
        LogCapture log;
        // The second flag asks for a streamed sound. The fallback, a channel named Default,
        // ignores it and comes back decoded.
        SoundChannel* channel = Play(&device, c.name, false, true, true);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(Channel(channel)->name, u"Default");
        EXPECT_EQ(channel->GetStream(), nullptr); // not streamed
        EXPECT_FLOAT_EQ(channel->GetLength(), 1.0f);
        device.ReleaseChannel(channel);
    }
    // The fallback leaves nothing behind in the cache once its channels are released.
    EXPECT_TRUE(device.cache.empty());
    EXPECT_EQ(Play(nullptr, u"Horn.wav", false, false, false), nullptr);

    // A volume of 0 or less looks nothing up.
    LogCapture log;
    EXPECT_FALSE(Play3D(&device, u"Horn.wav", Vec3{}, 0.0f, 10.0f, 0.0f, nullptr));
    PlayAsync(&device, u"Horn.wav", -1.0f, nullptr);
    EXPECT_TRUE(log.lines.empty());
    // The same missing name at full volume does log a line, which shows that the quiet above came
    // from the volume and not from the lookup.
    PlayAsync(&device, u"Horn.wav", 1.0f, nullptr);
    EXPECT_EQ(log.lines.size(), 1u);
    // The missing sound stopped at the lookup and never reached a loader, so there is nothing to
    // wait for before the device goes.
    for (const DS8Audio::LoaderSlot& slot : device.loaders) {
        EXPECT_EQ(slot.channel, nullptr);
    }
}

TEST_F(DS8AudioTest, ChannelsOfOneFileShareItsDecodedData) {
    DS8Audio device;
    // 2205 frames at 22050 Hz last 0.1 s, the length expected below.
    folder.Write("Beep.wav", Wav16(1, 22050, Ramp(2205)));
    SoundChannel* a = Play(&device, u"Beep.wav", false, false, false);
    // Spelled in capitals on purpose: the cache must find the same entry whatever the letter case,
    // or the file would be decoded twice.
    SoundChannel* b = Play(&device, u"BEEP.WAV", false, false, false);
    ASSERT_EQ(device.cache.size(), 1u);
    EXPECT_EQ(Channel(a)->voice.data, Channel(b)->voice.data);
    // One reference for each channel: two from Play, a third from Clone.
    EXPECT_EQ(Channel(a)->voice.data->refCount, 2);
    EXPECT_NEAR(a->GetLength(), 0.1f, 1e-6f);
    SoundChannel* c = a->Clone();
    EXPECT_EQ(Channel(c)->voice.data->refCount, 3);
    device.ReleaseChannel(c);
    // With the clone and `a` gone, `b` still holds the data, so the cache entry has to survive
    // until the last release.
    device.ReleaseChannel(a);
    EXPECT_EQ(device.cache.size(), 1u);
    device.ReleaseChannel(b);
    EXPECT_TRUE(device.cache.empty());
    EXPECT_TRUE(device.channels.empty());
}

TEST_F(DS8AudioTest, VolumePitchAndPanReachTheVoice) {
    DS8Audio device;
    folder.Write("Beep.wav", Wav16(1, 22050, Ramp(100)));
    SoundChannel* channel = Play(&device, u"Beep.wav", false, false, false);
    DS8Channel* c = Channel(channel);

    // Pitch is held within 0.1 to 10: 20 becomes 10 and 0 becomes 0.1, so a voice never stands
    // still because of its pitch.
    channel->SetPitch(20.0f);
    EXPECT_FLOAT_EQ(c->basePitch, 10.0f);
    EXPECT_FLOAT_EQ(c->voice.pitch, 10.0f);
    channel->SetPitch(0.0f);
    EXPECT_FLOAT_EQ(c->basePitch, 0.1f);

    VolumeGroup root;
    VolumeGroup group;
    root.AddChild(&group);
    group.SetValue(0.5f);
    root.SetValue(0.5f);
    // Joining a group takes its volume at once: own value 1 times 0.5 from the group times 0.5
    // from the root is 0.25.
    group.AddChild(channel);
    EXPECT_FLOAT_EQ(c->volume, 0.25f);
    // A change at the root must reach channels two levels down without a call on the channel: 1 *
    // 0.5 * 1 = 0.5.
    root.SetValue(1.0f);
    EXPECT_FLOAT_EQ(c->volume, 0.5f);
    EXPECT_FLOAT_EQ(c->voice.gain, 0.5f);
    channel->SetValue(0.8f);
    EXPECT_FLOAT_EQ(c->volume, 0.4f);
    // The channel's own value is cut to 1, which brings the product back to 0.5. The gain check
    // after SetPan counts on that.
    channel->SetValue(3.0f);
    EXPECT_FLOAT_EQ(channel->GetValue(), 1.0f);

    channel->SetPan(-2.0f);
    EXPECT_FLOAT_EQ(c->voice.pan, -1.0f);
    EXPECT_FLOAT_EQ(c->voice.gain, 0.5f); // the gain stays
    device.ReleaseChannel(channel);
    // Releasing also takes the channel out of its group; otherwise the group would go on passing
    // volumes to a released channel.
    EXPECT_TRUE(group.children.empty());
}

TEST_F(DS8AudioTest, DistanceSetsGainAndPanAndDopplerStaysInItsBounds) {
    DS8Audio device;
    folder.Write("Engine.wav", Wav16(1, 44100, Ramp(44100)));
    SoundChannel* channel = Play(&device, u"Engine.wav", true, false, false);
    DS8Channel* c = Channel(channel);
    ASSERT_NE(c->emitter, nullptr);
    // Between these distances the gain falls in a straight line: at 5 of 10 it is 1 - 5/10 = 0.5.
    // An emitter on the positive X side is heard fully on the right, pan 1.
    channel->SetDistances(0.0f, 10.0f);
    channel->SetEmitterPosition(Vec3{5.0f, 0.0f, 0.0f});
    channel->Play(true);
    device.Update(0.0f);
    EXPECT_FLOAT_EQ(c->voice.gain, 0.5f);
    EXPECT_FLOAT_EQ(c->voice.pan, 1.0f);
    // Turned half round, the listener hears it on the other side.
    device.SetListenerOrientation(Quat::FromAxisAngle(VEC3_UP, std::acos(-1.0f)));
    device.Update(0.0f);
    // Compared with a tolerance because the half turn goes through acos and a quaternion, which do
    // not give an exact -1.
    EXPECT_NEAR(c->voice.pan, -1.0f, 1e-5f);
    device.SetListenerOrientation(Quat{0, 0, 0, 1});

    // Out of reach: silent, but it goes on.
    channel->SetEmitterPosition(Vec3{11.0f, 0.0f, 0.0f});
    device.Update(0.0f);
    EXPECT_EQ(c->voice.gain, 0.0f);
    EXPECT_EQ(c->voice.routine, MIX_ADVANCE_ONLY);
    // The silent voice must still move by the 441 frames mixed, so that it is at the right place
    // in the sound when the emitter comes back within reach.
    const std::int32_t before = c->voice.position;
    device.mixer.Mix(1764);
    EXPECT_EQ(c->voice.position, before + 441);
    EXPECT_TRUE(channel->IsPlaying());

    struct Case {
        float from;
        float to;
        bool doppler;
        float lowest;
        float highest;
    };
    // The shift is the voice's pitch minus its base pitch, here 1. The limits are a factor of 1.15
    // and its inverse: 1.15 - 1 = 0.15 upwards, 1 / 1.15 - 1 = -0.1304 downwards.
    const Case cases[] = {
        {2000.0f, 1.0f, true, 0.15f, 0.15f},               // approaching fast
        {1.0f, 2000.0f, true, -0.13043477f, -0.13043477f}, // receding fast
        {100.0f, 99.0f, true, 0.0f, 0.01f},                // approaching slowly
        {2000.0f, 1.0f, false, 0.0f, 0.0f},                // no Doppler
    };
    // The range is widened because emitters at 2000 would be out of reach of the earlier 10.
    channel->SetDistances(0.0f, 5000.0f);
    for (const Case& k : cases) {
        channel->SetDoppler(k.doppler);
        channel->SetEmitterPosition(Vec3{k.from, 0.0f, 0.0f});
        // The first update takes in the starting place, whatever the case before left behind. The
        // second then sees just the move from `from` to `to` within one second, for example 1999
        // units.
        device.Update(1.0f);
        channel->SetEmitterPosition(Vec3{k.to, 0.0f, 0.0f});
        device.Update(1.0f);
        const float shift = c->voice.pitch - c->basePitch;
        EXPECT_GE(shift, k.lowest - 1e-6f) << k.from << " to " << k.to;
        EXPECT_LE(shift, k.highest + 1e-6f) << k.from << " to " << k.to;
    }
    SoundChannel* copy = channel->Clone();
    ASSERT_NE(Channel(copy)->emitter, nullptr);
    // A clone has an emitter of its own; this call passes on the distance from which the next
    // Doppler shift is reckoned.
    copy->CopyDopplerState(channel);
    EXPECT_EQ(Channel(copy)->emitter->lastWarpedDistance, c->emitter->lastWarpedDistance);
    device.ReleaseChannel(copy);
    device.ReleaseChannel(channel);
}

TEST_F(DS8AudioTest, AsynchronousSoundsPlayOnceAndTellTheirListener) {
    DS8Audio device;
    folder.Write("Click.wav", Wav16(1, 44100, Ramp(441)));
    CountingListener heard;
    CountingListener forgotten;
    PlayAsync(&device, u"Click.wav", 0.5f, &heard);
    EXPECT_TRUE(Play3D(&device, u"Click.wav", Vec3{3.0f, 0.0f, 0.0f}, 0.0f, 6.0f, 1.0f, &forgotten));
    // The listener is tied to its channel by the time PlayAsync returns, before the sound has been
    // heard.
    ASSERT_NE(heard.channel, nullptr);
    // Called while the sound is still under way: it plays to its end, but the listener is not
    // called any more. A listener that is destroyed before its sound ends depends on this.
    device.ForgetListener(&forgotten);

    // Both halves are needed: mixing brings the sounds to their end and Update tells the
    // listeners. Settled is part of the condition because the second sound may end later than the
    // first, and the cache empties only after both.
    ASSERT_TRUE(MixUntil(device, [&] {
        device.Update(0.01f);
        return heard.calls == 1 && Settled(device);
    }));
    EXPECT_NE(heard.channelAtCall, nullptr);
    EXPECT_EQ(heard.channel, nullptr);
    EXPECT_EQ(forgotten.calls, 0);
    EXPECT_TRUE(device.cache.empty());
}

TEST_F(DS8AudioTest, AFifthRequestWhileFourAreDecodingIsDropped) {
    DS8Audio device;
    std::atomic<bool> release{false};
    std::atomic<int> deleted{0};
    CountingListener listeners[5];
    for (CountingListener& listener : listeners) {
        SoundRequest request;
        request.name = u"Held.wav";
        request.stream = new HeldStream(release, deleted);
        // Hands the stream over to the device, which must then delete it even when it drops the
        // request. That is how the fifth deletion can be counted before any loader has finished.
        request.streamHandedOver = true;
        // The request is a local that dies with this round of the loop, so the device has to take
        // over what it needs during the call.
        device.PlayRequestAsync(&request, 1.0f, &listener);
    }
    // Four loaders took theirs; the fifth request's stream is gone and its listener never named.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(listeners[4].channel, nullptr);
    // Must come before the wait below; until then the four loaders sit in Read and no sound can
    // end.
    release = true;
    // Five deletions but four calls: the dropped request never tells its listener. Waiting for
    // every deletion also means that no stream is left that could touch the two atomics after they
    // go out of scope.
    ASSERT_TRUE(MixUntil(device, [&] {
        device.Update(0.01f);
        return deleted == 5 &&
               listeners[0].calls + listeners[1].calls + listeners[2].calls + listeners[3].calls == 4;
    }));
    EXPECT_EQ(device.cache.size(), 0u);
}

TEST_F(DS8AudioTest, StreamedSoundsEndUnlessTheyLoop) {
    DS8Audio device;
    const std::vector<std::int16_t> samples = Ramp(4410);
    folder.Write("Voice.wav", Wav16(1, 44100, samples));
    SoundChannel* once = Play(&device, u"Voice.wav", false, true, false);
    SoundChannel* looping = Play(&device, u"Voice.wav", false, true, false);
    ASSERT_NE(once->GetStream(), nullptr);
    EXPECT_NE(Channel(once)->voice.data, Channel(looping)->voice.data); // a ring each
    // The ring holds one second however short the sound is; this one fills only a tenth of it.
    EXPECT_EQ(Channel(once)->voice.data->frameCount, 44100);

    // Stopped, SetTime starts the ring a quarter ahead of the play position 0: once the stream thread
    // has filled it (and its write position wrapped to 0), a quarter second of silence leads the sound.
    once->SetTime(0.0f);
    EXPECT_EQ(Channel(once)->voice.position, 0);
    SoundStreamer* streamer = Channel(once)->streamer;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            // The stream thread writes the ring under this lock, so the position and the samples
            // read here belong together.
            CriticalSectionLock guard(streamer->lock);
            // A timeout enters the same branch, so the checks run once more and report what is
            // wrong instead of the loop going on.
            if (streamer->writePosition == 0 || Clock::now() > deadline) {
                const std::uint8_t* ring = Channel(once)->voice.data->bytes.data;
                // 11025 frames of two bytes each: the last silent sample is at bytes 22048 and
                // 22049, the first of the sound at 22050 and 22051, low byte first.
                const std::size_t first = 44100 / 4;
                EXPECT_EQ(std::int16_t(ring[2 * first - 2] | ring[2 * first - 1] << 8), 0);
                EXPECT_EQ(std::int16_t(ring[2 * first] | ring[2 * first + 1] << 8), samples[0]);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    once->Play(false);
    looping->Play(true);
    ASSERT_TRUE(MixUntil(device, [&] { return !once->IsPlaying(); }));
    // Both sounds have the same length and are mixed in the same calls, so only its loop flag
    // keeps this one playing.
    EXPECT_TRUE(looping->IsPlaying());

    // Played again after its end, it starts over and ends again.
    once->Play(false);
    EXPECT_TRUE(once->IsPlaying());
    ASSERT_TRUE(MixUntil(device, [&] { return !once->IsPlaying(); }));
    device.ReleaseChannel(once);
    device.ReleaseChannel(looping);
}

TEST_F(DS8AudioTest, TheDataHeldIsWhatTheStreamGivesNotWhatItsHeaderClaims) {
    // Decoded: 1000 bytes of a claimed 4 GB.
    ClaimingStream shortOne(0xFFFFFFFFu, 88200, 1000);
    // The stream stays with the caller, here on the stack, while the returned data is the caller's
    // to delete.
    SoundData* decoded = DS8Audio::LoadSoundData(&shortOne, false);
    EXPECT_EQ(decoded->bytes.count, 1000u);
    // The count alone would also pass if the claimed 4 GB had been reserved first, so the capacity
    // is held below 16 MB as well.
    EXPECT_LT(decoded->bytes.capacity, 1u << 24);
    EXPECT_EQ(decoded->frameCount, 500);
    EXPECT_EQ(decoded->bytes.data[999], 0x11);
    delete decoded;
    // A stream that claims less than it has gives only the claim.
    ClaimingStream longOne(600, 88200, 1000);
    decoded = DS8Audio::LoadSoundData(&longOne, false);
    EXPECT_EQ(decoded->bytes.count, 600u);
    delete decoded;

    // Streamed: the ring holds one second at the rate, whatever bytes per second the header gives.
    for (std::uint32_t perSecond : {88200u, 1u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(perSecond);
        ClaimingStream stream(1000, perSecond, 1000);
        SoundData* ring = DS8Audio::LoadSoundData(&stream, true);
        // 44100 frames of 2 bytes. Sized by the header's figure, the ring would be 1 byte in the
        // second round and nearly 4 GB in the third.
        EXPECT_EQ(ring->bytes.count, 88200u);
        EXPECT_EQ(ring->frameCount, 44100);
        delete ring;
    }
}

TEST_F(DS8AudioTest, EightBitFilesPlayAsEightBitSamples) {
    DS8Audio device;
    // 8-bit samples are unsigned around 128: 0xC0 is 64 above it and becomes 64 * 256 = 16384, and
    // 0x40 is 64 below and becomes -16384.
    folder.Write("Eight.wav",
                 Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 8)), Chunk("data", "\xC0\x40\xC0\x40")}));
    SoundChannel* channel = Play(&device, u"Eight.wav", false, false, false);
    DS8Channel* c = Channel(channel);
    ASSERT_FALSE(c->voice.data->is16Bit);
    EXPECT_EQ(c->voice.data->frameCount, 4);
    channel->Play(false);
    // 16 bytes make 4 stereo frames, which is just the length of the sound and fills the 8 values
    // of `out`. Left samples are at the even indices.
    EXPECT_EQ(device.mixer.Mix(16), 4);
    std::int16_t out[8];
    device.mixer.ToPcm16(out);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[2], -16384);
    device.ReleaseChannel(channel);
}

TEST_F(DS8AudioTest, WithoutDirectSoundTheDeviceStaysSilentButWorks) {
    dsound::testing::SetCreateFailure(true);
    DS8Audio device;
    LogCapture log;
    EXPECT_FALSE(device.Init(nullptr));
    // The switch is global, so it is turned off right after the one Init it is meant for.
    dsound::testing::SetCreateFailure(false);
    EXPECT_TRUE(log.Contains("DS8Audio: Failed initing DirectSound"));
    // A device whose Init failed still finds the fallback sound and hands out a channel that keeps
    // its state, so callers need no separate path.
    SoundChannel* channel = Play(&device, u"Missing.wav", false, false, false);
    ASSERT_NE(channel, nullptr);
    channel->Play(false);
    EXPECT_TRUE(channel->IsPlaying());
    device.ReleaseChannel(channel);
}

TEST_F(DS8AudioTest, TheDeviceMixesWhatIsPlayedIntoItsOutput) {
    // Every sample different, so that a frame of the output tells where in the sound it is.
    std::vector<std::int16_t> samples(4410);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Runs from -15000 to 15863, inside 16 bits. Even at half gain neighbours stay about 3.5
        // apart, so each output value on the right belongs to one index.
        samples[i] = static_cast<std::int16_t>(int(i) * 7 - 15000);
    }
    folder.Write("Ramp.wav", Wav16(1, 44100, samples));
    dsound::testing::StartCapture(8 << 20);
    {
        // The inner block ends the device before the capture is read, so nothing is added to the
        // bytes being checked.
        DS8Audio device;
        LogCapture log;
        // After a successful Init the device's own thread mixes, so this test does not call Mix.
        ASSERT_TRUE(device.Init(nullptr));
        EXPECT_TRUE(log.Contains("DS8Audio: DirectSound inited"));
        EXPECT_TRUE(log.Contains("DS8Audio: Primary buffer configured"));
        SoundChannel* channel = Play(&device, u"Ramp.wav", false, false, false);
        channel->SetValue(0.5f);
        channel->SetPan(0.5f);
        channel->Play(true);
        // A second and a half of output: the sound over and over.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // 66150 frames of 4 bytes are 1.5 s, about fifteen passes of the 0.1 s sound.
        while (dsound::testing::CapturedBytes().size() < 4 * 66150 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(channel->IsPlaying());
        device.ReleaseChannel(channel);
    }
    const std::vector<std::uint8_t> captured = dsound::testing::CapturedBytes();
    dsound::testing::StopCapture();
    auto frame = [&](std::size_t f, int side) {
        return std::int16_t(captured[4 * f + 2 * side] | captured[4 * f + 2 * side + 1] << 8);
    };
    // Gain 0.5 and pan 0.5: left 16383 of 65535, right 32767.
    std::map<int, std::size_t> indexOfRight;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Uses whole-number division, which rounds towards 0: -15000 gives -7499. The largest
        // product, about 520 million, fits an int.
        indexOfRight[samples[i] * 32767 / 65535] = i;
    }
    // The longest run of output frames that is the looping sound, frame by frame: at least one whole
    // pass. (A machine too busy to keep the mixer thread ahead of the play cursor may drop a moment.)
    std::size_t longest = 0;
    const std::size_t frames = captured.size() / 4;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto found = indexOfRight.find(frame(f, 1));
        // A 0 may be silence or sample 2143, whose value 1 is scaled to 0, so no run starts there.
        // A run already going may pass through it, as the inner loop compares it like the others.
        if (frame(f, 1) == 0 || found == indexOfRight.end()) {
            continue;
        }
        std::size_t run = 0;
        // The index wraps from 4409 to 0, which lets a run cross the loop point and proves that no
        // frame is lost or doubled there.
        for (std::size_t k = found->second; f + run < frames; k = (k + 1) % samples.size(), ++run) {
            if (frame(f + run, 0) != samples[k] * 16383 / 65535 ||
                frame(f + run, 1) != samples[k] * 32767 / 65535) {
                break;
            }
        }
        longest = std::max(longest, run);
        // Goes on after the run, as the loop adds the missing 1. A run of 0 must not be reduced,
        // because the count is unsigned and would wrap.
        f += run > 0 ? run - 1 : 0;
    }
    EXPECT_GE(longest, samples.size());
}

TEST_F(DS8AudioTest, PlayLoopedHandsTheDeviceALoopingRequest) {
    // Records what the looped play receives; the sound device's own does nothing.
    class LoopRecorder : public DS8Audio {
    public:
        void PlayRequestLooped(SoundRequest* request) override {
            names.push_back(ToNarrow(request->name));
            looping = request->looping;
            // True while the request still owns an open stream, so a device that wants it can take
            // it over.
            streamOpen = request->stream != nullptr && !request->streamHandedOver;
        }
        std::vector<std::string> names;
        bool looping = false;
        bool streamOpen = false;
    } device;
    folder.Write("Bling.wav", Wav16(1, 22050, Ramp(100)));
    LogCapture log;
    // Of these four calls only the last may reach the device; the others stop at the volume, the
    // lookup and the null device.
    PlayLooped(&device, u"Bling.wav", 0.0f, 0); // no volume: no lookup
    PlayLooped(&device, u"Missing.wav", 1.0f, 0);
    PlayLooped(nullptr, u"Bling.wav", 1.0f, 0);
    PlayLooped(&device, u"bling.WAV", 0.5f, 0);
    EXPECT_EQ(log.lines.size(), 1u); // the missing sound
    ASSERT_EQ(device.names.size(), 1u);
    // Compares the end only, without regard to case, since the name was asked for in another
    // spelling and may carry a folder in front.
    EXPECT_TRUE(EndsWithNoCase(WidenString(device.names[0].c_str()), u"Bling.wav"));
    EXPECT_TRUE(device.looping);
    EXPECT_TRUE(device.streamOpen);

    DS8Audio plain;
    PlayLooped(&plain, u"Bling.wav", 1.0f, 0);
    EXPECT_TRUE(plain.cache.empty()); // nothing is heard
    EXPECT_EQ(plain.GetListener(), plain.listenerInterface);
    AudioDevice& asDevice = plain;
    // Set through the AudioDevice interface and read from the device itself: both must lead to the
    // same listener.
    asDevice.GetListener()->SetListenerPosition(Vec3{1.0f, 2.0f, 3.0f});
    EXPECT_EQ(plain.GetListenerPosition().y, 2.0f);
}
