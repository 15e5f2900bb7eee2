#pragma once
// Test and benchmark support for the drawn world with meshes made in code: a stream set's plain and
// instanced vertex formats (float3 positions; an instance's matrix rows as texture coordinates 1 to
// 4), a material on a world shader, and a square of side 2 about the origin in the x-y plane drawn
// with the demo content's world shader, with objects of it placed in the world's scene and racing
// scene.

#include "core/VarTree.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/objects/WorldObject.h"
#include "world/render/WorldRender.h"
#include "world/visibility/RacingScene.h"

#include <cstring>

// The plain and the instanced format of a stream set of float3 positions.
inline void SetWorldFormats(WorldStreamSet& set, VideoDevice& video) {
    set.vertexFormat.reset(video.CreateVertexFormat({{0, 0, 2, 0, 0, 0}}));
    set.instancedFormat.reset(video.CreateVertexFormat({{0, 0, 2, 0, 0, 0},
                                                        {1, 0, 3, 0, 5, 1},
                                                        {1, 16, 3, 0, 5, 2},
                                                        {1, 32, 3, 0, 5, 3},
                                                        {1, 48, 3, 0, 5, 4}}));
}

// A material on the shader file, plain and compiled with INSTANCED, both in the style Default under the
// world's variables; the world's groups are sized again. Its index.
inline std::uint32_t AddWorldMaterial(GameWorld& world, VideoDevice& video, const WString& shaderFile) {
    kxWorldRender& render = *world.worldRender;
    WorldMaterial material;
    VarTree instanced;
    instanced.Set(u"INSTANCED", u"1");
    material.shader.reset(video.LoadShader(shaderFile, VarTree()));
    material.instancedShader.reset(video.LoadShader(shaderFile, instanced));
    for (ShaderInstance* shader : {material.shader.get(), material.instancedShader.get()}) {
        shader->SelectStyleByName(u"Default");
        shader->SetParent(&world.shaderScope);
    }
    render.materials.push_back(std::move(material));
    world.PrepareVisGroups(world.visibleSet);
    return static_cast<std::uint32_t>(render.materials.size() - 1);
}

// The square's mesh in a stream set of its own, both windings, its material on "kxWorld.KXS".
inline WorldMesh& AddSquareMesh(GameWorld& world, VideoDevice& video) {
    kxWorldRender& render = *world.worldRender;
    WorldStreamSet set;
    SetWorldFormats(set, video);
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
    const auto setIndex = static_cast<std::uint32_t>(render.streamSets.size() - 1);
    const std::uint32_t material = AddWorldMaterial(world, video, u"kxWorld.KXS");

    WorldMesh& mesh = render.meshes.emplace_back();
    mesh.box = {{0, 0, 0}, {1, 1, 0.1f}};
    mesh.parts.push_back({0, 12, 0, 4, material, setIndex, render.materials[material].shader.get()});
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

// The main view as the game module draws it: the camera variables pushed into the world's scope, the
// main visibility, passes 0 to 31, the frame's end, the variables popped.
inline void DrawMainView(GameWorld& world, kxCamera& camera) {
    camera.Update();
    ShaderVarSet& scope = world.shaderScope;
    const Matrix44 view = Matrix44Transpose(camera.View);
    const Matrix44 projection = Matrix44Transpose(camera.Projection);
    const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
    scope.PushMatrix(ViewVarId, &view);
    scope.PushMatrix(ProjVarId, &projection);
    scope.PushMatrix(ViewProjVarId, &viewProjection);
    scope.PushData(CamPosVarId, &camera.Position, sizeof(Vec3));
    world.ComputeMainVisibility();
    world.RenderPasses(&camera, {0, 32}, world.visibleSet);
    world.EndFrame();
    scope.PopValue(ViewVarId);
    scope.PopValue(ProjVarId);
    scope.PopValue(ViewProjVarId);
    scope.PopValue(CamPosVarId);
}
