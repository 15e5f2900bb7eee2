// Character files: the bone walk, the three file versions, records for unknown links, files cut short,
// writing back, camera presets and animations of the folder, and the definition list.

#include "characters/CharacterDefinition.h"

#include "characters/tests/CharacterTestFiles.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/Random.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace {

using chartest::CharacterFile;
using chartest::JointRecord;

// Writes small character files into a test folder, loads them through the real loader and compares
// the joints, action names, camera presets and animations it gives. SampleValues makes
// recognisable joint values from a seed and ExpectValues compares them, so a test can tell which
// record ended up in which joint. The file tests share one skeleton of four bones and vary the
// character file beside it, down to cut and miscounted ones. The list tests work on the global
// definition list, which is set aside for them and put back afterwards.
RagdollJoint SampleValues(std::uint32_t seed) {
    RagdollJoint j;
    const float s = static_cast<float>(seed);
    // The seed moves four of the values: with seed 4 the mass is 9, the unused value 11 and the
    // first pair of angles -14 and 24. All the floats have exact binary forms, so they can be
    // compared with plain equality after a trip through a file.
    j.Mass = 5.0f + s;
    j.UnusedValue = 7 + seed;
    j.LimitAngle1 = 1;
    j.MinAngle1 = -10.0f - s;
    j.MaxAngle1 = 20.0f + s;
    j.StopCFM1 = 0.25f;
    j.StopERP1 = 0.5f;
    j.LimitAngle2 = 3;
    j.MinAngle2 = -30.0f;
    j.MaxAngle2 = 40.0f;
    j.StopCFM2 = 0.125f;
    j.StopERP2 = 0.75f;
    return j;
}

// With withLimits false both limit flags must be 0 whatever the wanted joint holds, which is what
// a version 0 file leaves.
void ExpectValues(const RagdollJoint& got, const RagdollJoint& want, bool withLimits) {
    EXPECT_EQ(got.Mass, want.Mass);
    EXPECT_EQ(got.UnusedValue, want.UnusedValue);
    EXPECT_EQ(got.LimitAngle1, withLimits ? want.LimitAngle1 : 0u);
    EXPECT_EQ(got.MinAngle1, want.MinAngle1);
    EXPECT_EQ(got.MaxAngle1, want.MaxAngle1);
    EXPECT_EQ(got.StopCFM1, want.StopCFM1);
    EXPECT_EQ(got.StopERP1, want.StopERP1);
    EXPECT_EQ(got.LimitAngle2, withLimits ? want.LimitAngle2 : 0u);
    EXPECT_EQ(got.MinAngle2, want.MinAngle2);
    EXPECT_EQ(got.MaxAngle2, want.MaxAngle2);
    EXPECT_EQ(got.StopCFM2, want.StopCFM2);
    EXPECT_EQ(got.StopERP2, want.StopERP2);
}

// Reads the low two bytes of the version, which begins at byte 11, low byte first: 02 00 gives 2.
// Anything too short to hold the four version bytes gives 0xFFFFFFFF, which no test expects.
std::uint32_t VersionOf(const std::string& bytes) {
    return bytes.size() < 15 ? 0xFFFFFFFFu
                             : static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[11])) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[12])) << 8;
}

class CharacterFileTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The skeleton alone is written here. Each test adds its own character file, or none when
        // it checks that case.
        folder.Write("Characters/Hero/Body.KXSK", chartest::FourBoneSkeleton());
    }
    void WriteHero(const std::string& bytes) { folder.Write("Characters/Hero.KXC", bytes); }
};

TEST_F(CharacterFileTest, TheBoneWalkGivesNamesAndDefaultJointsInOrder) {
    // A bare tag with nothing after it, so all that is found below comes from the skeleton and the
    // name.
    WriteHero("KX2");
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, u"Hero.KXC");
    EXPECT_EQ(definition.Name, u"Hero");
    EXPECT_EQ(definition.Folder, u"Characters\\Hero");
    EXPECT_EQ(definition.Id, CharacterNameId(u"Hero"));
    EXPECT_NE(definition.Id, 0u);
    EXPECT_EQ(CharacterNameId(u""), 0u);
    // Each branch is followed to its end before the next begins, so LegL comes after Head although
    // it hangs on Root directly.
    EXPECT_EQ(definition.BoneNames, (std::vector<WString>{u"Root", u"Spine", u"Head", u"LegL"}));
    ASSERT_EQ(definition.Joints.size(), 3u);
    const struct {
        const char16_t* parent;
        const char16_t* child;
        std::uint32_t depth;
    } links[] = {{u"Root", u"Spine", 0}, {u"Spine", u"Head", 1}, {u"Root", u"LegL", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(definition.Joints[i].ParentBone, links[i].parent);
        EXPECT_EQ(definition.Joints[i].ChildBone, links[i].child);
        EXPECT_EQ(definition.Joints[i].Depth, links[i].depth);
        ExpectValues(definition.Joints[i], RagdollJoint(), true);
    }
}

TEST_F(CharacterFileTest, EachVersionReadsItsValues) {
    const struct {
        std::uint32_t version;
        bool limits;
        std::size_t actions;
    } cases[] = {{0, false, 0}, {1, true, 0}, {2, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        CharacterFile file;
        file.version = c.version;
        file.joints = {{"spine", "HEAD", SampleValues(1)}};
        // The same two names are given for each version, but only version 2 is expected to return
        // them.
        file.actions = {"Moves\\None.xml", "Moves\\Other.xml"};
        WriteHero(file.Write());
        LogCapture log;
        CharacterDefinition definition;
        LoadCharacterDefinition(definition, u"Hero.KXC");
        ASSERT_EQ(definition.Joints.size(), 3u); // matched ignoring case: nothing appended
        EXPECT_EQ(definition.Joints[1].ParentBone, u"Spine");
        EXPECT_EQ(definition.Joints[1].Depth, 1u);
        ExpectValues(definition.Joints[1], SampleValues(1), c.limits);
        // The record names another pair, so this joint keeps its defaults.
        ExpectValues(definition.Joints[0], RagdollJoint(), true);
        // The fight-move files do not exist: skipped silently, their names kept.
        EXPECT_EQ(definition.ActionFiles.size(), c.actions);
        EXPECT_TRUE(definition.Moves.empty());
        EXPECT_FALSE(log.Contains("Fight move"));
    }
}

TEST_F(CharacterFileTest, AnUnknownLinkIsAppendedAndEverythingIsWrittenBackAsVersionTwo) {
    CharacterFile file;
    file.version = 0;
    // Tail comes first in the file yet ends up last, at index 3, because the skeleton's three
    // joints are there before any record is applied. LegL matches an existing one.
    file.joints = {{"Root", "Tail", SampleValues(2)}, {"Root", "LegL", SampleValues(3)}};
    WriteHero(file.Write());
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, u"Hero.KXC");
    ASSERT_EQ(definition.Joints.size(), 4u);
    EXPECT_EQ(definition.Joints[3].ParentBone, u"Root");
    EXPECT_EQ(definition.Joints[3].ChildBone, u"Tail");
    EXPECT_EQ(definition.Joints[3].Depth, 0u);
    ExpectValues(definition.Joints[3], SampleValues(2), false);
    // Version 0 had no place for this flag, so finding it again after the reload shows that the
    // newer layout was written.
    definition.Joints[3].LimitAngle1 = 1;
    definition.ActionFiles = {u"Moves\\Missing.xml"};

    ASSERT_TRUE(WriteCharacterDefinition(definition));
    const std::string written = folder.Read("Characters/Hero.KXC");
    EXPECT_EQ(written.substr(0, 3), "KX2");
    EXPECT_EQ(VersionOf(written), 2u);
    // No temporary file may stay behind once the write has succeeded.
    EXPECT_FALSE(folder.Exists("Characters/Hero.KXC.tmp"));

    CharacterDefinition again;
    LoadCharacterDefinition(again, u"Hero.KXC");
    ASSERT_EQ(again.Joints.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(again.Joints[i].ParentBone, definition.Joints[i].ParentBone);
        EXPECT_EQ(again.Joints[i].ChildBone, definition.Joints[i].ChildBone);
        // The depth is not part of a record. Matched joints get it from the bone walk again, and
        // Tail gets the default 0 again.
        EXPECT_EQ(again.Joints[i].Depth, definition.Joints[i].Depth);
        ExpectValues(again.Joints[i], definition.Joints[i], true);
    }
    EXPECT_EQ(again.Joints[3].LimitAngle1, 1u);
    EXPECT_EQ(again.ActionFiles, definition.ActionFiles);
}

TEST_F(CharacterFileTest, EachRecordFindsTheFirstJointOfItsPairIgnoringCase) {
    // Root has two children named Arm: two joints of the same pair.
    folder.Write("Characters/Twins/Body.KXSK",
                 SkeletonFileBytes({chartest::MakeBone(
                     u"Scene", 3,
                     {chartest::MakeBone(u"Root", 0,
                                         {chartest::MakeBone(u"Arm", 1), chartest::MakeBone(u"Arm", 2)})})}));
    CharacterFile file;
    // Five records make two new joints: the first and fourth go to joint 0, the second and third
    // to joint 2, and the fifth becomes joint 3.
    file.joints = {
        {"ROOT", "arm", SampleValues(1)},  // the first Root-Arm
        {"Root", "Tail", SampleValues(2)}, // appended
        {"root", "TAIL", SampleValues(3)}, // the appended one, not appended again
        {"Root", "Arm", SampleValues(4)},  // the first Root-Arm again: the later record wins
        {"Arm", "Root", SampleValues(5)},  // parent and child are not interchangeable
    };
    folder.Write("Characters/Twins.KXC", file.Write());
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, u"Twins.KXC");
    // Joint 1, the second Arm, keeps its defaults because the search stops at the first. The outer
    // Scene bone takes no part in any joint.
    const struct {
        const char16_t* parent;
        const char16_t* child;
        RagdollJoint values;
    } expected[] = {
        {u"Root", u"Arm", SampleValues(4)},
        {u"Root", u"Arm", RagdollJoint()},
        {u"Root", u"Tail", SampleValues(3)},
        {u"Arm", u"Root", SampleValues(5)},
    };
    ASSERT_EQ(definition.Joints.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(definition.Joints[i].ParentBone, expected[i].parent);
        EXPECT_EQ(definition.Joints[i].ChildBone, expected[i].child);
        ExpectValues(definition.Joints[i], expected[i].values, true);
    }
}

TEST_F(CharacterFileTest, AFailedWriteIsLoggedAndReturnsFalse) {
    // A plain file holds the name that the write needs as a folder, so no character file can be
    // created below it.
    folder.Write("Blocked/Characters", "a file where the folder should be");
    ConsoleVariables.Set(u"WritePath", folder.Prefix() + u"Blocked\\");
    CharacterDefinition definition;
    definition.Name = u"Hero";
    LogCapture log;
    EXPECT_FALSE(WriteCharacterDefinition(definition));
    EXPECT_TRUE(log.Contains("Could not save"));
}

TEST_F(CharacterFileTest, ShortFilesAndCountsPastTheEndKeepWhatWasRead) {
    CharacterFile twoJoints;
    twoJoints.joints = {{"Root", "Spine", SampleValues(4)}, {"Spine", "Head", SampleValues(5)}};
    twoJoints.actions = {"Moves\\A.xml"};
    const std::string whole = twoJoints.Write();
    CharacterFile manyJoints = twoJoints;
    // Both records are really there, but a count the file cannot hold means that none of them is
    // read.
    manyJoints.jointCount = 0x7FFFFFFF;
    CharacterFile manyActions = twoJoints;
    // A false action count costs the actions only; the two joints read before it stay.
    manyActions.actionCount = 0x40000000;
    // The 30 bytes cut off reach back past the action name into the second joint record, which is
    // then dropped as a whole instead of being applied in part. Nine bytes end before the version,
    // and such a header stops the load before the folder's presets and animations.
    const struct {
        const char* what;
        std::string bytes;
        std::size_t jointsRead; // records applied from the file
        std::size_t actions;
        bool folderRead; // presets and animations loaded
    } cases[] = {
        {"nine bytes", whole.substr(0, 9), 0, 0, false},
        {"no tag", "KY2" + whole.substr(3), 0, 0, false},
        {"joint count past the end", manyJoints.Write(), 0, 0, true},
        {"second record cut", whole.substr(0, whole.size() - 30), 1, 0, true},
        {"action count past the end", manyActions.Write(), 2, 0, true},
        {"action name cut", whole.substr(0, whole.size() - 2), 2, 0, true},
        {"whole", whole, 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHero(c.bytes);
        LogCapture log;
        CharacterDefinition definition;
        LoadCharacterDefinition(definition, u"Hero.KXC");
        // The skeleton gives these three in each case, so a bad file changes values but not the
        // number of joints.
        ASSERT_EQ(definition.Joints.size(), 3u);
        ExpectValues(definition.Joints[0], c.jointsRead >= 1 ? SampleValues(4) : RagdollJoint(), true);
        ExpectValues(definition.Joints[1], c.jointsRead >= 2 ? SampleValues(5) : RagdollJoint(), true);
        EXPECT_EQ(definition.ActionFiles.size(), c.actions);
        // The folder has no such animation: a load that gets this far leaves an empty object, one
        // that stops early leaves null. The complaint about 1.CAM is the same sign for the
        // presets.
        EXPECT_EQ(definition.Stand0 != nullptr, c.folderRead);
        EXPECT_EQ(log.Contains("1.CAM is missing!"), c.folderRead);
    }
}

TEST_F(CharacterFileTest, TheFolderGivesPresetsAnimationsAndSoundNames) {
    WriteHero(CharacterFile().Write());
    kxCamMode preset;
    preset.offset = {0.0f, 30.0f, 70.0f};
    preset.lookAt = {0.0f, 10.0f, 0.0f};
    // Preset files count from 1 and the array from 0, so 2.CAM belongs in CamModes[1].
    ASSERT_TRUE(SaveCameraPreset(u"Characters\\Hero\\2.CAM", preset));
    folder.Write("Characters/Hero/Walk.KXA", chartest::SmallAnimation());
    LogCapture log;
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, u"Hero.KXC");
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The first four slots get their index as mode even when their file is missing; slot 5,
        // checked below, keeps the default.
        EXPECT_EQ(definition.CamModes[i].mode, i);
    }
    EXPECT_EQ(definition.CamModes[1].offset.y, 30.0f);
    EXPECT_EQ(definition.CamModes[1].lookAt.y, 10.0f);
    EXPECT_EQ(definition.CamModes[0].offset.y, kxCamMode().offset.y);
    EXPECT_EQ(definition.CamModes[5].mode, kxCamMode().mode);
    EXPECT_TRUE(log.Contains("Characters\\Hero\\1.CAM is missing!"));
    EXPECT_FALSE(log.Contains("2.CAM is missing!"));
    ASSERT_NE(definition.Walk, nullptr);
    EXPECT_EQ(definition.Walk->Frames.count, 2u);
    ASSERT_NE(definition.Run, nullptr);
    // A missing animation is an object without frames, not null, once the character file itself
    // was read.
    EXPECT_EQ(definition.Run->Frames.count, 0u);
    EXPECT_EQ(definition.RunSound, u"Characters\\Hero\\Run.wav");
    EXPECT_EQ(definition.JumpSound, u"Characters\\Hero\\Jump.wav");

    definition.CamModes[2].offset = {5.0f, 40.0f, 90.0f};
    EXPECT_TRUE(definition.SaveCameraPresets());
    const kxCamMode third = LoadCameraPreset(u"Characters\\Hero\\3.CAM", true);
    EXPECT_EQ(third.offset.y, 40.0f);
    EXPECT_EQ(third.offset.z, 90.0f);
    // Saving writes the fourth preset too, although it had no file before and was not changed.
    EXPECT_TRUE(folder.Exists("Characters/Hero/4.CAM"));
}

// The bones come from the skeleton file of SetUp, so they are there without a character file. Walk
// stays null here, unlike the empty object of a missing animation.
TEST_F(CharacterFileTest, AMissingFileLeavesBonesAndDefaults) {
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, u"Hero.KXC");
    EXPECT_EQ(definition.BoneNames.size(), 4u);
    EXPECT_EQ(definition.Joints.size(), 3u);
    EXPECT_EQ(definition.Walk, nullptr);
    EXPECT_EQ(definition.CamModes[0].mode, kxCamMode().mode);

    CharacterDefinition nobody;
    LoadCharacterDefinition(nobody, u"Nobody.KXC");
    EXPECT_TRUE(nobody.BoneNames.empty());
    EXPECT_TRUE(nobody.Joints.empty());
    // Even a character with no folder gets a skeleton object, one without bones, so readers have
    // to check for the root bone and not just for the pointer.
    EXPECT_NE(nobody.Skeleton, nullptr);
}

// The global list, emptied for each test and given back afterwards.
class CharacterListTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Swapping with an empty vector leaves the global list empty, so the first lookup of each
        // test has to fill it from the test folder.
        saved.swap(CharacterDefinitions());
    }
    void TearDown() override {
        // The definitions a test caused to load belong to it and are deleted before the earlier
        // pointers return; the other way round would delete the saved ones.
        for (CharacterDefinition* definition : CharacterDefinitions()) {
            delete definition;
        }
        CharacterDefinitions() = saved;
        FolderFixture::TearDown();
    }

    std::vector<CharacterDefinition*> saved;
};

TEST_F(CharacterListTest, LookupsFillTheListOnceAndPickAtRandomOnlyWhenAsked) {
    folder.Write("Characters/Hero.KXC", CharacterFile().Write());
    // The tag alone is enough for an entry in the list, named after its file.
    folder.Write("Characters/Villain.KXC", "KX2");
    CharacterDefinition* villain = FindCharacterByName(u"Villain", false);
    ASSERT_NE(villain, nullptr);
    EXPECT_EQ(villain->Name, u"Villain");
    // The search for one name loaded both files.
    ASSERT_EQ(CharacterDefinitions().size(), 2u);
    EXPECT_EQ(FindCharacterById(CharacterNameId(u"Hero"), false)->Name, u"Hero");
    EXPECT_EQ(FindCharacterByName(u"Nobody", false), nullptr);

    // Seeds the generator, draws once to foretell the index and seeds again, so the lookup meets
    // the same number. It must pick by the remainder of its first draw.
    win32::srand(1);
    const std::size_t expected = static_cast<std::size_t>(win32::rand()) % 2;
    win32::srand(1);
    EXPECT_EQ(FindCharacterByName(u"", true), CharacterDefinitions()[expected]);

    folder.Write("Characters/Third.KXC", "KX2");
    // The list already has entries, so a further load leaves it alone: Third is not added and
    // pointers handed out before stay valid.
    LoadCharacterList();
    EXPECT_EQ(CharacterDefinitions().size(), 2u);
    EXPECT_EQ(FindCharacterByName(u"Villain", false), villain);
}

TEST_F(CharacterListTest, AnEmptyListFindsNothingEvenAtRandom) {
    // With no entries the random pick has to be skipped, since a remainder by a count of 0 is
    // undefined.
    EXPECT_EQ(FindCharacterByName(u"", true), nullptr);
    EXPECT_EQ(FindCharacterById(12345, true), nullptr);
}

TEST_F(CharacterListTest, ThreadsFillTheListOnce) {
    folder.Write("Characters/Hero.KXC", CharacterFile().Write());
    folder.Write("Characters/Villain.KXC", CharacterFile().Write());
    CharacterDefinition* found[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes its own
        // slot, and the slots are read after the joins, so they need no lock.
        threads.emplace_back([&found, i] { found[i] = FindCharacterByName(u"Villain", false); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Two fills at once would show here as more than two entries, or below as different pointers
    // for the same name.
    EXPECT_EQ(CharacterDefinitions().size(), 2u);
    // Checked first, because four null results would also be equal to each other.
    ASSERT_NE(found[0], nullptr);
    EXPECT_TRUE(std::all_of(std::begin(found), std::end(found), [&](auto* d) { return d == found[0]; }));
}

} // namespace
