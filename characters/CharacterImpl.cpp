/*
 * Drives a walking figure from keys, mouse or an AI target, plays its gaits, jumps and fight
 * moves, and applies damage to it. The input handler stores a direction, a facing and requests;
 * OnUpdate turns them into animations, moves the main body by the root motion of those animations
 * and then runs the timers down. `moveCandidates` tells the two fight states apart: it points at
 * the definition's moves when no move is running and at the current move's combos during one.
 * Damage adds to `knockTimer`, from which OnUpdate derives whether the figure is a ragdoll.
 * Players, targets and the target ray are held by scene id and looked up at each use.
 */
#include "characters/CharacterImpl.h"

#include "cars/Car.h"
#include "characters/CharacterDefinition.h"
#include "characters/CharacterMessages.h"
#include "characters/CreateCharacter.h"
#include "characters/FightMove.h"
#include "core/ContainerUtil.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/input/InputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "render/Animation.h"
#include "render/Geometry.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "render/VideoResource.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsPayloads.h"

#include <algorithm>

const RegistryName kxCharacterImplName("kxCharacterImpl");

namespace {

using CharacterImplSelf = kxCharacterImpl;

// The character's target kind in the damage table.
constexpr std::uint32_t CHARACTER_TARGET_KIND = 5;
// The scan codes of the fight keys F, V, G and B, and the codes they give.
constexpr std::uint32_t FIGHT_KEY_CODES[4] = {0x21, 0x2F, 0x22, 0x30};
// Turn per unit of mouse movement: a movement of 100 turns by 0.5.
constexpr float MOUSE_TURN = 0.005f;
// The camera mode a dead figure asks for, and the scripted mode it keeps.
constexpr std::uint32_t DEAD_CAMERA_MODE = 9;
constexpr std::uint32_t SCRIPTED_CAMERA_MODE = 13;

// The update, render and contact handlers entered here call the kxCharacter versions themselves;
// dropping such a call would drop the base behaviour with it.
void FillImplTable(HandlerTable<CharacterImplSelf>& table) {
    table.Add(kxUpdateName.id,
              SizedHandler<CharacterImplSelf, kxUpdatePayload, &CharacterImplSelf::OnUpdate>);
    table.Add(kxRenderName.id,
              SizedHandler<CharacterImplSelf, RenderPassContext, &CharacterImplSelf::OnRender>);
    table.Add(kxContactName.id, SizedHandler<CharacterImplSelf, kxContact, &CharacterImplSelf::OnContact>);
    table.Add(kxHitDamageName.id,
              SizedHandler<CharacterImplSelf, kxHitDamage, &CharacterImplSelf::OnHitDamage>);
    table.Add(kxDamageMessageName.id,
              SizedHandler<CharacterImplSelf, kxDamageMessage, &CharacterImplSelf::OnDamage>);
    table.Add(kxHumanInputName.id,
              SizedHandler<CharacterImplSelf, kxHumanInput, &CharacterImplSelf::OnHumanInput>);
    // Accepts the message and draws nothing for it.
    table.Add(kxHumanRenderName.id, [](CharacterImplSelf&, void*, std::uint32_t, std::uint32_t) {});
    table.Add(kxCamOrientationName.id,
              SizedHandler<CharacterImplSelf, kxCamOrientation, &CharacterImplSelf::OnCamOrientation>);
    table.Add(kxCamModeOverrideName.id,
              SizedHandler<CharacterImplSelf, kxCamModeOverride, &CharacterImplSelf::OnCamModeOverride>);
    table.Add(kxCamModeName.id, SizedHandler<CharacterImplSelf, kxCamMode, &CharacterImplSelf::OnCamMode>);
    table.Add(kxCamEditName.id,
              [](CharacterImplSelf& self, void* payload, std::uint32_t size, std::uint32_t) {
                  if (auto* request = PayloadAs<kxCamEdit>(payload, size)) {
                      self.OnCamEdit(request->mode, request->record);
                  }
              });
    table.Add(kxCamSaveName.id,
              [](CharacterImplSelf& self, void*, std::uint32_t, std::uint32_t) { self.OnCamSave(); });
    table.Add(kxAITargetName.id, SizedHandler<CharacterImplSelf, kxAITarget, &CharacterImplSelf::OnAITarget>);
    table.Add(kxRespawnMessageName.id,
              SizedHandler<CharacterImplSelf, kxRespawnMessage, &CharacterImplSelf::OnRespawn>);
}

// Direction on the ground plane at length one: (3, 5, 4) becomes (0.6, 0, 0.8). A vector that
// points straight up or down has no length left after y is cleared.
Vec3 Flattened(Vec3 v) {
    v.y = 0.0f;
    Vec3Normalize(v);
    return v;
}

// The rotation's third row is taken as the forward axis, so the identity looks along (0, 0, 1).
Vec3 ForwardRow(const Quat& q) {
    const Matrix34 m = QuatToMatrix34(q);
    return {m.At(2, 0), m.At(2, 1), m.At(2, 2)};
}

// The first track stands for the whole set. An empty set gives 0, which the timers set from it
// treat as already run out.
float FirstLength(const DynArray<AnimationTrack>& tracks) {
    return tracks.count > 0 && tracks.data[0].Animation != nullptr ? tracks.data[0].Animation->GetLength()
                                                                   : 0.0f;
}

// The vertical speed at the end of a jump: the last step of its "Base" channel, 0 without one.
float LandingSpeed(const Animation* jump) {
    // The result is the difference of the last two keys, so fewer than two frames give none.
    if (jump == nullptr || jump->Frames.count < 2) {
        return 0.0f;
    }
    for (std::uint32_t c = 0; c < jump->ChannelNames.count; ++c) {
        if (!EqualsNoCase(jump->ChannelNames.data[c], u"Base")) {
            continue;
        }
        Vec3 before;
        Vec3 last;
        Quat unused;
        jump->SampleKey(c, jump->Frames.count - 2, 0.0f, before, unused, false);
        jump->SampleKey(c, jump->Frames.count - 1, 0.0f, last, unused, false);
        // A last step of -0.1 gives -3 times CharacterScale; the scale matches the one OnUpdate
        // applies to root motion.
        return (last.y - before.y) * 30.0f * CharacterScale;
    }
    return 0.0f;
}

} // namespace

kxCharacterImpl::kxCharacterImpl(GameMLP* game, const CharacterSpawnData& spawn) : EngineObject(game) {
    HandlerTable<kxCharacterImpl>::Get().FillOnce(FillImplTable);
    // An unknown name still gets a figure: with `true` a random definition is taken, and null
    // comes back when there are none.
    CharacterDefinition* found = FindCharacterByName(spawn.name, true);
    // Leaving here skips SetupBody, so `definition` stays null; the update, input and camera
    // handlers test for that.
    if (found == nullptr || Space() == nullptr) {
        return;
    }
    SetupBody(found);
    moveCandidates = &definition->Moves;
    driveVector = &restDrive;
    // Goes over MovesByFile rather than Moves, so that moves reached as combos of others are
    // registered as well.
    for (const auto& [file, move] : definition->MovesByFile) {
        if (move->BeginTracks.count > 0) {
            skeleton->AddAnimations(move->BeginTracks);
        }
        if (move->EndTracks.count > 0) {
            skeleton->AddAnimations(move->EndTracks);
        }
    }
    // Without a video device there is nothing to load the texture with, and the crosshair stays
    // null.
    if (Engine.video != nullptr) {
        crosshair.reset(static_cast<VideoDevice*>(Engine.video)->LoadTexture(u"Cross.KXT"));
    }
    // The creator is a hook that may be unset, and the ray needs a scene to live in; without
    // either, `targetRay` keeps its value and OnSceneDel goes by that.
    if (auto& create = TargetRayCreator(); create && game->scene != nullptr) {
        if (MessageHandler* ray = create(*game)) {
            game->scene->Add(ray);
            targetRay = ray->id;
        }
    }
    // Placed last, since SetupBody joins the ragdoll in model space before the figure has a place
    // in the world.
    SetTransform(spawn.position, spawn.rotation);
}

kxCharacterImpl::~kxCharacterImpl() = default;

void kxCharacterImpl::SetPlayer(kxPlayer* owningPlayer) {
    player = owningPlayer != nullptr ? owningPlayer->id : 0;
}

kxPlayer* kxCharacterImpl::Player() const {
    // Looked up by id each time, so a player who has left the scene gives null instead of a stale
    // pointer. The type is checked before the cast because an id alone does not tell what it
    // names.
    MessageHandler* found = player != 0 && owner != nullptr ? owner->Find(player) : nullptr;
    return found != nullptr && found->IsA(kxPlayerName.id) ? static_cast<kxPlayer*>(found) : nullptr;
}

MessageHandler* kxCharacterImpl::OwningPlayer() const {
    return Player();
}

void kxCharacterImpl::SetOwningPlayer(MessageHandler* owningPlayer) {
    SetPlayer(owningPlayer != nullptr && owningPlayer->IsA(kxPlayerName.id)
                  ? static_cast<kxPlayer*>(owningPlayer)
                  : nullptr);
}

// Compares addresses, not contents. It is true again as soon as EndFightMove has run, while the
// end animation still plays; callers that need a free figure also test `moveEndTimer`.
bool kxCharacterImpl::Idle() const {
    return moveCandidates == &definition->Moves;
}

bool kxCharacterImpl::IsPlayersEntity() const {
    const kxPlayer* owning = Player();
    // The test of `id` keeps a figure without an id from matching a player whose `current` is 0.
    return owning != nullptr && owning->current == id && id != 0;
}

void kxCharacterImpl::SetRunVolume(float volume) {
    if (runSound != nullptr) {
        runSound->SetValue(volume);
    }
}

// The same payload goes to the turrets one after another, so what one writes into it is there for
// the next; the search in OnHumanInput builds on this.
void kxCharacterImpl::ForEachTurret(NameId messageId, void* payload, std::uint32_t size) {
    for (MessageHandler* turret : turrets) {
        if (turret != nullptr) {
            turret->HandleMessage(messageId, payload, size, 0);
        }
    }
}

void kxCharacterImpl::PlayMoveSound(const WString& name) const {
    if (!name.empty()) {
        Play3D(Engine.audio, name, position, 10.0f, 100.0f, EntityVolumeGroup.GetValue(), nullptr);
    }
}

void kxCharacterImpl::ChooseFightMove(const std::vector<std::uint32_t>& codes) {
    if (moveEndTimer > 0.0f || definition == nullptr) {
        return;
    }
    for (std::uint32_t code : codes) {
        for (FightMove* move : *moveCandidates) {
            // All bits of KeyModifier must be set in `moveState`, which the last update left; a
            // modifier of 0 fits any state.
            if (move->Key != code || (moveState & move->KeyModifier) != move->KeyModifier) {
                continue;
            }
            if (*moveCandidates == definition->Moves) {
                StartFightMove(move);
            } else {
                // Kept until the running move's timer ends; a later matching key replaces it.
                queuedMove = move;
            }
            // One move per code. StartFightMove may have repointed `moveCandidates`, so the next
            // code of the same call is looked up among the new move's combos: with F and G down
            // together, F can start a move and G queue its follow-up.
            break;
        }
    }
}

void kxCharacterImpl::StartFightMove(FightMove* move) {
    if (ragdollActive || move == nullptr) {
        return;
    }
    driveVector = &moveDrive;
    // From here Idle() is false, even if the move has no combos, because the pointer no longer
    // leads to the definition's moves.
    moveCandidates = &move->Combos;
    currentMove = move;
    PlayMoveSound(move->BeginSound);
    PlayAnimationSet(move->BeginTracks, 0.0f, 1, 0.0f, 1.0f, true);
    moveTimer = FirstLength(move->BeginTracks);
    queuedMove = nullptr;
    // An entity can be struck once per move; clearing the list lets a follow-up strike it again.
    hitEntities.clear();
    // A queued move starts without EndFightMove in between, so the bones of the move before it
    // have to be switched off here.
    for (RagdollPart& part : ragdollParts) {
        part.bodyCollides = false;
    }
    for (std::int32_t bone : move->DamageBones) {
        // Bone numbers come from the move's data, so those outside the ragdoll are ignored; the
        // sign is tested before the cast to an unsigned index.
        if (bone >= 0 && static_cast<std::size_t>(bone) < ragdollParts.size()) {
            ragdollParts[static_cast<std::size_t>(bone)].bodyCollides = true;
        }
    }
}

// Returns the figure to the idle state. The end sound and animation are left out for a ragdoll,
// and `endTime` then stays 0, so no wait follows.
void kxCharacterImpl::EndFightMove() {
    moveCandidates = &definition->Moves;
    driveVector = &restDrive;
    float endTime = 0.0f;
    if (!ragdollActive && currentMove != nullptr) {
        PlayMoveSound(currentMove->EndSound);
        if (currentMove->EndTracks.count > 0) {
            PlayAnimationSet(currentMove->EndTracks, 0.0f, 1, 0.0f, 1.0f, true);
            endTime = FirstLength(currentMove->EndTracks);
        }
    }
    // While this is above 0, new moves, jumps and gait changes are held back, which lets the end
    // animation play out.
    moveEndTimer = endTime;
    currentMove = nullptr;
    queuedMove = nullptr;
    hitEntities.clear();
    for (RagdollPart& part : ragdollParts) {
        part.bodyCollides = false;
    }
}

void kxCharacterImpl::OnSceneDel() {
    kxCharacter::OnSceneDel();
    if (targetRay != 0 && owner != nullptr) {
        // The ray is a scene entity of its own and would otherwise outlive the figure; clearing
        // the id makes a second call do nothing.
        owner->DestroyById(targetRay);
    }
    targetRay = 0;
}

void kxCharacterImpl::OnUpdate(kxUpdatePayload& update) {
    const float dt = update.dt;
    kxCharacter::OnUpdate(update);
    if (definition == nullptr) {
        return;
    }
    if (runSound != nullptr) {
        runSound->SetEmitterPosition(position);
    }

    if (jumpRequested) {
        // Cleared whether or not the jump can start, so a press during a jump or a fight move is
        // not saved for later.
        jumpRequested = false;
        if (jumpTimer <= 0.0f && Idle() && moveEndTimer <= 0.0f) {
            const Vec3& drive = *driveVector;
            DynArray<AnimationTrack>& jump = drive.x == 0.0f && drive.y == 0.0f && drive.z == 0.0f
                                                 ? jump1Anims
                                             : running ? jump3Anims
                                                       : jump2Anims;
            PlayAnimationSet(jump, 0.0f, -1, 0.25f, 1.0f);
            Play3D(Engine.audio, definition->JumpSound, position, 100.0f, 1000.0f,
                   EntityVolumeGroup.GetValue(), nullptr);
            // The jump lasts as long as its first animation; the branch below treats the figure as
            // airborne for that time.
            jumpTimer = FirstLength(jump);
        }
    }

    moveState = 0;
    if (jumpTimer > 0.0f) {
        moveState = AK_JUMP;
        // The jump's root motion carries the body while the animation plays, and gravity would
        // pull against it.
        mainBody->DisableGravity();
        SetRunVolume(0.0f);
    } else {
        const bool free = Idle() && moveEndTimer <= 0.0f;
        if (moving) {
            // The run sound is heard for the entity its player controls at the moment; for other
            // figures it plays at volume 0.
            SetRunVolume(IsPlayersEntity() ? 1.0f : 0.0f);
            if (free) {
                moveState = running ? AK_RUN : AK_WALK;
                DynArray<AnimationTrack>& gait = running ? runAnims : walkAnims;
                float start = 0.0f;
                if (randomPhasePending) {
                    // The first gait starts at a random point, so figures spawned together do not
                    // step in time: a draw of 0.5 in a 1.2 second walk starts at 0.6.
                    start = RandomRange(0.0f, 1.0f) * FirstLength(gait);
                    randomPhasePending = false;
                }
                // Called on each update with the same set; PlayAnimationSet does not restart a set
                // whose last animation is already the newest track.
                PlayAnimationSet(gait, start, -1, 0.1f, 1.0f);
            }
        } else {
            if (free) {
                PlayAnimationSet(standAnims, 0.0f, -1, 0.1f, 1.0f);
            }
            SetRunVolume(0.0f);
        }
        // Gravity still being off marks the first update after a jump. The body gets the vertical
        // speed the animation ended with and keeps its horizontal speed, so the fall carries on
        // without a jolt.
        if (!mainBody->GetGravityMode()) {
            const float* v = mainBody->GetLinearVelocity();
            const Animation* jump = jump1Anims.count > 0 ? jump1Anims.data[0].Animation : nullptr;
            mainBody->SetLinearVelocity({v[0], LandingSpeed(jump), v[2]});
            mainBody->EnableGravity();
        }
    }

    if (!ragdollActive) {
        // Contacts may have tipped or spun the main box; it is set upright again at each update,
        // and the figure's heading is kept in `rotation` instead.
        mainBody->SetRotation({0.0f, 0.0f, 0.0f, 1.0f});
        mainBody->SetAngularVelocity(VEC3_ZERO);
        Matrix44 turn;
        LookRotationWorldUp(Flattened(*driveVector), turn);
        const Vec3 motion = Vec3Scale(skeleton->TakeRootMotion(), CharacterScale);
        // Smooths the step towards the animation's: at dt 0.02 it moves 0.2 of the way. Despite
        // its name, `rootVelocity` is a distance per update, which is why it is added below
        // without dt.
        rootVelocity = Vec3Lerp(rootVelocity, motion, 10.0f * dt);
        const float* p = mainBody->GetPosition();
        const Vec3 moved = Vec3Add({p[0], p[1], p[2]}, Matrix44TransformNormal(turn, rootVelocity));
        mainBody->SetPosition(moved);
        position = moved;
        rotation = MatrixToQuat(turn);
    } else {
        // The motion is taken and dropped, so that the animation does not move a figure that lies
        // as a ragdoll.
        skeleton->TakeRootMotion();
    }

    if (moveTimer > 0.0f) {
        moveTimer -= dt;
        if (moveTimer <= 0.0f) {
            // A queued combo follows directly, without the end animation of the move before it. A
            // ragdoll cannot start a move, so there the state is reset instead.
            if (queuedMove != nullptr && !ragdollActive) {
                StartFightMove(queuedMove);
            } else {
                EndFightMove();
            }
        }
    }
    // Both timers run on below zero; the code that reads them just asks whether they are above it.
    moveEndTimer -= dt;
    jumpTimer -= dt;
    // Decided after the movement step, so a blow takes effect on movement at the next update. With
    // 0.5 on the timer and dt 0.1 the figure lies for about half a second.
    if (knockTimer > 0.0f) {
        ragdollActive = true;
        knockTimer -= dt;
    } else {
        ragdollActive = false;
    }

    kxTurretAim aim;
    aim.direction = Vec3Negate(ForwardRow(facing));
    aim.groupMask = 0;
    ForEachTurret(kxTurretAimName.id, &aim, sizeof aim);

    if (standAnims.count > 1) {
        // Blends in the second stand animation as the figure looks up: an aim y of 0.4 gives
        // weight 0.4, while level or downward aim gives 0.
        standAnims.data[1].Weight = std::max(aimDirection.y, 0.0f);
    }

    if (aiTarget != 0) {
        MessageHandler* target = owner != nullptr ? owner->Find(aiTarget) : nullptr;
        kxTargetMessage query;
        // A target the scene lacks, or one that does not answer, leaves the drive as it was.
        if (target != nullptr &&
            target->HandleMessage(kxTargetMessageName.id, &query, sizeof query, 0) != 0) {
            Vec3 toward = Vec3Sub(query.position, position);
            Vec3Normalize(toward);
            // Both drives are set, so the figure heads for the target during a fight move as well.
            // They are flattened to the ground, while `facing` below keeps the slope towards the
            // target.
            restDrive = moveDrive = Flattened(toward);
            Matrix44 look;
            LookRotationWorldUp(toward, look);
            facing = MatrixToQuat(look);
            moving = running = true;
        }
        // Sent even when the target was not found or did not answer, since the turrets receive
        // just its id.
        kxTurretTarget turretTarget;
        turretTarget.target = aiTarget;
        turretTarget.channel = 0;
        ForEachTurret(kxTurretTargetName.id, &turretTarget, sizeof turretTarget);
    }
}

void kxCharacterImpl::OnRender(RenderPassContext& context) {
    // Hides a figure whose player currently controls another entity. One without a player, or
    // whose player is gone from the scene, is drawn.
    if (player != 0 && !IsPlayersEntity() && Player() != nullptr) {
        return;
    }
    kxCharacter::OnRender(context);
}

void kxCharacterImpl::OnContact(kxContact& contact) {
    kxCharacter::OnContact(contact);
    if (ragdollActive || contact.geom == nullptr) {
        return;
    }
    MessageHandler* self = this;
    const std::uint32_t category = contact.geom->GetCategoryBits();
    if ((category & CHARACTER_LIMB_CATEGORY) != 0) {
        // A figure's limbs overlap its own main box, so contacts with itself are refused.
        if (contact.otherOwner == self) {
            contact.accept = 0;
            return;
        }
        contact.body = nullptr;
        MessageHandler* other = contact.otherOwner;
        // A limb can touch the same entity on many steps of one move; the list of ids keeps the
        // blow from being dealt at each of them.
        if (currentMove != nullptr && other != nullptr && FindIndex(hitEntities, other->id) < 0) {
            kxHitDamage hit;
            hit.damage = currentMove->Damage;
            hit.kind = 1;
            hit.force = currentMove->Force;
            hit.ragdollTime = currentMove->RagdollTime;
            hit.body = contact.otherBody;
            hitEntities.push_back(other->id);
            other->HandleMessage(kxHitDamageName.id, &hit, sizeof hit, 0);
        }
    } else if ((category & CHARACTER_MAIN_CATEGORY) != 0 && currentMove != nullptr) {
        // During a fight move the main boxes of two figures pass through each other, which lets
        // the striking limbs get close enough.
        if (contact.otherGeom != nullptr &&
            (contact.otherGeom->GetCategoryBits() & CHARACTER_MAIN_CATEGORY) != 0) {
            contact.accept = 0;
        }
    }
}

void kxCharacterImpl::OnHitDamage(kxHitDamage& hit) {
    if (health == 0.0f) {
        return;
    }
    health -= DamageFactor(hit.damage, hit.kind, CHARACTER_TARGET_KIND);
    // Knock times add up: a blow of 1 second on a figure with 0.5 left keeps it down for 1.5.
    knockTimer += hit.ragdollTime;
    if (health <= 0.0f) {
        // Set to exactly 0 because the tests for a dead figure compare with 0, not with a range.
        health = 0.0f;
        knockTimer = DEAD_KNOCK_TIME;
    }
}

void kxCharacterImpl::OnDamage(kxDamageMessage& damage) {
    if (health == 0.0f) {
        return;
    }
    health -= DamageFactor(damage.value, damage.kind, CHARACTER_TARGET_KIND);
    if (health > 0.0f) {
        return;
    }
    health = 0.0f;
    // Down for good, as a figure killed by a blow is.
    knockTimer = DEAD_KNOCK_TIME;
    kxEntityKilled killed;
    killed.killer = damage.source;
    killed.killed = id;
    // Works on a copy, since a listener's handler may change the lists while they are walked. An
    // entity in both the figure's and the player's list is told twice.
    std::vector<std::uint32_t> told = listeners;
    if (const kxPlayer* owning = Player()) {
        told.insert(told.end(), owning->listeners.begin(), owning->listeners.end());
    }
    for (std::uint32_t listener : told) {
        if (MessageHandler* entity = owner != nullptr ? owner->Find(listener) : nullptr) {
            entity->HandleMessage(kxEntityKilledName.id, &killed, sizeof killed, 0);
        }
    }
}

void kxCharacterImpl::OnHumanInput(kxHumanInput&) {
    if (definition == nullptr) {
        return;
    }
    Vec3 direction;
    const Vec3 steps[4] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, {-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    for (int i = 0; i < 4; ++i) {
        if (CharacterKeys[i].IsActive()) {
            // Opposite keys cancel out: forward and back together give a zero sum, which counts as
            // standing still.
            direction = Vec3Add(direction, steps[i]);
        }
    }
    if (direction.x == 0.0f && direction.y == 0.0f && direction.z == 0.0f) {
        // The last direction is kept while standing, so the figure holds its direction relative to
        // the aim instead of losing its heading.
        direction = lastInputDir;
        moving = false;
    } else {
        Vec3Normalize(direction);
        lastInputDir = direction;
        moving = true;
    }
    Matrix44 turn;
    LookRotationWorldUp(Flattened(aimDirection), turn);
    // Turns the key direction into the world by the aim; `aimDirection` is still the one of the
    // previous input here, as it is renewed further down.
    restDrive = moveDrive = Matrix44TransformNormal(turn, direction);

    running = WalkKey.IsActive();
    jumpRequested = JumpKey.WentDown();

    std::vector<std::uint32_t> codes;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (TheInputSystem != nullptr && TheInputSystem->KeyWentDown(FIGHT_KEY_CODES[i])) {
            // The position in the table plus one is the code compared with a move's Key: F gives
            // 1, V 2, G 3 and B 4.
            codes.push_back(i + 1);
        }
    }
    ChooseFightMove(codes);

    const float* mouse = TheInputSystem != nullptr ? TheInputSystem->GetMouseMove() : nullptr;
    float mx = mouse != nullptr ? mouse[0] : 0.0f;
    float my = mouse != nullptr ? mouse[1] : 0.0f;
    const Vec3 forward = ForwardRow(facing);
    // Stops the look short of straight up or down, where the heading would be lost. Movement back
    // towards level still passes: at a forward y of 0.95 a negative `my` is dropped and a positive
    // one kept.
    if ((forward.y > 0.9f && my < 0.0f) || (forward.y < -0.9f && my > 0.0f)) {
        my = 0.0f;
    }
    QuatRotateAboutY(facing, mx * MOUSE_TURN);
    facing = QuatMultiply(Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, my * MOUSE_TURN), facing);
    // Repeated multiplication lets rounding errors build up, so the length is brought back to one
    // each time.
    QuatNormalize(facing);
    aimDirection = ForwardRow(facing);

    if (FireKeys[0].IsActive()) {
        kxTurretFire fire;
        fire.channel = 1;
        ForEachTurret(kxTurretFireName.id, &fire, sizeof fire);
    }
    // The first key fires the turrets together; this one passes a search through them and then
    // tells just the entity left in `found` to fire. If `found` is still 0, nothing does.
    if (FireKeys[1].IsActive()) {
        kxTurretFind find;
        find.groupMask = 4;
        find.found = 0;
        find.rating = -1.0f;
        ForEachTurret(kxTurretFindName.id, &find, sizeof find);
        if (MessageHandler* target =
                find.found != 0 && owner != nullptr ? owner->Find(find.found) : nullptr) {
            kxTurretFire fire;
            fire.channel = 4;
            target->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
        }
    }
}

void kxCharacterImpl::OnCamOrientation(kxCamOrientation& orientation) {
    orientation.position = position;
    orientation.rotation = facing;
    orientation.heading = facing;
}

void kxCharacterImpl::OnCamModeOverride(kxCamModeOverride& mode) {
    if (health == 0.0f && mode.mode != SCRIPTED_CAMERA_MODE) {
        mode.mode = DEAD_CAMERA_MODE;
    }
}

void kxCharacterImpl::OnCamMode(kxCamMode& mode) {
    if (definition != nullptr) {
        // The requested mode selects the record and is then overwritten by it. The modulo keeps
        // the index in range: mode 13 reads record 3.
        mode = definition->CamModes[mode.mode % CharacterDefinition::CAMERA_PRESETS];
    }
}

void kxCharacterImpl::OnCamEdit(std::uint32_t index, kxCamMode*& outRecord) {
    if (definition != nullptr) {
        // Hands out the definition's own record, so an edit shows at once for all figures that
        // share the definition, and OnCamSave writes it from there.
        outRecord = &definition->CamModes[index % CharacterDefinition::CAMERA_PRESETS];
    }
}

void kxCharacterImpl::OnCamSave() {
    if (definition != nullptr) {
        definition->SaveCameraPresets();
    }
}

void kxCharacterImpl::OnAITarget(kxAITarget& target) {
    // An id of 0 ends the pursuit in OnUpdate; the drives, `moving` and `running` keep their last
    // values until input sets them.
    aiTarget = target.target;
}

void kxCharacterImpl::OnRespawn(kxRespawnMessage& respawn) {
    SetTransform(respawn.position, respawn.rotation);
}
