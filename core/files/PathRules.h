#pragma once
// Checks on names that outside input makes into file paths (scripts, replays, recordings, fight
// moves): '\' and '/' both separate components.

#include "core/EngineString.h"

// A leading separator or a drive (a ':' anywhere).
bool IsRootedPath(const WString& path);
// A ".." component anywhere.
bool HasParentComponent(const WString& path);
// A ".." component that climbs above the path's own start ("a\..\b" stays, "a\..\..\b" climbs).
bool ClimbsAboveStart(const WString& path);
// The check on a file name that a mission or a command puts below a folder of the program: true when
// it is rooted or climbs above its start, so that it would leave that folder.
bool LeavesItsFolder(const WString& name);
