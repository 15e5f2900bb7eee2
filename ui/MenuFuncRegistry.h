#pragma once
// The process-wide registry of menu functions: objects that menu items reach by the name id of a name
// (case-sensitive) and send their messages to. The registry owns none of them; the first registration
// of an id wins. Bindings look their function up at every send, so a function registered after a menu
// was loaded is found from then on. Main thread only.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "core/objects/MessageHandler.h"
#include "ui/MenuMessages.h"

#include <cstdint>
#include <map>

std::map<NameId, MessageHandler*>& MenuFuncRegistry();

// The name id of a function name: its narrow form (the engine code page) hashed.
NameId MenuFuncId(const WString& name);

// Under the object's own class id.
void RegisterMenuFunc(MessageHandler* function);
void RegisterMenuFuncAs(MessageHandler* function, const WString& name);
void RegisterMenuFuncById(MessageHandler* function, NameId id);
// The number of entries removed (0 or 1).
std::size_t UnregisterMenuFunc(MessageHandler* function);
std::size_t UnregisterMenuFuncById(NameId id);
void UnregisterMenuFuncByName(const WString& name);
MessageHandler* LookupMenuFunc(const WString& name);
MessageHandler* FindMenuFunc(NameId id);
void SendAddMenuFunc(MessageHandler* item, kxAddMenuFunc& payload, std::uint32_t flags);

// The binding's function object, else the function registered under its name; null when none.
MessageHandler* ResolveBinding(const MenuFuncBinding& binding);

// A send through a binding: false (nothing sent) when it resolves to no function; else the payload's
// Params become a copy of the binding's and the message goes out.
template <typename Payload>
bool SendThroughBinding(const MenuFuncBinding& binding, const RegistryName& message, Payload& payload) {
    MessageHandler* function = ResolveBinding(binding);
    if (function == nullptr) {
        return false;
    }
    payload.Params = binding.Params;
    function->HandleMessage(message.id, &payload, sizeof(Payload), 0);
    return true;
}
