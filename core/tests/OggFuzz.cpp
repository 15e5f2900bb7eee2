// Fuzz target: an Ogg Vorbis file opened from memory and read, sought and looped.
#include "core/audio/OggStream.h"
#include "core/tests/OggTone.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

// Nothing is checked: an input fails only by crashing, hanging or tripping a sanitizer.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Fuzz.ogg", std::string(reinterpret_cast<const char*>(data), size));
    OggStream stream(u"Fuzz.ogg");
    char buffer[4096];
    stream.SetLoopCount(2);
    // Eight reads ask for 32768 bytes, while the mono seed decodes to 4000, so short inputs reach
    // their end and the loop code.
    for (int i = 0; i < 8; ++i) {
        stream.Read(buffer, sizeof buffer);
    }
    stream.SeekTime(0.01f);
    stream.Read(buffer, 6);
    stream.TellTime();
    stream.Length();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"mono.ogg", EncodeTone(1, 8000, 2000, 0.5f)});
    seeds.push_back({"stereo.ogg", EncodeTone(2, 11025, 1500, 0.3f)});
}
