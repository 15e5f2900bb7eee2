/*
 * Makes movie files from generated pictures and a sine tone, and reads a picture's number back.
 * WriteClip takes the Writer's encoder through a fixed order: Create, Add for each stream, codec
 * fields, Open, Start, then frames, a null frame per stream and the trailer. In its loop
 * WritePicture and WriteToneFrame take turns by time. WritePicture has DrawTestPicture paint
 * straight into the frame, or into a scratch buffer that swscale converts. ReadTestPictureNumber
 * undoes the top band that DrawTestPicture paints, so the two must agree on its layout.
 */
#include "platform/dshow/tests/ClipFile.h"

#include "platform/dshow/tests/EncodeSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

namespace dshow::testing {

namespace {

// Blocks in the number band, used for both drawing and reading; numbers repeat after 65536
// pictures.
constexpr int NUMBER_BITS = 16;
constexpr int SAMPLE_RATE = 44100;

const std::uint32_t BAR_COLOURS[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                      0xFF00FF, 0xFF0000, 0x0000FF, 0x202020};

// Owns the scaler, which stays null when pictures need no conversion; sws_freeContext accepts
// null.
struct Writer {
    Encoder out;
    EncodeStream video;
    EncodeStream audio;
    SwsContext* scaler = nullptr;

    ~Writer() { sws_freeContext(scaler); }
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
    // Unref resets the frame's fields as well as its buffer, so format and size are set again
    // before av_frame_get_buffer, which needs them.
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
        // The cached call returns the same context while the parameters match and may replace it
        // otherwise, so its result is stored back. Sizes are equal; just the pixel format changes.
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
    // The time base is one frame, so at 25 fps pts 25 means one second.
    frame->pts = number;
    return w.out.Send(w.video, frame);
}

} // namespace

void DrawTestPicture(std::uint8_t* pixels, int pitch, int width, int height, int number) {
    // A height of 48 gives rows 0 to 8 for the number, 9 to 38 for colours and 39 to 47 for the
    // moving bar.
    const int top = height / 5;
    const int bottom = height - height / 5;
    const int barWidth = std::max(1, width / 16);
    const int barLeft = (number % 16) * width / 16;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * pitch);
        for (int x = 0; x < width; ++x) {
            std::uint32_t colour = 0;
            if (y < top) {
                // At width 64 each bit is 4 pixels wide: x 0 to 3 show bit 15, x 60 to 63 bit 0.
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
        // Samples the middle of each block, half-way down the top fifth, where scaling blurs
        // least.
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
        !w.out.Create(path, spec.container) || !w.out.Add(w.video, videoEncoder) ||
        (audioEncoder != nullptr && !w.out.Add(w.audio, audioEncoder))) {
        return false;
    }
    AVCodecContext* v = w.video.codec;
    v->width = spec.width;
    v->height = spec.height;
    v->time_base = AVRational{1, spec.framesPerSecond};
    v->framerate = AVRational{spec.framesPerSecond, 1};
    v->gop_size = spec.keyFrameInterval;
    v->max_b_frames = 0;
    // BGR0 is tried first because it needs no scaler; a null format list falls through to YUV420P.
    v->pix_fmt = Supports(videoEncoder, AV_PIX_FMT_BGR0) ? AV_PIX_FMT_BGR0
                 : videoEncoder->pix_fmts != nullptr     ? videoEncoder->pix_fmts[0]
                                                         : AV_PIX_FMT_YUV420P;
    if (spec.videoBitRate > 0) {
        v->bit_rate = spec.videoBitRate;
    }
    if (!w.out.Open(w.video, videoEncoder)) {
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
        if (!w.out.Open(w.audio, audioEncoder)) {
            return false;
        }
    }
    if (!w.out.Start(path)) {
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
        // A finished stream gets a time the other cannot reach, so the other runs to its end. Ties
        // go to the picture: with 1024-sample sound frames, picture 0 comes first, then sound at 0
        // and 1024, then picture 1 at 0.04 s.
        const double pictureTime = picture < frames ? double(picture) / spec.framesPerSecond : 1e30;
        const double soundTime = sample < samples ? double(sample) / SAMPLE_RATE : 1e30;
        if (pictureTime <= soundTime) {
            if (!WritePicture(w, spec, picture, rgb)) {
                return false;
            }
            ++picture;
        } else {
            if (!WriteToneFrame(w.out, w.audio, sample, samples, spec.frequency, spec.amplitude)) {
                return false;
            }
            sample += SoundFrameSize(w.audio.codec);
        }
    }
    // A null frame makes an encoder give out the packets it still holds; that has to happen before
    // the trailer closes the file.
    if (!w.out.Send(w.video, nullptr) || (audioEncoder != nullptr && !w.out.Send(w.audio, nullptr))) {
        return false;
    }
    return av_write_trailer(w.out.format) == 0;
}

} // namespace dshow::testing
