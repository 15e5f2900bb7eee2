#include "game/GameSubsystem.h"

void RegisterGameSubsystem() {}
