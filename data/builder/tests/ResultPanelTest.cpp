// The demo race's result panel as the build's data folder holds it, in the demo fonts and the English
// texts: every text lies within the panel's frame, and the help line, in each of its texts, keeps to the
// lines its box has.

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/Language.h"
#include "core/VarTree.h"
#include "core/tests/TempFolder.h"
#include "data/builder/tests/BuiltContent.h"
#include "render/Font.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The texts the help line's function answers with: offline or host, and network client.
constexpr std::uint32_t HELP_TEXTS[] = {60020, 60021};
// The frame's border, drawn inside the panel's box.
constexpr float FRAME = 16.0f;

TEST(ResultPanelTest, EveryTextFitsWithinTheFrameAndTheHelpLineInItsLines) {
    BuiltContent content;
    // Glyphs are built onto a device's textures.
    auto video = MakeNullDevice(nullptr);
    EngineVideoScope scope(video.get());
    TempFolder glyphs;
    ConsoleVariables.Set(u"WritePath", glyphs.Prefix());
    LoadFonts();
    Engine.language = Language(u"Misc\\English.KXL", Engine.textTable);
    RunMenuFirstUseHooks();
    auto* panel = dynamic_cast<kxPanel*>(LoadMenu(u"Racing_Finish.kxMenu", false, {}));
    ASSERT_NE(panel, nullptr);

    // The drawn lines (one, or the wrapped lines 1.25 font heights apart) inside the frame.
    const auto expectInside = [panel](kxTextButton& text, const std::string& what) {
        Font* font = FindFont(text.FontName);
        ASSERT_NE(font, nullptr);
        std::size_t lines = 1;
        if (text.LineCount != 1) {
            text.LayoutLines(text.Text, font);
            lines = text.Lines.size();
        }
        FloatRect rect;
        text.GetRect(rect);
        const float height = static_cast<float>(font->size);
        const float bottom = rect.top + height * (1.25f * static_cast<float>(lines - 1) + 1.0f);
        EXPECT_GE(rect.left, FRAME) << what;
        EXPECT_LE(rect.right, panel->Size.x - FRAME) << what;
        EXPECT_GE(rect.top, 0.0f) << what;
        EXPECT_LE(bottom, panel->Size.y - FRAME) << what;
    };
    int helpLines = 0;
    for (kxGameMenuItem* child : panel->Children) {
        auto* text = dynamic_cast<kxTextButton*>(child);
        if (text == nullptr) {
            continue;
        }
        if (text->TextFunction.Name != u"kxRaceResultsHelpLine") {
            expectInside(*text, ToNarrow(text->Text));
            continue;
        }
        ++helpLines;
        for (const std::uint32_t key : HELP_TEXTS) {
            text->Text = Engine.language.GetText(key);
            const std::string what = ToNarrow(text->Text);
            ASSERT_FALSE(text->Text.empty());
            EXPECT_GT(FindFont(text->FontName)->GetTextWidth(text->Text), 2.0f * FRAME) << what;
            expectInside(*text, what);
            text->LayoutLines(text->Text, FindFont(text->FontName));
            EXPECT_LE(static_cast<std::int32_t>(text->Lines.size()), text->LineCount) << what;
        }
    }
    EXPECT_EQ(helpLines, 1);

    FreeMenus();
    FreeFonts();
    Engine.textTable.clear();
    Engine.language = Language(Engine.textTable);
    ConsoleVariables.Set(u"WritePath", u"");
}

} // namespace
