/*
 * Checks decoding, looping, seeking and damaged input of OggStream against tones that EncodeTone
 * makes on the spot. Each test writes its files through the folder fixture, opens them by name and
 * drains them with ReadAll, so the expected sizes follow from the frame count, the channels and
 * two bytes per sample. One test repeats the reading through a file cache to compare memory
 * streams with files.
 */
#include "core/audio/OggStream.h"

#include "core/files/FileCacheProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/OggTone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class OggStreamTest : public FolderFixture {
protected:
    // Reads until the stream gives nothing (at most `limit` bytes).
    static std::vector<std::int16_t> ReadAll(OggStream& stream, std::size_t limit) {
        std::vector<std::int16_t> samples;
        std::vector<std::int16_t> chunk(2048);
        // The limit is compared before a read, so a stream that never ends stops here, with up to
        // one 4096-byte chunk more than the limit.
        while (samples.size() * 2 < limit) {
            const std::int32_t got = stream.Read(chunk.data(), 4096);
            EXPECT_GE(got, 0);
            if (got <= 0) {
                break;
            }
            // Read counts bytes and the vector holds 16-bit samples, hence the half.
            samples.insert(samples.end(), chunk.begin(), chunk.begin() + got / 2);
        }
        return samples;
    }
    static int Peak(const std::vector<std::int16_t>& samples) {
        int peak = 0;
        for (std::int16_t s : samples) {
            peak = std::max(peak, std::abs(int(s)));
        }
        return peak;
    }
};

} // namespace

TEST_F(OggStreamTest, ATinyFileDecodesToItsFormatAndPlaysOnce) {
    const std::string bytes = EncodeTone(1, 22050, 4410, 0.5f);
    ASSERT_GT(bytes.size(), 100u);
    folder.Write("Audio/Tone.ogg", bytes);
    // The slash and the case differ from the written name on purpose: the lookup has to accept
    // both.
    OggStream stream(u"Audio\\TONE.OGG");
    EXPECT_EQ(stream.format.wFormatTag, dsound::WAVE_FORMAT_PCM);
    EXPECT_EQ(stream.format.nChannels, 1);
    EXPECT_EQ(stream.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(stream.format.wBitsPerSample, 16);
    EXPECT_EQ(stream.format.nBlockAlign, 2);
    EXPECT_EQ(stream.format.nAvgBytesPerSec, 44100u);
    // 4410 mono frames of two bytes make 8820 bytes, and 4410 / 22050 gives the 0.2 seconds below.
    EXPECT_EQ(stream.dataBytes, 8820u);
    EXPECT_NEAR(stream.Length(), 0.2f, 0.001f);

    const std::vector<std::int16_t> once = ReadAll(stream, 1 << 20);
    EXPECT_EQ(once.size(), 4410u);
    // Half of full scale is 0.5 * 32768 = 16384. Vorbis is lossy, so the peak is only near it.
    EXPECT_NEAR(Peak(once), 16384, 3000);
    EXPECT_TRUE(stream.ended);

    // Loop count 0 after the end: zeros, the ended flag.
    OggStream zero(u"Audio\\Tone.ogg");
    zero.SetLoopCount(0);
    ReadAll(zero, 1 << 20);
    // Filled with 7 so that the zeros checked below must have been written by Read, although it
    // returns 0.
    std::vector<std::int16_t> after(64, 7);
    EXPECT_EQ(zero.Read(after.data(), 128), 0);
    EXPECT_TRUE(zero.ended);
    EXPECT_EQ(Peak(after), 0);

    // Forever: the reads go on past the end.
    OggStream looping(u"Audio\\Tone.ogg");
    looping.SetLoopCount(-1);
    // 3 * 8820 bytes are three passes over the tone, 13230 samples.
    EXPECT_GE(ReadAll(looping, 3 * 8820).size(), 3u * 4410);
    EXPECT_FALSE(looping.ended);
    looping.SeekTime(0.1f);
    EXPECT_NEAR(looping.TellTime(), 0.1f, 0.01f);
}

TEST_F(OggStreamTest, MemoryStreamsSeekTheSameAsFiles) {
    folder.Write("Stereo.ogg", EncodeTone(2, 44100, 8000, 0.25f));
    OggStream fromFile(u"Stereo.ogg");
    const std::vector<std::int16_t> expected = ReadAll(fromFile, 1 << 20);
    // 8000 stereo frames give 16000 samples. This has to stop the test before the cache goes into
    // the global provider list, since a return after that would leave it there.
    ASSERT_EQ(expected.size(), 16000u);

    // The file cache hands out memory streams, which move relative to where they are.
    auto* cache = new FileCacheProvider(u"*.ogg");
    FileProviders.insert(FileProviders.begin(), cache);
    {
        // The inner scope closes the stream before its cache is removed and deleted. The checks
        // inside are EXPECTs, so a failure still reaches that clean-up.
        OggStream fromMemory(u"Stereo.ogg");
        EXPECT_EQ(fromMemory.format.nChannels, 2);
        EXPECT_EQ(fromMemory.dataBytes, fromFile.dataBytes);
        EXPECT_EQ(ReadAll(fromMemory, 1 << 20), expected);
    }
    FileProviders.erase(FileProviders.begin());
    delete cache;
}

TEST_F(OggStreamTest, DamagedFilesAreLoggedOrEndWithoutHarm) {
    const std::string good = EncodeTone(1, 22050, 22050, 0.5f);
    std::string flipped = good;
    // The first half stays as encoded. From there every seventh byte changes, since an XOR with a
    // nonzero value never gives the same byte back.
    for (std::size_t i = flipped.size() / 2; i < flipped.size(); i += 7) {
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    }
    // "OggS" is the mark that starts an Ogg page, so this file passes a check of its first four
    // bytes and has to be refused later.
    folder.Write("Garbage.ogg", "OggS" + std::string(3000, '\x11'));
    folder.Write("Empty.ogg", "");
    folder.Write("Half.ogg", good.substr(0, good.size() / 2));
    folder.Write("Flipped.ogg", flipped);

    for (const char16_t* name : {u"Garbage.ogg", u"Empty.ogg", u"Missing.ogg"}) {
        SCOPED_TRACE(NarrowString(name).get());
        LogCapture log;
        OggStream stream(name);
        EXPECT_TRUE(log.Contains(Format("OGGLOADER: %s is not a valid OGG file", WString(name))));
        EXPECT_EQ(stream.format.nSamplesPerSec, 0u);
        // Endless looping over a stream without data must still return 0 from Read and not spin.
        stream.SetLoopCount(-1);
        char buffer[64];
        EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0);
        EXPECT_EQ(stream.Length(), 0.0f);
    }
    for (const char16_t* name : {u"Half.ogg", u"Flipped.ogg"}) {
        SCOPED_TRACE(NarrowString(name).get());
        OggStream stream(name);
        stream.SetLoopCount(1);
        const std::vector<std::int16_t> samples = ReadAll(stream, 1 << 20);
        // What damaged audio decodes to is left open. The reads must end, with no more than the
        // 22050 samples of the whole tone plus a margin.
        EXPECT_LE(samples.size(), 22050u + 4096u);
    }
}
