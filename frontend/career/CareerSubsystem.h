#pragma once
// The career's start-up, called once by the program after the pages' own: the loaders of the career
// and profile pages' group commands, the career names, the deferred profile save on every frame and
// the release step (a waiting change written, the functions unregistered and freed, the profile freed).

void RegisterCareerSubsystem();
