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
#include <gtest/gtest.h>
#include <memory>

namespace {

class CharacterContentTest : public testing::Test {
protected:
    void SetUp() override {
        data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
        FileProviders.insert(FileProviders.begin(), data);
    }
    void TearDown() override {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
        delete data;
    }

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
    EXPECT_EQ(runner.Joints.size(), 14u);
    EXPECT_TRUE(std::all_of(runner.Joints.begin(), runner.Joints.end(),
                            [](const RagdollJoint& j) { return j.LimitAngle1 != 0 && j.LimitAngle2 != 0; }));
    ASSERT_EQ(runner.Moves.size(), 2u);
    const FightMove* punch = runner.Moves[0];
    const FightMove* kick = runner.Moves[1];
    EXPECT_EQ(punch->Key, static_cast<std::uint32_t>(AK_HIPUNCH));
    EXPECT_EQ(kick->Key, static_cast<std::uint32_t>(AK_HIKICK));
    ASSERT_EQ(punch->Combos.size(), 1u);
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
        EXPECT_GT(animation->Frames.count, 1u);
        EXPECT_EQ(animation->ChannelNames.count, 15u);
    }
    EXPECT_GT(std::abs(runner.CamModes[1].offset.z), std::abs(runner.CamModes[0].offset.z));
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
    const Skeleton skeleton(walker->skinPath, nullptr);
    EXPECT_NE(skeleton.RootBone, nullptr);
}

} // namespace
