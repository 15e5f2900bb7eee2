#pragma once
// The demo menu's images and the menu cursor "Mouse.KXT" in `output`'s "Menu\Images\" (the write
// folder); false when one was not written.

#include <filesystem>

bool WriteMenuImages(const std::filesystem::path& output);
// The road mesh's texture "Textures\RoadTex.KXT".
bool WriteRoadTexture(const std::filesystem::path& output);
// The frame renderer's motion-blur mask "Textures\MotionBlurMask.KXT".
bool WriteMotionBlurMask(const std::filesystem::path& output);
// The online page's pictures: each demo track's "Scripts\<Track>\Image.KXT" and each room's
// "Menu\Images\Halvorne_<Track>.KXT" with its "_RealMoney" form.
bool WriteRoomPictures(const std::filesystem::path& output);
