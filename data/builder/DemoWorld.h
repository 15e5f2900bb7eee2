#pragma once
// The demo world: Maps\Demo.KXW with its properties files, tram models and sounds and its map picture
// Maps\Demo.KXT, below WritePath.

// False when a file cannot be written.
bool WriteDemoWorld();
