/*
 * Makes host spaces through a replaceable maker held in an atomic, which is loaded once per call
 * so that the null test and the call use the same pointer.
 */
#include "core/objects/HostSpace.h"

#include <atomic>

namespace {
std::atomic<HostSpaceFactory> hostSpaceFactory{nullptr};
} // namespace

void RegisterHostSpaceFactory(HostSpaceFactory factory) {
    hostSpaceFactory.store(factory);
}

Scene* CreateHostSpace() {
    HostSpaceFactory factory = hostSpaceFactory.load();
    return factory != nullptr ? factory() : new PlainHostSpace();
}
