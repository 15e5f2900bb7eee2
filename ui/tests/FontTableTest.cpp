// The font list, the font table, character sets and text measuring.

#include "ui/FontTable.h"

#include "core/Subsystems.h"
#include "core/files/FileProvider.h"
#include "render/Font.h"
#include "render/shaders/ShaderXml.h"
#include "ui/GdiFont.h"
#include "ui/UiSubsystem.h"
#include "ui/tests/FontFixture.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using FontList = FontFixture;

// The list has to be on disk before LoadFonts runs, which finds it through the fixture's folder as
// a file provider.
void LoadList(const TempFolder& folder, const std::string& xml) {
    folder.Write("Fonts/Fonts.kxFont", xml);
    LoadFonts();
}

// Names and face names compare without regard to case, and so do element and attribute names. Four
// elements give three names, because "defaultmenu" repeats "DefaultMenu". "Other" describes the
// same 12 pixel Arial as the first entry, so the two names share one Font object.
TEST_F(FontList, NamesAreEnteredOnceAndEqualDescriptionsShareAFont) {
    LoadList(folder,
             "<Fonts>"
             "<Font Name=\"DefaultMenu\" Font=\"Arial\" Size=\"12\"/>"
             "<Font Name=\"defaultmenu\" Font=\"Arial\" Size=\"14\"/>"
             "<Group><font Name=\"Other\" font=\"ARIAL\" size=\"12\"/></Group>"
             "<Font Name=\"DefaultFont\" Font=\"Arial\" Size=\"16\" Bold=\"1\" AA=\"0.5\" OutLine=\"1\""
             " Color1r=\"255\" Color1g=\"0\" Color1b=\"51\" Color2a=\"127.5\"/>"
             "</Fonts>");
    FontTable& table = TheFontTable();
    ASSERT_EQ(table.size(), 3u);
    Font* menu = FindFont(u"DEFAULTmenu");
    ASSERT_NE(menu, nullptr);
    // 12 and not 14: the first entry of a name wins.
    EXPECT_EQ(menu->size, 12);
    EXPECT_EQ(FindFont(u"Other"), menu);
    auto* fancy = static_cast<GdiFont*>(FindFont(u"defaultfont"));
    ASSERT_NE(fancy, nullptr);
    EXPECT_EQ(TheDefaultFont, fancy);
    EXPECT_TRUE(fancy->bold);
    EXPECT_EQ(fancy->AA, 0.5f);
    EXPECT_EQ(fancy->outline, 1.0f);
    // Channels are written as 0 to 255 and stored divided by 255, so 51 becomes 0.2.
    EXPECT_EQ(fancy->colour1, (Colour4{1.0f, 0.0f, 0.2f, 1.0f})); // colour 1's alpha stays 1
    // 127.5 / 255 = 0.5; the channels left out stay 0.
    EXPECT_EQ(fancy->colour2, (Colour4{0.0f, 0.0f, 0.0f, 0.5f}));
    // Fonts of the list get all the character sets: 26 + 26 + 10 + 33 + 161 = 256 glyphs.
    EXPECT_EQ(fancy->glyphs.size(), 256u);
    // An unknown name gives the default font.
    EXPECT_EQ(FindFont(u"NoSuchFont"), fancy);
    // The dropped duplicate's font was made and cached all the same: three cache files.
    std::size_t files = 0;
    // The files differ by size, 12, 14 and 16. "Other" adds none, as it shares the first font. The
    // extension is compared with its case.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path + "/Fonts/Cache")) {
        files += entry.path().extension() == ".KXF" ? 1 : 0;
    }
    EXPECT_EQ(files, 3u);
    FreeFonts();
    EXPECT_EQ(TheDefaultFont, nullptr);
    EXPECT_TRUE(TheFontTable().empty());
}

// Through the engine's start-up lists: the fonts load at device set-up and go at the release step.
TEST_F(FontList, SubsystemLoadsAndReleasesTheFonts) {
    folder.Write("Fonts/Fonts.kxFont", "<Fonts><Font Name=\"DefaultFont\"/><Font Name=\"Same\"/></Fonts>");
    RegisterUiSubsystem();
    // Registering a second time must leave the outcome of the set-up and release steps unchanged.
    RegisterUiSubsystem();
    RunDeviceSetupSteps();
    ASSERT_NE(TheDefaultFont, nullptr);
    // Neither element gives more than a name, so the descriptions are equal and both names lead to
    // one font.
    EXPECT_EQ(FindFont(u"same"), TheDefaultFont);
    EXPECT_EQ(TheFontTable().size(), 2u);
    RunReleaseSteps();
    EXPECT_EQ(TheDefaultFont, nullptr);
    EXPECT_TRUE(TheFontTable().empty());
}

// A Font element may be the root of the list itself. Without a Name it is entered as "undefined",
// and the other attributes take the defaults checked here.
TEST_F(FontList, BareElementIsAnUndefinedTenPixelArial) {
    LoadList(folder, "<Font/>");
    auto found = TheFontTable().find(u"undefined");
    ASSERT_NE(found, TheFontTable().end());
    const FontDesc& description = found->second;
    EXPECT_EQ(description.face, u"Arial");
    EXPECT_EQ(description.size, 10);
    EXPECT_FALSE(description.bold);
    EXPECT_EQ(description.outline, 0.0f);
    EXPECT_EQ(description.AA, 0.0f);
    EXPECT_EQ(description.colour1, (Colour4{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(TheDefaultFont, nullptr);
    // The fallback for unknown names is the font called DefaultFont. When the list has none,
    // FindFont returns null and callers have to expect that.
    EXPECT_EQ(FindFont(u"Anything"), nullptr);
}

// The list breaks off inside its second element. The first one was complete by then and stays
// usable.
TEST_F(FontList, BrokenOrMissingListsKeepWhatWasReadAndLog) {
    LoadList(folder, "<Fonts><Font Name=\"DefaultFont\" Size=\"12\"/><Font Name=");
    EXPECT_TRUE(log->Contains(u"Font reading error"));
    EXPECT_NE(FindFont(u"DefaultFont"), nullptr);
    // Emptied first, so that the empty table at the end shows that the second load added nothing.
    FreeFonts();
    std::filesystem::remove(folder.path + "/Fonts/Fonts.kxFont");
    // The old capture goes before the new one is made, so the two never exist together. A fresh
    // one is needed because the message of the first load would satisfy the second check.
    log.reset();
    log = std::make_unique<LogCapture>();
    LoadFonts();
    EXPECT_TRUE(log->Contains(u"Font reading error"));
    EXPECT_TRUE(TheFontTable().empty());
}

// A font file of the data folder is copied below WritePath and registered while the list is read.
TEST_F(FontList, FontFilesAreCopiedAndRegisteredWhileTheListIsRead) {
    // The empty file brings the Fonts folder into being, which copy_file would not do. That is why
    // the copy then has to be allowed to overwrite.
    folder.Write("Fonts/Mono.TTF", "");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                               folder.path + "/Fonts/Mono.TTF",
                               std::filesystem::copy_options::overwrite_existing);
    LoadList(folder, "<Font Name=\"DefaultFont\" Font=\"DejaVu Sans Mono\" Size=\"14\"/>");
    EXPECT_TRUE(folder.Exists("Fonts/Cache/Mono.TTF"));
    Font* mono = FindFont(u"DefaultFont");
    ASSERT_NE(mono, nullptr);
    // Monospaced: every advance is the same.
    EXPECT_EQ(mono->GetCharWidth(u'i'), mono->GetCharWidth(u'M'));
    // The registration is gone afterwards: the same face name now falls back to another family.
    auto later = std::unique_ptr<GdiFont>(
        CreateGdiFont({u'i', u'M'}, u"DejaVu Sans Mono", 14, false, 0.0f, 0.0f, {1, 1, 1, 1}, {0, 0, 0, 1}));
    // Different widths for i and M show a proportional face, so the monospaced file is no longer
    // in use.
    EXPECT_NE(later->GetCharWidth(u'i'), later->GetCharWidth(u'M'));
}

// A provider whose file search answers names that would leave the cache folder.
class EvilNames : public FileProvider {
public:
    // The provider denies having any file, so the list itself still comes from the test folder.
    // Only the search below has something to say.
    bool Exists(const WString&) override { return false; }
    bool IsReadable(const WString&) override { return false; }
    bool IsWritable(const WString&) override { return false; }
    ReadStream* Open(const WString&) override { return nullptr; }
    void Close(ReadStream* stream) override { delete stream; }
    // Results are appended to the caller's list, which may already hold names from other
    // providers.
    bool FindFiles(std::vector<WString>& list, const WString& pattern, bool, bool) override {
        if (pattern == u"Fonts\\*.TTF") {
            // One name climbs out with backslashes, the other enters a subfolder with a forward
            // slash, so both separators have to be recognised.
            list.push_back(u"..\\..\\Escape.TTF");
            list.push_back(u"Sub/Escape.TTF");
        }
        return true;
    }
};

TEST_F(FontList, FileNamesLeavingTheCacheFolderAreSkipped) {
    EvilNames evil;
    // The list holds a plain pointer to a local object. It is taken off right after the load,
    // before evil goes out of scope.
    FileProviders.push_back(&evil);
    LoadList(folder, "<Fonts/>");
    FileProviders.pop_back();
    EXPECT_TRUE(log->Contains(u"Font file ..\\..\\Escape.TTF is skipped"));
    EXPECT_TRUE(log->Contains(u"Font file Sub/Escape.TTF is skipped"));
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/../Escape.TTF"));
}

TEST(CharacterSets, FlagsGiveTheirCharacters) {
    // Each pair is a flag and its number of characters. BuildCharacterList takes one flag at a
    // time: the combination 3 gives nothing, just like 0 and the unknown 32.
    const std::pair<std::uint32_t, std::size_t> counts[] = {{1, 26},   {2, 26}, {4, 10}, {8, 33},
                                                            {16, 161}, {3, 0},  {0, 0},  {32, 0}};
    for (const auto& [flag, count] : counts) {
        EXPECT_EQ(BuildCharacterList(flag).size(), count) << flag;
    }
    const CharacterList other = BuildCharacterList(8);
    EXPECT_EQ(other.front(), u' ');
    // Flag 8 is the printable ASCII that is neither letter nor digit, in four runs: space to '/'
    // are 16 characters at 0 to 15, ':' to '@' are 7 from index 16, '[' to '`' are 6 from 23, and
    // '{' to '~' are 4 from 29, 33 in all.
    EXPECT_EQ(other[16], u':');
    EXPECT_EQ(other[23], u'[');
    EXPECT_EQ(other[29], u'{');
    EXPECT_EQ(other.back(), u'~');
    EXPECT_EQ(BuildCharacterList(16).back(), u'\u011F');
}

using MakeFontTest = FontFixture;

// MakeFont accepts combined flags and lays the sets out one after another: 26 small letters and 33
// other characters make 59. The space therefore lies to the right of z although its code is lower.
// Capitals belong to a flag not given, so FindGlyph returns null for them.
TEST_F(MakeFontTest, FlagsOneAndEightBuildFiftyNineGlyphsLettersFirst) {
    auto font =
        std::unique_ptr<GdiFont>(MakeFont(1 | 8, u"Arial", 12, false, 0, 0, {1, 1, 1, 1}, {0, 0, 0, 1}));
    EXPECT_EQ(font->glyphs.size(), 59u);
    EXPECT_EQ(font->FindGlyph(u'a')->left, 0.0f);
    EXPECT_GT(font->FindGlyph(u' ')->left, font->FindGlyph(u'z')->left);
    EXPECT_EQ(font->FindGlyph(u'A'), nullptr);
}

// A font whose glyphs are 10 pixels wide, each built on its own; U+FFFF has none.
class CountingFont : public Font {
public:
    // An origin other than 0 makes visible that measuring subtracts it.
    CountingFont() : Font(u"Test", 10, false) { originX = 2.0f; }
    void BuildGlyphs(const CharacterList& characters) override {
        // Counts calls, not characters, so a test can tell whether a lookup built anything.
        ++builds;
        for (char16_t c : characters) {
            if (c != u'\uFFFF') {
                glyphs.emplace(c, GlyphRecord{nullptr, 0, 0, 14, 14, 10.0f});
            }
        }
    }
    int builds = 0;
};

TEST(FontMeasuring, ColourCodesHaveNoWidth) {
    CountingFont font;
    // The widths are listed before the origin is taken off. In "5^^2" the 5, one caret and the 2
    // count, 3 * 10 = 30. U+FFFF gets no glyph and adds nothing.
    const std::pair<const char16_t*, float> widths[] = {
        {u"^1Start", 50.0f},                     // the code is skipped
        {u"5^^2", 30.0f},                        // two carets measure as one
        {u"ab^", 30.0f},                         // a last caret measures
        {u"", 0.0f},         {u"\u0416", 10.0f}, // beyond the first page: built on first use
        {u"a\uFFFF", 10.0f},
    };
    for (const auto& [text, width] : widths) {
        // The origin of 2 is subtracted once per string, not per character: "^1Start" measures 5 *
        // 10 - 2 = 48, and the empty string -2.
        EXPECT_EQ(font.GetTextWidth(text), width - 2.0f) << Utf8(text);
    }
    // The arguments are start and count. No characters leave just the origin, -2; two give 20 - 2
    // = 18.
    EXPECT_EQ(font.GetSubstringWidth(u"Start", 1, 0), -2.0f);
    EXPECT_EQ(font.GetSubstringWidth(u"Start", 1, 2), 18.0f);
    const int builds = font.builds;
    // The loop above has already built this character, so the count of builds must not rise.
    EXPECT_EQ(font.GetCharWidth(u'\u0416'), 10.0f);
    EXPECT_EQ(font.builds, builds);
    // All three outputs start with values other than zero, so the checks show that GetGlyph resets
    // them for a character without a glyph.
    FloatRect source{1, 1, 1, 1};
    float advance = 1.0f;
    // Any pointer that is not null will do here; it is only compared and never followed.
    Texture* page = reinterpret_cast<Texture*>(&font);
    font.GetGlyph(u'\uFFFF', source, advance, page);
    EXPECT_EQ(source.right, 0.0f);
    EXPECT_EQ(advance, 0.0f);
    EXPECT_EQ(page, nullptr);
}

} // namespace
