/*
 * Wraps FFmpeg encoding and muxing for test media. The order is Create, Add for each stream, codec
 * settings by the caller, Open, Start, then Send for the frames. The Encoder owns the container
 * and one packet shared by its streams, while an EncodeStream owns its codec context and a
 * reusable frame.
 */
#include "platform/dshow/tests/EncodeSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdint>

namespace dshow::testing {

namespace {

// Planar formats keep one array per channel, while packed ones interleave them in data[0]: in
// stereo, channel 1 of sample 3 is element 7. Values must stay within -1 to 1, as scaling by 32767
// has no headroom.
void PutSample(AVFrame* frame, AVSampleFormat format, int channel, int index, int channels, double value) {
    switch (format) {
        case AV_SAMPLE_FMT_FLTP:
            reinterpret_cast<float*>(frame->data[channel])[index] = static_cast<float>(value);
            break;
        case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(frame->data[0])[index * channels + channel] = static_cast<float>(value);
            break;
        case AV_SAMPLE_FMT_S16P:
            reinterpret_cast<std::int16_t*>(frame->data[channel])[index] =
                static_cast<std::int16_t>(value * 32767);
            break;
        case AV_SAMPLE_FMT_S16:
            reinterpret_cast<std::int16_t*>(frame->data[0])[index * channels + channel] =
                static_cast<std::int16_t>(value * 32767);
            break;
        case AV_SAMPLE_FMT_S32P:
            reinterpret_cast<std::int32_t*>(frame->data[channel])[index] =
                static_cast<std::int32_t>(value * 2147483647.0);
            break;
        default:
            break;
    }
}

} // namespace

// The stream itself is not freed here, because it belongs to the Encoder's format context.
EncodeStream::~EncodeStream() {
    av_frame_free(&frame);
    avcodec_free_context(&codec);
}

Encoder::~Encoder() {
    av_packet_free(&packet);
    if (format != nullptr) {
        // Freeing the format context does not close its file, so that comes first.
        if (format->pb != nullptr) {
            avio_closep(&format->pb);
        }
        avformat_free_context(format);
    }
}

bool Encoder::Create(const std::string& path, const char* container) {
    if (avformat_alloc_output_context2(&format, nullptr, container, path.c_str()) < 0) {
        return false;
    }
    // The same input gives the same bytes: no random stream serials or ids.
    format->flags |= AVFMT_FLAG_BITEXACT;
    return (packet = av_packet_alloc()) != nullptr;
}

bool Encoder::Add(EncodeStream& s, const AVCodec* encoder) {
    s.stream = avformat_new_stream(format, nullptr);
    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    // Such containers keep codec setup data in their header. The flag only works if set before the
    // codec is opened.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0 && s.codec != nullptr) {
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return s.stream != nullptr && s.codec != nullptr && s.frame != nullptr;
}

bool Encoder::Open(EncodeStream& s, const AVCodec* encoder) {
    // Parameters are copied after opening because the encoder fills in its setup data then.
    if (avcodec_open2(s.codec, encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(s.stream->codecpar, s.codec) < 0) {
        return false;
    }
    s.stream->time_base = s.codec->time_base;
    return true;
}

// Needs the streams opened first, since the header describes them.
bool Encoder::Start(const std::string& path) {
    if ((format->oformat->flags & AVFMT_NOFILE) == 0 &&
        avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        return false;
    }
    return avformat_write_header(format, nullptr) >= 0;
}

bool Encoder::Send(EncodeStream& s, const AVFrame* frame) {
    if (avcodec_send_frame(s.codec, frame) < 0) {
        return false;
    }
    // One frame can yield no packet or several. A null frame drains the encoder.
    while (avcodec_receive_packet(s.codec, packet) == 0) {
        // Writing the header may change the stream's time base: 1152 at 1/44100 becomes 26 at
        // 1/1000.
        av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
        packet->stream_index = s.stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) {
            return false;
        }
    }
    return true;
}

int SoundFrameSize(const AVCodecContext* codec) {
    // Encoders that take any frame length report 0.
    return codec->frame_size > 0 ? codec->frame_size : 1024;
}

// The frame is always full, with silence past total: for total 11025 and start 10240, 785 samples
// of tone precede 239 zeros.
bool WriteToneFrame(Encoder& out, EncodeStream& s, int start, int total, double frequency, double amplitude) {
    AVFrame* frame = s.frame;
    const AVSampleFormat format = s.codec->sample_fmt;
    const int sampleRate = s.codec->sample_rate;
    const int count = SoundFrameSize(s.codec);
    // The encoder may still hold the previous buffer, so a new one is allocated. Unref also clears
    // the fields set below.
    av_frame_unref(frame);
    frame->format = format;
    frame->sample_rate = sampleRate;
    frame->nb_samples = count;
    if (av_channel_layout_copy(&frame->ch_layout, &s.codec->ch_layout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0) {
        return false;
    }
    const int channels = s.codec->ch_layout.nb_channels;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < count; ++i) {
        const int at = start + i;
        const double value = at < total ? amplitude * std::sin(2.0 * pi * frequency * at / sampleRate) : 0.0;
        for (int c = 0; c < channels; ++c) {
            PutSample(frame, format, c, i, channels, value);
        }
    }
    // Counted in samples, so the codec's time base must be 1/sampleRate.
    frame->pts = start;
    return out.Send(s, frame);
}

} // namespace dshow::testing
