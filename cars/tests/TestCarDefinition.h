#pragma once
// A small car definition made in code: a 1000 kg box on four wheels of radius 3, one forward gear and
// a two-point torque curve, with one skin and no files behind it.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"

inline CarDefinition TestCarDefinition(const WString& name) {
    CarDefinition definition;
    definition.Name = name;
    definition.Skins.emplace_back();
    definition.Mass = 1000.0f;
    definition.BoxCentre = {0.0f, 2.0f, 0.0f};
    definition.BoxHalfSize = {8.0f, 5.0f, 20.0f};
    for (int i = 0; i < kxCar::WHEELS; ++i) {
        definition.WheelRadii[i] = 3.0f;
        definition.WheelPositions[i] = {i % 2 == 0 ? -7.0f : 7.0f, -3.0f, i < 2 ? -14.0f : 14.0f};
    }
    definition.GearCount = 1;
    definition.GearRatios = {-3.0f, 0.0f, 3.0f};
    definition.TorqueCurve = {100.0f, 200.0f};
    return definition;
}
