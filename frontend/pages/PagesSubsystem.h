#pragma once
// The pages' start-up, called once by the program before the first menu instance: the page
// commands join the menu system's first-use steps, after its link functions.

void RegisterPagesSubsystem();
