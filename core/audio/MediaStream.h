#pragma once
// Music files (".WMA", ".MP3", ".M4A") played by DirectShow through an output of its own, outside the
// mixer: the stream hands the mixer silence, repeats the music when it ends and passes its volume on.

#include "core/audio/SoundRequest.h"
#include "platform/dshow/DShow.h"

#include <cstdint>

class MediaStream : public DecoderStream {
public:
    // Starts playing the file at once. A file that cannot be rendered plays nothing, without a message;
    // the format stays the default (16-bit mono at 5512 Hz, half a second).
    explicit MediaStream(const WString& path);
    // Stops the music.
    ~MediaStream() override;
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;

    // Leaves the buffer as it is and returns `bytes`; seeks the music back to its start when it ended.
    std::int32_t Read(void* buffer, std::int32_t bytes) override;
    void SetLoopCount(std::int32_t count) override { loopCount = count; }
    void SeekTime(float) override {}
    float TellTime() override { return 0.0f; }
    // 10^9 seconds: the music runs until the channel ends it.
    float Length() override { return 1.0e9f; }
    // Clamped to 0..1, as hundredths of a decibel: (1 - v^0.1) x -10000.
    void SetVolume(float volume) override;

    dshow::IGraphBuilder* graph = nullptr;
    dshow::IMediaControl* control = nullptr;
    dshow::IMediaEventEx* events = nullptr;
    dshow::IBasicAudio* audio = nullptr;
    dshow::IMediaSeeking* seeking = nullptr;

private:
    void ReleaseAll();
};

class MediaDecoder : public SoundDecoder {
public:
    MediaDecoder();
    DecoderStream* Open(const WString& path) override;
};
