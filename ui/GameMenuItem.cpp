/*
 * Turns messages to a menu item into calls of the functions its menu file names. ParseElement
 * fills the bindings while the file loads; afterwards the message table routes messages to virtual
 * On methods, which hand the same payload to a binding, so an answer such as Enabled comes back in
 * it. Messages that containers hand down pass a guard with a per-thread list of the items being
 * handled, which stops an item that leads back to itself.
 */
#include "ui/GameMenuItem.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/audio/SoundRequest.h"
#include "ui/MenuFuncRegistry.h"

#include <atomic>

namespace {

// Activate and Deactivate: a fresh table per element; "Func", "Link" and "Return" make the binding
// from the attributes read so far, the attribute itself included.
void ParseLinkElement(const MenuAttributes& attributes, MenuFuncBinding& binding, WString& sound) {
    VarTree table;
    for (const MenuAttribute& attribute : attributes) {
        table.Set(attribute.name, attribute.value);
        const char16_t* function = nullptr;
        if (EqualsNoCase(attribute.name, u"Func")) {
            function = attribute.value.c_str();
        } else if (EqualsNoCase(attribute.name, u"Link")) {
            function = u"kxPushLinkFunc";
        } else if (EqualsNoCase(attribute.name, u"Return")) {
            function = u"kxPopLinkFunc";
        } else if (EqualsNoCase(attribute.name, u"Sound")) {
            sound = attribute.value;
        }
        if (function != nullptr) {
            // The whole binding is replaced, so the last of Func, Link and Return wins. With Link
            // before TextKey, TextKey does not reach the function: a parameter has to stand before
            // the attribute that makes the binding.
            binding = MenuFuncBinding{nullptr, function, table};
        }
    }
}

// The items handling a child walk right now, with the walk, outermost first.
struct Walking {
    const kxGameMenuItem* item;
    // The ChildWalkOf number. An item in the middle of an update (2) can still enter a text lookup
    // (4).
    int walk;
};
thread_local std::vector<Walking> walking;

std::atomic<bool> loopReported[2] = {false, false};

} // namespace

bool FirstMenuLoopReport(MenuLoopKind kind) {
    // The exchange returns the old value: the first call gets false and returns true, later ones
    // return false until the reset.
    return !loopReported[kind].exchange(true);
}

void ResetMenuLoopReports() {
    for (std::atomic<bool>& reported : loopReported) {
        reported = false;
    }
}

// If A holds B and B holds A, A and B are entered, the second A is refused with Entered false, and
// B and then A go on to finish.
MenuWalkGuard::MenuWalkGuard(const kxGameMenuItem* item, int walk) {
    for (const Walking& entry : walking) {
        if (entry.item == item && entry.walk == walk) {
            if (FirstMenuLoopReport(MENU_ITEM_LOOP)) {
                LogPrintf("Menu: a %s item leads back to itself; the repeated message is dropped",
                          item->GetClassName());
            }
            return;
        }
    }
    walking.push_back({item, walk});
    Entered = true;
}

MenuWalkGuard::~MenuWalkGuard() {
    // Only a guard that pushed may pop. The last entry is its own, because guards are locals and
    // end in the reverse order of their start.
    if (Entered) {
        walking.pop_back();
    }
}

// Unlike ParseLinkElement this clears nothing: a second element of the same kind adds to the
// parameters already there, and the name stays unless Func is given again.
void ParseFunctionElement(const MenuAttributes& attributes, MenuFuncBinding& binding) {
    for (const MenuAttribute& attribute : attributes) {
        if (EqualsNoCase(attribute.name, u"Func")) {
            binding.Name = attribute.value;
        } else {
            binding.Params.Set(attribute.name, attribute.value);
        }
    }
}

kxGameMenuItem::kxGameMenuItem() {
    // The table belongs to the class, not to one item, so it is filled once. The method pointers
    // name virtual methods, so a subclass override is the one called.
    HandlerTable<kxGameMenuItem>::Get().FillOnce([](HandlerTable<kxGameMenuItem>& table) {
        using T = kxGameMenuItem;
        table.Add(kxMenuActivateName.id, &DispatchMenuMessage<T, kxMenuActivate, &T::OnActivate>);
        table.Add(kxMenuDeactivateName.id, &DispatchMenuMessage<T, kxMenuDeactivate, &T::OnDeactivate>);
        table.Add(kxMenuEnabledName.id, &DispatchMenuMessage<T, kxMenuEnabled, &T::OnEnabled>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxMenuBeginRenderName.id, &DispatchMenuMessage<T, kxMenuBeginRender, &T::OnBeginRender>);
        table.Add(kxMenuEndRenderName.id, &DispatchMenuMessage<T, kxMenuEndRender, &T::OnEndRender>);
    });
}

void kxGameMenuItem::Init() {
    kxMenuItemInit payload;
    payload.Item = this;
    SendThroughBinding(ActivateBinding, kxMenuItemInitName, payload);
    SendThroughBinding(DeactivateBinding, kxMenuItemInitName, payload);
}

void kxGameMenuItem::Activate(MenuStack* stack) {
    kxMenuActivate payload;
    payload.Stack = stack;
    payload.Item = this;
    HandleMessage(kxMenuActivateName.id, &payload, sizeof(payload), 0);
}

void kxGameMenuItem::Deactivate(MenuStack* stack) {
    kxMenuDeactivate payload;
    payload.Stack = stack;
    payload.Item = this;
    HandleMessage(kxMenuDeactivateName.id, &payload, sizeof(payload), 0);
}

void kxGameMenuItem::GetRect(FloatRect& outRect) {
    outRect = FloatRect{};
}

void kxGameMenuItem::OnActivate(kxMenuActivate& payload) {
    if (Active != 0) {
        return;
    }
    // Set before the function runs, so a function that activates this item again ends at the test
    // above instead of recursing. The test also keeps a repeated activation from playing the sound
    // twice.
    Active = 1;
    SendThroughBinding(ActivateBinding, kxMenuActivateName, payload);
    PlayMenuSound(ActivateSound);
}

void kxGameMenuItem::OnDeactivate(kxMenuDeactivate& payload) {
    if (Active == 0) {
        return;
    }
    Active = 0;
    SendThroughBinding(DeactivateBinding, kxMenuDeactivateName, payload);
    PlayMenuSound(DeactivateSound);
}

void kxGameMenuItem::OnEnabled(kxMenuEnabled& payload) {
    // All tests must agree, and no test means enabled. The loop stops at the first 0, so each
    // function starts with a non-zero Enabled.
    payload.Enabled = 1;
    for (const MenuFuncBinding& binding : EnabledBindings) {
        if (!SendThroughBinding(binding, kxMenuEnabledName, payload)) {
            continue;
        }
        // With "Not" of 1 an answer of 0 becomes 1 and the next binding is asked; an answer of 1
        // becomes 0 and ends the loop.
        if (ToInt(payload.Params.Get(u"Not").value) == 1) {
            payload.Enabled = payload.Enabled != 0 ? 0 : 1;
        }
        if (payload.Enabled == 0) {
            return;
        }
    }
}

void kxGameMenuItem::OnUpdate(kxGameMenuUpdate& payload) {
    payload.Sender = this;
    payload.Item = this;
    payload.UpdateParams = &UpdateBinding.Params;
    if (MessageHandler* function = ResolveBinding(UpdateBinding)) {
        function->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    }
    // Containers pass an update on to their children, so the fields naming this item are cleared
    // once its own function has run.
    payload.Sender = nullptr;
    payload.Item = nullptr;
}

void kxGameMenuItem::OnBeginRender(kxMenuBeginRender& payload) {
    SendThroughBinding(RenderSetupBinding, kxMenuBeginRenderName, payload);
}

void kxGameMenuItem::OnEndRender(kxMenuEndRender& payload) {
    SendThroughBinding(RenderSetupBinding, kxMenuEndRenderName, payload);
}

bool kxGameMenuItem::ParseElement(MenuLoader&, const WString& element, const MenuAttributes& attributes) {
    if (EqualsNoCase(element, u"Ref")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"IntName")) {
                IntName = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"Func")) {
                RefBinding.Name = attribute.value;
            } else {
                RefBinding.Params.Set(attribute.name, attribute.value);
            }
        }
    } else if (EqualsNoCase(element, u"Enabled")) {
        // Each Enabled element adds a test of its own, while repeated Ref, Update and RenderSetup
        // elements go into one binding each.
        MenuFuncBinding& binding = EnabledBindings.emplace_back();
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Func")) {
                binding.Name = attribute.value;
            } else if (EqualsNoCase(attribute.name, u"Total")) {
                // Kept on the item, not on the binding: the last element that gives it wins, and 5
                // is stored as 1.
                Total = ToInt(attribute.value) != 0 ? 1 : 0;
            } else {
                binding.Params.Set(attribute.name, attribute.value);
            }
        }
    } else if (EqualsNoCase(element, u"Activate")) {
        ParseLinkElement(attributes, ActivateBinding, ActivateSound);
    } else if (EqualsNoCase(element, u"Deactivate")) {
        ParseLinkElement(attributes, DeactivateBinding, DeactivateSound);
    } else if (EqualsNoCase(element, u"Update")) {
        ParseFunctionElement(attributes, UpdateBinding);
    } else if (EqualsNoCase(element, u"RenderSetup")) {
        ParseFunctionElement(attributes, RenderSetupBinding);
    } else {
        return false;
    }
    return true;
}

bool kxGameMenuItem::ParseEndElement(MenuLoader&, const WString&) {
    return false;
}

kxMenuEnabled kxGameMenuItem::AskEnabled() {
    kxMenuEnabled payload;
    payload.Item = this;
    HandleMessage(kxMenuEnabledName.id, &payload, sizeof(payload), 0);
    return payload;
}

bool kxGameMenuItem::IsEnabled() {
    return AskEnabled().Enabled != 0;
}

bool kxGameMenuItem::IsActivatable() {
    // Asked once for both flags, so the bound functions run once and both values come from the
    // same answer.
    const kxMenuEnabled answer = AskEnabled();
    return answer.Enabled != 0 && answer.Activatable != 0;
}

void kxGameMenuItem::SendBeginRender() {
    kxMenuBeginRender payload;
    payload.Item = this;
    HandleMessage(kxMenuBeginRenderName.id, &payload, sizeof(payload), 0);
}

void kxGameMenuItem::SendEndRender() {
    kxMenuEndRender payload;
    payload.Item = this;
    HandleMessage(kxMenuEndRenderName.id, &payload, sizeof(payload), 0);
}

kxGameMenuItem* MenuItemOf(MessageHandler* handler) {
    // IsA must come first: a stack entry may be a handler that is no menu item, and the cast
    // itself checks nothing.
    return handler != nullptr && handler->IsA(kxGameMenuItemName.id) ? static_cast<kxGameMenuItem*>(handler)
                                                                     : nullptr;
}

void PlayMenuSound(const WString& sound) {
    if (!sound.empty()) {
        PlayLooped(Engine.audio, sound, Engine.masterVolumeGroup.GetValue(), 0);
    }
}
