// Fight-move files: the attributes of their elements, moves shared by file name, combos, and the files
// that are missing, malformed or outside the data folders.

#include "characters/FightMove.h"

#include "characters/CharacterDefinition.h"
#include "characters/tests/CharacterTestFiles.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"

#include <gtest/gtest.h>

namespace {

// Each test starts with one readable animation on disk and a definition of three bones, whose
// positions are the indices that damage bones resolve to: Root 0, ArmR 1, FootL 2. The definition
// is a member, so the moves and the file map it gathers last for one test only.
class FightMoveTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        definition.BoneNames = {u"Root", u"ArmR", u"FootL"};
        folder.Write("Anims/Swing.KXA", chartest::SmallAnimation(u"ArmR"));
    }

    // Tells success by whether the list grew, as the loader appends to the list it is given. Null
    // therefore means that this call added nothing; earlier moves stay in the definition.
    FightMove* Load(const WString& name) {
        const std::size_t before = definition.Moves.size();
        LoadFightMove(definition, name, definition.Moves);
        return definition.Moves.size() > before ? definition.Moves.back() : nullptr;
    }

    CharacterDefinition definition;
};

TEST_F(FightMoveTest, KeyNamesGiveTheirCodes) {
    const struct {
        const char* name;
        std::uint32_t code;
    } cases[] = {{"AK_HIPUNCH", 1}, {"ak_lopunch", 2}, {"AK_HIKICK", 3}, {"Ak_LoKick", 4}, {"AK_WALK", 32},
                 {"AK_RUN", 64},    {"AK_JUMP", 128},  {"AK_KICK", 0},   {"", 0}};
    // Case is ignored, but the whole name has to match: AK_KICK resembles two known names and
    // still gives 0, as do the empty string and null.
    for (const auto& c : cases) {
        EXPECT_EQ(FightKeyFromName(c.name), c.code) << c.name;
    }
    EXPECT_EQ(FightKeyFromName(nullptr), 0u);
}

TEST_F(FightMoveTest, ElementsSetTheLastValueOrAccumulate) {
    folder.Write("Moves/Kick.xml", "<Move Key=\"AK_LOPUNCH\" KeyModifier=\"AK_RUN\" Damage=\"3\" "
                                   "Begin=\"Anims\\Swing.KXA\"><Inner><Part key=\"AK_HIKICK\" "
                                   "KEYMODIFIER=\"AK_JUMP\" Force=\"2.5\" RagdollTime=\"1.5e0\" "
                                   "Damage=\"12.5\" End=\"Anims\\Swing.KXA\" BeginSound=\"Hit\xC3\xB6.wav\" "
                                   "HitSound=\"Thud.wav\" EndSound=\"End.wav\" Colour=\"red\"/></Inner>"
                                   "<Part Begin=\"Anims\\Missing.KXA\"/></Move>");
    LogCapture log;
    FightMove* move = Load(u"Moves\\Kick.xml");
    ASSERT_NE(move, nullptr);
    // The outer element gives 2 and the nested one 3. The result is 3, so the codes are not
    // summed, which would give 5.
    EXPECT_EQ(move->Key, 3u);
    // The modifiers gather over the elements: 64 for AK_RUN and 128 for AK_JUMP make 192. Damage
    // below is replaced instead, 3 giving way to 12.5.
    EXPECT_EQ(move->KeyModifier, 192u);
    EXPECT_EQ(move->Damage, 12.5f);
    EXPECT_EQ(move->Force, 2.5f);
    EXPECT_EQ(move->RagdollTime, 1.5f);
    // UTF-8 in the file is widened as UTF-8.
    EXPECT_EQ(move->BeginSound, u"Hit\u00F6.wav");
    EXPECT_EQ(move->HitSound, u"Thud.wav");
    EXPECT_EQ(move->EndSound, u"End.wav");
    // Each Begin adds a track, even when its file is missing. That track still points to an
    // animation, one without frames, so the count follows the attributes and not the files found.
    ASSERT_EQ(move->BeginTracks.count, 2u);
    EXPECT_EQ(move->BeginTracks.data[0].Animation->Frames.count, 2u);
    EXPECT_EQ(move->BeginTracks.data[0].Weight, 1.0f);
    EXPECT_EQ(move->BeginTracks.data[1].Animation->Frames.count, 0u); // a missing file: no keys
    EXPECT_EQ(move->EndTracks.count, 1u);
    EXPECT_TRUE(move->Combos.empty());
    // Neither the unknown Colour attribute nor the missing animation is worth a log line.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(FightMoveTest, DamageBonesAreIndicesOfKnownBones) {
    folder.Write("Moves/Hit.xml",
                 "<Move DamageBone=\"FOOTL\"><A DamageBone=\"Tail\"/><B DamageBone=\"ArmR\"/></Move>");
    LogCapture log;
    FightMove* move = Load(u"Moves\\Hit.xml");
    ASSERT_NE(move, nullptr);
    // FOOTL matches FootL without regard to case and gives 2, Tail is no bone and is dropped
    // without a log line, and ArmR gives 1. The order is that of the elements, not of the bones.
    EXPECT_EQ(move->DamageBones, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(move->Key, 0u);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(FightMoveTest, AFileIsParsedOncePerDefinitionAndShared) {
    // The combo is spelled in another case than the file, and Kick.xml names itself in a third, so
    // sharing only works if the lookup by file name ignores case.
    folder.Write("Moves/Punch.xml", "<Move Key=\"AK_HIPUNCH\" Combo=\"MOVES\\KICK.XML\" Combo2=\"x\"/>");
    folder.Write("Moves/Kick.xml",
                 "<Move Key=\"AK_HIKICK\" Begin=\"Anims\\Swing.KXA\" Combo=\"moves\\kick.xml\" "
                 "KeyModifier=\"AK_WALK\"/>");
    FightMove* punch = Load(u"Moves\\Punch.xml");
    FightMove* kick = Load(u"moves\\Kick.XML");
    ASSERT_NE(punch, nullptr);
    ASSERT_NE(kick, nullptr);
    // Kick.xml was already parsed as the combo of the first move, but it joins this list only when
    // loaded by name. That is why the second Load returns a move and the count is 2.
    EXPECT_EQ(definition.Moves.size(), 2u);
    EXPECT_EQ(definition.MovesByFile.size(), 2u);
    ASSERT_EQ(punch->Combos.size(), 1u);
    EXPECT_EQ(punch->Combos[0], kick);
    // Its own combo, without a second parse (one track).
    ASSERT_EQ(kick->Combos.size(), 1u);
    EXPECT_EQ(kick->Combos[0], kick);
    // A second parse into the same move would have appended another Begin track. The modifier
    // checked next stands after the self-reference in the file, so reading went on past it.
    EXPECT_EQ(kick->BeginTracks.count, 1u);
    EXPECT_EQ(kick->KeyModifier, 32u);

    CharacterDefinition other;
    LoadFightMove(other, u"Moves\\Kick.xml", other.Moves);
    ASSERT_EQ(other.Moves.size(), 1u);
    // Sharing stops at the definition: the same file loaded for another one gives a separate move.
    EXPECT_NE(other.Moves[0], kick);
}

TEST_F(FightMoveTest, MissingMalformedAndOutsideFiles) {
    // Part is never closed, so the parser fails at the end tag of Move. What was read before that
    // point is kept: key 4 and damage 4.
    folder.Write("Moves/Broken.xml", "<Move Key=\"AK_LOKICK\"><Part Damage=\"4\"></Move>");
    folder.Write("x.xml", "<Move Key=\"AK_HIKICK\"/>");
    {
        LogCapture log;
        EXPECT_EQ(Load(u"Moves\\Missing.xml"), nullptr);
        EXPECT_TRUE(log.lines.empty());
        // A missing file leaves no entry behind in the map of parsed files.
        EXPECT_TRUE(definition.MovesByFile.empty());
    }
    {
        LogCapture log;
        FightMove* broken = Load(u"Moves\\Broken.xml");
        ASSERT_NE(broken, nullptr);
        EXPECT_EQ(broken->Key, 4u);
        EXPECT_EQ(broken->Damage, 4.0f);
        EXPECT_TRUE(log.Contains("Moves\\Broken.xml contains errors"));
    }
    // These climb above the data folder or start from a root or a drive. The second shows that the
    // steps are counted: one folder down and two up ends outside.
    for (const char16_t* name :
         {u"..\\x.xml", u"Moves\\..\\..\\x.xml", u"\\x.xml", u"/x.xml", u"C:\\x.xml"}) {
        LogCapture log;
        EXPECT_EQ(Load(name), nullptr);
        EXPECT_TRUE(log.Contains(u"Fight move " + WString(name) + u" refused")) << win32::ToUtf8(name);
    }
    // One folder down and one up stays inside, so the two dots alone are no ground for refusal,
    // and the x.xml written above loads with key 3.
    ASSERT_NE(Load(u"Moves\\..\\x.xml"), nullptr);
    EXPECT_EQ(definition.Moves.back()->Key, 3u);
}

} // namespace
