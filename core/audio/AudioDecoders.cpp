/*
 * Appends pointers to three function-local static decoders, shared by every call, so the list's
 * holder must not delete them.
 */
#include "core/audio/AudioDecoders.h"

#include "core/audio/MediaStream.h"
#include "core/audio/OggStream.h"
#include "core/audio/WaveStream.h"

void AppendAudioDecoders(std::vector<ResourceDecoder*>& decoders) {
    static WaveDecoder wave;
    static OggDecoder ogg;
    static MediaDecoder media;
    decoders.push_back(&wave);
    decoders.push_back(&ogg);
    decoders.push_back(&media);
}
