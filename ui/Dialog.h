#pragma once
// kxDialog: a panel meant to sit on a menu stack above other root items. It passes input, update and
// render on to the entry directly below it, so a stack of dialogs stays alive and is drawn bottom-up.
// Modal keeps input from the entries below; Overlapping hides, deactivates and freezes the dialogs
// below (the count of covering dialogs travels in the update's UserValue).

#include "ui/Panel.h"

extern const RegistryName kxDialogName;

class kxDialog : public EngineObject<kxDialog, kxPanel, kxDialogName> {
public:
    kxDialog();

    void OnUpdate(kxGameMenuUpdate& payload) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    void OnInput(kxGameMenuInput& payload) override;
    void Render(kxGameMenuRender& payload) override;
    virtual void OnMenuSwitch(kxMenuSwitchMessage& payload);

    float Visibility = 0.0f;
    std::uint8_t Modal = 0;
    float FadeEnd = 1.0f;
    float FadeSpeed = 1.0f;
    std::uint8_t Overlapping = 0;
    std::uint8_t Fullscreen = 0;
    float AudioOverlap = 1.0f;

private:
    // The entry directly before this dialog on the stack, or null.
    MessageHandler* EntryBelow(MenuStack* stack) const;
};
