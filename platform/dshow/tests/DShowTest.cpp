/*
 * Drives a filter graph through its COM-style interfaces and judges it by return codes, completion
 * events and the audio that a capture hook records. The usual path is to write a media file into a
 * temp folder, render it, start the capture, run the graph, wait for completion and then measure
 * the loudest captured sample. Rendering has to come before Run, and the capture has to start
 * before Run so that the beginning of the sound is recorded. The fixture holds one graph with its
 * interfaces, while tests that loop over several files make a new graph for each. One test leaves
 * playback aside and checks that the file writers give repeatable output.
 */
#include "platform/dshow/DShow.h"

#include "platform/dshow/DShowTesting.h"
#include "platform/dshow/tests/ClipFile.h"
#include "platform/dshow/tests/ToneFile.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace dshow;

namespace {

// Turns each char into one UTF-16 unit without decoding, so it is right for ASCII text only, which
// the temp folder and file names here are.
std::u16string DShowTestWiden(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// One graph with its interfaces, over a fresh temp folder.
class DShowGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/kx-dshow-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // A failed ASSERT here skips the test body, but TearDown still runs, so the interface
        // pointers start as null and are checked before release.
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)), S_OK);
    }
    void TearDown() override {
        // The graph's first reference goes last, after the interfaces queried from it. Pointers
        // that SetUp never filled are skipped.
        for (IUnknown* object : std::initializer_list<IUnknown*>{audio, seeking, events, control, graph}) {
            if (object != nullptr) {
                object->Release();
            }
        }
        dshow::testing::StopCapture();
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(folder, ignored);
    }

    void WriteBytes(const std::string& name, const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when the caller renders it. Binary mode and a std::string keep zero bytes
        // intact.
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }

    // Waits (at most 10 s) for the end of the file of a graph; its event code in `code`.
    static HRESULT WaitForCompletion(IMediaEventEx* of, LONG& code) {
        // E_ABORT means that one wait of 100 ms ran out, so it is the only result that tries
        // again. Success or another error leaves the loop at once.
        HRESULT result = E_ABORT;
        for (int i = 0; i < 100 && result == E_ABORT; ++i) {
            result = of->WaitForCompletion(100, &code);
        }
        return result;
    }

    // Waits for the end of the fixture's graph.
    HRESULT WaitForEnd() {
        LONG code = 0;
        const HRESULT result = WaitForCompletion(events, code);
        // Reads as "S_OK implies EC_COMPLETE": a failed wait passes here and is left for the
        // caller to check through the returned result.
        EXPECT_EQ(result != S_OK || code == EC_COMPLETE, true);
        return result;
    }

    // Takes the bytes as little-endian 16-bit samples and returns the largest magnitude. The bytes
    // 00 C0 form 0xC000, which is -16384 and counts as 16384. Widening to int before abs lets
    // -32768 become 32768. A trailing odd byte is ignored, and an empty capture gives 0, so a peak
    // of 0 alone does not prove that sound data arrived.
    static int Peak(const std::vector<std::uint8_t>& bytes) {
        int peak = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            peak = std::max(peak, std::abs(int(std::int16_t(bytes[i] | bytes[i + 1] << 8))));
        }
        return peak;
    }

    std::string folder;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    IBasicAudio* audio = nullptr;
};

} // namespace

TEST(DShowTest, TheGraphIsMadeOnlyAsAsked) {
    // Starts as a non-null value so that the null check below proves the failed call cleared it.
    void* out = reinterpret_cast<void*>(1);
    // An interface id serves as a class id that has no class behind it.
    EXPECT_EQ(CoCreateInstance(IID_IBasicAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, graph, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(graph->QueryInterface(CLSID_FilterGraph, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(control->Run(), VFW_E_WRONG_STATE); // nothing rendered
    // Creation and the query hold one reference each, so the two releases must report 1 and then
    // 0. This also shows that both interfaces share one count and that the refused calls left no
    // reference behind.
    EXPECT_EQ(control->Release(), 1u);
    EXPECT_EQ(graph->Release(), 0u);
}

TEST_F(DShowGraphTest, EachMusicFormatPlaysToItsEndAndAgainAfterASeekToTheStart) {
    struct Case {
        const char* file;
        const char* container;
        const char* encoder;
    };
    const Case cases[] = {
        {"Tone.mp3", "mp3", "libmp3lame"},
        {"Tone.wma", "asf", "wmav2"},
        {"Tone.m4a", "ipod", "aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(dshow::testing::WriteToneFile(folder + "/" + c.file, c.container, c.encoder, 44100, 2,
                                                  0.25, 440.0, 0.5));
        // A new graph is needed per format, since a second RenderFile on the same graph is
        // refused, as checked below.
        IGraphBuilder* one = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&one)),
                  S_OK);
        IMediaControl* run = nullptr;
        IMediaEventEx* end = nullptr;
        IMediaSeeking* seek = nullptr;
        one->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run));
        one->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&end));
        one->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seek));

        // An engine path: backslashes, and a case that differs from the file's.
        std::string upper = c.file;
        // Only the file name changes case, so Tone.mp3 is asked for as TONE.MP3 while the folder
        // part stays exact. The cast to unsigned char matters because toupper is undefined for
        // negative values.
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        const std::u16string path = DShowTestWiden(folder) + u"\\" + DShowTestWiden(upper);
        ASSERT_EQ(one->RenderFile(path.c_str(), nullptr), S_OK);
        EXPECT_EQ(one->RenderFile(path.c_str(), nullptr), VFW_E_WRONG_STATE);
        dshow::testing::StartCapture(1 << 22);
        ASSERT_EQ(run->Run(), S_OK);
        LONG code = 0;
        HRESULT result = WaitForCompletion(end, code);
        ASSERT_EQ(result, S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // About a quarter second of a tone at half of full scale.
        const std::vector<std::uint8_t> played = dshow::testing::CapturedBytes();
        // The tone was written with amplitude 0.5, about 16383 of 32767. The bounds leave room on
        // both sides for lossy encoding.
        EXPECT_GT(Peak(played), 12000);
        EXPECT_LT(Peak(played), 20000);

        LONGLONG start = 0;
        ASSERT_EQ(
            seek->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
        // Seeking to 0 restarts playback without another Run. A wait of zero length must therefore
        // time out, which shows that the earlier completion no longer counts.
        EXPECT_EQ(end->WaitForCompletion(0, &code), E_ABORT);
        EXPECT_EQ(WaitForCompletion(end, code), S_OK);
        EXPECT_EQ(run->Stop(), S_OK);
        // After Stop there is nothing to wait for, so the call reports a wrong state rather than a
        // timeout.
        EXPECT_EQ(end->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
        dshow::testing::StopCapture();
        seek->Release();
        end->Release();
        run->Release();
        one->Release();
    }
}

// The content builder's sounds and film come out the same each time they are written: no random
// stream serials or ids.
TEST_F(DShowGraphTest, AFileWrittenTwiceHoldsTheSameBytes) {
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    dshow::testing::ClipSpec film; // as the intro's, smaller
    film.container = "mp4";
    film.videoEncoder = "mpeg4";
    film.audioEncoder = "aac";
    film.seconds = 0.4;
    struct Case {
        const char* file;
        std::function<bool(const std::string&)> write;
    };
    const Case cases[] = {
        {"Tone.ogg",
         [](const std::string& path) {
             return dshow::testing::WriteToneFile(path, "ogg", "libvorbis", 44100, 2, 0.25, 440.0, 0.5);
         }},
        {"Tone.mp3",
         [](const std::string& path) {
             return dshow::testing::WriteToneFile(path, "mp3", "libmp3lame", 44100, 2, 0.25, 440.0, 0.5);
         }},
        {"Film.mp4", [&film](const std::string& path) { return dshow::testing::WriteClip(path, film); }},
        {"Clip.mkv", [](const std::string& path) { return dshow::testing::WriteClip(path, {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The prefix goes in front so that both copies keep their extension, as in FirstTone.ogg
        // and SecondTone.ogg.
        const std::string first = folder + "/First" + c.file;
        const std::string second = folder + "/Second" + c.file;
        ASSERT_TRUE(c.write(first));
        ASSERT_TRUE(c.write(second));
        const std::string written = bytes(first);
        // Two unreadable or empty files would compare equal, so content is required first.
        EXPECT_FALSE(written.empty());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files.
        EXPECT_TRUE(written == bytes(second));
    }
}

TEST_F(DShowGraphTest, VolumeIsInHundredthsOfADecibelAndSilenceAtTheBottom) {
    // The accepted range is -10000 to 0, and both neighbours just outside it are refused. The read
    // that follows shows that the refused values left the volume at 0.
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
    LONG volume = 1;
    EXPECT_EQ(audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, 0);

    ASSERT_TRUE(
        dshow::testing::WriteToneFile(folder + "/Quiet.mp3", "mp3", "libmp3lame", 44100, 1, 0.2, 440.0, 0.5));
    ASSERT_EQ(graph->RenderFile(DShowTestWiden(folder + "/Quiet.mp3").c_str(), nullptr), S_OK);
    // Set before Run so that the silence covers the first samples too.
    ASSERT_EQ(audio->put_Volume(-10000), S_OK);
    EXPECT_EQ(audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, -10000);
    dshow::testing::StartCapture(1 << 22);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), S_OK);
    const std::vector<std::uint8_t> played = dshow::testing::CapturedBytes();
    // Peak returns 0 for an empty capture, so this check is what shows that samples were played,
    // and played silent.
    EXPECT_GT(played.size(), 0u);
    EXPECT_EQ(Peak(played), 0);
}

TEST_F(DShowGraphTest, BadFilesFailOrPlayNothingAndNeverReachOtherFiles) {
    const std::u16string missing = DShowTestWiden(folder + "/Missing.mp3");
    EXPECT_EQ(graph->RenderFile(missing.c_str(), nullptr), VFW_E_NOT_FOUND);
    // A failed render leaves the graph as if nothing had been rendered, so it still cannot run.
    EXPECT_EQ(control->Run(), VFW_E_WRONG_STATE);

    ASSERT_TRUE(
        dshow::testing::WriteToneFile(folder + "/other.mp3", "mp3", "libmp3lame", 44100, 1, 0.2, 440.0, 0.5));
    std::ifstream in(folder + "/other.mp3", std::ios::binary);
    // The extra parentheses stop this line from being parsed as a function declaration.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"Empty.mp3", ""},
        {"Noise.mp3", std::string(4000, '\x5A')},
        {"Half.mp3", good.substr(0, good.size() / 2)},
        // Files that name another file: neither may open it.
        {"List.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nother.mp3\n#EXT-X-ENDLIST\n"},
        {"Concat.mp3", "ffconcat version 1.0\nfile other.mp3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(c.name, c.bytes);
        IGraphBuilder* one = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&one)),
                  S_OK);
        IMediaControl* run = nullptr;
        IMediaEventEx* end = nullptr;
        one->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run));
        one->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&end));
        dshow::testing::StartCapture(1 << 22);
        const HRESULT rendered = one->RenderFile(DShowTestWiden(folder + "/" + c.name).c_str(), nullptr);
        // Refusing a damaged file and accepting it are both allowed, but an accepted one must run
        // and reach completion instead of hanging.
        if (SUCCEEDED(rendered)) {
            ASSERT_EQ(run->Run(), S_OK);
            LONG code = 0;
            EXPECT_EQ(WaitForCompletion(end, code), S_OK);
            run->Stop();
        }
        const std::string name = c.name;
        if (name == "List.mp3" || name == "Concat.mp3") {
            // Whatever the graph made of it, the tone of other.mp3 was never heard.
            EXPECT_LT(Peak(dshow::testing::CapturedBytes()), 1000);
        }
        end->Release();
        run->Release();
        one->Release();
    }
}

TEST_F(DShowGraphTest, AFileAtARateFarBelowAnyRealOneEndsWithoutHugeBuffers) {
    // A WAV body in an ".MP3": 8192 samples at 1 Hz would resample to hundreds of millions of samples.
    auto u16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    // Writes the low half first, giving the little-endian order that RIFF uses: 16 becomes the
    // bytes 10 00 00 00.
    auto u32 = [&](unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    const std::string samples(16384, '\x40');
    // The fields are a 16-byte chunk, PCM, one channel, 1 Hz, 2 bytes per second, 2 bytes per
    // sample block and 16 bits per sample. The byte rate and block size must agree with the
    // others.
    const std::string fmt = "fmt " + u32(16) + u16(1) + u16(1) + u32(1) + u32(2) + u16(2) + u16(16);
    const std::string body = "WAVE" + fmt + "data" + u32(unsigned(samples.size())) + samples;
    // The RIFF size counts what follows it: 4 for WAVE, 24 for the format chunk, 8 for the data
    // header and 16384 for the samples, 16420 in total.
    WriteBytes("Slow.mp3", "RIFF" + u32(unsigned(body.size())) + body);
    ASSERT_EQ(graph->RenderFile(DShowTestWiden(folder + "/Slow.mp3").c_str(), nullptr), S_OK);
    dshow::testing::StartCapture(1 << 22);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), S_OK);
    // The samples in the file are 0x4040, or 16448, so a peak of 0 means that none of them were
    // heard, although the graph completed normally.
    EXPECT_EQ(Peak(dshow::testing::CapturedBytes()), 0);
}
