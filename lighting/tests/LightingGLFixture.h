#pragma once
// Test support for the lighting's GL tests: over the given fixture base, a device on OpenGL (llvmpipe
// when headless) with a back buffer of the given size, the engine's device and the sprite renderer
// for the test's life. A derived fixture calls SetUp first and TearDown last, after dropping what
// draws with the device.

#include "core/Engine.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DeviceTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

template <class Base, int Width, int Height>
class LightingGLFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        video = MakeGLDevice({Width, Height});
        ASSERT_NE(video->device, nullptr);
        engineVideo = std::make_unique<EngineVideoScope>(video.get());
        savedSprites = TheSpriteRenderer;
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
    }
    void TearDown() override {
        if (video != nullptr) {
            video->ReleaseBufferPools(true);
        }
        if (sprites != nullptr) {
            TheSpriteRenderer = savedSprites;
            sprites.reset();
        }
        engineVideo.reset();
        video.reset();
        Base::TearDown();
    }

    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> engineVideo;
    SpriteRenderer* savedSprites = nullptr;
    std::unique_ptr<SpriteRenderer> sprites;
};
