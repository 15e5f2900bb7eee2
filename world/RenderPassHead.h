#pragma once
// The leading fields of the kxRender payload that the world's debug drawing reads: the view's camera,
// the pass index, its bit and the technique key.

#include <cstdint>

class kxCamera;

struct RenderPassHead {
    kxCamera* camera = nullptr;
    std::int32_t pass = 0;
    std::uint32_t passBit = 0;
    std::uint32_t techniqueKey = 0;
};
