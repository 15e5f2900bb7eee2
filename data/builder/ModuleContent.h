#pragma once
// What the demo's movie and cube-map capture modules run on: the intro film and the room model.

#include <filesystem>

// Movies\Intro.mp4 below the output folder: 3 s of test pictures at 1280 x 720 and 25 fps (MPEG-4
// Part 2) with a tone (AAC). False when it cannot be written.
bool WriteIntroFilm(const std::filesystem::path& output);
// Models\CubeRoom.KXM below WritePath, drawn with "kxCubeRoom.KXS". False when it cannot be written.
bool WriteCubeRoom();
