#pragma once
// The payload of kxTriggerRender: the game module sends it, one pass at a time, to the objects of the
// mission editor's scene, which draw their editor visuals for the camera.

#include "core/NameId.h"
#include "core/objects/MessageHandler.h"

#include <atomic>
#include <cstdint>

class kxCamera;

inline const RegistryName kxTriggerRenderName("kxTriggerRender");

struct kxTriggerRender {
    kxTriggerRender() {
        static std::atomic<bool> registered{false};
        RegisterNameOnce(registered, kxTriggerRenderName);
    }

    kxCamera* camera = nullptr;
    std::uint32_t passIndex = 0;
    std::uint32_t passBit = 0;    // 1 << passIndex
    std::uint32_t lightingId = 0; // the name id of "GenLighting0"
};
