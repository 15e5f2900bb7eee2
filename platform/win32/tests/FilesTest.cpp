/*
 * Runs the Win32-style file calls against real files and compares the outcome with what is on
 * disk. The fixture gives a test its own temporary folder; Dir, Put, Read and OnDisk work on it
 * with exact host names, while Ansi and Engine build the backslash paths passed to the calls under
 * test. A test typically makes names in one case, asks for them in another, then checks the
 * result, the error code and the names left behind. The disk must distinguish case, since some
 * tests keep two names that differ in nothing else. The last-error value and errno are read right
 * after the call that sets them, before another call can change them.
 */
#include "platform/win32/Files.h"

#include "platform/win32/Threads.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unzip.h>
#include <vector>
#include <zip.h>

using namespace win32;

namespace {

// Widens char by char without decoding, so it is right for ASCII alone; non-ASCII names in these
// tests are written as u"" literals or passed through Ansi.
std::u16string FilesTestWiden(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A fresh folder under /tmp per test; files are made on disk with one case and named with others.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, and root
        // is set only once the folder exists.
        char name[] = "/tmp/kxFilesXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Makes one level, so parents must be created first. A failed ASSERT leaves this helper but
    // not the calling test.
    void Dir(const std::string& rel) { ASSERT_EQ(::mkdir((root + "/" + rel).c_str(), 0777), 0) << rel; }
    // Writes through the host's own stream with the exact name, so the case on disk is certain and
    // the code under test has no part in it.
    void Put(const std::string& rel, std::string_view text = "x") {
        std::ofstream out(root + "/" + rel, std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good()) << rel;
    }
    std::string Read(const std::string& rel) {
        std::ifstream in(root + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names on disk in a folder, sorted by bytes.
    std::vector<std::string> OnDisk(const std::string& rel = "") {
        // The iterator leaves out "." and ".." and gives no fixed order; sorting makes the lists
        // comparable, with capitals before small letters.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root + "/" + rel)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // An absolute engine path below the test folder ('\' separators in `rel`).
    std::string Ansi(std::string_view rel) const { return root + "\\" + std::string(rel); }
    // The wide twin of Ansi for the W calls; `rel` has to be ASCII because of the plain widening.
    std::u16string Engine(std::string_view rel) const { return FilesTestWiden(Ansi(rel)); }

    // Host path of the test folder without a trailing separator, which is why the helpers add one.
    std::string root;
};

TEST_F(FilesTest, MapPathResolvesEachComponentIgnoringCase) {
    Dir("Sub");
    Dir("Sub/Deep");
    Put("Sub/File.txt");
    Put("Both.txt");
    Put("both.txt");
    Put("Data1.KXP");
    Put("\xC3\x84rger.txt"); // "Ärger.txt"

    struct Case {
        std::u16string rel;
        std::string expected;
    };
    // The expected part is appended to root. Components found on disk take the disk's spelling,
    // and a missing one keeps the caller's: in "/SUB/deep/New\\Name.Bin" the first two become Sub
    // and Deep, while New and Name.Bin stay as typed.
    const Case cases[] = {
        {u"\\sub\\file.TXT", "/Sub/File.txt"},
        {u"/SUB/deep/New\\Name.Bin", "/Sub/Deep/New/Name.Bin"}, // missing parts keep their case
        {u"\\SUB//.\\\\FILE.TXT", "/Sub/File.txt"},
        {u"\\sub\\..\\DATA1.kxp", "/Data1.KXP"},
        {u"\\NoSuchFolder\\..\\data1.KXP", "/Data1.KXP"}, // ".." is lexical, as on the platform
        {u"\\sub\\deep\\..\\..\\sub\\FILE.txt", "/Sub/File.txt"},
        {u"\\BOTH.TXT", "/Both.txt"}, // first of the equal names in sorted order
        {u"\\both.txt", "/both.txt"}, // an exact match wins
        {u"\\\u00E4RGER.txt", "/\xC3\x84rger.txt"},
        {u"\\Sub\\", "/Sub"},
        {u"\\sub\\file.txt\\x", "/Sub/File.txt/x"},
        {u"\\missing\\FILE.TXT", "/missing/FILE.TXT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapPath(FilesTestWiden(root) + c.rel), root + c.expected);
    }

    // substr(4) cuts "/tmp" off root, so the path reads D:\TMP/kxFiles...\SUB. The drive letter
    // has to vanish and TMP has to match the real /tmp.
    std::string drive = "D:\\TMP" + root.substr(4) + "\\SUB";
    EXPECT_EQ(MapPath(FilesTestWiden(drive)), root + "/Sub");
    // Byte 0xE4 is a-umlaut in Windows-1252, whereas the disk name holds the capital in UTF-8: the
    // ANSI form has to be decoded and folded before it can match.
    EXPECT_EQ(MapPathAnsi(Ansi("\xE4RGER.TXT")), root + "/\xC3\x84rger.txt");
    EXPECT_EQ(MapPath(u""), "");
    EXPECT_EQ(MapPath(u"\\"), "/");
    EXPECT_EQ(MapPath(u"c:"), "/");
    EXPECT_EQ(MapPath(u"C:/"), "/");
    EXPECT_EQ(MapPath(u"\\..\\..\\tmp"), "/tmp"); // never above the root
}

// Collects the names a pattern finds, in the order they are delivered; `attribs`, when given,
// receives the attributes at the same indices. A pattern without a match gives an empty list.
std::vector<std::string> FindAll(const std::string& pattern, std::vector<unsigned>* attribs = nullptr) {
    std::vector<std::string> names;
    _finddata_t data{};
    std::intptr_t handle = _findfirst(pattern.c_str(), &data);
    // There is no search to continue or close after -1.
    if (handle == -1) {
        return names;
    }
    // _findfirst has already filled in the first entry, so it is stored before _findnext is asked
    // for another.
    do {
        names.push_back(data.name);
        if (attribs != nullptr) {
            attribs->push_back(data.attrib);
        }
    } while (_findnext(handle, &data) == 0);
    EXPECT_EQ(_findclose(handle), 0);
    return names;
}

TEST_F(FilesTest, FindFirstFollowsWindowsWildcards) {
    for (const char* name : {"Data1.KXP", "data2.kxp", "Dat.kxp", "notes.txt", "notes.txt.bak",
                             "\xC3\x84rger.txt", "\xCE\xA9mega.txt"}) {
        // Found names come back in Windows-1252: the A-umlaut becomes byte 0xC4, and Omega, which
        // has no such byte, becomes '?'.
        Put(name);
    }
    Dir("scripts");
    Dir("scripts/Mp");
    Dir("scripts/Mp/Track1");
    Put("scripts/Mp/Track1.kxScript");
    Put("scripts/Mp/Track2", "12345");
    Put("scripts/Mp/track3.kxScript");

    using Names = std::vector<std::string>;
    // "*.*" has to match names without a dot as well, and the folder's own "." and ".." are part
    // of the list.
    const Names all = {".", "..", "Track1", "Track1.kxScript", "Track2", "track3.kxScript"};
    struct Case {
        const char* pattern;
        Names expected;
    };
    const Case cases[] = {
        {"Data*.KXP", {"Data1.KXP", "data2.kxp"}},
        {"Dat?.KXP", {"Dat.kxp"}}, // '?' takes nothing before the extension but never the '.'
        {"*.txt", {"notes.txt", "\xC4rger.txt", "?mega.txt"}},
        {"notes.txt?", {"notes.txt"}}, // nothing at the end of the name
        {"NOTES.*", {"notes.txt", "notes.txt.bak"}},
        {"*a*2*", {"data2.kxp"}},
        {"*o*.*t", {"notes.txt"}}, // several stars, before a '.' and not
        {"Scripts\\MP\\Track*.", {"Track1", "Track2"}},
        {"Scripts\\MP\\Track?", {"Track1", "Track2"}},
        {"Scripts\\MP\\Track??", {"Track1", "Track2"}},
        {"scripts/mp/*.KXSCRIPT", {"Track1.kxScript", "track3.kxScript"}},
        {"Scripts\\MP\\*.*", all},
        {"Scripts\\MP\\*", all},
        {"nothing*.xyz", {}},
        {"Missing\\*.*", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindAll(Ansi(c.pattern)), c.expected) << c.pattern;
    }

    std::vector<unsigned> attribs;
    ASSERT_EQ(FindAll(Ansi("Scripts\\MP\\Track*."), &attribs).size(), 2u);
    // Track1 is the folder and Track2 the file, in the order the pattern table above expects.
    EXPECT_EQ(attribs[0] & _A_SUBDIR, _A_SUBDIR);
    EXPECT_EQ(attribs[1] & _A_SUBDIR, 0u);

    _finddata_t data{};
    // Cleared first, so that a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(_findfirst(Ansi("Missing\\*.*").c_str(), &data), -1);
    EXPECT_EQ(errno, ENOENT);
    // A pattern without wildcards finds the single file, whatever its case; the size 5 is the
    // length of "12345".
    std::intptr_t handle = _findfirst(Ansi("scripts\\mp\\track2").c_str(), &data);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(data.size, 5u);
    EXPECT_EQ(_findnext(handle, &data), -1);
    EXPECT_EQ(_findclose(handle), 0);
    // The first close retired the handle, so closing it again has to fail rather than succeed
    // quietly.
    EXPECT_EQ(_findclose(handle), -1);
}

TEST_F(FilesTest, FopenOpensExistingFilesAndCreatesWithTheCaseGiven) {
    Dir("Sub");
    Put("Sub/File.txt", "abc");

    // The qualifier is needed: with the using-directive, a plain fopen would be ambiguous with the
    // C library's. The result is an ordinary FILE, so std::fread and std::fclose apply.
    FILE* f = win32::fopen(Ansi("SUB\\file.TXT").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[8] = {};
    // Eight bytes are requested and three exist; the zeroed rest of the buffer ends the string for
    // the check below.
    EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), f), 3u);
    EXPECT_STREQ(buffer, "abc");
    std::fclose(f);

    errno = 0;
    EXPECT_EQ(win32::fopen(Ansi("sub\\Missing.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(win32::fopen(Ansi("Sub").c_str(), "rb"), nullptr); // a folder is not a file

    // The folder resolves to the existing Sub, while the new file takes exactly the spelling given
    // here. The append below names it in capitals and must reach the same file, not create a
    // second one.
    f = win32::fopen(Ansi("sub\\NewFile.Txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("one", f);
    std::fclose(f);
    f = _wfopen(Engine("SUB\\NEWFILE.TXT").c_str(), u"ab");
    ASSERT_NE(f, nullptr);
    std::fputs("two", f);
    std::fclose(f);
    EXPECT_EQ(OnDisk("Sub"), (std::vector<std::string>{"File.txt", "NewFile.Txt"}));
    EXPECT_EQ(Read("Sub/NewFile.Txt"), "onetwo");

    // A missing folder fails until it is created.
    errno = 0;
    EXPECT_EQ(win32::fopen(Ansi("Out\\Shots\\a.tga").c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Each call makes one level, so Out comes before Shots. The trailing backslash is accepted,
    // and OUT finds the Out just made.
    EXPECT_TRUE(CreateDirectoryW(Engine("Out\\").c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(Engine("OUT\\Shots\\").c_str(), nullptr));
    f = win32::fopen(Ansi("out\\shots\\a.tga").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(OnDisk("Out/Shots"), (std::vector<std::string>{"a.tga"}));

    EXPECT_EQ(win32::remove(Ansi("sub\\newfile.txt").c_str()), 0);
    EXPECT_EQ(OnDisk("Sub"), (std::vector<std::string>{"File.txt"}));
    EXPECT_EQ(win32::remove(Ansi("sub\\newfile.txt").c_str()), -1);
}

TEST_F(FilesTest, LookupsSeeFilesMadeAfterTheFolderWasRead) {
    Dir("Sub");
    Put("Sub/File.txt");
    // This miss reads the folder and returns the name as typed. It must not be remembered: after
    // the file appears, the same request has to return the disk's spelling.
    EXPECT_EQ(MapPath(Engine("sub\\later.txt")), root + "/Sub/later.txt");
    Put("Sub/LATER.txt", "new");
    EXPECT_EQ(MapPath(Engine("sub\\later.txt")), root + "/Sub/LATER.txt");
    // Changes that fall within one tick of the folder's time stamp.
    for (int i = 0; i < 20; ++i) {
        // In round 0, n0a changes the folder, the lookup of n0B misses and returns n0B, then n0b
        // is made at once. The second lookup must return n0b even if the folder's time stamp has
        // not moved between the two.
        std::string name = "n" + std::to_string(i);
        Put("Sub/" + name + "a");
        EXPECT_EQ(MapPath(Engine("sub\\" + name + "B")), root + "/Sub/" + name + "B");
        Put("Sub/" + name + "b");
        EXPECT_EQ(MapPath(Engine("sub\\" + name + "B")), root + "/Sub/" + name + "b");
    }
    FILE* f = win32::fopen(Ansi("SUB\\Later.TXT").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // The folder replaced by a new one of another case.
    std::filesystem::remove_all(root + "/Sub");
    // Both the folder's own spelling and its contents have changed, so nothing learned about the
    // old Sub may be used for the new SUB.
    Dir("SUB");
    Put("SUB/Other.txt");
    EXPECT_EQ(MapPath(Engine("sub\\other.TXT")), root + "/SUB/Other.txt");
}

TEST_F(FilesTest, CreateFileCreatesAppendsAndTruncates) {
    const std::u16string log = Engine("Log.txt");
    // Taking FILE_WRITE_DATA away leaves FILE_APPEND_DATA, the right that permits writing at the
    // end only.
    const DWORD appendAccess = FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
    // Checks the reported count as well as the result, so a short write fails the test too.
    auto write = [](HANDLE h, std::string_view text) {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        EXPECT_EQ(written, text.size());
    };

    // A missing file in an existing folder and a missing folder give different errors;
    // CREATE_ALWAYS below does not create the folder either.
    EXPECT_EQ(CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileW(Engine("NoDir\\Log.txt").c_str(), FILE_GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    HANDLE h = CreateFileW(log.c_str(), FILE_GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A successful open sets the last error as well: ERROR_SUCCESS for a new file,
    // ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS met an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    write(h, "hello");
    EXPECT_TRUE(CloseHandle(h));

    // Append access writes at the end wherever the pointer is.
    h = CreateFileW(Engine("LOG.TXT").c_str(), appendAccess, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The pointer moves to 0 without effect on the write: 5 bytes of "hello" plus 6 of " world"
    // make 11.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    write(h, " world");
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));

    // Full write access writes at the pointer.
    h = CreateFileW(log.c_str(), FILE_GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // OPEN_ALWAYS keeps the contents and starts at offset 0, so one byte replaces the 'h' and the
    // rest stays.
    write(h, "J");
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Read("Log.txt"), "Jello world");

    EXPECT_EQ(CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    h = CreateFileW(Engine("log.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Five back from the end of 11 bytes is offset 6, the 'w' of "world".
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "world");
    // Reading at the end of the file succeeds with 0 bytes; callers detect the end by the count,
    // not by FALSE.
    EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(got, 0u);
    // The pointer stands at 11, so -100 would land before the start, which is refused.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LONG high = 0;
    // With a high part the distance is 64 bits wide, and `high` receives the upper half of the new
    // position, here 0.
    EXPECT_EQ(SetFilePointer(h, 3, &high, FILE_BEGIN), 3u);
    EXPECT_EQ(high, 0);
    EXPECT_FALSE(WriteFile(h, "x", 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
    // The handle value is still held here but was closed above, so it must be reported as invalid.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    h = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Success together with ERROR_ALREADY_EXISTS: the old file was emptied, not refused.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OnDisk(), (std::vector<std::string>{"Log.txt"}));

    // Opening a folder as a file fails as denied access, not as a missing file.
    EXPECT_EQ(CreateFileW(FilesTestWiden(root).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, ShareModeZeroIsExclusive) {
    const std::u16string lock = Engine("_tmp");
    HANDLE first =
        CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(first, "held", 4, &written, nullptr));

    // A second exclusive opener fails and leaves the file as it was; sharing openers are not refused.
    EXPECT_EQ(CreateFileW(Engine("_TMP").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The refused call asked for CREATE_ALWAYS, which empties a file. The text is intact, so the
    // truncation has to wait until the exclusive hold is gained.
    EXPECT_EQ(Read("_tmp"), "held");
    HANDLE reader = CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(reader));

    EXPECT_TRUE(CloseHandle(first));
    // Closing the first handle releases the hold, so the same exclusive request now succeeds.
    HANDLE again = CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(again, nullptr), 0u); // emptied once it held the lock
    EXPECT_TRUE(CloseHandle(again));
}

TEST(FilesErrorTest, LastErrorBelongsToItsThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread([] {
        // The new thread starts with its own clean value, not the one set by its creator. The join
        // comes before the last check, so the thread's SetLastError has certainly run by then.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_DIR_NOT_EMPTY);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, FoldersAreCreatedAndRemovedWithWindowsErrors) {
    Dir("Sub");
    Put("Sub/File.txt");

    struct Case {
        std::string rel;
        DWORD error;
    };
    // A file in the place of the new folder counts as existing, but a file in the middle of the
    // path, as in "sub\\file.txt\\New", counts as a missing path.
    const Case failures[] = {
        {"SUB", ERROR_ALREADY_EXISTS},
        {"sub\\FILE.TXT", ERROR_ALREADY_EXISTS},
        {"Missing\\New", ERROR_PATH_NOT_FOUND},
        {"sub\\file.txt\\New", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : failures) {
        EXPECT_FALSE(CreateDirectoryW(Engine(c.rel).c_str(), nullptr)) << c.rel;
        EXPECT_EQ(GetLastError(), c.error) << c.rel;
    }
    // A bare drive maps to the host's root, which is always there.
    EXPECT_FALSE(CreateDirectoryW(u"D:\\", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_TRUE(CreateDirectoryW(Engine("sub\\NewDir\\").c_str(), nullptr));
    EXPECT_EQ(OnDisk("Sub"), (std::vector<std::string>{"File.txt", "NewDir"}));

    EXPECT_EQ(GetFileAttributesW(Engine("SUB\\newdir").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(Engine("SUB\\file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(Engine("SUB\\none.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Removal works from the inside out: Sub is refused while it holds NewDir and File.txt, and
    // goes once both have been deleted.
    EXPECT_FALSE(RemoveDirectoryW(Engine("sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(RemoveDirectoryW(Engine("SUB\\NEWDIR").c_str()));
    EXPECT_TRUE(DeleteFileW(Engine("sub\\FILE.txt").c_str()));
    EXPECT_FALSE(DeleteFileW(Engine("sub\\FILE.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing folder gives the path error, where the missing file above gave the file error.
    EXPECT_FALSE(DeleteFileW(Engine("gone\\FILE.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryW(Engine("sub").c_str()));
    EXPECT_TRUE(OnDisk().empty());
}

TEST_F(FilesTest, MoveFileReplacesOnlyWhenAsked) {
    Put("config.cfg", "old");
    Put("Config.tmp", "new");

    // The target exists as config.cfg although it is named Config.cfg here; a search for the exact
    // spelling would miss it and leave two files.
    EXPECT_FALSE(MoveFileExW(Engine("Config.tmp").c_str(), Engine("Config.cfg").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read("config.cfg"), "old");

    EXPECT_TRUE(
        MoveFileExW(Engine("Config.tmp").c_str(), Engine("Config.cfg").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(OnDisk(), (std::vector<std::string>{"config.cfg"})); // the existing name is kept
    EXPECT_EQ(Read("config.cfg"), "new");

    EXPECT_FALSE(MoveFileExW(Engine("missing.tmp").c_str(), Engine("x").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileExW(Engine("config.cfg").c_str(), Engine("No\\x").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_TRUE(MoveFileExW(Engine("CONFIG.CFG").c_str(), Engine("Saved.cfg").c_str(), 0));
    EXPECT_EQ(OnDisk(), (std::vector<std::string>{"Saved.cfg"}));
    // The target, matched without case, is the source itself. It must not count as an existing
    // file, or a rename that changes just the case would fail without the replace flag.
    EXPECT_TRUE(MoveFileExW(Engine("saved.cfg").c_str(), Engine("SAVED.CFG").c_str(), 0));
    EXPECT_EQ(OnDisk(), (std::vector<std::string>{"SAVED.CFG"}));
}

std::u16string CurrentDirectory() {
    // With no buffer the call returns the length including the terminator; once the text fits, it
    // returns the length without it. For "/tmp" that is 5, then 4, hence the resize.
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::u16string text(needed, u'\0');
    EXPECT_EQ(GetCurrentDirectoryW(needed, text.data()), needed - 1);
    text.resize(needed - 1);
    return text;
}

TEST_F(FilesTest, CurrentDirectoryAndRelativePaths) {
    Dir("Sub");
    Put("Sub/File.txt", "abc");
    // Three nested names of 100 characters make a path that is longer than the 256-unit buffer
    // used at the end.
    std::string longName(100, 'L');
    Dir(longName);
    Dir(longName + "/" + longName);
    Dir(longName + "/" + longName + "/" + longName);

    // The current directory belongs to the whole process, so it is saved here and restored at the
    // end for later tests. getcwd allocates the text, which is why it is freed.
    char* saved = ::getcwd(nullptr, 0);
    ASSERT_NE(saved, nullptr);

    EXPECT_TRUE(SetCurrentDirectoryW(Engine("SUB").c_str()));
    EXPECT_EQ(CurrentDirectory(), FilesTestWiden(root + "/Sub"));
    // Relative paths stay relative: the result is meant for use from the current folder, and a
    // leading ".." is kept because it leads out of that folder.
    EXPECT_EQ(MapPath(u"file.TXT"), "File.txt");
    EXPECT_EQ(MapPath(u"..\\SUB\\FILE.txt"), "../Sub/File.txt");
    EXPECT_EQ(MapPath(u"."), ".");
    FILE* f = win32::fopen("FILE.TXT", "rb");
    // EXPECT rather than ASSERT, since leaving the test early would skip the chdir back.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        std::fclose(f);
    }
    EXPECT_EQ(FindAll("f*"), (std::vector<std::string>{"File.txt"}));

    // Too small a buffer gets the length needed and is left alone.
    DWORD length = static_cast<DWORD>(root.size() + 4);
    std::u16string small(length, u'#');
    EXPECT_EQ(GetCurrentDirectoryW(length, small.data()), length + 1);
    EXPECT_EQ(small, std::u16string(length, u'#'));

    EXPECT_FALSE(SetCurrentDirectoryW(u"nothere"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The start is still Sub, since the failed change above moved nothing, so ".." is needed to
    // reach the long names.
    std::string deep = "..\\" + longName + "\\" + longName + "\\" + longName;
    EXPECT_TRUE(SetCurrentDirectoryW(FilesTestWiden(deep).c_str()));
    WCHAR buffer[256];
    DWORD needed = GetCurrentDirectoryW(256, buffer);
    // Each level adds 100 letters and a separator; with root's 18 characters and the terminator
    // that is 18 + 303 + 1 = 322.
    EXPECT_EQ(needed, root.size() + 3 * 101 + 1);

    ASSERT_EQ(::chdir(saved), 0);
    std::free(saved);
}

TEST(FilesModuleTest, ModuleFileNameIsTheProgramPath) {
    // On Linux this link leads to the running program, a source for the path that is independent
    // of the call under test.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    WCHAR buffer[4096];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 4096), exe.size());
    EXPECT_EQ(std::u16string(buffer), FilesTestWiden(exe));

    WCHAR small[5];
    // Five units hold four characters and the terminator. The return value equals the buffer size,
    // which together with the error marks a cut-off path.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), FilesTestWiden(exe.substr(0, 4)));
}

// Writes one entry into a new archive and reads it back, each time through an engine path.
TEST_F(FilesTest, ZipArchivesGoThroughThePathMapping) {
    Dir("tmp");
    Dir("tmp/sub");
    zlib_filefunc_def functions{};
    // Fills the table of I/O callbacks through which the zip library opens files; with the default
    // ones, backslashes and wrong case would not be resolved.
    fill_win32_filefunc(&functions);
    const std::string data(3000, 'k');

    // The folders exist as tmp/sub, so creation has to find them in spite of the capitals, while
    // the new archive keeps its own spelling.
    zipFile zip = zipOpen2(Ansi("TMP\\SUB\\Data1.KXP").c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip(zip, "Textures/Car.KXT", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    EXPECT_EQ(OnDisk("tmp/sub"), (std::vector<std::string>{"Data1.KXP"}));

    unzFile unz = unzOpen2(Ansi("TMP\\Sub\\data1.kxp").c_str(), &functions);
    ASSERT_NE(unz, nullptr);
    // Ten bytes larger than the data, so an entry that is too long would show up in the count.
    std::string back(data.size() + 10, '\0');
    // Stays -1 if the entry cannot be found or opened. The check on it comes after unzClose, so
    // the archive is closed in either case.
    int got = -1;
    if (unzLocateFile(unz, "Textures/Car.KXT", 0) == UNZ_OK && unzOpenCurrentFile(unz) == UNZ_OK) {
        got = unzReadCurrentFile(unz, back.data(), static_cast<unsigned>(back.size()));
        EXPECT_EQ(unzCloseCurrentFile(unz), UNZ_OK); // the checksum matched
    }
    EXPECT_EQ(unzClose(unz), UNZ_OK);
    ASSERT_EQ(got, static_cast<int>(data.size()));
    back.resize(data.size());
    EXPECT_EQ(back, data);

    EXPECT_EQ(unzOpen2(Ansi("TMP\\Sub\\missing.kxp").c_str(), &functions), nullptr);
}

} // namespace
