#pragma once
// What the engine core asks of the video device. The renderer's device implements it; the engine
// holds it as long as the device exists (null in console-only mode).

#include "core/EngineString.h"

#include <cstdint>
#include <vector>

// The counters of one frame, shown by the statistics overlay.
struct RenderStats {
    std::int32_t polygons = 0;
    std::int32_t vertices = 0;
    std::int32_t renderCalls = 0;
    std::int32_t shaderVars[3] = {0, 0, 0};
    std::int32_t textureSwitches = 0;
};

class EngineVideo {
public:
    enum DeviceFlag : std::uint32_t {
        DEVICE_WIREFRAME = 1u << 7
    };

    virtual ~EngineVideo() = default;
    virtual void BeginScene() = 0;
    virtual void EndScene() = 0;
    virtual void Present() = 0;
    // Clears colour, depth and stencil.
    virtual void Clear(float r, float g, float b, float a, float depth, std::uint32_t stencil) = 0;
    // The back buffer as 32-bit pixels (blue, green, red, alpha bytes), rows top to bottom; false when
    // it cannot be read.
    virtual bool GrabScreen(std::vector<std::uint32_t>& pixels, int& width, int& height) = 0;
    virtual void DumpResources(bool toFiles) = 0;
    virtual std::uint32_t& DeviceFlags() = 0;
    virtual RenderStats GetRenderStats() = 0;
    // One line of the statistics overlay: the default font, white with a shadow, the alpha sprite
    // shader, x measured from the right edge of the viewport.
    virtual void DrawStatisticsLine(const WString& text, float x, float y) = 0;
    // True when the engine window is the foreground window.
    virtual bool IsWindowInFront() = 0;
    // The back buffer's size in pixels as the device was last created or reset; false (outputs
    // untouched) while the device has none.
    virtual bool GetBackBufferSize(std::int32_t& outWidth, std::int32_t& outHeight) {
        (void)outWidth;
        (void)outHeight;
        return false;
    }
    // Advances the animated textures by dt seconds (once per frame, after the console's update).
    virtual void UpdateAnimatedTextures(float) {}
    // Makes the program's sprite renderer over this device (kxEngine::Start, once).
    virtual void StartSpriteRenderer() {}
};
