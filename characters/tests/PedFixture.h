#pragma once
// Test support for pedestrians: a kind made in code (one-channel animations of two half-second frames,
// no body, no skeleton file) as the only entry of the kind list, a game module without devices over a
// plain scene with a ground plane at y = 0 (the world's static category), scripted pedestrians and
// watched targets placed in it, and the game frame's order of update and visibility test, each frame a
// new engine frame.

#include "characters/pedestrians/PedDefinition.h"
#include "characters/pedestrians/ScriptPed.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Payloads.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "platform/win32/CodePage.h"
#include "render/Animation.h"
#include "render/Skeleton.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace pedtest {

// One channel, two frames of half a second, one second long.
inline std::unique_ptr<Animation> TwoFrameAnimation() {
    auto animation = std::make_unique<Animation>();
    animation->ChannelNames.SetSize(1);
    animation->ChannelNames.data[0] = u"Root";
    animation->Length = 1.0f;
    animation->Frames.SetSize(2);
    for (std::uint32_t i = 0; i < 2; ++i) {
        animation->Frames.data[i].duration = 0.5f;
        animation->Frames.data[i].keys.SetSize(1);
    }
    return animation;
}

// A kind named "Walker" whose every animation is a distinct TwoFrameAnimation.
inline std::unique_ptr<PedDefinition> MakeWalker() {
    auto kind = std::make_unique<PedDefinition>();
    kind->name = u"Walker";
    kind->skinPath = u"Pedestrians\\Walker\\Body.KXSK";
    for (std::unique_ptr<Animation>* slot :
         {&kind->walkAnim, &kind->runAnim, &kind->jumpAnim, &kind->waveAnim, &kind->hitAnim,
          &kind->dieFrontAnim, &kind->dieBackAnim, &kind->launchAnim, &kind->show1Anim, &kind->show2Anim,
          &kind->idleAnim, &kind->prayAnim, &kind->standShootAnim, &kind->walkShootAnim, &kind->runShootAnim,
          &kind->strafeLeftShootAnim, &kind->strafeRightShootAnim}) {
        *slot = TwoFrameAnimation();
    }
    kind->boxCentre = {0.0f, 9.0f, 0.0f};
    kind->boxSize = {6.0f, 18.0f, 4.0f};
    return kind;
}

} // namespace pedtest

inline const RegistryName sightTargetName("kxTestSightTarget");

// A watched entity: a box in the space, answering as targets do, its geometry named by its own id.
class SightTarget : public EngineObject<SightTarget, MessageHandler, sightTargetName> {
public:
    SightTarget() : box({5.0f, 20.0f, 5.0f}) {
        HandlerTable<SightTarget>::Get().FillOnce([](HandlerTable<SightTarget>& table) {
            table.Add(kxTargetMessageName.id,
                      SizedHandler<SightTarget, kxTargetMessage, &SightTarget::OnTarget>);
            table.Add(kxGetGeometryName.id,
                      SizedHandler<SightTarget, kxGetGeometry, &SightTarget::OnGeometry>);
            table.Add(kxOrientationName.id,
                      SizedHandler<SightTarget, kxOrientation, &SightTarget::OnOrientation>);
        });
        box.owner = this;
    }
    void OnTarget(kxTargetMessage& reply) {
        reply.target = id;
        reply.position = position;
        reply.value = {health, maxHealth, 0.5f, 0.1f};
    }
    void OnGeometry(kxGetGeometry& query) { query.geometry = &box; }
    void OnOrientation(kxOrientation& placement) { placement.position = position; }
    void Place(const Vec3& at) {
        position = at;
        box.SetPosition(at);
    }

    BoxGeom box;
    Vec3 position;
    float health = 100.0f;
    float maxHealth = 100.0f;
};

class PedFixture : public ::testing::Test {
protected:
    static constexpr float STEP = 1.0f / 60.0f;

    void SetUp() override {
        data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
        FileProviders.insert(FileProviders.begin(), data);
        savedKinds = std::move(PedDefinitionList());
        walker = pedtest::MakeWalker();
        PedDefinitionList().SetSize(1);
        PedDefinitionList().data[0] = walker.get();
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        scene = context.scene;
        space = game->Physics();
        space->CreateCollisionSpace();
        ground = std::make_unique<PlaneGeom>(0.0f, 1.0f, 0.0f, 0.0f);
        ground->SetCategoryBits(1);
        space->AddGeom(ground.get());
    }
    void TearDown() override {
        ground.reset();
        context.game.reset();
        PedDefinitionList() = std::move(savedKinds);
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
        delete data;
    }

    // A scripted Walker in the game's scene (which owns it).
    kxScriptPed* Spawn(const Vec3& at = {}, const Quat& facing = {0.0f, 0.0f, 0.0f, 1.0f}) {
        auto* pedestrian = new kxScriptPed(game, walker.get());
        pedestrian->SetPosition(at);
        pedestrian->SetRotation(facing);
        scene->Add(pedestrian);
        return pedestrian;
    }
    // A watched target in the game's scene (which owns it).
    SightTarget* AddTarget(const Vec3& at) {
        auto* target = new SightTarget();
        target->Place(at);
        scene->Add(target);
        return target;
    }
    static void Script(MessageHandler& pedestrian, kxPedScript script) {
        pedestrian.HandleMessage(kxPedScriptName.id, &script, sizeof script, 0);
    }

    // One engine frame: kxUpdate to each pedestrian the scene still holds, then, with `view`, the
    // visibility test of that camera.
    void Frame(const std::vector<std::uint32_t>& ids, kxCamera* view = nullptr) {
        ++Engine.frameCounter;
        Engine.timeStep = STEP;
        for (std::uint32_t id : ids) {
            if (MessageHandler* pedestrian = scene->Find(id)) {
                kxUpdatePayload update{STEP};
                pedestrian->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        }
        if (view == nullptr) {
            return;
        }
        for (std::uint32_t id : ids) {
            if (MessageHandler* pedestrian = scene->Find(id)) {
                kxVisTest test;
                test.camera = view;
                pedestrian->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
            }
        }
    }
    void Frames(int count, const std::vector<std::uint32_t>& ids) {
        for (int i = 0; i < count; ++i) {
            Frame(ids);
        }
    }

    FolderProvider* data = nullptr;
    DynArray<PedDefinition*> savedKinds;
    std::unique_ptr<PedDefinition> walker;
    kxGameContext context;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    PhysicsSpace* space = nullptr;
    std::unique_ptr<PlaneGeom> ground;
};
