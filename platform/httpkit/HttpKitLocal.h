#pragma once
// Shared by the kit's sources only.

namespace httpkit {

// The libraries' one-time set-up; every call runs it first.
void GlobalSetUp();

} // namespace httpkit
