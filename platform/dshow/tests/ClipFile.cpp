#include "platform/dshow/tests/ClipFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

namespace dshow::testing {

namespace {

constexpr int NUMBER_BITS = 16;
constexpr int SAMPLE_RATE = 44100;

const std::uint32_t BAR_COLOURS[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                      0xFF00FF, 0xFF0000, 0x0000FF, 0x202020};

struct Output {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
};

struct Writer {
    AVFormatContext* format = nullptr;
    Output video;
    Output audio;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;

    ~Writer() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        for (Output* o : {&video, &audio}) {
            av_frame_free(&o->frame);
            avcodec_free_context(&o->codec);
        }
        if (format != nullptr) {
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    bool Add(Output& o, const AVCodec* encoder) {
        o.stream = avformat_new_stream(format, nullptr);
        o.codec = avcodec_alloc_context3(encoder);
        o.frame = av_frame_alloc();
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0 && o.codec != nullptr) {
            o.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        return o.stream != nullptr && o.codec != nullptr && o.frame != nullptr;
    }

    bool Open(Output& o, const AVCodec* encoder) {
        if (avcodec_open2(o.codec, encoder, nullptr) < 0 ||
            avcodec_parameters_from_context(o.stream->codecpar, o.codec) < 0) {
            return false;
        }
        o.stream->time_base = o.codec->time_base;
        return true;
    }

    bool Send(Output& o, const AVFrame* frame) {
        if (avcodec_send_frame(o.codec, frame) < 0) {
            return false;
        }
        while (avcodec_receive_packet(o.codec, packet) == 0) {
            av_packet_rescale_ts(packet, o.codec->time_base, o.stream->time_base);
            packet->stream_index = o.stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
        return true;
    }
};

bool Supports(const AVCodec* encoder, AVPixelFormat format) {
    for (const AVPixelFormat* f = encoder->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format) {
            return true;
        }
    }
    return false;
}

bool WritePicture(Writer& w, const ClipSpec& spec, int number, std::vector<std::uint8_t>& rgb) {
    AVFrame* frame = w.video.frame;
    av_frame_unref(frame);
    frame->format = w.video.codec->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        return false;
    }
    const int pitch = spec.width * 4;
    if (frame->format == AV_PIX_FMT_BGR0) {
        DrawTestPicture(frame->data[0], frame->linesize[0], spec.width, spec.height, number);
    } else {
        DrawTestPicture(rgb.data(), pitch, spec.width, spec.height, number);
        w.scaler = sws_getCachedContext(w.scaler, spec.width, spec.height, AV_PIX_FMT_BGR0, spec.width,
                                        spec.height, static_cast<AVPixelFormat>(frame->format), SWS_BICUBIC,
                                        nullptr, nullptr, nullptr);
        const std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
        const int pitches[4] = {pitch, 0, 0, 0};
        if (w.scaler == nullptr ||
            sws_scale(w.scaler, planes, pitches, 0, spec.height, frame->data, frame->linesize) <= 0) {
            return false;
        }
    }
    frame->pts = number;
    return w.Send(w.video, frame);
}

bool WriteSound(Writer& w, const ClipSpec& spec, int start, int total) {
    AVFrame* frame = w.audio.frame;
    const int count = w.audio.codec->frame_size > 0 ? w.audio.codec->frame_size : 1024;
    av_frame_unref(frame);
    frame->format = w.audio.codec->sample_fmt;
    frame->sample_rate = SAMPLE_RATE;
    frame->nb_samples = count;
    if (av_channel_layout_copy(&frame->ch_layout, &w.audio.codec->ch_layout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0) {
        return false;
    }
    const int channels = w.audio.codec->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(w.audio.codec->sample_fmt) != 0;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < count; ++i) {
        const int at = start + i;
        const double value =
            at < total ? spec.amplitude * std::sin(2.0 * pi * spec.frequency * at / SAMPLE_RATE) : 0.0;
        for (int c = 0; c < channels; ++c) {
            if (w.audio.codec->sample_fmt == AV_SAMPLE_FMT_FLTP ||
                w.audio.codec->sample_fmt == AV_SAMPLE_FMT_FLT) {
                float* out = reinterpret_cast<float*>(frame->data[planar ? c : 0]);
                out[planar ? i : i * channels + c] = static_cast<float>(value);
            } else {
                auto* out = reinterpret_cast<std::int16_t*>(frame->data[planar ? c : 0]);
                out[planar ? i : i * channels + c] = static_cast<std::int16_t>(value * 32767);
            }
        }
    }
    frame->pts = start;
    return w.Send(w.audio, frame);
}

} // namespace

void DrawTestPicture(std::uint8_t* pixels, int pitch, int width, int height, int number) {
    const int top = height / 5;
    const int bottom = height - height / 5;
    const int barWidth = std::max(1, width / 16);
    const int barLeft = (number % 16) * width / 16;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * pitch);
        for (int x = 0; x < width; ++x) {
            std::uint32_t colour = 0;
            if (y < top) {
                const int bit = NUMBER_BITS - 1 - x * NUMBER_BITS / width;
                colour = ((number >> bit) & 1) != 0 ? 0xFFFFFF : 0x000000;
            } else if (y < bottom) {
                colour = BAR_COLOURS[x * 8 / width];
            } else {
                colour = x >= barLeft && x < barLeft + barWidth ? 0xFFFFFF : 0x404040;
            }
            row[x] = colour;
        }
    }
}

int ReadTestPictureNumber(const std::function<std::uint32_t(double u, double v)>& sample) {
    int number = 0;
    for (int i = 0; i < NUMBER_BITS; ++i) {
        const std::uint32_t c = sample((i + 0.5) / NUMBER_BITS, 0.1);
        const int light = int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
        number = number << 1 | (light > 3 * 128 ? 1 : 0);
    }
    return number;
}

bool WriteClip(const std::string& path, const ClipSpec& spec) {
    if (spec.width < 1 || spec.height < 1 || spec.framesPerSecond < 1 || spec.seconds <= 0.0) {
        return false;
    }
    // The encoders' statistics are no news to anyone.
    av_log_set_level(AV_LOG_ERROR);
    Writer w;
    const AVCodec* videoEncoder = avcodec_find_encoder_by_name(spec.videoEncoder);
    const AVCodec* audioEncoder =
        spec.audioEncoder != nullptr ? avcodec_find_encoder_by_name(spec.audioEncoder) : nullptr;
    if (videoEncoder == nullptr || (spec.audioEncoder != nullptr && audioEncoder == nullptr) ||
        avformat_alloc_output_context2(&w.format, nullptr, spec.container, path.c_str()) < 0 ||
        (w.packet = av_packet_alloc()) == nullptr || !w.Add(w.video, videoEncoder) ||
        (audioEncoder != nullptr && !w.Add(w.audio, audioEncoder))) {
        return false;
    }
    AVCodecContext* v = w.video.codec;
    v->width = spec.width;
    v->height = spec.height;
    v->time_base = AVRational{1, spec.framesPerSecond};
    v->framerate = AVRational{spec.framesPerSecond, 1};
    v->gop_size = spec.keyFrameInterval;
    v->max_b_frames = 0;
    v->pix_fmt = Supports(videoEncoder, AV_PIX_FMT_BGR0) ? AV_PIX_FMT_BGR0
                 : videoEncoder->pix_fmts != nullptr     ? videoEncoder->pix_fmts[0]
                                                         : AV_PIX_FMT_YUV420P;
    if (spec.videoBitRate > 0) {
        v->bit_rate = spec.videoBitRate;
    }
    if (!w.Open(w.video, videoEncoder)) {
        return false;
    }
    w.video.stream->avg_frame_rate = v->framerate;
    if (audioEncoder != nullptr) {
        AVCodecContext* a = w.audio.codec;
        a->sample_fmt =
            audioEncoder->sample_fmts != nullptr ? audioEncoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        a->sample_rate = SAMPLE_RATE;
        av_channel_layout_default(&a->ch_layout, 2);
        a->bit_rate = 128000;
        a->time_base = AVRational{1, SAMPLE_RATE};
        if (!w.Open(w.audio, audioEncoder)) {
            return false;
        }
    }
    if ((w.format->oformat->flags & AVFMT_NOFILE) == 0 &&
        avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        return false;
    }
    if (avformat_write_header(w.format, nullptr) < 0) {
        return false;
    }
    const int frames = static_cast<int>(std::lround(spec.seconds * spec.framesPerSecond));
    const double soundSeconds = spec.audioSeconds > 0.0 ? spec.audioSeconds : spec.seconds;
    const int samples =
        audioEncoder != nullptr ? static_cast<int>(std::lround(soundSeconds * SAMPLE_RATE)) : 0;
    std::vector<std::uint8_t> rgb(std::size_t(spec.width) * std::size_t(spec.height) * 4);
    int picture = 0;
    int sample = 0;
    // Interleaved by time: whichever stream is behind writes next.
    while (picture < frames || sample < samples) {
        const double pictureTime = picture < frames ? double(picture) / spec.framesPerSecond : 1e30;
        const double soundTime = sample < samples ? double(sample) / SAMPLE_RATE : 1e30;
        if (pictureTime <= soundTime) {
            if (!WritePicture(w, spec, picture, rgb)) {
                return false;
            }
            ++picture;
        } else {
            if (!WriteSound(w, spec, sample, samples)) {
                return false;
            }
            sample += w.audio.codec->frame_size > 0 ? w.audio.codec->frame_size : 1024;
        }
    }
    if (!w.Send(w.video, nullptr) || (audioEncoder != nullptr && !w.Send(w.audio, nullptr))) {
        return false;
    }
    return av_write_trailer(w.format) == 0;
}

} // namespace dshow::testing
