#pragma once
// Test support: a Scene whose new ids count up from a start value (3, as in the network layer's host
// space), and the hook that makes one for the script loader.

#include "core/objects/Scene.h"

#include <cstdint>

class TestScene : public Scene {
public:
    explicit TestScene(std::uint32_t firstId = 3) { nextId = firstId; }
    std::uint32_t NewId() override { return nextId++; }
};

inline Scene* MakeTestScene() {
    return new TestScene();
}
