#pragma once
// kxTextField: the menu function that turns the item it is bound to into a one-line text entry. While it
// stands in a menu's focus list (the MenuStack) the input system types characters into its text; the
// field handles the cursor keys, Delete, Escape and Enter itself, keeps the text within a character
// count and a pixel width, draws it with a blinking cursor and submits it to itself as kxTextChanged.
// Derived fields give a submitted text its meaning. Main thread only.

#include "core/input/InputTextListener.h"
#include "ui/GameMenuItem.h"

#include <cstdint>

extern const RegistryName kxTextFieldName;
extern const RegistryName kxTextChangedName;

// A submitted text, sent by a field to its own message handler.
struct kxTextChanged {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    WString Text;
};

// The text and cursor are the listener part's `text` and `cursorPosition`, which the input system
// types into while the field is registered.
class kxTextField : public EngineObject<kxTextField, MessageHandler, kxTextFieldName>,
                    public InputTextListener {
public:
    kxTextField();
    // Leaves the input system when still registered.
    ~kxTextField() override;
    kxTextField(const kxTextField&) = delete;
    kxTextField& operator=(const kxTextField&) = delete;

    void OnTextFrame() override {}

    // The first three hand their message on to the focus-list entry before the field.
    virtual void OnInput(kxGameMenuInput& payload);
    virtual void OnUpdate(kxGameMenuUpdate& payload);
    virtual void OnRender(kxGameMenuRender& payload);
    // The field's text, cut to MaxSize pixels of the payload's font and MaxChars characters, with the
    // cursor ("_" or a blank by the blink) when focused and the payload asks for it.
    virtual void UpdateText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    // Joins the focus list (once) and takes the input system's typing; with AutoDeactivate every other
    // entry but dialogs is sent kxMenuDeactivate first.
    virtual void OnActivate(kxMenuActivate& payload);
    // Leaves the focus list and the input system.
    virtual void OnDeactivate(kxMenuDeactivate& payload);

    // Sends kxTextChanged with the text to the field's own handler.
    void SubmitText(kxGameMenuItem* item);
    // The focus-list entry before the field, or null when the field is first or absent.
    MessageHandler* EntryBefore(const MenuStack* stack) const;

    std::uint8_t focused = 0;
    float blinkTimer = 0.0f;
    std::int32_t MinChars = 0;
    std::int32_t MaxChars = 64;
    float MaxSize = 1000.0f;
    std::uint8_t AutoFocus = 1;
    std::uint8_t AutoChanged = 0;
    std::uint8_t AutoDeactivate = 1;
};

// The field's kxMenuDeactivate operation with the focus list: for pages that close while a field may
// hold the keyboard. A null field is ignored.
void DeactivateMenuItem(kxTextField* field, MenuStack* stack);
