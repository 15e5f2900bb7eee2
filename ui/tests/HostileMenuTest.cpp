// Menu sets that players and mods can write to hurt the game: items that lead back to themselves
// across files, nesting past any real menu, a text lookup naming itself, masks whose header lies about
// their size and include chains that double at every file. Each loads, or is cut with a log line, and
// then runs frames of input, update and drawing without overflowing the stack or hanging.

#include "core/tests/LogCapture.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/Offset.h"
#include "ui/Panel.h"
#include "ui/tests/WidgetFixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using MenuFiles = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint32_t MOUSE_BUTTON = 255;

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

std::string Name(const char* stem, int index) {
    return stem + std::to_string(index) + ".kxMenu";
}

// Files stem0 .. stem<count - 1>: make(i, next file's name) for all but the last, which is `last`.
MenuFiles Chain(const char* stem, int count, const std::function<std::string(const std::string&)>& make,
                const std::string& last) {
    MenuFiles files;
    for (int i = 0; i + 1 < count; ++i) {
        files.emplace_back(Name(stem, i), make(Name(stem, i + 1)));
    }
    files.emplace_back(Name(stem, count - 1), last);
    return files;
}

// An 18-byte TGA header that claims the size, over `bytes` bytes of pixels.
std::string LyingTga(std::uint8_t bits, std::size_t bytes) {
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = file[14] = '\xFF';
    file[13] = file[15] = '\x7F'; // 32767 x 32767
    file[16] = static_cast<char>(bits);
    return file + std::string(bytes, '\x01');
}

// The items below an item, each path counted (a file's items included twice count twice).
std::size_t CountBelow(kxGameMenuItem* item, std::size_t depth, std::size_t& deepest) {
    deepest = std::max(deepest, depth);
    const std::vector<kxGameMenuItem*>* children = nullptr;
    if (item->IsA(kxPanelName.id)) {
        children = &static_cast<kxPanel*>(item)->Children;
    } else if (item->IsA(kxOffsetName.id)) {
        children = &static_cast<kxOffset*>(item)->Children;
    }
    std::size_t count = 1;
    if (children != nullptr) {
        for (kxGameMenuItem* child : *children) {
            count += CountBelow(child, depth + 1, deepest);
        }
    }
    return count;
}

class HostileMenuTest : public WidgetFixture {
protected:
    // Frames with the cursor on the menu's corner and the mouse button going down in the second.
    void RunFrames(GameMenu& menu) {
        menu.Visible = 1;
        for (int frame = 0; frame < 4; ++frame) {
            input.cursor[0] = 5;
            input.cursor[1] = 5;
            input.Frame(frame == 1 ? std::set<std::uint32_t>{MOUSE_BUTTON} : std::set<std::uint32_t>{},
                        frame == 2 ? std::set<std::uint32_t>{MOUSE_BUTTON} : std::set<std::uint32_t>{});
            menu.Input();
            menu.Update(1.0f / 60.0f, 0);
            menu.Render(0.0f, 0.0f);
            menu.RenderDirect(nullptr);
        }
    }
};

TEST_F(HostileMenuTest, EachSetLoadsOrIsCutWithALogLineAndRunsFrames) {
    struct Case {
        const char* title;
        MenuFiles files; // the first is the menu opened
        const char* logged;
        std::size_t stackAfterFrames; // 0: not checked
    };
    const std::string probe = "<WidgetProbe/>";
    const std::string deepPanels = Repeat("<kxPanel>", 200);
    const std::string deepPanelsEnd = Repeat("</kxPanel>", 200);
    const Case cases[] = {
        {"two files whose offsets include each other, twice",
         {{"A.kxMenu",
           "<kxOffset><File Name=\"B.kxMenu\"/><File Name=\"B.kxMenu\"/>" + probe + "</kxOffset>"},
          {"B.kxMenu", "<kxOffset><File Name=\"A.kxMenu\"/><File Name=\"A.kxMenu\"/></kxOffset>"}},
         "Menu: Menu\\B.kxMenu leads back to Menu\\A.kxMenu, which is still being read",
         0},
        {"three offsets in a ring",
         {{"R0.kxMenu", "<kxOffset><File Name=\"R1.kxMenu\"/></kxOffset>"},
          {"R1.kxMenu", "<kxOffset><File Name=\"R2.kxMenu\"/></kxOffset>"},
          {"R2.kxMenu", "<kxOffset><File Name=\"R0.kxMenu\"/>" + probe + "</kxOffset>"}},
         "leads back to Menu\\R0.kxMenu",
         0},
        // A click pushes the dialog the offset holds: the dialog passes everything to the entry below
        // it, the offset, which passes it to the dialog again.
        {"a dialog on the stack over an offset that holds it",
         {{"Holder.kxMenu",
           "<kxOffset><File Name=\"Dlg.kxMenu\"/><kxImageButton><Size x=\"100\" y=\"100\"/>"
           "<Clicked Link=\"Dlg.kxMenu\" Func=\"kxPushLinkFunc\"/></kxImageButton></kxOffset>"},
          {"Dlg.kxMenu", "<kxDialog><Size x=\"50\" y=\"50\"/>" + probe + "</kxDialog>"}},
         "item leads back to itself; the repeated message is dropped",
         2},
        {"panels nested 30,000 deep",
         {{"Deep.kxMenu", Repeat("<kxPanel>", 30000) + Repeat("</kxPanel>", 30000)}},
         "Menu: Menu\\Deep.kxMenu nests elements deeper than 256",
         0},
        {"wrappers nested 30,000 deep around a panel",
         {{"Wrapped.kxMenu", Repeat("<a>", 30000) + "<kxPanel/>" + Repeat("</a>", 30000)}},
         nullptr,
         0},
        {"nesting that only the included files take past the limit",
         Chain(
             "Nest", 3,
             [&](const std::string& next) {
                 return deepPanels + "<kxOffset><File Name=\"" + next + "\"/></kxOffset>" + deepPanelsEnd;
             },
             deepPanels + probe + deepPanelsEnd),
         "nests elements deeper than 256", 0},
        {"offsets including files 40 deep",
         Chain(
             "Long", 40,
             [](const std::string& next) { return "<kxOffset><File Name=\"" + next + "\"/></kxOffset>"; },
             probe),
         "is read inside more files than 32", 0},
        {"a text lookup whose TextFunc is itself",
         {{"Text.kxMenu",
           "<kxPanel><kxTextButton><Text Func=\"kxTextKey\" TextKey=\"1\" TextFunc=\"kxTextKey\"/>"
           "</kxTextButton></kxPanel>"}},
         "kxTextKey: TextFunc kxTextKey leads back to a text lookup",
         0},
        {"an image mask of 34 bytes claiming 32767 x 32767 at 32 bits",
         {{"Mask.kxMenu", "<kxImageButton><Mask Image=\"Short.tga\"/></kxImageButton>"}},
         "Mask Menu\\Images\\Short.tga is shorter than its size",
         0},
        {"a frame element's mask claiming 32767 x 32767 at 248 bits",
         {{"FrameMask.kxMenu", "<kxPanel><Element MaskImage=\"Wide.tga\"/></kxPanel>"}},
         "Mask Menu\\Images\\Wide.tga is shorter than its size",
         0},
        {"22 panel files each including the next twice",
         Chain(
             "Twice", 22,
             [](const std::string& next) {
                 return "<kxPanel><File Name=\"" + next + "\"/><File Name=\"" + next + "\"/></kxPanel>";
             },
             "<kxPanel/>"),
         "reads more files than 256", 0},
        {"22 offset files each including the next twice",
         Chain(
             "Doubled", 22,
             [](const std::string& next) {
                 return "<kxOffset><File Name=\"" + next + "\"/><File Name=\"" + next + "\"/></kxOffset>";
             },
             probe),
         "makes more items than 10000", 0},
        {"one panel of 12,000 items",
         {{"Many.kxMenu", "<kxPanel>" + Repeat(probe, 12000) + "</kxPanel>"}},
         "Menu: Menu\\Many.kxMenu makes more items than 10000",
         0},
    };
    folder.Write("Menu/Images/Short.tga", LyingTga(32, 16));
    folder.Write("Menu/Images/Wide.tga", LyingTga(248, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (const auto& [name, xml] : c.files) {
            WriteMenu(name, xml);
        }
        LogCapture log;
        {
            GameMenu menu(WidgetFixture::ToWide(c.files.front().first), true);
            ASSERT_NE(menu.Root, nullptr);
            RunFrames(menu);
            if (c.stackAfterFrames != 0) {
                EXPECT_EQ(menu.Stack.size(), c.stackAfterFrames);
            }
            // What stays is within the limits of one menu.
            std::size_t deepest = 0;
            EXPECT_LE(CountBelow(menu.Root, 1, deepest), MENU_ITEM_LIMIT);
            EXPECT_LE(deepest, MENU_NESTING_LIMIT);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << (log.lines.empty() ? "" : ToNarrow(log.lines.back()));
        } else {
            EXPECT_FALSE(log.Contains("Menu:"));
        }
        FreeMenus();
    }
}

TEST_F(HostileMenuTest, TheFilesWithinTheLimitsStayWhole) {
    // 255 panels deep, 10,000 items, the same file in two offsets: all kept, nothing logged.
    WriteMenu("Deepest.kxMenu", Repeat("<kxPanel>", 255) + Repeat("</kxPanel>", 255));
    WriteMenu("Items.kxMenu", "<kxPanel>" + Repeat("<WidgetProbe/>", 9999) + "</kxPanel>");
    WriteMenu("Shared.kxMenu", "<WidgetProbe/>");
    WriteMenu("Twice.kxMenu", "<kxOffset><kxOffset><File Name=\"Shared.kxMenu\"/></kxOffset>"
                              "<kxOffset><File Name=\"Shared.kxMenu\"/></kxOffset></kxOffset>");
    struct Case {
        const char16_t* name;
        std::size_t items;
        std::size_t depth;
    };
    const Case cases[] = {
        {u"Deepest.kxMenu", 255, 255},
        {u"Items.kxMenu", 10000, 2},
        {u"Twice.kxMenu", 5, 3},
    };
    for (const Case& c : cases) {
        LogCapture log;
        kxGameMenuItem* root = LoadMenu(c.name, true, VarTree());
        ASSERT_NE(root, nullptr) << ToNarrow(c.name);
        std::size_t deepest = 0;
        EXPECT_EQ(CountBelow(root, 1, deepest), c.items) << ToNarrow(c.name);
        EXPECT_EQ(deepest, c.depth) << ToNarrow(c.name);
        EXPECT_TRUE(log.lines.empty()) << ToNarrow(c.name);
    }
    // The two offsets hold the one shared item.
    auto* twice = static_cast<kxOffset*>(LoadMenu(u"Twice.kxMenu", true, VarTree()));
    ASSERT_EQ(twice->Children.size(), 2u);
    EXPECT_EQ(static_cast<kxOffset*>(twice->Children[0])->Children,
              static_cast<kxOffset*>(twice->Children[1])->Children);
}

TEST_F(HostileMenuTest, AnIncludedFileCutShortHandsTheNestingBack) {
    // The included file stops inside its panel: the includer's next element is still its own.
    WriteMenu("Cut.kxMenu", "<kxPanel><kxPanel>");
    WriteMenu("Includer.kxMenu", "<kxPanel><File Name=\"Cut.kxMenu\"/><Size x=\"7\" y=\"9\"/></kxPanel>");
    LogCapture log;
    auto* panel = static_cast<kxPanel*>(LoadMenu(u"Includer.kxMenu", true, VarTree()));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(log.Contains("Menu: Menu\\Cut.kxMenu contains errors"));
    EXPECT_FLOAT_EQ(panel->Size.x, 7.0f);
    EXPECT_FLOAT_EQ(panel->Size.y, 9.0f);
    EXPECT_EQ(panel->Children.size(), 1u);
}

} // namespace
