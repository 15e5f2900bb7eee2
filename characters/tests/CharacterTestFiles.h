#pragma once
// Test support: character files, skeletons and animations written in code, and a temp data folder.

#include "characters/CharacterDefinition.h"
#include "core/tests/FolderFixture.h"
#include "render/Animation.h"
#include "render/Skeleton.h"
#include "render/SkeletonFileWriter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace chartest {

// Little-endian fields appended to a byte string.
struct Bytes {
    std::string text;

    Bytes& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            text.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    Bytes& F32(float f) {
        std::uint32_t v = 0;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Str(const std::string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        text += s;
        return *this;
    }
};

struct JointRecord {
    std::string parent;
    std::string child;
    RagdollJoint values; // the twelve values
};

struct CharacterFile {
    std::uint32_t version = 2;
    std::vector<JointRecord> joints;
    std::vector<std::string> actions;
    // Counts written in place of the true ones, when not -1.
    std::int64_t jointCount = -1;
    std::int64_t actionCount = -1;

    std::string Write() const {
        Bytes b;
        b.text = "KX2";
        b.U32(0).U32(64).U32(version);
        b.U32(jointCount >= 0 ? static_cast<std::uint32_t>(jointCount)
                              : static_cast<std::uint32_t>(joints.size()));
        for (const JointRecord& record : joints) {
            const RagdollJoint& j = record.values;
            b.Str(record.parent).Str(record.child).F32(j.Mass).U32(j.UnusedValue);
            if (version >= 1) {
                b.U32(j.LimitAngle1);
            }
            b.F32(j.MinAngle1).F32(j.MaxAngle1).F32(j.StopCFM1).F32(j.StopERP1);
            if (version >= 1) {
                b.U32(j.LimitAngle2);
            }
            b.F32(j.MinAngle2).F32(j.MaxAngle2).F32(j.StopCFM2).F32(j.StopERP2);
        }
        b.U32(actionCount >= 0 ? static_cast<std::uint32_t>(actionCount)
                               : static_cast<std::uint32_t>(actions.size()));
        for (const std::string& action : actions) {
            b.Str(action);
        }
        return b.text;
    }
};

inline Bone MakeBone(const char16_t* name, std::uint32_t index, std::vector<Bone> children = {}) {
    Bone bone;
    bone.Name = name;
    bone.Index = index;
    bone.Tail = {0.0f, 1.0f, 0.0f};
    bone.Children = std::move(children);
    return bone;
}

// Below the file's top-level bone, the root bone Root with Spine (with Head) and LegL: the walk gives
// Root, Spine, Head, LegL and the links Root-Spine (depth 0), Spine-Head (1), Root-LegL (0).
inline std::string FourBoneSkeleton() {
    return SkeletonFileBytes({MakeBone(
        u"Scene", 4,
        {MakeBone(u"Root", 0, {MakeBone(u"Spine", 1, {MakeBone(u"Head", 2)}), MakeBone(u"LegL", 3)})})});
}

// An animation of one channel and two frames.
inline std::string SmallAnimation(const char16_t* channel = u"Root") {
    Animation animation;
    animation.ChannelNames.SetSize(1);
    animation.ChannelNames.data[0] = channel;
    animation.Length = 1.0f;
    animation.Frames.SetSize(2);
    for (std::uint32_t i = 0; i < 2; ++i) {
        animation.Frames.data[i].duration = 0.5f;
        animation.Frames.data[i].keys.SetSize(1);
    }
    return AnimationFileBytes(animation);
}

} // namespace chartest
