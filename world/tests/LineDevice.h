#pragma once
// Test support: a fake video device that records the lines drawn while it is the engine's device.

#include "core/Engine.h"
#include "render/tests/FakeVideoDevice.h"

#include <vector>

struct Line {
    Vec3 from;
    Vec3 to;
    Colour4 colour;
};

// Records its lines; the engine's video device while it lives.
class LineDevice : public fake::Device {
public:
    LineDevice() : saved(Engine.video) { Engine.video = this; }
    ~LineDevice() override { Engine.video = saved; }
    void DrawLine(const Vec3& from, const Vec3& to, const Colour4& colour) override {
        lines.push_back({from, to, colour});
    }
    std::vector<Line> lines;
    EngineVideo* saved;
};
