#pragma once
// Car definitions: the read-only description of one car model, one per "Vehicles\*.KXC" file plus the
// car's "Properties.XML", kept in one global list from the first lookup to the end of the program.

#include "core/EngineString.h"

#include <cstdint>

// HashBytes with seed 0 over the name's UTF-16 units as little-endian bytes; 0 for an empty name.
std::uint32_t CarNameId(const WString& name);
