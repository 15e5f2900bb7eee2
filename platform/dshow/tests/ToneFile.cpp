#include "platform/dshow/tests/ToneFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdint>

namespace dshow::testing {

namespace {

struct Writer {
    AVFormatContext* output = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;

    ~Writer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (output != nullptr) {
            if (output->pb != nullptr) {
                avio_closep(&output->pb);
            }
            avformat_free_context(output);
        }
    }

    bool Send(const AVFrame* samples) {
        if (avcodec_send_frame(codec, samples) < 0) {
            return false;
        }
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(output, packet) < 0) {
                return false;
            }
        }
        return true;
    }
};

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

bool WriteToneFile(const std::string& path, const char* container, const char* encoder, int sampleRate,
                   int channels, double seconds, double frequency, double amplitude) {
    Writer w;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (codec == nullptr || avformat_alloc_output_context2(&w.output, nullptr, container, path.c_str()) < 0) {
        return false;
    }
    w.stream = avformat_new_stream(w.output, nullptr);
    w.codec = avcodec_alloc_context3(codec);
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    if (w.stream == nullptr || w.codec == nullptr || w.frame == nullptr || w.packet == nullptr) {
        return false;
    }
    const AVSampleFormat format = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    w.codec->sample_fmt = format;
    w.codec->sample_rate = sampleRate;
    av_channel_layout_default(&w.codec->ch_layout, channels);
    w.codec->bit_rate = 96000;
    w.codec->time_base = AVRational{1, sampleRate};
    if ((w.output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(w.codec, codec, nullptr) < 0 ||
        avcodec_parameters_from_context(w.stream->codecpar, w.codec) < 0) {
        return false;
    }
    w.stream->time_base = w.codec->time_base;
    if (avio_open(&w.output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(w.output, nullptr) < 0) {
        return false;
    }
    const int frameSize = w.codec->frame_size > 0 ? w.codec->frame_size : 1024;
    const auto total = static_cast<int>(seconds * sampleRate);
    const double pi = std::acos(-1.0);
    for (int start = 0; start < total; start += frameSize) {
        av_frame_unref(w.frame);
        w.frame->format = format;
        w.frame->sample_rate = sampleRate;
        w.frame->nb_samples = frameSize;
        if (av_channel_layout_copy(&w.frame->ch_layout, &w.codec->ch_layout) < 0 ||
            av_frame_get_buffer(w.frame, 0) < 0) {
            return false;
        }
        for (int i = 0; i < frameSize; ++i) {
            const int at = start + i;
            const double value =
                at < total ? amplitude * std::sin(2.0 * pi * frequency * at / sampleRate) : 0.0;
            for (int c = 0; c < channels; ++c) {
                PutSample(w.frame, format, c, i, channels, value);
            }
        }
        w.frame->pts = start;
        if (!w.Send(w.frame)) {
            return false;
        }
    }
    return w.Send(nullptr) && av_write_trailer(w.output) == 0;
}

} // namespace dshow::testing
