/*
 * Implements a menu button: it reads colours, alignment and function bindings from menu elements,
 * and turns mouse input into hover changes and clicks. Messages arrive through a handler table
 * filled by the constructor. OnInput decides between hover, click and double click; a single click
 * is sent back through that table to OnClicked, which runs the bindings and plays the sound, while
 * a double click goes straight to its own bindings. LastClickTime links one input message to the
 * next and tells the two kinds of click apart.
 */
#include "ui/Button.h"

#include "core/input/InputSystem.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>

namespace {

constexpr std::uint32_t KXK_MOUSE0 = 255;
// In the unit of the input message's Time; a gap of exactly this length counts as a new single
// click.
constexpr float DOUBLE_CLICK_TIME = 0.5f;

// "Min", "Center" or "Max"; another word leaves the value as it is.
void ReadAlignment(const WString& word, std::int32_t& value) {
    if (EqualsNoCase(word, u"Min")) {
        value = kxButton::ALIGN_MIN;
    } else if (EqualsNoCase(word, u"Center")) {
        value = kxButton::ALIGN_CENTER;
    } else if (EqualsNoCase(word, u"Max")) {
        value = kxButton::ALIGN_MAX;
    }
}

// "r", "g", "b", "a"; false for any other attribute.
bool ReadColourComponent(const MenuAttribute& attribute, Colour4& colour) {
    static const char16_t* const names[4] = {u"r", u"g", u"b", u"a"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (EqualsNoCase(attribute.name, names[i])) {
            colour[i] = ToFloat(attribute.value);
            return true;
        }
    }
    return false;
}

// Towards zero, as the C conversion does, within the 32-bit range (NaN reads 0).
std::int32_t Truncate(float value) {
    // NaN is the one value unequal to itself. It has to be caught first, since clamp would let it
    // through and converting it to an integer is undefined.
    if (!(value == value)) {
        return 0;
    }
    // The limit is the largest float below 2^31; 2147483647 itself would round up to 2^31 as a
    // float and no longer fit.
    return static_cast<std::int32_t>(std::clamp(value, -2147483520.0f, 2147483520.0f));
}

// A binding can be tied to a function directly, as OnAddMenuFunc does, or by name, as the menu
// file does; either is enough.
bool HasTarget(const MenuFuncBinding& binding) {
    return binding.Function != nullptr || !binding.Name.empty();
}

} // namespace

kxButton::kxButton() {
    HandlerTable<kxButton>::Get().FillOnce([](HandlerTable<kxButton>& table) {
        using T = kxButton;
        // OnInput depends on the kxMenuClickedName entry below, because it delivers a single click
        // by sending the button that message.
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxAddMenuFuncName.id, &DispatchMenuMessage<T, kxAddMenuFunc, &T::OnAddMenuFunc>);
        table.Add(kxDelMenuFuncName.id, &DispatchMenuMessage<T, kxDelMenuFunc, &T::OnDelMenuFunc>);
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
        table.Add(kxMenuColorName.id, &DispatchMenuMessage<T, kxMenuColor, &T::OnColor>);
    });
}

void kxButton::Init() {
    kxGameMenuItem::Init();
    kxMenuItemInit payload;
    payload.Item = this;
    for (std::size_t i = 0; i < ClickedFunctions.size(); ++i) {
        SendThroughBinding(ClickedFunctions[i], kxMenuItemInitName, payload);
    }
    for (std::size_t i = 0; i < DoubleClickedFunctions.size(); ++i) {
        SendThroughBinding(DoubleClickedFunctions[i], kxMenuItemInitName, payload);
    }
}

bool kxButton::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    const bool pos = EqualsNoCase(element, u"Pos");
    const bool clicked = EqualsNoCase(element, u"Clicked");
    const bool doubleClicked = EqualsNoCase(element, u"DoubleClicked");
    if (pos || clicked || doubleClicked) {
        // Every attribute joins the table; "Func" binds the table as it stands.
        VarTree table;
        for (const MenuAttribute& attribute : attributes) {
            table.Set(attribute.name, attribute.value);
            if (EqualsNoCase(attribute.name, u"Func")) {
                // Order matters: with attributes A, Func, B, Func the first binding carries A and
                // the second carries both A and B. Several Func attributes add several click
                // bindings, but for Pos the last one replaces the others.
                MenuFuncBinding binding{nullptr, attribute.value, table};
                if (pos) {
                    PosFunction = std::move(binding);
                } else if (clicked) {
                    ClickedFunctions.push_back(std::move(binding));
                } else {
                    DoubleClickedFunctions.push_back(std::move(binding));
                }
            } else if (pos && EqualsNoCase(attribute.name, u"x")) {
                Pos.x = ToFloat(attribute.value);
            } else if (pos && EqualsNoCase(attribute.name, u"y")) {
                Pos.y = ToFloat(attribute.value);
            } else if (clicked && EqualsNoCase(attribute.name, u"Sound")) {
                ClickSound = attribute.value;
            }
        }
        return true;
    }
    const bool align = EqualsNoCase(element, u"Align");
    if (align || EqualsNoCase(element, u"PanelAlign")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"x")) {
                ReadAlignment(attribute.value, align ? AlignX : PanelAlign[0]);
            } else if (EqualsNoCase(attribute.name, u"y")) {
                ReadAlignment(attribute.value, align ? AlignY : PanelAlign[1]);
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Color")) {
        for (const MenuAttribute& attribute : attributes) {
            if (ReadColourComponent(attribute, Color)) {
                continue;
            }
            if (EqualsNoCase(attribute.name, u"Func")) {
                ColorFunction.Name = attribute.value;
            } else {
                // Whatever is neither a colour component nor Func becomes a parameter for the
                // colour function.
                ColorFunction.Params.Set(attribute.name, attribute.value);
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"SelectedColor") || EqualsNoCase(element, u"HighlightedColor")) {
        for (const MenuAttribute& attribute : attributes) {
            // There is one colour function for both states, so a Func here replaces the name set
            // by a Color element read earlier, and the other way round. Unlike there, other
            // attributes are dropped.
            if (!ReadColourComponent(attribute, SelectedColor) && EqualsNoCase(attribute.name, u"Func")) {
                ColorFunction.Name = attribute.value;
            }
        }
        return true;
    }
    return kxGameMenuItem::ParseElement(loader, element, attributes);
}

void kxButton::OnInput(kxGameMenuInput& payload) {
    const bool enabled = IsEnabled();
    // A disabled button whose Total is 0 still gets through to the hover handling; the second
    // IsEnabled test further down keeps it from being clicked.
    if (!((enabled || Total == 0) && payload.Inside == 1)) {
        if (HoverActivation != 0) {
            // Forgets the last click, so that leaving and coming back starts with a single click:
            // at time 0.2 the gap is 0.2 - (-1) = 1.2, well over the limit.
            LastClickTime = -1.0f;
            Deactivate(payload.Stack);
        }
        return;
    }
    if (ClickedFunctions.empty() && !HasTarget(ActivateBinding) && !HasTarget(DeactivateBinding)) {
        return;
    }
    const bool inside = HitTest(Truncate(payload.X), Truncate(payload.Y));
    if (!inside) {
        if (HoverActivation != 0) {
            LastClickTime = -1.0f;
            Deactivate(payload.Stack);
        }
        return;
    }
    // Hovering is handled before the mouse button is looked at, so a click on a hover-activated
    // button finds it already activated if it could be.
    if (HoverActivation != 0 && IsActivatable()) {
        Activate(payload.Stack);
    }
    if (!IsEnabled() || TheInputSystem == nullptr || !TheInputSystem->KeyWentDown(KXK_MOUSE0)) {
        return;
    }
    // The first click has already run the Clicked functions by now. LastClickTime is left alone
    // here, so the gap is measured from that first click: after one at 3.0, clicks at 3.3 and 3.4
    // both count as double, and one at 3.6 is single again.
    if (payload.Time - LastClickTime < DOUBLE_CLICK_TIME && !DoubleClickedFunctions.empty()) {
        kxMenuEnabled enabledPayload;
        enabledPayload.Item = this;
        for (std::size_t i = 0; i < DoubleClickedFunctions.size(); ++i) {
            const MenuFuncBinding binding = DoubleClickedFunctions[i];
            SendThroughBinding(binding, kxMenuEnabledName, enabledPayload);
            // Each function is asked first whether it is enabled and gets the click only if so.
            // Item is filled in by hand because this path bypasses OnClicked, which does it for
            // single clicks.
            if (enabledPayload.Enabled != 0) {
                kxMenuClicked click;
                click.Stack = payload.Stack;
                click.Item = this;
                SendThroughBinding(binding, kxMenuClickedName, click);
            }
        }
        return;
    }
    LastClickTime = payload.Time;
    kxMenuClicked click;
    click.Stack = payload.Stack;
    // Sent as a message instead of a direct call, so a click from the mouse takes the same way as
    // a kxMenuClicked message sent by other code.
    HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
}

void kxButton::OnAddMenuFunc(kxAddMenuFunc& payload) {
    MenuFuncBinding binding;
    binding.Function = payload.Function;
    if (EqualsNoCase(payload.Name, u"Clicked")) {
        // Added click functions go to the front, so they run before those from the menu file, and
        // the latest one runs first. Double-click functions go to the end. With any other name the
        // binding is dropped.
        ClickedFunctions.insert(ClickedFunctions.begin(), std::move(binding));
    } else if (EqualsNoCase(payload.Name, u"DoubleClicked")) {
        DoubleClickedFunctions.push_back(std::move(binding));
    }
}

void kxButton::OnDelMenuFunc(kxDelMenuFunc&) {}

void kxButton::OnClicked(kxMenuClicked& payload) {
    payload.Item = this;
    // By index and by copy: a function may add functions to the list while it runs.
    for (std::size_t i = 0; i < ClickedFunctions.size(); ++i) {
        const MenuFuncBinding binding = ClickedFunctions[i];
        SendThroughBinding(binding, kxMenuClickedName, payload);
    }
    // Comes after the functions have run, and also when the list is empty.
    PlayMenuSound(ClickSound);
}

void kxButton::OnColor(kxMenuColor& payload) {
    payload.Item = this;
    // The selected colour needs both flags: a button that is active but does not react to hovering
    // keeps its normal colour. The colour function is called last, with the chosen colour already
    // in the payload.
    const Colour4& colour = Active != 0 && HoverActivation != 0 ? SelectedColor : Color;
    payload.R = colour[0];
    payload.G = colour[1];
    payload.B = colour[2];
    payload.A = colour[3];
    payload.Active = Active;
    SendThroughBinding(ColorFunction, kxMenuColorName, payload);
}

bool kxButton::HitTest(std::int32_t x, std::int32_t y) {
    FloatRect rect;
    GetRect(rect);
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    // Right and bottom edges are excluded, so of two buttons that meet at x = 100 just the
    // right-hand one takes that column.
    return rect.left <= fx && fx < rect.right && rect.top <= fy && fy < rect.bottom;
}
