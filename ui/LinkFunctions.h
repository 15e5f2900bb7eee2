#pragma once
// The menu functions the engine provides: moving between menus, activating items and filling in
// texts and positions. RegisterLinkFunctions enters them by name; the first menu instance calls it.

#include "ui/GameMenuItem.h"

#include <map>

extern const RegistryName kxPushLinkFuncName;
extern const RegistryName kxPopLinkFuncName;
extern const RegistryName kxDialogFuncName;
extern const RegistryName kxCursorPosName;
extern const RegistryName kxTextKeyName;
extern const RegistryName kxActivateFuncName;
extern const RegistryName kxDeactivateFuncName;
extern const RegistryName kxLoadScriptFuncName;
extern const RegistryName kxTextHelperName;
extern const RegistryName kxSlidingFuncName;
extern const RegistryName kxWebLinkName;
extern const RegistryName kxListUpdaterName;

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

// Starts a game from the mission script "FileName" ("RefreshMap", default 1); without a game root it
// logs that the game is not built.
class kxLoadScriptFunc : public EngineObject<kxLoadScriptFunc, MessageHandler, kxLoadScriptFuncName> {
public:
    kxLoadScriptFunc();
};

// Shows the value it is bound to: a string put into the item's text as a format, an integer ("%d") or
// a float ("%.2f"). The value must outlive the helper.
class kxTextHelper : public EngineObject<kxTextHelper, MessageHandler, kxTextHelperName> {
public:
    explicit kxTextHelper(const WString* target);
    explicit kxTextHelper(const std::int32_t* target);
    explicit kxTextHelper(const float* target);
    void OnText(kxMenuText& payload);

    const WString* StringTarget = nullptr;
    const std::int32_t* IntTarget = nullptr;
    const float* FloatTarget = nullptr;

private:
    void FillTable();
};

// One reference position per "Name": the first item that reports its position under a name sets it,
// later ones are drawn there; updates with "Interpolator" "Lerp" slide it toward the end position
// while the item is active (or "Index" is non-zero), else toward the start, by DeltaTime x "Mult".
class kxSlidingFunc : public EngineObject<kxSlidingFunc, MessageHandler, kxSlidingFuncName> {
public:
    kxSlidingFunc();
    void OnClicked(kxMenuClicked& payload);
    void OnPos(kxMenuPos& payload);
    void OnUpdate(kxGameMenuUpdate& payload);

    std::map<WString, Vec2> References;
};

// Opens "URL" (else the stored address) in the browser; with "Cache" non-zero only stores it as the
// new address. The address at construction is the setting "WebLinkAddress".
class kxWebLink : public EngineObject<kxWebLink, MessageHandler, kxWebLinkName> {
public:
    kxWebLink();
    void OnClicked(kxMenuClicked& payload);

    WString Address;
};

// A click stores a step under "Name" ("Action" "Next" forward, else back); the list's update in the
// same engine frame takes it, and every update sets the list's scroll target to its current index x
// "Offset" (96).
class kxListUpdater : public EngineObject<kxListUpdater, MessageHandler, kxListUpdaterName> {
public:
    struct Step {
        float Offset = 0.0f;
        std::int32_t Direction = 1;
        std::uint32_t Frame = 0;
    };

    kxListUpdater();
    void OnClicked(kxMenuClicked& payload);
    void OnUpdate(kxGameMenuUpdate& payload);

    std::map<WString, Step> Steps;
};

void RegisterLinkFunctions();
