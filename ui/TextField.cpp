/*
 * Edits a line of text for a field that joins the menu stack to get focus. OnClicked takes limits
 * and switches from the click's parameters and chooses an action; OnActivate puts the field on the
 * stack and OnDeactivate takes it off. Input, update and drawing messages are handed on to the
 * entry before the field, so what lies beneath it can keep running. UpdateText delivers the text
 * for showing, and SubmitText sends it out as a message to the field itself.
 */
#include "ui/TextField.h"

#include "core/input/InputSystem.h"
#include "render/Font.h"
#include "ui/Dialog.h"

#include <algorithm>
#include <cmath>

const RegistryName kxTextFieldName("kxTextField");
const RegistryName kxTextChangedName("kxTextChanged");

namespace {

constexpr std::uint32_t KEY_ENTER = 28;
constexpr std::uint32_t KEY_PAD_ENTER = 156;
constexpr std::uint32_t KEY_LEFT = 203;
constexpr std::uint32_t KEY_RIGHT = 205;
constexpr std::uint32_t KEY_DELETE = 211;
constexpr float REPEAT_DELAY = 0.25f;
constexpr float REPEAT_INTERVAL = 0.05f;

std::int32_t Length(const WString& text) {
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
}

void CutToChars(WString& text, std::int32_t maxChars) {
    while (!text.empty() && Length(text) > maxChars) {
        text.pop_back();
    }
}

bool InStack(const MenuStack& stack, const MessageHandler* entry) {
    return std::find(stack.begin(), stack.end(), entry) != stack.end();
}

// A set parameter as a whole number; `value` stays when the parameter is not set.
template <typename T>
void ReadParam(const VarTree& params, const char16_t* name, T& value) {
    const VarEntry& entry = params.Get(name);
    if (entry.isSet) {
        value = static_cast<T>(ToInt(entry.value));
    }
}

bool ActionSet(const VarTree& params, const char16_t* name) {
    return ToInt(params.Get(name).value) != 0;
}

} // namespace

kxTextField::kxTextField() {
    HandlerTable<kxTextField>::Get().FillOnce([](HandlerTable<kxTextField>& table) {
        using T = kxTextField;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::OnRender>);
        table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::UpdateText>);
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
        table.Add(kxMenuActivateName.id, &DispatchMenuMessage<T, kxMenuActivate, &T::OnActivate>);
        table.Add(kxMenuDeactivateName.id, &DispatchMenuMessage<T, kxMenuDeactivate, &T::OnDeactivate>);
    });
}

kxTextField::~kxTextField() {
    if (registered != 0 && TheInputSystem != nullptr) {
        TheInputSystem->RemoveListener(this);
    }
}

MessageHandler* kxTextField::EntryBefore(const MenuStack* stack) const {
    if (stack == nullptr) {
        return nullptr;
    }
    const auto found = std::find(stack->begin(), stack->end(), static_cast<const MessageHandler*>(this));
    // A field that is first or not in the stack has no entry before it; on the null result the
    // callers do not pass the message on.
    return found == stack->end() || found == stack->begin() ? nullptr : *(found - 1);
}

void kxTextField::OnInput(kxGameMenuInput& payload) {
    CutToChars(text, MaxChars);
    // With too little text the step ends here: no keys are read, nothing is submitted and the
    // entry before gets no input.
    if (Length(text) < MinChars) {
        return;
    }
    InputSystem* input = TheInputSystem;
    if (input != nullptr) {
        const std::int32_t length = Length(text);
        cursorPosition = std::clamp(cursorPosition, 0, length);
        if (input->KeyRepeat(KEY_LEFT, REPEAT_DELAY, REPEAT_INTERVAL)) {
            cursorPosition = std::max(cursorPosition - 1, 0);
        }
        if (input->KeyRepeat(KEY_RIGHT, REPEAT_DELAY, REPEAT_INTERVAL)) {
            cursorPosition = std::min(cursorPosition + 1, length);
        }
        // Removes the character to the right of the cursor, which stays put: "abc" with the cursor
        // at 1 becomes "ac".
        if (input->KeyRepeat(KEY_DELETE, REPEAT_DELAY, REPEAT_INTERVAL) && cursorPosition < length) {
            text.erase(static_cast<std::size_t>(cursorPosition), 1);
        }
        if (input->KeyWentDown(KEY_ESCAPE)) {
            text.clear();
            cursorPosition = 0;
        }
    }
    const bool enter =
        input != nullptr && (input->KeyWentDown(KEY_ENTER) || input->KeyWentDown(KEY_PAD_ENTER));
    // AutoChanged submits at every input step that gets this far, not just on Enter.
    if (AutoChanged != 0 || enter) {
        // Leaving the stack comes before submitting, so receivers find the field without focus.
        // EntryBefore then no longer finds the field in that stack, and the input is not passed on
        // in this step.
        if (AutoFocus == 0) {
            kxMenuDeactivate deactivate;
            deactivate.Stack = payload.Stack;
            OnDeactivate(deactivate);
        }
        SubmitText(nullptr);
    }
    if (MessageHandler* before = EntryBefore(payload.Stack)) {
        before->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
}

void kxTextField::OnUpdate(kxGameMenuUpdate& payload) {
    blinkTimer += 10.0f * payload.DeltaTime;
    if (MessageHandler* before = EntryBefore(payload.Stack)) {
        before->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    }
}

void kxTextField::OnRender(kxGameMenuRender& payload) {
    if (MessageHandler* before = EntryBefore(payload.Stack)) {
        before->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
}

void kxTextField::UpdateText(kxMenuText& payload) {
    // Fits the stored text itself, not just the copy being shown: what is cut off here is gone
    // from later submits too. Without a font only MaxChars applies.
    if (payload.Font != nullptr) {
        while (!text.empty() && payload.Font->GetTextWidth(text) > MaxSize) {
            text.pop_back();
        }
    }
    CutToChars(text, MaxChars);
    cursorPosition = std::clamp(cursorPosition, 0, Length(text));
    payload.Text = text;
    // The mark goes into the payload only, so the stored text stays free of it. The space in the
    // off phase holds its place: "abc" with the cursor at 1 alternates between "a_bc" and "a bc".
    // The sine changes sign about every 0.31 units of DeltaTime, as blinkTimer grows ten times as
    // fast.
    if (focused != 0 && payload.Drawing != 0) {
        const char16_t mark = std::sin(blinkTimer) > 0.0f ? u'_' : u' ';
        payload.Text.insert(payload.Text.begin() + cursorPosition, mark);
    }
}

void kxTextField::OnClicked(kxMenuClicked& payload) {
    const VarTree& params = payload.Params;
    ReadParam(params, u"MinChars", MinChars);
    ReadParam(params, u"MaxChars", MaxChars);
    ReadParam(params, u"MaxSize", MaxSize);
    ReadParam(params, u"AutoFocus", AutoFocus);
    ReadParam(params, u"AutoChanged", AutoChanged);
    // The other settings keep their value from an earlier click when a parameter is absent, but
    // this one starts from 1 again each time.
    AutoDeactivate = 1;
    ReadParam(params, u"AutoDeactivate", AutoDeactivate);
    // The first action set wins, in this order; with none of them the click activates the field.
    if (ActionSet(params, u"Deselect")) {
        OnDeactivate(payload);
    } else if (ActionSet(params, u"Toggle")) {
        if (focused != 0) {
            OnDeactivate(payload);
        } else {
            OnActivate(payload);
        }
    } else if (ActionSet(params, u"Submit")) {
        SubmitText(payload.Item);
    } else if (ActionSet(params, u"Clear")) {
        text.clear();
        cursorPosition = 0;
    } else {
        OnActivate(payload);
    }
}

void kxTextField::OnActivate(kxMenuActivate& payload) {
    MenuStack* stack = payload.Stack;
    // A field already on the stack stays as it is, which keeps it from being listed twice.
    if (stack == nullptr || InStack(*stack, this)) {
        return;
    }
    if (AutoDeactivate != 0) {
        // Receivers leave the list by their own handling; each entry of the list as it stood is asked
        // once, unless an earlier one took it out.
        const MenuStack entries = *stack;
        for (MessageHandler* entry : entries) {
            if (!InStack(*stack, entry) || entry->IsA(kxDialogName.id)) {
                continue;
            }
            kxMenuDeactivate deactivate;
            deactivate.Stack = stack;
            deactivate.Item = MenuItemOf(entry);
            entry->HandleMessage(kxMenuDeactivateName.id, &deactivate, sizeof(deactivate), 0);
        }
    }
    // Pushed after the others were asked to leave, so the field is last and whatever remained
    // beneath it, such as a dialog, is what EntryBefore finds.
    stack->push_back(this);
    if (TheInputSystem != nullptr) {
        TheInputSystem->AddListener(this);
    }
    cursorPosition = Length(text);
    focused = 1;
}

void kxTextField::OnDeactivate(kxMenuDeactivate& payload) {
    if (payload.Stack != nullptr) {
        std::erase(*payload.Stack, static_cast<MessageHandler*>(this));
    }
    focused = 0;
    if (TheInputSystem != nullptr) {
        TheInputSystem->RemoveListener(this);
    }
    registered = 0;
}

void kxTextField::SubmitText(kxGameMenuItem* item) {
    kxTextChanged changed;
    changed.Item = item;
    changed.Text = text;
    HandleMessage(kxTextChangedName.id, &changed, sizeof(changed), 0);
}

// With a null stack the field loses its focus and stops listening, but a stack that holds it keeps
// its entry.
void DeactivateMenuItem(kxTextField* field, MenuStack* stack) {
    if (field == nullptr) {
        return;
    }
    kxMenuDeactivate payload;
    payload.Stack = stack;
    field->OnDeactivate(payload);
}
