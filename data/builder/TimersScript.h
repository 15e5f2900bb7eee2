#pragma once
// The demo mission script "Scripts\Demo\Timers.kxScript", made from the trigger classes.

// Writes it below WritePath; false (logged) when it could not be written.
bool WriteTimersScript();
