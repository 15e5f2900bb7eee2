/*
 * Turns a click on a binding item into a capture of the next input code, and names the key bound
 * to a slot. StartCapture stores the slot in the control's captureSlot and pushes the function on
 * the menu stack; Capture then tries each input message until a code is found, binds it and pops
 * the function again. Meanwhile update and render messages are handed to the stack entry below.
 * captureSlot is the state that ties these together: Capture binds to it, and GetText leaves the
 * text of the item that waits alone.
 */
#include "frontend/pages/options/KeyControlFunc.h"

#include "core/input/InputSystem.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "ui/GameMenuItem.h"

#include <algorithm>

namespace {

template <typename Payload>
void Forward(kxKeyControl& object, void* payload, std::uint32_t size, std::uint32_t) {
    // A null or short payload is dropped, so the cast below never reads past what the sender
    // passed.
    if (payload != nullptr && size >= sizeof(Payload)) {
        // Only two payload types are registered with this template, so whatever is not the update
        // is the render message; a third type would need its own name here.
        const RegistryName& message =
            std::is_same_v<Payload, kxGameMenuUpdate> ? kxGameMenuUpdateName : kxGameMenuRenderName;
        object.ForwardBelow(message.id, payload, size, static_cast<Payload*>(payload)->Stack);
    }
}

void Ignore(kxKeyControl&, void*, std::uint32_t, std::uint32_t) {}

} // namespace

std::int32_t BindingSlot(const WString& intName) {
    if (intName.empty()) {
        return -1;
    }
    // Only the last character counts: "Jump1" gives 1 and "Jump10" gives 0, while "Jump2" gives 2
    // and "Jump" gives 'p' - '0' = 64, which both end as -1.
    const std::int32_t slot = intName.back() - u'0';
    return slot == 0 || slot == 1 ? slot : -1;
}

kxKeyControl::kxKeyControl(KeyControl& target) : control(target) {
    // The handlers receive their object as an argument, so one table serves all objects of the
    // class.
    HandlerTable<kxKeyControl>::Get().FillOnce([](HandlerTable<kxKeyControl>& table) {
        using T = kxKeyControl;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::Capture>);
        table.Add(kxGameMenuUpdateName.id, &Forward<kxGameMenuUpdate>);
        table.Add(kxGameMenuRenderName.id, &Forward<kxGameMenuRender>);
        table.Add(kxMenuItemInitName.id, &Ignore);
        table.Add(kxMenuEnabledName.id, &Ignore);
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::StartCapture>);
        table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::GetText>);
    });
}

void kxKeyControl::Capture(kxGameMenuInput& payload) {
    MenuStack* stack = payload.Stack;
    // Only the top entry captures, which also means that the pop_back below removes this function
    // and not another menu.
    if (stack == nullptr || stack->empty() || stack->back() != this) {
        return;
    }
    std::uint32_t code = 0;
    // With no code yet the function stays on the stack with its slot kept, and the next input
    // message tries again.
    if (!FindCapturedCode(code)) {
        return;
    }
    // The capture ends whether or not the binding was taken; only a binding reported as made marks
    // the settings as changed.
    if (control.BindCaptured(control.captureSlot, code)) {
        ConfigChanged().MarkChanged();
    }
    stack->pop_back();
    control.captureSlot = -1;
}

void kxKeyControl::ForwardBelow(NameId message, void* payload, std::uint32_t size, MenuStack* stack) {
    if (stack == nullptr) {
        return;
    }
    const auto found = std::find(stack->begin(), stack->end(), this);
    // At the bottom of the stack there is no entry below, and found - 1 would point before the
    // first element.
    if (found == stack->end() || found == stack->begin()) {
        return;
    }
    (*(found - 1))->HandleMessage(message, payload, size, 0);
}

void kxKeyControl::StartCapture(kxMenuClicked& payload) {
    if (payload.Item == nullptr || payload.Stack == nullptr) {
        return;
    }
    const std::int32_t slot = BindingSlot(payload.Item->IntName);
    if (slot < 0) {
        return;
    }
    // The slot is set before the push, because Capture uses it without a check once this function
    // is on top.
    control.captureSlot = slot;
    payload.Stack->push_back(this);
}

void kxKeyControl::GetText(kxMenuText& payload) {
    if (payload.Item == nullptr || TheInputSystem == nullptr) {
        return;
    }
    const std::int32_t slot = BindingSlot(payload.Item->IntName);
    if (slot < 0 || control.captureSlot == slot) {
        return;
    }
    // The slot is 0 or 1 here, since BindingSlot gives nothing else but the -1 refused above.
    payload.Text = TheInputSystem->KeyName(control.keys[slot]);
}

const std::vector<std::unique_ptr<kxKeyControl>>& KeyControlFunctions() {
    // The static vector owns the functions until the program ends, so the raw pointers that go on
    // the menu stack stay valid.
    static const std::vector<std::unique_ptr<kxKeyControl>> functions = [] {
        std::vector<std::unique_ptr<kxKeyControl>> made;
        for (const NamedKeyControl& named : KeyControlTable()) {
            made.push_back(std::make_unique<kxKeyControl>(*named.control));
        }
        return made;
    }();
    return functions;
}
