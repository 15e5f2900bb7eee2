// Skeleton: registering and playing animations, the update that blends the tracks into skinning
// matrices, root motion and the upload of the matrices to the owner model.

#include "render/Animation.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/Skeleton.h"

#include <algorithm>

// One area serves all skeletons. DrawSkinnedMesh hands out pointers into it, so its contents hold
// until the next skinned draw overwrites them.
Matrix44 BoneUploadArea[MAX_BONES];

namespace {

constexpr std::uint32_t SKELETON_PLAYBACK_LAST_PASS = 31;
// Frames one update may pass: a frame that lasts next to nothing, or a huge time step, would pass
// frames without end.
constexpr std::uint32_t MAX_FRAMES_PER_UPDATE = 65536;

// Visits a bone before its children and stores the bone's address under the channel found for it.
// Should two bones find the same channel, the one visited later keeps it. The map must already
// have one slot per channel name.
void MapChannels(const Animation& animation, Bone& bone, AnimationEntry& entry) {
    const std::int32_t channel = animation.FindChannel(bone);
    if (channel >= 0) {
        entry.channelMap.data[channel] = &bone;
    }
    for (Bone& child : bone.Children) {
        MapChannels(animation, child, entry);
    }
}

// The channel of the entry that moves the bone; -1 when none does.
std::int32_t ChannelOf(const AnimationEntry& entry, const Bone* bone) {
    for (std::uint32_t c = 0; c < entry.channelMap.count; ++c) {
        if (entry.channelMap.data[c] == bone) {
            return static_cast<std::int32_t>(c);
        }
    }
    return -1;
}

// While a track loops it passes every frame but the last; when all of them last 0 its time never
// moves it on.
bool PassesNoTime(const Animation& animation) {
    // Written as f + 1 < count because count - 1 would wrap for an animation without frames. Zero
    // or one frame gives true.
    for (std::uint32_t f = 0; f + 1 < animation.Frames.count; ++f) {
        if (animation.Frames.data[f].duration > 0.0f) {
            return false;
        }
    }
    return true;
}

// Spends FrameTime on whole frames; the caller must make sure that there is at least one frame.
// With durations 0.5, 0.5 and a last frame, FrameTime 1.25 at frame 0 drops to 0.75, then 0.25,
// reaches the last frame, counts a pass and stops at frame 0 with 0.25 left.
void AdvanceFrames(AnimationTrack& track) {
    const Animation& animation = *track.Animation;
    const std::uint32_t last = animation.Frames.count - 1;
    std::uint32_t passed = 0;
    while (animation.Frames.data[track.Frame].duration <= track.FrameTime) {
        if (++passed > MAX_FRAMES_PER_UPDATE) {
            track.FrameTime = 0.0f; // the time left over is dropped
            break;
        }
        track.FrameTime -= animation.Frames.data[track.Frame].duration;
        ++track.Frame;
        if (track.Frame == last) {
            // LOOP_FOREVER is tested first so that it is never counted down. When the count
            // reaches 0 the track stays on the last frame, and Update stops advancing it because
            // Loops is now 0.
            if (track.Loops != AnimationTrack::LOOP_FOREVER && --track.Loops == 0) {
                break;
            }
            // EvaluateBone multiplies the root's travel per pass by this count, so it must rise
            // exactly when the frames wrap.
            track.PassesDone += 1.0f;
            track.Frame = 0;
            track.PassTime = 0.0f;
        }
    }
}

Matrix44 RotationTranslation(const Quat& rotation, const Vec3& position) {
    return Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
}

// A rest-pose point v goes to (v - pivot) x R + p, R the rotation from the bone frame to q.
Matrix44 BoneSkinMatrix(const Bone& bone, const Vec3& p, const Quat& q) {
    // Products apply the left factor first: the conjugate undoes the bone frame, then q turns to
    // the pose. Multiplied out, the mapping is v x R + (p - pivot x R), and the bracket is the
    // translation passed on below.
    const Quat r = QuatMultiply(QuatConjugate(MatrixToQuat(BoneFrame(bone))), q);
    const Matrix44 rotation = QuatToMatrix44(r);
    return RotationTranslation(r, Vec3Sub(p, Matrix44TransformNormal(rotation, BonePivot(bone))));
}

} // namespace

AnimationEntry* Skeleton::FindEntry(const Animation* animation) {
    for (AnimationEntry& entry : Animations) {
        if (entry.animation == animation) {
            return &entry;
        }
    }
    return nullptr;
}

void Skeleton::AddAnimation(Animation* animation) {
    if (animation == nullptr) {
        return;
    }
    // The same animation added again gets a second entry, while FindEntry goes on returning the
    // first.
    AnimationEntry& entry = Animations.emplace_back();
    entry.animation = animation;
    if (animation->ChannelNames.count > 0) {
        entry.channelMap.SetCount(animation->ChannelNames.count);
        // MapChannels fills only channels that have a bone, so the others must already hold null.
        std::fill(entry.channelMap.data, entry.channelMap.data + entry.channelMap.count, nullptr);
    }
    // The map keeps bone addresses and ChannelOf compares them, so the bones must be in place now
    // and must not move while the entry is used.
    for (Bone& bone : Bones) {
        MapChannels(*animation, bone, entry);
    }
}

// The result counts the null animations too, though AddAnimation skips them.
std::uint32_t Skeleton::AddAnimations(const DynArray<AnimationTrack>& tracks) {
    for (std::uint32_t i = 0; i < tracks.count; ++i) {
        AddAnimation(tracks.data[i].Animation);
    }
    return tracks.count;
}

// Looping needs two frames because the last one only ends a pass; with a single frame there would
// be none to pass. Without looping, an animation that has neither channels nor frames is still
// accepted.
bool Skeleton::Playable(const AnimationEntry* entry, std::uint32_t loops) const {
    if (entry == nullptr) {
        return false;
    }
    const Animation& animation = *entry->animation;
    if (animation.ChannelNames.count > 0 && animation.Frames.count == 0) {
        return false;
    }
    return loops == 0 || animation.Frames.count >= 2;
}

void Skeleton::PlayAnimation(Animation* animation, float startTime, std::uint32_t loops, float blendInTime,
                             float speed) {
    AnimationEntry* entry = FindEntry(animation);
    if (!Playable(entry, loops)) {
        return;
    }
    auto* track = new AnimationTrack(animation);
    // Marks the track for deletion by DropTrack. The settings below must be stored before
    // StartTrack, which reads the start and blend times.
    track->Owned = 1;
    track->StartTime = startTime;
    track->Loops = loops;
    track->BlendInTime = blendInTime;
    track->Speed = speed;
    Tracks.push_back(track);
    StartTrack(*track, *entry);
}

// Stores the addresses of the caller's array elements, so the array must neither move nor be freed
// while the skeleton still lists them. Tracks that are not playable are passed over.
void Skeleton::PlayAnimations(DynArray<AnimationTrack>& tracks) {
    for (std::uint32_t i = 0; i < tracks.count; ++i) {
        AnimationTrack& track = tracks.data[i];
        AnimationEntry* entry = FindEntry(track.Animation);
        if (Playable(entry, track.Loops)) {
            Tracks.push_back(&track);
            StartTrack(track, *entry);
        }
    }
}

void Skeleton::StartTrack(AnimationTrack& track, AnimationEntry& entry) {
    track.Entry = &entry;
    // A zero blend time would make the rate infinite, so the track starts at full blend. A time of
    // 0.25 gives a rate of 4 per second.
    if (track.BlendInTime == 0.0f) {
        track.Blend = 1.0f;
        track.BlendRate = 0.0f;
    } else {
        track.Blend = 0.0f;
        track.BlendRate = 1.0f / track.BlendInTime;
    }
    track.Frame = 0;
    track.PassTime = track.StartTime;
    track.FrameTime = track.StartTime;
    // Freed before resizing so that a restarted track gets default poses, one for each bone
    // matrix. EvaluateBone indexes them by bone index.
    track.Poses.Free();
    if (BoneMatrices.count > 0) {
        track.Poses.Resize(BoneMatrices.count, BonePose());
    }
    track.PassesDone = 0.0f;
    const std::int32_t root = ChannelOf(entry, RootBone);
    if (root >= 0) {
        const auto channel = static_cast<std::uint32_t>(root);
        Vec3 first;
        Vec3 last;
        entry.animation->ChannelEnds(channel, first, last);
        // The root's travel over one whole pass, added again for each pass done.
        track.RootDelta = Vec3Sub(last, first);
        Quat unused;
        entry.animation->SampleKey(channel, 0, 0.0f, track.RootPosition, unused, false);
        // Equal positions mean that the track adds no root motion until it has been evaluated.
        track.PreviousRootPosition = track.RootPosition;
    }
}

void Skeleton::DropTrack(AnimationTrack* track) {
    if (track->Owned != 0) {
        delete track;
    }
}

void Skeleton::StopAllAnimations() {
    for (AnimationTrack* track : Tracks) {
        DropTrack(track);
    }
    Tracks.clear();
}

// Works in stages that build on each other: advance times and weights, drop hidden tracks, pose
// every bone per track, sum the root motion, blend the poses, then turn them into skinning
// matrices. Without tracks it returns early, and the matrices and RootMotion keep their last
// values.
void Skeleton::Update(float seconds) {
    for (AnimationTrack* track : Tracks) {
        const Animation& animation = *track->Animation;
        // The frame test keeps AdvanceFrames from computing count - 1 on zero. Frames are advanced
        // by the time left from earlier updates; this step's time is added afterwards.
        if (animation.Frames.count > 0 && track->Loops != 0 && !PassesNoTime(animation)) {
            AdvanceFrames(*track);
        }
        track->PassTime += track->Speed * seconds;
        track->FrameTime += track->Speed * seconds;
        if (track->Blend != 1.0f) {
            // Clamping lands on exactly 1, which the exact comparisons with 1.0f here and in the
            // override search depend on.
            track->Blend = std::min(track->Blend + track->BlendRate * seconds, 1.0f);
        }
        track->EffectiveWeight = track->Weight * track->Blend;
    }

    // Searches from the newest track back, since an override at full weight replaces all that
    // older ones would contribute. With tracks 0 to 3 and such an override at 2, tracks 0 and 1
    // are dropped and 2 becomes the new first.
    for (std::size_t i = Tracks.size(); i-- > 0;) {
        if (Tracks[i]->EffectiveWeight == 1.0f && Tracks[i]->Override != 0) {
            for (std::size_t older = 0; older < i; ++older) {
                DropTrack(Tracks[older]);
            }
            Tracks.erase(Tracks.begin(), Tracks.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (Tracks.empty()) {
        return;
    }

    const BonePose rest;
    for (AnimationTrack* track : Tracks) {
        for (const Bone& bone : Bones) {
            EvaluateBone(*track, bone, rest);
        }
    }

    // Measured from the position last taken, not from the last update, so several updates before
    // TakeRootMotion add up.
    RootMotion = VEC3_ZERO;
    for (const AnimationTrack* track : Tracks) {
        RootMotion = Vec3Add(RootMotion, Vec3Scale(Vec3Sub(track->RootPosition, track->PreviousRootPosition),
                                                   track->EffectiveWeight));
    }

    for (std::uint32_t i = 0; i < BoneMatrices.count; ++i) {
        // The first track is the base and its weight is not used here. Later ones blend over the
        // result in list order: 0, then 10 at weight 0.5, then 20 at 0.5 gives 5 and then 12.5.
        Vec3 p = Tracks[0]->Poses.data[i].position;
        Quat q = Tracks[0]->Poses.data[i].rotation;
        for (std::size_t t = 1; t < Tracks.size(); ++t) {
            const BonePose& pose = Tracks[t]->Poses.data[i];
            p = Vec3Lerp(p, pose.position, Tracks[t]->EffectiveWeight);
            q = QuatSlerp(q, pose.rotation, Tracks[t]->EffectiveWeight);
        }
        // For now this holds the blended pose; FinishBone replaces it in place and so must run
        // once per blend.
        BoneMatrices.data[i] = RotationTranslation(q, p);
    }

    for (const Bone& bone : Bones) {
        FinishBone(bone);
    }
}

// Position and rotation first hold the sampled key relative to the parent, and are then
// overwritten with the posed pivot and orientation. The matrix must be built between the two, and
// before the children, which multiply by it.
void Skeleton::EvaluateBone(AnimationTrack& track, const Bone& bone, const BonePose& parent) {
    BonePose& pose = track.Poses.data[bone.Index];
    const std::int32_t channel = ChannelOf(*track.Entry, &bone);
    const bool root = RootMotionEnabled != 0 && &bone == RootBone;
    if (channel >= 0) {
        const auto c = static_cast<std::uint32_t>(channel);
        if (root) {
            // The root's movement goes to the track instead of the pose, so the figure stays in
            // place and the owner can be moved by RootMotion.
            track.Animation->SampleKey(c, track.Frame, track.FrameTime, track.RootPosition, pose.rotation,
                                       false);
            pose.position = VEC3_ZERO;
        } else {
            track.Animation->SampleKey(c, track.Frame, track.FrameTime, pose.position, pose.rotation,
                                       track.Loops != 0);
        }
    } else {
        pose.position = VEC3_ZERO;
        pose.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        if (root) {
            track.RootPosition = VEC3_ZERO;
        }
    }
    pose.matrix = Matrix44Multiply(RotationTranslation(pose.rotation, pose.position), parent.matrix);
    pose.position = Matrix44TransformCoord(pose.matrix, BonePivot(bone));
    pose.rotation = MatrixToQuat(Matrix44Multiply(BoneFrame(bone), pose.matrix));
    if (root) {
        // Keeps the root going forward over a loop: with a travel of 2 per pass, 3 passes done and
        // a sample of 0.5, the position is 6.5 instead of falling back to 0.5.
        track.RootPosition = Vec3Add(track.RootPosition, Vec3Scale(track.RootDelta, track.PassesDone));
    }
    for (const Bone& child : bone.Children) {
        EvaluateBone(track, child, pose);
    }
}

void Skeleton::FinishBone(const Bone& bone) {
    for (const Bone& child : bone.Children) {
        FinishBone(child);
    }
    Matrix44& m = BoneMatrices.data[bone.Index];
    // Row 3 holds the blended pivot position. It is copied out before the matrix is overwritten.
    const Vec3 p{m.At(3, 0), m.At(3, 1), m.At(3, 2)};
    m = BoneSkinMatrix(bone, p, MatrixToQuat(m));
}

// Makes the current root positions the new starting points, so the next Update reports only later
// movement. A second call before that Update returns the same motion again.
Vec3 Skeleton::TakeRootMotion() {
    for (AnimationTrack* track : Tracks) {
        track->PreviousRootPosition = track->RootPosition;
    }
    return RootMotion;
}

Animation* Skeleton::LastTrackAnimation() const {
    return Tracks.empty() ? nullptr : Tracks.back()->Animation;
}

float Skeleton::LastTrackTime() const {
    return Tracks.empty() ? 0.0f : Tracks.back()->PassTime;
}

std::uint32_t Skeleton::DrawSkinnedMesh(const Matrix44& world, std::uint32_t pass, std::uint32_t technique) {
    // A shift by 32 or more is undefined for the 32-bit mask tested below.
    if (Owner == nullptr || pass > SKELETON_PLAYBACK_LAST_PASS) {
        return 0;
    }
    const std::uint32_t mask = Owner->GetPassMask(technique);
    // The mask is returned even when this pass is not drawn, so the caller can see which passes
    // are.
    if ((mask & (1u << pass)) == 0) {
        return mask;
    }
    static bool areaReady = false;
    if (!areaReady) {
        std::fill(BoneUploadArea, BoneUploadArea + MAX_BONES, MATRIX44_IDENTITY);
        areaReady = true;
    }
    for (std::uint32_t i = 0; i < BoneMatrices.count; ++i) {
        BoneUploadArea[i] = Matrix44Multiply(BoneMatrices.data[i], world);
        if (Owner->SoftSkinning == 0) {
            // SoftMesh sets SoftSkinning and so gets its matrices as they are; other owners get
            // them transposed.
            BoneUploadArea[i] = Matrix44Transpose(BoneUploadArea[i]);
        }
        Owner->SetMatrix(BoneVariables[i], &BoneUploadArea[i]);
    }
    Owner->Draw(BoneUploadArea[0], pass, technique);
    return mask;
}
