#pragma once
// Reads a mission file as the game does: through the game's own factories into a scene of its own.

#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "triggers/StartTrigger.h"

#include <cstdint>
#include <vector>

// The objects read (ids from 3 up, in id order); `failed` tells whether the reader gave up.
inline std::vector<MessageHandler*> ReadAsTheGame(const WString& path, PlainHostSpace& scene, bool& failed) {
    SerialReader reader;
    reader.scene = &scene;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    std::vector<std::uint32_t> roots;
    reader.Read(path, roots, READ_FOLLOWS_LINKS);
    failed = reader.Failed();
    reader.Clear();
    std::vector<MessageHandler*> objects;
    for (std::uint32_t id = 3; id < 256; ++id) {
        if (MessageHandler* object = scene.Find(id)) {
            objects.push_back(object);
        }
    }
    return objects;
}
