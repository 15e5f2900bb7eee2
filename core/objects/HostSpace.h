#pragma once
// The network layer's object-id space (NetHostSpace) made without a server: a Scene whose new ids
// start at 3, the private space of the script loader and of LOADMAP. The network layer registers its
// maker at start-up; the engine core never includes it.

class Scene;

using HostSpaceFactory = Scene* (*)();

// Any thread may read the hook; register it before other threads start. Null unregisters.
void RegisterHostSpaceFactory(HostSpaceFactory factory);
// A new host space the caller owns, or null when none is registered (or it could not be made).
Scene* CreateHostSpace();
