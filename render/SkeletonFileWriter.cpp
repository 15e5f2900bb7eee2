/*
 * Turns bones and animations into little-endian byte strings, and stores such a string under a
 * path through a stream that takes effect on Commit. Building and writing are separate steps, so
 * the same bytes can be had without a file. Both builders start a ByteWriter with the tag and a
 * header, then append counts and records in file order. No offsets or end marks are stored, so the
 * order of the calls is the format itself.
 */
#include "render/SkeletonFileWriter.h"

#include "core/files/FileWriteStream.h"
#include "render/Animation.h"
#include "render/Skeleton.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t SKELETON_FILE_WRITER_SKELETON_VERSION = 4;
constexpr std::uint32_t SKELETON_REVISION = 4;
constexpr std::uint32_t KEY_FORM_VERSION = 0x100000;
constexpr std::size_t CHANNEL_EXTRA_BYTES = 28;

// Little-endian fields appended to a byte string.
class ByteWriter {
public:
    void U32(std::uint32_t value) {
        // The least significant byte goes first whatever the host's byte order: 0x100000 becomes
        // 00 00 10 00.
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    }
    void F32(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        U32(bits);
    }
    void Vec(const Vec3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    // The count is in characters and one byte follows for each, so the high byte is lost: U+0141
    // is stored as 0x41.
    void Text(const WString& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
        }
    }

    std::string bytes;
};

void WriteBone(ByteWriter& out, const Bone& bone) {
    out.Text(bone.Name);
    out.Vec(bone.Head);
    out.Vec(bone.Tail);
    out.Vec(bone.Spare);
    out.U32(bone.Index);
    out.Vec(bone.BoxCentre);
    out.Vec(bone.BoxExtents);
    // The subtrees come straight after their count, so a reader can rebuild the tree without
    // depths or parent numbers.
    out.U32(static_cast<std::uint32_t>(bone.Children.size()));
    for (const Bone& child : bone.Children) {
        WriteBone(out, child);
    }
}

bool WriteBytes(const WString& path, const std::string& bytes) {
    ReplacingFileWriteStream out(path);
    out.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return out.Commit();
}

} // namespace

std::string SkeletonFileBytes(const std::vector<Bone>& bones) {
    ByteWriter out;
    // The tag takes three bytes without a terminator; with the five numbers after it the first
    // bone starts at byte 23.
    out.bytes = "KX2";
    out.U32(0);
    out.U32(SKELETON_FILE_WRITER_SKELETON_VERSION);
    out.U32(SKELETON_REVISION);
    out.U32(0);
    out.U32(static_cast<std::uint32_t>(bones.size()));
    for (const Bone& bone : bones) {
        WriteBone(out, bone);
    }
    return out.bytes;
}

bool WriteSkeletonFile(const WString& path, const std::vector<Bone>& bones) {
    return WriteBytes(path, SkeletonFileBytes(bones));
}

std::string AnimationFileBytes(const Animation& animation) {
    ByteWriter out;
    out.bytes = "KX2";
    out.U32(0);
    out.U32(KEY_FORM_VERSION);
    out.U32(0);
    out.F32(animation.Length);
    out.F32(0.0f);
    // Frames store no key count of their own, so each must take exactly 4 + 28 x channels bytes.
    const std::uint32_t channels = animation.ChannelNames.count;
    out.U32(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        out.Text(animation.ChannelNames.data[c]);
        out.bytes.append(CHANNEL_EXTRA_BYTES, '\0');
    }
    out.U32(animation.Frames.count);
    const AnimationKey rest;
    for (std::uint32_t f = 0; f < animation.Frames.count; ++f) {
        const AnimationFrame& frame = animation.Frames.data[f];
        out.F32(frame.duration);
        for (std::uint32_t c = 0; c < channels; ++c) {
            // With 5 channels and a frame of 3 keys, channels 3 and 4 take the rest key; keys past
            // the channel count are left out.
            const AnimationKey& key = c < frame.keys.count ? frame.keys.data[c] : rest;
            out.Vec(key.position);
            out.F32(key.rotation.x);
            out.F32(key.rotation.y);
            out.F32(key.rotation.z);
            out.F32(key.rotation.w);
        }
    }
    return out.bytes;
}

bool WriteAnimationFile(const WString& path, const Animation& animation) {
    return WriteBytes(path, AnimationFileBytes(animation));
}
