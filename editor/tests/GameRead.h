#pragma once
// Reading a saved mission as the game does: through the factory list of creatable classes only.

#include "core/objects/HostSpace.h"
#include "core/objects/Scene.h"
#include "triggers/tests/GameFactoryRead.h"

#include <cstdint>
#include <vector>

// The objects join the scene; false when the reader failed.
inline bool ReadAsTheGame(Scene& scene, const WString& path, std::vector<std::uint32_t>& roots) {
    bool failed = false;
    roots = ReadByGameFactories(path, scene, failed);
    return !failed;
}

// The objects read into a scene of their own (ids from 3 up, in id order); `failed` tells whether the
// reader gave up.
inline std::vector<MessageHandler*> ReadAsTheGame(const WString& path, PlainHostSpace& scene, bool& failed) {
    ReadByGameFactories(path, scene, failed);
    std::vector<MessageHandler*> objects;
    for (std::uint32_t id = 3; id < 256; ++id) {
        if (MessageHandler* object = scene.Find(id)) {
            objects.push_back(object);
        }
    }
    return objects;
}
