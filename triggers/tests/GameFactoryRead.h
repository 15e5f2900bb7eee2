#pragma once
// Test support: a mission file read into a plain space through the game's own factory list, as the game
// reads it.

#include "core/EngineString.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "triggers/StartTrigger.h"

#include <cstdint>
#include <vector>

// The roots read from the path (through FileProviders); `failed` tells whether the reader failed.
inline std::vector<std::uint32_t> ReadByGameFactories(const WString& path, Scene& scene, bool& failed) {
    SerialReader reader;
    reader.scene = &scene;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    std::vector<std::uint32_t> roots;
    reader.Read(path, roots, READ_FOLLOWS_LINKS);
    failed = reader.Failed();
    reader.Clear();
    return roots;
}
