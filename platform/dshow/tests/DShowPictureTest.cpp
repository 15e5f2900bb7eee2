// The picture half of the filter graph, on clips the clip writer makes in the test.

#include "platform/dshow/DShow.h"
#include "platform/dshow/DShowTesting.h"
#include "platform/dshow/tests/ClipFile.h"
#include "platform/dshow/tests/ToneFile.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

using namespace dshow;
using dshow::testing::ClipSpec;

namespace {

using Clock = std::chrono::steady_clock;

// Turns each byte into one UTF-16 unit without decoding UTF-8, so it suits ASCII paths such as the
// ones these tests build.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The expected pixels for byte-by-byte comparison, with rows packed at width * 4: a 64 x 48
// picture is 12288 bytes.
std::vector<std::uint8_t> TestPicture(int width, int height, int number) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    dshow::testing::DrawTestPicture(pixels.data(), width * 4, width, height, number);
    return pixels;
}

// A graph with its interfaces released at the end.
struct Graph {
    // Each successful QueryInterface takes a reference that the destructor gives back. The picture
    // interfaces are left to AskPictures, because whether the graph has them depends on the
    // rendered file.
    Graph() {
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&builder)),
                  S_OK);
        builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        builder->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
        builder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    }
    // Pointers that were never obtained are still null and are skipped. The builder goes last, and
    // its count of 0 proves that no reference to the graph is left over.
    ~Graph() {
        for (IUnknown* object :
             std::initializer_list<IUnknown*>{frames, video, window, seeking, events, control}) {
            if (object != nullptr) {
                object->Release();
            }
        }
        EXPECT_EQ(builder->Release(), 0u);
    }
    HRESULT Render(const std::string& path) { return builder->RenderFile(Widen(path).c_str(), nullptr); }
    // Asks for the picture interfaces; false when the graph refuses any.
    bool AskPictures() {
        // The chain stops at the first refusal, so the later pointers stay null and the destructor
        // still releases just what was handed out.
        return builder->QueryInterface(IID_IMovieFrames, reinterpret_cast<void**>(&frames)) == S_OK &&
               builder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)) == S_OK &&
               builder->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video)) == S_OK;
    }
    // Waits (at most 10 s) for the end.
    HRESULT WaitForEnd() {
        LONG code = 0;
        HRESULT result = E_ABORT;
        // WaitForCompletion gives E_ABORT when its 100 ms run out, which means ask again; another
        // result ends the loop. After 100 rounds E_ABORT itself is returned, so callers that
        // expect S_OK fail instead of hanging.
        for (int i = 0; i < 100 && result == E_ABORT; ++i) {
            result = events->WaitForCompletion(100, &code);
        }
        return result;
    }
    // Waits (at most 5 s) for a due frame.
    bool WaitForFrame(MovieFrameInfo& info) {
        // 1000 tries with 5 ms between them. A result other than S_OK counts as "not yet", so a
        // lasting error also shows up as false after the full wait.
        for (int i = 0; i < 1000; ++i) {
            if (frames->GetDueFrame(&info) == S_OK) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    IGraphBuilder* builder = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    IVideoWindow* window = nullptr;
    IBasicVideo* video = nullptr;
    IMovieFrames* frames = nullptr;
};

// Gives each test its own temporary folder and, at the end, puts back the frame hook and the sound
// capture, which outlive a single graph.
class DShowPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kx-dshow-picture-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early. The hook may then still refer to locals that
        // are gone, so it is cleared here too.
        dshow::testing::SetFrameHook({});
        dshow::testing::StopCapture();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The lossless clip: 64 x 48, 25 fps, 2 s, with or without sound.
    std::string LosslessClip(const std::string& name, bool withSound, double seconds = 2.0,
                             double soundSeconds = 0.0) {
        // Container and video encoder stay at the ClipSpec defaults, Matroska and FFV1, which keep
        // each pixel exact. A soundSeconds of 0 makes the sound as long as the pictures.
        ClipSpec spec;
        spec.seconds = seconds;
        spec.audioEncoder = withSound ? "pcm_s16le" : nullptr;
        spec.audioSeconds = soundSeconds;
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(dshow::testing::WriteClip(path, spec));
        return path;
    }

    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read at once.
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }

    std::string folder;
};

// A PNG of 8 x 8 grey pixels, made by hand.
std::string TinyPng() {
    // PNG stores its numbers most significant byte first.
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    // The length counts the body alone, while the checksum covers type and body; a decoder that
    // checks either would refuse the picture if the two were mixed up.
    auto chunk = [&](const std::string& type, const std::string& body) {
        const std::string typed = type + body;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
        return u32(static_cast<std::uint32_t>(body.size())) + typed + u32(crc);
    };
    // Each row starts with a filter byte, 0 for none, followed by 8 grey samples: 9 bytes a row,
    // 72 in all.
    std::string raw;
    for (int y = 0; y < 8; ++y) {
        raw += '\0' + std::string(8, '\x80');
    }
    // compressBound gives the worst case. compress then lowers packedSize to the bytes really
    // used, and just those go into the IDAT chunk.
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    // After width and height come bit depth 8, colour type 0 (grey), and zeros for compression,
    // filter and no interlacing: 13 bytes.
    const std::string header = u32(8) + u32(8) + std::string{'\x08', '\x00', '\x00', '\x00', '\x00'};
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) +
           chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize)) +
           chunk("IEND", "");
}

// An ID3v2.3 tag holding the picture as the front cover.
std::string CoverTag(const std::string& png) {
    // The text holds NULs, so its length is given: 1 byte for the encoding, 10 for the type name
    // with its NUL, 1 for "front cover" and 1 for the empty description, 13 in all.
    const std::string body = std::string("\0image/png\0\x03\0", 13) + png;
    const auto size = static_cast<std::uint32_t>(body.size());
    // In version 2.3 a frame's size is a plain 32-bit number, without the 10-byte frame header.
    // The two zero bytes after it are the flags.
    const std::string frame = "APIC" + std::string{char(size >> 24),
                                                   char(size >> 16 & 0xFF),
                                                   char(size >> 8 & 0xFF),
                                                   char(size & 0xFF),
                                                   '\0',
                                                   '\0'} +
                              body;
    // The tag's own size, unlike the frame's, uses 7 bits a byte so that it cannot look like an
    // MPEG sync. A size of 200 becomes 0, 0, 1, 72.
    const auto total = static_cast<std::uint32_t>(frame.size());
    return std::string("ID3\x03\0\0", 6) +
           std::string{char(total >> 21 & 0x7F), char(total >> 14 & 0x7F), char(total >> 7 & 0x7F),
                       char(total & 0x7F)} +
           frame;
}

} // namespace

TEST_F(DShowPictureTest, ALosslessClipGivesEveryFrameAsEncodedThroughTheHook) {
    for (const bool withSound : {false, true}) {
        SCOPED_TRACE(withSound ? "with sound" : "without sound");
        const std::string path = LosslessClip(withSound ? "Sound.mkv" : "Silent.mkv", withSound);
        // The hook takes this lock so that it may run on a thread other than the test's. The
        // checks below read without it, after the graph is gone and the hook cleared.
        std::mutex mutex;
        std::vector<dshow::testing::FrameView> views;
        std::vector<std::vector<std::uint8_t>> pixels;
        dshow::testing::SetFrameHook([&](const dshow::testing::FrameView& frame) {
            std::lock_guard<std::mutex> guard(mutex);
            views.push_back(frame);
            // The pixels are copied during the call, and the checks use these copies instead of
            // the pointer kept in the view.
            pixels.emplace_back(frame.pixels, frame.pixels + std::size_t(frame.pitch) * frame.height);
        });
        {
            Graph graph;
            ASSERT_EQ(graph.Render(path), S_OK);
            ASSERT_TRUE(graph.AskPictures());
            ASSERT_EQ(graph.control->Run(), S_OK);
            EXPECT_EQ(graph.WaitForEnd(), S_OK);
            graph.control->Stop();
        }
        // The hook refers to this round's locals, so it has to go before they do.
        dshow::testing::SetFrameHook({});
        // 2 s at 25 fps; a dropped or repeated frame changes the count or the numbers below.
        ASSERT_EQ(views.size(), 50u);
        for (std::size_t i = 0; i < views.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(views[i].number, int(i));
            // Times are in units of 100 ns, so one frame at 25 fps is 10000000 / 25 = 400000.
            EXPECT_EQ(views[i].time, std::int64_t(i) * 400000);
            ASSERT_EQ(views[i].width, 64);
            ASSERT_EQ(views[i].height, 48);
            ASSERT_EQ(views[i].pitch, 256);
            // Compared as a bool so that a mismatch does not print thousands of bytes.
            EXPECT_TRUE(pixels[i] == TestPicture(64, 48, int(i)));
        }
    }
}

TEST_F(DShowPictureTest, PlayedFramesFollowTheClockAndCopyIntoALockedRectangle) {
    for (const bool withSound : {false, true}) {
        SCOPED_TRACE(withSound ? "with sound" : "without sound");
        const std::string path = LosslessClip(withSound ? "Sound.mkv" : "Silent.mkv", withSound);
        Graph graph;
        ASSERT_EQ(graph.Render(path), S_OK);
        ASSERT_TRUE(graph.AskPictures());
        dshow::testing::StartCapture(1 << 24);
        // The clock: the sound the output took, or the time since Run (which returns once the first
        // picture is cued).
        ASSERT_EQ(graph.control->Run(), S_OK);
        const Clock::time_point start = Clock::now();
        const auto reference = [&] {
            if (withSound) {
                // One second is 44100 samples of two channels with two bytes each, 176400 bytes.
                return double(dshow::testing::CapturedBytes().size()) / (44100.0 * 4.0);
            }
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        int last = -1;
        // Until the clock has run 1.2 s, however slowly a loaded machine lets the sound play.
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (reference() < 1.2 && Clock::now() < limit) {
            // The clock moves on while GetDueFrame runs, so it is read on both sides: the later
            // reading limits how early a frame may be, the earlier one how late.
            const double before = reference();
            MovieFrameInfo info;
            const HRESULT due = graph.frames->GetDueFrame(&info);
            const double after = reference();
            if (due == S_OK) {
                const double time = info.number / 25.0;
                // The same frame may come up again, since polling every 7 ms is quicker than the
                // 40 ms a frame lasts, but the number must not go back.
                EXPECT_GE(info.number, last);
                EXPECT_EQ(info.time, LONGLONG(info.number) * 400000);
                EXPECT_LE(time, after + 0.01) << info.number;
                // Never ahead of the clock; behind it by a few frames at most, when a loaded machine
                // slows the decoder.
                EXPECT_GE(time, before - 0.25) << info.number;
                last = info.number;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        // At 1.2 s frame 30 is due, and the 0.25 s of slack above is about six frames, so 20
        // leaves some room. It also fails when no frame ever came, as last starts at -1.
        EXPECT_GE(last, 20);

        // A copy by pitch into a wider buffer, and into a smaller one: never past either side.
        std::vector<std::uint32_t> wide(80 * 50, 0xDEADBEEFu);
        // The copy may take a later frame than the loop last saw, so the expected picture is made
        // from the number this call reports.
        MovieFrameInfo info;
        ASSERT_EQ(graph.frames->CopyDueFrame(wide.data(), 80 * 4, 80, 50, &info), S_OK);
        const std::vector<std::uint8_t> expected = TestPicture(64, 48, info.number);
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 80; ++x) {
                const std::uint32_t pixel = wide[std::size_t(y) * 80 + x];
                if (x < 64 && y < 48) {
                    std::uint32_t want = 0;
                    // Four bytes are copied into an integer, which compares whole pixels without
                    // casting the byte buffer.
                    std::memcpy(&want, &expected[(std::size_t(y) * 64 + x) * 4], 4);
                    ASSERT_EQ(pixel, want) << x << ", " << y;
                } else {
                    ASSERT_EQ(pixel, 0xDEADBEEFu) << x << ", " << y;
                }
            }
        }
        // The buffer has 20 x 11 pixels but the call is told 16 x 10, so four columns and one row
        // serve as a guard that must keep the fill value.
        std::vector<std::uint32_t> small(20 * 11, 0xDEADBEEFu);
        ASSERT_EQ(graph.frames->CopyDueFrame(small.data(), 20 * 4, 16, 10, &info), S_OK);
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 20; ++x) {
                // Checks which pixels were written, not what they hold: inside 16 x 10 the fill
                // must be gone, outside it must remain.
                EXPECT_EQ(small[std::size_t(y) * 20 + x] == 0xDEADBEEFu, x >= 16 || y >= 10)
                    << x << ", " << y;
            }
        }
        graph.control->Stop();
        dshow::testing::StopCapture();
    }
}

TEST_F(DShowPictureTest, ASeekToOneSecondShowsFrame25Next) {
    // Key frames are asked for at 0, 12 and 24, so frame 25 depends on an earlier picture, and a
    // seek that stopped at the key frame would show the wrong number.
    ClipSpec coded;
    coded.videoEncoder = "mpeg4";
    coded.container = "avi";
    coded.width = 160;
    coded.height = 96;
    coded.keyFrameInterval = 12;
    ASSERT_TRUE(dshow::testing::WriteClip(folder + "/Coded.avi", coded));
    struct Case {
        const char* file;
        bool run;
    };
    const std::string lossless = LosslessClip("Lossless.mkv", true);
    for (const Case& c :
         {Case{"Coded.avi", false}, Case{"Lossless.mkv", false}, Case{"Lossless.mkv", true}}) {
        SCOPED_TRACE(std::string(c.file) + (c.run ? " running" : " stopped"));
        Graph graph;
        ASSERT_EQ(graph.Render(folder + "/" + c.file), S_OK);
        ASSERT_TRUE(graph.AskPictures());
        MovieFrameInfo info;
        // Nothing has been run yet: the first picture has to be due from rendering alone.
        ASSERT_TRUE(graph.WaitForFrame(info));
        EXPECT_EQ(info.number, 0);
        if (c.run) {
            ASSERT_EQ(graph.control->Run(), S_OK);
            // Lets playback get going, so that the seek starts with frames already in progress
            // instead of from the untouched start.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(graph.control->Pause(), S_OK);
        }
        // 1 s in units of 100 ns, which at 25 fps is frame 25. The stop position is left as it
        // was.
        LONGLONG position = 10000000;
        ASSERT_EQ(graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning),
                  S_OK);
        // WaitForFrame returns the first frame that is due, so one left over from before the seek
        // would fail the next check.
        ASSERT_TRUE(graph.WaitForFrame(info));
        EXPECT_EQ(info.number, 25);
        EXPECT_EQ(info.time, 10000000);
        std::vector<std::uint32_t> copy(std::size_t(info.width) * info.height);
        ASSERT_EQ(graph.frames->CopyDueFrame(copy.data(), info.width * 4, info.width, info.height, &info),
                  S_OK);
        // Size kept apart from info, which the copy call filled in again.
        const int width = info.width;
        const int height = info.height;
        // The coded clip is lossy, so its pixels cannot be compared exactly; reading the number
        // blocks works for both clips and shows that the pixels match the reported number.
        EXPECT_EQ(dshow::testing::ReadTestPictureNumber([&](double u, double v) {
                      // The top byte of a pixel is unused and masked off. Both u and v stay below
                      // 1, so the index stays inside the copy.
                      return copy[std::size_t(v * height) * width + std::size_t(u * width)] & 0xFFFFFFu;
                  }),
                  25);
    }
}

TEST_F(DShowPictureTest, TheEndComesOnceTheLaterOfSoundAndPictureHasEndedAndTheLastFrameStays) {
    // The pictures last 1 s in each case, so end is the larger of 1.0 and soundSeconds.
    struct Case {
        const char* name;
        bool sound;
        double soundSeconds;
        double end;
    };
    const Case cases[] = {
        {"PictureOnly.mkv", false, 0.0, 1.0},
        {"SoundShorter.mkv", true, 0.4, 1.0},
        {"SoundLonger.mkv", true, 1.6, 1.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = LosslessClip(c.name, c.sound, 1.0, c.soundSeconds);
        Graph graph;
        ASSERT_EQ(graph.Render(path), S_OK);
        ASSERT_TRUE(graph.AskPictures());
        const auto start = Clock::now();
        ASSERT_EQ(graph.control->Run(), S_OK);
        ASSERT_EQ(graph.WaitForEnd(), S_OK);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        // Just a lower limit with 50 ms of slack: ending early would cut the longer stream, while
        // ending late may simply be a busy machine.
        EXPECT_GE(took, c.end - 0.05);
        MovieFrameInfo info;
        ASSERT_EQ(graph.frames->GetDueFrame(&info), S_OK);
        // 1 s at 25 fps is frames 0 to 24. With no frame after it, the time to the next is 0.
        EXPECT_EQ(info.number, 24);
        EXPECT_EQ(info.timeToNext, 0);
        graph.control->Stop();
    }
}

TEST_F(DShowPictureTest, TheVideoWindowAndTheDestinationKeepWhatTheyAreGiven) {
    Graph graph;
    ASSERT_EQ(graph.Render(LosslessClip("Clip.mkv", false)), S_OK);
    ASSERT_TRUE(graph.AskPictures());
    LONG width = 0;
    LONG height = 0;
    ASSERT_EQ(graph.video->GetVideoSize(&width, &height), S_OK);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // Starting at -1 shows up an output that the call leaves unset, since 0 is an expected value
    // here.
    LONG l = -1, t = -1, w = -1, h = -1;
    ASSERT_EQ(graph.video->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    // Before a window position is given, the destination is the size of the picture.
    EXPECT_EQ((std::array<LONG, 4>{l, t, w, h}), (std::array<LONG, 4>{0, 0, 64, 48}));

    // The owner is an arbitrary value that just has to come back from get_Owner unchanged.
    EXPECT_EQ(graph.window->put_Owner(1234), S_OK);
    EXPECT_EQ(graph.window->put_WindowStyle(0x46000000), S_OK);
    EXPECT_EQ(graph.window->SetWindowPosition(0, 0, 1024, 768), S_OK);
    // Width and height are set one by one after SetWindowPosition, and the position must stay at
    // 0, 0 while 1024 x 768 becomes 800 x 600.
    EXPECT_EQ(graph.window->put_Width(800), S_OK);
    EXPECT_EQ(graph.window->put_Height(600), S_OK);
    OAHWND owner = 0;
    LONG style = 0;
    graph.window->get_Owner(&owner);
    graph.window->get_WindowStyle(&style);
    EXPECT_EQ(owner, 1234);
    EXPECT_EQ(style, 0x46000000);
    ASSERT_EQ(graph.window->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::array<LONG, 4>{l, t, w, h}), (std::array<LONG, 4>{0, 0, 800, 600}));
    // The default destination is the whole window.
    ASSERT_EQ(graph.video->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::array<LONG, 4>{l, t, w, h}), (std::array<LONG, 4>{0, 0, 800, 600}));
    EXPECT_EQ(graph.video->SetDestinationPosition(0, 75, 800, 450), S_OK);
    // A width of 0 is refused, and the read that follows shows that the rectangle set before it is
    // still in force.
    EXPECT_EQ(graph.video->SetDestinationPosition(0, 0, 0, 450), E_INVALIDARG);
    ASSERT_EQ(graph.video->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::array<LONG, 4>{l, t, w, h}), (std::array<LONG, 4>{0, 75, 800, 450}));
    EXPECT_EQ(graph.video->SetDefaultDestinationPosition(), S_OK);
    ASSERT_EQ(graph.video->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ(w, 800);
}

TEST_F(DShowPictureTest, SoundOnlyFilesAndMp3sWithACoverHaveNoPicture) {
    ASSERT_TRUE(
        dshow::testing::WriteToneFile(folder + "/Tone.mp3", "mp3", "libmp3lame", 44100, 2, 0.3, 440.0, 0.5));
    // The tag goes in front of the same MP3 data. FFmpeg lists such a cover as a video stream, so
    // the graph has to tell it from a real film picture.
    Write("Cover.mp3", CoverTag(TinyPng()) + Read(folder + "/Tone.mp3"));
    for (const char* name : {"Tone.mp3", "Cover.mp3"}) {
        SCOPED_TRACE(name);
        Graph graph;
        ASSERT_EQ(graph.Render(folder + "/" + name), S_OK);
        // Starts as a non-null value so the check below can tell that a refused query really
        // cleared it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(graph.builder->QueryInterface(IID_IVideoWindow, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(graph.builder->QueryInterface(IID_IBasicVideo, &out), E_NOINTERFACE);
        EXPECT_EQ(graph.builder->QueryInterface(IID_IMovieFrames, &out), E_NOINTERFACE);
        dshow::testing::StartCapture(1 << 22);
        ASSERT_EQ(graph.control->Run(), S_OK);
        EXPECT_EQ(graph.WaitForEnd(), S_OK);
        graph.control->Stop();
        // Silence would be zero bytes, so counting the others shows that the tone was played. 0.3
        // s of 16-bit stereo is about 52900 bytes, far above the limit.
        std::size_t heard = 0;
        for (std::uint8_t b : dshow::testing::CapturedBytes()) {
            heard += b != 0 ? 1 : 0;
        }
        EXPECT_GT(heard, 1000u);
        dshow::testing::StopCapture();
    }
}

TEST_F(DShowPictureTest, BadPicturesFailOrPlayWithoutACrash) {
    // One 16 x 16 picture in 4:2:0, 1.5 bytes a pixel or 384 bytes, much less than the 100000 x
    // 100000 header promises.
    const std::string frame(std::size_t(16) * 16 * 3 / 2, '\x50');
    Write("Zero.y4m", "YUV4MPEG2 W0 H0 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + frame);
    Write("Huge.y4m", "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + frame);
    ClipSpec coded;
    coded.videoEncoder = "mpeg4";
    coded.container = "avi";
    ASSERT_TRUE(dshow::testing::WriteClip(folder + "/Coded.avi", coded));
    const std::string lossless = Read(LosslessClip("Whole.mkv", true));
    const std::string codedBytes = Read(folder + "/Coded.avi");
    // Cutting at half keeps the headers and some frames but loses the end of the file; Head.avi
    // keeps no more than the first 600 bytes.
    Write("CutLossless.mkv", lossless.substr(0, lossless.size() / 2));
    Write("CutCoded.avi", codedBytes.substr(0, codedBytes.size() / 2));
    Write("Head.avi", codedBytes.substr(0, 600));
    for (const char* name : {"Zero.y4m", "Huge.y4m", "CutLossless.mkv", "CutCoded.avi", "Head.avi"}) {
        SCOPED_TRACE(name);
        Graph graph;
        const HRESULT rendered = graph.Render(folder + "/" + name);
        const std::string which = name;
        // The two impossible sizes must be refused while rendering. The cut files may either fail
        // there or play what they have.
        if (which == "Zero.y4m" || which == "Huge.y4m") {
            EXPECT_TRUE(FAILED(rendered));
        }
        if (FAILED(rendered)) {
            continue;
        }
        // The answer is ignored because a cut file may offer no picture; frames is then null and
        // the copy below is skipped.
        graph.AskPictures();
        ASSERT_EQ(graph.control->Run(), S_OK);
        // Data that breaks off must still lead to a normal end, not to a wait that runs out.
        EXPECT_EQ(graph.WaitForEnd(), S_OK);
        if (graph.frames != nullptr) {
            MovieFrameInfo info;
            std::vector<std::uint32_t> copy(64 * 48);
            // The result does not matter, as there may be no frame to copy. The buffer has the
            // clip's default 64 x 48 size.
            graph.frames->CopyDueFrame(copy.data(), 64 * 4, 64, 48, &info);
        }
        graph.control->Stop();
    }
}
