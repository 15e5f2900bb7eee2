/*
 * Builds a world's scene, finds what a camera sees and draws it pass by pass. The constructor
 * publishes the shader scope and variable ids that RenderScene later fills for each pass. A frame
 * starts with ComputeMainVisibility, which fills the world's own visible set through the racing
 * group, goes on to RenderScene for each pass, where kxWorldRender draws before the entities get
 * their render messages, and closes with EndFrame. While a set is being collected or drawn, the
 * global CurrentVisibleSet names it.
 */
#include "world/game/GameWorld.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/UnitModels.h"
#include "render/VideoDevice.h"
#include "world/VisibleSet.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/objects/Lumo.h"
#include "world/objects/WorldObject.h"
#include "world/render/AlphaBlend.h"
#include "world/render/Reflection.h"
#include "world/render/RenderUtils.h"
#include "world/render/WorldRender.h"
#include "world/visibility/RacingScene.h"

// These belong to the world constructed last, whose constructor overwrites them all. The
// destructor clears only the pointer; the ids keep their values.
ShaderVarSet* WorldShaderScope = nullptr;
std::uint32_t WorldVarId = NO_VARIABLE_ID;
std::uint32_t ViewVarId = NO_VARIABLE_ID;
std::uint32_t ProjVarId = NO_VARIABLE_ID;
std::uint32_t ViewProjVarId = NO_VARIABLE_ID;
std::uint32_t CamPosVarId = NO_VARIABLE_ID;

namespace {

// The racing scene always sees the full pass range of the world's objects.
constexpr PassRange QUERY_PASSES = {1, 31};

} // namespace

// Points the current visible set at a view's set for a call and restores the previous one.
struct GameWorld::GroupScope {
    // The old pointer is saved before the body replaces it, so scopes can nest, and it comes back
    // on every way out of the call.
    explicit GroupScope(kxVisibleSet& set) : saved(CurrentVisibleSet) { CurrentVisibleSet = &set; }
    ~GroupScope() { CurrentVisibleSet = saved; }
    GroupScope(const GroupScope&) = delete;
    GroupScope& operator=(const GroupScope&) = delete;
    kxVisibleSet* saved;
};

GameWorld::GameWorld(WorldGame& owner) : WorldBase(owner) {
    game.worldShaderScope = &shaderScope;
    game.currentWorld = this;
    WorldShaderScope = &shaderScope;
    WorldVarId = shaderScope.AddVariable(u"World", 3, true, false);
    ViewVarId = shaderScope.AddVariable(u"View", 3, true, true);
    ProjVarId = shaderScope.AddVariable(u"Proj", 3, true, true);
    ViewProjVarId = shaderScope.AddVariable(u"ViewProj", 3, true, true);
    CamPosVarId = shaderScope.AddVariable(u"CamPos", 3, true, true);
    const std::uint32_t tex1 = shaderScope.AddVariable(u"Tex1", SHADER_VAR_TEXTURE, false, true);
    // Without a video device nothing is loaded and Tex1 is set to null. The scope gets a raw
    // pointer; shinyTexture keeps the ownership.
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        shinyTexture.reset(device->LoadTexture(u"Shiny.KXT"));
    }
    shaderScope.SetPointer(tex1, shinyTexture.get());
}

// Each shared pointer is cleared only while it still names this world, since a world constructed
// later may have put itself there. The unit models are global and can outlive the world, so a
// parent link to its scope would dangle.
GameWorld::~GameWorld() {
    if (game.worldShaderScope == &shaderScope) {
        game.worldShaderScope = nullptr;
    }
    if (game.currentWorld == this) {
        game.currentWorld = nullptr;
    }
    if (WorldShaderScope == &shaderScope) {
        WorldShaderScope = nullptr;
    }
    if (CurrentVisibleSet == &visibleSet) {
        CurrentVisibleSet = nullptr;
    }
    for (Model* model : {UnitBoxModel, UnitSphereModel}) {
        if (model != nullptr && model->parent == &shaderScope) {
            model->SetParent(nullptr);
        }
    }
}

// An empty hook or a missing scene makes the step do nothing, and null entries in the hook's
// result are skipped. The step indexes the slots unchecked, so it must be a valid slot number.
void GameWorld::RunInitSlot(std::uint32_t step) {
    const WorldCreateHook& hook = WorldInitSlots()[step];
    if (!hook || game.scene == nullptr) {
        return;
    }
    for (MessageHandler* made : hook(*this)) {
        if (made != nullptr) {
            game.scene->Add(made);
        }
    }
}

// Reads game.scene only after WorldBase::Init. If it is null, the racing scene has not been handed
// to anyone, so it is deleted here, and both pointers are cleared because they name the same
// object.
bool GameWorld::InitSceneAndRenderer() {
    racingScene = new kxRacingScene(game);
    racingGroup = racingScene;
    WorldBase::Init();
    Scene* scene = game.scene;
    if (scene == nullptr) {
        delete racingScene;
        racingScene = nullptr;
        racingGroup = nullptr;
        return false;
    }
    scene->AddGroup(racingGroup);
    scene->Add(racingScene);
    worldRender = new kxWorldRender(game);
    scene->Add(worldRender);
    return true;
}

// The sequence fixes the order in which objects join the scene, so moving a step changes that
// order. If the scene could not be set up, no hook runs.
void GameWorld::Init() {
    if (!InitSceneAndRenderer()) {
        return;
    }
    Scene* scene = game.scene;
    for (std::uint32_t step = INIT_FIRE_MAKER; step <= INIT_HALOS; ++step) {
        RunInitSlot(step);
    }
    scene->Add(new kxRenderUtils(game, shaderScope));
    scene->Add(new kxAlphaBlend(shaderScope));
    for (std::uint32_t step = INIT_POST_EFFECTS; step <= INIT_HUD; ++step) {
        RunInitSlot(step);
    }
    // Makes this world's scope the parent of the shared unit models; the destructor undoes it.
    for (Model* model : {UnitBoxModel, UnitSphereModel}) {
        if (model != nullptr) {
            model->SetParent(&shaderScope);
        }
    }
    RunInitSlot(INIT_FRAME_RENDERER);
    RunInitSlot(INIT_REFLECTION);
    scene->Add(new kxReflection(this, shaderScope));
    scene->Add(new kxLumo(game));
}

// The caller's pass range is ignored in favour of QUERY_PASSES. The scope opens before the
// renderer calls, which are given no set, so CurrentVisibleSet already names this one while they
// run.
void GameWorld::CollectVisibleOfList(kxCamera* camera, const PassRange&, kxVisibleSet& set,
                                     const std::vector<MessageHandler*>& list, bool collect) {
    GroupScope scope(set);
    if (worldRender != nullptr) {
        worldRender->ClearVisibleGroups();
        worldRender->PreparePass();
    }
    if (racingGroup != nullptr) {
        racingGroup->TestList(camera, QUERY_PASSES, set, list, collect);
    }
}

void GameWorld::CollectVisible(kxCamera* camera, const PassRange&, std::uint32_t refId, kxVisibleSet& set) {
    GroupScope scope(set);
    if (worldRender != nullptr) {
        worldRender->ClearVisibleGroups();
        worldRender->PreparePass();
    }
    if (racingGroup != nullptr) {
        // With vis nodes loaded the nearest one's record answers; without, the static objects.
        racingGroup->QueryNearest(camera, QUERY_PASSES, refId, set);
    }
}

// The mark arguments go through to TestListMarked untouched; otherwise the steps are those of
// CollectVisibleOfList.
void GameWorld::CollectVisibleFiltered(kxCamera* camera, const PassRange&, kxVisibleSet& set,
                                       const std::vector<MessageHandler*>& list,
                                       std::vector<std::uint32_t>* marks, std::uint32_t markValue,
                                       std::uint32_t initialMark, bool marking, bool collect) {
    GroupScope scope(set);
    if (worldRender != nullptr) {
        worldRender->ClearVisibleGroups();
        worldRender->PreparePass();
    }
    if (racingGroup != nullptr) {
        racingGroup->TestListMarked(camera, QUERY_PASSES, set, list, marks, markValue, initialMark, marking,
                                    collect);
    }
}

// The instances acquired here stay held until EndFrame releases them, so the two calls must be
// paired. Without a main camera the query still runs, but the frame constants are not set.
void GameWorld::ComputeMainVisibility() {
    kxCamera* camera = game.MainCamera();
    CollectVisible(camera, {0, 0}, 0, visibleSet);
    if (worldRender == nullptr) {
        return;
    }
    if (camera != nullptr) {
        worldRender->SetFrameConstants(*camera);
    }
    worldRender->AcquireInstances(visibleSet);
}

// The range is a first pass and a count: {3, 2} draws passes 3 and 4, and a count of 0 draws none.
// Each pass gets a new payload because DispatchRender writes part fields into it, which would
// otherwise carry over into the next pass.
void GameWorld::RenderPasses(kxCamera* camera, const PassRange& passes, kxVisibleSet& set) {
    for (std::int32_t i = passes[0]; i < passes[0] + passes[1]; ++i) {
        RenderPassContext payload = RenderPassContext::ForPass(camera, i);
        RenderScene(payload, set);
    }
}

// Visibility is computed for the main camera into the world's own set, while drawing uses the
// given camera and set. A caller passing another set must have filled it beforehand.
void GameWorld::RenderFrame(kxCamera* camera, const PassRange& passes, kxVisibleSet& set) {
    ComputeMainVisibility();
    RenderPasses(camera, passes, set);
    EndFrame();
}

void GameWorld::EndFrame() {
    if (worldRender != nullptr) {
        worldRender->ReleaseInstances(visibleSet);
    }
}

void GameWorld::RenderScene(RenderPassContext& payload, kxVisibleSet& set) {
    // The member goes on naming this set after the call, whereas the scope restores the global.
    currentVisibleSet = &set;
    GroupScope scope(set);
    kxCamera* camera = payload.camera;
    // The scope is given the addresses of these matrices, so they are declared outside the block
    // below and live until the values are popped.
    Matrix44 view;
    Matrix44 projection;
    Matrix44 viewProjection;
    if (camera != nullptr) {
        view = Matrix44Transpose(camera->View);
        projection = Matrix44Transpose(camera->Projection);
        // Multiplied first, then transposed; with factors already transposed the order would have
        // to be reversed.
        viewProjection = Matrix44Transpose(Matrix44Multiply(camera->View, camera->Projection));
        shaderScope.PushMatrix(ViewVarId, &view);
        shaderScope.PushMatrix(ProjVarId, &projection);
        shaderScope.PushMatrix(ViewProjVarId, &viewProjection);
        shaderScope.PushData(CamPosVarId, &camera->Position, sizeof(Vec3));
    }
    if (worldRender != nullptr) {
        // If the set is the world's own, this pair nests inside the one that spans the frame.
        worldRender->AcquireInstances(set);
        worldRender->Render(payload, set);
        worldRender->ReleaseInstances(set);
    }
    DispatchRender(racingGroup, payload, set);
    // Tests the local copy, not payload.camera, which the handlers can reach, so the pops match
    // the pushes.
    if (camera != nullptr) {
        shaderScope.PopValue(ViewVarId);
        shaderScope.PopValue(ProjVarId);
        shaderScope.PopValue(ViewProjVarId);
        shaderScope.PopValue(CamPosVarId);
    }
}

// Plain entities come before the extras, so they see the part fields as the caller left them; each
// extra then overwrites both. The render-only loop reads the size anew each turn, so an entity
// appended during drawing is drawn in the same pass.
void GameWorld::DispatchRender(OcclusionGroup* group, RenderPassContext& payload, kxVisibleSet& set) {
    const std::uint32_t size = sizeof(RenderPassContext);
    for (MessageHandler* entity : set.RenderList) {
        if (entity == nullptr) {
            LogPrintf("Invalid entity in scene");
            continue;
        }
        entity->HandleMessage(kxRenderName.id, &payload, size, 0);
    }
    for (kxVisibleExtra& extra : set.ExtraList) {
        if (extra.entity == nullptr) {
            LogPrintf("Invalid entity in scene");
            continue;
        }
        payload.partValue = extra.renderValue;
        payload.partList = extra.renderList;
        extra.entity->HandleMessage(kxRenderName.id, &payload, size, 0);
    }
    if (group == nullptr) {
        return;
    }
    // By index: an entity may join the list while it draws.
    for (std::size_t i = 0; i < group->RenderOnlyEntities.size(); ++i) {
        group->RenderOnlyEntities[i]->HandleMessage(kxRenderName.id, &payload, size, 0);
    }
}

// Keeps one group per material at the same index. Growing from 5 to 8 resets groups 5, 6 and 7,
// then all eight get their shaders; shrinking resets none. Without a renderer the count is 0, so
// the last loop never touches the null pointer.
void GameWorld::PrepareVisGroups(kxVisibleSet& set) {
    set.game = &game;
    const auto count = static_cast<std::uint32_t>(worldRender != nullptr ? worldRender->materials.size() : 0);
    const std::uint32_t old = set.groups.count;
    set.groups.SetCount(count);
    for (std::uint32_t i = old; i < count; ++i) {
        set.groups.data[i] = VisGroup();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Borrowed pointers: the material keeps ownership, so they must be refreshed when the
        // materials change.
        set.groups.data[i].shader = worldRender->materials[i].shader.get();
        set.groups.data[i].instancedShader = worldRender->materials[i].instancedShader.get();
    }
}

void GameWorld::ForgetPlacedObject(MessageHandler& object) {
    WorldBase::ForgetPlacedObject(object);
    if (worldRender == nullptr) {
        return;
    }
    // Slots are set to null rather than erased, so the other objects keep their positions and
    // readers of the list must expect nulls. The loop does not stop at the first match, so
    // duplicates go too.
    for (kxWorldObject*& placed : worldRender->objects) {
        if (placed == &object) {
            placed = nullptr;
        }
    }
}
