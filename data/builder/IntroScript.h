#pragma once
// The demo mission script "Scripts\Demo\Intro.kxScript" with what it plays: a key trigger waits for
// Space, then a text of the demo language file with its voice "Audio\200.WAV", the cut-scene bars,
// the track of "Music\Demo" and an end game to the demo main menu.

#include <filesystem>

// Writes the script and the voice below WritePath, the track below the output folder (an OGG track,
// or MP3 when FFmpeg has no Vorbis encoder). False (logged) when one could not be written.
bool WriteIntroScript(const std::filesystem::path& output);
