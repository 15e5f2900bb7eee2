// The ragdoll of a character: one body per bone joined by hinges, the frame's update and the pose
// exchange between the animated skeleton and the simulated bodies, and the start of animation sets.

#include "characters/Character.h"
#include "characters/CharacterDefinition.h"
#include "core/EngineString.h"
#include "core/UpdatePayload.h"
#include "render/Geometry.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsJoint.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>

namespace {

Vec3 CharacterRagdollToVec3(const float* v) {
    return {v[0], v[1], v[2]};
}

Vec3 CharacterRagdollNormalised(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

// Head to tail, normalised.
Vec3 BoneDirection(const Bone& bone) {
    return CharacterRagdollNormalised(Vec3Sub(bone.Tail, bone.Head));
}

// One non-zero extent is enough to count as a box; a bone with all three at zero gets a body but
// no geometry.
bool CharacterRagdollHasBox(const Bone& bone) {
    return bone.BoxExtents.x != 0.0f || bone.BoxExtents.y != 0.0f || bone.BoxExtents.z != 0.0f;
}

} // namespace

// The result is in the character's own space. The rest frame is applied before the skinning, so an
// identity skinning matrix gives back the rest pose: the bone's pivot and its frame's rotation.
BodyPose BodyPoseFromBone(const Bone& bone, const Matrix44& skinning) {
    const Matrix44 frame = BoneFrame(bone);
    BodyPose pose;
    pose.position = Matrix44TransformCoord(skinning, BonePivot(bone));
    pose.rotation = MatrixToQuat(Matrix44Multiply(frame, skinning));
    return pose;
}

// Inverse of BodyPoseFromBone: it takes the rest frame's rotation off, then picks the translation
// that brings the rotated pivot to the given position. With no relative rotation, pivot (0,2,0)
// and position (0,5,0) give translation (0,3,0).
Matrix44 BonePoseFromBody(const Bone& bone, const Vec3& position, const Quat& rotation) {
    const Quat relative = QuatMultiply(QuatConjugate(MatrixToQuat(BoneFrame(bone))), rotation);
    const Matrix44 r = QuatToMatrix44(relative);
    const Vec3 translation = Vec3Sub(position, Matrix44TransformNormal(r, BonePivot(bone)));
    return Matrix::FromRotationPosition(QuatToMatrix34(relative), translation);
}

// Adds the bone's part before those of its children, depth first, so a parent's index is always
// lower than its descendants' and the first bone built becomes part 0, which OnUpdate treats as
// the root.
std::int32_t kxCharacter::BuildRagdollPart(Bone& bone) {
    const auto index = static_cast<std::int32_t>(ragdollParts.size());
    RagdollPart& part = ragdollParts.emplace_back();
    part.bone = &bone;
    const Matrix44 frame = BoneFrame(bone);
    if (CharacterRagdollHasBox(bone)) {
        part.geom = std::make_unique<BoxGeom>(Vec3Scale(bone.BoxExtents, CharacterScale));
        part.geom->flags |= GeomActive;
        part.geom->owner = this;
        part.geom->SetCategoryBits(CHARACTER_MAIN_CATEGORY);
        part.geom->SetCollideBits(1);
    }
    // A bone without a box still gets a body, so the chain of joints through it is not broken.
    part.body = std::make_unique<PhysicsBody>(*space);
    if (part.geom != nullptr) {
        part.body->SetGeom(part.geom.get());
    }
    // Rest pose in the skeleton's own space, the same space in which JoinBoneBodies places its
    // anchor and axis.
    part.body->SetPosition(BonePivot(bone));
    part.body->SetRotation(MatrixToQuat(frame));
    for (Bone& child : bone.Children) {
        const std::int32_t childIndex = BuildRagdollPart(child);
        // The recursive call may have grown ragdollParts and moved its elements, so the parent is
        // reached by index; the reference taken above must not be used once this loop has begun.
        ragdollParts[static_cast<std::size_t>(index)].children.push_back(childIndex);
    }
    return index;
}

// Finds the joint record by the pair of bone names, ignoring case, with the first match winning,
// then builds the hinge at the child's head. Mass and inertia go to the child body only, so a part
// without a parent gets neither here.
std::unique_ptr<PhysicsJoint> JoinBoneBodies(PhysicsSpace& space, CharacterDefinition& definition,
                                             const Bone& parentBone, PhysicsBody& parentBody,
                                             const Bone& childBone, PhysicsBody& childBody, float scale) {
    const RagdollJoint* entry = nullptr;
    for (const RagdollJoint& joint : definition.Joints) {
        if (EqualsNoCase(joint.ParentBone, parentBone.Name) &&
            EqualsNoCase(joint.ChildBone, childBone.Name)) {
            entry = &joint;
            break;
        }
    }
    if (entry == nullptr) {
        // Kept with its names, so the next figure of the kind finds it.
        RagdollJoint added;
        added.ParentBone = parentBone.Name;
        added.ChildBone = childBone.Name;
        definition.Joints.push_back(added);
        // Taken after the push so that it points at the stored record and not at the local one.
        entry = &definition.Joints.back();
    }
    auto joint = std::make_unique<PhysicsJoint>(space);
    joint->SetBodies(&parentBody, &childBody);
    joint->Attach();
    joint->SetAnchor(Vec3Scale(childBone.Head, scale));
    // The hinge turns about the line perpendicular to both bones, so the child bends in the plane
    // they span: bones along Y and X give an axis along Z.
    const Vec3 axis =
        CharacterRagdollNormalised(Vec3Cross(BoneDirection(parentBone), BoneDirection(childBone)));
    joint->SetAxis(&axis.x);
    childBody.SetMass(entry->Mass);
    // The radius is the length of the box extents but at least 1, so a bone with no box still has
    // inertia: (3,4,0) gives 5, (0,0,0) gives 1.
    childBody.SetSphereInertia(std::max(Vec3::Length(childBone.BoxExtents), 1.0f));
    constexpr float DEGREES = 3.14159265358979f / 180.0f;
    HingeLimits limits;
    limits.enabled = entry->LimitAngle1 != 0 ? 1 : 0;
    // Records hold degrees and the joint takes radians: 90 becomes about 1.571.
    limits.low = entry->MinAngle1 * DEGREES;
    limits.high = entry->MaxAngle1 * DEGREES;
    joint->SetLimits(limits);
    return joint;
}

void kxCharacter::JoinRagdollParts() {
    for (RagdollPart& parent : ragdollParts) {
        for (std::int32_t childIndex : parent.children) {
            RagdollPart& child = ragdollParts[static_cast<std::size_t>(childIndex)];
            child.joint = JoinBoneBodies(*space, *definition, *parent.bone, *parent.body, *child.bone,
                                         *child.body, 1.0f);
        }
    }
}

// Copies poses one way or the other: animation to bodies while the figure is animated, bodies to
// skinning matrices while it is a ragdoll. The skeleton must have been updated first, because both
// branches read its matrices.
void kxCharacter::SyncRagdoll(float dt) {
    const Matrix44 turn = QuatToMatrix44(rotation);
    const std::uint32_t matrixCount = skeleton != nullptr ? skeleton->BoneMatrices.count : 0;
    if (!ragdollActive) {
        for (RagdollPart& part : ragdollParts) {
            // Without a skeleton the count is 0, so every part is skipped before the skeleton is
            // dereferenced.
            if (part.bone->Index >= matrixCount) {
                continue;
            }
            // Read before the body is moved, because the velocity below is the distance covered
            // over dt: 0.1 units in 0.02 s gives 5 units per second. The limbs thus carry the
            // animation's speed when the ragdoll takes over.
            const Vec3 before = CharacterRagdollToVec3(part.body->GetPosition());
            const BodyPose pose = BodyPoseFromBone(*part.bone, skeleton->BoneMatrices.data[part.bone->Index]);
            const Vec3 placed = Vec3Add(position, Matrix44TransformNormal(turn, pose.position));
            part.body->SetPosition(placed);
            part.body->SetRotation(QuatMultiply(pose.rotation, rotation));
            part.body->SetLinearVelocity(dt != 0.0f ? Vec3Divide(Vec3Sub(placed, before), dt) : VEC3_ZERO);
            part.body->SetAngularVelocity(VEC3_ZERO);
            part.body->Disable();
            if (part.geom != nullptr) {
                part.geom->SetCategoryBits(CHARACTER_LIMB_CATEGORY);
                part.geom->SetCollideBits(part.bodyCollides ? CHARACTER_LIMB_COLLIDE : 0);
            }
        }
        if (mainBody != nullptr) {
            mainBody->Enable();
        }
        mainGeom.SetCategoryBits(CHARACTER_MAIN_CATEGORY);
        mainGeom.SetCollideBits(1);
        return;
    }

    const Matrix44 unturn = QuatToMatrix44(QuatConjugate(rotation));
    const float w = ragdollBlend;
    for (RagdollPart& part : ragdollParts) {
        if (part.bone->Index >= matrixCount) {
            continue;
        }
        Matrix44& skinning = skeleton->BoneMatrices.data[part.bone->Index];
        // Must be read before the matrix is overwritten below, as skinning refers to the
        // skeleton's own entry.
        const BodyPose animated = BodyPoseFromBone(*part.bone, skinning);
        Quat bodyRotation;
        part.body->GetRotation(bodyRotation);
        BodyPose simulated;
        simulated.position = Matrix44TransformNormal(
            unturn, Vec3Sub(CharacterRagdollToVec3(part.body->GetPosition()), position));
        simulated.rotation = QuatMultiply(bodyRotation, QuatConjugate(rotation));
        BodyPose shown = simulated;
        // OnUpdate sets the blend to 1 while the ragdoll is active, so from there the simulated
        // pose is shown whole. A weight of 0.25 would leave the pose three quarters animated.
        if (w < 1.0f) {
            shown.position = Vec3Lerp(animated.position, simulated.position, w);
            shown.rotation = QuatSlerp(animated.rotation, simulated.rotation, w);
        }
        skinning = BonePoseFromBody(*part.bone, shown.position, shown.rotation);
        part.body->Enable();
        if (part.geom != nullptr) {
            part.geom->SetCategoryBits(CHARACTER_LIMB_CATEGORY);
            part.geom->SetCollideBits(CHARACTER_LIMB_COLLIDE);
        }
    }
    if (mainBody != nullptr) {
        mainBody->Disable();
    }
    // The main shape follows the root body, so it would overlap the limbs; with no bits set it
    // stays out of collisions until the animated branch restores them.
    mainGeom.SetCategoryBits(0);
    mainGeom.SetCollideBits(0);
}

// Returns false when nothing was started: no skeleton, an empty set, or a set whose last animation
// is already the newest track. With shared set, the records are only read; otherwise they are
// overwritten and handed to the skeleton themselves.
bool kxCharacter::PlayAnimationSet(DynArray<AnimationTrack>& set, float startTime, std::int32_t mode,
                                   float blendTime, float speed, bool shared) {
    if (skeleton == nullptr || set.count == 0) {
        return false;
    }
    const std::vector<AnimationTrack*>& playing = skeleton->Tracks;
    if (!playing.empty() && playing.back()->Animation == set.data[set.count - 1].Animation) {
        return false;
    }
    const auto loops = static_cast<std::uint32_t>(mode);
    if (shared) {
        for (std::uint32_t i = 0; i < set.count; ++i) {
            const AnimationTrack& record = set.data[i];
            const std::size_t before = playing.size();
            skeleton->PlayAnimation(record.Animation, startTime, loops, blendTime, speed);
            // The weight is copied only if a track was really added; otherwise back() would be
            // some other track, or the list would be empty.
            if (playing.size() > before) {
                playing.back()->Weight = record.Weight;
            }
        }
        return true;
    }
    for (std::uint32_t i = 0; i < set.count; ++i) {
        AnimationTrack& track = set.data[i];
        track.StartTime = startTime;
        track.Loops = loops;
        track.BlendInTime = blendTime;
        track.Speed = speed;
        // A record still blending out is started afresh, not listed twice (it would advance twice a frame).
        std::erase(skeleton->Tracks, &track);
    }
    // Compares addresses, so only this figure's own stand set qualifies. It has to follow the
    // loop, which writes the same loop count into every record.
    if (&set == &standAnims && set.count > 1) {
        set.data[1].Loops = 0; // Stand1 is a held pose
    }
    skeleton->PlayAnimations(set);
    return true;
}

void kxCharacter::OnUpdate(kxUpdatePayload& update) {
    const float dt = update.dt;
    if (skeleton != nullptr) {
        skeleton->Update(dt);
    }
    if (mainBody != nullptr) {
        // Damps horizontal speed only, leaving falls and jumps alone. At dt 0.02 k is 0.3 and 70%
        // of the speed remains; from 1/15 s on it stops dead, where an unclamped factor would
        // reverse it.
        const float k = Clamp(15.0f * dt, 0.0f, 1.0f);
        const Vec3 v = CharacterRagdollToVec3(mainBody->GetLinearVelocity());
        mainBody->SetLinearVelocity({v.x * (1.0f - k), v.y, v.z * (1.0f - k)});
    }
    if (ragdollActive) {
        ragdollBlend = 1.0f;
        if (!ragdollParts.empty()) {
            PhysicsBody& root = *ragdollParts[0].body;
            // The figure follows its root body, and this comes before SyncRagdoll, which expresses
            // the limbs relative to position and rotation. The main body is carried along so that
            // it is in place when the ragdoll ends.
            position = CharacterRagdollToVec3(root.GetPosition());
            root.GetRotation(rotation);
            if (mainBody != nullptr) {
                mainBody->SetPosition(position);
            }
        }
    } else {
        // Fades by a factor per frame: 0.96 at dt 0.02, and straight to 0 from half a second on.
        ragdollBlend *= 1.0f - Clamp(2.0f * dt, 0.0f, 1.0f);
    }
    SyncRagdoll(dt);
}
