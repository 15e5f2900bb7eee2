#pragma once
// effects_bench's figures of the decals, skid marks, speed trails and rain, on the null backend; the
// engine's video device must be set up as effects_bench does. Each prints one line.

void DecalFigure();
void SkidPointFigure();
void TrailPointFigure();
void ImpactRayFigure();
void RainFrameFigure();
