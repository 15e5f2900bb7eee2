#pragma once
// Fast lights made from the light records of a model's scene data, as the cars and the renderer
// performance test read them, and the quarter turns that bring a record's rotation into the engine's
// camera and light axes. Main thread.

#include "core/Math.h"

#include <cstdint>

class kxFastLight;
struct MeshLight;

// The fast light's type for a record's type (0 omni, 2 directional, 3 spot); -1 keeps the light's own.
std::int32_t ModelLightType(std::uint32_t recordType);

// A record's rotation turned into the engine's axes: quarter turns about Z, X and Y after it.
Quat ModelRecordAxes(const Quat& rotation);

// A new persistent light, switched on, with the record's type, position, unturned rotation, colours,
// near and far distances and shadow settings. The caller owns it.
kxFastLight* MakeModelLight(const MeshLight& record);
