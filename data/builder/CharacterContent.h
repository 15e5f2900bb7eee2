#pragma once
// The demo characters: "Characters\Runner.KXC" with its folder (the figure, its animations, four camera
// presets, its run and jump sounds and two fight moves, whose XML files are text in data/) and
// "Characters\Rider.KXC" with the driver figure's folder. Written below WritePath with the engine's own
// writers; the figure's skeleton must be readable there when the character files are made.

// False when a file cannot be written.
bool WriteCharacterContent();
