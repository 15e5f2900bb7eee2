// The world renderer on the Direct3D 9 device over OpenGL (llvmpipe when headless), with the demo
// content's world shader: objects sharing a mesh part drawn in one instanced call, pixels read back.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/game/GameWorld.h"
#include "world/objects/WorldObject.h"
#include "world/render/WorldRender.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/RacingScene.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;

TEST(WorldGLTest, AnInstancedChunkDrawsWithTheWorldShader) {
    DemoContent content;
    auto video = MakeGLDevice({WIDTH, HEIGHT});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    {
        FakeWorldGame game;
        auto* world = new GameWorld(game);
        game.world.reset(world);
        world->Init();
        kxWorldRender& render = *world->worldRender;
        ASSERT_FALSE(render.freeBuffers.empty());

        // A square of side 2 about the origin in the x-y plane.
        WorldStreamSet set;
        set.vertexFormat.reset(video->CreateVertexFormat({{0, 0, 2, 0, 0, 0}}));
        set.instancedFormat.reset(video->CreateVertexFormat({{0, 0, 2, 0, 0, 0},
                                                             {1, 0, 3, 0, 5, 1},
                                                             {1, 16, 3, 0, 5, 2},
                                                             {1, 32, 3, 0, 5, 3},
                                                             {1, 48, 3, 0, 5, 4}}));
        set.vertexBuffers.emplace_back(video->CreateVertexBuffer(12, 4, false, true));
        const float corners[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        std::memcpy(set.vertexBuffers[0]->Lock({0, 4}, 0), corners, sizeof corners);
        set.vertexBuffers[0]->Unlock();
        set.indexBuffer.reset(video->CreateIndexBuffer(12, 4, false, true));
        set.indexBuffer->Lock({0, 12}, 0);
        // Both windings: the square shows whichever way the culling goes.
        const std::uint32_t indices[12] = {0, 2, 1, 0, 3, 2, 0, 1, 2, 0, 2, 3};
        for (std::uint32_t i = 0; i < 12; ++i) {
            *set.indexBuffer->GetIndex(i) = indices[i];
        }
        set.indexBuffer->Unlock();
        set.vertexLimit = 4;
        set.indexTotal = 12;
        render.streamSets.push_back(std::move(set));

        WorldMaterial material;
        VarTree instanced;
        instanced.Set(u"INSTANCED", u"1");
        material.shader.reset(video->LoadShader(u"kxWorld.KXS", VarTree()));
        material.instancedShader.reset(video->LoadShader(u"kxWorld.KXS", instanced));
        for (ShaderInstance* shader : {material.shader.get(), material.instancedShader.get()}) {
            ASSERT_TRUE(shader->SelectStyleByName(u"Default"));
            shader->SetParent(&world->shaderScope);
        }
        render.materials.push_back(std::move(material));
        world->PrepareVisGroups(world->visibleSet);

        WorldMesh& mesh = render.meshes.emplace_back();
        mesh.box = {{0, 0, 0}, {1, 1, 0.1f}};
        mesh.parts.push_back({0, 12, 0, 4, 0, 0, render.materials[0].shader.get()});
        // The left half of the view and the right half, both 10 units ahead.
        for (float x : {-4.0f, 4.0f}) {
            auto* object = new kxWorldObject();
            object->mesh = &mesh;
            Matrix44 matrix = MATRIX44_IDENTITY;
            matrix.At(0, 0) = matrix.At(1, 1) = 4.0f;
            matrix.At(3, 0) = x;
            matrix.At(3, 2) = -10.0f;
            object->SetWorldMatrix(matrix);
            object->bounds = {{x, 0, -10}, {4, 4, 0.1f}};
            object->alphaNear = object->alphaRange = 100000.0f;
            game.scene->Add(object);
            world->racingGroup->AddStaticObject(object);
        }

        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Update();
        game.camera = &camera;
        // Instanced (one call for both), then object by object.
        for (int calls : {1, 2}) {
            if (calls == 2) {
                render.freeBuffers.clear();
            }
            video->BeginScene();
            video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
            video->renderStats = {};
            world->RenderFrame(&camera, {0, 32}, world->visibleSet);
            EXPECT_EQ(video->renderStats.renderCalls, calls);
            video->EndScene();
            video->Present();
            const auto pixels = GrabFrame(*video, WIDTH, HEIGHT);
            // The default world colour (0.8 grey) across the middle row; black in the corner.
            for (int x : {4, 12, 19, 27}) {
                const std::uint32_t pixel = pixels[static_cast<std::size_t>(HEIGHT / 2 * WIDTH + x)];
                EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 204, 2) << x << " " << calls;
                EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 204, 2) << x << " " << calls;
            }
            EXPECT_EQ(pixels[0], 0u);
        }
    }
}

} // namespace
