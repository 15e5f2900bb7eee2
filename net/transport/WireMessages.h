#pragma once
// The messages that may cross the wire, with the receivers they may reach and their payload sizes. A
// client delivers only what the list admits (so a host reaches no handler beyond these); a server
// delivers an admitted message only when it has the listed size. Each message a later subsystem sends
// over the transport joins the list in WireMessages.cpp.

#include "core/NameId.h"

#include <cstdint>

enum class WireReceiver {
    ClientObject, // an object of a client's space (target 3 and above)
    ClientOwner,  // a client space's owner (target 1)
    ServerObject, // an object or the owner (target 0) of the server's space
};

struct WireRule {
    NameId messageId;
    WireReceiver receiver;
    bool exact;         // the size must be `size`; else at least `size`
    std::uint32_t size; // payload bytes
};

// The list has the message for the receiver and the payload size fits.
bool WireAdmits(NameId messageId, WireReceiver receiver, std::uint32_t size);
