// Fuzz target: a WAV file opened from memory and read, sought and looped.
#include "core/audio/WaveStream.h"
#include "core/tests/SoundFiles.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Fuzz.wav", std::string(reinterpret_cast<const char*>(data), size));
    WaveStream stream(u"Fuzz.wav");
    char buffer[4096];
    stream.SetLoopCount(2);
    // Eight reads ask for 32768 bytes, so two passes over less than 16384 bytes of data run out
    // and later reads meet an ended stream.
    for (int i = 0; i < 8; ++i) {
        stream.Read(buffer, sizeof buffer);
    }
    stream.SeekTime(0.01f);
    // Seven is odd, so with 16-bit samples this read ends inside a frame.
    stream.Read(buffer, 7);
    stream.TellTime();
    stream.Length();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    using namespace soundfiles;
    seeds.push_back({"mono16.wav", Wav16(1, 22050, {0, 1000, -1000, 32767, -32768})});
    seeds.push_back({"stereo16.wav", Wav16(2, 44100, {1, 2, 3, 4})});
    seeds.push_back(
        {"mono8.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 11025, 8)), Chunk("data", "\x80\x90\x70")})});
}
