/*
 * Implements the stock menu functions as message handlers: each constructor fills its class's
 * handler table, which routes menu messages to a member or to a free function in the unnamed
 * namespace. A handler takes its settings from the payload's parameters and puts its result into
 * the payload, the menu stack or its own fields. RegisterLinkFunctions creates one shared object
 * per registered name, so sliding positions, list steps and the web address are common to the
 * items that use that name. Sliding and list stepping take two stages: one message stores state
 * under a "Name" and a later one picks it up.
 */
#include "ui/LinkFunctions.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/game/GameServices.h"
#include "core/input/InputSystem.h"
#include "ui/Dialog.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/WebPage.h"

#include <algorithm>
#include <vector>

const RegistryName kxPushLinkFuncName("kxPushLinkFunc");
const RegistryName kxPopLinkFuncName("kxPopLinkFunc");
const RegistryName kxDialogFuncName("kxDialogFunc");
const RegistryName kxCursorPosName("kxCursorPos");
const RegistryName kxTextKeyName("kxTextKey");
const RegistryName kxActivateFuncName("kxActivateFunc");
const RegistryName kxDeactivateFuncName("kxDeactivateFunc");
const RegistryName kxLoadScriptFuncName("kxLoadScriptFunc");
const RegistryName kxTextHelperName("kxTextHelper");
const RegistryName kxSlidingFuncName("kxSlidingFunc");
const RegistryName kxWebLinkName("kxWebLink");
const RegistryName kxListUpdaterName("kxListUpdater");

namespace {

// Runs F with the payload P: a payload missing or smaller than P is ignored.
template <typename T, typename P, void (*F)(P&)>
void Call(T&, void* payload, std::uint32_t size, std::uint32_t) {
    if (payload != nullptr && size >= sizeof(P)) {
        F(*static_cast<P*>(payload));
    }
}

// An absent name gives the fallback, while a present one is converted, so an explicit 0 differs
// from a missing value: "RefreshMap" 0 turns the refresh off, but leaving it out gives 1.
std::int32_t IntParam(const VarTree& params, const char16_t* name, std::int32_t fallback) {
    const VarEntry* entry = params.Find(name);
    return entry != nullptr ? ToInt(entry->value) : fallback;
}

void LogActivate(kxMenuActivate&) {
    LogPrintf("Activate");
}

void LogDeactivate(kxMenuDeactivate&) {
    LogPrintf("Deactivate");
}

// Adds to the position instead of replacing it, so the item's own position acts as an offset from
// the cursor: 10, 20 with the cursor at 300, 200 becomes 310, 220. Without an input system or
// cursor the position stays as it was.
void AddCursor(kxMenuPos& payload) {
    const std::int32_t* cursor = TheInputSystem != nullptr ? TheInputSystem->GetCursor() : nullptr;
    if (cursor != nullptr) {
        payload.X += static_cast<float>(cursor[0]);
        payload.Y += static_cast<float>(cursor[1]);
    }
}

// The payloads that text lookups are forwarding to their TextFunc right now. One that comes back to
// a lookup (kxTextKey naming itself, or a pair naming each other) would be forwarded for ever.
thread_local std::vector<const kxMenuText*> forwardedTexts;

// The language text goes into the payload first, so that TextFunc receives it as its input and can
// format or replace it in place. A missing "TextKey" looks up key 0.
void LookUpText(kxMenuText& payload) {
    payload.Text =
        Engine.language.GetText(static_cast<std::uint32_t>(IntParam(payload.Params, u"TextKey", 0)));
    const WString function = payload.Params.GetString(u"TextFunc", WString());
    if (function.empty()) {
        return;
    }
    // The payload's address identifies the lookup, because the same object is passed along the
    // whole chain. If kxTextKey names itself, the first call records the address and forwards; the
    // second finds it here and returns, leaving the language text in place.
    if (std::find(forwardedTexts.begin(), forwardedTexts.end(), &payload) != forwardedTexts.end()) {
        if (FirstMenuLoopReport(MENU_TEXT_LOOP)) {
            LogPrintf("kxTextKey: TextFunc %s leads back to a text lookup; it is not sent again", function);
        }
        return;
    }
    MenuFuncBinding binding{nullptr, function, payload.Params};
    if (MessageHandler* target = ResolveBinding(binding)) {
        // The entry must be present for exactly as long as the call runs. Nested lookups of other
        // payloads add and remove theirs in between, so the last element is this one again
        // afterwards.
        forwardedTexts.push_back(&payload);
        target->HandleMessage(kxMenuTextName.id, &payload, sizeof(payload), 0);
        forwardedTexts.pop_back();
    }
}

void ActivateItem(kxMenuClicked& payload) {
    if (payload.Item != nullptr) {
        payload.Item->Activate(payload.Stack);
    }
}

void DeactivateItem(kxMenuClicked& payload) {
    if (payload.Item != nullptr) {
        payload.Item->Deactivate(payload.Stack);
    }
}

// Both the game flow and its root are needed; a missing flow is treated like a missing root and
// ends in the log line, before any parameter is read.
void LoadScript(kxMenuClicked& payload) {
    GameFlow* flow = GetGameFlow();
    GameRoot* root = flow != nullptr ? flow->CurrentGameRoot() : nullptr;
    if (root == nullptr) {
        LogPrintf("kxLoadScriptFunc: the game is not built");
        return;
    }
    const bool refresh = IntParam(payload.Params, u"RefreshMap", 1) != 0;
    root->StartGame(payload.Params.GetString(u"FileName", WString()), 1, true, refresh);
}

void PopStack(kxMenuActivate& payload) {
    kxPopLinkFunc::Pop(payload.Stack);
}

} // namespace

kxPushLinkFunc::kxPushLinkFunc() {
    // The table belongs to the class, not to the object, so FillOnce lets later instances reuse
    // the entries of the first. The entries name virtual members, and a call through such a
    // pointer reaches the override of a derived link.
    HandlerTable<kxPushLinkFunc>::Get().FillOnce([](HandlerTable<kxPushLinkFunc>& table) {
        using T = kxPushLinkFunc;
        table.Add(kxMenuItemInitName.id, &DispatchMenuMessage<T, kxMenuItemInit, &T::OnLinkInit>);
        table.Add(kxMenuDeactivateName.id, &DispatchMenuMessage<T, kxMenuDeactivate, &T::OnLinkDeactivate>);
        table.Add(kxMenuActivateName.id, &DispatchMenuMessage<T, kxMenuActivate, &T::OnLinkActivate>);
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnLinkClicked>);
    });
}

void kxPushLinkFunc::OnLinkInit(kxMenuItemInit&) {}

// Leaving an item switches menus in the same way as entering it; which menu is meant comes from
// the parameters of the message that arrived.
void kxPushLinkFunc::OnLinkDeactivate(kxMenuDeactivate& payload) {
    if (payload.Stack != nullptr) {
        SwitchMenuWithFade(payload.Params, *payload.Stack);
    }
}

void kxPushLinkFunc::OnLinkActivate(kxMenuActivate& payload) {
    if (payload.Stack != nullptr) {
        SwitchMenuWithFade(payload.Params, *payload.Stack);
    }
}

void kxPushLinkFunc::OnLinkClicked(kxMenuClicked& payload) {
    MenuStack* stack = payload.Stack;
    // ForceMenu replaces the stack of the click, so a link can steer the main menu from an item
    // that sits on another stack or on none. If there is no main menu it returns without falling
    // back to the click's own stack.
    if (IntParam(payload.Params, u"ForceMenu", 0) != 0) {
        if (MainGameMenu == nullptr) {
            LogPrintf("kxPushLinkFunc: ForceMenu without a main menu");
            return;
        }
        stack = &MainGameMenu->Stack;
    }
    if (stack != nullptr) {
        SwitchMenuWithFade(payload.Params, *stack);
    }
}

kxPopLinkFunc::kxPopLinkFunc() {
    HandlerTable<kxPopLinkFunc>::Get().FillOnce([](HandlerTable<kxPopLinkFunc>& table) {
        using T = kxPopLinkFunc;
        table.Add(kxMenuClickedName.id, &Call<T, kxMenuActivate, &PopStack>);
        table.Add(kxMenuActivateName.id, &Call<T, kxMenuActivate, &PopStack>);
        table.Add(kxMenuDeactivateName.id, &Call<T, kxMenuActivate, &PopStack>);
    });
}

// Works through the stack by index and reads its size again on each pass, because a handler that
// is told to deactivate gets the stack and may change it. A null stack is ignored.
void kxPopLinkFunc::Pop(MenuStack* stack) {
    if (stack == nullptr) {
        return;
    }
    std::size_t i = 0;
    MessageHandler* last = nullptr;
    while (i < stack->size()) {
        MessageHandler* entry = (*stack)[i];
        // Remembering the last entry told keeps one that fills two neighbouring places from
        // getting the message twice in a row.
        if (entry == last || entry->GetClassID() == kxDialogName.id) {
            ++i; // already told, or a dialog
            continue;
        }
        last = entry;
        kxMenuDeactivate deactivate;
        deactivate.Stack = stack;
        deactivate.Item = MenuItemOf(entry);
        entry->HandleMessage(kxMenuDeactivateName.id, &deactivate, sizeof(deactivate), 0);
        // Step on only if the entry is still in its place. If it removed itself, the next one has
        // moved down to this index and would be skipped: with A, B, C and B leaving during its
        // message, C is now at index 1 and is handled next.
        if (i < stack->size() && (*stack)[i] == entry) {
            ++i;
        }
    }
    // The size is taken after the messages, so entries that removed themselves already count as
    // gone. The last remaining entry is kept, which leaves the stack with a menu to show.
    if (stack->size() > 1) {
        stack->pop_back();
    }
}

kxDialogFunc::kxDialogFunc() {
    HandlerTable<kxDialogFunc>::Get().FillOnce([](HandlerTable<kxDialogFunc>& table) {
        table.Add(kxMenuActivateName.id, &Call<kxDialogFunc, kxMenuActivate, &LogActivate>);
        table.Add(kxMenuDeactivateName.id, &Call<kxDialogFunc, kxMenuDeactivate, &LogDeactivate>);
    });
}

kxCursorPos::kxCursorPos() {
    HandlerTable<kxCursorPos>::Get().FillOnce([](HandlerTable<kxCursorPos>& table) {
        table.Add(kxMenuPosName.id, &Call<kxCursorPos, kxMenuPos, &AddCursor>);
    });
}

kxTextKey::kxTextKey() {
    HandlerTable<kxTextKey>::Get().FillOnce([](HandlerTable<kxTextKey>& table) {
        table.Add(kxMenuTextName.id, &Call<kxTextKey, kxMenuText, &LookUpText>);
    });
}

kxActivateFunc::kxActivateFunc() {
    HandlerTable<kxActivateFunc>::Get().FillOnce([](HandlerTable<kxActivateFunc>& table) {
        table.Add(kxMenuClickedName.id, &Call<kxActivateFunc, kxMenuClicked, &ActivateItem>);
    });
}

kxDeactivateFunc::kxDeactivateFunc() {
    HandlerTable<kxDeactivateFunc>::Get().FillOnce([](HandlerTable<kxDeactivateFunc>& table) {
        table.Add(kxMenuClickedName.id, &Call<kxDeactivateFunc, kxMenuClicked, &DeactivateItem>);
    });
}

kxLoadScriptFunc::kxLoadScriptFunc() {
    HandlerTable<kxLoadScriptFunc>::Get().FillOnce([](HandlerTable<kxLoadScriptFunc>& table) {
        table.Add(kxMenuClickedName.id, &Call<kxLoadScriptFunc, kxMenuClicked, &LoadScript>);
    });
}

// Each constructor sets one target and leaves the other two null, which is how OnText knows the
// type to show.
kxTextHelper::kxTextHelper(const WString* target) : StringTarget(target) {
    FillTable();
}

kxTextHelper::kxTextHelper(const std::int32_t* target) : IntTarget(target) {
    FillTable();
}

kxTextHelper::kxTextHelper(const float* target) : FloatTarget(target) {
    FillTable();
}

void kxTextHelper::FillTable() {
    HandlerTable<kxTextHelper>::Get().FillOnce([](HandlerTable<kxTextHelper>& table) {
        table.Add(kxMenuTextName.id, &DispatchMenuMessage<kxTextHelper, kxMenuText, &kxTextHelper::OnText>);
    });
}

// The target is read at each text message, so the text follows the value without being told of
// changes. A string uses the item's text as its format, while a number replaces that text: a float
// of 1.5 shows as "1.50".
void kxTextHelper::OnText(kxMenuText& payload) {
    if (StringTarget != nullptr) {
        payload.Text = FormatW(payload.Text, *StringTarget);
    } else if (IntTarget != nullptr) {
        payload.Text = FormatW(u"%d", *IntTarget);
    } else if (FloatTarget != nullptr) {
        payload.Text = FormatW(u"%.2f", *FloatTarget);
    }
}

kxSlidingFunc::kxSlidingFunc() {
    HandlerTable<kxSlidingFunc>::Get().FillOnce([](HandlerTable<kxSlidingFunc>& table) {
        using T = kxSlidingFunc;
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
        table.Add(kxMenuPosName.id, &DispatchMenuMessage<T, kxMenuPos, &T::OnPos>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
    });
}

// Forgetting a reference lets the next item that reports its position under that name set a new
// one. With no name given, the references of all names are dropped.
void kxSlidingFunc::OnClicked(kxMenuClicked& payload) {
    if (IntParam(payload.Params, u"ClearReference", 0) == 0) {
        return;
    }
    const WString name = payload.Params.GetString(u"Name", WString());
    if (name.empty()) {
        References.clear();
    } else {
        References.erase(name);
    }
}

// The first report leaves the payload alone and records it; from then on the stored point
// overrides whatever position the item reports, and OnUpdate moves that point.
void kxSlidingFunc::OnPos(kxMenuPos& payload) {
    const WString name = payload.Params.GetString(u"Name", WString());
    const auto found = References.find(name);
    if (found != References.end()) {
        payload.X = found->second.x;
        payload.Y = found->second.y;
    } else {
        References[name] = {payload.X, payload.Y};
    }
}

void kxSlidingFunc::OnUpdate(kxGameMenuUpdate& payload) {
    if (payload.UpdateParams == nullptr) {
        return;
    }
    const VarTree& params = *payload.UpdateParams;
    const auto found = References.find(params.GetString(u"Name", WString()));
    // A slide needs a starting point, so updates do nothing until OnPos has recorded one under
    // this name.
    if (found == References.end() || !EqualsNoCase(params.GetString(u"Interpolator", WString()), u"Lerp")) {
        return;
    }
    // Without an "Index", or with -1, the item's active state picks the end. An explicit index
    // overrides it: 0 is the start, any other value the end.
    std::int32_t index = IntParam(params, u"Index", -1);
    if (index == -1) {
        index = payload.Item != nullptr && payload.Item->Active != 0 ? 1 : 0;
    }
    const char16_t* x = index != 0 ? u"EndX" : u"StartX";
    const char16_t* y = index != 0 ? u"EndY" : u"StartY";
    const float targetX = params.Get(x).GetFloat(0.0f);
    const float targetY = params.Get(y).GetFloat(0.0f);
    float t = payload.DeltaTime * params.Get(u"Mult").GetFloat(0.0f);
    // Clamping keeps a long frame from overshooting: a DeltaTime of 0.5 with a "Mult" of 4 gives
    // 2, cut to 1, which lands on the target. A missing "Mult" gives 0 and no movement.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    Vec2& reference = found->second;
    // Moves by a share of the distance left, so the slide slows down as it nears the target: with
    // t at 0.5, going from 100 to 200 gives 150, then 175. Items that share a name each move the
    // same point in their own update.
    reference.x += (targetX - reference.x) * t;
    reference.y += (targetY - reference.y) * t;
}

// The setting is read once, when the object is built, so a later change to it does not reach this
// address; a click with "Cache" does.
kxWebLink::kxWebLink()
    : Address(ConsoleVariables.GetString(u"WebLinkAddress", WString(u"https://www.karvantis.example/"))) {
    HandlerTable<kxWebLink>::Get().FillOnce([](HandlerTable<kxWebLink>& table) {
        table.Add(kxMenuClickedName.id,
                  &DispatchMenuMessage<kxWebLink, kxMenuClicked, &kxWebLink::OnClicked>);
    });
}

void kxWebLink::OnClicked(kxMenuClicked& payload) {
    // The stored address is the fallback, so caching without a "URL" stores the same address again
    // and changes nothing.
    const WString address = payload.Params.GetString(u"URL", Address);
    if (IntParam(payload.Params, u"Cache", 0) != 0) {
        Address = address;
    } else {
        OpenWebPage(address);
    }
}

kxListUpdater::kxListUpdater() {
    HandlerTable<kxListUpdater>::Get().FillOnce([](HandlerTable<kxListUpdater>& table) {
        using T = kxListUpdater;
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
    });
}

// A second click under the same name overwrites the first, so two clicks in one frame make one
// step. An "Action" other than "Next", or none, steps back.
void kxListUpdater::OnClicked(kxMenuClicked& payload) {
    Step step;
    step.Offset = payload.Params.Get(u"Offset").GetFloat(0.0f);
    step.Direction = EqualsNoCase(payload.Params.GetString(u"Action", WString()), u"Next") ? 1 : -1;
    step.Frame = static_cast<std::uint32_t>(Engine.frameCounter);
    Steps[payload.Params.GetString(u"Name", WString())] = step;
}

void kxListUpdater::OnUpdate(kxGameMenuUpdate& payload) {
    if (payload.Item == nullptr || !payload.Item->IsA(kxMultiListName.id) ||
        payload.UpdateParams == nullptr) {
        return;
    }
    // The class check above is what makes this cast valid.
    auto& list = static_cast<kxMultiList&>(*payload.Item);
    const VarTree& params = *payload.UpdateParams;
    const auto found = Steps.find(params.GetString(u"Name", WString()));
    // The landed step operation moves one item; the stored offset is not used by it.
    if (found != Steps.end() && found->second.Frame == static_cast<std::uint32_t>(Engine.frameCounter)) {
        list.Cycle(payload.Stack, found->second.Direction);
    }
    // Set after the step so that the target follows the new index: index 3 with the default offset
    // scrolls to 288.
    list.SetScrollOffset(static_cast<float>(list.GetCurrentIndex()) * params.Get(u"Offset").GetFloat(96.0f));
}

// The objects are function statics because the registry is given their addresses: they are built
// on the first call and live until the program ends. Console variables must be loaded before that
// call, since kxWebLink reads its address while being built. kxTextHelper is not entered here, as
// it needs a value to bind to.
void RegisterLinkFunctions() {
    static kxPushLinkFunc push;
    static kxPopLinkFunc pop;
    static kxDialogFunc dialog;
    static kxLoadScriptFunc loadScript;
    static kxCursorPos cursor;
    static kxTextKey textKey;
    static kxWebLink webLink;
    static kxActivateFunc activate;
    static kxDeactivateFunc deactivate;
    static kxListUpdater listUpdater;
    static kxSlidingFunc sliding;
    RegisterMenuFuncAs(&push, u"kxPushLinkFunc");
    RegisterMenuFuncAs(&pop, u"kxPopLinkFunc");
    RegisterMenuFuncAs(&dialog, u"kxDialogFunc");
    RegisterMenuFuncAs(&loadScript, u"kxLoadScriptFunc");
    RegisterMenuFuncAs(&cursor, u"kxCursorPos");
    RegisterMenuFuncAs(&textKey, u"kxTextKey");
    RegisterMenuFuncAs(&webLink, u"kxWebLink");
    RegisterMenuFuncAs(&activate, u"kxActivateFunc");
    RegisterMenuFuncAs(&deactivate, u"kxDeactivateFunc");
    RegisterMenuFuncAs(&listUpdater, u"kxListUpdater");
    RegisterMenuFuncAs(&sliding, u"kxSlidingFunc");
}
