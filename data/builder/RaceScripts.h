#pragma once
// The demo races on the demo world's race street: "Scripts\Demo\Race.kxScript" (two laps out to the
// turn near the wall and back, the player against two computer cars, the night atmosphere linked) and
// "Scripts\Demo\Sprint.kxScript" (one run east along the street, the player against one computer car),
// both Rush races that take CREATESPGAME's slots. The Rider drives every car; traffic drives the town's
// streets (16 cars in the race, 8 in the sprint); the race has the Runner by the start line and five
// Walkers by the road (three watching the first car, one praying, one lying dead). The countdown's
// sounds "Audio\0.WAV" to "3.WAV" and the Rush players' map icon "Textures\Map_Car.KXT".

// Writes them below WritePath; false when one could not be written.
bool WriteRaceScripts();
