/*
 * Plays generated MP3 files through MediaStream and looks at the DirectShow interfaces behind it,
 * because the stream's own answers can be fixed values, such as a length of 1.0e9. The first test
 * covers a stream with nothing behind it, which must still answer all calls; the others cover the
 * volume scale, the restart at the end and the way from a sound channel down to the stream.
 */
#include "core/audio/MediaStream.h"

#include "core/ResourceFactory.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/DS8Audio.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "platform/dshow/tests/ToneFile.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// DirectShow opens the path itself (not through the file providers): the tests give whole paths.
class MediaStreamTest : public FolderFixture {
protected:
    void WriteTone(const char* name, double seconds) {
        // ASSERT_TRUE returns from this helper only, which therefore must be void; the calling
        // test goes on to its own checks.
        ASSERT_TRUE(dshow::testing::WriteToneFile(folder.path + "/" + name, "mp3", "libmp3lame", 44100, 1,
                                                  seconds, 440.0, 0.5));
    }
    static dshow::LONG Volume(MediaStream& stream) {
        // The start value 1 lies outside the expected range of -10000 to 0, so a call that writes
        // nothing cannot pass for a real volume.
        dshow::LONG volume = 1;
        EXPECT_EQ(stream.audio->get_Volume(&volume), dshow::S_OK);
        return volume;
    }
};

} // namespace

TEST_F(MediaStreamTest, AFileThatCannotBeRenderedPlaysNothingWithoutAMessage) {
    folder.Write("Noise.mp3", std::string(3000, '\x5A'));
    for (const char16_t* name : {u"Missing.mp3", u"Noise.mp3"}) {
        LogCapture log;
        MediaStream stream(folder.Prefix() + name);
        EXPECT_TRUE(log.lines.empty());
        // Even without a file the format is filled in: 5512 samples of 2 bytes give 11024 bytes a
        // second.
        EXPECT_EQ(stream.format.nSamplesPerSec, 5512u);
        EXPECT_EQ(stream.format.nAvgBytesPerSec, 11024u);
        EXPECT_EQ(stream.dataBytes, 11024u);
        char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Read reports the full count although it writes nothing, so a caller that plays the
        // buffer plays what it held before.
        EXPECT_EQ(stream.Read(buffer, 8), 8);
        EXPECT_EQ(buffer[7], 8); // left as it was
        stream.SetVolume(0.5f);
        EXPECT_EQ(stream.Length(), 1.0e9f);
        EXPECT_EQ(stream.TellTime(), 0.0f);
    }
}

TEST_F(MediaStreamTest, VolumeIsSentInHundredthsOfADecibel) {
    WriteTone("Music.mp3", 0.5);
    // The different case is deliberate: the file on disk is Music.mp3.
    MediaStream stream(folder.Prefix() + u"MUSIC.MP3");
    ASSERT_NE(stream.audio, nullptr);
    struct Case {
        float volume;
        dshow::LONG expected;
    };
    // Half volume is (1 - 0.5^0.1) x -10000 = -669.67, cut towards zero.
    const Case cases[] = {{1.0f, 0}, {0.0f, -10000}, {0.5f, -669}, {2.0f, 0}, {-1.0f, -10000}};
    // Volumes outside 0 to 1 count as the nearer end, so 2 gives 0 and -1 gives -10000.
    for (const Case& c : cases) {
        stream.SetVolume(c.volume);
        EXPECT_EQ(Volume(stream), c.expected) << c.volume;
    }
}

TEST_F(MediaStreamTest, TheMusicRepeatsWhenItEnds) {
    WriteTone("Short.mp3", 0.1);
    MediaStream stream(folder.Prefix() + u"Short.mp3");
    ASSERT_NE(stream.events, nullptr);
    dshow::LONG code = 0;
    dshow::HRESULT result = dshow::E_ABORT;
    // E_ABORT means the wait timed out with the music still playing. A hundred waits of 100 ms
    // allow ten seconds for a 0.1 second file.
    for (int i = 0; i < 100 && result == dshow::E_ABORT; ++i) {
        result = stream.events->WaitForCompletion(100, &code);
    }
    ASSERT_EQ(result, dshow::S_OK);
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(stream.events->WaitForCompletion(0, &code), dshow::E_ABORT); // playing again
}

TEST_F(MediaStreamTest, AStreamedChannelPassesItsVolumeToTheMusic) {
    // The decoder list is shared by the whole program, so it is filled only if nothing has done so
    // before.
    if (SoundFactory().decoders.empty()) {
        AppendAudioDecoders(SoundFactory().decoders);
    }
    WriteTone("Theme.mp3", 0.3);
    // The program runs in its data folder: names resolve through the providers and DirectShow alike.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    DS8Audio device;
    SoundChannel* channel = Play(&device, u"Theme.mp3", false, true, false);
    ASSERT_NE(channel, nullptr);
    auto* stream = static_cast<MediaStream*>(channel->GetStream());
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(stream->audio, nullptr);
    channel->SetValue(0.5f);
    EXPECT_EQ(Volume(*stream), -669);
    EXPECT_EQ(channel->GetLength(), 1.0e9f);
    device.ReleaseChannel(channel);
    std::filesystem::current_path(previous);
}
