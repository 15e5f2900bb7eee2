#pragma once
// The demo world: Maps\Demo.KXW with its properties files, tram models and sounds, below WritePath;
// its race net and its ground seen from above, for the map picture. Its race net is the circuit round
// the town; its traffic net has a lane each way on both streets (TrafficNet).

#include "world/WorldFileWriter.h"

#include <cstdint>
#include <vector>

// False when a file cannot be written.
bool WriteDemoWorld();
// The race net the world file holds.
std::vector<WorldRoadNodeRecord> DemoRaceNet();
// The 0xAARRGGBB colour of the ground at (x, z) seen from above: grass, the two streets with the ice
// patch on the western one, and the houses' roofs.
std::uint32_t DemoGroundColour(float worldX, float worldZ);
