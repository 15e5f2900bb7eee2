#pragma once
// Animation: a keyframed bone animation read from a ".KXA" file (key form or matrix form): channels
// named after the bones they move, a length and frames of one key per channel. Skeletons play them
// (render/Skeleton.h); the caller owns each animation. Main thread only.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"

#include <cstdint>

struct Bone;

struct AnimationKey {
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

struct AnimationFrame {
    float duration = 0.0f;       // seconds to the next frame
    DynArray<AnimationKey> keys; // one per channel
};

class Animation {
public:
    Animation() = default;
    // Loads "<name without its four-character extension>.KXA". A missing file leaves the animation empty
    // silently; a short one logs "Failed loading animation %s" when `log` is set; a wrong tag or version
    // logs "%s is NOT a KXA File"; counts that run past the file or a duration below 0 or not finite
    // log "%s is NOT a KXA File" at error level. The animation stays empty in each case.
    Animation(const WString& name, bool log);

    // Frees every frame and channel name.
    void Clear();
    float GetLength() const { return Length; }
    // The first channel whose name equals the bone's, ignoring case; -1 when none.
    std::int32_t FindChannel(const Bone& bone) const;
    // Channel c between frame k and the next (frame (k + 1) mod n with `loop`, else k + 1 or k itself at
    // the end), at time t into frame k; the blend t / duration is clamped to [0, 1], and a frame of
    // duration 0 gives the next key. An out-of-range channel or frame leaves the outputs unchanged.
    void SampleKey(std::uint32_t channel, std::uint32_t frame, float time, Vec3& outPosition,
                   Quat& outRotation, bool loop) const;
    // The channel's position in the first and the last frame; unchanged outputs without frames.
    void ChannelEnds(std::uint32_t channel, Vec3& outFirst, Vec3& outLast) const;

    DynArray<WString> ChannelNames;
    float Length = 0.0f;
    DynArray<AnimationFrame> Frames;
};
