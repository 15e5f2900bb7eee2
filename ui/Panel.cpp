/*
 * Hosts child items in a scrolled, optionally clipped area and translates between the panel's
 * coordinates and theirs. Input and drawing build the same origin from the rectangle, the margins
 * and the scroll value, so the two must change together or clicks miss what is drawn. Parsing
 * offers an element to the button and the frame before the panel's own settings, and tries item
 * classes last. Input runs in a fixed order: button, scroll bar and wheel, children, then
 * shortcuts, which therefore act on the state the children left behind.
 */
#include "ui/Panel.h"

#include "core/Engine.h"
#include "core/input/InputSystem.h"
#include "render/SpriteRenderer.h"
#include "ui/KeyControl.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/WidgetSupport.h"

#include <algorithm>

const RegistryName kxPanelName("kxPanel");

namespace {

constexpr std::int32_t KEY_NONE = -1;
constexpr std::int32_t KEY_UNKNOWN = -2;
constexpr std::uint32_t KEY_COUNT = 256;

bool AnyKeyWentDown() {
    if (TheInputSystem == nullptr) {
        return false;
    }
    // The scan reaches code 255, which the scroll bar reads as its mouse button, so a mouse press
    // counts as a key here.
    for (std::uint32_t code = 0; code < KEY_COUNT; ++code) {
        if (TheInputSystem->KeyWentDown(code)) {
            return true;
        }
    }
    return false;
}

bool Fires(const PanelShortcut& shortcut) {
    if (TheInputSystem == nullptr) {
        return false;
    }
    if (shortcut.Key >= 0 && TheInputSystem->KeyWentDown(static_cast<std::uint32_t>(shortcut.Key))) {
        return true;
    }
    // Neither key nor function means any key. When both are given, either one fires the shortcut;
    // with an unknown key only the function can.
    if (shortcut.Key == KEY_NONE && shortcut.Func.empty()) {
        return AnyKeyWentDown();
    }
    if (!shortcut.Func.empty()) {
        KeyControlShortcut* control = AsKeyControl(LookupMenuFunc(shortcut.Func));
        return control != nullptr && control->WentDown();
    }
    return false;
}

// kxMenuEnabled, then kxMenuClicked when it stays enabled; true when clicked.
bool ClickWhenEnabled(kxGameMenuItem* target, MenuStack* stack) {
    kxMenuEnabled enabled;
    enabled.Item = target;
    target->HandleMessage(kxMenuEnabledName.id, &enabled, sizeof(enabled), 0);
    if (enabled.Enabled == 0) {
        return false;
    }
    kxMenuClicked click;
    click.Stack = stack;
    click.Item = target;
    // The result is ignored: true tells that the click was sent, not that a handler took it.
    target->HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
    return true;
}

} // namespace

kxPanel::kxPanel() {
    HandlerTable<kxPanel>::Get().FillOnce([](HandlerTable<kxPanel>& table) {
        using T = kxPanel;
        table.Add(kxMenuActivateName.id, &DispatchMenuMessage<T, kxMenuActivate, &T::OnActivate>);
        table.Add(kxMenuDeactivateName.id, &DispatchMenuMessage<T, kxMenuDeactivate, &T::OnDeactivate>);
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
        table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::OnText>);
    });
}

kxPanel::~kxPanel() {
    // The panel owns what is in this vector, so an item deleted elsewhere must be taken out of it
    // first.
    for (kxGameMenuItem* child : Children) {
        delete child;
    }
}

void kxPanel::Init() {
    kxButton::Init();
    ScrollBar.ScrollValue[1] = 0.0f;
    // Equal page and total describe content that just fits, until a layout pass stores measured
    // values.
    ScrollBar.ScrollPage[1] = Size.y;
    ScrollBar.ScrollTotal[1] = Size.y;
    ScrollBar.Init();
}

void kxPanel::GetRect(FloatRect& outRect) {
    float extent[2] = {Size.x, Size.y};
    // Auto size can only shrink the panel. With a Size.x of 300 and an offset of 20, children
    // reaching to 180 give a width of 200, while children reaching to 400 leave it at 300. Without
    // children Size applies unchanged. The margins are not added, so the offset has to cover them.
    if (!Children.empty() && (AutoSize[0] != 0 || AutoSize[1] != 0)) {
        float largest[2] = {-1e8f, -1e8f};
        for (kxGameMenuItem* child : Children) {
            FloatRect r;
            child->GetRect(r);
            largest[0] = std::max(largest[0], r.right);
            largest[1] = std::max(largest[1], r.bottom);
        }
        const float offset[2] = {AutoSizeOffset.x, AutoSizeOffset.y};
        for (int axis = 0; axis < 2; ++axis) {
            if (AutoSize[axis] != 0) {
                extent[axis] = std::min(extent[axis], offset[axis] + largest[axis]);
            }
        }
    }
    // The position is the anchor that the alignment refers to: at x 500 and width 200, centring
    // gives 400 to 600. It needs the final extent, so it comes after the auto size.
    Vec2 position = PositionOf(*this);
    if (AlignX == ALIGN_CENTER) {
        position.x -= extent[0] * 0.5f;
    } else if (AlignX == ALIGN_MAX) {
        position.x -= extent[0];
    }
    if (AlignY == ALIGN_CENTER) {
        position.y -= extent[1] * 0.5f;
    } else if (AlignY == ALIGN_MAX) {
        position.y -= extent[1];
    }
    outRect = {position.x, position.y, position.x + extent[0], position.y + extent[1]};
}

void kxPanel::OnActivate(kxMenuActivate& payload) {
    if (AutoActivateChildren != 0) {
        for (std::size_t i = 0; i < Children.size(); ++i) {
            SendCopyWithItem(Children[i], kxMenuActivateName, payload);
        }
    }
    kxButton::OnActivate(payload);
}

void kxPanel::OnDeactivate(kxMenuDeactivate& payload) {
    // Tested before the button's own handler runs, so it sees the state from before this message.
    // An inactive panel does not pass the message on.
    if (Active != 0) {
        for (std::size_t i = 0; i < Children.size(); ++i) {
            if (Children[i]->DeactivateWithParent != 0) {
                SendCopyWithItem(Children[i], kxMenuDeactivateName, payload);
            }
        }
    }
    kxButton::OnDeactivate(payload);
}

void kxPanel::OnUpdate(kxGameMenuUpdate& payload) {
    kxButton::OnUpdate(payload);
    for (std::size_t i = 0; i < Children.size(); ++i) {
        Children[i]->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    }
    if (HasScrollBar != 0) {
        ScrollBar.OnUpdate(payload);
    }
}

void kxPanel::OnText(kxMenuText& payload) {
    for (std::size_t i = 0; i < Children.size(); ++i) {
        // A result other than 0 means the child took the text, so earlier children have priority.
        if (Children[i]->HandleMessage(kxMenuTextName.id, &payload, sizeof(payload), 0) != 0) {
            return;
        }
    }
}

FloatRect kxPanel::ContentBounds() {
    // Starts inverted so that the first child replaces all four edges. The result is in content
    // coordinates and does not move with scrolling.
    FloatRect bounds = {1e8f, 1e8f, -1e8f, -1e8f};
    for (kxGameMenuItem* child : Children) {
        FloatRect r;
        child->GetRect(r);
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

bool kxPanel::HitTest(std::int32_t x, std::int32_t y) {
    if (!kxButton::HitTest(x, y)) {
        return false;
    }
    FloatRect r;
    GetRect(r);
    return Frame.HitTest(r, x, y);
}

bool kxPanel::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    // Any element with this prefix turns the bar on, even one the bar itself does not know. The 10
    // characters of the prefix are cut off: "ScrollBar_Scroll" reaches the bar as "Scroll".
    if (StartsWithNoCase(element, u"ScrollBar_")) {
        HasScrollBar = 1;
        ScrollBar.ParseElement(loader, element.substr(10), attributes);
        return true;
    }
    // A name claimed by the button or the frame never reaches the branches below.
    if (kxButton::ParseElement(loader, element, attributes) ||
        Frame.ParseElement(loader, element, attributes)) {
        return true;
    }
    auto read = [&](std::initializer_list<std::pair<const char16_t*, float*>> targets) {
        for (const MenuAttribute& attribute : attributes) {
            for (const auto& [name, target] : targets) {
                if (EqualsNoCase(attribute.name, name)) {
                    *target = ToFloat(attribute.value);
                }
            }
        }
    };
    if (EqualsNoCase(element, u"AutoActivateChildren")) {
        AutoActivateChildren = 1;
    } else if (EqualsNoCase(element, u"DisableMouseScrolling")) {
        MouseScrolling = 0;
    } else if (EqualsNoCase(element, u"NoClipping")) {
        Clipping = 0;
    } else if (EqualsNoCase(element, u"AutoSize")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"x")) {
                AutoSize[0] = ToInt(attribute.value) != 0 ? 1 : 0;
            } else if (EqualsNoCase(attribute.name, u"y")) {
                AutoSize[1] = ToInt(attribute.value) != 0 ? 1 : 0;
            }
        }
    } else if (EqualsNoCase(element, u"AutoSizeOffset")) {
        read({{u"x", &AutoSizeOffset.x}, {u"y", &AutoSizeOffset.y}});
    } else if (EqualsNoCase(element, u"Size")) {
        read({{u"x", &Size.x}, {u"y", &Size.y}});
    } else if (EqualsNoCase(element, u"Offset")) {
        for (const MenuAttribute& attribute : attributes) {
            const float value = ToFloat(attribute.value);
            if (EqualsNoCase(attribute.name, u"x")) {
                Offset[0] = Offset[2] = value;
            } else if (EqualsNoCase(attribute.name, u"y")) {
                Offset[1] = Offset[3] = value;
            }
        }
        // Runs after the loop, so single edges override the paired values whatever the attribute
        // order: x 10 with x1 4 gives 10 on the left and 4 on the right.
        read({{u"x0", &Offset[0]}, {u"y0", &Offset[1]}, {u"x1", &Offset[2]}, {u"y1", &Offset[3]}});
    } else if (EqualsNoCase(element, u"Shortcut")) {
        PanelShortcut& shortcut = Shortcuts.emplace_back();
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Key")) {
                if (Engine.video != nullptr) {
                    // Set before the lookup so that a failed one does not leave -1, which without
                    // a function would fire on any key.
                    shortcut.Key = KEY_UNKNOWN;
                    std::uint32_t code = 0;
                    if (TheInputSystem != nullptr &&
                        TheInputSystem->keyNames.FindCode(attribute.value, code)) {
                        shortcut.Key = static_cast<std::int32_t>(code);
                    }
                }
            } else if (EqualsNoCase(attribute.name, u"Func")) {
                shortcut.Func = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"Item") || EqualsNoCase(attribute.name, u"Index")) {
                shortcut.Index = ToInt(attribute.value);
            }
        }
    } else if (EqualsNoCase(element, u"File")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Name")) {
                IncludeMenuFile(loader, attribute.value);
            }
        }
    } else if (kxGameMenuItem* child = CreateMenuItem(element)) {
        Children.push_back(child);
        loader.OpenItems.back() = child;
    } else {
        // Tells the caller that the element is free; kxMultiList relies on this to read its own
        // elements after asking its area.
        return false;
    }
    return true;
}

void kxPanel::OnInput(kxGameMenuInput& payload) {
    kxButton::OnInput(payload);
    FloatRect r;
    GetRect(r);
    if (HasScrollBar != 0) {
        ScrollBar.OnInput(payload);
        const float* wheel = TheInputSystem != nullptr ? TheInputSystem->GetMouseMove() : nullptr;
        if (MouseScrolling != 0 && wheel != nullptr &&
            HitTest(TruncateToInt(payload.X), TruncateToInt(payload.Y))) {
            // Only the direction of the wheel counts, so a large movement in one input still
            // scrolls by a single Amount. A strip list clears HasScrollBar and so gets no wheel
            // scrolling.
            const float sign = wheel[2] > 0.0f ? 1.0f : (wheel[2] < 0.0f ? -1.0f : 0.0f);
            float& value = ScrollBar.ScrollValue[1];
            value = ClampRange(value + sign * ScrollBar.Amount, ScrollBar.Range());
        }
    }
    // Taken after the wheel step, so the children are tested at the new scroll position. With the
    // top at 100, a margin of 10 and a scroll value of 30 the origin is 80, and a pointer at 150
    // becomes 70 for the children.
    const float originX = r.left + Offset[0] - ScrollOffsetX();
    const float originY = r.top + Offset[1] - ScrollOffsetY();
    if (HitTest(TruncateToInt(payload.X), TruncateToInt(payload.Y))) {
        Activate(payload.Stack);
    } else {
        // Children get input even when the pointer is outside; the lowered count is how they can
        // tell, one less for each enclosing panel that was missed.
        payload.Inside -= 1;
        Deactivate(payload.Stack);
    }
    payload.X -= originX;
    payload.Y -= originY;
    for (std::size_t i = 0; i < Children.size(); ++i) {
        Children[i]->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
    // Adds back the saved origin, not a fresh one, since a child may have changed the scroll
    // value. The hit test that restores the count needs panel coordinates and so must come after
    // this.
    payload.X += originX;
    payload.Y += originY;
    if (!HitTest(TruncateToInt(payload.X), TruncateToInt(payload.Y))) {
        payload.Inside += 1;
    }
    RunShortcuts(payload);
}

void kxPanel::RunShortcuts(kxGameMenuInput& payload) {
    for (const PanelShortcut& shortcut : Shortcuts) {
        if (!Fires(shortcut)) {
            continue;
        }
        // Checked when the shortcut fires, because children can be added after it was read. With
        // three children, -1 to 2 are valid.
        if (shortcut.Index < -1 || shortcut.Index >= static_cast<std::int64_t>(Children.size())) {
            continue;
        }
        if (shortcut.Index == -1) {
            ClickWhenEnabled(this, payload.Stack);
        } else if (ClickWhenEnabled(Children[static_cast<std::size_t>(shortcut.Index)], payload.Stack)) {
            // A click sent to a child ends the round; a click on the panel itself, or a disabled
            // child, lets later shortcuts run.
            return;
        }
    }
}

void kxPanel::Render(kxGameMenuRender& payload) {
    SendBeginRender();
    kxMenuColor colour;
    colour.Item = this;
    // White and opaque unless a handler of the colour message changes it. The colour affects the
    // frame only: children get the payload with its alpha untouched.
    colour.R = colour.G = colour.B = colour.A = 1.0f;
    HandleMessage(kxMenuColorName.id, &colour, sizeof(colour), 0);
    const float alpha = colour.A * payload.Alpha;
    FloatRect r;
    GetRect(r);
    if (payload.Alpha > 0.0f) {
        Frame.Draw(r, {colour.R, colour.G, colour.B, alpha});
    }
    SpriteRenderer* renderer = TheSpriteRenderer;
    const float w = r.right - r.left - Offset[0] - Offset[2];
    const float h = r.bottom - r.top - Offset[1] - Offset[3];
    // Relative to the panel's corner. Scrolling moves only the left or top edge, while right and
    // bottom stay at the inner margin: at height 200, margins of 10 and a scroll value of 30, top
    // is -20 and bottom 190.
    const FloatRect content = {Offset[0] - ScrollOffsetX(), Offset[1] - ScrollOffsetY(), Offset[0] + w,
                               Offset[1] + h};
    if (renderer != nullptr) {
        if (Clipping != 0) {
            renderer->PushClipIntersect(renderer, r, 0.0f, 1.0f);
            renderer->PushClipIntersect(renderer, content, 0.0f, 1.0f);
        } else {
            renderer->drawOffsetX += r.left + content.left;
            renderer->drawOffsetY += r.top + content.top;
        }
    }
    for (std::size_t i = 0; i < Children.size(); ++i) {
        Children[i]->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
    if (renderer != nullptr) {
        if (Clipping != 0) {
            // One pop for each of the two pushes: the panel's rectangle and the content inside it.
            renderer->PopClip();
            renderer->PopClip();
        } else {
            // Uses the values computed before the children ran, so exactly what was added is
            // removed.
            renderer->drawOffsetX -= r.left + content.left;
            renderer->drawOffsetY -= r.top + content.top;
        }
    }
    if (HasScrollBar != 0 && payload.Alpha > 0.0f) {
        // The bar's OnInput reads this stored area as well, so it must match what is drawn. Drawn
        // after the children and outside their clip, the bar lies on top.
        ScrollBar.ScrollArea = r;
        ScrollBar.Render(payload);
    }
    if (renderer != nullptr && payload.Selected == this) {
        renderer->DrawRect(r, {payload.Red, payload.Green, payload.Blue, payload.AlphaTint},
                           SpriteRenderer::alphaShader);
    }
    SendEndRender();
}
