#pragma once
// Test support: the demo content's car definitions and the Demo car, the Direct3D 9 device over OpenGL
// (llvmpipe when headless) as the engine's video and a sprite renderer, for the pictures of the car pages.

#include "cars/definitions/CarDefinition.h"
#include "cars/tests/EngineFolders.h"
#include "core/Engine.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class DemoCarDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(video->device, nullptr);
        savedSprites = TheSpriteRenderer;
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
        LoadCarDefinitions();
        const std::int32_t index = FindCarIndexByName(u"Demo", false);
        ASSERT_GE(index, 0);
        demo = CarDefinitions().data[index];
    }
    void TearDown() override {
        ReleaseCarDefinitions();
        if (video->device != nullptr) {
            video->ReleaseBufferPools(true);
        }
        TheSpriteRenderer = savedSprites;
        sprites.reset();
    }

    // The texture's pixels, 0xRRGGBB, rows top to bottom.
    std::vector<std::uint32_t> Pixels(Texture* texture, int width, int height) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        EXPECT_NE(texture, nullptr);
        if (texture != nullptr) {
            EXPECT_TRUE(
                video->ReadPixels(texture, pixels.data(), static_cast<std::uint32_t>(pixels.size() * 4)));
        }
        for (std::uint32_t& pixel : pixels) {
            pixel &= 0xFFFFFFu;
        }
        return pixels;
    }

    DemoContent content;
    EngineFolders folders;
    std::unique_ptr<D3D9Video> video = MakeGLDevice({800, 600});
    EngineVideoScope engineVideo{video.get()};
    std::unique_ptr<SpriteRenderer> sprites;
    SpriteRenderer* savedSprites = nullptr;
    CarDefinition* demo = nullptr;
};
