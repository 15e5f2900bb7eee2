#pragma once
// The race HUD's gauge images in `output`'s "Menu\Images\" (the write folder): the dial
// "HudDial.KXT", the needle "HudNeedle.KXT", the round dot "HudDot.KXT" of the needle's hub and the
// mini-map's markers, and the pause overlay's shade "HudShade.KXT"; false when one was not written.

#include <filesystem>

bool WriteHudTextures(const std::filesystem::path& output);
