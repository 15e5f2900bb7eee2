// The demo figure: the pedestrian kind the content builder wrote loads with the engine's readers with
// nothing missing, its limbs stay joined in every pose, and the poses face the way their names say.

#include "data/builder/FigureBuilder.h"

#include "core/Format.h"
#include "core/audio/WaveStream.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "data/builder/tests/BuiltContent.h"
#include "platform/win32/CodePage.h"
#include "render/Animation.h"
#include "render/Model.h"
#include "render/Skeleton.h"
#include "render/SkeletonFileWriter.h"
#include "render/SoftMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

void CollectNames(const Bone& bone, std::vector<WString>& names) {
    names.push_back(bone.Name);
    for (const Bone& child : bone.Children) {
        CollectNames(child, names);
    }
}

TEST(FigureContentTest, TheWalkerLoadsWithNothingMissing) {
    BuiltContent content;
    LogCapture log;
    const WString folder = u"Pedestrians\\Walker\\";

    Skeleton skeleton(folder + u"Body.KXSK", nullptr);
    ASSERT_NE(skeleton.RootBone, nullptr);
    EXPECT_EQ(skeleton.RootBone->Name, u"Pelvis");
    EXPECT_EQ(skeleton.BoneMatrices.count, 16u);
    std::vector<WString> names;
    CollectNames(*skeleton.RootBone, names);
    EXPECT_EQ(names, FigureBoneNames());
    EXPECT_NE(skeleton.FindBone(u"HEAD"), nullptr);

    ASSERT_EQ(PedestrianAnimationNames().size(), 18u);
    for (const WString& name : PedestrianAnimationNames()) {
        SCOPED_TRACE(win32::ToUtf8(name));
        const WString path = Format("%s%s.KXA", folder, name);
        ASSERT_TRUE(FileExists(path));
        Animation animation(path, true);
        EXPECT_GE(animation.Frames.count, 2u);
        EXPECT_GT(animation.GetLength(), 0.0f);
        ASSERT_EQ(animation.ChannelNames.count, 15u);
        for (std::uint32_t c = 0; c < animation.ChannelNames.count; ++c) {
            EXPECT_NE(skeleton.FindBone(animation.ChannelNames.data[c]), nullptr);
        }
    }

    // The mesh reads as a shader-skinned Model and as a processor-skinned SoftMesh, every vertex on a
    // body bone; the figure is 9.55 units tall, its soles 10 units below the origin, where a pedestrian
    // stands.
    Model model(folder + u"Body.KXM");
    ASSERT_EQ(model.nodes.count, 1u);
    EXPECT_NEAR(model.centre.y - model.halfExtents.y, -FIGURE_ORIGIN_PEDESTRIAN, 1e-4f);
    EXPECT_NEAR(model.centre.y + model.halfExtents.y, 9.55f - FIGURE_ORIGIN_PEDESTRIAN, 1e-4f);
    SoftMesh soft(folder + u"Body.KXM");
    auto* data = static_cast<SoftMeshData*>(soft.data);
    ASSERT_EQ(data->softBufferSets.count, 1u);
    ASSERT_EQ(data->softBufferSets.data[0].streams.count, 1u);
    const SoftStream& stream = data->softBufferSets.data[0].streams.data[0];
    EXPECT_EQ(stream.vertexCount, 15u * 24u);
    Vec3 low[16];
    Vec3 high[16];
    std::fill(std::begin(low), std::end(low), Vec3{1e8f, 1e8f, 1e8f});
    std::fill(std::begin(high), std::end(high), Vec3{-1e8f, -1e8f, -1e8f});
    for (std::uint32_t v = 0; v < stream.vertexCount; ++v) {
        SoftVertex vertex;
        std::memcpy(&vertex, stream.vertices.data() + v * sizeof vertex, sizeof vertex);
        ASSERT_GE(vertex.bone, 1);
        ASSERT_LE(vertex.bone, 15);
        Vec3& l = low[vertex.bone];
        Vec3& h = high[vertex.bone];
        l = {std::min(l.x, vertex.position.x), std::min(l.y, vertex.position.y),
             std::min(l.z, vertex.position.z)};
        h = {std::max(h.x, vertex.position.x), std::max(h.y, vertex.position.y),
             std::max(h.z, vertex.position.z)};
    }
    // Each bone's box, kept in the bone's frame for the ragdoll, is the box of the bone's vertices.
    for (const WString& name : FigureBoneNames()) {
        SCOPED_TRACE(win32::ToUtf8(name));
        const Bone* bone = skeleton.FindBone(name);
        const Vec3 centre = Vec3Scale(Vec3Add(low[bone->Index], high[bone->Index]), 0.5f);
        const Vec3 half = Vec3Scale(Vec3Sub(high[bone->Index], low[bone->Index]), 0.5f);
        const Vec3 pivot = BonePivot(*bone);
        const Box box = TransformBox({VEC3_ZERO, bone->BoxExtents}, BoneFrame(*bone));
        for (const auto& [a, b] : {std::pair{pivot, centre}, std::pair{box.halfExtents, half}}) {
            EXPECT_NEAR(a.x, b.x, 1e-4f);
            EXPECT_NEAR(a.y, b.y, 1e-4f);
            EXPECT_NEAR(a.z, b.z, 1e-4f);
        }
    }

    for (const char16_t* sound : {u"Scream1.WAV", u"Die1.WAV", u"Pray1.WAV"}) {
        WaveStream wave(folder + sound);
        EXPECT_GT(wave.Length(), 0.5f) << win32::ToUtf8(sound);
    }
    for (const WString& line : log.lines) {
        ADD_FAILURE() << win32::ToUtf8(line);
    }
}

// A skeleton of the figure in a temp folder, in the characters' frame unless UseFrame says.
class FigurePoseTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        UseFrame({});
    }
    void UseFrame(const FigureFrame& frame) {
        figure = frame;
        ASSERT_TRUE(WriteSkeletonFile(u"Body.KXSK", FigureBones(figure)));
        skeleton = std::make_unique<Skeleton>(u"Body.KXSK", nullptr);
        ASSERT_NE(skeleton->RootBone, nullptr);
        // As the figure's users have it: the characters take the root's motion out; the driver figure
        // and the pedestrians, whose origin lies above the soles, keep it.
        skeleton->RootMotionEnabled = figure.origin == FIGURE_ORIGIN_SOLES ? 1 : 0;
    }

    Vec3 Pivot(const char16_t* name) {
        const Bone* bone = skeleton->FindBone(name);
        return Matrix44TransformCoord(skeleton->BoneMatrices.data[bone->Index], BonePivot(*bone));
    }

    // Every child's head lies where its parent's motion carries it, within `gap`.
    void ExpectJoined(const Bone& parent, float gap) {
        const Matrix44& p = skeleton->BoneMatrices.data[parent.Index];
        for (const Bone& child : parent.Children) {
            const Vec3 byParent = Matrix44TransformCoord(p, child.Head);
            const Vec3 byChild = Matrix44TransformCoord(skeleton->BoneMatrices.data[child.Index], child.Head);
            EXPECT_LE(Vec3::Length(Vec3Sub(byParent, byChild)), gap) << win32::ToUtf8(child.Name);
            ExpectJoined(child, gap);
        }
    }

    std::unique_ptr<Skeleton> skeleton;
    FigureFrame figure;
    std::string Named() const {
        return " origin " + std::to_string(figure.origin) + (figure.turned ? " turned" : "");
    }
};

// The frames the content uses: the characters', the driver figure's and the pedestrians'.
const FigureFrame FRAMES[] = {{}, {FIGURE_ORIGIN_HIP, true}, {FIGURE_ORIGIN_PEDESTRIAN}};

TEST_F(FigurePoseTest, LimbsStayJoinedThroughEveryAnimation) {
    std::vector<WString> names = RiderAnimationNames();
    for (const WString& name : PedestrianAnimationNames()) {
        names.push_back(name);
    }
    for (const FigureFrame& frame : FRAMES) {
        UseFrame(frame);
        for (const WString& name : names) {
            SCOPED_TRACE(win32::ToUtf8(name) + Named());
            Animation animation = MakeFigureAnimation(name, FIGURE_ROOT_MOTION, figure);
            skeleton->AddAnimation(&animation);
            // On every key exactly.
            for (std::uint32_t f = 0; f < animation.Frames.count; ++f) {
                Animation key;
                key.ChannelNames = animation.ChannelNames;
                key.Frames.SetCount(1, &animation.Frames.data[f]);
                skeleton->AddAnimation(&key);
                skeleton->StopAllAnimations();
                skeleton->PlayAnimation(&key, 0.0f, 0, 0.0f, 1.0f);
                skeleton->Update(0.0f);
                ExpectJoined(*skeleton->RootBone, 1e-3f);
            }
            // Between the keys within a millimetre or two.
            skeleton->StopAllAnimations();
            skeleton->PlayAnimation(&animation, 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
            ASSERT_EQ(skeleton->Tracks.size(), 1u);
            for (float t = 0.0f; t <= animation.GetLength(); t += 0.013f) {
                skeleton->Update(0.013f);
                ExpectJoined(*skeleton->RootBone, 0.03f);
            }
            skeleton->StopAllAnimations();
        }
    }
}

TEST_F(FigurePoseTest, WalkAndRunCarryTheRootForwardUnlessInPlace) {
    const struct {
        const char16_t* animation;
        FigureMotion motion;
        float perCycle;
    } cases[] = {
        {u"Walk", FIGURE_ROOT_MOTION, 8.0f},
        {u"Run", FIGURE_ROOT_MOTION, 16.0f},
        {u"Walk", FIGURE_IN_PLACE, 0.0f},
        {u"Stand0", FIGURE_ROOT_MOTION, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(c.animation));
        Animation animation = MakeFigureAnimation(c.animation, c.motion);
        skeleton->StopAllAnimations();
        skeleton->AddAnimation(&animation);
        skeleton->PlayAnimation(&animation, 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
        Vec3 moved;
        // Two cycles in steps that do not divide them.
        const int steps = 37;
        for (int i = 0; i < steps; ++i) {
            skeleton->Update(2.0f * animation.GetLength() / steps);
            moved = Vec3Add(moved, skeleton->TakeRootMotion());
        }
        // The skeleton moves on to the next key one update late: up to a step's way behind.
        EXPECT_NEAR(moved.z, 2.0f * c.perCycle, 2.0f * c.perCycle / steps + 0.01f);
        EXPECT_NEAR(moved.x, 0.0f, 1e-4f);
        // The root's own pose stays at the origin meanwhile.
        const Matrix44& root = skeleton->BoneMatrices.data[skeleton->RootBone->Index];
        EXPECT_NEAR(root.At(3, 2), 0.0f, 1e-4f);
    }
}

TEST_F(FigurePoseTest, PosesFaceTheWayTheirNamesSay) {
    // The figure faces +z, its right hand on +x; turned, -z and -x.
    const struct {
        const char16_t* animation;
        bool atEnd; // the last key, else the first
        const char16_t* bone;
        const char16_t* other; // compared with this bone's pivot, or the rest pose when null
        int axis;              // 0 x, 1 y, 2 z
        float least;           // pivot[axis] - reference[axis] is at least this (at most, when negative)
    } cases[] = {
        {u"Walk", false, u"FootL", u"FootR", 2, 1.0f},      // the left foot ahead
        {u"die_front", true, u"Head", nullptr, 2, 7.0f},    // fallen forward...
        {u"die_front", true, u"Head", nullptr, 1, -7.0f},   // ...and down
        {u"die_back", true, u"Head", nullptr, 2, -7.0f},    // fallen back
        {u"Wave", false, u"HandR", u"Head", 1, 0.5f},       // the hand above the head
        {u"Wave", false, u"HandR", u"Head", 0, 2.0f},       // on the right
        {u"StandShoot", false, u"HandR", nullptr, 2, 3.0f}, // the arm forward
        {u"JumpSteer", false, u"HandR", nullptr, 2, 2.0f},  // the hands on the bars
    };
    for (const FigureFrame& frame : FRAMES) {
        UseFrame(frame);
        for (const auto& c : cases) {
            SCOPED_TRACE(win32::ToUtf8(c.animation) + Named());
            Animation animation = MakeFigureAnimation(c.animation, FIGURE_ROOT_MOTION, figure);
            skeleton->StopAllAnimations();
            skeleton->Update(0.0f);
            const Bone* bone = skeleton->FindBone(c.bone);
            const Vec3 rest = BonePivot(*bone);
            skeleton->AddAnimation(&animation);
            skeleton->PlayAnimation(&animation, c.atEnd ? animation.GetLength() : 0.0f, c.atEnd ? 1 : 0, 0.0f,
                                    1.0f);
            skeleton->Update(0.0f);
            const Vec3 pivot = Pivot(c.bone);
            const Vec3 reference = c.other != nullptr ? Pivot(c.other) : rest;
            const float turn = figure.turned ? -1.0f : 1.0f;
            const float values[3] = {turn * (pivot.x - reference.x), pivot.y - reference.y,
                                     turn * (pivot.z - reference.z)};
            if (c.least < 0.0f) {
                EXPECT_LE(values[c.axis], c.least) << c.axis;
            } else {
                EXPECT_GE(values[c.axis], c.least) << c.axis;
            }
        }
    }
}

} // namespace
