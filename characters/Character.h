#pragma once
// kxCharacter: the entity of a walking human figure: a skinned body on a skeleton, a collision box on a
// rigid body of its own, a ragdoll of one rigid body per bone joined by hinges, weapon mounts with
// their turrets, the sets of stand, walk, run and jump animations and a looping run sound. It answers
// the scene, physics, drawing and query messages every entity answers; its one subclass,
// kxCharacterImpl, reads input, picks the animations and takes damage, and is the only class made.
// The character owns its skeleton, mounts, ragdoll and main box; turrets are scene entities of their
// own and the definition is shared. Thread of its game.

#include "core/DynArray.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/Skeleton.h"
#include "world/physics/PhysicsGeom.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class Model;
class ModelInstance;
class PhysicsBody;
class PhysicsJoint;
class SoundChannel;
struct CharacterDefinition;
struct RenderPassContext;
struct kxContact;
struct kxGetGeometry;
struct kxOrientation;
struct kxTargetMessage;
struct kxTurretOrientation;
struct kxUpdatePayload;
struct kxVisTest;

extern const RegistryName kxCharacterName;

// The scale of the drawn body and of every collision box of a character (not of the positions taken
// from the skeleton, helpers and bones).
inline constexpr float CharacterScale = std::bit_cast<float>(0x3FEF61EEu);

// Collision categories of the character's boxes.
inline constexpr std::uint32_t CHARACTER_MAIN_CATEGORY = 0x400;
inline constexpr std::uint32_t CHARACTER_LIMB_CATEGORY = 0x20000;
inline constexpr std::uint32_t CHARACTER_LIMB_COLLIDE = 0x20001;

// The hinge of a child bone's body to its parent's at the child's head times `scale`, with the kind's
// joint record of the pair; a pair the kind lacks is appended with its names, so the next figure finds it.
std::unique_ptr<PhysicsJoint> JoinBoneBodies(PhysicsSpace& space, CharacterDefinition& definition,
                                             const Bone& parentBone, PhysicsBody& parentBody,
                                             const Bone& childBone, PhysicsBody& childBody, float scale);

// One helper point of the body model and the weapon read for it.
struct WeaponMount {
    Vec3 position; // the helper's, model space
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::unique_ptr<Model> weaponModel;
    // Null when the weapon script names no bone or one the skeleton lacks: the mount stays at its helper.
    Bone* bone = nullptr;
    std::vector<MessageHandler*> turrets;
};

// One bone's rigid body in the ragdoll.
struct RagdollPart {
    Bone* bone = nullptr;
    std::unique_ptr<BoxGeom> geom; // null for a bone without a box
    std::unique_ptr<PhysicsBody> body;
    std::unique_ptr<PhysicsJoint> joint; // to the parent's body; null for the root part
    std::vector<std::int32_t> children;  // part indices
    // The box also collides while the figure is animated (the bones a fight move strikes with).
    bool bodyCollides = false;
};

// The pose a bone's body takes for a skinning matrix, and back, in model space.
struct BodyPose {
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};
BodyPose BodyPoseFromBone(const Bone& bone, const Matrix44& skinning);
Matrix44 BonePoseFromBody(const Bone& bone, const Vec3& position, const Quat& rotation);

class kxCharacter : public EngineObject<kxCharacter, MessageHandler, kxCharacterName> {
public:
    // The main body goes into the game's physics space, which must exist.
    explicit kxCharacter(GameMLP* game);
    ~kxCharacter() override;
    kxCharacter(const kxCharacter&) = delete;
    kxCharacter& operator=(const kxCharacter&) = delete;

    // Stores the placement and moves the main body there (its rotation is left).
    void SetTransform(const Vec3& newPosition, const Quat& newRotation);
    // Builds the figure from the definition, once, after `world` is set.
    void SetupBody(CharacterDefinition* characterDefinition);

    // The part of the bone and, depth first, of its children; the part's index.
    std::int32_t BuildRagdollPart(Bone& bone);
    // The hinges between each part and its children, in model space, before the figure is placed.
    void JoinRagdollParts();
    // The frame's pose exchange: the animation places the bodies, or the ragdoll the bones.
    void SyncRagdoll(float dt);
    // Starts the set unless its last animation is the skeleton's newest track (false then). The
    // parameters go into the records (start time, loops, blend-in time, speed); `shared` sets (a fight
    // move's, which every figure of the kind plays) are started as copies the skeleton owns.
    bool PlayAnimationSet(DynArray<AnimationTrack>& set, float startTime, std::int32_t mode, float blendTime,
                          float speed, bool shared = false);

    virtual void OnSceneAdd();
    virtual void OnSceneDel();
    void OnUpdate(kxUpdatePayload& update);
    void OnVisTest(kxVisTest& test);
    void OnRender(RenderPassContext& context);
    void OnContact(kxContact& contact);
    void OnOrientation(kxOrientation& orientation);
    void OnTurretOrientation(kxTurretOrientation& orientation);
    void OnGetGeometry(kxGetGeometry& answer);
    void OnTargetMessage(kxTargetMessage& target);
    void OnAddEntityListener(std::uint32_t listener);
    void OnDelEntityListener(std::uint32_t listener);

    // The physics space of the game's world.
    PhysicsSpace* Space() const { return space; }

    // Scene ids of the entities told of this one.
    std::vector<std::uint32_t> listeners;
    // The game the character lives in: its physics space, scene and render variables.
    GameMLP* world = nullptr;
    std::vector<WeaponMount> weaponMounts;
    std::vector<MessageHandler*> turrets;
    CharacterDefinition* definition = nullptr;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    // The subclass's movement direction; the shared default vector until it points it elsewhere.
    const Vec3* driveVector = &VEC3_FALLBACK_DIRECTION;
    float health = 0.0f;
    float maxHealth = 0.0f;
    std::unique_ptr<ModelInstance> body;
    std::unique_ptr<Skeleton> skeleton;
    std::vector<RagdollPart> ragdollParts;
    BoxGeom mainGeom{Vec3{1.0f, 1.0f, 1.0f}};
    std::unique_ptr<PhysicsBody> mainBody;
    DynArray<AnimationTrack> standAnims;
    DynArray<AnimationTrack> walkAnims;
    DynArray<AnimationTrack> runAnims;
    DynArray<AnimationTrack> jump1Anims;
    DynArray<AnimationTrack> jump2Anims;
    DynArray<AnimationTrack> jump3Anims;
    SoundChannel* runSound = nullptr;
    bool ragdollActive = false;
    float ragdollBlend = 0.0f;
    Vec3 aimDirection;

protected:
    // The world matrix without scale: the rotation with the position.
    Matrix44 PlacementMatrix() const;

private:
    void BuildMounts();
    void BuildMainBox();

    PhysicsSpace* space = nullptr;
};
