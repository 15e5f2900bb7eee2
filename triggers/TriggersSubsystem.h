#pragma once
// The mission triggers' start-up, called once by the program: enters the trigger classes in the
// factory list and the start trigger's world-path hook.

void RegisterTriggersSubsystem();
