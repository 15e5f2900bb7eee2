/*
 * Handles stack messages by recursion: a dialog finds the entry below, sends it the same payload
 * and does its own work once that call returns. Because the payload is shared on the way, OnUpdate
 * takes back its change to the cover count and Render writes its alpha late. OnUpdate also sets
 * the Visibility that Render then draws with.
 */
#include "ui/Dialog.h"

#include "ui/GameMenu.h"

#include <algorithm>

const RegistryName kxDialogName("kxDialog");

kxDialog::kxDialog() {
    HoverActivation = 0;
    HandlerTable<kxDialog>::Get().FillOnce([](HandlerTable<kxDialog>& table) {
        using T = kxDialog;
        table.Add(kxMenuSwitchMessageName.id, &DispatchMenuMessage<T, kxMenuSwitchMessage, &T::OnMenuSwitch>);
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
    });
}

MessageHandler* kxDialog::EntryBelow(MenuStack* stack) const {
    if (stack == nullptr) {
        return nullptr;
    }
    const std::int32_t index = FindListenerIndex(*stack, this);
    // Index 0 is the bottom entry with nothing beneath it; it gives null, as a negative index
    // does.
    return index > 0 ? (*stack)[static_cast<std::size_t>(index) - 1] : nullptr;
}

bool kxDialog::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    if (EqualsNoCase(element, u"Overlapping")) {
        Overlapping = 1;
    } else if (EqualsNoCase(element, u"Modal")) {
        Modal = 1;
    } else if (EqualsNoCase(element, u"Fullscreen")) {
        Fullscreen = 1;
    } else if (EqualsNoCase(element, u"NoAudioOverlap")) {
        AudioOverlap = 0.0f;
    } else {
        return kxPanel::ParseElement(loader, element, attributes);
    }
    return true;
}

void kxDialog::OnMenuSwitch(kxMenuSwitchMessage& payload) {
    if (Active == 0) {
        // A dialog that is already active keeps its visibility, so a switch does not restart it
        // from FadeStart.
        Visibility = payload.FadeStart;
    }
    FadeEnd = payload.FadeEnd;
    FadeSpeed = payload.FadeSpeed;
    payload.ReplaceCount += Overlapping;
}

void kxDialog::OnInput(kxGameMenuInput& payload) {
    if (Modal == 0) {
        if (MessageHandler* below = EntryBelow(payload.Stack)) {
            below->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
        }
    }
    if (IsEnabled()) {
        kxPanel::OnInput(payload);
    }
}

void kxDialog::OnUpdate(kxGameMenuUpdate& payload) {
    if (MessageHandler* below = EntryBelow(payload.Stack)) {
        // The own Overlapping counts only for the entries below. When the top one of three dialogs
        // overlaps and receives 0, it passes 1 down, the other two hide, and after the subtraction
        // it sees 0 again and activates itself.
        payload.UserValue += Overlapping;
        below->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
        payload.UserValue -= Overlapping;
    }
    if (payload.UserValue != 0) {
        Deactivate(payload.Stack);
    } else {
        Activate(payload.Stack);
    }
    Visibility = payload.UserValue != 0 ? 0.0f : 1.0f;
    if (static_cast<std::int32_t>(payload.UserValue) <= 0) {
        kxPanel::OnUpdate(payload);
    }
}

void kxDialog::Render(kxGameMenuRender& payload) {
    if (MessageHandler* below = EntryBelow(payload.Stack)) {
        below->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
    const float alpha = std::clamp(Visibility, 0.0f, 1.0f);
    // Set after the entry below has rendered, because a dialog there writes its own alpha into the
    // same payload.
    payload.Alpha = alpha;
    if (alpha != 0.0f) {
        kxPanel::Render(payload);
    }
}
