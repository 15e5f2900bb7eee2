#pragma once
// The demo world: Maps\Demo.KXW with its properties files, tram models and sounds and its map picture
// Maps\Demo.KXT, below WritePath. Its race net is the circuit along the east-west street; its traffic
// net has a lane each way on both streets (TrafficNet).

// False when a file cannot be written.
bool WriteDemoWorld();
