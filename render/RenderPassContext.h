#pragma once
// The payload of kxRender: one view's pass, as the game world, the reflection and the frame renderer
// send it to the scene's entities. Receivers that read only the camera, pass and technique key take
// the leading fields.

#include "core/NameId.h"
#include "core/objects/MessageHandler.h"

#include <atomic>
#include <cstdint>
#include <vector>

class kxCamera;

struct RenderPassContext {
    RenderPassContext() {
        static std::atomic<bool> registered{false};
        RegisterNameOnce(registered, kxRenderName);
    }
    // The context of pass `index` for `view`: its bit set, every other field zero or empty.
    static RenderPassContext ForPass(kxCamera* view, std::int32_t index) {
        RenderPassContext context;
        context.camera = view;
        context.pass = index;
        context.passBit = 1u << (static_cast<std::uint32_t>(index) & 31u);
        return context;
    }

    kxCamera* camera = nullptr;
    std::int32_t pass = 0;
    std::uint32_t passBit = 0;      // 1 << (pass & 31)
    std::uint32_t techniqueKey = 0; // 0: each shader's default technique
    std::uint32_t reserved = 0;
    std::uint32_t partValue = 0;         // from a part-list entry of the visible set, else 0
    std::vector<std::uint32_t> partList; // likewise; owned by the payload
    std::uint32_t excludedEntity = 0;    // the scene id of an entity that does not draw itself here
};
