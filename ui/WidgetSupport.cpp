/*
 * Number and position helpers for the menu widgets.
 */
#include "ui/WidgetSupport.h"

#include "ui/MenuFuncRegistry.h"

#include <algorithm>

std::int32_t TruncateToInt(float value) {
    if (!(value == value)) {
        return 0;
    }
    // 2147483520 is the largest float below 2^31; a bound of 2147483647 would round up to 2^31 and
    // overflow the cast.
    return static_cast<std::int32_t>(std::clamp(value, -2147483520.0f, 2147483520.0f));
}

Vec2 PositionOf(kxButton& button) {
    kxMenuPos pos;
    pos.Item = &button;
    pos.X = button.Pos.x;
    pos.Y = button.Pos.y;
    SendThroughBinding(button.PosFunction, kxMenuPosName, pos);
    return {pos.X, pos.Y};
}

float ClampRange(float value, float high) {
    return std::max(0.0f, std::min(value, high));
}
