// The movie module on clips written in the test: the fit, the failures, skipping, playing to the end,
// and on the Direct3D 9 device over OpenGL (llvmpipe when headless) the picture in the back buffer.

#include "render/modules/Movie.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "core/tests/LogCapture.h"
#include "platform/dshow/tests/ClipFile.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The module below the film.
class BelowModule : public MLP {
public:
    BelowModule() { name = u"Below"; }
    void Activate() override { ++activations; }
    int activations = 0;
};

// The engine window of the tests: each pumping first posts the probe's message.
class ProbeWindow : public kxWindow {
public:
    // WM_USER starts the range for private messages, so this number does not clash with a system
    // message.
    static constexpr win32::UINT PROBE_MESSAGE = win32::WM_USER + 44;
    ProbeWindow() : kxWindow(u"Movie test", {0, 0, 800, 600}, 0, false) {}
    void PumpMessages() override {
        // Posted before the base pumps, so the message is handled in this same pumping and the
        // probe counts one pass for each.
        win32::PostMessageW(handle, PROBE_MESSAGE, 0, 0);
        kxWindow::PumpMessages();
    }
};

// A window-message probe, called once on each pass of playback (each pumping of the window).
class Probe : public WindowMessageHandler {
public:
    explicit Probe(std::function<void(int pass)> onPass) : pass(std::move(onPass)) {
        // The message list is filled before the handler is registered, so the probe is complete
        // from the moment it can be found.
        messages = {ProbeWindow::PROBE_MESSAGE};
        AddWindowMessageHandler(this);
    }
    // The callback refers to locals of the test, so the handler must be gone before they are.
    ~Probe() override { RemoveWindowMessageHandler(this); }
    win32::LRESULT Handle(kxWindow*, win32::UINT, win32::WPARAM, win32::LPARAM) override {
        // The number is passed on before it is raised, so the first pass is pass 0.
        pass(passes++);
        return 0;
    }

    std::function<void(int pass)> pass;
    int passes = 0;
};

// Puts the test's own window, module and command queue into the global engine and restores the old
// ones afterwards. There is no video device unless a test sets one, so films play unseen by
// default.
class MovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/kx-movie-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        window = std::make_unique<ProbeWindow>();
        ASSERT_NE(window->handle, nullptr);
        // Filled by position: the order must match the fields of Saved.
        saved = {Engine.window, Engine.video, Engine.currentModule, Engine.previousModule, TheCommandQueue};
        savedStack = Engine.moduleStack;
        Engine.window = window.get();
        Engine.video = nullptr;
        Engine.moduleStack.clear();
        Engine.currentModule = &below;
        Engine.previousModule = nullptr;
        TheCommandQueue = &queue;
        // The film is fitted to the size named here, not to the size of the window.
        ConsoleVariables.Set(u"VideoMode", u"800x600@32");
    }
    void TearDown() override {
        Engine.window = saved.window;
        Engine.video = saved.video;
        Engine.currentModule = saved.current;
        Engine.previousModule = saved.previous;
        Engine.moduleStack = savedStack;
        TheCommandQueue = saved.queue;
        ConsoleVariables.Set(u"VideoMode", u"");
        // The window is destroyed after the engine has its old one back, so the global does not
        // point at a dead window.
        window.reset();
        // With an error code, remove_all reports a failure instead of throwing, so a leftover
        // folder does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Clip(const std::string& name, double seconds, int width = 64, int height = 48) {
        dshow::testing::ClipSpec spec;
        spec.seconds = seconds;
        spec.width = width;
        spec.height = height;
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(dshow::testing::WriteClip(path, spec));
        return path;
    }

    // Pushes a film as PUSHMLP does; it plays during the push. The module stays current.
    kxMovie* Push(const std::string& path) {
        auto* movie = static_cast<kxMovie*>(MovieFactory().Create(WString(path.begin(), path.end())));
        Engine.PushMLP(movie, true);
        return movie;
    }

    // The update after playback hands control back to the module below and deletes the film.
    void ExpectHandedBack() {
        ASSERT_NE(Engine.currentModule, &below);
        Engine.currentModule->Update(0.0f);
        EXPECT_EQ(Engine.currentModule, &below);
        EXPECT_EQ(Engine.previousModule, nullptr);
        ASSERT_EQ(Engine.moduleStack.size(), 1u); // the module below stays on the stack
        EXPECT_EQ(Engine.moduleStack[0], &below);
        // Counts from the last reset, so a test with several films has to set activations back to
        // 0 before each.
        EXPECT_EQ(below.activations, 1);
    }

    struct Saved {
        Window* window;
        EngineVideo* video;
        MLP* current;
        MLP* previous;
        CommandQueue* queue;
    } saved{};
    std::vector<MLP*> savedStack;
    std::string folder;
    std::unique_ptr<ProbeWindow> window;
    BelowModule below;
    CommandQueue queue;
};

} // namespace

TEST(MovieFitTest, TheFilmFillsTheModesWidthCentredVertically) {
    struct Case {
        const char16_t* mode;
        std::int32_t width;
        std::int32_t height;
        bool fits;
        std::int32_t rect[4];
    };
    // The rectangle is left, top, width and height. For 1280 x 720 in 800 x 600 the height is 800
    // * 720 / 1280 = 450 and the top (600 - 450) / 2 = 75. A tall 480 x 640 film gets 1066, with
    // the fraction dropped, and a top of -233, so it runs over both edges.
    const Case cases[] = {
        {u"800x600@32", 1280, 720, true, {0, 75, 800, 450}},
        {u"800x600@32", 640, 480, true, {0, 0, 800, 600}},
        {u"800x600@32", 480, 640, true, {0, -233, 800, 1066}},
        {u"1024x768@32", 1280, 720, true, {0, 96, 1024, 576}},
        {u"", 1280, 720, false, {7, 7, 7, 7}},
        {u"widexhigh", 1280, 720, false, {7, 7, 7, 7}},
        {u"800x600@32", 0, 720, false, {7, 7, 7, 7}},
        {u"800x600@32", 1280, 0, false, {7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // The sevens show that a fit that fails leaves the rectangle untouched.
        std::int32_t rect[4] = {7, 7, 7, 7};
        EXPECT_EQ(FitMovieDestination(c.mode, c.width, c.height, rect), c.fits);
        EXPECT_EQ(std::vector<std::int32_t>(rect, rect + 4), std::vector<std::int32_t>(c.rect, c.rect + 4));
    }
}

TEST_F(MovieTest, EachFailureLogsReleasesTheQueueOnceAndHandsBack) {
    std::ofstream(folder + "/Text.avi") << "This is not a film.\n";
    struct Case {
        const char* name;
        std::string path;
        bool withWindow;
        const char* message;
    };
    const Case cases[] = {
        {"missing", folder + "/Missing.avi", true, "MovieFail2"},
        {"text", folder + "/Text.avi", true, "MovieFail2"},
        {"console-only", Clip("Clip.mkv", 0.5), false, "MovieFail1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The last case has a playable clip but no window, so the missing window alone makes it
        // fail.
        Engine.window = c.withWindow ? window.get() : nullptr;
        Engine.moduleStack.clear();
        Engine.currentModule = &below;
        below.activations = 0;
        // Starts at -1, as if one block were held. One release brings it to 0; a missing release
        // would leave -1 and a second one would give 1.
        queue.blockCounter = -1;
        kxMovie* movie = Push(c.path);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(queue.blockCounter, 0);
        EXPECT_EQ(movie->graph, nullptr);
        EXPECT_EQ(movie->playing, 0);
        ExpectHandedBack();
    }
}

TEST_F(MovieTest, EscapeOrEnterEndsTheFilmWithFinishedClear) {
    const std::string path = Clip("Long.mkv", 2.0);
    for (const win32::WPARAM key : {win32::VK_ESCAPE, win32::VK_RETURN}) {
        SCOPED_TRACE(key);
        Engine.moduleStack.clear();
        Engine.currentModule = &below;
        below.activations = 0;
        queue.blockCounter = -1;
        Probe probe([&](int pass) {
            // By pass 3 the film is already running, so the key interrupts playback and not the
            // start.
            if (pass == 3) {
                win32::PostMessageW(window->handle, win32::WM_KEYDOWN, key, 0);
            }
        });
        kxMovie* movie = Push(path);
        EXPECT_EQ(movie->finished, 0);
        EXPECT_EQ(movie->playing, 0);
        EXPECT_EQ(movie->graph, nullptr);
        // The key is posted in the fourth pass and has to take effect within the next two. Played
        // in full at no more than 100 ms a pass, the two seconds would need at least 20.
        EXPECT_LE(probe.passes, 6);
        EXPECT_EQ(queue.blockCounter, 0);
        ExpectHandedBack();
    }
}

TEST_F(MovieTest, AFilmPlayedToItsEndSetsFinishedAndPlaysUnseenWithoutADevice) {
    queue.blockCounter = -1;
    // The probe does nothing but count the passes.
    Probe probe([](int) {});
    kxMovie* movie = Push(Clip("Short.mkv", 0.6));
    EXPECT_EQ(movie->finished, 1);
    EXPECT_EQ(movie->playing, 0);
    // 0.6 seconds at 100 ms each make six passes at the least.
    EXPECT_GE(probe.passes, 6); // at most 100 ms a pass
    EXPECT_EQ(queue.blockCounter, 0);
    ExpectHandedBack();
}

TEST_F(MovieTest, TheBackBufferHoldsTheFrameTheClockNamesBetweenBlackBars) {
    DemoContent content;
    // The same size as the VideoMode of the fixture, so the fitted rectangle maps one to one onto
    // the back buffer.
    auto video = MakeGLDevice({800, 600});
    ASSERT_NE(video->device, nullptr);
    SpriteRenderer* savedRenderer = TheSpriteRenderer;
    auto renderer = std::make_unique<SpriteRenderer>(video.get());
    TheSpriteRenderer = renderer.get();
    Engine.video = video.get();

    const std::string path = Clip("Wide.mkv", 3.0, 160, 90);
    kxMovie* movie = nullptr;
    int checked = 0;
    int dueBefore = -1; // what the clock named when the probe ran before the last draw
    Probe probe([&](int pass) {
        // Skips the first two passes, and those where the film has no graph to ask for its clock.
        if (pass < 2 || movie == nullptr || movie->graph == nullptr) {
            return;
        }
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
        // A failed ASSERT leaves just this callback; the film plays on and the later checks still
        // run.
        ASSERT_TRUE(video->GrabScreen(pixels, width, height));
        ASSERT_EQ(width, 800);
        ASSERT_EQ(height, 600);
        auto at = [&](int x, int y) { return pixels[std::size_t(y) * 800 + x] & 0xFFFFFFu; };
        // A 160 x 90 film fills rows 75 to 524, so rows 74 and 525 are the bar rows that touch the
        // picture.
        for (int x : {0, 399, 799}) {
            for (int y : {0, 74, 525, 599}) {
                EXPECT_EQ(at(x, y), 0u) << x << ", " << y;
            }
        }
        // The test picture carries its frame number. The reader asks for places from 0 to 1, which
        // are mapped into the film's rectangle: v = 0.5 is row 75 + 225 = 300.
        const int shown = dshow::testing::ReadTestPictureNumber(
            [&](double u, double v) { return at(int(u * 800), 75 + int(v * 450)); });
        dshow::IMovieFrames* frames = nullptr;
        ASSERT_EQ(movie->graph->QueryInterface(dshow::IID_IMovieFrames, reinterpret_cast<void**>(&frames)),
                  dshow::S_OK);
        dshow::MovieFrameInfo info;
        const int dueNow = frames->GetDueFrame(&info) == dshow::S_OK ? info.number : -1;
        // QueryInterface added a reference, which has to be given back on each pass or the graph
        // would outlive the film.
        frames->Release();
        if (dueBefore >= 0) {
            // Drawn between the last probe and this one: a frame the clock named in that time, however
            // long the machine's load made it.
            EXPECT_GE(shown, dueBefore);
            EXPECT_LE(shown, dueNow);
            ++checked;
        }
        dueBefore = dueNow;
    });
    // Created here and not through Push, because the film plays during PushMLP and the probe needs
    // the pointer by then.
    movie = static_cast<kxMovie*>(MovieFactory().Create(WidenString(path.c_str())));
    Engine.PushMLP(movie, true);
    EXPECT_EQ(movie->finished, 1);
    // How many passes fit into the film depends on the machine's load; two show the rule.
    EXPECT_GE(checked, 2);
    ExpectHandedBack();

    // The globals let go before the objects behind them are destroyed, and the renderer goes
    // before the device it was made with.
    TheSpriteRenderer = savedRenderer;
    renderer.reset();
    Engine.video = nullptr;
    video.reset();
}
