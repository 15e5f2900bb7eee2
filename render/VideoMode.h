#pragma once
// The display size of the game: the console variable VideoMode ("800x600@32": width, height and colour
// depth) and its application to the engine's video device in the engine window. Main thread only.

#include "core/EngineString.h"

// Reads the width from the start, the height after the first 'x' and the bits after the first '@', each
// up to the first character that is not a digit; a missing part is 0. Always true.
bool ParseVideoMode(const WString& text, int& width, int& height, int& bits);
// Re-creates the renderer at the mode's size (the bits are not used: the device keeps its own colour
// format) when a video device exists, then restarts the frame timer.
void ApplyVideoMode(const WString& mode);
// ApplyVideoMode of VideoMode, or of "800x600@32" when it is not set.
void ApplyCurrentVideoMode();
