#pragma once
// The characters subsystem's start-up, called once by the program after the game subsystem. The
// character and pedestrian lists fill on first use; the character spawn command joins the factory list.

void RegisterCharactersSubsystem();
