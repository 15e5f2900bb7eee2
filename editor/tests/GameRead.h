#pragma once
// Reading a saved mission as the game does: through the factory list of creatable classes only.

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "triggers/StartTrigger.h"

#include <cstdint>
#include <vector>

// The objects join the scene; false when the reader failed.
inline bool ReadAsTheGame(Scene& scene, const WString& path, std::vector<std::uint32_t>& roots) {
    SerialReader reader;
    reader.scene = &scene;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    reader.Read(path, roots, READ_FOLLOWS_LINKS);
    const bool read = !reader.Failed();
    reader.Clear();
    return read;
}
