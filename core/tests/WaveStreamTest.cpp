/*
 * Writes small WAV files into the fixture's folder, opens them as WaveStream objects and compares
 * format, log lines and bytes read with what the file should give. The constructor reads the
 * header, so a file must be on disk before its stream is built. One test walks a table of good and
 * broken headers. The other plays samples that equal their own index, so a value read tells which
 * position in the data it came from.
 */
#include "core/audio/WaveStream.h"

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/SoundFiles.h"

#include <gtest/gtest.h>
#include <memory>

using namespace soundfiles;

namespace {

class WaveStreamTest : public FolderFixture {};

// The messages that name the file.
int LinesNaming(const LogCapture& log, const WString& path) {
    int count = 0;
    for (const WString& line : log.lines) {
        // A line counts once, however often the path occurs in it.
        count += line.find(path) != WString::npos ? 1 : 0;
    }
    return count;
}

} // namespace

TEST_F(WaveStreamTest, HeadersAreCheckedAsTheyAreRead) {
    const std::string data = Chunk("data", Samples16({1, 2, 3, 4}));
    const std::string fmt = Chunk("fmt ", FmtBody(1, 1, 22050, 16));
    struct Case {
        const char* file;
        std::string bytes;
        const char* message; // null: accepted
        std::uint32_t dataBytes;
    };
    // A chunk before the format is skipped, as List.wav shows, but in Fact.wav one between format
    // and data means that no data is found. Cut.wav ends after 16 bytes, right behind the name of
    // its format chunk, so even that chunk's size is missing.
    const Case cases[] = {
        {"Plain.wav", Riff({fmt, data}), nullptr, 8},
        {"List.wav", Riff({Chunk("LIST", "INFOICMTtest"), fmt, data}), nullptr, 8},
        {"Fact.wav", Riff({fmt, Chunk("fact", U32(4)), data}), "%s has no data", 0},
        {"Ext.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 16, true)), data}), "%s has an invalid header",
         0},
        {"Float.wav", Riff({Chunk("fmt ", FmtBody(3, 1, 22050, 32)), data}), "%s doesn't have PCM encoding",
         0},
        {"Eight.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 11025, 8)), Chunk("data", "\x80\x80\xC0\x40")}),
         nullptr, 4},
        {"Long.wav", Riff({fmt, "data" + U32(1000000) + Samples16({5, 6})}), nullptr, 4}, // cut to the file
        {"Odd.wav", Riff({fmt, Chunk("data", std::string("\1\0\2", 3))}), nullptr, 2},    // whole frames
        {"NoChannels.wav", Riff({Chunk("fmt ", FmtBody(1, 0, 22050, 16)), data}), "%s has an invalid header",
         0},
        {"Six.wav", Riff({Chunk("fmt ", FmtBody(1, 6, 22050, 16)), data}), "%s has an invalid header", 0},
        {"Rate.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 4000000000u, 16)), data}), "%s has an invalid header",
         0},
        {"NoRate.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 0, 16)), data}), "%s has an invalid header", 0},
        {"Bits.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 24)), data}), "%s has an invalid header", 0},
        {"Cut.wav", Riff({fmt}).substr(0, 16), "%s has an invalid header", 0},
        {"Wave.wav", "RIFF" + U32(4) + "AVI LIST", "%s is not a wave file", 0},
        {"Text.wav", "hello", "%s is not an audiofile", 0},
        {"Missing.wav", "", "%s is not an audiofile", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const WString path = WidenString(c.file);
        // This file is never written, so the case covers a failed open, which gives the same
        // message as a file of plain text.
        if (std::string(c.file) != "Missing.wav") {
            folder.Write(c.file, c.bytes);
        }
        LogCapture log;
        WaveStream stream(path);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(Format(c.message, path)));
            // One failure must give one line, not a second one from a later check on the same
            // header.
            EXPECT_EQ(LinesNaming(log, path), 1);
            EXPECT_EQ(stream.format.nSamplesPerSec, 0u);
            char buffer[16];
            EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0);
            stream.SetLoopCount(-1);
            EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0); // no endless loop over no data
            EXPECT_EQ(stream.Length(), 0.0f);
        } else {
            EXPECT_EQ(LinesNaming(log, path), 0);
            EXPECT_NE(stream.format.nSamplesPerSec, 0u);
        }
        EXPECT_EQ(stream.dataBytes, c.dataBytes);
    }
    WaveStream eight(u"Eight.wav");
    EXPECT_EQ(eight.format.wBitsPerSample, 8);
    EXPECT_EQ(eight.format.nChannels, 2);
}

TEST_F(WaveStreamTest, ReadsWrapWhenLoopingAndEndAfterTheLastPass) {
    // 500 samples at 1000 Hz: 1000 bytes, half a second; sample i is i.
    std::vector<std::int16_t> samples(500);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i);
    }
    folder.Write("Count.wav", Wav16(1, 1000, samples));
    // Samples are stored low byte first; the cast turns the joined 16 bits back into a signed
    // value.
    auto sampleAt = [](const std::vector<std::uint8_t>& bytes, std::size_t i) {
        return std::int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    };

    WaveStream looping(u"Count.wav");
    ASSERT_EQ(looping.dataBytes, 1000u);
    looping.SetLoopCount(-1);
    // 0.4 s at 1000 frames a second and 2 bytes a frame is byte 800.
    looping.SeekTime(0.4f);
    EXPECT_EQ(looping.position, 800u);
    std::vector<std::uint8_t> bytes(1000);
    EXPECT_EQ(looping.Read(bytes.data(), 1000), 1000);
    EXPECT_EQ(sampleAt(bytes, 0), 400); // the last 200 bytes...
    EXPECT_EQ(sampleAt(bytes, 99), 499);
    EXPECT_EQ(sampleAt(bytes, 100), 0); // ...then the first 800
    EXPECT_EQ(sampleAt(bytes, 499), 399);
    // Buffers longer than the data are filled by several passes.
    std::vector<std::uint8_t> big(2500);
    // The read before ended at byte 800 again, so this one takes 200 bytes, two full passes of
    // 1000 and then 300. Sample 0 therefore comes back at index 100 and every 500 samples after
    // it.
    EXPECT_EQ(looping.Read(big.data(), 2500), 2500);
    EXPECT_EQ(sampleAt(big, 100), 0);
    EXPECT_EQ(sampleAt(big, 1100), 0);

    // A loop count of 1 plays once; 2 plays twice.
    for (int passes : {1, 2}) {
        SCOPED_TRACE(passes);
        WaveStream stream(u"Count.wav");
        stream.SetLoopCount(passes);
        std::int32_t total = 0;
        // Ten reads ask for 3000 bytes, more than two passes hold, so the total shows where the
        // stream stopped. The fourth read asks for bytes 900 to 1199 and so crosses the end of the
        // first pass.
        for (int i = 0; i < 10; ++i) {
            total += stream.Read(bytes.data(), 300);
        }
        EXPECT_EQ(total, 1000 * passes);
        EXPECT_TRUE(stream.ended);
    }

    WaveStream timed(u"Count.wav");
    EXPECT_EQ(timed.Length(), 0.0f); // whole seconds
    // This moves the position half a second on, which still counts as 0 in whole seconds.
    timed.Read(bytes.data(), 1000);
    EXPECT_EQ(timed.TellTime(), 0.0f);
}
