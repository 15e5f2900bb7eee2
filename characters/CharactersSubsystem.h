#pragma once
// The characters subsystem's start-up, called once by the program after the game subsystem. The
// character and pedestrian lists fill on first use; nothing else needs to be in place before that.

void RegisterCharactersSubsystem();
