/*
 * Reads a keyframe animation from a file and blends neighbouring keys for playback. The
 * constructor checks the tag, then ReadAnimation picks one of two layouts from the leading words
 * and fills the channel names before the frames, because the number of names decides how many keys
 * a frame holds. A read that does not finish ends in Clear, so no half-filled animation remains.
 * Afterwards FindChannel turns a bone into the channel index that SampleKey takes.
 */
#include "render/Animation.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "render/Geometry.h"
#include "render/ModelRecords.h"
#include "render/Skeleton.h"

#include <cmath>
#include <memory>

namespace {

// As the first word it selects the matrix layout; otherwise the second word must equal it for the
// key layout.
constexpr std::uint32_t MATRIX_FORM = 0x100000;
// Seven 4-byte floats, three of position and four of rotation; the key layout also has a block of
// this size after each channel name, which is skipped.
constexpr std::uint64_t KEY_BYTES = 28;
constexpr std::uint64_t MATRIX_BYTES = 64;

enum ReadResult {
    READ_DONE,
    READ_WRONG_VERSION,
    READ_NOT_VALID
};

bool ReadChannels(ModelReader& in, Animation& animation, std::uint64_t extraBytes) {
    const std::uint32_t count = in.U32();
    // Checked before SetCount, so a damaged count cannot ask for more names than the remaining
    // bytes could hold.
    if (!in.Fits(count, 4 + extraBytes)) {
        return false;
    }
    if (count > 0) {
        animation.ChannelNames.SetCount(count);
    }
    for (std::uint32_t c = 0; c < count && !in.Failed(); ++c) {
        animation.ChannelNames.data[c] = in.String();
        in.Skip(extraBytes);
    }
    return !in.Failed();
}

// The frames, each a duration and one record per channel that `readKey` turns into a key.
template <typename ReadKey>
bool ReadFrames(ModelReader& in, Animation& animation, std::uint64_t keyBytes, ReadKey readKey) {
    const std::uint32_t frameCount = in.U32();
    const std::uint32_t channelCount = animation.ChannelNames.count;
    // In the key layout 10 channels make a frame 4 + 28 * 10 = 284 bytes. The 64-bit keyBytes
    // keeps this product from wrapping at 32 bits.
    if (!in.Fits(frameCount, 4 + keyBytes * channelCount)) {
        return false;
    }
    if (frameCount > 0) {
        animation.Frames.SetCount(frameCount);
    }
    for (std::uint32_t f = 0; f < frameCount && !in.Failed(); ++f) {
        AnimationFrame& frame = animation.Frames.data[f];
        frame.duration = in.F32();
        // NaN compares false with 0, so the finite test is what stops it.
        if (!std::isfinite(frame.duration) || frame.duration < 0.0f) {
            return false;
        }
        if (channelCount > 0) {
            frame.keys.SetCount(channelCount);
        }
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            readKey(frame.keys.data[c]);
        }
    }
    return !in.Failed();
}

ReadResult ReadAnimation(ModelReader& in, Animation& animation) {
    const std::uint32_t first = in.U32();
    if (first == MATRIX_FORM) {
        if (!ReadChannels(in, animation, 0)) {
            return READ_NOT_VALID;
        }
        const bool read = ReadFrames(in, animation, MATRIX_BYTES, [&in](AnimationKey& key) {
            Matrix44 m;
            for (float& value : m.m) {
                value = in.F32();
            }
            key.rotation = MatrixToQuat(m);
            key.position = {m.At(3, 0), m.At(3, 1), m.At(3, 2)};
        });
        if (!read) {
            return READ_NOT_VALID;
        }
        // The matrix layout stores no total, so it is summed: durations 0.5, 0.25 and 0.25 give a
        // Length of 1.
        animation.Length = 0.0f;
        for (std::uint32_t f = 0; f < animation.Frames.count; ++f) {
            animation.Length += animation.Frames.data[f].duration;
        }
        return READ_DONE;
    }
    if (in.U32() != MATRIX_FORM) {
        return READ_WRONG_VERSION;
    }
    // Read just to move past it, as is the float after Length.
    in.U32();
    animation.Length = in.F32();
    in.F32();
    if (!ReadChannels(in, animation, KEY_BYTES) ||
        !ReadFrames(in, animation, KEY_BYTES, [&in](AnimationKey& key) {
            key.position = in.ReadVec3();
            key.rotation = in.ReadQuat();
        })) {
        return READ_NOT_VALID;
    }
    return READ_DONE;
}

} // namespace

Animation::Animation(const WString& name, bool log) {
    const WString file = Format("%s.KXA", Substring(name, 0, static_cast<int>(name.size()) - 4));
    if (!FileExists(file)) {
        return;
    }
    const std::unique_ptr<ReadStream> stream(OpenFile(file));
    ModelReader in(*stream);
    if (in.Remaining() < 10) {
        if (log) {
            LogInfo("Failed loading animation %s", name);
        }
        return;
    }
    char tag[3] = {};
    in.Bytes(tag, 3);
    if (tag[0] != 'K' || tag[1] != 'X' || tag[2] != '2') {
        LogInfo("%s is NOT a KXA File", name);
        return;
    }
    const ReadResult result = ReadAnimation(in, *this);
    if (result == READ_WRONG_VERSION) {
        LogInfo("%s is NOT a KXA File", name);
    } else if (result == READ_NOT_VALID) {
        LogError("%s is NOT a KXA File", name);
    }
    if (result != READ_DONE) {
        Clear();
    }
}

void Animation::Clear() {
    Frames.Free();
    ChannelNames.Free();
    Length = 0.0f;
}

// A -1 cast to unsigned and passed to SampleKey exceeds the key count, so the outputs stay as they
// were.
std::int32_t Animation::FindChannel(const Bone& bone) const {
    for (std::uint32_t c = 0; c < ChannelNames.count; ++c) {
        if (EqualsNoCase(ChannelNames.data[c], bone.Name)) {
            return static_cast<std::int32_t>(c);
        }
    }
    return -1;
}

void Animation::SampleKey(std::uint32_t channel, std::uint32_t frame, float time, Vec3& outPosition,
                          Quat& outRotation, bool loop) const {
    const std::uint32_t n = Frames.count;
    if (frame >= n || channel >= Frames.data[frame].keys.count) {
        return;
    }
    const AnimationKey& a = Frames.data[frame].keys.data[channel];
    // Without loop the last frame is its own successor and holds its pose; with loop, frame 3 of 4
    // blends towards frame 0.
    std::uint32_t next = frame;
    if (loop) {
        next = (frame + 1) % n;
    } else if (frame + 1 < n) {
        next = frame + 1;
    }
    // The channel is not checked against this frame: the code relies on all frames having equally
    // many keys, as ReadFrames gives them.
    const AnimationKey& b = Frames.data[next].keys.data[channel];
    const float duration = Frames.data[frame].duration;
    // At time 0.125 in a frame of duration 0.5, u is 0.25; the zero case avoids the division and
    // lands on the next key.
    const float u = duration > 0.0f ? time / duration : 1.0f;
    outPosition = Vec3Lerp(a.position, b.position, u);
    outRotation = QuatSlerp(a.rotation, b.rotation, u);
}

void Animation::ChannelEnds(std::uint32_t channel, Vec3& outFirst, Vec3& outLast) const {
    if (Frames.count == 0 || channel >= Frames.data[0].keys.count) {
        return;
    }
    outFirst = Frames.data[0].keys.data[channel].position;
    outLast = Frames.data[Frames.count - 1].keys.data[channel].position;
}
