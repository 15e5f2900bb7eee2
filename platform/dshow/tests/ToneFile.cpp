/*
 * Encodes a sine tone into a new media file through one encoder and one stream. Each step needs
 * the one before it: container, stream, codec settings, opened codec, file header, tone frames,
 * drain, trailer. The first step that fails makes the result false.
 */
#include "platform/dshow/tests/ToneFile.h"

#include "platform/dshow/tests/EncodeSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace dshow::testing {

bool WriteToneFile(const std::string& path, const char* container, const char* encoder, int sampleRate,
                   int channels, double seconds, double frequency, double amplitude) {
    Encoder out;
    EncodeStream sound;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (codec == nullptr || !out.Create(path, container) || !out.Add(sound, codec)) {
        return false;
    }
    sound.codec->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    sound.codec->sample_rate = sampleRate;
    av_channel_layout_default(&sound.codec->ch_layout, channels);
    sound.codec->bit_rate = 96000;
    sound.codec->time_base = AVRational{1, sampleRate};
    if (!out.Open(sound, codec) || !out.Start(path)) {
        return false;
    }
    const int frameSize = SoundFrameSize(sound.codec);
    const auto total = static_cast<int>(seconds * sampleRate);
    // Half a second at 44100 Hz is 22050 samples; with 1152 to a frame, the twentieth frame starts
    // at 21888 and holds 162 tone samples, then silence.
    for (int start = 0; start < total; start += frameSize) {
        if (!WriteToneFrame(out, sound, start, total, frequency, amplitude)) {
            return false;
        }
    }
    return out.Send(sound, nullptr) && av_write_trailer(out.format) == 0;
}

} // namespace dshow::testing
