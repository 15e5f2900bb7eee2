#pragma once
// The network layer's object-id space (NetHostSpace) made without a server: a Scene whose new ids
// start at 3, the private space of the script loader and of LOADMAP. The network layer may register
// its own maker at start-up (the engine core never includes it); until then core makes its plain space.

#include "core/objects/Scene.h"

#include <cstdint>

// The plain space: new ids count up from 3.
class PlainHostSpace : public Scene {
public:
    PlainHostSpace() { nextId = 3; }
    std::uint32_t NewId() override { return nextId++; }
};

using HostSpaceFactory = Scene* (*)();

// Any thread may read the hook; register it before other threads start. Null unregisters.
void RegisterHostSpaceFactory(HostSpaceFactory factory);
// A new host space the caller owns: the registered maker's, else a PlainHostSpace. Null only when the
// registered maker gives none.
Scene* CreateHostSpace();
