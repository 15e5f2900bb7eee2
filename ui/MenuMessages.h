#pragma once
// The vocabulary of the menu system: the message names, the payload records that travel with them,
// the bindings of items to menu functions and the stack of open menus. Payloads are plain records that
// a sender builds on its stack and sends as HandleMessage(id, &payload, sizeof payload, 0); receivers
// may write answers into them. The names (and those of the two item base classes) enter the registry
// at program start. Main thread only.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/NameId.h"
#include "core/VarTree.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class Font;
class MessageHandler;
class kxGameMenuItem;

extern const RegistryName kxGameMenuItemName;
extern const RegistryName kxButtonName;

extern const RegistryName kxMenuItemInitName;
extern const RegistryName kxMenuActivateName;
extern const RegistryName kxMenuDeactivateName;
extern const RegistryName kxMenuEnabledName;
extern const RegistryName kxMenuColorName;
extern const RegistryName kxMenuClickedName;
extern const RegistryName kxMenuItemUpdateItemsName;
extern const RegistryName kxMenuItemSelectionChangedName;
extern const RegistryName kxMenuItemInitSelectionName;
extern const RegistryName kxMenuItemValueChangedName;
extern const RegistryName kxSliderPercRangeMessageName;
extern const RegistryName kxSliderPrecisionMessageName;
extern const RegistryName kxMenuTextName;
extern const RegistryName kxMenuFontName;
extern const RegistryName kxMenuImageName;
extern const RegistryName kxGameMenuInputName;
extern const RegistryName kxGameMenuUpdateName;
extern const RegistryName kxGameMenuRenderName;
extern const RegistryName kxMenuSwitchMessageName;
extern const RegistryName kxAddMenuFuncName;
extern const RegistryName kxDelMenuFuncName;
extern const RegistryName kxMenuPosName;
extern const RegistryName kxMenuValueName;
extern const RegistryName kxMenuBeginRenderName;
extern const RegistryName kxMenuEndRenderName;

// The open menus of a menu instance: the message interfaces of root items, the last one on top.
using MenuStack = std::vector<MessageHandler*>;

// One binding of an item to a menu function: the function object when set, else the registered
// function looked up by Name at every send. Copies are whole (the parameter table deeply).
struct MenuFuncBinding {
    MessageHandler* Function = nullptr;
    WString Name;
    VarTree Params;
};

struct kxMenuItemInit {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
};

// kxMenuActivate, kxMenuDeactivate and kxMenuClicked carry the same fields.
struct kxMenuActivate {
    VarTree Params;
    MenuStack* Stack = nullptr;
    kxGameMenuItem* Item = nullptr;
};
using kxMenuDeactivate = kxMenuActivate;
using kxMenuClicked = kxMenuActivate;

struct kxMenuEnabled {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    std::uint8_t Enabled = 1;
    std::uint8_t Activatable = 1;
};

struct kxMenuColor {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    std::uint32_t Active = 0;
    float R = 0.0f;
    float G = 0.0f;
    float B = 0.0f;
    float A = 0.0f;
};

struct kxMenuItemUpdateItems {
    VarTree Params;
    kxGameMenuItem* List = nullptr;
    std::vector<kxGameMenuItem*>* Children = nullptr;
};

struct kxMenuItemSelectionChanged {
    VarTree Params;
    MenuStack* Stack = nullptr;
    kxGameMenuItem* List = nullptr;
    kxGameMenuItem* NewItem = nullptr;
};

struct kxMenuItemInitSelection {
    VarTree Params;
    kxGameMenuItem* List = nullptr;
    WString SelectName;
};

// kxMenuItemValueChanged and kxMenuValue carry the same fields.
struct kxMenuItemValueChanged {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    float Value = 0.0f;
};
using kxMenuValue = kxMenuItemValueChanged;

struct kxSliderPercRangeMessage {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    float MinFraction = 0.0f;
    float MaxFraction = 1.0f;
};

struct kxSliderPrecisionMessage {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    float Precision = 0.0f;
};

struct kxMenuText {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    WString Text;
    ::Font* Font = nullptr;
    std::uint8_t Drawing = 0;
};

struct kxMenuFont {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    std::uint8_t Active = 0;
    ::Font* Font = nullptr;
};

struct kxMenuImage {
    VarTree Params;
    kxGameMenuItem* Item = nullptr;
    ::Texture* Texture = nullptr;
    FloatRect Rect;
    std::int32_t State = 0;
    float Width = 0.0f;
    float Height = 0.0f;
};

// Positions in the receiving item's coordinates (X, Y) and in menu coordinates (ScreenX, ScreenY);
// items accept clicks only while Inside is 1.
struct kxGameMenuInput {
    MenuStack* Stack = nullptr;
    float X = 0.0f;
    float Y = 0.0f;
    float ScreenX = 0.0f;
    float ScreenY = 0.0f;
    float Time = 0.0f;
    std::int32_t Inside = 1;
};

// Item and Sender are set only while an item's update function runs.
struct kxGameMenuUpdate {
    MenuStack* Stack = nullptr;
    kxGameMenuItem* Item = nullptr;
    float DeltaTime = 0.0f;
    std::uint32_t Frame = 0;
    std::uint32_t UserValue = 0;
    kxGameMenuItem* Sender = nullptr;
    VarTree* UpdateParams = nullptr;
};

struct kxGameMenuRender {
    MenuStack* Stack = nullptr;
    float Alpha = 1.0f;
    float OffsetX = 0.0f;
    float OffsetY = 0.0f;
    kxGameMenuItem* Selected = nullptr;
    float Red = 1.0f;
    float Green = 1.0f;
    float Blue = 1.0f;
    float AlphaTint = 1.0f;
};

struct kxMenuSwitchMessage {
    MenuStack* Stack = nullptr;
    float FadeStart = 1.0f;
    float FadeEnd = 1.0f;
    float FadeSpeed = 1.0f;
    std::uint32_t ReplaceCount = 0;
};

// Name: "Clicked" or "DoubleClicked". kxDelMenuFunc has the same fields; nothing sends it.
struct kxAddMenuFunc {
    WString Name;
    MessageHandler* Function = nullptr;
};
using kxDelMenuFunc = kxAddMenuFunc;

struct kxMenuPos {
    kxGameMenuItem* Item = nullptr;
    VarTree Params;
    float X = 0.0f;
    float Y = 0.0f;
    float Reserved[2] = {0.0f, 0.0f};
};

// kxMenuBeginRender and kxMenuEndRender carry the same fields as kxMenuItemInit.
using kxMenuBeginRender = kxMenuItemInit;
using kxMenuEndRender = kxMenuItemInit;

// Fills R, G, B, A from comma-separated numbers: the n-th number starts right after the (n-1)-th comma;
// a part that does not parse reads 0; components after the last number keep their values.
void ReadFloat4List(kxMenuColor& colour, const WString& text);
