// The skeleton and animation writers against the readers: what is written below WritePath reads back
// field for field.

#include "render/SkeletonFileWriter.h"

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/Animation.h"
#include "render/Skeleton.h"

#include <gtest/gtest.h>

namespace {

// The tests write below the base fixture's folder and read back from there. log collects messages
// meanwhile, so an empty log.lines after a load means the reader found nothing to report.
class SkeletonFileWriterTest : public FolderFixture {
protected:
    LogCapture log;
};

// y goes into Head, Tail and BoxCentre, so bones made with different y values differ in three
// vectors. For y = 2 they are Head (0.5, 2, -0.25), Tail (0.5, 3, 0.75) and BoxCentre (0.1, 0.2,
// 2). Spare gets values too, so that losing it on the way through the file would show.
Bone MakeBone(const char16_t* name, std::uint32_t index, float y) {
    Bone bone;
    bone.Name = name;
    bone.Index = index;
    bone.Head = {0.5f, y, -0.25f};
    bone.Tail = {0.5f, y + 1.0f, 0.75f};
    bone.Spare = {7.0f, 8.0f, 9.0f};
    bone.BoxCentre = {0.1f, 0.2f, y};
    bone.BoxExtents = {0.3f, 0.4f, 0.5f};
    return bone;
}

void ExpectSameBone(const Bone& read, const Bone& written) {
    // Traces stack up through the recursion, so a failure deep in the tree also prints the indices
    // of the bones above it.
    SCOPED_TRACE(written.Index);
    EXPECT_EQ(read.Name, written.Name);
    EXPECT_EQ(read.Index, written.Index);
    for (const auto& [a, b] :
         {std::pair{read.Head, written.Head}, std::pair{read.Tail, written.Tail},
          std::pair{read.Spare, written.Spare}, std::pair{read.BoxCentre, written.BoxCentre},
          std::pair{read.BoxExtents, written.BoxExtents}}) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
    }
    // Fatal because the loop indexes both lists with one counter. It returns from this call only;
    // the caller goes on with the bone's siblings.
    ASSERT_EQ(read.Children.size(), written.Children.size());
    for (std::size_t i = 0; i < read.Children.size(); ++i) {
        ExpectSameBone(read.Children[i], written.Children[i]);
    }
}

TEST_F(SkeletonFileWriterTest, SkeletonReadsBackBoneForBone) {
    Bone top = MakeBone(u"Top", 0, 0.0f);
    // In depth-first order the indices run 0, 3, 1, 2, 4, so a reader that numbered the bones
    // itself instead of taking the stored index would fail the comparison.
    Bone root = MakeBone(u"Hüfte", 3, 1.0f); // a Latin-1 name keeps its character
    root.Children.push_back(MakeBone(u"Left", 1, 2.0f));
    root.Children.push_back(MakeBone(u"Right", 2, 3.0f));
    root.Children[1].Children.push_back(MakeBone(u"Hand", 4, 4.0f));
    // push_back copies root, so its children have to be attached before this line.
    top.Children.push_back(root);
    const std::vector<Bone> bones{top};
    ASSERT_TRUE(WriteSkeletonFile(u"Figure\\Body.KXSK", bones));

    Skeleton skeleton(u"Figure\\Body.KXSK", nullptr);
    ASSERT_EQ(skeleton.Bones.size(), 1u);
    ExpectSameBone(skeleton.Bones[0], top);
    // The root bone is Top's child, not the top-level bone itself.
    ASSERT_NE(skeleton.RootBone, nullptr);
    EXPECT_EQ(skeleton.RootBone->Name, u"Hüfte");
    EXPECT_EQ(skeleton.BoneMatrices.count, 5u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SkeletonFileWriterTest, AnimationReadsBackKeyForKey) {
    Animation written;
    written.Length = 1.25f;
    written.ChannelNames.SetCount(2);
    written.ChannelNames.data[0] = u"Root";
    written.ChannelNames.data[1] = u"Arm";
    written.Frames.SetCount(3);
    const float durations[3] = {0.5f, 0.75f, 0.0f};
    for (std::uint32_t f = 0; f < 3; ++f) {
        AnimationFrame& frame = written.Frames.data[f];
        frame.duration = durations[f];
        frame.keys.SetCount(f == 2 ? 1 : 2); // the last frame is short of a key
        for (std::uint32_t c = 0; c < frame.keys.count; ++c) {
            frame.keys.data[c].position = {static_cast<float>(f), static_cast<float>(c), -1.0f};
            // Frame 0 channel 1 and frame 1 channel 0 share the angle 0.1; their positions, (0, 1,
            // -1) and (1, 0, -1), tell them apart.
            frame.keys.data[c].rotation =
                Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.1f * static_cast<float>(f + c));
        }
    }
    ASSERT_TRUE(WriteAnimationFile(u"Figure\\Wave.KXA", written));

    Animation read(u"Figure\\Wave.KXA", true);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(read.GetLength(), 1.25f);
    ASSERT_EQ(read.ChannelNames.count, 2u);
    EXPECT_EQ(read.ChannelNames.data[1], u"Arm");
    ASSERT_EQ(read.Frames.count, 3u);
    for (std::uint32_t f = 0; f < 3; ++f) {
        const AnimationFrame& frame = read.Frames.data[f];
        EXPECT_EQ(frame.duration, durations[f]);
        // The short last frame reads back with a key for each channel as well: the one it lacked,
        // frame 2 channel 1, comes back as a default AnimationKey.
        ASSERT_EQ(frame.keys.count, 2u);
        for (std::uint32_t c = 0; c < 2; ++c) {
            const AnimationKey expected =
                c < written.Frames.data[f].keys.count ? written.Frames.data[f].keys.data[c] : AnimationKey();
            const AnimationKey& key = frame.keys.data[c];
            EXPECT_EQ(key.position.x, expected.position.x);
            EXPECT_EQ(key.position.y, expected.position.y);
            EXPECT_EQ(key.position.z, expected.position.z);
            EXPECT_EQ(key.rotation.x, expected.rotation.x);
            EXPECT_EQ(key.rotation.y, expected.rotation.y);
            EXPECT_EQ(key.rotation.z, expected.rotation.z);
            EXPECT_EQ(key.rotation.w, expected.rotation.w);
        }
    }

    // An empty animation writes a file that reads back empty without a word.
    ASSERT_TRUE(WriteAnimationFile(u"Figure\\Empty.KXA", Animation()));
    Animation empty(u"Figure\\Empty.KXA", true);
    EXPECT_EQ(empty.Frames.count, 0u);
    EXPECT_EQ(empty.ChannelNames.count, 0u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SkeletonFileWriterTest, AFileThatCannotBeWrittenIsFalseAndLogged) {
    // With a plain file of that name in place, the folder that both paths need cannot exist, so
    // the writes fail whatever their content.
    folder.Write("Blocked", "a file where a folder should be");
    EXPECT_FALSE(WriteSkeletonFile(u"Blocked\\Body.KXSK", {}));
    EXPECT_FALSE(WriteAnimationFile(u"Blocked\\Walk.KXA", Animation()));
    EXPECT_FALSE(log.lines.empty());
}

} // namespace
