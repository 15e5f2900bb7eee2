/*
 * Exercises the file layer from lookup to output: opening by name, positions in memory streams,
 * wildcard searches, write streams, copies of files read, and precedence between a folder and an
 * archive. Tests on the fixture use real files in a temp folder, so the name on disk and the name
 * asked for can differ in case and separator. FileProviders, ConsoleVariables, OutputFiles and the
 * current folder are shared by the whole process, so what one test changes there can reach the
 * next.
 */
#include "core/files/FileProvider.h"

#include "core/VarTree.h"
#include "core/files/FileWriteStream.h"
#include "core/files/FolderProvider.h"
#include "core/files/ZipArchiveProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/ZipTestArchive.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

std::string ReadAll(ReadStream& stream) {
    // A missing file has size -1, which would become an enormous length as size_t, so it is mapped
    // to an empty string.
    std::string bytes(stream.size > 0 ? size_t(stream.size) : 0, '\0');
    stream.Read(bytes.data(), stream.size);
    return bytes;
}

// Also switches OutputFiles off again.
class FileProviderFiles : public FolderFixture {
protected:
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so later tests do not write copies of the
        // files they read.
        OutputFiles = false;
        FolderFixture::TearDown();
    }
};
} // namespace

TEST(FileProviderTest, MissingFileGivesNullStream) {
    // The caller gets a real stream object for a missing file and must delete it; the size of -1
    // is what tells it from an empty file.
    ReadStream* stream = OpenFile(u"Nowhere\\Missing.kxScript");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size, -1);
    EXPECT_EQ(stream->name, u"Nowhere\\Missing.kxScript");
    // Starts out non-zero, so the zeros checked below prove that Read cleared the buffer.
    unsigned char bytes[4] = {1, 2, 3, 4};
    stream->Read(bytes, 4);
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    stream->Seek(10, 0);
    EXPECT_EQ(stream->Tell(), 0);
    delete stream;
}

TEST(FileProviderTest, MemoryStreamSeeksFromItsOriginAndClamps) {
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryReadStream stream(u"mem", data, 10);
    EXPECT_EQ(stream.size, 10);
    struct Case {
        std::int32_t from, offset;
        int origin;
        std::int32_t expected;
    };
    // As a file stream: readers of cached files seek absolutely.
    const Case cases[] = {
        {5, 15, ReadStream::SEEK_FROM_CURRENT, 10}, {2, -5, ReadStream::SEEK_FROM_CURRENT, 0},
        {6, 3, ReadStream::SEEK_FROM_START, 3},     {6, -1, ReadStream::SEEK_FROM_START, 0},
        {1, -8, ReadStream::SEEK_FROM_END, 2},      {1, 4, ReadStream::SEEK_FROM_END, 10},
        {4, 2, ReadStream::SEEK_FROM_CURRENT, 6},
    };
    for (const Case& c : cases) {
        // Each case first goes to an absolute position and then makes the seek under test. From 5,
        // an offset of 15 would reach 20 and is clamped to the size, 10; from 2, an offset of -5
        // would reach -3 and is clamped to 0. Counted from the end, -8 gives 10 - 8 = 2, whatever
        // the position was before.
        stream.Seek(c.from, ReadStream::SEEK_FROM_START);
        stream.Seek(c.offset, c.origin);
        EXPECT_EQ(stream.Tell(), c.expected) << c.from << " " << c.offset << " " << c.origin;
    }
    char out[20] = {};
    stream.Seek(7, ReadStream::SEEK_FROM_START);
    // From position 7 only 3 of the 10 bytes are left, so a request for 20 returns 3.
    EXPECT_EQ(stream.Read(out, 20), 3);
    EXPECT_EQ(out[0], 7);
}

TEST_F(FileProviderFiles, LooksUpNamesIgnoringCase) {
    folder.Write("Textures/Car.KXT", "car");
    ReadStream* stream = OpenFile(u"textures\\car.kxt");
    EXPECT_EQ(stream->size, 3);
    EXPECT_EQ(ReadAll(*stream), "car");
    delete stream;
    EXPECT_TRUE(FileReadable(u"TEXTURES/CAR.kxt"));
    EXPECT_FALSE(FileReadable(u""));
    EXPECT_FALSE(provider->IsReadable(u"Textures")); // a folder is not a readable file
}

TEST_F(FileProviderFiles, FindFilesSortsIgnoringCaseWithOptionalFolder) {
    folder.Write("data2.kxp", "2");
    folder.Write("Data1.KXP", "1");
    folder.Write("Other.txt", "x");
    folder.Write("Scripts/b.kxScript", "b");
    folder.Write("Scripts/A.kxScript", "a");

    DynArray<WString> archives = ListFiles(u"Data*.KXP");
    ASSERT_EQ(archives.count, 2u);
    EXPECT_EQ(archives.data[0], u"Data1.KXP");
    EXPECT_EQ(archives.data[1], u"data2.kxp");

    std::vector<WString> scripts;
    // The first flag keeps the pattern's folder in front of each name, so a result can be opened
    // as it stands.
    EXPECT_TRUE(FindFiles(scripts, u"Scripts\\*.kxScript", true, true));
    EXPECT_EQ(scripts, (std::vector<WString>{u"Scripts\\A.kxScript", u"Scripts\\b.kxScript"}));

    std::vector<WString> none;
    EXPECT_FALSE(FindFiles(none, u"Nothing*.xyz", false, true));
    EXPECT_TRUE(none.empty());
}

TEST_F(FileProviderFiles, WriteStreamCreatesFoldersBelowWritePath) {
    ConsoleVariables.Set(u"WritePath", folder.Prefix() + u"Out\\");
    {
        // The inner block ends the stream's life before the file is read back below.
        FileWriteStream stream(u"Shots/a.tga");
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.path, folder.Prefix() + u"Out\\Shots\\a.tga");
        stream.WriteU32(0x04030201);
        stream.WriteString(WString(), -1);
        // A count of -1 writes the whole text, here one byte per character, behind a 32-bit
        // length.
        stream.WriteString(u"AB\u00E9", -1);
        // The count of 1 keeps the A and drops the euro sign; this form takes two bytes per
        // character.
        stream.WriteWString(u"A\u20AC", 1);
        stream.WritePair(7, 9);
        // The sum is 4 for the number, 4 for the empty string's length, 4 + 3 and 4 + 2 for the
        // two texts, and 4 for the pair: 25.
        EXPECT_EQ(stream.Tell(), 25u);
    }
    // The explicit length is needed because the text contains NULs; without it the string would
    // end after its first 4 bytes.
    std::string expected("\x01\x02\x03\x04"
                         "\0\0\0\0"
                         "\x03\0\0\0AB\xE9"
                         "\x01\0\0\0A\0"
                         "\x07\0\0\0",
                         25);
    EXPECT_EQ(folder.Read("Out/Shots/a.tga"), expected);
}

TEST_F(FileProviderFiles, OutputFilesMirrorsEveryFileRead) {
    folder.Write("Menu/Main.kxMenu", "<menu/>");
    ConsoleVariables.Set(u"WritePath", folder.Prefix());
    OutputFiles = true;
    ReadStream* stream = OpenFile(u"Menu\\Main.kxMenu");
    EXPECT_EQ(ReadAll(*stream), "<menu/>"); // the copy leaves the stream at the start
    delete stream;
    // The stream's name is the full path below the provider's root; the copy mirrors it below Output.
    EXPECT_EQ(folder.Read("Output" + folder.path + "/Menu/Main.kxMenu"), "<menu/>");
}

TEST_F(FileProviderFiles, PlainFilesWinOverArchiveEntries) {
    WriteArchive(folder.path + "/Data1.KXP",
                 {{"Menu/Main.kxMenu", "from archive"}, {"Menu/Only.kxMenu", "archive only"}});
    // Differs in case from both the archive entry and the name asked for, so the plain file wins
    // only if its name is matched ignoring case.
    folder.Write("menu/main.KXMENU", "plain");
    ConsoleVariables.Set(u"ArchivePassword", WidenString(TEST_PASSWORD));
    // Archives are named relative to the current folder.
    std::filesystem::path oldFolder = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    ZipArchiveProvider archives({u"Data1.KXP"});
    // Added at the back, behind the folder provider that the fixture put at the front.
    FileProviders.push_back(&archives);

    ReadStream* plain = OpenFile(u"Menu\\Main.kxMenu");
    ReadStream* packed = OpenFile(u"Menu\\Only.kxMenu");
    EXPECT_EQ(ReadAll(*plain), "plain");
    EXPECT_EQ(ReadAll(*packed), "archive only");
    delete plain;
    delete packed;

    // The list holds a pointer to a local object, so it has to go before the test returns.
    FileProviders.pop_back();
    ConsoleVariables.entries.erase(u"ArchivePassword");
    std::filesystem::current_path(oldFolder);
}
