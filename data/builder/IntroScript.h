#pragma once
// The demo mission script "Scripts\Demo\Intro.kxScript" with what it plays. Its start closes the menu
// onto the in-game menu and lays the cut-scene bars and the track of "Music\Demo" over the game; after
// INTRO_TEXT_DELAY seconds a text of the demo language file shows with its voice "Audio\200.WAV", and
// INTRO_TEXT_SECONDS later, or at Space from the start on, the bars and the music go and an end game
// brings back the demo main menu.

#include <filesystem>

inline constexpr float INTRO_TEXT_DELAY = 1.5f;
// As long as the game shows a message.
inline constexpr float INTRO_TEXT_SECONDS = 6.0f;

// Writes the script and the voice below WritePath, the track below the output folder (an OGG track,
// or MP3 when FFmpeg has no Vorbis encoder). False (logged) when one could not be written.
bool WriteIntroScript(const std::filesystem::path& output);
