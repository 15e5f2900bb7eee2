#pragma once
// Test support for the lit-world GL tests: a GameWorld made with the lighting's registration (the frame
// renderer and the world's lights), a wall of the demo world shader before a default camera, world
// lights entered as the world's load enters them, and frames drawn and read back at Width x Height.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "lighting/tests/LightingGLFixture.h"
#include "render/Camera.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

inline int Brightness(std::uint32_t pixel) {
    return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

template <int Width, int Height>
class LitWallFixture : public LightingGLFixture<testing::Test, Width, Height> {
protected:
    using Base = LightingGLFixture<testing::Test, Width, Height>;
    static constexpr int WIDTH = Width;
    static constexpr int HEIGHT = Height;

    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure()) {
            return;
        }
        const std::string mode = std::to_string(Width) + "x" + std::to_string(Height) + "@32";
        ConsoleVariables.Set(u"VideoMode", WString(mode.begin(), mode.end()));
        savedSlots = WorldInitSlots();
        savedLights = WorldLightCreator();
        RegisterLightingSubsystem();
        // The renderer the world makes, noted.
        WorldCreateHook make = WorldInitSlots()[INIT_FRAME_RENDERER];
        WorldInitSlots()[INIT_FRAME_RENDERER] = [this, make](GameWorld& world) {
            std::vector<MessageHandler*> made = make(world);
            renderer = made.empty() ? nullptr : dynamic_cast<kxFastLighting*>(made.front());
            return made;
        };
        camera.SetDefaults();
        camera.SetViewport(0, 0, Width, Height);
        camera.Update();
    }
    void TearDown() override {
        game.reset();
        WorldInitSlots() = savedSlots;
        WorldLightCreator() = savedLights;
        for (const char16_t* name : {u"VideoMode", u"LightingQuality", u"ReflectionQuality", u"ShadowQuality",
                                     u"LocalShadowQuality"}) {
            ConsoleVariables.Set(name, u"");
        }
        Base::TearDown();
    }
    // A world with a wall of the demo world shader 10 units ahead of the camera, filling the view
    // but for its left quarter (or all of it, `wide`), for a game of the given kind.
    template <typename Game = FakeWorldGame>
    GameWorld& MakeWorld(bool wide = false) {
        game = std::make_unique<Game>();
        auto* world = new GameWorld(*game);
        game->world.reset(world);
        world->Init();
        game->camera = &camera;
        const float grey[4] = {0.8f, 0.8f, 0.8f, 1.0f};
        world->shaderScope.SetData(world->shaderScope.AddVariable(u"WorldColour", 2, false, true), grey,
                                   sizeof grey);
        mesh = &AddSquareMesh(*world, *this->video);
        AddSquareObject(*world, *mesh, wide ? Vec3{0.0f, 0.0f, -10.0f} : Vec3{6.0f, 0.0f, -10.0f},
                        wide ? 20.0f : 10.0f);
        return *world;
    }
    // A world light made through the lighting's hook and entered into the scene, as the world's
    // load does. With `casters` the light has dynamic shadows; an `orthoSize` sizes a directional
    // light's view instead of its scene fit.
    kxFastLight* AddWorldLight(GameWorld& world, const WorldLightSettings& settings, bool casters = false,
                               float orthoSize = 0.0f) {
        auto* light = dynamic_cast<kxFastLight*>(WorldLightCreator()(world, settings));
        EXPECT_NE(light, nullptr);
        if (light != nullptr) {
            light->dynamicShadows = casters ? 1 : 0;
            if (orthoSize > 0.0f) {
                light->fitted = 1;
                light->orthoWidth = light->orthoHeight = orthoSize;
                light->UpdateView();
            }
            world.game.scene->Add(light);
        }
        return light;
    }
    // Where a world point lands on the frame, in pixels (pixel centres on whole numbers).
    static Vec2 ScreenOf(const kxCamera& view, const Vec3& point) {
        const Matrix44& m = view.ViewProjection;
        float clip[4];
        for (int j = 0; j < 4; ++j) {
            clip[j] = point.x * m.At(0, j) + point.y * m.At(1, j) + point.z * m.At(2, j) + m.At(3, j);
        }
        return {(clip[0] / clip[3] * 0.5f + 0.5f) * Width, (0.5f - clip[1] / clip[3] * 0.5f) * Height};
    }
    // The pixel a world point lands on.
    static std::size_t PixelOf(const kxCamera& view, const Vec3& point) {
        const Vec2 at = ScreenOf(view, point);
        const int x = std::clamp(static_cast<int>(at.x), 0, Width - 1);
        const int y = std::clamp(static_cast<int>(at.y), 0, Height - 1);
        return static_cast<std::size_t>(y * Width + x);
    }
    std::vector<std::uint32_t> DrawFrame(GameWorld& world) {
        this->video->BeginScene();
        this->video->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0, 0, 1, 1}, 1.0f, 0);
        world.RenderFrame(&camera, {0, 32}, world.visibleSet);
        this->video->EndScene();
        this->video->Present();
        return GrabFrame(*this->video, Width, Height);
    }

    DemoContent content;
    std::array<WorldCreateHook, INIT_STEP_COUNT + 1> savedSlots;
    WorldLightHook savedLights;
    kxCamera camera;
    std::unique_ptr<FakeWorldGame> game;
    WorldMesh* mesh = nullptr;
    kxFastLighting* renderer = nullptr;
};
