// Pedestrian kinds from folders: attacks with their sounds, sound lists, the lookup by prefix, the list
// filled once, and the raised preview.

#include "characters/pedestrians/PedDefinition.h"

#include "characters/tests/CharacterTestFiles.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "render/SoftMesh.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// The global list, emptied for each test and given back afterwards.
class PedDefinitionTest : public FolderFixture {
protected:
    // Moving the global list out leaves it empty, which the tests need: the list is filled only
    // once, so kinds left from elsewhere would keep the test's own folders from being read.
    void SetUp() override {
        FolderFixture::SetUp();
        saved = std::move(PedDefinitionList());
    }
    // The list holds plain pointers, so the kinds a test loaded into it are deleted here, before
    // the saved list overwrites them. A kind that a test holds in a unique_ptr must not be in the
    // list as well, or it would be deleted twice.
    void TearDown() override {
        DynArray<PedDefinition*>& list = PedDefinitionList();
        for (std::uint32_t i = 0; i < list.count; ++i) {
            delete list.data[i];
        }
        list = std::move(saved);
        FolderFixture::TearDown();
    }

    DynArray<PedDefinition*> saved;
};

std::vector<WString> Names(const DynArray<WString>& array) {
    return std::vector<WString>(array.data, array.data + array.count);
}

TEST_F(PedDefinitionTest, AttacksAndSoundsOfAFolder) {
    // Written out of order, so that the expected sequence H1, H2, L1 has to come from the loader
    // and not from the order of creation.
    for (const char* file : {"AttackH2.KXA", "AttackL1.KXA", "AttackH1.KXA"}) {
        folder.Write(std::string("Pedestrians/Granny/") + file, chartest::SmallAnimation());
    }
    for (const char* file : {"Scream2.WAV", "Die1.WAV", "Pray1.WAV", "gun_fire3.WAV", "Other.WAV"}) {
        folder.Write(std::string("Pedestrians/Granny/") + file, "RIFF");
    }
    folder.Write("Pedestrians/Granny/Walk.KXA", chartest::SmallAnimation());
    std::unique_ptr<PedDefinition> granny(LoadPedDefinition(u"Granny"));
    EXPECT_EQ(granny->name, u"Granny");
    EXPECT_EQ(granny->skinPath, u"Pedestrians\\Granny\\Body.KXSK");
    // The test writes no Body.KXSK for this kind, and the body object must exist all the same.
    ASSERT_NE(granny->body, nullptr);
    EXPECT_EQ(granny->walkAnim->Frames.count, 2u);
    // An animation without a file is an object with no frames, not a null pointer, so it can be
    // read without a check.
    EXPECT_EQ(granny->prayAnim->Frames.count, 0u);
    ASSERT_EQ(granny->attackHighAnims.count, 2u);
    ASSERT_EQ(granny->attackLowAnims.count, 1u);
    ASSERT_EQ(granny->attackAnims.size(), 3u);
    // The flat list borrows pointers from the two arrays that own the animations, the high attacks
    // first and then the low ones. It is valid only as long as those arrays are.
    EXPECT_EQ(granny->attackAnims[0], granny->attackHighAnims.data[0].get());
    EXPECT_EQ(granny->attackAnims[1], granny->attackHighAnims.data[1].get());
    EXPECT_EQ(granny->attackAnims[2], granny->attackLowAnims.data[0].get());
    EXPECT_EQ(granny->attackAnims[0]->Frames.count, 2u);
    // The names are built from the attack animations, entry for entry in the same order, so one
    // index serves both lists. None of these sound files was written, so an entry does not promise
    // that its file exists.
    EXPECT_EQ(granny->attackSounds, (std::vector<WString>{u"Pedestrians\\Granny\\AttackH1.WAV",
                                                          u"Pedestrians\\Granny\\AttackH2.WAV",
                                                          u"Pedestrians\\Granny\\AttackL1.WAV"}));
    // Numbering need not start at 1: Scream2 is found without a Scream1, and gun_fire3 below
    // likewise. Other.WAV begins like none of the lists checked here and appears in none of them.
    EXPECT_EQ(Names(granny->screamSounds), std::vector<WString>{u"Pedestrians\\Granny\\Scream2.WAV"});
    EXPECT_EQ(Names(granny->dieSounds), std::vector<WString>{u"Pedestrians\\Granny\\Die1.WAV"});
    EXPECT_EQ(Names(granny->praySounds), std::vector<WString>{u"Pedestrians\\Granny\\Pray1.WAV"});
    EXPECT_EQ(Names(granny->gunFireSounds), std::vector<WString>{u"Pedestrians\\Granny\\gun_fire3.WAV"});
    EXPECT_EQ(granny->hitSounds.count, 0u);
    EXPECT_EQ(granny->walkSpeed, 20.0f);
    EXPECT_EQ(granny->runSpeed, 60.0f);
    EXPECT_EQ(granny->strafeSpeed, 20.0f);
    EXPECT_EQ(granny->previewSkeleton, nullptr);

    folder.Write("Pedestrians/Empty/Walk.KXA", chartest::SmallAnimation());
    std::unique_ptr<PedDefinition> empty(LoadPedDefinition(u"Empty"));
    EXPECT_EQ(empty->attackHighAnims.count, 0u);
    EXPECT_EQ(empty->attackLowAnims.count, 0u);
    EXPECT_TRUE(empty->attackAnims.empty());
    EXPECT_TRUE(empty->attackSounds.empty());
    EXPECT_EQ(empty->screamSounds.count, 0u);
}

TEST_F(PedDefinitionTest, TheListFillsOnceAndLookupsMatchByPrefix) {
    // Again written out of order; the list must come out as Granny, Man, Man2. The text file
    // beside the folders is no kind and adds no entry.
    for (const char* kind : {"Man2", "Man", "Granny"}) {
        folder.Write(std::string("Pedestrians/") + kind + "/Walk.KXA", chartest::SmallAnimation());
    }
    folder.Write("Pedestrians/Readme.txt", "not a kind");
    LoadPedDefinitions();
    DynArray<PedDefinition*>& list = PedDefinitionList();
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.data[0]->name, u"Granny");
    EXPECT_EQ(list.data[1]->name, u"Man");
    EXPECT_EQ(list.data[2]->name, u"Man2");

    const struct {
        const char16_t* request;
        std::uint32_t index;
        bool logged;
    } cases[] = {{u"man", 1, false}, {u"MAN2", 2, false}, {u"Gran", 0, false}, {u"Nobody", 0, true}};
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(FindPedDefinition(c.request), list.data[c.index]) << win32::ToUtf8(c.request);
        EXPECT_EQ(log.Contains(u"Unable to find Ped: " + WString(c.request)), c.logged);
    }
    // The first listed kind that begins with the request wins.
    std::swap(list.data[1], list.data[2]);
    // Man2 now stands first and wins, although a kind with exactly the requested name follows it.
    // The order of the list thus decides between kinds that share a beginning.
    EXPECT_EQ(FindPedDefinition(u"Man")->name, u"Man2");

    PedDefinition* first = list.data[0];
    folder.Write("Pedestrians/Zed/Walk.KXA", chartest::SmallAnimation());
    // The list already has entries, so this call reads nothing: Zed does not appear, and the
    // pointers handed out earlier stay valid.
    LoadPedDefinitions();
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list.data[0], first);
}

TEST_F(PedDefinitionTest, WithNoKindTheLookupGivesNullAndLogs) {
    LoadPedDefinitions();
    EXPECT_EQ(PedDefinitionList().count, 0u);
    LogCapture log;
    // There is no first kind to fall back on in an empty list, so here the lookup does give null
    // and callers have to allow for it.
    EXPECT_EQ(FindPedDefinition(u"Man"), nullptr);
    EXPECT_TRUE(log.Contains("Unable to find Ped: Man"));
}

TEST_F(PedDefinitionTest, ThePreviewIsScaledAndRaisedTwice) {
    EXPECT_NEAR(PedScale, 1.61f, 1e-6f);
    folder.Write("Pedestrians/Granny/Body.KXSK", SkeletonFileBytes({chartest::MakeBone(u"Root", 0)}));
    std::unique_ptr<PedDefinition> granny(LoadPedDefinition(u"Granny"));
    granny->boxCentre = {0.0f, 5.0f, 0.0f};
    // Sets the bit of pass 3, the pass that both preview calls below ask for.
    granny->body->passMask = 1u << 3;
    Matrix44 placement = MATRIX44_IDENTITY;
    // Row 3 of a matrix holds the translation, so this puts the preview at x = 100.
    placement.At(3, 0) = 100.0f;
    // A null kind has to be accepted; the call that follows does the work being checked.
    DrawPedPreview(nullptr, placement, 3);
    DrawPedPreview(granny.get(), placement, 3);
    ASSERT_NE(granny->previewSkeleton, nullptr);
    const Skeleton& skeleton = *granny->previewSkeleton;
    ASSERT_EQ(skeleton.BoneMatrices.count, 1u);
    // Reads the matrix from the body's own variable for the bone, so the check covers what drawing
    // receives and not only what the skeleton computed.
    const auto* uploaded =
        static_cast<const Matrix44*>(granny->body->FindVariable(skeleton.BoneVariables[0])->Value());
    Matrix44 expected = skeleton.BoneMatrices.data[0];
    Matrix44 world = MATRIX44_IDENTITY;
    Matrix44Scale(world, {PedScale, PedScale, PedScale});
    world.At(3, 0) = 100.0f;
    // The height is 2 * (5 + 10) * 1.61 = 48.3: the box centre plus 10, scaled and counted twice.
    // The x of the placement stays 100, as the scale does not touch it.
    world.At(3, 1) = 2.0f * (5.0f + 10.0f) * PedScale;
    // With the translation in row 3, the left factor applies first: the bone's own matrix, then
    // scale and placement. Swapping them would give another result.
    expected = Matrix44Multiply(expected, world);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(uploaded->m[i], expected.m[i], 1e-4f) << i;
    }
}

} // namespace
