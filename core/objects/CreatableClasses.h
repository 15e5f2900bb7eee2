#pragma once
// The process-wide factory list of the creatable classes that mission scripts and editor saves hold:
// 75 slots in a fixed order, each filled at start-up by the subsystem that owns its class (the engine
// core names them but includes none of them), and the mission script loader.

#include "core/EngineString.h"
#include "core/NameId.h"

#include <cstddef>
#include <vector>

class MessageHandler;

// Creates the objects of one class for the dump reader.
class Factory {
public:
    virtual ~Factory() = default;
    // A new object's MessageHandler part, or null when nothing could be made (an empty slot creates
    // nothing).
    virtual MessageHandler* Create() = 0;

    NameId classId = 0;
    // A second class id the factory also creates for in dumps (0: none).
    NameId aliasId = 0;
};

// Allocates and constructs an object of the class; null when the allocation fails.
using CreateFunction = MessageHandler* (*)();

inline constexpr std::size_t CREATABLE_CLASS_COUNT = 75;

// Sent to every root of a loaded script; payload: the u32 scene id of the sender (0: none).
extern const RegistryName kxTriggerMessageName;

// Makes the 75 slots, in table order, when the list is empty; later calls do nothing. Any thread.
void RegisterCreatableClasses();
// The list in table order (made on first use). Its factories are never freed.
const std::vector<Factory*>& CreatableClassFactories();
// The registration hook: the subsystem owning `className` hands in its create function (null empties
// the slot again). A second call replaces the function; the list keeps its 75 entries. False (logged)
// when the table has no class of that name. Call at start-up, before other threads read the list.
bool RegisterCreatableClass(const char* className, CreateFunction create);

// Reads a mission script into a private host space (ids from 3), sends kxTriggerMessage to each root
// it could read, then destroys the space with every loaded object. True when the file exists (also
// when it is not a dump); false when it does not, or (logged) when no host space is registered.
bool LoadScriptDump(const WString& path);
