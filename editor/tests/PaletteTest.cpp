// The palette table: built once, names, command ids, buttons, tools and link kinds.

#include "editor/Palette.h"

#include "editor/PaletteTool.h"

#include <gtest/gtest.h>

namespace {

// Checks the shared palette table in three steps: a second build changes nothing, the listed
// entries hold the expected values, and the tools that only select or link have a link kind or
// none but never a node tool.
TEST(Palette, TableBuiltOnce) {
    BuildPalette();
    PaletteButton* firstButton = PaletteAt(8).button;
    PaletteTool* firstTool = PaletteAt(8).tool;
    // Compares pointers rather than contents: a rebuild that made equal but new buttons and tools
    // would leave earlier pointers to them stale.
    BuildPalette();
    EXPECT_EQ(PaletteAt(8).button, firstButton);
    EXPECT_EQ(PaletteAt(8).tool, firstTool);

    EXPECT_EQ(PaletteAt(0).name, u"None");
    EXPECT_EQ(PaletteAt(0).button, nullptr);
    // An index past the end or below zero gives an entry named "None", just as index 0 does, so a
    // lookup with a bad index still returns something readable.
    EXPECT_EQ(PaletteAt(81).name, u"None");
    EXPECT_EQ(PaletteAt(-1).name, u"None");

    // The rows are looked up by their index field, so their order and the gaps between indexes
    // don't matter. Only the listed entries are checked.
    const struct {
        int index;
        const char16_t* name;
        std::uint32_t commandId;
        const char* classId; // null: no tool yet
    } entries[] = {
        {1, u"Edit-Select arrow", 1059, nullptr},
        {2, u"Make Normal Link", 1056, nullptr},
        {3, u"Make Target Link", 1058, nullptr},
        {4, u"Make Subject Link", 1061, nullptr},
        {5, u"Make Alternate Link", 1063, nullptr},
        {6, u"Text Note", 1062, "kxTextNote"},
        {7, u"Dummy Trigger", 1033, "kxDummyTrigger"},
        {8, u"Time Trigger", 1038, "kxTimeTrigger"},
        {9, u"Count Trigger", 1054, "kxCountTrigger"},
        {10, u"Reset Trigger", 1034, "kxResetTrigger"},
        {11, u"Enable Trigger", 1069, "kxEnableTrigger"},
        {12, u"Disable Trigger", 1047, "kxDisableTrigger"},
        {15, u"Random Trigger", 1042, "kxRandomTrigger"},
        {16, u"Delay Trigger", 1041, "kxDelayTrigger"},
        {13, u"Volume Trigger", 1043, "kxVolumeTrigger"},
        {14, u"Key Trigger", 1036, "kxKeyTrigger"},
        {18, u"Create Human Driver", 1037, "kxCreateHumanDriver"},
        {19, u"Create AI Driver", 1039, "kxCreateAIDriver"},
        {22, u"Create Sound", 1070, "kxCreateSound"},
        {26, u"Enter Event", 1045, "kxEnterEvent"},
        {27, u"Leave Event", 1052, "kxLeaveEvent"},
        {28, u"Entity Killed Event", 1053, "kxEntityKilledEvent"},
        {29, u"Create Pedestrian", 1064, "kxCreatePed"},
        {30, u"Modify Ped", 1066, "kxModifyPed"},
        {31, u"Screen Image", 1073, "kxScreenImage"},
        {32, u"Create Trigger Target", 1065, "kxTriggerTarget"},
        {35, u"Time Scalar", 1076, "kxTimeScalar"},
        {37, u"Script Clean", 1078, "kxScriptClean"},
        {39, u"Give Item", 1080, "kxGiveItem"},
        {40, u"Control Item", 1081, "kxControlItem"},
        {48, u"Compare Trigger", 1044, "kxCompareTrigger"},
        {53, u"Spawn Boss", 1088, "kxSpawnBoss"},
        {54, u"Script Parameter", 1092, "kxScriptParameter"},
        {55, u"MP Create Car", 1094, "kxMPCreateCar"},
        {56, u"MP Score Menu", 1093, "kxMPScoreMenu"},
        {57, u"Entity Cache", 1095, "kxEntityCache"},
        {58, u"MP Action", 1096, "kxMPAction"},
        {34, u"Near Event", 1075, "kxNearEvent"},
        {45, u"Modify Character", 1086, "kxModifyCharacter"},
        {49, u"Spawn Traffic", 1091, "kxSpawnTraffic"},
        {63, u"Rush start", 1098, "kxRushStart"},
        {70, u"OLD Spotlight", NO_COMMAND, "kxSpotLight"},
        {71, u"Spotlight", 1107, "kxSpotLight"},
        {80, u"Script sync", 1116, "kxScriptSync"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.index);
        const PaletteEntry& entry = PaletteAt(e.index);
        EXPECT_EQ(entry.name, e.name);
        EXPECT_EQ(entry.commandId, e.commandId);
        EXPECT_EQ(entry.fallbackIconId, 0u);
        // Entry 70 keeps a tool but has neither a button nor a command id. It shares the class id
        // of entry 71, so nodes of that class have two entries while only 71 can be picked by a
        // button.
        if (e.index == TOOL_OLD_SPOTLIGHT) {
            EXPECT_EQ(entry.button, nullptr);
        } else {
            ASSERT_NE(entry.button, nullptr);
            EXPECT_EQ(entry.button->toolIndex, e.index);
        }
        if (e.classId == nullptr) {
            EXPECT_EQ(entry.tool, nullptr);
        } else {
            ASSERT_NE(entry.tool, nullptr);
            // Tools hold the hash of the class name, so the text in the row is hashed before
            // comparing.
            EXPECT_EQ(entry.tool->classId, HashName(e.classId));
            EXPECT_EQ(static_cast<PaletteTool*>(entry.tool)->name, e.name);
        }
    }

    // Position is the tool index, value the link kind, -1 for no link tool. The kinds don't follow
    // the tool order: tool 3 (target) gives 2 and tool 4 (subject) gives 1, so computing the kind
    // as index minus 2 would swap them.
    const int kinds[] = {-1, -1, 0, 2, 1, 3, -1};
    for (int index = 0; index < 7; ++index) {
        EXPECT_EQ(LinkKindOfTool(index), kinds[index]) << index;
    }
    // The link tools and the arrow take no tool.
    SetPaletteTool(3, PaletteAt(8).tool);
    // The assignment is ignored and the entry stays without a tool, which also leaves the shared
    // table unchanged for later tests.
    EXPECT_EQ(PaletteAt(3).tool, nullptr);
}

} // namespace
