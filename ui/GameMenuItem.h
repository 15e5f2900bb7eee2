#pragma once
// kxGameMenuItem: the base of every item a menu file creates. It holds the bindings to menu functions
// (enabled test, activation, update, render set-up, reference), the activation state with its sounds,
// and reads its property elements from the menu file. Every reaction of an item is a message: its
// message table calls the virtual operations below, which subclasses override. Main thread only.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "ui/MenuMessages.h"

#include <cstdint>
#include <type_traits>
#include <vector>

class MenuLoader;

// One attribute of a menu-file element, widened from the file's UTF-8.
struct MenuAttribute {
    WString name;
    WString value;
};
using MenuAttributes = std::vector<MenuAttribute>;

// An element binding a function: "Func" names it, every other attribute merges into its parameters.
void ParseFunctionElement(const MenuAttributes& attributes, MenuFuncBinding& binding);

class kxGameMenuItem : public EngineObject<kxGameMenuItem, MessageHandler, kxGameMenuItemName> {
public:
    kxGameMenuItem();
    ~kxGameMenuItem() override = default;

    // Sends kxMenuItemInit (one payload) to the Activate, then the Deactivate binding. The loader calls
    // it when the item's own element closes.
    virtual void Init();
    // kxMenuActivate / kxMenuDeactivate to the item itself.
    virtual void Activate(MenuStack* stack);
    virtual void Deactivate(MenuStack* stack);
    // The item's rectangle (left, top, right, bottom); the base's is empty.
    virtual void GetRect(FloatRect& outRect);
    virtual void OnActivate(kxMenuActivate& payload);
    virtual void OnDeactivate(kxMenuDeactivate& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnUpdate(kxGameMenuUpdate& payload);
    virtual void OnBeginRender(kxMenuBeginRender& payload);
    virtual void OnEndRender(kxMenuEndRender& payload);
    // One element nested in the item's element; true when the item knew it. Names ignore case.
    virtual bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes);
    virtual bool ParseEndElement(MenuLoader& loader, const WString& element);

    // kxMenuEnabled to the item itself: Enabled, and Enabled with Activatable.
    bool IsEnabled();
    bool IsActivatable();
    // kxMenuBeginRender / kxMenuEndRender to the item itself, around a widget's drawing.
    void SendBeginRender();
    void SendEndRender();

    std::vector<MenuFuncBinding> EnabledBindings;
    std::uint8_t Total = 1;
    MenuFuncBinding ActivateBinding;
    MenuFuncBinding DeactivateBinding;
    MenuFuncBinding UpdateBinding;
    MenuFuncBinding RenderSetupBinding;
    WString ActivateSound;
    WString DeactivateSound;
    WString IntName;
    MenuFuncBinding RefBinding;
    std::uint8_t Active = 0;
    std::uint8_t DeactivateWithParent = 1;
    kxGameMenuItem* EditorTarget = nullptr;

private:
    kxMenuEnabled AskEnabled();
};

// The item behind a stack entry or message interface, or null when it is none.
kxGameMenuItem* MenuItemOf(MessageHandler* handler);

// Plays a menu sound at the menu volume; an empty name plays nothing.
void PlayMenuSound(const WString& sound);

// Loops that the menu system cuts at run time. Each kind is logged once until the menus are freed,
// not once a frame: true for the first report.
enum MenuLoopKind {
    MENU_ITEM_LOOP = 0, // an item that its children lead back to
    MENU_TEXT_LOOP = 1, // a text lookup whose TextFunc leads back to a lookup
};
bool FirstMenuLoopReport(MenuLoopKind kind);
// Lets every kind be logged again (the release step of the menus).
void ResetMenuLoopReports();

// The messages that containers pass down to their children, numbered from 1; 0 for every other.
template <typename P>
constexpr int ChildWalkOf() {
    if constexpr (std::is_same_v<P, kxGameMenuInput>) {
        return 1;
    } else if constexpr (std::is_same_v<P, kxGameMenuUpdate>) {
        return 2;
    } else if constexpr (std::is_same_v<P, kxGameMenuRender>) {
        return 3;
    } else if constexpr (std::is_same_v<P, kxMenuText>) {
        return 4;
    } else {
        return 0;
    }
}

// Marks an item as handling one of those messages for the guard's lifetime. An item that one of its
// children leads back to (a cycle of items) is not entered again: Entered is false, and the first
// such repeat is logged.
class MenuWalkGuard {
public:
    MenuWalkGuard(const kxGameMenuItem* item, int walk);
    ~MenuWalkGuard();
    MenuWalkGuard(const MenuWalkGuard&) = delete;
    MenuWalkGuard& operator=(const MenuWalkGuard&) = delete;

    bool Entered = false;
};

// Runs a handler of T for payload P: a payload missing or smaller than P is ignored.
template <typename T, typename P, void (T::*Method)(P&)>
void DispatchMenuMessage(T& object, void* payload, std::uint32_t size, std::uint32_t) {
    if (payload == nullptr || size < sizeof(P)) {
        return;
    }
    if constexpr (ChildWalkOf<P>() != 0 && std::is_base_of_v<kxGameMenuItem, T>) {
        const MenuWalkGuard guard(&object, ChildWalkOf<P>());
        if (guard.Entered) {
            (object.*Method)(*static_cast<P*>(payload));
        }
    } else {
        (object.*Method)(*static_cast<P*>(payload));
    }
}
