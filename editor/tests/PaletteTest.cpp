// The palette table: built once, names, command ids, buttons, tools and link kinds.

#include "editor/Palette.h"

#include "editor/PaletteTool.h"

#include <gtest/gtest.h>

namespace {

TEST(Palette, TableBuiltOnce) {
    BuildPalette();
    PaletteButton* firstButton = PaletteAt(8).button;
    PaletteTool* firstTool = PaletteAt(8).tool;
    BuildPalette();
    EXPECT_EQ(PaletteAt(8).button, firstButton);
    EXPECT_EQ(PaletteAt(8).tool, firstTool);

    EXPECT_EQ(PaletteAt(0).name, u"None");
    EXPECT_EQ(PaletteAt(0).button, nullptr);
    EXPECT_EQ(PaletteAt(81).name, u"None");
    EXPECT_EQ(PaletteAt(-1).name, u"None");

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
        {34, u"Near Event", 1075, "kxNearEvent"},
        {45, u"Modify Character", 1086, "kxModifyCharacter"},
        {48, u"Compare Trigger", 1044, nullptr},
        {49, u"Spawn Traffic", 1091, "kxSpawnTraffic"},
        {63, u"Rush start", 1098, "kxRushStart"},
        {70, u"OLD Spotlight", NO_COMMAND, nullptr},
        {71, u"Spotlight", 1107, nullptr},
        {80, u"Script sync", 1116, nullptr},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.index);
        const PaletteEntry& entry = PaletteAt(e.index);
        EXPECT_EQ(entry.name, e.name);
        EXPECT_EQ(entry.commandId, e.commandId);
        EXPECT_EQ(entry.fallbackIconId, 0u);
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
            EXPECT_EQ(entry.tool->classId, HashName(e.classId));
            EXPECT_EQ(static_cast<PaletteTool*>(entry.tool)->name, e.name);
        }
    }

    const int kinds[] = {-1, -1, 0, 2, 1, 3, -1};
    for (int index = 0; index < 7; ++index) {
        EXPECT_EQ(LinkKindOfTool(index), kinds[index]) << index;
    }
    // The link tools and the arrow take no tool.
    SetPaletteTool(3, PaletteAt(8).tool);
    EXPECT_EQ(PaletteAt(3).tool, nullptr);
}

} // namespace
