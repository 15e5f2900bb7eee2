// Language files, their stored texts and the engine's current language.

#include "core/Language.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/console/CommandQueue.h"
#include "core/console/EngineCommands.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(LanguageText, EncodingAndDecodingAreInverse) {
    const WString texts[] = {u"", u"ab", u"Left Mouse Button", u"\u00E9t\u00E9", u"\u0416\uFFFF\u0000x"};
    for (const WString& text : texts) {
        EXPECT_EQ(DecodeLanguageText(EncodeLanguageText(text, 16), 16), text);
    }
    // Width 8 can carry this text because no character in it lies above U+00FF.
    EXPECT_EQ(DecodeLanguageText(EncodeLanguageText(u"Caf\u00E9 !", 8), 8), u"Caf\u00E9 !");
    // One unit restores to U+0000 whatever it is.
    for (char16_t unit : {u'\u0000', u'A', u'\uFFFF'}) {
        EXPECT_EQ(DecodeLanguageText(WString(1, unit), 16), WString(1, u'\0'));
        EXPECT_EQ(DecodeLanguageText(WString(1, unit), 8), WString(1, u'\0'));
    }
    // Width 8 takes the low byte of each unit; a restored byte E9 reads back as U+00E9.
    const WString stored = EncodeLanguageText(u"\u00E9\u00E9", 8);
    WString high = stored;
    // Junk in the high bytes must not alter the result.
    for (char16_t& unit : high) {
        unit = static_cast<char16_t>(unit | 0xAB00);
    }
    EXPECT_EQ(DecodeLanguageText(high, 8), u"\u00E9\u00E9");
}

// A Language fills a table it does not own. The fixture holds that table, so it outlives the
// languages and its size can be checked directly.
class LanguageFile : public FolderFixture {
protected:
    void Write(const std::string& name, const std::string& bytes) {
        folder.Write("Misc/" + name + ".KXL", bytes);
    }
    Language Load(const std::string& name) {
        return Language(WidenString(("Misc\\" + name + ".KXL").c_str()), table);
    }

    TextTable table;
    LogCapture log;
};

TEST_F(LanguageFile, BothKindsLoadWithTheFirstRecordOfAKeyWinning) {
    // Three records but two keys: the second record for key 1 is ignored, so the table has 2
    // entries and "One" stays.
    Write("Narrow", LanguageFileBytes(0, {{1, u"One"}, {2, u"Caf\u00E9"}, {1, u"Again"}}));
    Write("Wide", LanguageFileBytes(1, {{7, u"\u0416\u00E9\u0416\u4E2D"}, {8, u"Plain \u00E9"}, {7, u"x"}}));
    Language narrow = Load("Narrow");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(narrow.GetText(1), u"One");
    EXPECT_EQ(narrow.GetText(2), u"Caf\u00E9");
    EXPECT_TRUE(narrow.extraCharacters.empty());

    Language wide = Load("Wide");
    EXPECT_EQ(table.size(), 2u); // the narrow texts are gone
    EXPECT_EQ(wide.GetText(7), u"\u0416\u00E9\u0416\u4E2D");
    // Characters above U+00FF are collected once each, in order of appearance: U+0416 occurs twice
    // and is listed once, and U+00E9 is left out. The Latin file below shows that U+00FF itself is
    // still not extra.
    EXPECT_EQ(wide.extraCharacters, (CharacterList{u'\u0416', u'\u4E2D'}));

    Write("Latin", LanguageFileBytes(1, {{1, u"\u00E9\u00FF"}}));
    EXPECT_TRUE(Load("Latin").extraCharacters.empty());
}

TEST_F(LanguageFile, MissingKeysGetAPlaceholderLoggedOnce) {
    Language language(table);
    EXPECT_EQ(language.name, u"None");
    // The key is printed as a signed number, so 4294967295 appears as -1. The ^1 and ^7 surround
    // the number: "^142^7" is key 42, not 142.
    EXPECT_EQ(language.GetText(4294967295u), u"Undefined key ^1-1^7");
    EXPECT_EQ(language.GetText(42), u"Undefined key ^142^7");
    EXPECT_TRUE(log.Contains(u"kxEngine: Requested key -1 is not in language"));
    // The first miss stored its placeholder in the table, so asking again finds an entry and logs
    // nothing.
    const std::size_t lines = log.lines.size();
    language.GetText(42);
    EXPECT_EQ(log.lines.size(), lines);
    language.Clear();
    EXPECT_TRUE(language.name.empty());
    // Clear drops the name but not the table, which still holds the placeholders for -1 and 42.
    EXPECT_EQ(table.size(), 2u);
}

// Server games look texts up on their worker threads: threads asking at once for present and missing
// keys all get the texts, and each missing key gets one placeholder, logged once.
TEST_F(LanguageFile, LookupsFromSeveralThreadsAtOnceShareOnePlaceholderPerKey) {
    Write("Few", LanguageFileBytes(1, {{1, u"One"}, {2, u"Two"}}));
    Language language = Load("Few");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread asks for keys 1 to 199, of which 2 exist. Shared placeholders give 199
            // table entries and 197 log lines; one miss per thread and key would log 4 * 197 =
            // 788.
            for (std::uint32_t key = 1; key < 200; ++key) {
                const WString text = language.GetText(key);
                const WString expected = key == 1   ? WString(u"One")
                                         : key == 2 ? WString(u"Two")
                                                    : Format("Undefined key ^1%d^7", static_cast<int>(key));
                if (text != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // The joins come before the checks so that no thread still writes to the table or the log
        // while they are read.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(table.size(), 199u);
    std::size_t logged = 0;
    for (const WString& line : log.lines) {
        logged += line.find(u"is not in language") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(logged, 197u);
}

TEST_F(LanguageFile, BadFilesKeepWhatTheyCan) {
    const std::string good = LanguageFileBytes(1, {{1, u"First"}, {2, u"Second"}, {3, u"Third"}});
    // Only the three tag bytes differ, the records are intact; a wrong tag alone keeps every text
    // out.
    Write("Tag", "KX3" + good.substr(3));
    Language tagged = Load("Tag");
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(log.Contains(u"Misc\\Tag.KXL is NOT a KXL File"));
    // Cut inside the third record: the first two stay.
    Write("Cut", good.substr(0, good.size() - 3));
    Load("Cut");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(log.Contains(u"Misc\\Cut.KXL ends inside record 2 of 3"));
    // A count beyond the records, a length beyond the file.
    std::string counted = good;
    // Byte 15 lies in the record count. The count becomes huge, yet reading stops at the end of
    // the file and the three whole records stay.
    counted[15] = '\x7F';
    Write("Count", counted);
    Load("Count");
    EXPECT_EQ(table.size(), 3u);
    std::string longer = good;
    // Byte 23 lies in the length of the first record, so there is no earlier record to keep and
    // the table ends up empty.
    longer[23] = '\x7F';
    Write("Long", longer);
    Load("Long");
    EXPECT_TRUE(table.empty());
    // The kinds are 0 for narrow and 1 for wide; a file of kind 2 yields no texts even though its
    // record is whole.
    Write("Kind", LanguageFileBytes(2, {{1, u"x"}}));
    Load("Kind");
    EXPECT_TRUE(table.empty());
    // Twelve bytes end before the record count, so no record can be read.
    Write("Header", good.substr(0, 12));
    Load("Header");
    EXPECT_TRUE(table.empty());
}

// Runs the language commands on the global Engine. The service and the commands are registered
// before a test calls Run, and TearDown empties the table, puts in a fresh Language over it and
// unregisters the service, so no text or name leaks into other tests.
class EngineLanguage : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterLanguageService(&EngineLanguageService());
        RegisterEngineCommands(Engine);
        RegisterApplicationCommands();
    }
    void TearDown() override {
        Engine.textTable.clear();
        Engine.language = Language(Engine.textTable);
        Engine.languageName.clear();
        RegisterLanguageService(nullptr);
        FolderFixture::TearDown();
    }
    void Run(const char16_t* command, const char16_t* arguments) {
        EXPECT_TRUE(Engine.ExecuteCommand(command, arguments));
    }
};

TEST_F(EngineLanguage, LanguageCommandsLoadAndRefresh) {
    folder.Write("Misc/Test.KXL", LanguageFileBytes(1, {{5, u"Five"}}));
    Run(u"LANGUAGE", u"Test");
    EXPECT_EQ(Engine.languageName, u"Test");
    // Rewriting the file has no effect by itself: key 5 stays "Five" until LANGUAGEREFRESH reads
    // the file of the current language again.
    folder.Write("Misc/Test.KXL", LanguageFileBytes(1, {{5, u"Fifth"}, {6, u"Six"}}));
    EXPECT_EQ(Engine.language.GetText(5), u"Five");
    Run(u"LANGUAGEREFRESH", u"");
    EXPECT_EQ(Engine.language.GetText(5), u"Fifth");
    EXPECT_EQ(Engine.textTable.size(), 2u);
    // A missing file changes nothing.
    Run(u"LANGUAGE", u"Missing");
    EXPECT_EQ(Engine.languageName, u"Test");
    EXPECT_EQ(Engine.language.GetText(6), u"Six");
    WString text;
    EXPECT_TRUE(EngineLanguageService().GetText(6, text));
    EXPECT_EQ(text, u"Six");
    // Unlike Language::GetText, the service reports a missing key with false and does not hand out
    // a placeholder as text.
    EXPECT_FALSE(EngineLanguageService().GetText(7, text));
}

TEST_F(EngineLanguage, LoadLanguageNeedsTheFile) {
    folder.Write("Misc/Test.KXL", LanguageFileBytes(1, {{5, u"Five"}}));
    Engine.LoadLanguage(u"Test");
    EXPECT_EQ(Engine.language.name, u"Test");
    EXPECT_EQ(Engine.language.GetText(5), u"Five");
    // The file must exist before the current language is given up, so the name and the texts of
    // Test both survive. Existence is the only condition, as the Broken file below shows.
    Engine.LoadLanguage(u"Missing");
    EXPECT_EQ(Engine.language.name, u"Test");
    EXPECT_EQ(Engine.language.GetText(5), u"Five");
    // A file without the tag still becomes the language: every text is a placeholder.
    folder.Write("Misc/Broken.KXL", "nothing");
    Engine.LoadLanguage(u"Broken");
    EXPECT_EQ(Engine.language.name, u"Broken");
    EXPECT_EQ(Engine.language.GetText(5), u"Undefined key ^15^7");
}

} // namespace
