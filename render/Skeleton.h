#pragma once
// Skeleton: the bone hierarchy of a skinned figure, read from a ".KXSK" file, with the animations
// registered with it and the tracks that play them. Each update blends the tracks into one skinning
// matrix per bone, takes the root bone's motion out of the pose for the caller, and DrawSkinnedMesh
// uploads the matrices into the owner model's "WorldArray" variables and draws it. The skeleton owns
// the tracks that PlayAnimation made; animations and the owner belong to the caller. Main thread only.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>
#include <deque>
#include <vector>

class Animation;
class ModelInstance;

constexpr std::uint32_t MAX_BONES = 100;

struct Bone {
    WString Name;
    std::uint32_t Index = 0; // slot in the bone matrices and in every track's poses
    Vec3 Head;
    Vec3 Tail;
    Vec3 Spare;
    Vec3 ParentOffset; // head minus the parent's tail
    std::vector<Bone> Children;
    Vec3 BoxCentre;  // in the bone frame
    Vec3 BoxExtents; // (0, 0, 0): no box
};

// The rotation whose rows are LookRotationWorldUp of normalise(tail - head), translation 0.
Matrix44 BoneFrame(const Bone& bone);
// The midpoint of head and tail when the box extents are exactly zero, else the box centre rotated by
// the bone frame.
Vec3 BonePivot(const Bone& bone);
// The bones of the subtree, the bone itself included.
std::uint32_t CountBones(const Bone& bone);

struct AnimationEntry {
    Animation* animation = nullptr;
    DynArray<Bone*> channelMap; // per channel the bone it moves, or null
};

struct BonePose {
    Vec3 position; // the pivot in model space
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Matrix44 matrix = MATRIX44_IDENTITY;
};

struct AnimationTrack {
    static constexpr std::uint32_t LOOP_FOREVER = 0xFFFFFFFFu;

    AnimationTrack() = default;
    explicit AnimationTrack(class Animation* animation) : Animation(animation) {}

    class Animation* Animation = nullptr;
    float Weight = 1.0f;
    float StartTime = 0.0f;
    std::uint32_t Loops = 0; // passes still to play; LOOP_FOREVER; 0 holds the frame
    float BlendInTime = 0.0f;
    float Speed = 1.0f;
    std::uint8_t Override = 1; // drops the older tracks once the effective weight is exactly 1
    AnimationEntry* Entry = nullptr;
    std::uint32_t Frame = 0;
    float PassTime = 0.0f;
    float FrameTime = 0.0f;
    float PassesDone = 0.0f;
    Vec3 RootDelta; // of one whole pass
    Vec3 RootPosition;
    Vec3 PreviousRootPosition;
    DynArray<BonePose> Poses; // per bone index
    float Blend = 0.0f;
    float BlendRate = 0.0f;
    float EffectiveWeight = 0.0f;
    std::uint8_t Owned = 0; // made (and freed) by the skeleton
};

// The matrices DrawSkinnedMesh uploads: shared by every skeleton, identities from the first draw on.
extern Matrix44 BoneUploadArea[MAX_BONES];

class Skeleton {
public:
    // Registers "WorldArray" and "WorldArray[1]" .. "WorldArray[99]" with the owner (when given) and
    // loads the file. A short file or a wrong tag logs "%s is not a valid skeleton", a version other
    // than 4 "%s is not a skeleton"; so does (the first) a file cut inside a record, with more than 100
    // bones, or with a bone index not below the bone count or used twice. Such a skeleton stays empty
    // (no bones, no matrices, no root bone) and still usable. A bone box with a number that is not
    // finite or an extent below 0 is taken out (the bone has none), logged once a file.
    Skeleton(const WString& fileName, ModelInstance* owner);
    // Frees the bones, the entries and the tracks the skeleton made.
    ~Skeleton();
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    // Depth first from the root bone (never its siblings or the top-level bones), ignoring case; null
    // when none or without a root bone.
    Bone* FindBone(const WString& name);
    // point x M and direction x M (rotation only), M the bone's matrix; a null bone changes nothing.
    void TransformByBone(const Bone* bone, Vec3& point, Vec3& direction) const;

    // A new entry whose channels map to the bones of the same names (a later bone takes a slot).
    void AddAnimation(Animation* animation);
    // AddAnimation of each record's animation; returns the count.
    std::uint32_t AddAnimations(const DynArray<AnimationTrack>& tracks);
    // Starts a new track of a registered animation; nothing for an unregistered one, one with
    // channels and no frame, or loops other than 0 with fewer than two frames.
    void PlayAnimation(Animation* animation, float startTime, std::uint32_t loops, float blendInTime,
                       float speed);
    // Starts each record (the caller's, kept alive while it plays) under the same rules.
    void PlayAnimations(DynArray<AnimationTrack>& tracks);
    // Empties the track list.
    void StopAllAnimations();
    // Advances, blends and overrides the tracks and computes the skinning matrices; with no track left
    // the matrices keep their values.
    void Update(float seconds);
    // The root motion of the last update; every track's previous root position becomes its position.
    Vec3 TakeRootMotion();
    // The newest track's animation (null without tracks) and pass time (0 without tracks).
    class Animation* LastTrackAnimation() const;
    float LastTrackTime() const;
    // Uploads the bone matrices times the world matrix (transposed for a Model owner, as they are for a
    // SoftMesh) into the owner's bone variables and draws the owner with the first of them; returns the
    // owner's pass mask for the technique. Nothing is uploaded or drawn when the mask lacks the pass, or
    // without an owner (0 then).
    std::uint32_t DrawSkinnedMesh(const Matrix44& world, std::uint32_t pass, std::uint32_t technique);

    ModelInstance* Owner = nullptr;
    Bone* RootBone = nullptr;
    std::vector<Bone> Bones; // the top-level bones
    std::uint32_t BoneVariables[MAX_BONES] = {};
    DynArray<Matrix44> BoneMatrices;
    std::deque<AnimationEntry> Animations; // tracks point at their entries: adding keeps them in place
    std::vector<AnimationTrack*> Tracks;   // oldest first
    Vec3 RootMotion;
    std::uint8_t RootMotionEnabled = 0;

private:
    AnimationEntry* FindEntry(const class Animation* animation);
    bool Playable(const AnimationEntry* entry, std::uint32_t loops) const;
    void StartTrack(AnimationTrack& track, AnimationEntry& entry);
    // Drops the track from nothing but the list: an owned one is deleted.
    static void DropTrack(AnimationTrack* track);
    void EvaluateBone(AnimationTrack& track, const Bone& bone, const BonePose& parent);
    void FinishBone(const Bone& bone);
};
