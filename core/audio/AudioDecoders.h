#pragma once
// The engine's three sound decoders, appended to the sound factory's list by the engine set-up.

#include <vector>

class ResourceDecoder;

// Appends the WAV (".WAV"), Ogg Vorbis (".OGG") and DirectShow (".WMA", ".MP3", ".M4A") decoders, in
// that order. The decoders live until the process ends.
void AppendAudioDecoders(std::vector<ResourceDecoder*>& decoders);
