#pragma once
// The demo mission script "Scripts\Demo\Timers.kxScript" on "Maps\Demo.KXW", made from the trigger
// classes.

// Writes it below WritePath; false (logged) when it could not be written.
bool WriteTimersScript();
