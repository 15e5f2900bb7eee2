/*
 * Keeps one process-wide map from name id to menu function object. Registration and removal by
 * object, name or id all end in the two ById functions, and names pass through MenuFuncId both
 * ways, so they meet at the same key. Bindings get their function through ResolveBinding, which
 * asks the map only when no object is set.
 */
#include "ui/MenuFuncRegistry.h"

std::map<NameId, MessageHandler*>& MenuFuncRegistry() {
    // Built on the first call, so a static constructor in another file can already register.
    static std::map<NameId, MessageHandler*> registry;
    return registry;
}

NameId MenuFuncId(const WString& name) {
    return HashName(ToNarrow(name).c_str());
}

void RegisterMenuFunc(MessageHandler* function) {
    if (function != nullptr) {
        RegisterMenuFuncById(function, function->GetClassID());
    }
}

void RegisterMenuFuncAs(MessageHandler* function, const WString& name) {
    RegisterMenuFuncById(function, MenuFuncId(name));
}

void RegisterMenuFuncById(MessageHandler* function, NameId id) {
    if (function != nullptr) {
        MenuFuncRegistry().emplace(id, function);
    }
}

std::size_t UnregisterMenuFunc(MessageHandler* function) {
    // Erases by class id, so an entry made with RegisterMenuFuncAs under another name stays until
    // UnregisterMenuFuncByName gets that name.
    return function != nullptr ? UnregisterMenuFuncById(function->GetClassID()) : 0;
}

std::size_t UnregisterMenuFuncById(NameId id) {
    return MenuFuncRegistry().erase(id);
}

void UnregisterMenuFuncByName(const WString& name) {
    UnregisterMenuFuncById(MenuFuncId(name));
}

MessageHandler* LookupMenuFunc(const WString& name) {
    return FindMenuFunc(MenuFuncId(name));
}

MessageHandler* FindMenuFunc(NameId id) {
    const auto found = MenuFuncRegistry().find(id);
    return found != MenuFuncRegistry().end() ? found->second : nullptr;
}

void SendAddMenuFunc(MessageHandler* item, kxAddMenuFunc& payload, std::uint32_t flags) {
    if (item != nullptr) {
        item->HandleMessage(kxAddMenuFuncName.id, &payload, sizeof(payload), flags);
    }
}

MessageHandler* ResolveBinding(const MenuFuncBinding& binding) {
    return binding.Function != nullptr ? binding.Function : LookupMenuFunc(binding.Name);
}
