#pragma once
// The tuning page's speed curve: one 1 x 1 rectangle a launch sample, speed against time over a
// rectangle, 0.36 x speed / 400 of its height per unit of speed. Main thread, between a frame's begin
// and end.

#include "cars/definitions/LaunchSimulation.h"
#include "core/Math.h"
#include "render/VideoResource.h"

class SpriteRenderer;

// Batched: one sprite batch of LAUNCH_STEPS quads; else one DrawRect a sample (the same pixels).
void DrawSpeedCurve(SpriteRenderer& renderer, const FloatRect& area, const float (&speeds)[LAUNCH_STEPS],
                    const Colour4& colour, bool batched = true);
