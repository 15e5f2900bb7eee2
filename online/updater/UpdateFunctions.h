#pragma once
// The update items of the online lobby page: kxVOXUpdates (availability, download start or install,
// progress text, bar and the finished or failed page), kxVOXCancelUpdate and kxVOXStatus. Main thread.

#include "frontend/pages/MenuFunction.h"

extern const RegistryName kxVOXUpdatesName;
extern const RegistryName kxVOXCancelUpdateName;
extern const RegistryName kxVOXStatusName;

class kxVOXUpdates : public MenuFunction<kxVOXUpdates, MessageHandler, kxVOXUpdatesName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);
    // "Execute" 0: the download starts; else the install step (only after a whole, checked run).
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);
    virtual void OnUpdate(kxGameMenuUpdate& payload);
    virtual void OnValue(kxMenuValue& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxVOXUpdates::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxVOXUpdates::OnColor>,
                            MenuSlot<kxMenuClickedName, &kxVOXUpdates::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxVOXUpdates::OnText>,
                            MenuSlot<kxGameMenuUpdateName, &kxVOXUpdates::OnUpdate>,
                            MenuSlot<kxMenuValueName, &kxVOXUpdates::OnValue>>;
};

class kxVOXCancelUpdate : public MenuFunction<kxVOXCancelUpdate, MessageHandler, kxVOXCancelUpdateName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxVOXCancelUpdate::OnClicked>>;
};

class kxVOXStatus : public MenuFunction<kxVOXStatus, MessageHandler, kxVOXStatusName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxVOXStatus::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxVOXStatus::OnColor>>;
};

// Sets the payload's colour.
void SetColour(kxMenuColor& payload, float r, float g, float b, float a);
