/*
 * Ties the end of an object to the Scene that owns it, and enters names in the registry once each.
 */
#include "core/objects/MessageHandler.h"

#include "core/objects/Scene.h"

MessageHandler::~MessageHandler() {
    if (owner != nullptr) {
        owner->Unregister(this);
    }
}

void MessageHandler::Release() {
    if (owner == nullptr) {
        delete this;
    } else {
        owner->Destroy(this);
    }
}

void RegisterNameOnce(std::atomic<bool>& registered, const RegistryName& name) {
    if (registered.load(std::memory_order_acquire)) {
        return;
    }
    CriticalSectionLock lock(RegistryLock());
    // Tested again under the lock, because another thread may have registered the name since the
    // first test.
    if (!registered.load(std::memory_order_relaxed)) {
        RegisterName(NameRegistry(), name.id, name.name);
        registered.store(true, std::memory_order_release);
    }
}
