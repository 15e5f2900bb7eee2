/*
 * Plays a film to its end inside a module's activation, then takes the module off the engine's
 * stack. Activate calls Open, which gathers the player's interfaces, and Play, which loops over
 * window messages, drawing and waiting. The key listener and the completion event both end that
 * loop by clearing `playing`. FrameDrawer copies a due frame into a texture and presents it, so
 * the picture goes through the engine's own device. ReleaseAll sets `graph` to null, and Update
 * takes a null `graph` as the sign that the module can be deleted.
 */
#include "render/modules/Movie.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/VideoMode.h"

#include <algorithm>
#include <memory>

namespace {

// Caps one wait in the playback loop, so that window messages, and with them the skip keys, are
// looked at again after about a tenth of a second at most.
constexpr dshow::LONG MAX_WAIT_MS = 100;
// While no frame is due yet.
constexpr dshow::LONG FIRST_FRAME_WAIT_MS = 10;

template <class Interface>
void ReleaseInterface(Interface*& pointer) {
    // The pointer is taken by reference and set to null, so a second ReleaseAll, such as the
    // destructor's after Play, does nothing.
    if (pointer != nullptr) {
        pointer->Release();
        pointer = nullptr;
    }
}

// Escape or Enter ends the film; the key goes no further.
class SkipListener : public WindowMessageHandler {
public:
    explicit SkipListener(kxMovie& owner) : movie(owner) { messages = {win32::WM_KEYDOWN}; }
    win32::LRESULT Handle(kxWindow*, win32::UINT, win32::WPARAM wParam, win32::LPARAM) override {
        if (wParam == win32::VK_ESCAPE || wParam == win32::VK_RETURN) {
            // Play tests `playing` right after pumping messages, so the skip acts in the same
            // pass. `finished` becomes 0 here, while reaching the film's end sets it to 1.
            movie.playing = 0;
            movie.finished = 0;
        }
        return 0;
    }

private:
    kxMovie& movie;
};

// The dynamic texture of the film's size that each new frame is copied into, drawn over black.
class FrameDrawer {
public:
    // Both pointers are borrowed. Play destroys the drawer before it releases `frames`.
    FrameDrawer(VideoDevice* videoDevice, dshow::IMovieFrames* movieFrames)
        : device(videoDevice), frames(movieFrames) {}

    void Draw(const dshow::LONG destination[4]) {
        dshow::MovieFrameInfo info;
        // `shown` is tested as well as the number, because a first frame numbered 0 would match
        // the initial shownNumber and not be copied. An unchanged frame skips the copy and the
        // texture is drawn again.
        if (frames->GetDueFrame(&info) == dshow::S_OK && (!shown || info.number != shownNumber)) {
            Copy(info);
        }
        device->BeginScene();
        device->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0);
        if (shown && TheSpriteRenderer != nullptr) {
            // Turns left, top, width, height into edges: {0, 75, 800, 450} becomes 0, 75, 800,
            // 525.
            const FloatRect target = {float(destination[0]), float(destination[1]),
                                      float(destination[0] + destination[2]),
                                      float(destination[1] + destination[3])};
            TheSpriteRenderer->DrawSprite(texture.get(), {0.0f, 0.0f, float(width), float(height)}, target,
                                          {1.0f, 1.0f, 1.0f, 1.0f}, SpriteRenderer::solidShader);
        }
        device->EndScene();
        device->Present();
    }

    // Milliseconds until the next frame is due, at most MAX_WAIT_MS.
    dshow::LONG TimeToNext() {
        dshow::MovieFrameInfo info;
        if (frames->GetDueFrame(&info) != dshow::S_OK) {
            return FIRST_FRAME_WAIT_MS;
        }
        // Converts 100-nanosecond units to milliseconds, rounding up so that the loop does not
        // wake just before the frame is due: 166667 gives 176666 / 10000 = 17. The minimum is
        // taken in 64 bits, before the narrowing cast.
        return static_cast<dshow::LONG>(
            std::min<dshow::LONGLONG>(MAX_WAIT_MS, (info.timeToNext + 9999) / 10000));
    }

private:
    void Copy(const dshow::MovieFrameInfo& info) {
        if (info.width <= 0 || info.height <= 0) {
            return;
        }
        // The texture is kept between frames and made anew when the film's size changes. After a
        // failed creation it is null, so the next new frame tries again.
        if (texture == nullptr || width != info.width || height != info.height) {
            TextureDesc description;
            description.format = PIXEL_X8R8G8B8;
            description.width = description.textureWidth = static_cast<std::uint32_t>(info.width);
            description.height = description.textureHeight = static_cast<std::uint32_t>(info.height);
            description.mipLevels = 1;
            description.dynamic = 1;
            texture.reset(device->CreateTexture(description));
            width = info.width;
            height = info.height;
        }
        if (texture == nullptr) {
            return;
        }
        const LockedRect locked = texture->Lock({0, 0, width, height}, 0);
        if (locked.bits == nullptr) {
            return;
        }
        // The player may have moved on since `info` was read, so the number remembered is that of
        // the frame really copied.
        dshow::MovieFrameInfo copied;
        const bool done =
            frames->CopyDueFrame(locked.bits, locked.pitch, width, height, &copied) == dshow::S_OK;
        // Unlocked before the result is looked at, so a failed copy does not leave the texture
        // locked. It also leaves shownNumber alone, so the copy is tried again on the next pass.
        texture->Unlock(0);
        if (done) {
            shown = true;
            shownNumber = copied.number;
        }
    }

    VideoDevice* device;
    dshow::IMovieFrames* frames;
    std::unique_ptr<Texture> texture;
    dshow::LONG width = 0;
    dshow::LONG height = 0;
    bool shown = false;
    dshow::LONG shownNumber = 0;
};

class MovieModuleFactory : public MLPFactory {
public:
    MovieModuleFactory() : MLPFactory(u"kxMovie", false) {}
    MLP* Create(const WString& arguments) override { return new kxMovie(arguments); }
};

} // namespace

bool FitMovieDestination(const WString& videoMode, std::int32_t sourceWidth, std::int32_t sourceHeight,
                         std::int32_t outRect[4]) {
    int width = 0;
    int height = 0;
    int bits = 0;
    ParseVideoMode(videoMode, width, height, bits);
    // A film without a size keeps the player's destination: the fit would divide by its width.
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return false;
    }
    // In an 800x600 mode a 1920x1080 film gets height 800 * 1080 / 1920 = 450 and top (600 - 450)
    // / 2 = 75. A film taller in shape than the mode gets a negative top: 640x640 gives height 800
    // and top -100, cutting equal strips above and below.
    const double fitted = double(width) * double(sourceHeight) / double(sourceWidth);
    outRect[0] = 0;
    outRect[1] = static_cast<std::int32_t>((double(height) - fitted) / 2.0);
    outRect[2] = width;
    outRect[3] = static_cast<std::int32_t>(fitted);
    return true;
}

MLPFactory& MovieFactory() {
    static MovieModuleFactory factory;
    return factory;
}

kxMovie::kxMovie(const WString& arguments) : fileName(arguments) {
    name = u"kxMovie";
}

kxMovie::~kxMovie() {
    ReleaseAll();
}

void kxMovie::Update(float) {
    // A graph still held means that playback has not been torn down yet.
    if (graph != nullptr) {
        return;
    }
    auto& stack = Engine.moduleStack;
    // The module leaves the stack first, so that back() below is the module underneath it.
    stack.erase(std::remove(stack.begin(), stack.end(), static_cast<MLP*>(this)), stack.end());
    Engine.SetMLP(stack.empty() ? nullptr : stack.back(), true);
    // Nothing reads the previous module; it must not point at a deleted one.
    if (Engine.previousModule == this) {
        Engine.previousModule = nullptr;
    }
    // Must stay the last statement, since no member may be touched afterwards. It also requires
    // the module to come from new, as the factory's Create does.
    delete this;
}

void kxMovie::Activate() {
    if (Open()) {
        Play();
    }
    if (TheCommandQueue != nullptr) {
        TheCommandQueue->Release();
    }
    // The film's length must not enter the time step of the module below.
    Engine.frameTimer.Start();
}

bool kxMovie::Open() {
    using namespace dshow;
    // There is no COM to initialise; without the engine window (console-only mode) there is no player.
    const char* failure = nullptr;
    // Each step of this chain runs only when the ones before it succeeded, so `graph` is valid
    // from the second test on. The text names the step that failed.
    if (Engine.window == nullptr ||
        FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        failure = "MovieFail1";
    } else if (FAILED(graph->RenderFile(fileName.c_str(), nullptr))) {
        failure = "MovieFail2";
    } else if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl)))) {
        failure = "MovieFail3";
    } else if (FAILED(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&mediaEvents)))) {
        failure = "MovieFail4";
    } else if (FAILED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&mediaSeeking)))) {
        failure = "MovieFail5";
    } else if (FAILED(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&videoWindow)))) {
        failure = "MovieFail6";
    } else if (FAILED(graph->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&basicVideo)))) {
        failure = "MovieFail7";
    } else if (FAILED(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&basicAudio)))) {
        failure = "MovieFail8";
    }
    if (failure != nullptr) {
        LogPrintf("%S", failure);
        // Interfaces not reached are still null and are skipped, so this suits a failure at any
        // step.
        ReleaseAll();
        return false;
    }
    // Set before Play, whose loop would otherwise end at once.
    playing = 1;
    finished = 1;
    return true;
}

void kxMovie::Play() {
    using namespace dshow;
    const win32::RECT client = Engine.window->GetClientArea();
    videoWindow->put_Owner(reinterpret_cast<OAHWND>(Engine.window->GetHandle()));
    videoWindow->put_WindowStyle(
        static_cast<LONG>(win32::WS_CHILD | win32::WS_CLIPSIBLINGS | win32::WS_CLIPCHILDREN));
    // Fills the client area first; this size stays when the video mode below yields no width and
    // height.
    videoWindow->SetWindowPosition(0, 0, client.right - client.left, client.bottom - client.top);

    const WString mode = GetVarString(ConsoleVariables.Get(u"VideoMode"), u"800x600@32");
    int modeWidth = 0;
    int modeHeight = 0;
    int bits = 0;
    ParseVideoMode(mode, modeWidth, modeHeight, bits);
    LONG sourceWidth = 0;
    LONG sourceHeight = 0;
    std::int32_t fitted[4] = {};
    if (modeWidth > 0 && modeHeight > 0) {
        if (SUCCEEDED(basicVideo->GetVideoSize(&sourceWidth, &sourceHeight)) &&
            FitMovieDestination(mode, sourceWidth, sourceHeight, fitted)) {
            basicVideo->SetDestinationPosition(fitted[0], fitted[1], fitted[2], fitted[3]);
        }
        videoWindow->put_Width(modeWidth);
        videoWindow->put_Height(modeHeight);
    }

    if (FAILED(mediaControl->Run())) {
        LogPrintf("MovieFail9");
        ReleaseAll();
        return;
    }
    // The listener lives on this stack frame, so it must be removed before Play returns. It is
    // added after Run has succeeded, which is why the failure return above has nothing to undo.
    SkipListener skip(*this);
    AddWindowMessageHandler(&skip);

    // The picture goes through the device when there is one; else the film plays unseen.
    auto* device = static_cast<VideoDevice*>(Engine.video);
    IMovieFrames* frames = nullptr;
    std::unique_ptr<FrameDrawer> drawer;
    if (device != nullptr &&
        SUCCEEDED(graph->QueryInterface(IID_IMovieFrames, reinterpret_cast<void**>(&frames)))) {
        drawer = std::make_unique<FrameDrawer>(device, frames);
    }
    while (playing != 0) {
        Engine.window->PumpMessages();
        // Tested again because the messages just pumped may have skipped the film; without it one
        // more frame would be drawn and waited for.
        if (playing == 0) {
            break;
        }
        LONG wait = MAX_WAIT_MS;
        if (drawer != nullptr) {
            LONG destination[4] = {};
            // Read anew in each pass, so a destination changed during playback takes effect with
            // the next picture.
            basicVideo->GetDestinationPosition(&destination[0], &destination[1], &destination[2],
                                               &destination[3]);
            drawer->Draw(destination);
            wait = drawer->TimeToNext();
        }
        LONG code = 0;
        // This wait also paces the loop: a timeout simply starts the next pass, and a completion
        // code other than EC_COMPLETE does not end the film.
        if (mediaEvents->WaitForCompletion(wait, &code) == S_OK && code == EC_COMPLETE) {
            playing = 0;
            finished = 1;
        }
    }
    // The drawer goes before `frames`, which it uses, and the listener before playback is stopped
    // and the interfaces are released.
    drawer.reset();
    ReleaseInterface(frames);
    RemoveWindowMessageHandler(&skip);
    mediaControl->Stop();
    ReleaseAll();
}

// Releases the graph last, after the interfaces queried from it.
void kxMovie::ReleaseAll() {
    ReleaseInterface(basicAudio);
    ReleaseInterface(basicVideo);
    ReleaseInterface(videoWindow);
    ReleaseInterface(mediaSeeking);
    ReleaseInterface(mediaEvents);
    ReleaseInterface(mediaControl);
    ReleaseInterface(graph);
}
