#pragma once
// The engine object's own console commands: exit, the statistics toggles, time scale and frame sleep,
// the module-stack listing, wireframe, the RTF console, the renderer plug-in, screenshots, the texture
// dump, the console key, the language refresh and the version line. Main thread only.

#include "core/EngineString.h"

#include <cstdint>
#include <vector>

class kxEngine;

// Registers every engine command in the engine's command map, in the documented order (a second call
// changes nothing). Called by kxEngine::Setup.
void RegisterEngineCommands(kxEngine& engine);

// A toggle argument: empty toggles; else the first character after leading blanks decides: '0' off,
// '1' on, anything else toggles.
bool ParseToggle(bool current, const WString& argument);

// Pixels 0xRRGGBB, rows top to bottom, as an uncompressed 24-bit TGA (rows bottom to top, blue, green,
// red) below WritePath, or at the path itself when `raw`. False when the size does not fit the pixels
// or the format, or the file cannot be written.
bool WriteScreenshotFile(const WString& path, const std::vector<std::uint32_t>& pixels, int width, int height,
                         bool raw = false);

// The n-th capture name of a prefix: "Shot0001.TGA" ... "Shot9999.TGA", "Shot10000.TGA" for "Shot".
WString CaptureName(const WString& prefix, int n);
// The name SCREENSHOT gives the n-th shot: CaptureName("Shot", n).
WString ScreenshotName(int n);
// The first capture name of the prefix that names no file of the providers and none below WritePath.
WString FirstFreeCaptureName(const WString& prefix);
