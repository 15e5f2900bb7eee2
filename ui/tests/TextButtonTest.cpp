// The text button: its elements, the rectangle, one-line alignment, the wrapped layout, drawing with
// alpha, clip and mark, and the copy.

#include "ui/TextButton.h"

#include "render/Font.h"
#include "ui/FontTable.h"
#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Every character 10 pixels wide on one page; 20 pixels high.
class FixedFont : public Font {
public:
    // The page is a borrowed pointer; the font does not delete it.
    explicit FixedFont(Texture* page) : page(page) { size = 20; }
    // Equal advances make every expected width easy to work out: 10 times the number of
    // characters, blanks included, so "ab cd ef" measures 80.
    void BuildGlyphs(const CharacterList& characters) override {
        for (char16_t character : characters) {
            GlyphRecord& record = glyphs[character];
            record.page = page;
            record.right = 10.0f;
            record.bottom = 20.0f;
            record.advance = 10.0f;
        }
    }
    Texture* page;
};

class TextButtonTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        font = std::make_unique<FixedFont>(MakeTexture(64, 64));
        FontDesc description;
        description.font = font.get();
        // The table's entry holds a plain pointer to the font, so the font must live as long as
        // the entry does; TearDown erases the entry while the member still exists.
        TheFontTable()[u"DefaultMenu"] = description;
        Engine.textTable[1] = u"ab cd ef";
    }
    void TearDown() override {
        TheFontTable().erase(u"DefaultMenu");
        // The text table and the font table are global, so entries left behind would reach later
        // tests.
        Engine.textTable.clear();
        WidgetFixture::TearDown();
    }
    kxTextButton* Button(const std::string& inner) {
        return Load<kxTextButton>("<kxTextButton>" + inner + "</kxTextButton>");
    }
    // Passing the item itself as the selected one makes it draw its mark; the default of null
    // draws it unselected.
    void Render(kxGameMenuItem* item, kxGameMenuItem* selected = nullptr) {
        kxGameMenuRender payload;
        payload.Selected = selected;
        item->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
    // The left edges of the glyphs drawn, in order.
    std::vector<float> GlyphLefts() const {
        std::vector<float> lefts;
        for (const fake::DrawCall& call : device.draws) {
            // A glyph is a quad of four vertices whose first one lies on the left edge. The bound
            // skips an incomplete quad at the end. Draws are not told apart, so the mark's
            // vertices are counted too when an item is selected.
            for (std::size_t i = 0; i + 3 < call.vertices.size(); i += 4) {
                lefts.push_back(call.vertices[i].x);
            }
        }
        return lefts;
    }
    std::unique_ptr<FixedFont> font;
};

TEST_F(TextButtonTest, ADefaultButtonShowsKey32768OnOneLineAtTheLeft) {
    kxTextButton* button = Button(R"(<Pos x="100" y="50"/>)");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Text, Engine.language.GetText(32768));
    EXPECT_EQ(button->Align, kxTextButton::TEXT_JUSTIFIED);
    EXPECT_EQ(button->SizeX, 1000.0f);
    FloatRect rect;
    button->GetRect(rect);
    const float width = font->GetTextWidth(button->Text);
    // The rectangle follows the text and not SizeX, which is 1000 here: the text's width plus 20,
    // and 5/3 of the font's height of 20, about 33.3.
    EXPECT_EQ(rect, (FloatRect{100, 50, 100 + width + 20, 50 + 20 * (5.0f / 3.0f)}));
    Render(button);
    ASSERT_FALSE(GlyphLefts().empty());
    EXPECT_EQ(GlyphLefts()[0], 100.0f);
}

TEST_F(TextButtonTest, ReadsItsElementsAndTheFunctionsTables) {
    kxTextButton* button = Button(R"(<Size x="120" y="40" Clip="1"/><Font Name="A" SelectedName="B"
        Func="PickFont" z="1"/><Shader Name="Mine.KXS"/><Text Key="1" Func="Say" LineCount="3"
        Align="center"/><Text Align="Sideways"/>)");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->SizeX, 120.0f);
    EXPECT_EQ(button->SizeY, 40.0f);
    EXPECT_TRUE(button->Clip);
    EXPECT_EQ(button->FontName, u"A");
    EXPECT_EQ(button->SelectedFontName, u"B");
    EXPECT_EQ(button->FontFunction.Name, u"PickFont");
    // The function's table receives all attributes of the element, even z, which the button has no
    // field for.
    EXPECT_EQ(NamesOf(button->FontFunction.Params), "Func Name SelectedName z");
    EXPECT_EQ(button->ShaderName, u"Mine.KXS");
    EXPECT_EQ(button->Text, u"ab cd ef");
    EXPECT_EQ(button->TextFunction.Name, u"Say"); // a second Text element keeps the name
    EXPECT_EQ(button->LineCount, 3);
    // The second Text element has an unknown alignment, which must leave the earlier "center" in
    // place.
    EXPECT_EQ(button->Align, kxTextButton::TEXT_CENTER);
}

TEST_F(TextButtonTest, OneLineAlignmentOffsets) {
    struct Case {
        const char* align;
        const char* size;
        // Absolute, so the button's x of 10 is included: centring 80 in 100 gives an offset of 10
        // and a left edge of 20.
        float left;
    };
    // "ab cd ef" is 80 wide.
    const Case cases[] = {
        {"Right", "100", 10.0f},  // narrower: at the left edge
        {"Right", "50", -20.0f},  // 30 wider: its end on the right edge
        {"Center", "100", 20.0f}, // (100 - 80) / 2
        {"Center", "65", 3.0f},   // (65 - 80) / 2 = -7.5 truncated to -7
        {"Center", "95", 17.0f},  // 7.5 truncated to 7
        {"Justified", "50", 10.0f}, {"Left", "50", 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.align) + " " + c.size);
        // The device collects draws over all cases; without this the first glyph would be that of
        // the first case.
        device.draws.clear();
        kxTextButton* button = Button(std::string("<Pos x=\"10\"/><Text Key=\"1\" Align=\"") + c.align +
                                      "\"/><Size x=\"" + c.size + "\"/>");
        ASSERT_NE(button, nullptr);
        Render(button);
        ASSERT_FALSE(GlyphLefts().empty());
        EXPECT_EQ(GlyphLefts()[0], c.left);
    }
}

TEST_F(TextButtonTest, WrappedLayout) {
    struct Case {
        WString text;
        float width;
        std::vector<WString> lines;
        // True where the line was ended for lack of width, false where the text or an ellipsis
        // ended it. Justified drawing stretches just the true ones.
        std::vector<bool> wrapped;
    };
    // At 10 per character "ab cd" takes 50 and fits into 60, while the whole text takes 80 and
    // does not. The ellipsis character breaks the line and is itself dropped; at the end of the
    // text it leaves an empty last line. Empty text gives no line at all.
    const Case cases[] = {
        {u"ab cd ef", 60.0f, {u"ab cd", u"ef"}, {true, false}},
        {u"abcdefgh ij", 50.0f, {u"abcdefgh ij"}, {true}}, // the first word too wide: one line
        {u"ab\u2026cd", 1000.0f, {u"ab", u"cd"}, {false, false}},
        {u"ab cd\u2026", 1000.0f, {u"ab cd", u""}, {false, false}},
        {u"ab-cd ef", 60.0f, {u"ab-cd", u"ef"}, {true, false}}, // hyphens grow the prefix, blanks end it
        {u"", 100.0f, {}, {}},
    };
    // One button serves all cases, so LayoutLines has to replace the lines of the call before; the
    // empty text at the end would otherwise show old ones.
    kxTextButton button;
    for (const Case& c : cases) {
        button.SizeX = c.width;
        button.LayoutLines(c.text, font.get());
        EXPECT_EQ(button.Lines, c.lines);
        EXPECT_EQ(button.Wrapped, c.wrapped);
    }
}

TEST_F(TextButtonTest, JustifiedStretchesOnlyWrappedLines) {
    kxTextButton* button = Button(R"(<Text Key="1" LineCount="2"/><Size x="60"/>)");
    ASSERT_NE(button, nullptr);
    Render(button);
    // "ab cd" stretched to 60: the blank gets 10 more; "ef" one line (25 pixels) lower.
    const std::vector<float> lefts = GlyphLefts();
    // Five glyphs for "ab cd" and two for "ef"; the blank at which the line was wrapped is not
    // drawn.
    ASSERT_EQ(lefts.size(), 7u); // the blank has a glyph too
    // Index 3 is the "c": it would stand at 30, and the 10 units missing from 50 to 60 go into the
    // blank before it. Index 5 is the "e", back at the left edge.
    EXPECT_EQ(lefts[3], 40.0f);
    EXPECT_EQ(lefts[5], 0.0f);
    EXPECT_EQ(device.draws.back().vertices[0].y - device.draws.front().vertices[0].y, 25.0f);
}

TEST_F(TextButtonTest, ZeroAlphaDrawsNothingNotEvenTheMark) {
    kxTextButton* button = Button(R"(<Color a="0"/>)");
    ASSERT_NE(button, nullptr);
    // Selected on purpose: otherwise the missing mark would prove nothing.
    Render(button, button);
    EXPECT_TRUE(device.draws.empty());
}

TEST_F(TextButtonTest, ClipDrawsAtTheClipOriginAndPopsAfterTheMark) {
    kxTextButton* button = Button(R"(<Pos x="40" y="30"/><Text Key="1"/><Size Clip="1"/>)");
    ASSERT_NE(button, nullptr);
    Render(button, button);
    // A clip left on the stack would also cut whatever is drawn after this button.
    EXPECT_TRUE(ClipStack.empty());
    ASSERT_GE(device.draws.size(), 2u);
    EXPECT_EQ(GlyphLefts()[0], 0.0f); // (0, 0) inside the clip whose origin is the rectangle's corner
    // The last draw is the mark, and its rectangle is the button's own in screen coordinates: 80
    // of text plus 20 gives 100 units, from 40 to 140.
    EXPECT_EQ(DestinationOf(device.draws.back()), (FloatRect{40, 30, 140, 30 + 20 * (5.0f / 3.0f)}));
}

TEST_F(TextButtonTest, TheCopyTakesTextLayoutFunctionsAndASecondShader) {
    kxTextButton* button = Button(R"(<Text Key="1" Func="Say" LineCount="2" Align="Right"/>
        <Size x="70" Clip="1"/><Font Name="A" Func="PickFont"/>)");
    ASSERT_NE(button, nullptr);
    kxTextButton copy(*button);
    EXPECT_EQ(copy.Text, u"ab cd ef");
    EXPECT_EQ(copy.SizeX, 70.0f);
    EXPECT_EQ(copy.LineCount, 2);
    EXPECT_EQ(copy.Align, kxTextButton::TEXT_RIGHT);
    EXPECT_TRUE(copy.Clip);
    EXPECT_EQ(copy.FontName, u"A");
    EXPECT_EQ(copy.FontFunction.Name, u"PickFont");
    EXPECT_EQ(copy.TextFunction.Name, u"Say");
    // Compares presence only, so the check also holds where no shader could be made and both are
    // null.
    EXPECT_EQ(copy.Shader != nullptr, button->Shader != nullptr);
}

} // namespace
