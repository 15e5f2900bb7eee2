#pragma once
// Test support: a small FFmpeg encoder that writes one file, and a sine-tone sound frame for it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace dshow::testing {

// One stream of the file: its encoder, the stream it writes to and the frame it fills.
struct EncodeStream {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;

    EncodeStream() = default;
    EncodeStream(const EncodeStream&) = delete;
    EncodeStream& operator=(const EncodeStream&) = delete;
    ~EncodeStream();
};

struct Encoder {
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;

    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();

    // Makes the output for `container` ("mp3", "matroska" ...) and the packet the streams share.
    bool Create(const std::string& path, const char* container);
    // Adds a stream for `encoder`; the caller sets the codec up, then opens it.
    bool Add(EncodeStream& s, const AVCodec* encoder);
    bool Open(EncodeStream& s, const AVCodec* encoder);
    // Opens the file and writes its header, once every stream is open.
    bool Start(const std::string& path);
    // Encodes `frame` (null: drains the encoder) and writes the packets.
    bool Send(EncodeStream& s, const AVFrame* frame);
};

// Samples in each sound frame `codec` takes.
int SoundFrameSize(const AVCodecContext* codec);

// Fills and sends one sound frame from sample `start`: a sine tone up to sample `total`, silence after.
bool WriteToneFrame(Encoder& out, EncodeStream& s, int start, int total, double frequency, double amplitude);

} // namespace dshow::testing
