#pragma once
// The message-receiving part of every engine object and the per-class handler tables that dispatch a
// message id to a handler, falling back to the base class's table. Tables are filled once under
// RegistryLock; each thread keeps its own one-entry cache per class, so games on several threads may
// dispatch at once.

#include "core/EngineString.h"
#include "core/NameId.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

class Scene;

// An engine object embeds exactly one MessageHandler as a base part. Scenes store MessageHandler
// pointers; handlers are called with the full object.
class MessageHandler {
public:
    MessageHandler() = default;
    // A copy belongs to no Scene and has id 0 until a Scene registers it.
    MessageHandler(const MessageHandler&) {}
    MessageHandler& operator=(const MessageHandler&) { return *this; }
    // With an owner: leaves it (its groups forget the object, its id leaves the id map); sends nothing.
    virtual ~MessageHandler();

    virtual WString GetClassName() const = 0;
    virtual NameId GetClassID() const = 0;
    // True for the class's own id and, through the base's IsA, the id of any base class.
    virtual bool IsA(NameId classId) const = 0;
    // True when this class or a base class has a handler for the message.
    virtual bool HasHandler(NameId messageId) const = 0;
    // Runs the handler and returns 1, or 0 when no class in the chain has one. The handler's own
    // result is not passed on.
    virtual std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                        std::uint32_t flags) = 0;

    // Without an owner deletes the object; with one hands it to the Scene's Destroy, which may defer.
    void Release();

    Scene* owner = nullptr;
    std::uint32_t id = 0; // the scene id, 0 in no scene
};

// The handler table of class T: the messages T itself handles, in registration order.
template <typename T>
class HandlerTable {
public:
    using Handler = void (*)(T& object, void* payload, std::uint32_t size, std::uint32_t flags);
    struct Entry {
        const NameId* id; // read at dispatch time
        Handler handler;
    };

    // The one table of T.
    static HandlerTable& Get() {
        static HandlerTable table;
        return table;
    }

    // Runs `fill(table)` once per program, under RegistryLock: the constructors of T call it, and
    // `fill` calls Add for each message in the table's fixed order.
    template <typename Fill>
    void FillOnce(Fill fill) {
        if (filled.load(std::memory_order_acquire)) {
            return;
        }
        CriticalSectionLock lock(RegistryLock());
        if (!filled.load(std::memory_order_relaxed)) {
            fill(*this);
            filled.store(true, std::memory_order_release);
        }
    }
    void Add(const NameId& messageId, Handler handler) { entries.push_back(Entry{&messageId, handler}); }

    // T's own entry for the message: this thread's cache when it matches, else the first match in the
    // table, which the cache then keeps. Null when T has none (the caller asks the base); id 0, which
    // comes only from bad input, and an entry without a handler count as none.
    const Entry* Find(NameId messageId) const {
        if (messageId == 0) {
            return nullptr;
        }
        const Entry* cached = cache;
        if (*cached->id == messageId) {
            return cached;
        }
        for (const Entry& entry : entries) {
            if (*entry.id == messageId && entry.handler != nullptr) {
                cache = &entry;
                return &entry;
            }
        }
        return nullptr;
    }
    // Runs T's own handler; false when T has none.
    bool Handle(T& object, NameId messageId, void* payload, std::uint32_t size, std::uint32_t flags) const {
        const Entry* entry = Find(messageId);
        if (entry == nullptr) {
            return false;
        }
        entry->handler(object, payload, size, flags);
        return true;
    }
    std::size_t Count() const { return entries.size(); }

private:
    HandlerTable() = default;

    std::vector<Entry> entries;
    std::atomic<bool> filled{false};
    // No message has id 0, so the empty entry never matches.
    static inline const NameId NO_MESSAGE = 0;
    static inline const Entry EMPTY_ENTRY{&NO_MESSAGE, nullptr};
    static inline thread_local const Entry* cache = &EMPTY_ENTRY;
};

// HasHandler and HandleMessage of class T whose base class is Base (MessageHandler for the first class
// of a chain): T's own table, then the base's.
template <typename T, typename Base>
bool HasHandlerIn(const T& object, NameId messageId) {
    if (HandlerTable<T>::Get().Find(messageId) != nullptr) {
        return true;
    }
    if constexpr (std::is_same_v<Base, MessageHandler>) {
        return false;
    } else {
        return object.Base::HasHandler(messageId);
    }
}
template <typename T, typename Base>
std::uint32_t HandleMessageIn(T& object, NameId messageId, void* payload, std::uint32_t size,
                              std::uint32_t flags) {
    if (HandlerTable<T>::Get().Handle(object, messageId, payload, size, flags)) {
        return 1;
    }
    if constexpr (std::is_same_v<Base, MessageHandler>) {
        return 0;
    } else {
        return object.Base::HandleMessage(messageId, payload, size, flags);
    }
}

// The first-use registration of a name, safe on several threads: the flag is atomic and the registry
// is entered under RegistryLock.
void RegisterNameOnce(std::atomic<bool>& registered, const RegistryName& name);
