#pragma once
// Ogg Vorbis files (".OGG") decoded to 16-bit samples by libvorbisfile over the engine's file layer,
// so archive entries work too. Every operation holds the stream's lock.

#include "core/CriticalSection.h"
#include "core/audio/SoundRequest.h"

#include <cstdint>
#include <memory>

class ReadStream;
struct OggVorbis_File;

class OggStream : public DecoderStream {
public:
    // Opens the file; one that is not Ogg Vorbis (or claims a rate above MAX_SAMPLE_RATE) is logged as
    // "OGGLOADER: %s is not a valid OGG file" and stays without format and samples.
    explicit OggStream(const WString& path);
    ~OggStream() override;
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;

    // The bytes decoded (never negative). At the end a stream with passes left starts over; one
    // without zeros the buffer, sets `ended` and returns 0.
    std::int32_t Read(void* buffer, std::int32_t bytes) override;
    void SetLoopCount(std::int32_t count) override;
    void SeekTime(float seconds) override;
    float TellTime() override;
    float Length() override;
    void SetVolume(float) override {}

    CriticalSection lock;
    ReadStream* source = nullptr;
    std::int64_t readPosition = 0;
    std::unique_ptr<OggVorbis_File> vorbis;
    bool opened = false;
};

class OggDecoder : public SoundDecoder {
public:
    OggDecoder();
    DecoderStream* Open(const WString& path) override;
};
