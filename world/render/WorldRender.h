#pragma once
// kxWorldRender: draws the static world. The world's objects sort their mesh parts into the material
// groups of a view's visible set; per pass the renderer draws each group whose shader draws in the
// pass, either all objects sharing a mesh part in one instanced draw (their matrices streamed
// through four rotating buffers of 65536 matrices) or object by object. It owns the world's stream
// sets, materials and meshes that the load steps fill, keeps the world objects' fade distances, the
// "Timer" constant and the texture search of FINDTEXTURE. One per drawn world, in the game's scene.
// Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/SpriteRenderer.h"
#include "world/render/WorldRecords.h"

#include <cstdint>
#include <memory>
#include <vector>

class WorldGame;
class kxCamera;
class kxVisibleSet;
class kxWorldObject;
struct RenderPassContext;

extern const RegistryName kxWorldRenderName;

// The texture-name prefixes FINDTEXTURE searches for; the renderer marks their objects in pass 3.
// Per thread, like the current game.
std::vector<WString>& FindTextureList();

class kxWorldRender : public EngineObject<kxWorldRender, MessageHandler, kxWorldRenderName> {
public:
    static constexpr std::uint32_t INSTANCE_BUFFERS = 4;
    static constexpr std::uint32_t INSTANCE_CAPACITY = 65536;
    static constexpr std::int32_t SEARCH_PASS = 3;

    // The technique keys of "Default" and "AlphaFade".
    static std::uint32_t DefaultTechnique;
    static std::uint32_t AlphaFadeTechnique;

    // Registers the frame constants on the game's world shader scope; with hardware instancing makes
    // the four instance buffers.
    explicit kxWorldRender(WorldGame& game);
    ~kxWorldRender() override;

    // With DEBUG on, = and - grow and shrink the fade start by dt times itself; objects without their
    // own settings take it (the fade range becomes the start).
    void OnUserInput(float dt);
    void OnUpdate(float dt);

    // Once per camera frame: the fade, half, timer, view direction and inverse view rotation.
    void SetFrameConstants(const kxCamera& camera);
    // Empties every group of the current visible set (and its instance count).
    void ClearVisibleGroups();
    // Sizes an empty group array through the world, then queues the car blob shadows.
    void PreparePass();
    // Lends an instance buffer to the set and writes its objects' matrices; nested calls count up. No
    // buffer for an empty set, or one of more instances than a buffer holds (it draws one by one).
    void AcquireInstances(kxVisibleSet& set);
    void ReleaseInstances(kxVisibleSet& set);
    // The groups of the set whose shader draws in the context's pass.
    void Render(const RenderPassContext& context, kxVisibleSet& set);
    void DrawObject(kxWorldObject& object, WorldMeshPart& part, const RenderPassContext& context);

    WorldGame& game;
    std::vector<WorldStreamSet> streamSets;
    std::vector<std::unique_ptr<DynamicBuffer<VertexBuffer>>> instanceBuffers;
    std::vector<DynamicBuffer<VertexBuffer>*> freeBuffers;
    std::vector<WorldMaterial> materials;
    std::vector<WorldMesh> meshes;
    std::vector<kxWorldObject*> objects;
    float half[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float timer = 0.0f;
    Vec3 cameraPosition;
    Vec3 cameraDirection;
    std::uint32_t alphaNearId = 0;
    std::uint32_t invAlphaRangeId = 0;
    std::uint32_t invViewRotationId = 0;
    std::uint32_t camPosId = 0;
    std::uint32_t camDirId = 0;
    std::uint32_t timerId = 0;
    std::uint32_t halfId = 0;
    std::uint32_t worldId = 0;
    float alphaNear = 100000.0f;
    float alphaRange = 100000.0f;
    Matrix44 invViewRotation = MATRIX44_IDENTITY;

private:
    void SearchTextures();
};
