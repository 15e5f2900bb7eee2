#pragma once
// WAV files (".WAV"): PCM samples of 1 or 2 channels, 8 or 16 bits, read through the engine's file
// layer, so archive entries work too.

#include "core/audio/SoundRequest.h"

#include <cstdint>

class ReadStream;

class WaveStream : public DecoderStream {
public:
    // Opens the file and reads its header. A file that fails a check is logged once ("%s is not an
    // audiofile", "%s is not a wave file", "%s has an invalid header", "%s doesn't have PCM encoding",
    // "%s has no data") and stays without format and samples. A data size past the end of the file is cut
    // to what the file holds.
    explicit WaveStream(const WString& path);
    ~WaveStream() override;
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;

    // Zeros the buffer, then places samples; at the end of the data a stream with passes left starts
    // over and fills the rest, else it returns what it placed.
    std::int32_t Read(void* buffer, std::int32_t bytes) override;
    void SetLoopCount(std::int32_t count) override { loopCount = count; }
    void SeekTime(float seconds) override;
    // Whole seconds.
    float TellTime() override;
    float Length() override;
    void SetVolume(float) override {}

    ReadStream* source = nullptr;
    std::uint32_t dataOffset = 0;
    std::uint32_t position = 0;

private:
    bool ReadHeader();
};

class WaveDecoder : public SoundDecoder {
public:
    WaveDecoder();
    DecoderStream* Open(const WString& path) override;
};
