/*
 * Reads the menus' layout size from two console variables on each call, and keeps one held size
 * that replaces it as the cursor's area until it is released.
 */
#include "core/input/VirtualScreen.h"

#include "core/EngineString.h"
#include "core/VarTree.h"

namespace {

constexpr std::int32_t DEFAULT_WIDTH = 800;
constexpr std::int32_t DEFAULT_HEIGHT = 600;

VirtualScreen heldArea;

std::int32_t PositiveVariable(const char16_t* name, std::int32_t otherwise) {
    const VarEntry& entry = ConsoleVariables.Get(name);
    const std::int32_t value = entry.isSet ? ToInt(entry.value) : otherwise;
    return value > 0 ? value : otherwise;
}

} // namespace

VirtualScreen VirtualScreenSize() {
    return {PositiveVariable(u"VirtualRTx", DEFAULT_WIDTH), PositiveVariable(u"VirtualRTy", DEFAULT_HEIGHT)};
}

VirtualScreen CursorArea() {
    // Testing the width alone is enough: a hold stores only sizes with both sides positive, and a
    // release sets both back to 0.
    return heldArea.width > 0 ? heldArea : VirtualScreenSize();
}

void HoldCursorArea(const VirtualScreen& size) {
    if (size.width > 0 && size.height > 0) {
        heldArea = size;
    }
}

void ReleaseCursorArea() {
    heldArea = VirtualScreen();
}
