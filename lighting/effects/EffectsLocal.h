#pragma once
// Shared by the effect sources only: reading the kxUpdate and kxRender payloads, and the handler
// pair that most effects register.

#include "core/Engine.h"
#include "core/NameId.h"
#include "core/VarTree.h"
#include "core/objects/MessageHandler.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"

#include <cstdint>

// The frame step of a kxUpdate payload; 0 for a short one.
inline float FrameStepOf(const void* payload, std::uint32_t size) {
    return payload != nullptr && size >= sizeof(float) ? *static_cast<const float*>(payload) : 0.0f;
}

// The kxRender payload, or null for a short one.
inline const RenderPassContext* RenderPayloadOf(const void* payload, std::uint32_t size) {
    return payload != nullptr && size >= sizeof(RenderPassContext)
               ? static_cast<const RenderPassContext*>(payload)
               : nullptr;
}

// "SpecialFX" set and not 0: sparks and marks are laid.
inline bool SpecialEffectsOn() {
    const VarEntry& entry = ConsoleVariables.Get(u"SpecialFX");
    return entry.isSet && ToInt(entry.value) != 0;
}

inline VideoDevice* EffectDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

// kxUpdate calls T::Update and kxRender T::Render, once per class T.
template <class T>
void AddUpdateAndRender() {
    using Table = HandlerTable<T>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id, [](T& self, void* p, std::uint32_t size, std::uint32_t) {
            self.Update(FrameStepOf(p, size));
        });
        table.Add(kxRenderName.id, [](T& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
    });
}
