#pragma once
// The menu functions the engine provides: moving between menus, activating items and filling in
// texts and positions. RegisterLinkFunctions enters them by name; the first menu instance calls it.

#include "ui/GameMenuItem.h"

extern const RegistryName kxPushLinkFuncName;
extern const RegistryName kxPopLinkFuncName;
extern const RegistryName kxDialogFuncName;
extern const RegistryName kxCursorPosName;
extern const RegistryName kxTextKeyName;
extern const RegistryName kxActivateFuncName;
extern const RegistryName kxDeactivateFuncName;

// Switches menus with the payload's fade parameters; pages derive their own links from it.
class kxPushLinkFunc : public EngineObject<kxPushLinkFunc, MessageHandler, kxPushLinkFuncName> {
public:
    kxPushLinkFunc();
    virtual void OnLinkInit(kxMenuItemInit& payload);
    virtual void OnLinkDeactivate(kxMenuDeactivate& payload);
    virtual void OnLinkActivate(kxMenuActivate& payload);
    // With "ForceMenu" non-zero on the main menu's stack; without a main menu nothing is switched.
    virtual void OnLinkClicked(kxMenuClicked& payload);
};

// Deactivates every entry of the stack that is not a dialog, then removes the top when more than one
// entry remains.
class kxPopLinkFunc : public EngineObject<kxPopLinkFunc, MessageHandler, kxPopLinkFuncName> {
public:
    kxPopLinkFunc();
    static void Pop(MenuStack* stack);
};

class kxDialogFunc : public EngineObject<kxDialogFunc, MessageHandler, kxDialogFuncName> {
public:
    kxDialogFunc();
};

// Adds the cursor position to a reported position.
class kxCursorPos : public EngineObject<kxCursorPos, MessageHandler, kxCursorPosName> {
public:
    kxCursorPos();
};

// The language text of "TextKey", then the function "TextFunc" may change it.
class kxTextKey : public EngineObject<kxTextKey, MessageHandler, kxTextKeyName> {
public:
    kxTextKey();
};

class kxActivateFunc : public EngineObject<kxActivateFunc, MessageHandler, kxActivateFuncName> {
public:
    kxActivateFunc();
};

class kxDeactivateFunc : public EngineObject<kxDeactivateFunc, MessageHandler, kxDeactivateFuncName> {
public:
    kxDeactivateFunc();
};

void RegisterLinkFunctions();
