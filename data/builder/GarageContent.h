#pragma once
// The garage of the car pages: "Models\Garage.KXM" (a room with a mirror floor, the camera moves
// "Turn" (records Turn0, Turn1) and "Side" (Side0, Side1), three lights) and "Garage_Reflection.KXT".

#include "core/Math.h"
#include "render/MeshData.h"

// The rotation a model's camera or light record stores for a view from `eye` towards `target`: the
// engine turns a record's rotation by three quarter turns and conjugates it.
Quat RecordRotationLookingAt(const Vec3& eye, const Vec3& target);
// An orthographic decal projector record of that width, from `eye` towards `target`.
MeshCamera ProjectorRecord(const WString& name, const Vec3& eye, const Vec3& target, float width,
                           float nearPlane, float farPlane);

// Writes both files below WritePath; false when one could not be written.
bool WriteGarageContent();
