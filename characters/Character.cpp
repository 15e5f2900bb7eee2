/*
 * Runs a walking figure that is both a skinned mesh and a set of physics bodies. The constructor
 * takes the physics space from the game, and SetupBody then builds everything else from a
 * definition: mesh, skeleton, weapon mounts with their turrets, the main box, the ragdoll parts
 * and the animation sets. After that the figure is driven by messages, which the handler table
 * routes to the On... methods. Position and rotation are the shared state that drawing,
 * orientation answers and turret aiming start from, while the ragdoll blend decides how contacts
 * are treated. Entering the scene registers the geometry and run sound, and leaving it takes them
 * out again and releases the turrets.
 */
#include "characters/Character.h"

#include "characters/CharacterDefinition.h"
#include "core/ContainerUtil.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Payloads.h"
#include "game/GameMLP.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SoftMesh.h"
#include "render/VideoDevice.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsJoint.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>

const RegistryName kxCharacterName("kxCharacter");

namespace {

using Self = kxCharacter;

// Maps message ids to methods. The listener messages are unwrapped here because their methods take
// the bare id; a payload that PayloadAs turns down is dropped without effect.
void FillCharacterTable(HandlerTable<Self>& table) {
    table.Add(kxSceneAddName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
    table.Add(kxSceneDelName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
    table.Add(kxUpdateName.id, SizedHandler<Self, kxUpdatePayload, &Self::OnUpdate>);
    table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
    table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
    table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
    // A game reset is accepted and changes nothing on the character.
    table.Add(kxGameResetName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
    table.Add(kxTurretOrientationName.id,
              SizedHandler<Self, kxTurretOrientation, &Self::OnTurretOrientation>);
    table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
    table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
    table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
    table.Add(kxAddEntityListenerName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* add = PayloadAs<kxAddEntityListener>(payload, size)) {
            self.OnAddEntityListener(add->listener);
        }
    });
    table.Add(kxDelEntityListenerName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
        if (auto* del = PayloadAs<kxDelEntityListener>(payload, size)) {
            self.OnDelEntityListener(del->listener);
        }
    });
}

Vec3 CharacterToVec3(const float* v) {
    return {v[0], v[1], v[2]};
}

// Takes its argument by value because Vec3Normalize works in place; the caller's vector stays as
// it was.
Vec3 Normalised(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

// The body mesh's box in model space. A processor-skinned mesh keeps no node boxes of its own: its
// data's node boxes give it. Negative half extents: the mesh has none.
Box BodyMeshBounds(const ModelInstance& mesh) {
    if (mesh.halfExtents.x >= 0.0f && mesh.halfExtents.y >= 0.0f && mesh.halfExtents.z >= 0.0f) {
        return {mesh.centre, mesh.halfExtents};
    }
    // Half extents of -1 mark "no box", the same sign test that the first check and BuildMainBox
    // use.
    Box none{VEC3_ZERO, {-1.0f, -1.0f, -1.0f}};
    if (mesh.data == nullptr || mesh.data->nodes.count == 0) {
        return none;
    }
    // The limits start crossed so that the first node box replaces them. Example on one axis:
    // boxes with centre 0, half extent 1 and centre 4, half extent 2 give low -1 and high 6, so
    // the result has centre 2.5 and half extent 3.5.
    Vec3 low{1e30f, 1e30f, 1e30f};
    Vec3 high{-1e30f, -1e30f, -1e30f};
    for (std::uint32_t i = 0; i < mesh.data->nodes.count; ++i) {
        const Box& b = mesh.data->nodes.data[i].nodeBox;
        low = {std::min(low.x, b.centre.x - b.halfExtents.x), std::min(low.y, b.centre.y - b.halfExtents.y),
               std::min(low.z, b.centre.z - b.halfExtents.z)};
        high = {std::max(high.x, b.centre.x + b.halfExtents.x),
                std::max(high.y, b.centre.y + b.halfExtents.y),
                std::max(high.z, b.centre.z + b.halfExtents.z)};
    }
    const Vec3 centre = Vec3Scale(Vec3Add(low, high), 0.5f);
    return {centre, Vec3Sub(high, centre)};
}

bool HoldsLineBreak(const WString& text) {
    return text.find_first_of(u"\r\n") != WString::npos;
}

} // namespace

// The handler table belongs to the class and not to the object, hence FillOnce. Without a game or
// its physics space there is no main body, and SetupBody then stops early.
kxCharacter::kxCharacter(GameMLP* game) {
    HandlerTable<kxCharacter>::Get().FillOnce(FillCharacterTable);
    world = game;
    space = game != nullptr ? game->Physics() : nullptr;
    if (space != nullptr) {
        mainBody = std::make_unique<PhysicsBody>(*space);
    }
}

kxCharacter::~kxCharacter() {
    // The skeleton lists the records of the animation sets; they go before it does.
    if (skeleton != nullptr) {
        skeleton->StopAllAnimations();
    }
    if (runSound != nullptr) {
        runSound->Stop();
        if (Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(runSound);
        }
        runSound = nullptr;
    }
    // A joint ties two bodies together, so every joint goes before the first body is destroyed by
    // the clear below.
    for (RagdollPart& part : ragdollParts) {
        part.joint.reset();
    }
    ragdollParts.clear();
}

// The physics body is given the position only; the rotation stays with the character, which uses
// it for drawing and for its orientation answers.
void kxCharacter::SetTransform(const Vec3& newPosition, const Quat& newRotation) {
    position = newPosition;
    rotation = newRotation;
    if (mainBody != nullptr) {
        mainBody->SetPosition(position);
    }
}

// Health and drive vector are set before the early return, so they hold valid values even without
// a definition or a physics space. The definition is read again when the scene is entered and its
// animations stay in use, so it has to outlive this call.
void kxCharacter::SetupBody(CharacterDefinition* characterDefinition) {
    definition = characterDefinition;
    health = 150.0f;
    maxHealth = 150.0f;
    driveVector = &VEC3_FALLBACK_DIRECTION;
    if (definition == nullptr || space == nullptr) {
        return;
    }

    const WString meshFile = Format("%s\\Body.KXM", definition->Folder);
    // Without a video device, or without vertex shaders in hardware, the mesh is skinned on the
    // processor. BodyMeshBounds covers the box that such a mesh lacks.
    const bool hardware = Engine.video != nullptr &&
                          (Engine.video->DeviceFlags() & VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS) != 0;
    if (hardware) {
        body = std::make_unique<Model>(meshFile, WString());
    } else {
        body = std::make_unique<SoftMesh>(meshFile);
    }
    skeleton = std::make_unique<Skeleton>(Format("%s\\Body.KXSK", definition->Folder), body.get());
    if (ShaderVarSet* renderVariables = world != nullptr ? world->RenderVariables() : nullptr) {
        body->SetParent(renderVariables);
    }

    // Needs both the mesh, for its helpers, and the skeleton, for its bones. The link hook comes
    // after it because it works on the complete turret list.
    BuildMounts();
    if (auto& link = VehicleTurretHooks().LinkTurrets; link && world != nullptr) {
        link(*world, turrets, *this);
    }
    BuildMainBox();

    // A skeleton without a root bone gets no ragdoll.
    if (skeleton->RootBone != nullptr) {
        BuildRagdollPart(*skeleton->RootBone);
        SyncRagdoll(0.0f);
        JoinRagdollParts();
    }

    standAnims.SetSize(2);
    standAnims.data[0].Animation = definition->Stand0;
    standAnims.data[0].Loops = AnimationTrack::LOOP_FOREVER;
    standAnims.data[1].Animation = definition->Stand1;
    standAnims.data[1].Loops = 0;
    DynArray<AnimationTrack>* single[] = {&walkAnims, &runAnims, &jump1Anims, &jump2Anims, &jump3Anims};
    Animation* animations[] = {definition->Walk, definition->Run, definition->Jump1, definition->Jump2,
                               definition->Jump3};
    for (int i = 0; i < 5; ++i) {
        single[i]->SetSize(1);
        single[i]->data[0].Animation = animations[i];
        single[i]->data[0].Loops = AnimationTrack::LOOP_FOREVER;
    }
    // The skeleton keeps the records of these sets, so each set has its final size and contents
    // before it is handed over.
    for (DynArray<AnimationTrack>* set :
         {&standAnims, &walkAnims, &runAnims, &jump1Anims, &jump2Anims, &jump3Anims}) {
        skeleton->AddAnimations(*set);
    }

    ragdollBlend = 0.0f;
    ragdollActive = false;
}

// Makes one weapon mount for each helper of the body mesh; the helper's name selects the weapon
// script and its position becomes the mount point.
void kxCharacter::BuildMounts() {
    ShaderVarSet* renderVariables = world != nullptr ? world->RenderVariables() : nullptr;
    weaponMounts.reserve(body->helpers.count);
    for (std::uint32_t i = 0; i < body->helpers.count; ++i) {
        const MeshHelper& helper = body->helpers.data[i];
        std::unique_ptr<VarTree> script;
        if (HoldsLineBreak(helper.name)) {
            // The name would add lines of its own to the script text.
            LogError("Character %s: helper name with a line break, no weapon script read", definition->Name);
            script = std::make_unique<VarTree>();
        } else {
            script = LoadVarFile(Format("FILE %s", helper.name), u"Scripts\\Weapons\\");
        }
        WeaponMount& mount = weaponMounts.emplace_back();
        mount.position = helper.first;
        // A script without MESH falls back to the placeholder mesh, so the mount always has a
        // model, which the turret hook below dereferences.
        mount.weaponModel =
            std::make_unique<Model>(GetVarString(script->Get(u"MESH"), u"Missing.KXM"), WString());
        if (renderVariables != nullptr) {
            mount.weaponModel->SetParent(renderVariables);
        }
        const WString boneName = GetVarString(script->Get(u"BONE"), WString());
        // A mount without a bone keeps its default rotation. With one, the rotation looks along
        // the bone from tail to head.
        mount.bone = boneName.empty() ? nullptr : skeleton->FindBone(boneName);
        if (mount.bone != nullptr) {
            Matrix44 look;
            LookRotationWorldUp(Normalised(Vec3Sub(mount.bone->Head, mount.bone->Tail)), look);
            mount.rotation = MatrixToQuat(look);
        }
        // The hook appends to the character's shared turret list, and the mount copies just the
        // new tail. Example: with 2 turrets before and 5 after, the mount gets those at index 2 to
        // 4. OnTurretOrientation relies on this to find the mount of a turret.
        const std::size_t before = turrets.size();
        if (auto& read = VehicleTurretHooks().ReadTurretConfig; read && world != nullptr) {
            read(*world, *mount.weaponModel, turrets, *this, u"");
        }
        mount.turrets.assign(turrets.begin() + static_cast<std::ptrdiff_t>(before), turrets.end());
    }
}

// Requires the main body, which exists only with a physics space; SetupBody has checked that
// before calling.
void kxCharacter::BuildMainBox() {
    mainBody->Enable();
    mainBody->SetMass(100.0f);
    mainBody->SetSphereInertia(20.0f);
    const Box bounds = BodyMeshBounds(*body);
    if (bounds.halfExtents.x >= 0.0f && bounds.halfExtents.y >= 0.0f && bounds.halfExtents.z >= 0.0f) {
        // The box is narrowed to a third of the wider horizontal half extent and made square,
        // while the height is kept. Example before scaling: half extents 30, 90, 60 give 20, 90,
        // 20.
        const float m = std::max(bounds.halfExtents.x, bounds.halfExtents.z);
        mainGeom.SetOffsetPosition(Vec3Scale(bounds.centre, CharacterScale));
        mainGeom.SetHalfExtents(Vec3Scale(Vec3{m / 3.0f, bounds.halfExtents.y, m / 3.0f}, CharacterScale));
    }
    mainGeom.flags |= GeomActive;
    // OnContact compares this owner with the character to recognise contacts with itself.
    mainGeom.owner = this;
    mainBody->SetGeom(&mainGeom);
}

void kxCharacter::OnSceneAdd() {
    // Safe to use the space unchecked here, since SetupBody builds parts only when there is one.
    // Parts without a geometry are skipped, as in OnSceneDel.
    for (RagdollPart& part : ragdollParts) {
        if (part.geom != nullptr && part.geom->geometry != nullptr) {
            space->AddGeom(part.geom.get());
        }
    }
    if (space != nullptr) {
        space->AddGeom(&mainGeom);
    }
    // The null test keeps a second scene entry from taking another channel while one is held.
    if (Engine.audio != nullptr && definition != nullptr && runSound == nullptr) {
        runSound = Play(Engine.audio, definition->RunSound, true, false, false);
        if (runSound != nullptr) {
            EntityVolumeGroup.AddChild(runSound);
            runSound->SetValue(0.0f);
            runSound->SetDistances(100.0f, 1000.0f);
            runSound->Play(true);
        }
    }
}

void kxCharacter::OnSceneDel() {
    // The turrets hold the character by pointer: they (and their weapons) go when it leaves.
    for (MessageHandler* turret : turrets) {
        if (turret != nullptr) {
            turret->Release();
        }
    }
    turrets.clear();
    // The mounts hold copies of the pointers just released; left in place, OnTurretOrientation
    // would read ids through them.
    for (WeaponMount& mount : weaponMounts) {
        mount.turrets.clear();
    }
    for (RagdollPart& part : ragdollParts) {
        if (part.geom != nullptr && part.geom->geometry != nullptr) {
            // The body lets go of its geometry before that is destroyed. The body object itself
            // stays owned by the part and is only disabled and unlinked.
            part.body->SetGeom(nullptr);
            space->DestroyGeom(part.geom.get());
            part.body->Disable();
            space->UnlinkBody(part.body.get());
        }
    }
    if (space != nullptr) {
        // The main geometry is a member of the character, so it is taken out of the space and not
        // destroyed.
        space->RemoveGeom(&mainGeom);
    }
    if (runSound != nullptr) {
        runSound->Stop();
        if (Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(runSound);
        }
        runSound = nullptr;
    }
}

void kxCharacter::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr) {
        return;
    }
    // The first three values serve as the centre of a sphere and the fourth as its radius.
    float bounds[6];
    mainGeom.GetBounds(bounds);
    test.visible = test.camera->SphereVisible(CharacterToVec3(bounds), bounds[3]) ? 1 : 0;
}

void kxCharacter::OnRender(RenderPassContext& context) {
    if (skeleton == nullptr) {
        return;
    }
    Matrix44 matrix = QuatToMatrix44(rotation);
    // Only the 3x3 part is scaled; the translation is written afterwards and stays in world units.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            matrix.At(r, c) *= CharacterScale;
        }
    }
    matrix.At(3, 0) = position.x;
    matrix.At(3, 1) = position.y;
    matrix.At(3, 2) = position.z;
    skeleton->DrawSkinnedMesh(matrix, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
}

void kxCharacter::OnContact(kxContact& contact) {
    MessageHandler* self = this;
    // While the blend is exactly 0 the main body takes the contact, without friction, and contacts
    // with the character's own geometry are refused.
    if (ragdollBlend == 0.0f) {
        if (contact.otherOwner == self) {
            contact.accept = 0;
        }
        contact.body = mainBody.get();
        contact.frictionFactor = 0.0f;
        contact.softErp = 0.6f;
        contact.softCfm = 0.0001f;
        return;
    }
    // With the ragdoll blended in, contacts with anything that has a body are refused, and the
    // contact is not redirected to the main body.
    if (contact.otherBody != nullptr) {
        contact.accept = 0;
    }
    if (contact.otherOwner != self) {
        contact.sensor = 1;
    }
    contact.frictionFactor = 10.0f;
    contact.softErp = 0.4f;
}

void kxCharacter::OnOrientation(kxOrientation& orientation) {
    orientation.position = position;
    orientation.rotation = rotation;
}

void kxCharacter::OnTurretOrientation(kxTurretOrientation& orientation) {
    for (const WeaponMount& mount : weaponMounts) {
        for (const MessageHandler* turret : mount.turrets) {
            if (turret == nullptr || turret->id != orientation.turret) {
                continue;
            }
            // Row 2 of the mount's rotation is its local z axis, used as the aiming direction.
            // Point and direction then follow the bone's current pose before a rotation is rebuilt
            // from the direction.
            const Matrix34 axes = QuatToMatrix34(mount.rotation);
            Vec3 point = mount.position;
            Vec3 direction{axes.At(2, 0), axes.At(2, 1), axes.At(2, 2)};
            if (skeleton != nullptr) {
                skeleton->TransformByBone(mount.bone, point, direction);
            }
            Matrix44 look;
            LookRotationWorldUp(direction, look);
            orientation.position = point;
            orientation.rotation = MatrixToQuat(look);
        }
    }
    // Carries the point and rotation from the character's own space into the world.
    orientation.position = Matrix44TransformCoord(PlacementMatrix(), orientation.position);
    orientation.rotation = QuatMultiply(orientation.rotation, rotation);
}

void kxCharacter::OnGetGeometry(kxGetGeometry& answer) {
    answer.geometry = &mainGeom;
}

void kxCharacter::OnTargetMessage(kxTargetMessage& target) {
    target.position = position;
    target.rotation = rotation;
    target.vector = VEC3_ZERO;
    target.value = {100.0f, 100.0f, 10.0f, 0.5f};
}

// An id is listed at most once, so a single removal is enough however often it was added.
void kxCharacter::OnAddEntityListener(std::uint32_t listener) {
    if (FindIndex(listeners, listener) < 0) {
        listeners.push_back(listener);
    }
}

// Removing an id that is not listed does nothing; the others keep their order.
void kxCharacter::OnDelEntityListener(std::uint32_t listener) {
    const int index = FindIndex(listeners, listener);
    if (index >= 0) {
        listeners.erase(listeners.begin() + index);
    }
}

// Row 3 holds the translation, so points are transformed as row vectors: rotated first, then
// moved.
Matrix44 kxCharacter::PlacementMatrix() const {
    Matrix44 matrix = QuatToMatrix44(rotation);
    matrix.At(3, 0) = position.x;
    matrix.At(3, 1) = position.y;
    matrix.At(3, 2) = position.z;
    return matrix;
}
