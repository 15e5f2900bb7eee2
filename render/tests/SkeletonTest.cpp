// Skeleton files, animation files and key sampling, playback with blending, loops and root motion, and
// the upload of the bone matrices to a Model (on the Direct3D 9 stand-in's recording wrapper) or a
// SoftMesh.

#include "render/Skeleton.h"

#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "render/Animation.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/SkeletonFileWriter.h"
#include "render/SoftMesh.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/ShaderTestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// A bone as the tests spell it in nested braces. The member order matters, since the initialisers
// are positional: {"B", {}, {}, 1} sets name, head, tail and index, and the rest keep their
// defaults.
struct TestBone {
    std::string name;
    Vec3 head{};
    Vec3 tail{};
    std::uint32_t index = 0;
    std::vector<TestBone> children{};
    Vec3 boxCentre{};
    Vec3 boxExtents{};
};

// Converts the whole subtree by calling itself for each child, in order. Spare is not part of
// TestBone and stays as Bone's constructor leaves it.
Bone MakeBone(const TestBone& test) {
    Bone bone;
    bone.Name = WidenString(test.name.c_str());
    bone.Head = test.head;
    bone.Tail = test.tail;
    bone.Index = test.index;
    bone.BoxCentre = test.boxCentre;
    bone.BoxExtents = test.boxExtents;
    for (const TestBone& child : test.children) {
        bone.Children.push_back(MakeBone(child));
    }
    return bone;
}

// Overwrites the 32-bit word at `offset` (the version of either file kind sits at 7).
void PatchU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    // Lowest byte first: 0x100000 becomes 00 00 10 00. The string must already reach offset + 4,
    // as the bytes are replaced and not appended.
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A skeleton file of revision 4 from the writer; another version word when given.
std::string SkeletonFile(const std::vector<TestBone>& bones, std::uint32_t version = 4) {
    std::vector<Bone> written;
    for (const TestBone& bone : bones) {
        written.push_back(MakeBone(bone));
    }
    std::string bytes = SkeletonFileBytes(written);
    // Only the word changes. With version 3 the body behind it is still laid out as the writer
    // made it, so what the reader refuses is the number.
    PatchU32(bytes, 7, version);
    return bytes;
}

// Revision 1, which the writer never makes: names and child counts only.
void WriteOldBone(kxm::Bytes& b, const TestBone& bone) {
    // A bone comes before its children and its child count before the first of them, so the
    // reading order is depth first.
    b.Str(bone.name);
    b.U32(static_cast<std::uint32_t>(bone.children.size()));
    for (const TestBone& child : bone.children) {
        WriteOldBone(b, child);
    }
}

std::string OldSkeletonFile(const std::vector<TestBone>& bones) {
    kxm::Bytes b;
    // Three tag bytes and one word put the 4 at offset 7, where SkeletonFile patches its version;
    // the 1 follows at offset 11 and the number of top-level bones at 15.
    b.text = "KX2";
    b.U32(0);
    b.U32(4);
    b.U32(1);
    b.U32(static_cast<std::uint32_t>(bones.size()));
    for (const TestBone& bone : bones) {
        WriteOldBone(b, bone);
    }
    return b.text;
}

// keys[c] belongs to channel c of the list given to KeyFormAnimation.
struct TestFrame {
    float duration = 1.0f;
    std::vector<AnimationKey> keys{};
};

// A key-form animation from the writer; another version word when given.
std::string KeyFormAnimation(const std::vector<std::string>& channels, const std::vector<TestFrame>& frames,
                             float length, std::uint32_t version = 0x100000) {
    Animation animation;
    animation.Length = length;
    // Empty lists skip SetCount here and below, so those arrays stay as the constructor made them.
    if (!channels.empty()) {
        animation.ChannelNames.SetCount(static_cast<std::uint32_t>(channels.size()));
    }
    for (std::size_t c = 0; c < channels.size(); ++c) {
        animation.ChannelNames.data[c] = WidenString(channels[c].c_str());
    }
    if (!frames.empty()) {
        animation.Frames.SetCount(static_cast<std::uint32_t>(frames.size()));
    }
    for (std::size_t f = 0; f < frames.size(); ++f) {
        AnimationFrame& frame = animation.Frames.data[f];
        frame.duration = frames[f].duration;
        if (!frames[f].keys.empty()) {
            // The key count comes from the frame and not from the channel list, so a test that
            // wants complete frames has to give one key per channel.
            frame.keys.SetCount(static_cast<std::uint32_t>(frames[f].keys.size()));
        }
        for (std::size_t k = 0; k < frames[f].keys.size(); ++k) {
            frame.keys.data[k] = frames[f].keys[k];
        }
    }
    std::string bytes = AnimationFileBytes(animation);
    PatchU32(bytes, 7, version);
    return bytes;
}

// The rotation is the identity, so the position alone decides what a pose built from these keys
// looks like.
AnimationKey KeyAt(float x, float y = 0.0f, float z = 0.0f) {
    return {{x, y, z}, {0.0f, 0.0f, 0.0f, 1.0f}};
}

void ExpectNear(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// Matrices keep their translation in row 3, so a transposed matrix has it in column 3 instead; the
// upload tests below rely on that difference.
Vec3 Translation(const Matrix44& m) {
    return {m.At(3, 0), m.At(3, 1), m.At(3, 2)};
}

// A scope that takes the bone variables; it draws nothing.
class Owner : public ModelInstance {
public:
    void Draw(const Matrix44&, std::uint32_t, std::uint32_t) override {}
    void DrawPass(const Matrix44&, std::uint32_t, std::uint32_t, ShaderInstance*) override {}
    std::uint32_t GetPassMask(std::uint32_t) override { return 0; }
};

// files has to be given a file before the Skeleton that names it is constructed, because the
// constructor does the loading.
class SkeletonFileTest : public testing::Test {
protected:
    kxm::MemoryFiles files;
    LogCapture log;
};

TEST_F(SkeletonFileTest, OldRevisionsNumberTheBonesInReadingOrder) {
    // A has the child B and C stands beside A, so reading order is A, B, C and the indices become
    // 0, 1, 2.
    files.Add("Old.KXSK", OldSkeletonFile({{"A", {}, {}, 0, {{"B"}}}, {"C"}}));
    Skeleton skeleton(u"Old.KXSK", nullptr);
    ASSERT_EQ(skeleton.Bones.size(), 2u);
    EXPECT_EQ(skeleton.Bones[0].Index, 0u);
    EXPECT_EQ(skeleton.Bones[0].Children[0].Index, 1u);
    EXPECT_EQ(skeleton.Bones[1].Index, 2u);
    // The count includes the bone itself: A and its child B.
    EXPECT_EQ(CountBones(skeleton.Bones[0]), 2u);
    ASSERT_EQ(skeleton.BoneMatrices.count, 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Before any update the matrices are the identity, compared bit for bit, so a bone that
        // never gets animated leaves its vertices in place.
        EXPECT_EQ(std::memcmp(&skeleton.BoneMatrices.data[i], &MATRIX44_IDENTITY, sizeof(Matrix44)), 0);
    }
    EXPECT_EQ(skeleton.RootBone, nullptr); // C, the last top-level bone, has no child
    EXPECT_EQ(skeleton.RootMotionEnabled, 1);
    // Counted rather than just looked for: the message is expected three times from this file of
    // three bones.
    int updates = 0;
    for (const WString& line : log.lines) {
        updates += line.find(u"Update your AM exporter") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(updates, 3);
    // No owner: nothing registered.
    EXPECT_EQ(skeleton.BoneVariables[0], 0u);
}

TEST_F(SkeletonFileTest, FindBoneSearchesFromTheRootBoneOnly) {
    // Root's subtree holds indices 1 to 3 below Top's 0, so the four bones use each index from 0
    // to 3 once.
    TestBone root{"Root", {0, 1, 0}, {0, 2, 0}, 1, {{"Left", {}, {}, 2}, {"Right", {}, {}, 3}}};
    files.Add("Body.KXSK", SkeletonFile({{"Top", {}, {0, 1, 0}, 0, {root}}}));
    Owner owner;
    Skeleton skeleton(u"Body.KXSK", &owner);
    ASSERT_NE(skeleton.RootBone, nullptr);
    EXPECT_EQ(skeleton.RootBone->Name, u"Root");
    // The comparison ignores case, and the search includes the root bone itself as well as its
    // children.
    EXPECT_EQ(skeleton.FindBone(u"rOOT"), skeleton.RootBone);
    EXPECT_EQ(skeleton.FindBone(u"left"), &skeleton.RootBone->Children[0]);
    EXPECT_EQ(skeleton.FindBone(u"RIGHT"), &skeleton.RootBone->Children[1]);
    // Top is in the file, but it lies above the root bone, where the search does not go.
    EXPECT_EQ(skeleton.FindBone(u"Top"), nullptr);
    // Root's head and Top's tail are both (0, 1, 0), so nothing separates the bone from its
    // parent.
    ExpectNear(skeleton.RootBone->ParentOffset, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(ShaderVarSet::GetVariableName(skeleton.BoneVariables[0]), u"WorldArray");
    EXPECT_EQ(ShaderVarSet::GetVariableName(skeleton.BoneVariables[99]), u"WorldArray[99]");
    // The owner gets 100 variables although the file has four bones. The first is named without a
    // subscript and the last carries [99].
    EXPECT_EQ(owner.variables.size(), 100u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SkeletonFileTest, BadFilesLeaveAnEmptySkeleton) {
    // One bone more than the 100 bone variables that a skeleton registers with its owner.
    std::vector<TestBone> many(101);
    for (std::uint32_t i = 0; i < many.size(); ++i) {
        // Distinct indices, so that the file is not refused for a repeated index.
        many[i].index = i;
    }
    const std::string good = SkeletonFile({{"A", {}, {}, 0, {{"B", {}, {}, 1}}}});
    // Each row breaks one thing. Index.KXSK gives two bones the indices 0 and 2, where 2 is out of
    // range; Twice.KXSK uses 1 for both. The version row expects a message of its own, "is not a
    // skeleton", while the others expect "is not a valid skeleton".
    const struct {
        const char* name;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"Short.KXSK", "KX2abcdef", "Short.KXSK is not a valid skeleton"},
        {"Tag.KXSK", "KX3" + good.substr(3), "Tag.KXSK is not a valid skeleton"},
        {"Version.KXSK", SkeletonFile({{"A"}}, 3), "Version.KXSK is not a skeleton"},
        {"Many.KXSK", SkeletonFile(many), "Many.KXSK is not a valid skeleton"},
        {"Index.KXSK", SkeletonFile({{"A", {}, {}, 0, {{"B", {}, {}, 2}}}}),
         "Index.KXSK is not a valid skeleton"},
        {"Twice.KXSK", SkeletonFile({{"A", {}, {}, 1, {{"B", {}, {}, 1}}}}),
         "Twice.KXSK is not a valid skeleton"},
        {"Cut.KXSK", good.substr(0, good.size() - 10), "Cut.KXSK is not a valid skeleton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.Add(c.name, c.bytes);
        // Cleared for each case, so that a line left by the case before cannot satisfy the check.
        log.lines.clear();
        Skeleton skeleton(WidenString(c.name), nullptr);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_TRUE(skeleton.Bones.empty());
        EXPECT_EQ(skeleton.BoneMatrices.count, 0u);
        EXPECT_EQ(skeleton.RootBone, nullptr);
        EXPECT_EQ(skeleton.FindBone(u"A"), nullptr);
        skeleton.Update(0.1f); // still usable
    }
    // Checked once after the loop, for the truncated files above all: the reader has to notice the
    // end before it asks for bytes beyond it.
    EXPECT_FALSE(files.readPastEnd);
}

TEST(BoneGeometryTest, FrameAndPivot) {
    Bone bone;
    bone.Head = {0.0f, 0.0f, 0.0f};
    bone.Tail = {0.0f, 2.0f, 0.0f};
    bone.BoxCentre = {1.0f, 0.0f, 0.0f};
    // Straight up: the cross product with the world up axis is zero, so right = (0, 0, 1).
    const Matrix44 frame = BoneFrame(bone);
    // Row 0 of the frame is the right vector, so these two values are its x and z.
    EXPECT_EQ(frame.At(0, 0), 0.0f);
    EXPECT_EQ(frame.At(0, 2), 1.0f);
    // The frame sits at the bone's head, here the origin; its midpoint would have been (0, 1, 0).
    ExpectNear(Translation(frame), 0.0f, 0.0f, 0.0f);
    // No box: the midpoint, whatever the box centre.
    ExpectNear(BonePivot(bone), 0.0f, 1.0f, 0.0f);
    bone.BoxExtents = {0.5f, 0.5f, 0.5f};
    // With extents set, the pivot is the box centre turned into the bone's frame. The head is at
    // the origin, so the turned vector alone is the expected result, with no offset to add.
    ExpectNear(BonePivot(bone), Matrix44TransformNormal(frame, bone.BoxCentre).x,
               Matrix44TransformNormal(frame, bone.BoxCentre).y,
               Matrix44TransformNormal(frame, bone.BoxCentre).z);
}

class AnimationFileTest : public testing::Test {
protected:
    kxm::MemoryFiles files;
    LogCapture log;
};

TEST_F(AnimationFileTest, BothFormsAndAnyExtension) {
    files.Add("Walk.KXA",
              KeyFormAnimation({"Root", "arm"}, {{0.5f, {KeyAt(1), KeyAt(2)}}, {0.5f, {KeyAt(3), KeyAt(4)}}},
                               7.0f));
    // The extension in the name does not count: Walk.xyz loads Walk.KXA.
    Animation walk(u"Walk.xyz", true);
    // The key form stores its length, and the stored value wins: the two frames last only 0.5 +
    // 0.5 = 1 second.
    EXPECT_EQ(walk.GetLength(), 7.0f);
    ASSERT_EQ(walk.ChannelNames.count, 2u);
    ASSERT_EQ(walk.Frames.count, 2u);
    // Keys are stored frame by frame, so the second frame's first key is Root's, at x = 3.
    EXPECT_EQ(walk.Frames.data[1].keys.data[0].position.x, 3.0f);
    Bone arm;
    arm.Name = u"ARM";
    // Channels are matched to a bone by name without regard to case; the result is the channel's
    // position in the list, or -1 when there is none.
    EXPECT_EQ(walk.FindChannel(arm), 1);
    arm.Name = u"Leg";
    EXPECT_EQ(walk.FindChannel(arm), -1);

    // Matrix form: rotations from the matrices, positions from their fourth rows, length the sum.
    kxm::Bytes b;
    b.text = "KX2";
    // Here 0x100000 directly follows the tag, at offset 3, while the key form has it at offset 7.
    // The channel count, the names and the frame count come next, then for each frame its duration
    // and one matrix per channel.
    b.U32(0x100000);
    b.U32(1);
    b.Str("Root");
    b.U32(3);
    const Quat turn = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.5f);
    for (float duration : {0.1f, 0.2f, 0.3f}) {
        b.F32(duration);
        Matrix44 m = QuatToMatrix44(turn);
        // The duration doubles as the x position, so each frame's key can be told from the others.
        m.At(3, 0) = duration;
        b.Raw(m.m, 64);
    }
    files.Add("Turn.KXA", b.text);
    Animation turning(u"Turn.KXA", false);
    // No length is written in this form; it is 0.1 + 0.2 + 0.3.
    EXPECT_NEAR(turning.GetLength(), 0.6f, 1e-6f);
    ASSERT_EQ(turning.Frames.count, 3u);
    EXPECT_NEAR(turning.Frames.data[2].keys.data[0].position.x, 0.3f, 1e-6f);
    // The rotation went through a matrix and back, so it is compared with a tolerance and not
    // exactly.
    EXPECT_NEAR(turning.Frames.data[2].keys.data[0].rotation.y, turn.y, 1e-5f);
    EXPECT_NEAR(turning.Frames.data[2].keys.data[0].rotation.w, turn.w, 1e-5f);
    EXPECT_TRUE(log.lines.empty());

    Animation missing(u"None.KXA", true); // silently empty
    EXPECT_EQ(missing.Frames.count, 0u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(AnimationFileTest, RefusedFilesStayEmpty) {
    const std::string good = KeyFormAnimation({"A"}, {{1.0f, {KeyAt(0)}}}, 1.0f);
    // A NaN compares false with everything, so a test for a duration below zero would let it
    // through; it needs its own case.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Short.KXA and Quiet.KXA hold the same bytes: for a file this short the flag decides whether
    // a line is logged. The other rows pass false and still expect their line.
    const struct {
        const char* name;
        std::string bytes;
        bool logFlag;
        const char* line; // null: nothing logged
    } cases[] = {
        {"Short.KXA", "KX2abc", true, "Failed loading animation Short.KXA"},
        {"Quiet.KXA", "KX2abc", false, nullptr},
        {"Tag.KXA", "KXA" + good.substr(3), false, "Tag.KXA is NOT a KXA File"},
        {"Version.KXA", KeyFormAnimation({"A"}, {{1.0f, {KeyAt(0)}}}, 1.0f, 0x200000), false,
         "Version.KXA is NOT a KXA File"},
        {"Cut.KXA", good.substr(0, good.size() - 4), false, "Cut.KXA is NOT a KXA File"},
        {"Negative.KXA", KeyFormAnimation({"A"}, {{-1.0f, {KeyAt(0)}}}, 1.0f), false,
         "Negative.KXA is NOT a KXA File"},
        {"NaN.KXA", KeyFormAnimation({"A"}, {{nan, {KeyAt(0)}}}, 1.0f), false, "NaN.KXA is NOT a KXA File"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.Add(c.name, c.bytes);
        log.lines.clear();
        Animation animation(WidenString(c.name), c.logFlag);
        EXPECT_EQ(animation.Frames.count, 0u);
        EXPECT_EQ(animation.ChannelNames.count, 0u);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Contains(c.line));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    EXPECT_FALSE(files.readPastEnd);
}

TEST_F(AnimationFileTest, SamplingInterpolatesTowardsTheNextFrame) {
    files.Add("Three.KXA",
              KeyFormAnimation({"A"}, {{1.0f, {KeyAt(0)}}, {2.0f, {KeyAt(10)}}, {0.0f, {KeyAt(20)}}}, 3.0f));
    Animation animation(u"Three.KXA", false);
    // Time is divided by the frame's duration and limited to 1, then used to blend towards the
    // next key. Frame 1 lasts 2 seconds, so time 1 gives 10 + 0.5 * (20 - 10) = 15, and time 9
    // stops at 20. With loop set, the frame after the last is frame 0, which gives x = 0.
    const struct {
        std::uint32_t frame;
        float time;
        bool loop;
        float x;
    } cases[] = {
        {0, 0.5f, false, 5.0f},  {1, 1.0f, false, 15.0f},
        {1, 9.0f, false, 20.0f}, // t past the frame: the next key
        {2, 0.0f, false, 20.0f}, // the last frame holds
        {2, 0.0f, true, 0.0f},   // duration 0: the next key
        {1, 1.0f, true, 15.0f},
    };
    for (const auto& c : cases) {
        Vec3 position;
        Quat rotation;
        animation.SampleKey(0, c.frame, c.time, position, rotation, c.loop);
        EXPECT_NEAR(position.x, c.x, 1e-5f) << c.frame << " " << c.time << " " << c.loop;
        EXPECT_NEAR(rotation.w, 1.0f, 1e-6f);
    }
    Vec3 first;
    Vec3 last;
    // Yields the channel's positions in the first and the last frame.
    animation.ChannelEnds(0, first, last);
    EXPECT_EQ(first.x, 0.0f);
    EXPECT_EQ(last.x, 20.0f);
}

// One top-level bone "Top" (0,0,0)-(0,1,0) with the root bone "Root" (0,1,0)-(0,2,0), whose child is
// "Arm" (0,2,0)-(0,3,0).
class PlaybackTest : public testing::Test {
protected:
    void SetUp() override {
        TestBone arm{"Arm", {0, 2, 0}, {0, 3, 0}, 2};
        TestBone root{"Root", {0, 1, 0}, {0, 2, 0}, 1, {arm}};
        // The file must be in place before the skeleton is made on the next line.
        files.Add("Body.KXSK", SkeletonFile({{"Top", {}, {0, 1, 0}, 0, {root}}}));
        skeleton = std::make_unique<Skeleton>(u"Body.KXSK", nullptr);
        // The tests index BoneMatrices directly, 1 for Root and 2 for Arm; a fatal failure in
        // SetUp keeps their bodies from running.
        ASSERT_EQ(skeleton->BoneMatrices.count, 3u);
    }

    // Frames of one second moving the channel along x (the arm) or z (the root).
    std::unique_ptr<Animation> Make(const char* name, const char* channel, std::vector<float> xs,
                                    float duration = 1.0f) {
        std::vector<TestFrame> frames;
        for (float x : xs) {
            // Each frame has the one key of the one channel. Root moves along z and other channels
            // along x, so root motion cannot be confused with the arm's movement.
            frames.push_back({duration, {std::string(channel) == "Root" ? KeyAt(0, 0, x) : KeyAt(x)}});
        }
        files.Add(name, KeyFormAnimation({channel}, frames, 3.0f));
        auto animation = std::make_unique<Animation>(WidenString(name), true);
        // Registering comes with making, because the skeleton refuses to play an animation it was
        // not given first. The caller owns the returned object.
        skeleton->AddAnimation(animation.get());
        return animation;
    }

    // The arm's skinning translation.
    Vec3 Arm() const { return Translation(skeleton->BoneMatrices.data[2]); }

    // Declared before the skeleton, so it is destroyed after it.
    kxm::MemoryFiles files;
    std::unique_ptr<Skeleton> skeleton;
};

TEST_F(PlaybackTest, LoopsAsATable) {
    // Five updates of 0.5 s make 2.5 s over frames of 1 s. Looping for ever, the arm reaches x = 2
    // at 2 s as the target of frame 1, then frame 0 starts again and gives 0.5: the last frame is
    // only blended towards, and one pass is done.
    const struct {
        std::uint32_t loops;
        std::uint32_t frame;
        float passes;
        float armX[5]; // after each update of 0.5 s
    } cases[] = {
        {AnimationTrack::LOOP_FOREVER, 0, 1.0f, {0.5f, 1.0f, 1.5f, 2.0f, 0.5f}}, // cycles frames 0 and 1
        {1, 2, 0.0f, {0.5f, 1.0f, 1.5f, 2.0f, 2.0f}},                            // rests on the last frame
        {0, 0, 0.0f, {0.5f, 1.0f, 1.0f, 1.0f, 1.0f}}, // frame 0 towards 1, then holds
    };
    const auto walk = Make("Walk.KXA", "Arm", {0.0f, 1.0f, 2.0f});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loops);
        // Clears the track of the previous case, which would otherwise still be in the list.
        skeleton->StopAllAnimations();
        skeleton->PlayAnimation(walk.get(), 0.0f, c.loops, 0.0f, 1.0f);
        ASSERT_EQ(skeleton->Tracks.size(), 1u);
        for (float x : c.armX) {
            skeleton->Update(0.5f);
            ExpectNear(Arm(), x, 0.0f, 0.0f);
        }
        EXPECT_EQ(skeleton->Tracks[0]->Frame, c.frame);
        EXPECT_EQ(skeleton->Tracks[0]->PassesDone, c.passes);
        EXPECT_EQ(skeleton->Tracks.size(), 1u); // a finished track stays
    }
}

TEST_F(PlaybackTest, BlendInWithOverrideDropsTheOlderTracks) {
    const auto stand = Make("Stand.KXA", "Arm", {0.0f, 0.0f});
    const auto wave = Make("Wave.KXA", "Arm", {2.0f, 2.0f});
    skeleton->PlayAnimation(stand.get(), 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
    // Blends in over 0.5 s. After 0.25 s the blend is 0.5 and the arm stands halfway between 0 and
    // 2, at 1; after 0.5 s the blend is complete and the older track goes.
    skeleton->PlayAnimation(wave.get(), 0.0f, AnimationTrack::LOOP_FOREVER, 0.5f, 1.0f);
    skeleton->Update(0.25f);
    ASSERT_EQ(skeleton->Tracks.size(), 2u);
    EXPECT_EQ(skeleton->Tracks[1]->Blend, 0.5f);
    ExpectNear(Arm(), 1.0f, 0.0f, 0.0f);
    skeleton->Update(0.25f);
    ASSERT_EQ(skeleton->Tracks.size(), 1u); // the owned older track is freed (the leak check sees it)
    EXPECT_EQ(skeleton->LastTrackAnimation(), wave.get());
    ExpectNear(Arm(), 2.0f, 0.0f, 0.0f);
    EXPECT_EQ(skeleton->LastTrackTime(), 0.5f);
}

TEST_F(PlaybackTest, HalfWeightBlendsAndNeverOverrides) {
    const auto stand = Make("Stand.KXA", "Arm", {0.0f, 0.0f});
    const auto wave = Make("Wave.KXA", "Arm", {2.0f, 2.0f});
    DynArray<AnimationTrack> records;
    records.SetCount(2);
    records.data[0] = AnimationTrack(stand.get());
    records.data[1] = AnimationTrack(wave.get());
    // Half weight keeps this track from ever covering the first, so both stay and the arm settles
    // at 0.5 * 2 = 1.
    records.data[1].Weight = 0.5f;
    records.data[0].Loops = AnimationTrack::LOOP_FOREVER;
    records.data[1].Loops = AnimationTrack::LOOP_FOREVER;
    skeleton->PlayAnimations(records);
    // One second in four steps, with no blend-in set here, to show that time alone does not remove
    // the older track.
    for (int i = 0; i < 4; ++i) {
        skeleton->Update(0.25f);
    }
    ASSERT_EQ(skeleton->Tracks.size(), 2u);
    // The skeleton plays the caller's records in place and keeps their addresses, so records must
    // neither move nor be destroyed while they play.
    EXPECT_EQ(skeleton->Tracks[1], &records.data[1]);
    ExpectNear(Arm(), 1.0f, 0.0f, 0.0f);
    skeleton->StopAllAnimations(); // the records are the caller's
    EXPECT_TRUE(skeleton->Tracks.empty());
}

TEST_F(PlaybackTest, RootMotionLeavesThePoseAndCrossesTheLoopSeam) {
    const auto walk = Make("Walk.KXA", "Root", {0.0f, 1.0f, 2.0f});
    skeleton->PlayAnimation(walk.get(), 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
    ASSERT_EQ(skeleton->Tracks.size(), 1u);
    // The root's movement over one pass, last key minus first: z = 2 - 0.
    ExpectNear(skeleton->Tracks[0]->RootDelta, 0.0f, 0.0f, 2.0f);
    // Three seconds with a pass of two, so the fifth update crosses the seam. The root's key goes
    // from z = 2 back to 0.5, and adding RootDelta gives 0.5 - 2 + 2 = 0.5, the same step as the
    // others.
    for (int i = 0; i < 6; ++i) {
        skeleton->Update(0.5f);
        ExpectNear(skeleton->TakeRootMotion(), 0.0f, 0.0f, 0.5f);
        // The movement is handed out through TakeRootMotion and taken out of the pose, so Root's
        // own matrix does not travel.
        ExpectNear(Translation(skeleton->BoneMatrices.data[1]), 0.0f, 0.0f, 0.0f);
    }
    EXPECT_EQ(skeleton->Tracks[0]->PassesDone, 1.0f);
}

TEST_F(PlaybackTest, RefusalsAndAnUpdateWithoutTracks) {
    Matrix44 marked = MATRIX44_IDENTITY;
    marked.At(3, 0) = 7.0f;
    // A marker that an update would overwrite if it rebuilt the matrices; without tracks it has to
    // survive.
    skeleton->BoneMatrices.data[0] = marked;
    skeleton->Update(1.0f);
    EXPECT_EQ(skeleton->BoneMatrices.data[0].At(3, 0), 7.0f);

    const auto once = Make("Once.KXA", "Arm", {1.0f});
    Animation unregistered;
    Animation noFrames;
    // One channel but no frames, so the missing frames are what gets it refused.
    noFrames.ChannelNames.SetCount(1);
    skeleton->AddAnimation(&noFrames);
    skeleton->PlayAnimation(&unregistered, 0.0f, 0, 0.0f, 1.0f);
    skeleton->PlayAnimation(&noFrames, 0.0f, 0, 0.0f, 1.0f);
    skeleton->PlayAnimation(once.get(), 0.0f, 1, 0.0f, 1.0f); // looping needs two frames
    EXPECT_TRUE(skeleton->Tracks.empty());
    EXPECT_EQ(skeleton->LastTrackAnimation(), nullptr);
    EXPECT_EQ(skeleton->LastTrackTime(), 0.0f);
    // The same animation that was refused with one loop is accepted with none, since holding a
    // frame needs no second one.
    skeleton->PlayAnimation(once.get(), 0.0f, 0, 0.0f, 1.0f); // held on its one frame
    EXPECT_EQ(skeleton->Tracks.size(), 1u);

    // Frames that all last 0: the track holds its frame instead of looping for ever.
    const auto still = Make("Still.KXA", "Arm", {3.0f, 4.0f, 5.0f}, 0.0f);
    skeleton->PlayAnimation(still.get(), 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
    skeleton->Update(0.5f);
    EXPECT_EQ(skeleton->Tracks.back()->Frame, 0u);
    // The track stays on frame 0, but a frame of duration 0 samples as the key after it, so the
    // arm is at 4 and not 3.
    ExpectNear(Arm(), 4.0f, 0.0f, 0.0f);
}

TEST_F(PlaybackTest, FramesThatCannotAdvanceTheTimeEndEachUpdate) {
    // Frames too short to take anything off the frame time, or a step too large for any frame: each
    // update returns, a looping track still on a frame of its animation.
    const float inf = std::numeric_limits<float>::infinity();
    // A float cannot register such small steps: 1 - 1e-9 is still 1, 1e10 - 0.1 is still 1e10, and
    // infinity less anything finite stays infinite. A loop that only subtracted durations until
    // the time ran out would not end. Speed multiplies the seconds, so 1e30 and infinity there
    // have the same effect.
    const struct {
        float duration;
        float speed;
        float seconds;
    } cases[] = {
        {1e-9f, 1.0f, 1.0f}, {1e-12f, 1.0f, 0.016f}, {1e-30f, 1.0f, 1.0f}, {0.1f, 1.0f, 1e10f},
        {0.1f, 1e30f, 1.0f}, {1.0f, 1.0f, inf},      {1e-9f, inf, 1.0f},
    };
    std::vector<std::unique_ptr<Animation>> animations; // the skeleton keeps every one registered
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << " " << c.speed << " " << c.seconds);
        animations.push_back(Make("Brief.KXA", "Arm", {0.0f, 1.0f, 2.0f}, c.duration));
        const Animation* brief = animations.back().get();
        // Confirms that such tiny durations are accepted by the reader, so that the updates really
        // have frames to step through.
        ASSERT_EQ(brief->Frames.count, 3u);
        skeleton->PlayAnimation(animations.back().get(), 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, c.speed);
        ASSERT_EQ(skeleton->Tracks.size(), 1u);
        for (int i = 0; i < 3; ++i) {
            skeleton->Update(c.seconds);
        }
        // A looping track on three frames only ever rests on frame 0 or 1.
        EXPECT_LT(skeleton->Tracks[0]->Frame, 2u);
        skeleton->StopAllAnimations();
    }
}

// Drawing: a Model on the recording wrapper takes the bone matrices transposed; a SoftMesh as they are.
class SkinUploadTest : public ShaderFixture {
protected:
    void SetUp() override {
        // The base goes first because it provides the video object, the shader writer and the
        // folder used below.
        ShaderFixture::SetUp();
        savedVideo = Engine.video;
        // Engine is global, so the old pointer is kept and put back in TearDown, before the base
        // takes its own objects down.
        Engine.video = video.get();
        WritePlainShader("Skin.KXS");
        folder.Write("Figure.KXM", kxm::BoxFile("Skin.KXS").Write());
        folder.Write("Body.KXSK", SkeletonFile({{"Top", {}, {0, 1, 0}, 0}}));
    }
    void TearDown() override {
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }

    // Returns a copy of the matrix that the owner now holds in the first bone variable,
    // WorldArray. The skeleton must have been made with this owner, as FindVariable's result is
    // used unchecked.
    static Matrix44 Uploaded(ModelInstance& owner, const Skeleton& skeleton) {
        return *static_cast<const Matrix44*>(owner.FindVariable(skeleton.BoneVariables[0])->Value());
    }

    EngineVideo* savedVideo = nullptr;
};

TEST_F(SkinUploadTest, AModelTakesTransposedMatricesAndDraws) {
    Model model(u"Figure.KXM");
    Skeleton skeleton(u"Body.KXSK", &model);
    // Bone and world each move along a different axis, x by 1 and y by 2, so the uploaded matrix
    // shows whether both were applied.
    skeleton.BoneMatrices.data[0].At(3, 0) = 1.0f;
    Matrix44 world = MATRIX44_IDENTITY;
    world.At(3, 1) = 2.0f;
    log.clear();
    // The return value is the owner's pass mask, whether or not the requested pass is in it; pass
    // 4 is bit 16, while the model has only bit 8.
    EXPECT_EQ(skeleton.DrawSkinnedMesh(world, 4, 0), 1u << 3); // not in the mask: nothing
    EXPECT_TRUE(Calls("DrawIndexedPrimitive(").empty());
    EXPECT_EQ(skeleton.DrawSkinnedMesh(world, 3, 0), 1u << 3);
    const Matrix44 uploaded = Uploaded(model, skeleton);
    // The product has its translation (1, 2, 0) in row 3; transposed, it stands in column 3, and
    // the 0 at (3, 0) shows that row 3 no longer holds it.
    EXPECT_EQ(uploaded.At(0, 3), 1.0f);
    EXPECT_EQ(uploaded.At(1, 3), 2.0f);
    EXPECT_EQ(uploaded.At(3, 0), 0.0f);
    EXPECT_EQ(Calls("DrawIndexedPrimitive(").size(), 1u);
}

TEST_F(SkinUploadTest, ASoftMeshTakesThemAsTheyAreAndDrawsNothing) {
    kxm::File file = kxm::BoxFile("Skin.KXS");
    file.sets[0].streams[0] = {0, 36, ""};
    folder.Write("Soft.KXM", file.Write());
    SoftMesh soft(u"Soft.KXM");
    ASSERT_EQ(soft.data->meshes.count, 1u);
    Skeleton skeleton(u"Body.KXSK", &soft);
    skeleton.BoneMatrices.data[0].At(3, 0) = 1.0f;
    log.clear();
    EXPECT_EQ(skeleton.DrawSkinnedMesh(MATRIX44_IDENTITY, 3, 0), 0u); // its pass mask is 0: no upload
    // Set by hand so that pass 3 counts as present and the upload goes ahead.
    soft.passMask = 1u << 3;
    EXPECT_EQ(skeleton.DrawSkinnedMesh(MATRIX44_IDENTITY, 3, 0), 1u << 3);
    const Matrix44 uploaded = Uploaded(soft, skeleton);
    // The opposite of the Model test: the translation is still in row 3 and column 3 is empty.
    EXPECT_EQ(uploaded.At(3, 0), 1.0f);
    EXPECT_EQ(uploaded.At(0, 3), 0.0f);
    EXPECT_TRUE(Calls("DrawIndexedPrimitive(").empty());
}

} // namespace
