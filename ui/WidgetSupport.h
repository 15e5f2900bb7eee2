#pragma once
// Small helpers the menu widgets share.

#include "core/Math.h"
#include "ui/Button.h"

#include <cstdint>

// Towards zero, within the 32-bit range (NaN reads 0): how menu positions reach the pixel grid.
std::int32_t TruncateToInt(float value);

// The button's Pos after its Pos function (kxMenuPos) had its say.
Vec2 PositionOf(kxButton& button);

// Within [0, high]; a negative high gives 0.
float ClampRange(float value, float high);

// The message to the handler with a copy of the payload whose Item is the handler's item.
template <typename Payload>
void SendCopyWithItem(kxGameMenuItem* target, const RegistryName& message, const Payload& payload) {
    Payload copy = payload;
    copy.Item = target;
    target->HandleMessage(message.id, &copy, sizeof(copy), 0);
}
