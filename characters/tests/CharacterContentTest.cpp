// The demo characters and the pedestrian kind that the content builder writes load whole: nothing is
// logged missing, every part is there.

#include "characters/CharacterDefinition.h"
#include "characters/pedestrians/PedDefinition.h"
#include "core/Format.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "render/Animation.h"
#include "render/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads the characters and the pedestrian kind from the build's data folder, which the fixture
// mounts as the first file provider for the length of one test. The loading tests start a log
// capture before the load and fail on anything it caught, then check the parts a silent gap could
// leave empty, such as animations without frames. The last test works differently: it reads the
// same file bytes with a simple parser of its own, JointsByLinearSearch, and expects the loader's
// joint list to equal that result field by field.
class CharacterContentTest : public testing::Test {
protected:
    void SetUp() override {
        data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
        FileProviders.insert(FileProviders.begin(), data);
    }
    void TearDown() override {
        // Found by pointer, as its place in the list may have changed, and taken out before the
        // delete so the list does not hold a dead provider.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
        delete data;
    }

    // Turns each captured line into a failure of its own, so the test output names all that went
    // wrong. The capture has to exist before the load it judges.
    static void ExpectNothingLogged(const LogCapture& log) {
        for (const WString& line : log.lines) {
            ADD_FAILURE() << win32::ToUtf8(line);
        }
    }

    FolderProvider* data = nullptr;
};

TEST_F(CharacterContentTest, TheRunnerLoadsWithItsMovesPresetsAnimationsAndSounds) {
    LogCapture log;
    CharacterDefinition runner;
    LoadCharacterDefinition(runner, u"Runner.KXC");
    ExpectNothingLogged(log);
    EXPECT_EQ(runner.BoneNames.size(), 15u);
    // One joint for each bone but the root: 15 bones give 14 links.
    EXPECT_EQ(runner.Joints.size(), 14u);
    // A joint without a record keeps both limit flags at 0, so nonzero flags on all of them show
    // that the file covers the whole skeleton.
    EXPECT_TRUE(std::all_of(runner.Joints.begin(), runner.Joints.end(),
                            [](const RagdollJoint& j) { return j.LimitAngle1 != 0 && j.LimitAngle2 != 0; }));
    ASSERT_EQ(runner.Moves.size(), 2u);
    const FightMove* punch = runner.Moves[0];
    const FightMove* kick = runner.Moves[1];
    EXPECT_EQ(punch->Key, static_cast<std::uint32_t>(AK_HIPUNCH));
    EXPECT_EQ(kick->Key, static_cast<std::uint32_t>(AK_HIKICK));
    ASSERT_EQ(punch->Combos.size(), 1u);
    // Compared by address: a combo refers to the move object in the same list, not to a copy of
    // it.
    EXPECT_EQ(punch->Combos[0], kick);
    EXPECT_EQ(punch->DamageBones.size(), 2u);
    EXPECT_EQ(kick->DamageBones.size(), 2u);
    for (const FightMove* move : {punch, kick}) {
        ASSERT_EQ(move->BeginTracks.count, 1u);
        EXPECT_GT(move->BeginTracks.data[0].Animation->Frames.count, 1u);
        ASSERT_EQ(move->EndTracks.count, 1u);
        EXPECT_GT(move->EndTracks.data[0].Animation->Frames.count, 1u);
    }
    for (Animation* animation :
         {runner.Stand0, runner.Stand1, runner.Walk, runner.Run, runner.Jump1, runner.Jump2, runner.Jump3}) {
        ASSERT_NE(animation, nullptr);
        // A pointer alone proves little, since a missing animation file still gives an object, one
        // with 0 frames.
        EXPECT_GT(animation->Frames.count, 1u);
        EXPECT_EQ(animation->ChannelNames.count, 15u);
    }
    // The second preset stands further off than the first. Absolute values are compared, so the
    // side the camera is on does not matter.
    EXPECT_GT(std::abs(runner.CamModes[1].offset.z), std::abs(runner.CamModes[0].offset.z));
    // The sound names are filled in whether or not the files exist, so the files are looked up.
    EXPECT_TRUE(FileExists(runner.RunSound));
    EXPECT_TRUE(FileExists(runner.JumpSound));
}

TEST_F(CharacterContentTest, TheRiderHasTheSteeringPosesAndNoMoves) {
    LogCapture log;
    CharacterDefinition rider;
    LoadCharacterDefinition(rider, u"Rider.KXC");
    ExpectNothingLogged(log);
    EXPECT_EQ(rider.Joints.size(), 14u);
    EXPECT_TRUE(rider.Moves.empty());
    for (const char* name : {"SlowSteer", "Steer", "JumpSteer"}) {
        // The steering poses are not fields of the definition, so they are loaded by path from the
        // character's folder. %s takes the wide folder name and %S the narrow pose name.
        const Animation steer(Format("%s\\%S.KXA", rider.Folder, name), true);
        EXPECT_GT(steer.Frames.count, 1u) << name;
    }
    EXPECT_TRUE(FileExists(u"Characters\\Rider\\Fall1.WAV"));
}

TEST_F(CharacterContentTest, TheWalkerKindLoadsWhole) {
    LogCapture log;
    std::unique_ptr<PedDefinition> walker(LoadPedDefinition(u"Walker"));
    ExpectNothingLogged(log);
    for (const Animation* animation : {walker->walkAnim.get(), walker->runAnim.get(), walker->idleAnim.get(),
                                       walker->prayAnim.get(), walker->dieBackAnim.get()}) {
        EXPECT_GT(animation->Frames.count, 1u);
    }
    ASSERT_EQ(walker->attackAnims.size(), 1u);
    EXPECT_GT(walker->attackAnims[0]->Frames.count, 1u);
    EXPECT_EQ(walker->screamSounds.count, 1u);
    EXPECT_EQ(walker->dieSounds.count, 1u);
    EXPECT_EQ(walker->praySounds.count, 1u);
    // The kind is asked for its skin path and the skeleton is built from that, which shows that
    // the path leads to a file with bones.
    const Skeleton skeleton(walker->skinPath, nullptr);
    EXPECT_NE(skeleton.RootBone, nullptr);
}

// The joints as a search from the front of the list finds each record's pair: the bone walk's joints,
// then each record applied to the first joint of its pair ignoring case, or appended.
std::vector<RagdollJoint> JointsByLinearSearch(const Skeleton& skeleton, const std::string& bytes) {
    std::vector<RagdollJoint> joints;
    // The lambda receives itself as an argument because it cannot name itself, and states its
    // return type because the recursive call needs it before deduction is done. A link is added
    // before the child's own links, and its depth is the parent's: Root to Spine is 0, Spine to
    // Head 1.
    auto walk = [&](auto& self, const Bone& bone, std::uint32_t depth) -> void {
        for (const Bone& child : bone.Children) {
            RagdollJoint joint;
            joint.ParentBone = bone.Name;
            joint.ChildBone = child.Name;
            joint.Depth = depth;
            joints.push_back(joint);
            self(self, child, depth + 1);
        }
    };
    if (skeleton.RootBone != nullptr) {
        walk(walk, *skeleton.RootBone, 0);
    }
    // Starts behind the three tag bytes.
    std::size_t at = 3;
    // Copies the bytes because the offsets are not aligned for a direct read. The readers do no
    // bounds check, so the bytes must be a whole, valid file.
    auto u32 = [&] {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    };
    auto f32 = [&] {
        float v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    };
    auto text = [&] {
        const std::uint32_t count = u32();
        WString name;
        for (std::uint32_t k = 0; k < count; ++k) {
            // Through unsigned char, so a byte of 0x80 or more does not turn into a wide character
            // with its high bits set.
            name.push_back(static_cast<unsigned char>(bytes[at + k])); // one byte a character
        }
        at += count;
        return name;
    };
    // Two header values that the joints do not depend on; the version follows at byte 3 + 4 + 4 =
    // 11.
    u32();
    u32();
    const std::uint32_t version = u32();
    const std::uint32_t count = u32();
    for (std::uint32_t i = 0; i < count; ++i) {
        const WString parent = text();
        const WString child = text();
        RagdollJoint* joint = nullptr;
        // Stops at the first match, so when two siblings share a name the record goes to the
        // earlier one.
        for (RagdollJoint& candidate : joints) {
            if (EqualsNoCase(candidate.ParentBone, parent) && EqualsNoCase(candidate.ChildBone, child)) {
                joint = &candidate;
                break;
            }
        }
        // The new joint keeps the file's spelling and the default depth. It is part of the list
        // from now on, so a later record of the same pair changes it instead of adding another.
        if (joint == nullptr) {
            joints.emplace_back();
            joint = &joints.back();
            joint->ParentBone = parent;
            joint->ChildBone = child;
        }
        // The reads must stay in this order, since each one moves the offset on.
        joint->Mass = f32();
        joint->UnusedValue = u32();
        // Version 0 stores no limit flags. Only the chosen branch runs, so nothing is consumed for
        // them and the next angle is read from the right place.
        joint->LimitAngle1 = version >= 1 ? u32() : joint->LimitAngle1;
        joint->MinAngle1 = f32();
        joint->MaxAngle1 = f32();
        joint->StopCFM1 = f32();
        joint->StopERP1 = f32();
        joint->LimitAngle2 = version >= 1 ? u32() : joint->LimitAngle2;
        joint->MinAngle2 = f32();
        joint->MaxAngle2 = f32();
        joint->StopCFM2 = f32();
        joint->StopERP2 = f32();
    }
    return joints;
}

TEST_F(CharacterContentTest, EveryDemoCharacterGetsTheJointsASearchFromTheFrontGives) {
    const DynArray<WString> names = ListFiles(u"Characters\\*.KXC");
    // Without this an empty listing would skip the loop and pass.
    ASSERT_GE(names.count, 2u);
    for (std::uint32_t i = 0; i < names.count; ++i) {
        const WString& name = names.data[i];
        SCOPED_TRACE(win32::ToUtf8(name));
        CharacterDefinition definition;
        LoadCharacterDefinition(definition, name);
        std::unique_ptr<ReadStream> stream(OpenFile(u"Characters\\" + name));
        ASSERT_GT(stream->size, 0);
        std::string bytes(static_cast<std::size_t>(stream->size), '\0');
        ASSERT_EQ(stream->Read(bytes.data(), stream->size), stream->size);
        ASSERT_NE(definition.Skeleton, nullptr);
        // The loader's own skeleton is used for the walk, so this compares the matching and
        // reading of records, not the loading of bones.
        const std::vector<RagdollJoint> expected = JointsByLinearSearch(*definition.Skeleton, bytes);
        ASSERT_EQ(definition.Joints.size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j) {
            const RagdollJoint& got = definition.Joints[j];
            const RagdollJoint& want = expected[j];
            // Compared with case: a matched joint keeps the skeleton's spelling even where the
            // file writes it differently.
            EXPECT_EQ(got.ParentBone, want.ParentBone);
            EXPECT_EQ(got.ChildBone, want.ChildBone);
            EXPECT_EQ(got.Depth, want.Depth);
            EXPECT_EQ(got.Mass, want.Mass);
            EXPECT_EQ(got.UnusedValue, want.UnusedValue);
            EXPECT_EQ(got.LimitAngle1, want.LimitAngle1);
            EXPECT_EQ(got.LimitAngle2, want.LimitAngle2);
            for (auto field : {&RagdollJoint::MinAngle1, &RagdollJoint::MaxAngle1, &RagdollJoint::StopCFM1,
                               &RagdollJoint::StopERP1, &RagdollJoint::MinAngle2, &RagdollJoint::MaxAngle2,
                               &RagdollJoint::StopCFM2, &RagdollJoint::StopERP2}) {
                EXPECT_EQ(got.*field, want.*field);
            }
        }
    }
}

} // namespace
