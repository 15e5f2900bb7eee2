#pragma once
// SCREENCAP: the current game's view rendered once more into a square off-screen target with every
// lighting feature on (bloom, never motion blur) and written as "ScreenCap0001.TGA" ... below the
// write folder. Main thread, outside the frame's own scene.

#include "core/console/ConsoleCommand.h"

#include <cstdint>

class WorldGame;

constexpr std::int32_t SCREEN_CAPTURE_SIZE = 3072;

// The process's SCREENCAP command; it captures the game whose command map holds it.
ConsoleCommand& ScreenCaptureCommand();

// Renders passes 1 to 20 of the game's main camera (aspect 1.0) into a size x size target and writes
// the picture under the first free capture name. False, with a log line, when the game has no world,
// main camera, frame renderer or device, or when the target cannot be made or read back.
bool CaptureScreenshot(WorldGame* game, std::int32_t size = SCREEN_CAPTURE_SIZE);
