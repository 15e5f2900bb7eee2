#pragma once
// The race HUD's map content below WritePath: the demo world's map picture Maps\Demo.KXT, drawn from
// above over the race net's box as the mini-map projects it, and the racers' marker
// Menu\Images\HudMarker.KXT.

// False when a file cannot be written.
bool WriteHudMapContent();
