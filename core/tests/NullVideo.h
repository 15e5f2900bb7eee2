#pragma once
// Test support: a video device that does nothing, for code that only asks whether one exists. Tests
// that watch a call derive from it and override just that call.

#include "core/EngineVideo.h"

class NullVideo : public EngineVideo {
public:
    void BeginScene() override {}
    void EndScene() override {}
    void Present() override {}
    void Clear(float, float, float, float, float, std::uint32_t) override {}
    bool GrabScreen(std::vector<std::uint32_t>&, int&, int&) override { return false; }
    void DumpResources(bool) override {}
    std::uint32_t& DeviceFlags() override { return flags; }
    RenderStats GetRenderStats() override { return {}; }
    void DrawStatisticsLine(const WString&, float, float) override {}
    bool IsWindowInFront() override { return true; }
    bool GetBackBufferSize(std::int32_t& outWidth, std::int32_t& outHeight) override {
        outWidth = backBuffer[0];
        outHeight = backBuffer[1];
        return true;
    }
    std::uint32_t flags = 0;
    std::int32_t backBuffer[2] = {800, 600};
};
