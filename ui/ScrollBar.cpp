/*
 * Maps a scroll value to a thumb on a track and pointer movement back to a value. The owner
 * supplies the area, the page and the total; drawing and input both derive the thumb from them
 * through ThumbMetrics and ThumbRect, so what is seen is what can be grabbed. A press on the thumb
 * starts a drag that later inputs continue until the button goes up, and a press elsewhere moves
 * the value by a step.
 */
#include "ui/ScrollBar.h"

#include "core/input/InputSystem.h"

const RegistryName kxScrollBarName("kxScrollBar");

namespace {

constexpr std::uint32_t KXK_MOUSE0 = 255;
constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

bool Inside(const FloatRect& r, float x, float y) {
    // Right and bottom edges are excluded, so a point on a shared edge belongs to one area only.
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

bool MouseWentDown() {
    return TheInputSystem != nullptr && TheInputSystem->KeyWentDown(KXK_MOUSE0);
}

bool MouseWentUp() {
    return TheInputSystem != nullptr && TheInputSystem->KeyWentUp(KXK_MOUSE0);
}

} // namespace

kxScrollBar::kxScrollBar() {
    HandlerTable<kxScrollBar>::Get().FillOnce([](HandlerTable<kxScrollBar>& table) {
        using T = kxScrollBar;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
    });
}

void kxScrollBar::Init() {
    kxButton::Init();
    BarFrame.Init();
    ThumbFrame.Init();
}

void kxScrollBar::GetRect(FloatRect& outRect) {
    outRect = {Pos.x, Pos.y, 0.0f, 0.0f};
}

// Left empty so that the button's update does not run for the bar.
void kxScrollBar::OnUpdate(kxGameMenuUpdate&) {}

bool kxScrollBar::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    if (EqualsNoCase(element, u"Scroll")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Amount")) {
                Amount = ToFloat(attribute.value);
            }
        }
        return true;
    }
    if (BarFrame.ParseElement(loader, element, attributes)) {
        return true;
    }
    // The 7 characters of the prefix are cut off for the thumb's frame; if it declines, the button
    // gets the full name.
    if (StartsWithNoCase(element, u"Scroll_") &&
        ThumbFrame.ParseElement(loader, element.substr(7), attributes)) {
        return true;
    }
    return kxButton::ParseElement(loader, element, attributes);
}

void kxScrollBar::ThumbMetrics(float& length, float& excess) const {
    const FloatRect natural = ThumbFrame.Bounds(FloatRect{});
    const float naturalLength = natural.bottom - natural.top;
    const float page = ScrollPage[1];
    const float total = ScrollTotal[1];
    // Page 100 and total 400 give 25. If the thumb's frame needs at least 40, length is 40 and
    // excess 15.
    const float proportional = total > 0.0f ? page * page / total : page;
    if (naturalLength - proportional > 0.0f) {
        length = naturalLength;
        excess = naturalLength - proportional;
    } else {
        length = proportional;
        excess = 0.0f;
    }
}

FloatRect kxScrollBar::ThumbRect(const FloatRect& track) const {
    float length = 0.0f;
    float excess = 0.0f;
    ThumbMetrics(length, excess);
    float top = track.top;
    const float value = ScrollValue[1];
    if (Range() > 0.0f) {
        // Takes the excess back in proportion to the value. With page 100, total 400, excess 15
        // and a range of 300, the value 300 gives 75 - 15 = 60, so a thumb of 40 ends at 100.
        top += value * ScrollPage[1] / ScrollTotal[1] - value / Range() * excess;
    }
    return {track.left, top, track.right, top + length};
}

void kxScrollBar::SetFraction(float fraction) {
    // The fraction is not limited here; 0.5 of a range of 300 stores 150.
    ScrollValue[1] = Range() > 0.0f ? Range() * fraction : 0.0f;
}

float kxScrollBar::GetFraction() const {
    return Range() > 0.0f ? ScrollValue[1] / Range() : 0.0f;
}

void kxScrollBar::OnInput(kxGameMenuInput& payload) {
    const FloatRect track = BarFrame.Bounds(ScrollArea);
    // A running drag goes on even when the pointer leaves the track.
    if (Dragging == 0 && !Inside(track, payload.X, payload.Y)) {
        Deactivate(payload.Stack);
        return;
    }
    Activate(payload.Stack);
    if (Dragging != 0) {
        DragStep(payload);
        return;
    }
    const FloatRect thumb = ThumbRect(track);
    const float direction = payload.Y < thumb.top ? -1.0f : (payload.Y >= thumb.bottom ? 1.0f : 0.0f);
    if (Inside(thumb, payload.X, payload.Y)) {
        DragStep(payload);
        return;
    }
    if (!MouseWentDown()) {
        return;
    }
    float& value = ScrollValue[1];
    if (Inside(BarFrame.BoundsOfNamed(ScrollArea, u"Up"), payload.X, payload.Y)) {
        value = std::max(0.0f, value - ScrollStep[1]);
    } else if (Inside(BarFrame.BoundsOfNamed(ScrollArea, u"Down"), payload.X, payload.Y)) {
        value = ClampRange(std::min(Range(), value + ScrollStep[1]), Range());
    } else {
        value = ClampRange(value + Amount * direction, Range());
    }
}

void kxScrollBar::DragStep(const kxGameMenuInput& payload) {
    if (MouseWentDown()) {
        DragAnchor = {payload.X, payload.Y};
        Dragging = 1;
    } else if (MouseWentUp()) {
        DragAnchor = {payload.X, payload.Y};
        Dragging = 0;
    }
    const float page = ScrollPage[1];
    if (Dragging == 0 || page <= 0.0f) {
        return;
    }
    float length = 0.0f;
    float excess = 0.0f;
    ThumbMetrics(length, excess);
    float& value = ScrollValue[1];
    const float total = ScrollTotal[1];
    // On a page of 100 with total 400, moving 10 adds 40. The next line adds a share of the
    // excess: 15 * 40 / 300 = 2 more at a range of 300.
    const float v = value + (payload.Y - DragAnchor.y) / page * total;
    const float moved = Range() > 0.0f ? v + excess * (v - value) / Range() : v;
    // Below 0 the anchor stays where it was, so the pointer has to come back past it before the
    // value rises again.
    if (moved >= 0.0f && moved < total) {
        DragAnchor = {payload.X, payload.Y};
    }
    value = ClampRange(moved, Range());
}

void kxScrollBar::Render(kxGameMenuRender&) {
    BarFrame.Draw(ScrollArea, WHITE);
    ThumbFrame.Draw(ThumbRect(BarFrame.Bounds(ScrollArea)), WHITE);
}
