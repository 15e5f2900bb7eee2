// The filter graph: FFmpeg reads and decodes the file's sound, which plays through an output of its own.

#include "platform/dshow/DShow.h"
#include "platform/dshow/DShowTesting.h"
#include "platform/dsound8/AudioOutput.h"
#include "platform/win32/Files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dshow {

const GUID CLSID_FilterGraph = {0x6B780001, 0x5348, 0x4F57, {0x46, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const GUID IID_IUnknown = {0x6B780000, 0x5348, 0x4F57, {0x49, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
const GUID IID_IGraphBuilder = {0x6B780002, 0x5348, 0x4F57, {0x49, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
const GUID IID_IMediaControl = {0x6B780003, 0x5348, 0x4F57, {0x49, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
const GUID IID_IMediaEventEx = {0x6B780004, 0x5348, 0x4F57, {0x49, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};
const GUID IID_IMediaSeeking = {0x6B780005, 0x5348, 0x4F57, {0x49, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};
const GUID IID_IBasicAudio = {0x6B780006, 0x5348, 0x4F57, {0x49, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}};

bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace {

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

dsound::OutputCapture& TheCapture() {
    static dsound::OutputCapture capture;
    return capture;
}

int ReadFile(void* opaque, std::uint8_t* buffer, int size) {
    const std::size_t got =
        std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(opaque));
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        const off_t here = ftello(file);
        if (fseeko(file, 0, SEEK_END) != 0) {
            return -1;
        }
        const off_t size = ftello(file);
        fseeko(file, here, SEEK_SET);
        return size;
    }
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

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaSeeking,
                          public IBasicAudio {
public:
    FilterGraph() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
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
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT RenderFile(const WCHAR* file, const WCHAR* playList) override;

    HRESULT Run() override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (format == nullptr) {
                return VFW_E_WRONG_STATE;
            }
            running = true;
        }
        std::lock_guard<std::mutex> outputGuard(outputMutex);
        if (output == nullptr) {
            dsound::WAVEFORMATEX f{};
            f.wFormatTag = dsound::WAVE_FORMAT_PCM;
            f.nChannels = OUTPUT_CHANNELS;
            f.nSamplesPerSec = OUTPUT_RATE;
            f.wBitsPerSample = 16;
            f.nBlockAlign = OUTPUT_CHANNELS * 2;
            f.nAvgBytesPerSec = OUTPUT_RATE * f.nBlockAlign;
            output = dsound::AudioOutput::Open(
                f, [this](std::uint8_t* out, std::uint32_t bytes) { Fill(out, bytes); });
        }
        return S_OK;
    }
    HRESULT Pause() override {
        std::lock_guard<std::mutex> guard(mutex);
        running = false;
        completion.notify_all();
        return S_OK;
    }
    HRESULT Stop() override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            running = false;
            completion.notify_all();
        }
        // Closing waits for a fill in progress, which takes the graph's lock: not held here.
        std::lock_guard<std::mutex> outputGuard(outputMutex);
        output.reset();
        return S_OK;
    }

    HRESULT WaitForCompletion(LONG timeout, LONG* eventCode) override {
        if (eventCode == nullptr) {
            return E_POINTER;
        }
        *eventCode = 0;
        std::unique_lock<std::mutex> lock(mutex);
        const auto done = [this] { return complete || !running; };
        if (timeout == INFINITE) {
            completion.wait(lock, done);
        } else if (timeout > 0) {
            completion.wait_for(lock, std::chrono::milliseconds(timeout), done);
        }
        if (!running) {
            return VFW_E_WRONG_STATE;
        }
        if (!complete) {
            return E_ABORT;
        }
        *eventCode = EC_COMPLETE;
        return S_OK;
    }

    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
        if ((stopFlags & 0x3) != AM_SEEKING_NoPositioning) {
            return E_NOTIMPL;
        }
        if ((currentFlags & 0x3) == AM_SEEKING_NoPositioning) {
            return S_OK;
        }
        if ((currentFlags & 0x3) != AM_SEEKING_AbsolutePositioning || current == nullptr || *current < 0) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(mutex);
        if (format == nullptr) {
            return VFW_E_WRONG_STATE;
        }
        return SeekTo(*current / 10) ? S_OK : E_FAIL;
    }

    HRESULT put_Volume(LONG newVolume) override {
        if (newVolume < -10000 || newVolume > 0) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(mutex);
        volume = newVolume;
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

private:
    ~FilterGraph() override {
        Stop();
        std::lock_guard<std::mutex> guard(mutex);
        Close();
    }

    void Close();
    // Opens `path` and its best sound stream; false (all closed) on failure with the error in `outError`.
    bool Open(HRESULT& outError);
    // Decodes until `pending` has samples; false at the end of the file or when a fill has read enough.
    bool DecodeMore();
    void Convert(const AVFrame* decoded);
    // To `microseconds` from the start; a failed seek to the start reopens the file.
    bool SeekTo(std::int64_t microseconds);
    void Fill(std::uint8_t* out, std::uint32_t bytes);

    std::atomic<ULONG> references{1};
    // Guards everything below; the output's thread takes it in Fill.
    std::mutex mutex;
    std::condition_variable completion;
    std::u16string path;
    std::FILE* file = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    // What the resampler was made for; another frame kind makes a new one.
    int inputRate = 0;
    int inputFormat = -1;
    int inputChannels = 0;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool draining = false;
    bool endOfFile = false;
    bool running = false;
    bool complete = false;
    LONG volume = 0;
    float gain = 1.0f;
    // Decoded interleaved samples not yet played.
    std::vector<std::int16_t> pending;
    std::size_t pendingAt = 0;
    // Serialises opening and closing the output; never held by Fill.
    std::mutex outputMutex;
    std::unique_ptr<dsound::AudioOutput> output;
};

HRESULT FilterGraph::RenderFile(const WCHAR* name, const WCHAR* playList) {
    if (name == nullptr) {
        return E_POINTER;
    }
    if (playList != nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> guard(mutex);
    if (format != nullptr) {
        return VFW_E_WRONG_STATE;
    }
    path = name;
    HRESULT error = S_OK;
    if (!Open(error)) {
        return error;
    }
    return S_OK;
}

bool FilterGraph::Open(HRESULT& outError) {
    file = win32::_wfopen(path.c_str(), u"rb");
    if (file == nullptr) {
        outError = VFW_E_NOT_FOUND;
        return false;
    }
    outError = E_OUTOFMEMORY;
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_BYTES));
    if (ioBuffer == nullptr) {
        Close();
        return false;
    }
    io = avio_alloc_context(ioBuffer, IO_BUFFER_BYTES, 0, file, ReadFile, nullptr, SeekFile);
    if (io == nullptr) {
        av_free(ioBuffer);
        Close();
        return false;
    }
    format = avformat_alloc_context();
    if (format == nullptr) {
        Close();
        return false;
    }
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = RefuseOpen;
    // The name only helps the probe by its extension; the bytes come from `io`.
    std::string probeName = "media";
    const std::size_t dot = path.find_last_of(u'.');
    if (dot != std::u16string::npos && path.size() - dot <= 5) {
        for (std::size_t i = dot; i < path.size(); ++i) {
            probeName.push_back(path[i] < 0x80 ? static_cast<char>(path[i]) : '_');
        }
    }
    // Nested inputs (a playlist's entries, a concatenation's files) would open through protocols: none is
    // allowed.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&format, probeName.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        format = nullptr; // freed by the failed call
        outError = VFW_E_UNKNOWN_FILE_TYPE;
        Close();
        return false;
    }
    outError = VFW_E_CANNOT_RENDER;
    const AVCodec* decoder = nullptr;
    if (avformat_find_stream_info(format, nullptr) < 0 ||
        (streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 ||
        decoder == nullptr) {
        Close();
        return false;
    }
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr ||
        avcodec_parameters_to_context(codec, format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0) {
        Close();
        return false;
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
    complete = false;
    pending.clear();
    pendingAt = 0;
    return true;
}

void FilterGraph::Close() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    if (format != nullptr) {
        avformat_close_input(&format);
    }
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    streamIndex = -1;
}

void FilterGraph::Convert(const AVFrame* decoded) {
    if (decoded->nb_samples <= 0 || decoded->sample_rate <= 0 || decoded->ch_layout.nb_channels <= 0) {
        return;
    }
    if (resampler != nullptr && (decoded->sample_rate != inputRate || decoded->format != inputFormat ||
                                 decoded->ch_layout.nb_channels != inputChannels)) {
        swr_free(&resampler);
    }
    if (resampler == nullptr) {
        inputRate = decoded->sample_rate;
        inputFormat = decoded->format;
        inputChannels = decoded->ch_layout.nb_channels;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout input{};
        if (av_channel_layout_copy(&input, &decoded->ch_layout) < 0) {
            return;
        }
        const int made = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, OUTPUT_RATE, &input,
                                             static_cast<AVSampleFormat>(decoded->format),
                                             decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        if (made < 0 || swr_init(resampler) < 0) {
            swr_free(&resampler);
            return;
        }
    }
    const int room = swr_get_out_samples(resampler, decoded->nb_samples);
    if (room <= 0 || room > MAX_FRAME_OUTPUT) {
        return;
    }
    const std::size_t before = pending.size();
    pending.resize(before + std::size_t(room) * OUTPUT_CHANNELS);
    auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + before);
    const int got = swr_convert(
        resampler, &out, room, const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
    pending.resize(before + std::size_t(std::max(got, 0)) * OUTPUT_CHANNELS);
}

bool FilterGraph::DecodeMore() {
    if (codec == nullptr || endOfFile) {
        return false;
    }
    int readFailures = 0;
    for (int packets = 0; packets < MAX_PACKETS_PER_FILL;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0) {
            Convert(frame);
            av_frame_unref(frame);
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
        const int read = av_read_frame(format, packet);
        ++packets;
        if (read < 0) {
            if (read == AVERROR_EOF || ++readFailures >= MAX_READ_FAILURES || avio_feof(format->pb)) {
                draining = true;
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
    return false;
}

bool FilterGraph::SeekTo(std::int64_t microseconds) {
    pending.clear();
    pendingAt = 0;
    complete = false;
    if (av_seek_frame(format, -1, microseconds, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(codec);
        swr_free(&resampler);
        draining = false;
        endOfFile = false;
        return true;
    }
    if (microseconds != 0) {
        return false;
    }
    Close();
    HRESULT error = S_OK;
    return Open(error);
}

void FilterGraph::Fill(std::uint8_t* out, std::uint32_t bytes) {
    const std::uint32_t samples = bytes / 2;
    std::uint32_t done = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto* target = reinterpret_cast<std::int16_t*>(out);
        while (running && !complete && done < samples) {
            if (pendingAt >= pending.size()) {
                pending.clear();
                pendingAt = 0;
                if (!DecodeMore()) {
                    if (endOfFile) {
                        complete = true;
                        completion.notify_all();
                    }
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
        std::memset(out + std::size_t(done) * 2, 0, bytes - std::size_t(done) * 2);
    }
    TheCapture().Append(out, bytes);
}

} // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    if (!(clsid == CLSID_FilterGraph) || (context & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    // A file that cannot be rendered fails without a message.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* graph = new FilterGraph();
    const HRESULT result = graph->QueryInterface(iid, out);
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

} // namespace testing

} // namespace dshow
