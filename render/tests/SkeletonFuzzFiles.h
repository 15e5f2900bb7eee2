#pragma once
// Fuzz support: skeletons and animations from the engine's writers, for the skeleton and animation
// targets' fixed halves and seeds.

#include "render/Animation.h"
#include "render/Skeleton.h"
#include "render/SkeletonFileWriter.h"

#include <string>
#include <vector>

namespace skeletonfuzz {

inline Bone MakeBone(const char16_t* name, std::uint32_t index, const Vec3& head, const Vec3& tail,
                     std::vector<Bone> children = {}) {
    Bone bone;
    bone.Name = name;
    bone.Index = index;
    bone.Head = head;
    bone.Tail = tail;
    bone.BoxCentre = {0.0f, 0.5f, 0.0f};
    bone.BoxExtents = {0.1f, 0.5f, 0.1f};
    bone.Children = std::move(children);
    return bone;
}

// "Top" (0,0,0)-(0,1,0) above "Root", whose children are "Arm" and "Leg".
inline std::vector<Bone> Body() {
    Bone arm = MakeBone(u"Arm", 2, {0, 2, 0}, {0, 3, 0});
    Bone leg = MakeBone(u"Leg", 3, {0, 1, 0}, {0, 0, 0});
    Bone root = MakeBone(u"Root", 1, {0, 1, 0}, {0, 2, 0}, {arm, leg});
    return {MakeBone(u"Top", 0, {0, 0, 0}, {0, 1, 0}, {root})};
}

// A key-form animation of the channels, one frame per duration, each key moved along x by the frame.
inline std::string Animated(const std::vector<const char16_t*>& channels,
                            const std::vector<float>& durations) {
    Animation animation;
    animation.Length = 0.0f;
    animation.ChannelNames.SetCount(static_cast<std::uint32_t>(channels.size()));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        animation.ChannelNames.data[c] = channels[c];
    }
    animation.Frames.SetCount(static_cast<std::uint32_t>(durations.size()));
    for (std::size_t f = 0; f < durations.size(); ++f) {
        AnimationFrame& frame = animation.Frames.data[f];
        frame.duration = durations[f];
        animation.Length += durations[f];
        frame.keys.SetCount(static_cast<std::uint32_t>(channels.size()));
        for (std::size_t c = 0; c < channels.size(); ++c) {
            frame.keys.data[c].position = {static_cast<float>(f), 0.0f, static_cast<float>(c)};
            frame.keys.data[c].rotation = {0.0f, 0.0f, 0.38268343f * static_cast<float>(f % 2), 0.9238795f};
        }
    }
    return AnimationFileBytes(animation);
}

// Plays every animation registered on the skeleton looping, once, and held, with blending, and
// updates it by steps short and long.
inline void Play(Skeleton& skeleton, Animation& animation) {
    skeleton.AddAnimation(&animation);
    skeleton.RootMotionEnabled = 1;
    skeleton.PlayAnimation(&animation, 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
    skeleton.PlayAnimation(&animation, 0.25f, 2, 0.5f, 1.5f);
    skeleton.PlayAnimation(&animation, 0.0f, 0, 0.0f, -1.0f);
    for (float step : {0.016f, 0.5f, 3.0f, 0.0f, 100.0f}) {
        skeleton.Update(step);
        skeleton.TakeRootMotion();
    }
    skeleton.StopAllAnimations();
}

} // namespace skeletonfuzz
