#pragma once
// Test support for the drawn world: a GameWorld (Init run) on a fake game, over a device on the null
// backend watched through the recording wrapper, with a world shader whose styles Default and
// AlphaFade draw in pass 1, and helpers that make stream sets, materials, meshes and world objects in
// code, as the load steps and the placement step would.

#include "core/Engine.h"
#include "render/Camera.h"
#include "render/ShaderVarSet.h"
#include "render/VertexBuffer.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/ShaderTestSupport.h"
#include "world/VisibleSet.h"
#include "world/game/GameWorld.h"
#include "world/objects/WorldObject.h"
#include "world/render/WorldRender.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"
#include "world/visibility/RacingScene.h"

#include <memory>
#include <string>
#include <vector>

inline const char* const WORLD_KXS = R"(<Root>
<Style Name="Default"><Technique><Pass Index="1"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style>
<Style Name="AlphaFade"><Technique><Pass Index="1"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style>
</Root>)";
inline const char* const PLAIN_KXS = R"(<Root>
<Style Name="Default"><Technique><Pass Index="1"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style>
</Root>)";

class GameWorldFixture : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        folder.Write("World.KXS", WORLD_KXS);
        folder.Write("Plain.KXS", PLAIN_KXS);
        savedVideo = Engine.video;
        Engine.video = video.get();
        game = std::make_unique<FakeWorldGame>();
        auto made = std::make_unique<GameWorld>(*game);
        world = made.get();
        game->world = std::move(made);
        world->Init();
        render = world->worldRender;
        camera.SetDefaults();
        camera.Update();
        game->camera = &camera;
        log.clear();
    }
    void TearDown() override {
        game.reset();
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }

    // The sky's shader and model, a box drawn in pass 2.
    void WriteSkyFiles() {
        folder.Write("Sky.KXS", R"(<Root><Style Name="Default"><Technique><Pass Index="2">)"
                                R"(<Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/>)"
                                R"(</Pass></Technique></Style></Root>)");
        folder.Write("Models/Sky.KXM", kxm::BoxFile("Sky.KXS").Write());
    }

    // A stream set of one buffer of `vertices` float3 positions and `indices` indices (0, 1, 2, 0, ...).
    std::uint32_t AddStreamSet(std::uint32_t vertices = 3, std::uint32_t indices = 3) {
        WorldStreamSet set;
        SetWorldFormats(set, *video);
        set.vertexBuffers.emplace_back(video->CreateVertexBuffer(12, vertices, false, true));
        set.indexBuffer.reset(video->CreateIndexBuffer(indices, vertices, false, true));
        set.vertexLimit = vertices;
        set.indexTotal = indices;
        render->streamSets.push_back(std::move(set));
        return static_cast<std::uint32_t>(render->streamSets.size() - 1);
    }
    // A material on that shader file; the groups are sized again.
    std::uint32_t AddMaterial(const char16_t* shaderFile = u"World.KXS") {
        const std::uint32_t index = AddWorldMaterial(*world, *video, shaderFile);
        ShaderInstance* shader = render->materials[index].shader.get();
        shader->AddVariable(u"AlphaNear", SHADER_VAR_INLINE, true, false);
        shader->AddVariable(u"InvAlphaRange", SHADER_VAR_INLINE, true, false);
        return index;
    }
    // A mesh of one part per material given, all on the stream set.
    WorldMesh& AddMesh(const std::vector<std::uint32_t>& materials, std::uint32_t streamSet = 0) {
        render->meshes.reserve(64);
        WorldMesh& mesh = render->meshes.emplace_back();
        mesh.box = {{0, 0, 0}, {1, 1, 1}};
        for (std::uint32_t material : materials) {
            WorldMeshPart part;
            part.indexCount = 3;
            part.vertexCount = 3;
            part.material = material;
            part.streamSet = streamSet;
            part.shader =
                material < render->materials.size() ? render->materials[material].shader.get() : nullptr;
            mesh.parts.push_back(part);
        }
        return mesh;
    }
    // An object of the mesh at the position, in the scene and among the racing scene's static objects.
    template <typename T = kxWorldObject>
    T* AddObject(WorldMesh& mesh, Vec3 position) {
        auto* object = new T();
        object->mesh = &mesh;
        object->position = position;
        Matrix44 matrix = MATRIX44_IDENTITY;
        matrix.At(3, 0) = position.x;
        matrix.At(3, 1) = position.y;
        matrix.At(3, 2) = position.z;
        object->SetWorldMatrix(matrix);
        object->bounds = {position, mesh.box.halfExtents};
        object->alphaNear = 100000.0f;
        object->alphaRange = 100000.0f;
        game->scene->Add(object);
        world->racingGroup->AddStaticObject(object);
        render->objects.push_back(object);
        return object;
    }
    std::vector<std::string> Draws() const { return Calls("DrawIndexedPrimitive("); }
    // The frame: main visibility, the passes, the end.
    void Frame(PassRange passes = {0, 32}) { world->RenderFrame(&camera, passes, world->visibleSet); }

    EngineVideo* savedVideo = nullptr;
    std::unique_ptr<FakeWorldGame> game;
    GameWorld* world = nullptr;
    kxWorldRender* render = nullptr;
    kxCamera camera;
};
