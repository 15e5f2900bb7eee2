// The filter graph: FFmpeg reads and decodes the file's sound, which plays through an output of its own,
// and, on a worker thread with an input of its own, the file's picture, converted by libswscale.

#include "platform/dshow/DShow.h"
#include "platform/dshow/DShowTesting.h"
#include "platform/dsound8/AudioOutput.h"
#include "platform/win32/Files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dshow {

// Plays a media file along two decode paths that share one clock. RenderFile opens the file and
// its sound decoder, and Run opens an output whose callback, Fill, pulls samples through
// DecodeMore and Convert and counts them; that count is the clock until the sound ends. The first
// request for a picture interface starts a worker that opens the same path again and queues
// converted frames, which Advance takes out as the clock passes them. SetPositions moves both
// paths and raises a generation number, so that frames decoded for the old position are dropped.
// When both locks are needed, `mutex` comes before `videoMutex`, and neither is held while the
// output opens or closes.
const GUID CLSID_FilterGraph = {0x6B780001, 0x5348, 0x4F57, {0x46, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const GUID IID_IUnknown = {0x6B780000, 0x5348, 0x4F57, {0x49, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
const GUID IID_IGraphBuilder = {0x6B780002, 0x5348, 0x4F57, {0x49, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
const GUID IID_IMediaControl = {0x6B780003, 0x5348, 0x4F57, {0x49, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
const GUID IID_IMediaEventEx = {0x6B780004, 0x5348, 0x4F57, {0x49, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};
const GUID IID_IMediaSeeking = {0x6B780005, 0x5348, 0x4F57, {0x49, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};
const GUID IID_IBasicAudio = {0x6B780006, 0x5348, 0x4F57, {0x49, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}};
const GUID IID_IVideoWindow = {0x6B780007, 0x5348, 0x4F57, {0x49, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}};
const GUID IID_IBasicVideo = {0x6B780008, 0x5348, 0x4F57, {0x49, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}};
const GUID IID_IMovieFrames = {0x6B780009, 0x5348, 0x4F57, {0x49, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}};

// Comparing raw bytes works because the members (4 + 2 + 2 + 8 bytes) fill the 16 bytes without
// padding.
bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace {

// Convert resamples every sound to this rate, so the output's format is fixed and Clock can turn a
// frame count into time by dividing by it.
constexpr int OUTPUT_RATE = 44100;
constexpr int OUTPUT_CHANNELS = 2;
constexpr int IO_BUFFER_BYTES = 32768;
// How much one fill may read before it gives the output silence and goes on next time.
constexpr int MAX_PACKETS_PER_FILL = 256;
// Read failures in a row that end the file.
constexpr int MAX_READ_FAILURES = 32;
// The most output frames one decoded frame may make (about 24 s); only a rate far below any real one
// makes more, and such a frame is left out.
constexpr int MAX_FRAME_OUTPUT = 1 << 20;
// Pictures: the sides a picture may have, and how many frames the worker decodes ahead of the clock
// (as many as fit in AHEAD_BYTES, within these bounds), so that a late wake-up or a burst of sound taken
// at once finds the due frame decoded.
constexpr int MAX_PICTURE_SIDE = 4096;
// Holds even when one picture exceeds the byte budget: 4096 x 4096 takes 64 MiB, the division
// gives 0, and the clamp raises it to 2.
constexpr std::size_t MIN_FRAMES_AHEAD = 2;
// Caps small pictures: 640 x 480 takes 1228800 bytes, so 13 would fit in the budget, but 8 are
// queued.
constexpr std::size_t MAX_FRAMES_AHEAD = 8;
// The budget for queued pixels. 1280 x 720 takes 3686400 bytes a frame, so 4 frames are decoded
// ahead.
constexpr std::size_t AHEAD_BYTES = 16u << 20;
// How long Run waits for the first picture before the clock starts.
constexpr auto CUE_TIMEOUT = std::chrono::seconds(2);
// 100-ns units.
constexpr LONGLONG UNITS_PER_SECOND = 10000000;
// The same 100-ns unit as a fraction, for av_rescale_q, which converts between it and a stream's
// own time base.
const AVRational UNIT_TIME_BASE = {1, static_cast<int>(UNITS_PER_SECOND)};
// A frame whose length the file does not tell lasts this long (25 frames a second).
constexpr LONGLONG DEFAULT_FRAME_UNITS = UNITS_PER_SECOND / 25;

// One capture shared by all graphs, built on first use. Fill appends to it from the output's
// thread.
dsound::OutputCapture& TheCapture() {
    static dsound::OutputCapture capture;
    return capture;
}

// Guards TheHook, which a test sets on one thread and a starting worker copies on another.
std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

testing::FrameHook& TheHook() {
    static testing::FrameHook hook;
    return hook;
}

// FFmpeg's read callback. A short read is passed on as it is; zero bytes must become AVERROR_EOF,
// because FFmpeg does not take 0 as the end of the file.
int ReadFile(void* opaque, std::uint8_t* buffer, int size) {
    const std::size_t got =
        std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(opaque));
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

// FFmpeg's seek callback: either moves the file and returns the new position, or, for AVSEEK_SIZE,
// reports the file's length. -1 tells FFmpeg that it failed.
std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        // A size query must not move the reader, so the position is remembered here and restored
        // once the end has been measured.
        const off_t here = ftello(file);
        if (fseeko(file, 0, SEEK_END) != 0) {
            return -1;
        }
        const off_t size = ftello(file);
        fseeko(file, here, SEEK_SET);
        return size;
    }
    // AVSEEK_FORCE is a flag that FFmpeg may add to the origin; it is removed so that the
    // comparisons below see a plain SEEK_ value.
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        return -1;
    }
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) {
        return -1;
    }
    return ftello(file);
}

// A media file may name other resources (playlists, external references); none is ever opened.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// A file opened for FFmpeg through the engine's path mapping, reading nothing else.
struct MediaInput {
    // Spelled out because declaring the copy constructor, even as deleted, suppresses the implicit
    // default one. Copies are barred since two owners would close the same pointers twice.
    MediaInput() = default;
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;
    ~MediaInput() { Close(); }

    // S_OK, or the error RenderFile reports (all closed then).
    HRESULT Open(const std::u16string& path);
    void Close();

    std::FILE* file = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
};

HRESULT MediaInput::Open(const std::u16string& path) {
    file = win32::_wfopen(path.c_str(), u"rb");
    if (file == nullptr) {
        return VFW_E_NOT_FOUND;
    }
    // The buffer must come from FFmpeg's allocator, because the I/O context may free it and put a
    // larger one in its place.
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_BYTES));
    if (ioBuffer == nullptr) {
        Close();
        return E_OUTOFMEMORY;
    }
    io = avio_alloc_context(ioBuffer, IO_BUFFER_BYTES, 0, file, ReadFile, nullptr, SeekFile);
    if (io == nullptr) {
        // Ownership of the buffer passes to `io` only when the context is made, so Close would not
        // find it here.
        av_free(ioBuffer);
        Close();
        return E_OUTOFMEMORY;
    }
    format = avformat_alloc_context();
    if (format == nullptr) {
        Close();
        return E_OUTOFMEMORY;
    }
    // Set before avformat_open_input, which then reads through `io` instead of opening the name it
    // is given.
    format->pb = io;
    // Marks `io` as the caller's, so avformat_close_input leaves it for Close to free.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = RefuseOpen;
    // The name only helps the probe by its extension; the bytes come from `io`.
    std::string probeName = "media";
    const std::size_t dot = path.find_last_of(u'.');
    // Takes a dot and at most four characters after it: "song.wma" gives "media.wma", while a
    // longer tail leaves the name as "media".
    if (dot != std::u16string::npos && path.size() - dot <= 5) {
        for (std::size_t i = dot; i < path.size(); ++i) {
            // The probe name is a narrow string, so a character outside ASCII becomes an
            // underscore.
            probeName.push_back(path[i] < 0x80 ? static_cast<char>(path[i]) : '_');
        }
    }
    // Nested inputs (a playlist's entries, a concatenation's files) would open through protocols: none is
    // allowed.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // Replaces `options` with the entries it did not use, which is why the dictionary is freed
    // whether or not the call succeeds.
    const int opened = avformat_open_input(&format, probeName.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        format = nullptr; // freed by the failed call
        Close();
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    // Reads some packets to fill in stream details that the header may not give, such as sizes and
    // rates, on which the choice of streams depends.
    if (avformat_find_stream_info(format, nullptr) < 0) {
        Close();
        return VFW_E_CANNOT_RENDER;
    }
    return S_OK;
}

// Closes from the user down to the source: the format reads through `io`, and `io` reads from
// `file`. Each pointer ends up null, so a partly opened input and a second call both work.
void MediaInput::Close() {
    if (format != nullptr) {
        avformat_close_input(&format);
    }
    if (io != nullptr) {
        // Frees the buffer the context holds now, which may differ from the one Open allocated;
        // avio_context_free does not free it.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

// Tells whether the worker could show this stream: moving video with sides in range and a decoder
// in this FFmpeg build. A cover image is stored as a video stream too, so its disposition is
// checked.
bool UsablePicture(const AVStream* stream) {
    const AVCodecParameters* p = stream->codecpar;
    return p->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
           p->width >= 1 && p->width <= MAX_PICTURE_SIDE && p->height >= 1 && p->height <= MAX_PICTURE_SIDE &&
           avcodec_find_decoder(p->codec_id) != nullptr;
}

// The best usable picture stream, else the first usable one; -1 when there is none.
int FindPictureStream(AVFormatContext* format) {
    // FFmpeg's own choice knows nothing of the limits in UsablePicture and may be a cover or too
    // large, so it is checked and the streams are then searched in file order.
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && UsablePicture(format->streams[best])) {
        return best;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (UsablePicture(format->streams[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// One converted frame on its way from the worker to the caller; time and duration are in 100-ns
// units from the start.
struct Picture {
    LONG number = 0;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    std::vector<std::uint8_t> pixels; // width x height X8R8G8B8
};

// Each interface is a separate base with its own IUnknown part, so a caller's pointer differs by
// interface while all share one reference count. The private destructor leaves Release as the way
// to end the object.
class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaSeeking,
                          public IBasicAudio,
                          public IVideoWindow,
                          public IBasicVideo,
                          public IMovieFrames {
public:
    FilterGraph() = default;

    // Clears `out` first, so that every refusal leaves null. Asking for a picture interface has a
    // side effect: it starts the worker.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // IUnknown is answered with the graph builder base. A direct cast to IUnknown would be
        // ambiguous among the bases, and one fixed answer keeps the object's identity comparable.
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder) {
            *out = static_cast<IGraphBuilder*>(this);
        } else if (iid == IID_IMediaControl) {
            *out = static_cast<IMediaControl*>(this);
        } else if (iid == IID_IMediaEventEx) {
            *out = static_cast<IMediaEventEx*>(this);
        } else if (iid == IID_IMediaSeeking) {
            *out = static_cast<IMediaSeeking*>(this);
        } else if (iid == IID_IBasicAudio) {
            *out = static_cast<IBasicAudio*>(this);
        } else if (iid == IID_IVideoWindow || iid == IID_IBasicVideo || iid == IID_IMovieFrames) {
            if (!StartPictures()) {
                return E_NOINTERFACE;
            }
            if (iid == IID_IVideoWindow) {
                *out = static_cast<IVideoWindow*>(this);
            } else if (iid == IID_IBasicVideo) {
                *out = static_cast<IBasicVideo*>(this);
            } else {
                *out = static_cast<IMovieFrames*>(this);
            }
        } else {
            return E_NOINTERFACE;
        }
        // Comes after the refusals, so a failed query leaves the count as it was.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        // The count is kept in a local because the object may be gone by the return, and reading
        // the member again could see another thread's change.
        const ULONG left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT RenderFile(const WCHAR* file, const WCHAR* playList) override;

    // Works in three steps, each under its own lock: wait for the first picture, start the clock,
    // open the output. The output comes last so that its callback finds `running` set.
    HRESULT Run() override {
        // The first picture is cued before the clock runs, so that sound and picture start together.
        {
            // This lock is released before `mutex` is taken, since the order for holding both is
            // the reverse.
            std::unique_lock<std::mutex> videoLock(videoMutex);
            if (picturesStarted) {
                // A time-out is not an error: playback starts anyway and the picture follows when
                // it is decoded.
                frameReady.wait_for(videoLock, CUE_TIMEOUT, [this] { return cued || quit; });
            }
        }
        bool withSound = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (input.format == nullptr) {
                return VFW_E_WRONG_STATE;
            }
            // A second Run while playing must keep the anchor. With anchor position 0 and a call 3
            // s later, a new anchor would throw the steady clock back to 0.
            if (!running) {
                anchorSteady = std::chrono::steady_clock::now();
            }
            running = true;
            // Copied while `mutex` guards the codec. The lock must be gone before the output
            // opens, because the output's thread takes it in Fill.
            withSound = codec != nullptr;
        }
        std::lock_guard<std::mutex> outputGuard(outputMutex);
        // Pause leaves the output open, so Run after Pause reuses it; after Stop a new one is
        // opened.
        if (output == nullptr && withSound) {
            dsound::WAVEFORMATEX f{};
            f.wFormatTag = dsound::WAVE_FORMAT_PCM;
            f.nChannels = OUTPUT_CHANNELS;
            f.nSamplesPerSec = OUTPUT_RATE;
            f.wBitsPerSample = 16;
            // Two channels of 2 bytes make 4 bytes a frame, and so 176400 bytes a second.
            f.nBlockAlign = OUTPUT_CHANNELS * 2;
            f.nAvgBytesPerSec = OUTPUT_RATE * f.nBlockAlign;
            // The callback holds a bare `this` and no reference; the destructor therefore closes
            // the output before anything else.
            output = dsound::AudioOutput::Open(
                f, [this](std::uint8_t* out, std::uint32_t bytes) { Fill(out, bytes); });
        }
        return S_OK;
    }
    // The output stays open, but Fill delivers silence while `running` is false and leaves the
    // decoded samples waiting.
    HRESULT Pause() override {
        std::lock_guard<std::mutex> guard(mutex);
        // Must come before `running` is cleared, because Clock adds the elapsed time only while
        // running. With the anchor at 2 s and 1.5 s gone by, this stores 3.5 s; the other order
        // would store 2 s.
        HoldClock();
        running = false;
        // Wakes a thread in WaitForCompletion, which then returns VFW_E_WRONG_STATE.
        completion.notify_all();
        return S_OK;
    }
    // Keeps the position, so a later Run goes on from it; returning to the start takes a
    // SetPositions call.
    HRESULT Stop() override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            HoldClock();
            running = false;
            completion.notify_all();
        }
        // Closing waits for a fill in progress, which takes the graph's lock: not held here.
        std::lock_guard<std::mutex> outputGuard(outputMutex);
        output.reset();
        return S_OK;
    }

    // Loops until the file is complete, the graph stops running or the time is up, then looks at
    // the state again to choose the result.
    HRESULT WaitForCompletion(LONG timeout, LONG* eventCode) override {
        if (eventCode == nullptr) {
            return E_POINTER;
        }
        *eventCode = 0;
        std::unique_lock<std::mutex> lock(mutex);
        // Negative time-outs count as 0. INFINITE is negative as well, but the deadline is not
        // consulted for it.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
        // The picture's end is reached by the clock, which signals nothing: look again every few ms.
        while (running && !IsComplete()) {
            const auto now = std::chrono::steady_clock::now();
            if (timeout != INFINITE && now >= deadline) {
                break;
            }
            auto slice = std::chrono::milliseconds(5);
            if (timeout != INFINITE) {
                // The cast drops fractions of a millisecond, so one is added: with 0.4 ms left the
                // wait is 1 ms instead of 0, which would spin.
                slice =
                    std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                        std::chrono::milliseconds(1));
            }
            // Releases `mutex` while it waits, so that Fill can go on and finish the sound.
            completion.wait_for(lock, slice);
        }
        if (!running) {
            return VFW_E_WRONG_STATE;
        }
        if (!IsComplete()) {
            return E_ABORT;
        }
        *eventCode = EC_COMPLETE;
        return S_OK;
    }

    // Moves the sound first, then resets both forms of the clock, then hands the picture's seek to
    // the worker without waiting for it. E_FAIL speaks of the sound alone.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
        // The low two bits hold the positioning mode; other flag bits are ignored.
        if ((stopFlags & 0x3) != AM_SEEKING_NoPositioning) {
            return E_NOTIMPL;
        }
        // Returns before `current` is looked at, so it may be null in this mode.
        if ((currentFlags & 0x3) == AM_SEEKING_NoPositioning) {
            return S_OK;
        }
        if ((currentFlags & 0x3) != AM_SEEKING_AbsolutePositioning || current == nullptr || *current < 0) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(mutex);
        if (input.format == nullptr) {
            return VFW_E_WRONG_STATE;
        }
        const LONGLONG target = *current;
        // SeekTo takes microseconds: 15000000 units become 1500000. Without a sound decoder there
        // is nothing to move and the seek counts as done.
        const bool sought = codec == nullptr || SeekTo(target / 10);
        // The steady anchor and the sound base are both set, so the clock reads the target
        // whichever of them governs.
        anchorPosition = target;
        anchorSteady = std::chrono::steady_clock::now();
        soundBase = target;
        soundFrames = 0;
        // Evaluated after SeekTo, which may have reopened the file and made a new decoder or none.
        soundDone = codec == nullptr;
        {
            std::lock_guard<std::mutex> videoGuard(videoMutex);
            // The worker may be decoding a frame for the old position at this moment; the new
            // number makes it discard that frame instead of queueing it.
            ++generation;
            seekRequested = true;
            seekTarget = target;
            ahead.clear();
            // Until the worker delivers a frame for the new position, GetDueFrame and CopyDueFrame
            // answer S_FALSE.
            hasCurrent = false;
            pictureAtEnd = false;
            pictureEnd = 0;
        }
        // A worker that reached the end, or whose queue is full, is asleep and needs this to
        // notice the request.
        videoWake.notify_all();
        return sought ? S_OK : E_FAIL;
    }

    // Takes effect with the next samples Fill scales; those already handed to the output keep
    // their old level.
    HRESULT put_Volume(LONG newVolume) override {
        if (newVolume < -10000 || newVolume > 0) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(mutex);
        volume = newVolume;
        // 2000 hundredths of a decibel are a factor of 10 in amplitude: -2000 gives 0.1. The
        // formula would leave 0.00001 at -10000, so silence is set to exactly 0.
        gain = newVolume <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, newVolume / 2000.0));
        return S_OK;
    }
    HRESULT get_Volume(LONG* out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> guard(mutex);
        *out = volume;
        return S_OK;
    }

    HRESULT put_Owner(OAHWND owner) override { return Keep(windowOwner, owner); }
    HRESULT get_Owner(OAHWND* owner) override { return Give(windowOwner, owner); }
    HRESULT put_WindowStyle(LONG style) override { return Keep(windowStyle, style); }
    HRESULT get_WindowStyle(LONG* style) override { return Give(windowStyle, style); }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        std::lock_guard<std::mutex> guard(mutex);
        windowRect = {left, top, width, height};
        return S_OK;
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        return GiveRect(windowRect, left, top, width, height);
    }
    // Elements 2 and 3 of the rectangle are width and height, so these setters and
    // SetWindowPosition change the same values.
    HRESULT put_Width(LONG width) override { return Keep(windowRect[2], width); }
    HRESULT get_Width(LONG* width) override { return Give(windowRect[2], width); }
    HRESULT put_Height(LONG height) override { return Keep(windowRect[3], height); }
    HRESULT get_Height(LONG* height) override { return Give(windowRect[3], height); }

    // Read without the lock: the size is set by RenderFile, and QueryInterface hands out this
    // interface only after a picture was found.
    HRESULT GetVideoSize(LONG* width, LONG* height) override {
        if (width == nullptr || height == nullptr) {
            return E_POINTER;
        }
        *width = pictureWidth;
        *height = pictureHeight;
        return S_OK;
    }
    HRESULT get_SourceWidth(LONG* width) override {
        if (width == nullptr) {
            return E_POINTER;
        }
        *width = pictureWidth;
        return S_OK;
    }
    HRESULT get_SourceHeight(LONG* height) override {
        if (height == nullptr) {
            return E_POINTER;
        }
        *height = pictureHeight;
        return S_OK;
    }
    // Only the size is checked; the corner may be negative.
    HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override {
        if (width < 1 || height < 1) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(mutex);
        destination = {left, top, width, height};
        destinationSet = true;
        return S_OK;
    }
    HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        std::lock_guard<std::mutex> guard(mutex);
        // The default is worked out at each call and so follows later window changes. Its corner
        // is relative to the window: a window of {100, 50, 640, 480} gives {0, 0, 640, 480}.
        const std::array<LONG, 4> whole = {0, 0, windowRect[2], windowRect[3]};
        const std::array<LONG, 4>& rect = destinationSet ? destination : whole;
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
            return E_POINTER;
        }
        *left = rect[0];
        *top = rect[1];
        *width = rect[2];
        *height = rect[3];
        return S_OK;
    }
    HRESULT SetDefaultDestinationPosition() override {
        std::lock_guard<std::mutex> guard(mutex);
        destinationSet = false;
        return S_OK;
    }

    HRESULT GetDueFrame(MovieFrameInfo* info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        *info = MovieFrameInfo{};
        // The clock is read, and `mutex` released, before `videoMutex` is taken, which keeps to
        // the lock order.
        const LONGLONG clock = ReadClock();
        std::lock_guard<std::mutex> videoGuard(videoMutex);
        return Advance(clock, *info) ? S_OK : S_FALSE;
    }
    // Calls Advance itself, so the copied frame may be newer than the one an earlier GetDueFrame
    // described; the returned info belongs to the pixels copied.
    HRESULT CopyDueFrame(void* bits, LONG pitch, LONG width, LONG height, MovieFrameInfo* info) override {
        MovieFrameInfo found;
        if (bits == nullptr) {
            return E_POINTER;
        }
        // A row must hold `width` pixels of 4 bytes. With a single row the pitch is not used to
        // reach another, so any value passes.
        if (width < 0 || height < 0 || (height > 1 && pitch < width * 4)) {
            return E_INVALIDARG;
        }
        const LONGLONG clock = ReadClock();
        std::lock_guard<std::mutex> videoGuard(videoMutex);
        if (!Advance(clock, found)) {
            if (info != nullptr) {
                *info = found;
            }
            return S_FALSE;
        }
        // The smaller size wins on each side: a 640 x 480 frame copied into 512 x 600 writes 2048
        // bytes in each of 480 rows and leaves the other rows untouched.
        const std::size_t rowBytes = std::size_t(std::min(width, found.width)) * 4;
        const LONG rows = std::min(height, found.height);
        // Source rows are packed at four bytes a pixel while target rows lie `pitch` bytes apart,
        // so one copy of the whole block would not do.
        for (LONG y = 0; y < rows; ++y) {
            std::memcpy(static_cast<std::uint8_t*>(bits) + std::ptrdiff_t(y) * pitch,
                        current.pixels.data() + std::size_t(y) * std::size_t(found.width) * 4, rowBytes);
        }
        if (info != nullptr) {
            *info = found;
        }
        return S_OK;
    }

private:
    // Ends the users before what they use: Stop closes the output so that Fill no longer runs,
    // then the worker is joined, then the file and the decoder are freed.
    ~FilterGraph() override {
        Stop();
        {
            // Set under the lock so that the worker cannot test its wait condition, miss the
            // change and then sleep through the notification. The lock is released before the
            // join, because the worker needs it to leave.
            std::lock_guard<std::mutex> videoGuard(videoMutex);
            quit = true;
        }
        videoWake.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
        std::lock_guard<std::mutex> guard(mutex);
        Close();
    }

    // Setter shared by the window properties: stores under the lock, with no check of the value.
    template <class T>
    HRESULT Keep(T& field, T value) {
        std::lock_guard<std::mutex> guard(mutex);
        field = value;
        return S_OK;
    }
    template <class T>
    HRESULT Give(const T& field, T* out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> guard(mutex);
        *out = field;
        return S_OK;
    }
    // Takes the rectangle by reference, so its four values are read together under the lock and
    // cannot mix two settings.
    HRESULT GiveRect(const std::array<LONG, 4>& rect, LONG* left, LONG* top, LONG* width, LONG* height) {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> guard(mutex);
        *left = rect[0];
        *top = rect[1];
        *width = rect[2];
        *height = rect[3];
        return S_OK;
    }

    void Close();
    // Opens `path`, its best sound stream and its picture stream; false (all closed) on failure with the
    // error in `outError`.
    bool Open(HRESULT& outError);
    // Decodes until `pending` has samples; false at the end of the file or when a fill has read enough.
    bool DecodeMore();
    void Convert(const AVFrame* decoded);
    // To `microseconds` from the start; a failed seek to the start reopens the file.
    bool SeekTo(std::int64_t microseconds);
    void Fill(std::uint8_t* out, std::uint32_t bytes);

    // Under `mutex`: the clock in 100-ns units, and the clock held where it stands.
    LONGLONG Clock() const;
    // Folds the time elapsed so far into the anchor. Call it while `running` still has its old
    // value.
    void HoldClock() {
        anchorPosition = Clock();
        anchorSteady = std::chrono::steady_clock::now();
    }
    // For callers that do not hold `mutex`; it is not recursive, so code already under it must
    // call Clock directly.
    LONGLONG ReadClock() {
        std::lock_guard<std::mutex> guard(mutex);
        return Clock();
    }
    // Under `mutex`: the sound played out and the clock past the picture's end.
    bool IsComplete();
    // Under `videoMutex`: makes the newest frame the clock has reached current; false when none is.
    bool Advance(LONGLONG clock, MovieFrameInfo& outInfo);
    // Starts decoding pictures once; false when the file has no picture (or none was rendered).
    bool StartPictures();
    void DecodePictures();

    // Starts at 1, the creator's reference, which CoCreateInstance gives up after its query.
    std::atomic<ULONG> references{1};
    // Guards everything below but the picture queue; the output's thread takes it in Fill.
    std::mutex mutex;
    // Used with `mutex`; signalled when the sound ends and when the graph pauses or stops.
    std::condition_variable completion;
    // Kept after rendering because SeekTo may reopen the file and the worker opens it for itself.
    std::u16string path;
    MediaInput input;
    AVCodecContext* codec = nullptr; // null: the file has no sound
    SwrContext* resampler = nullptr;
    // What the resampler was made for; another frame kind makes a new one.
    int inputRate = 0;
    int inputFormat = -1;
    int inputChannels = 0;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    // The decoder was told that no more packets come and is giving out what it still holds.
    bool draining = false;
    // The decoder has nothing left; until a seek or a reopening, DecodeMore returns false at once.
    bool endOfFile = false;
    bool running = false;
    // Selects the clock: false means the sound count, true the steady clock. True from the start
    // when there is no sound.
    bool soundDone = false;
    LONG volume = 0;
    float gain = 1.0f;
    // Decoded interleaved samples not yet played.
    std::vector<std::int16_t> pending;
    // Index of the next sample to play, counting left and right separately.
    std::size_t pendingAt = 0;
    // The clock: the sound position (base + frames handed to the output) while sound plays, else the
    // anchor position plus the steady time since the anchor while running.
    LONGLONG soundBase = 0;
    // Stereo frames since soundBase. Keeping the count and converting it on demand avoids the
    // rounding error that adding up times would collect.
    std::int64_t soundFrames = 0;
    LONGLONG anchorPosition = 0;
    std::chrono::steady_clock::time_point anchorSteady;
    // The picture as the file declares it; fixed by RenderFile.
    int pictureIndex = -1;
    LONG pictureWidth = 0;
    LONG pictureHeight = 0;
    // Frames a second, or 0 when unknown; the worker then numbers frames by counting them.
    double frameRate = 0.0;
    // Stands in for the real end while no worker runs, and stays 0 when the file tells no length.
    LONGLONG declaredPictureEnd = 0;
    // The video window and the destination, kept as given.
    OAHWND windowOwner = 0;
    LONG windowStyle = 0;
    std::array<LONG, 4> windowRect{};
    std::array<LONG, 4> destination{};
    bool destinationSet = false;
    // Serialises opening and closing the output; never held by Fill.
    std::mutex outputMutex;
    // Present from a Run with sound until Stop, also across Pause.
    std::unique_ptr<dsound::AudioOutput> output;

    // The picture worker and its queue. Taken after `mutex` when both are held; the worker takes only
    // this one.
    std::mutex videoMutex;
    // Wakes the worker for a seek, for room in the queue, or to quit.
    std::condition_variable videoWake;
    std::condition_variable frameReady; // `cued` became true
    bool cued = false;                  // the worker handled its first frame, or reached the end
    std::thread worker;
    bool picturesStarted = false;
    bool quit = false;
    int generation = 0; // a seek starts a new one; frames of an older one are dropped
    bool seekRequested = false;
    LONGLONG seekTarget = 0;
    std::deque<Picture> ahead;
    // Stays the due frame after it has left the queue, so it can be fetched again until a later
    // one replaces it.
    Picture current;
    bool hasCurrent = false;
    bool pictureAtEnd = false; // the worker decoded the last frame
    LONGLONG pictureEnd = 0;   // the last frame's end, once pictureAtEnd
};

HRESULT FilterGraph::RenderFile(const WCHAR* name, const WCHAR* playList) {
    if (name == nullptr) {
        return E_POINTER;
    }
    if (playList != nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> guard(mutex);
    // One file per graph. A failed rendering leaves the format null, so another file may be tried.
    if (input.format != nullptr) {
        return VFW_E_WRONG_STATE;
    }
    path = name;
    HRESULT error = S_OK;
    if (!Open(error)) {
        return error;
    }
    pictureIndex = FindPictureStream(input.format);
    if (pictureIndex >= 0) {
        const AVStream* stream = input.format->streams[pictureIndex];
        pictureWidth = stream->codecpar->width;
        pictureHeight = stream->codecpar->height;
        // The average rate is preferred; the stream's base rate serves when no average is known.
        AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                              ? stream->avg_frame_rate
                              : stream->r_frame_rate;
        frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        // A rate outside 1 to 1000 is taken as unknown, and frames then last 1/25 s.
        if (frameRate < 1.0 || frameRate > 1000.0) {
            frameRate = 0.0;
        }
        // The stream's own length comes first, in its time base: 900000 ticks of 1/90000 s become
        // 100000000 units, or 10 s. The container's length is the second choice.
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
            declaredPictureEnd = av_rescale_q(stream->duration, stream->time_base, UNIT_TIME_BASE);
        } else if (input.format->duration > 0) {
            declaredPictureEnd = av_rescale_q(input.format->duration, AV_TIME_BASE_Q, UNIT_TIME_BASE);
        }
        windowRect = {0, 0, pictureWidth, pictureHeight};
    }
    if (codec == nullptr && pictureIndex < 0) {
        Close();
        return VFW_E_CANNOT_RENDER;
    }
    return S_OK;
}

// Runs under `mutex`, from RenderFile and from SeekTo. It leaves the picture fields alone, so they
// survive a reopening.
bool FilterGraph::Open(HRESULT& outError) {
    outError = input.Open(path);
    if (FAILED(outError)) {
        return false;
    }
    const AVCodec* decoder = nullptr;
    // Fills in `decoder` with the one that matches the chosen stream.
    streamIndex = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex >= 0 && decoder != nullptr) {
        codec = avcodec_alloc_context3(decoder);
        if (codec == nullptr ||
            avcodec_parameters_to_context(codec, input.format->streams[streamIndex]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0) {
            // A sound that cannot be decoded counts as none.
            avcodec_free_context(&codec);
            streamIndex = -1;
        }
    } else {
        streamIndex = -1;
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr) {
        outError = E_OUTOFMEMORY;
        Close();
        return false;
    }
    draining = false;
    endOfFile = false;
    soundDone = codec == nullptr;
    pending.clear();
    pendingAt = 0;
    return true;
}

// The FFmpeg calls accept null and reset each pointer, so this also clears a half-finished Open
// and may run twice.
void FilterGraph::Close() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    input.Close();
    streamIndex = -1;
}

// Appends the frame to `pending` as 16-bit stereo at the output rate. A frame that cannot be
// converted adds nothing, and decoding goes on with the next.
void FilterGraph::Convert(const AVFrame* decoded) {
    if (decoded->nb_samples <= 0 || decoded->sample_rate <= 0 || decoded->ch_layout.nb_channels <= 0) {
        return;
    }
    // A stream may change its format midway. The resampler is bound to one input kind, so it is
    // dropped here and made anew below.
    if (resampler != nullptr && (decoded->sample_rate != inputRate || decoded->format != inputFormat ||
                                 decoded->ch_layout.nb_channels != inputChannels)) {
        swr_free(&resampler);
    }
    if (resampler == nullptr) {
        inputRate = decoded->sample_rate;
        inputFormat = decoded->format;
        inputChannels = decoded->ch_layout.nb_channels;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout layout{};
        // A channel layout can own memory, so it is copied and released with the matching call
        // instead of being assigned.
        if (av_channel_layout_copy(&layout, &decoded->ch_layout) < 0) {
            return;
        }
        const int made = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, OUTPUT_RATE, &layout,
                                             static_cast<AVSampleFormat>(decoded->format),
                                             decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(resampler) < 0) {
            swr_free(&resampler);
            return;
        }
    }
    // An upper bound that includes samples the resampler still holds; the real number is known
    // after the conversion.
    const int room = swr_get_out_samples(resampler, decoded->nb_samples);
    if (room <= 0 || room > MAX_FRAME_OUTPUT) {
        return;
    }
    const std::size_t before = pending.size();
    // Grows to the bound, converts into the new tail, then shrinks to what was written. The output
    // pointer is taken after the resize, which may move the data.
    pending.resize(before + std::size_t(room) * OUTPUT_CHANNELS);
    auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + before);
    const int got = swr_convert(
        resampler, &out, room, const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
    // A negative result is an error and counts as 0, which restores the old length.
    pending.resize(before + std::size_t(std::max(got, 0)) * OUTPUT_CHANNELS);
}

// Asks the decoder for a frame first and reads a packet only when none is ready, since one packet
// can yield several frames.
bool FilterGraph::DecodeMore() {
    if (codec == nullptr || endOfFile) {
        return false;
    }
    int readFailures = 0;
    // The counter rises only when a packet is read, so frames the decoder already holds do not use
    // up the allowance.
    for (int packets = 0; packets < MAX_PACKETS_PER_FILL;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0) {
            Convert(frame);
            av_frame_unref(frame);
            // A frame may add no samples, for example while the resampler fills its filter; the
            // loop then goes on.
            if (pendingAt < pending.size()) {
                return true;
            }
            continue;
        }
        if (received == AVERROR_EOF) {
            endOfFile = true;
            return false;
        }
        // The decoder wants more input (or failed on a damaged frame: go on with the next packet).
        if (draining) {
            endOfFile = true;
            return false;
        }
        const int read = av_read_frame(input.format, packet);
        ++packets;
        if (read < 0) {
            // A single failed read is tried again; the end of the file, or too many failures in a
            // row, switches to draining.
            if (read == AVERROR_EOF || ++readFailures >= MAX_READ_FAILURES || avio_feof(input.format->pb)) {
                draining = true;
                // A null packet starts the drain; without it the last frames would stay in the
                // decoder.
                avcodec_send_packet(codec, nullptr);
            }
            continue;
        }
        readFailures = 0;
        if (packet->stream_index == streamIndex) {
            // A packet the decoder refuses is skipped.
            avcodec_send_packet(codec, packet);
        }
        av_packet_unref(packet);
    }
    // The allowance is used up but `endOfFile` is still false, which is how Fill tells a pause in
    // decoding from the end of the sound.
    return false;
}

// Needs a sound decoder and `mutex`. Samples decoded for the old position are thrown away first,
// whether or not the seek works.
bool FilterGraph::SeekTo(std::int64_t microseconds) {
    pending.clear();
    pendingAt = 0;
    // Stream -1 means that the time is in microseconds; the flag picks a point at or before it.
    if (av_seek_frame(input.format, -1, microseconds, AVSEEK_FLAG_BACKWARD) >= 0) {
        // Drops frames from the old position and ends a drain, after which the decoder accepts
        // packets again. The resampler goes as well, because it holds a tail of the old sound.
        avcodec_flush_buffers(codec);
        swr_free(&resampler);
        draining = false;
        endOfFile = false;
        return true;
    }
    // Only the start can be reached without seeking, by opening the file again.
    if (microseconds != 0) {
        return false;
    }
    Close();
    HRESULT error = S_OK;
    return Open(error);
}

// Runs on the output's thread. It fills the buffer with scaled samples as far as decoding allows,
// completes it with silence and advances the clock by the real samples alone.
void FilterGraph::Fill(std::uint8_t* out, std::uint32_t bytes) {
    // Counts 16-bit values of both channels: 4096 bytes are 2048 samples, or 1024 frames, which
    // move the clock by about 23.2 ms.
    const std::uint32_t samples = bytes / 2;
    std::uint32_t done = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto* target = reinterpret_cast<std::int16_t*>(out);
        bool ended = false;
        while (running && !soundDone && done < samples) {
            if (pendingAt >= pending.size()) {
                pending.clear();
                pendingAt = 0;
                if (!DecodeMore()) {
                    // Tells the end of the sound from a used-up read allowance; after the latter
                    // the next call goes on decoding.
                    ended = endOfFile;
                    break;
                }
            }
            const std::size_t count = std::min<std::size_t>(samples - done, pending.size() - pendingAt);
            for (std::size_t i = 0; i < count; ++i) {
                const float scaled = pending[pendingAt + i] * gain;
                target[done + i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
            }
            pendingAt += count;
            done += static_cast<std::uint32_t>(count);
        }
        if (!soundDone) {
            // Silence is not counted, so the clock, and the picture with it, waits while sound is
            // paused or late.
            soundFrames += done / OUTPUT_CHANNELS;
            if (ended) {
                // The steady clock goes on from where the sound ended.
                anchorPosition = Clock();
                anchorSteady = std::chrono::steady_clock::now();
                soundDone = true;
                completion.notify_all();
            }
        }
        // Covers the whole buffer when the graph is not running or the sound is over.
        std::memset(out + std::size_t(done) * 2, 0, bytes - std::size_t(done) * 2);
    }
    // Done after the lock is released, and with the silence included, so a capture holds exactly
    // what the output received.
    TheCapture().Append(out, bytes);
}

// Two sources, chosen by `soundDone`. The sound count stands still by itself when Fill adds
// nothing, so `running` matters only for the steady clock.
LONGLONG FilterGraph::Clock() const {
    if (!soundDone) {
        // Multiplies before dividing to keep precision: 22050 frames give 5000000 units, half a
        // second.
        return soundBase + soundFrames * UNITS_PER_SECOND / OUTPUT_RATE;
    }
    if (!running) {
        return anchorPosition;
    }
    const auto since = std::chrono::steady_clock::now() - anchorSteady;
    // Nanoseconds divided by 100 are the clock's units: 2 s are 2000000000 ns, or 20000000 units.
    return anchorPosition + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

// Called under `mutex` and takes `videoMutex` itself, so the caller must not hold the latter.
bool FilterGraph::IsComplete() {
    if (!soundDone) {
        return false;
    }
    if (pictureIndex < 0) {
        return true;
    }
    const LONGLONG clock = Clock();
    std::lock_guard<std::mutex> videoGuard(videoMutex);
    // Nobody decodes the picture, so its true end is unknown and the declared one has to do.
    if (!picturesStarted) {
        return clock >= declaredPictureEnd;
    }
    // Frames the clock has passed make room for the worker even while nobody looks at them.
    MovieFrameInfo ignored;
    // Without this a full queue would keep the worker asleep, it would not reach the last frame,
    // and a caller who just waits would wait on.
    Advance(clock, ignored);
    return pictureAtEnd && clock >= pictureEnd;
}

// Frames the clock has overtaken are skipped. With frames at 0, 400000 and 800000 and the clock at
// 900000, the third becomes current; if the next is at 1200000, timeToNext is 300000.
bool FilterGraph::Advance(LONGLONG clock, MovieFrameInfo& outInfo) {
    bool moved = false;
    while (!ahead.empty() && ahead.front().time <= clock) {
        current = std::move(ahead.front());
        ahead.pop_front();
        hasCurrent = true;
        moved = true;
    }
    if (moved) {
        // Room appeared in the queue, which is one of the things the worker waits for.
        videoWake.notify_all();
    }
    if (!hasCurrent) {
        return false;
    }
    outInfo.number = current.number;
    outInfo.width = pictureWidth;
    outInfo.height = pictureHeight;
    outInfo.time = current.time;
    // With an empty queue the next time is unknown, so the current frame's end serves as the
    // estimate.
    const LONGLONG next = !ahead.empty() ? ahead.front().time : current.time + current.duration;
    outInfo.timeToNext = std::max<LONGLONG>(0, next - clock);
    return true;
}

bool FilterGraph::StartPictures() {
    // Both locks are needed, in this order: the first for the rendered file, the second for the
    // worker's state.
    std::lock_guard<std::mutex> guard(mutex);
    if (input.format == nullptr || pictureIndex < 0) {
        return false;
    }
    std::lock_guard<std::mutex> videoGuard(videoMutex);
    if (!picturesStarted) {
        // Stays set for the graph's life, so later queries reuse the one worker. It reads the path
        // and the picture fields without `mutex`, since they were set before the thread started.
        picturesStarted = true;
        worker = std::thread([this] { DecodePictures(); });
    }
    return true;
}

// The worker: its own input, decoder and scaler, a few frames queued (or every frame to the hook).
void FilterGraph::DecodePictures() {
    // Copied once at the start, so the worker calls it without holding HookMutex, and a hook set
    // later does not reach this worker.
    testing::FrameHook hook;
    {
        std::lock_guard<std::mutex> hookGuard(HookMutex());
        hook = TheHook();
    }
    MediaInput in;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    const AVCodec* found = nullptr;
    AVStream* stream = nullptr;
    // A second input keeps the picture's read position apart from the sound's. The index was found
    // in the first opening, so it is checked against this one's stream count.
    bool usable = pkt != nullptr && decoded != nullptr && SUCCEEDED(in.Open(path)) &&
                  static_cast<unsigned>(pictureIndex) < in.format->nb_streams;
    if (usable) {
        stream = in.format->streams[pictureIndex];
        found = avcodec_find_decoder(stream->codecpar->codec_id);
        decoder = found != nullptr ? avcodec_alloc_context3(found) : nullptr;
        usable = decoder != nullptr && avcodec_parameters_to_context(decoder, stream->codecpar) >= 0;
        if (usable) {
            decoder->thread_count = 1;
            usable = avcodec_open2(decoder, found, nullptr) >= 0;
        }
    }
    // The rounded length of a frame: 25 a second gives 400000 units, 30000/1001 gives 333667.
    const LONGLONG frameUnits = frameRate > 0.0
                                    ? static_cast<LONGLONG>(std::llround(UNITS_PER_SECOND / frameRate))
                                    : DEFAULT_FRAME_UNITS;
    // Subtracted from each timestamp, so that a stream whose first stamp is not 0 still begins at
    // time 0.
    const std::int64_t startTime = usable && stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::size_t frameBytes = std::size_t(pictureWidth) * std::size_t(pictureHeight) * 4;
    const std::size_t framesAhead =
        std::clamp(AHEAD_BYTES / std::max<std::size_t>(frameBytes, 1), MIN_FRAMES_AHEAD, MAX_FRAMES_AHEAD);
    bool atEnd = !usable;
    bool draining = false;
    int readFailures = 0;
    // Frames well before this time are decoded but not shown; a seek sets it to its target.
    LONGLONG dropBefore = 0;
    // End of the latest shown frame: the time given to a frame without a timestamp, and finally
    // the picture's end.
    LONGLONG lastEnd = 0;
    LONG counted = 0;
    int myGeneration = 0;
    // With nothing to decode the picture is reported as cued and ended, or Run would sit out its
    // time-out and completion would not come.
    if (atEnd) {
        std::lock_guard<std::mutex> videoGuard(videoMutex);
        pictureAtEnd = true;
        cued = true;
        frameReady.notify_all();
    }
    for (;;) {
        bool seek = false;
        LONGLONG target = 0;
        {
            std::unique_lock<std::mutex> lock(videoMutex);
            // Sleeps while the queue is full or the end is reached. A hook lifts the queue limit,
            // since its frames are not queued.
            videoWake.wait(lock, [&] {
                return quit || seekRequested || (!atEnd && (hook || ahead.size() < framesAhead));
            });
            if (quit) {
                break;
            }
            // The request and its generation are taken under one lock. Several seeks made in the
            // meantime collapse into the last one.
            if (seekRequested) {
                seekRequested = false;
                seek = true;
                target = seekTarget;
                myGeneration = generation;
                // SetPositions cleared the end mark, and without a decoder nobody else would set
                // it again.
                if (!usable) {
                    pictureAtEnd = true;
                    cued = true;
                    frameReady.notify_all();
                    continue;
                }
            }
        }
        if (seek) {
            // Into the stream's own stamps: with a time base of 1/1000 and a start of 500, a
            // target of 20000000 units (2 s) becomes 2500.
            const std::int64_t at = av_rescale_q(target, UNIT_TIME_BASE, stream->time_base) + startTime;
            // If the picture stream cannot be sought by its own stamps, the file is sought as a
            // whole, in microseconds.
            if (av_seek_frame(in.format, pictureIndex, at, AVSEEK_FLAG_BACKWARD) < 0) {
                av_seek_frame(in.format, -1, av_rescale_q(target, UNIT_TIME_BASE, AV_TIME_BASE_Q),
                              AVSEEK_FLAG_BACKWARD);
            }
            // Removes frames of the old position and lets a drained decoder take packets again, so
            // a seek works after the end too.
            avcodec_flush_buffers(decoder);
            dropBefore = target;
            lastEnd = target;
            // Keeps counted numbers near the position when the rate is unknown: 20000000 / 400000
            // gives 50.
            counted = static_cast<LONG>(target / frameUnits);
            atEnd = false;
            draining = false;
            readFailures = 0;
            continue;
        }
        // Decode the next frame.
        const int received = avcodec_receive_frame(decoder, decoded);
        if (received == 0) {
            const std::int64_t stamp = decoded->best_effort_timestamp;
            const LONGLONG time = stamp != AV_NOPTS_VALUE
                                      ? av_rescale_q(stamp - startTime, stream->time_base, UNIT_TIME_BASE)
                                      : lastEnd;
            // Half a frame of tolerance picks the frame nearest the target. For 900000 with frames
            // of 400000, the one at 800000 is kept (1000000 is above 900000) and the one at 400000
            // is dropped.
            const bool keep = time + frameUnits / 2 > dropBefore && decoded->width >= 1 &&
                              decoded->width <= MAX_PICTURE_SIDE && decoded->height >= 1 &&
                              decoded->height <= MAX_PICTURE_SIDE;
            if (keep) {
                // Reuses the scaler until the source's size or format changes. The result has the
                // declared size even if the stream switches size, so every queued picture has the
                // same length. BGR0 is the byte order of X8R8G8B8 in little-endian memory.
                scaler = sws_getCachedContext(
                    scaler, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                    pictureWidth, pictureHeight, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
            }
            if (keep && scaler != nullptr) {
                Picture picture;
                picture.time = time;
                picture.duration = frameUnits;
                // Derived from the time, so numbers stay right after a seek or a gap: 12000000
                // units at 25 frames a second give 30.
                picture.number =
                    frameRate > 0.0
                        ? static_cast<LONG>(std::llround(double(time) * frameRate / double(UNITS_PER_SECOND)))
                        : counted;
                ++counted;
                picture.pixels.resize(frameBytes);
                std::uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
                int pitches[4] = {pictureWidth * 4, 0, 0, 0};
                sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, planes, pitches);
                lastEnd = std::max(lastEnd, time + frameUnits);
                if (hook) {
                    testing::FrameView view;
                    view.number = picture.number;
                    view.width = pictureWidth;
                    view.height = pictureHeight;
                    view.time = picture.time;
                    view.pixels = picture.pixels.data();
                    view.pitch = pictureWidth * 4;
                    // Called without a lock, so a slow hook does not hold up the graph. The pixels
                    // belong to the local picture and end with this pass.
                    hook(view);
                    std::lock_guard<std::mutex> videoGuard(videoMutex);
                    cued = true;
                    frameReady.notify_all();
                } else {
                    std::lock_guard<std::mutex> videoGuard(videoMutex);
                    // A seek may have emptied the queue while this frame was being decoded;
                    // queueing it now would show a picture of the old position.
                    if (myGeneration == generation) {
                        ahead.push_back(std::move(picture));
                        cued = true;
                        frameReady.notify_all();
                    }
                }
            }
            av_frame_unref(decoded);
            continue;
        }
        // While draining, any answer but a frame ends the picture, because no further packet will
        // come.
        if (received == AVERROR_EOF || draining) {
            atEnd = true;
            std::lock_guard<std::mutex> videoGuard(videoMutex);
            // If a seek came in the meantime, the end belongs to the old position. The waiting
            // request then clears `atEnd` on the next pass.
            if (myGeneration == generation) {
                pictureAtEnd = true;
                pictureEnd = lastEnd;
                cued = true;
                frameReady.notify_all();
            }
            continue;
        }
        // After one packet the loop returns to its wait, so a seek or a quit is noticed between
        // packets.
        const int read = av_read_frame(in.format, pkt);
        if (read < 0) {
            if (read == AVERROR_EOF || ++readFailures >= MAX_READ_FAILURES || avio_feof(in.format->pb)) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            }
            continue;
        }
        readFailures = 0;
        if (pkt->stream_index == pictureIndex) {
            avcodec_send_packet(decoder, pkt);
        }
        av_packet_unref(pkt);
    }
    // Reached on quit alone; the calls accept null for whatever was not made, and `in` closes its
    // file when it goes out of scope.
    sws_freeContext(scaler);
    avcodec_free_context(&decoder);
    av_frame_free(&decoded);
    av_packet_free(&pkt);
}

} // namespace

// Creates a graph and returns the interface asked for. Picture interfaces are refused here, since
// a new graph has no file yet; they are queried after RenderFile.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // The context is a set of bits: others may be present as long as the in-process one is.
    if (!(clsid == CLSID_FilterGraph) || (context & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    // A file that cannot be rendered fails without a message.
    static std::once_flag quiet;
    // The log level belongs to the whole process, so setting it once is enough.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* graph = new FilterGraph();
    const HRESULT result = graph->QueryInterface(iid, out);
    // Gives up the creation reference. After a successful query the count goes from 2 to 1, which
    // is the caller's; after a refusal it goes from 1 to 0 and the graph is deleted.
    graph->Release();
    return result;
}

namespace testing {

void StartCapture(std::size_t maxBytes) {
    TheCapture().Start(maxBytes);
}

std::vector<std::uint8_t> CapturedBytes() {
    return TheCapture().Bytes();
}

void StopCapture() {
    TheCapture().Stop();
}

// Replaces the stored hook under the lock. A worker already running keeps the copy it took at its
// start.
void SetFrameHook(FrameHook hook) {
    std::lock_guard<std::mutex> guard(HookMutex());
    TheHook() = std::move(hook);
}

} // namespace testing

} // namespace dshow
