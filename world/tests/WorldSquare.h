#pragma once
// Test support for the drawn world on a real device: a square of side 2 about the origin in the x-y
// plane as a stream set and a mesh of their own, drawn with the demo content's world shader (its
// Default style), and objects of it placed in the world's scene and racing scene.

#include "core/VarTree.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/objects/WorldObject.h"
#include "world/render/WorldRender.h"
#include "world/visibility/RacingScene.h"

#include <cstring>
#include <gtest/gtest.h>

// The square's mesh, its material "kxWorld.KXS" plain and instanced; the world's groups are sized
// again.
inline WorldMesh& AddSquareMesh(GameWorld& world, D3D9Video& video) {
    kxWorldRender& render = *world.worldRender;
    WorldStreamSet set;
    set.vertexFormat.reset(video.CreateVertexFormat({{0, 0, 2, 0, 0, 0}}));
    set.instancedFormat.reset(video.CreateVertexFormat({{0, 0, 2, 0, 0, 0},
                                                        {1, 0, 3, 0, 5, 1},
                                                        {1, 16, 3, 0, 5, 2},
                                                        {1, 32, 3, 0, 5, 3},
                                                        {1, 48, 3, 0, 5, 4}}));
    set.vertexBuffers.emplace_back(video.CreateVertexBuffer(12, 4, false, true));
    const float corners[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    std::memcpy(set.vertexBuffers[0]->Lock({0, 4}, 0), corners, sizeof corners);
    set.vertexBuffers[0]->Unlock();
    set.indexBuffer.reset(video.CreateIndexBuffer(12, 4, false, true));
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
    material.shader.reset(video.LoadShader(u"kxWorld.KXS", VarTree()));
    material.instancedShader.reset(video.LoadShader(u"kxWorld.KXS", instanced));
    for (ShaderInstance* shader : {material.shader.get(), material.instancedShader.get()}) {
        EXPECT_TRUE(shader->SelectStyleByName(u"Default"));
        shader->SetParent(&world.shaderScope);
    }
    render.materials.push_back(std::move(material));
    world.PrepareVisGroups(world.visibleSet);

    WorldMesh& mesh = render.meshes.emplace_back();
    mesh.box = {{0, 0, 0}, {1, 1, 0.1f}};
    const auto materialIndex = static_cast<std::uint32_t>(render.materials.size() - 1);
    const auto setIndex = static_cast<std::uint32_t>(render.streamSets.size() - 1);
    mesh.parts.push_back({0, 12, 0, 4, materialIndex, setIndex, render.materials.back().shader.get()});
    return mesh;
}

// An object of the mesh scaled by `scale` in x and y, its centre at the position.
inline kxWorldObject* AddSquareObject(GameWorld& world, WorldMesh& mesh, Vec3 position, float scale) {
    auto* object = new kxWorldObject();
    object->mesh = &mesh;
    Matrix44 matrix = MATRIX44_IDENTITY;
    matrix.At(0, 0) = matrix.At(1, 1) = scale;
    matrix.At(3, 0) = position.x;
    matrix.At(3, 1) = position.y;
    matrix.At(3, 2) = position.z;
    object->SetWorldMatrix(matrix);
    object->bounds = {position, {scale, scale, 0.1f}};
    object->alphaNear = object->alphaRange = 100000.0f;
    world.game.scene->Add(object);
    world.racingGroup->AddStaticObject(object);
    return object;
}
