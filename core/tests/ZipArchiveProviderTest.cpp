/*
 * Checks how ZipArchiveProvider mounts archives, looks up names, and opens, reads and seeks
 * entries. Most tests follow one path: WriteArchive builds an archive in the fixture's temporary
 * folder, a provider mounts it by its relative name, and EntryText or a ReadStream compares what
 * comes out with the bytes that went in. The archive must be on disk before the provider is built,
 * because entries are recorded at mount, while the data and the password are read at each open.
 * The tests share process-wide state, the current folder and the ConsoleVariables password, which
 * the fixture sets before a test and puts back after it.
 */
#include "core/files/ZipArchiveProvider.h"

#include "core/VarTree.h"
#include "core/tests/ZipTestArchive.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Asks for the whole entry in one Read and trims the string to the count returned, so a short or
// failed read shows up as a shorter or empty string, not as padding zeros. A size of zero or less
// gives an empty buffer.
std::string ZipArchiveProviderTestReadAll(ReadStream* stream) {
    std::string bytes(std::size_t(stream->size > 0 ? stream->size : 0), '\0');
    const std::int32_t got = stream->Read(bytes.data(), std::int32_t(bytes.size()));
    bytes.resize(std::size_t(got > 0 ? got : 0));
    return bytes;
}

// The entry's bytes, or "<none>" when it does not open.
std::string EntryText(ZipArchiveProvider& provider, const WString& name) {
    // Open hands over ownership, so the pointer is wrapped at once. The marker keeps an entry that
    // does not open apart from one that opens but yields no bytes, which gives "".
    std::unique_ptr<ReadStream> stream(provider.Open(name));
    return stream ? ZipArchiveProviderTestReadAll(stream.get()) : std::string("<none>");
}

// Bytes that do not compress much, so entries span several read chunks.
std::string NoisyBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // The fixed seed makes the bytes the same on each run. The generator yields 64 different
    // characters, codes 32 to 95, so each byte carries about 6 bits and deflate can save only
    // about a quarter. The first state is 3554416254; shifted right by 16 it is 54236, modulo 64
    // that is 28, and adding 32 gives 60, the character '<'.
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>((state >> 16) % 64 + 32);
    }
    return bytes;
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on. An existing file is replaced, which the tests use to damage an
    // archive that is already mounted.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

// Archives are mounted from the current folder: each test runs in a fresh one, with the test password.
class ZipArchiveProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldFolder = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "kxzipXXXXXX").string();
        // mkdtemp replaces the six X's inside the string itself, so the folder's real name can be
        // taken from pattern only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::current_path(folder);
        if (const VarEntry* entry = ConsoleVariables.Find(u"ArchivePassword")) {
            // A copy of the whole entry, since the variable is overwritten just below and TearDown
            // needs the earlier state.
            oldPassword = *entry;
        }
        SetPassword(TEST_PASSWORD);
    }
    void TearDown() override {
        // Leave the folder before it is removed; otherwise the process would stand in a deleted
        // folder and the next SetUp could not read its current path.
        fs::current_path(oldFolder);
        // Erased first because emplace does not replace an existing key: the test's password would
        // stay and the old entry would be dropped.
        ConsoleVariables.entries.erase(u"ArchivePassword");
        if (oldPassword) {
            ConsoleVariables.entries.emplace(u"ArchivePassword", *oldPassword);
        }
        // With an error code, remove_all reports failure without throwing, so a failed cleanup
        // does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    static void SetPassword(const char* password) {
        ConsoleVariables.Set(u"ArchivePassword", WidenString(password), true);
    }

    fs::path oldFolder;
    fs::path folder;
    // Empty when no password variable existed before the test; TearDown then only erases the one
    // set here.
    std::optional<VarEntry> oldPassword;
};

TEST_F(ZipArchiveProviderTest, LaterArchivesOverrideEarlierOnes) {
    WriteArchive(folder / "Data1.KXP", {{"Shared.txt", "one"}, {"Only1.txt", "first", true, false}});
    WriteArchive(folder / "Data2.KXP", {{"Shared.txt", "two", true, false}});
    // The name differs in case from the other archives' entry, so it overrides them only if names
    // are matched without regard to case.
    WriteArchive(folder / "Config.KXP", {{"shared.TXT", "config"}});

    // The order of this list decides which archive wins, the last one being strongest. Config.KXP
    // is already on disk but not listed, so it has no effect here.
    ZipArchiveProvider data({u"Data1.KXP", u"Data2.KXP"});
    EXPECT_EQ(EntryText(data, u"Shared.txt"), "two");
    EXPECT_EQ(EntryText(data, u"Only1.txt"), "first");
    EXPECT_EQ(data.entries.at(u"Shared.txt").archiveName, u"Data2.KXP");

    ZipArchiveProvider all({u"Data1.KXP", u"Data2.KXP", u"Config.KXP"});
    EXPECT_EQ(EntryText(all, u"Shared.txt"), "config");
    EXPECT_FALSE(all.IsWritable(u"Shared.txt"));
}

TEST_F(ZipArchiveProviderTest, NamesUseBackslashesIgnoreCaseAndEmptyFilesAreAbsent) {
    WriteArchive(folder / "Data1.KXP", {{"Textures/Car.KXT", "car"},
                                        {"Empty.txt", ""},
                                        {"Maps/", "", false, false, 0x10},
                                        {"Plain.txt", "not encrypted", false}});
    ZipArchiveProvider provider({u"Data1.KXP"});

    EXPECT_TRUE(provider.Exists(u"Textures\\Car.KXT"));
    EXPECT_TRUE(provider.IsReadable(u"textures\\car.kxt"));
    EXPECT_EQ(EntryText(provider, u"textures\\car.kxt"), "car");
    // The archive's forward slashes become backslashes when it is mounted, but a name passed to a
    // lookup is not converted.
    EXPECT_FALSE(provider.Exists(u"Textures/Car.KXT"));

    EXPECT_FALSE(provider.Exists(u"Empty.txt"));
    EXPECT_EQ(provider.Open(u"Empty.txt"), nullptr);
    EXPECT_EQ(provider.entries.count(u"Empty.txt"), 1u); // recorded, but absent

    EXPECT_TRUE(provider.Exists(u"Maps")); // a folder entry, without its trailing separator
    EXPECT_EQ(EntryText(provider, u"Plain.txt"), "not encrypted");
    EXPECT_FALSE(provider.Exists(u""));
    EXPECT_EQ(provider.Open(u"Missing.txt"), nullptr);
}

TEST_F(ZipArchiveProviderTest, FindFilesListsMatchesOfTheFolderOnly) {
    WriteArchive(folder / "Data1.KXP", {{"Sounds/a.wav", "a"},
                                        {"Sounds/Sub/b.wav", "b"},
                                        {"Sounds/c.wav", ""},
                                        {"Sounds/d.ogg", "d"},
                                        {"SOUNDS/E.WAV", "e"},
                                        {"Data.KXP", "x"},
                                        {"Data1.KXP", "y"},
                                        {"Readme", "r"}});
    ZipArchiveProvider provider({u"Data1.KXP"});

    std::vector<WString> list;
    // Of the entries under Sounds, b.wav is left out because it lies in a subfolder, c.wav because
    // it is empty, and d.ogg because of its extension. The folder is matched without regard to
    // case, and results keep the spelling of the archive, hence "SOUNDS\\E.WAV".
    EXPECT_TRUE(provider.FindFiles(list, u"Sounds\\*.WAV", true, true));
    EXPECT_EQ(list, (std::vector<WString>{u"Sounds\\a.wav", u"SOUNDS\\E.WAV"}));

    list = {u"earlier"};
    // With both flags false, the names come without their folder and are added after what the list
    // already holds.
    EXPECT_TRUE(provider.FindFiles(list, u"sounds\\?.wav", false, false));
    EXPECT_EQ(list, (std::vector<WString>{u"earlier", u"a.wav", u"E.WAV"}));

    // The base name keeps its dot, so "Dat?." does not reach over the '1'.
    list.clear();
    EXPECT_TRUE(provider.FindFiles(list, u"Dat?.KXP", false, false));
    EXPECT_EQ(list, (std::vector<WString>{u"Data.KXP"}));

    list.clear();
    // An empty extension in the pattern matches only names without one, so the two .KXP entries
    // are left out.
    EXPECT_TRUE(provider.FindFiles(list, u"*.", false, false));
    EXPECT_EQ(list, (std::vector<WString>{u"Readme"}));

    list.clear();
    EXPECT_FALSE(provider.FindFiles(list, u"Music\\*.*", true, false));
    EXPECT_TRUE(list.empty());
}

TEST(ZipArchiveWildcardTest, MatchWildcard) {
    struct Case {
        const char16_t* name;
        const char16_t* pattern;
        bool match;
    };
    // The rows pin down the less usual rules. A '?' at the end of the pattern accepts any rest,
    // even none, so "Dat?" matches both "Datapack" and "Dat". Elsewhere it takes one character: in
    // "Dat?." it takes the second 'a' of "Data1.", and then '.' fails against '1'. A '*' ends the
    // comparison, so "D*x" matches "Dog" although no 'x' follows. Case is ignored for ASCII
    // letters but not for the accented pair in the last row.
    const Case cases[] = {
        {u"Data", u"Dat?", true},
        {u"Datapack", u"Dat?", true},
        {u"Dat", u"Dat?", true},
        {u"Dog", u"D*x", true},
        {u"data", u"DATA", true},
        {u"Dota", u"Data", false},
        {u"Da", u"Data", false},
        {u"", u"", true},
        {u"x", u"", false},
        {u"", u"*", true},
        {u"", u"?", true},
        {u"", u"a", false},
        {u"Data1.", u"Dat?.", false},
        {u"Data.", u"Dat?.", true},
        {u"\u00E9", u"\u00C9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match)
            << "name \"" << ToNarrow(c.name) << "\" pattern \"" << ToNarrow(c.pattern) << "\"";
    }
}

TEST_F(ZipArchiveProviderTest, SeekRestartsOrSkipsInsideAnEntry) {
    const std::string big = NoisyBytes(70000);
    WriteArchive(folder / "Data1.KXP", {{"Big.bin", big}, {"Stored.bin", big.substr(0, 1000), true, false}});
    ZipArchiveProvider provider({u"Data1.KXP"});

    // The same steps run on a deflated and on a stored entry, both encrypted. Neither the cipher
    // keys nor the inflate state can be run backwards, so an earlier position has to be reached by
    // decoding again from a known point.
    for (const WString& entryName : {WString(u"Big.bin"), WString(u"Stored.bin")}) {
        SCOPED_TRACE(ToNarrow(entryName));
        std::unique_ptr<ReadStream> stream(provider.Open(entryName));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->name, entryName);
        const std::string expected = entryName == u"Big.bin" ? big : big.substr(0, 1000);
        ASSERT_EQ(stream->size, std::int32_t(expected.size()));

        char bytes[300];
        ASSERT_EQ(stream->Read(bytes, 300), 300);
        EXPECT_EQ(std::string(bytes, 300), expected.substr(0, 300));
        stream->Seek(100, ReadStream::SEEK_FROM_START);
        EXPECT_EQ(stream->Tell(), 100);
        ASSERT_EQ(stream->Read(bytes, 10), 10);
        EXPECT_EQ(std::string(bytes, 10), expected.substr(100, 10));

        // The position is 110 after the last read (100 + 10), so 500 further is 610.
        stream->Seek(500, ReadStream::SEEK_FROM_CURRENT);
        EXPECT_EQ(stream->Tell(), 610);
        ASSERT_EQ(stream->Read(bytes, 5), 5);
        EXPECT_EQ(std::string(bytes, 5), expected.substr(610, 5));

        stream->Seek(-10, ReadStream::SEEK_FROM_END);
        EXPECT_EQ(stream->Tell(), stream->size - 10);
        EXPECT_EQ(stream->Read(bytes, 300), 10); // cut at the end
        EXPECT_EQ(std::string(bytes, 10), expected.substr(expected.size() - 10));
        EXPECT_EQ(stream->Read(bytes, 300), 0);

        // Targets outside the entry are clamped: before the start gives 0, past the end gives the
        // size.
        stream->Seek(-50, ReadStream::SEEK_FROM_START);
        EXPECT_EQ(stream->Tell(), 0);
        stream->Seek(5000000, ReadStream::SEEK_FROM_START);
        EXPECT_EQ(stream->Tell(), stream->size);
    }

    // Backwards over several chunks of a long entry.
    std::unique_ptr<ReadStream> stream(provider.Open(u"Big.bin"));
    ASSERT_NE(stream, nullptr);
    // No read happens between these two seeks, so the position must be right even when a long skip
    // is followed at once by a step back. The 30000 bytes read next are exactly what is left of
    // 70000 after 40000.
    stream->Seek(65000, ReadStream::SEEK_FROM_START);
    stream->Seek(40000, ReadStream::SEEK_FROM_START);
    EXPECT_EQ(stream->Tell(), 40000);
    std::string rest(30000, '\0');
    EXPECT_EQ(stream->Read(rest.data(), 30000), 30000);
    EXPECT_EQ(rest, big.substr(40000));
}

TEST_F(ZipArchiveProviderTest, WrongPasswordOpensNothing) {
    WriteArchive(folder / "Data1.KXP", {{"Secret.txt", "hidden"}, {"Plain.txt", "open", false}});
    ZipArchiveProvider provider({u"Data1.KXP"});
    EXPECT_EQ(GetArchivePassword(), TEST_PASSWORD);

    // The provider stays mounted while the password changes, which shows that the password is
    // looked up on each open and not kept from the mount.
    SetPassword("Wrong123");
    EXPECT_EQ(GetArchivePassword(), "Wrong123");
    EXPECT_TRUE(provider.Exists(u"Secret.txt"));
    // The traditional cipher offers only one check byte, the last of the 12-byte header, so some
    // wrong passwords can pass it. The header, data and password are fixed here, which keeps the
    // result the same on each run; changing any of them may change it.
    EXPECT_EQ(provider.Open(u"Secret.txt"), nullptr);
    EXPECT_EQ(EntryText(provider, u"Plain.txt"), "open");

    SetPassword(TEST_PASSWORD);
    EXPECT_EQ(EntryText(provider, u"Secret.txt"), "hidden");
}

TEST_F(ZipArchiveProviderTest, DamagedArchivesGiveWhatCanBeRead) {
    WriteArchive(folder / "Data1.KXP", {{"Good.txt", "good"}});
    WriteArchive(folder / "Full.KXP", {{"Lost.txt", NoisyBytes(4000)}});
    const std::string full = ReadFileBytes(folder / "Full.KXP");
    // A zip's central directory is at its end, so the first half still holds the local header of
    // Lost.txt but no directory to list it.
    WriteFileBytes(folder / "Data2.KXP", full.substr(0, full.size() / 2));
    WriteFileBytes(folder / "Data3.KXP", NoisyBytes(3000));
    WriteFileBytes(folder / "Data4.KXP", "");

    ZipArchiveProvider provider({u"Data1.KXP", u"Data2.KXP", u"Data3.KXP", u"Data4.KXP", u"Missing.KXP"});
    EXPECT_EQ(provider.entries.size(), 1u);
    EXPECT_EQ(EntryText(provider, u"Good.txt"), "good");
    EXPECT_FALSE(provider.Exists(u"Lost.txt"));

    // Damage inside a mounted archive: its local header, then its compressed data.
    WriteArchive(folder / "Data5.KXP", {{"Header.txt", "aaaa"}, {"Body.txt", NoisyBytes(2000)}});
    // Mounted while the archive is still whole, so both entries are recorded; the damage below is
    // met only when they are opened.
    ZipArchiveProvider damaged({u"Data5.KXP"});
    ASSERT_EQ(damaged.entries.size(), 2u);
    std::string bytes = ReadFileBytes(folder / "Data5.KXP");
    bytes[0] = 'X'; // the signature of the first local header
    // The first "Body.txt" in the file is the name in the local header, as the directory comes
    // later. Skipping the 8 characters of the name and the 12-byte encryption header reaches the
    // first compressed byte. The header stays intact, so the password check still passes and the
    // failure appears in Read, not in Open.
    const std::size_t body = bytes.find("Body.txt") + 8 + 12;
    for (std::size_t i = body; i < body + 64; ++i) {
        bytes[i] = char(0xFF);
    }
    WriteFileBytes(folder / "Data5.KXP", bytes);
    EXPECT_EQ(damaged.Open(u"Header.txt"), nullptr);
    std::unique_ptr<ReadStream> stream(damaged.Open(u"Body.txt"));
    ASSERT_NE(stream, nullptr);
    std::string out(2000, '\0');
    EXPECT_EQ(stream->Read(out.data(), 2000), 0);
    // A seek does not revive the stream: decoding meets the same damage again and still returns no
    // bytes.
    stream->Seek(10, ReadStream::SEEK_FROM_START);
    EXPECT_EQ(stream->Read(out.data(), 2000), 0);
}

TEST_F(ZipArchiveProviderTest, SizesTheStoredBytesCannotGiveOpenNothing) {
    const std::string zeros(1 << 20, '\0'); // deflates close to the best ratio there is
    // The last value of an entry is its claimed size. 0x7FFFFF00 still fits a positive 32-bit
    // size, so a sign check alone would let it pass. Stored.txt claims 6 bytes for 5 but occupies
    // 17 with its encryption header, so the 12 header bytes must be left out of the comparison.
    // Zeros.bin is the counterpart: a truthful entry with an extreme ratio, which the limit must
    // still accept.
    WriteArchive(folder / "Data1.KXP", {{"Zeros.bin", zeros},
                                        {"Deflated.txt", "short", true, true, 0, 0x7FFFFF00},
                                        {"Stored.txt", "short", true, false, 0, 6},
                                        {"Plain.txt", "short", false, false, 0, 6},
                                        {"Beyond.txt", "beyond", false, false}});
    // Beyond.txt claims far more stored bytes than the archive has, in both of its headers.
    std::string bytes = ReadFileBytes(folder / "Data1.KXP");
    // Overwrites two neighbouring little-endian 32-bit fields, the compressed and the uncompressed
    // size, with 0x10000000 (268435456). Both are equal, as a stored entry requires, so only a
    // comparison with the archive's real length can reject it.
    const auto claim = [&bytes](std::size_t at) {
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[at + i] = i % 4 == 3 ? char(0x10) : char(0);
        }
    };
    // Beyond.txt is written last, so the last signature of each kind should belong to it. The two
    // assertions confirm this by the name, which starts 30 bytes into a local header and 46 into a
    // central one. The sizes start at 18 and 20.
    const std::size_t local = bytes.rfind("PK\3\4");
    const std::size_t central = bytes.rfind("PK\1\2");
    ASSERT_EQ(bytes.compare(local + 30, 10, "Beyond.txt"), 0);
    ASSERT_EQ(bytes.compare(central + 46, 10, "Beyond.txt"), 0);
    claim(local + 18);
    claim(central + 20);
    WriteFileBytes(folder / "Data1.KXP", bytes);

    ZipArchiveProvider provider({u"Data1.KXP"});
    EXPECT_EQ(EntryText(provider, u"Zeros.bin"), zeros);
    for (const char16_t* name : {u"Deflated.txt", u"Stored.txt", u"Plain.txt", u"Beyond.txt"}) {
        // The entries are still listed, since the sizes are judged on opening.
        EXPECT_TRUE(provider.Exists(name));
        std::unique_ptr<ReadStream> stream(provider.Open(name));
        EXPECT_EQ(stream, nullptr) << ToNarrow(name);
    }
}

TEST_F(ZipArchiveProviderTest, ReadsEntriesOfAStandardZipTool) {
    // "Docs/Note.txt", deflated and encrypted with the test password, sizes after the data.
    static const unsigned char archive[] = {
        0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x09, 0x00, 0x08, 0x00, 0x3C, 0x25, 0x8F, 0x5D, 0x76, 0x99, 0xF9,
        0x24, 0x2E, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x44, 0x6F, 0x63, 0x73,
        0x2F, 0x4E, 0x6F, 0x74, 0x65, 0x2E, 0x74, 0x78, 0x74, 0xCC, 0x28, 0xF8, 0xEB, 0xBC, 0xB7, 0x30, 0xEE,
        0xA3, 0xD5, 0xD0, 0x6C, 0x6E, 0x1D, 0xDC, 0x01, 0x61, 0x4B, 0x29, 0xD6, 0x82, 0xA3, 0x8B, 0xF3, 0x5B,
        0x7E, 0x2A, 0x12, 0x51, 0x76, 0xE4, 0xA6, 0xE7, 0x46, 0xF1, 0xEC, 0x88, 0x50, 0x94, 0x24, 0x9F, 0x1C,
        0x36, 0x35, 0x5E, 0xBB, 0x50, 0x4B, 0x07, 0x08, 0x76, 0x99, 0xF9, 0x24, 0x2E, 0x00, 0x00, 0x00, 0xE8,
        0x00, 0x00, 0x00, 0x50, 0x4B, 0x01, 0x02, 0x1E, 0x03, 0x14, 0x00, 0x09, 0x00, 0x08, 0x00, 0x3C, 0x25,
        0x8F, 0x5D, 0x76, 0x99, 0xF9, 0x24, 0x2E, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x44, 0x6F,
        0x63, 0x73, 0x2F, 0x4E, 0x6F, 0x74, 0x65, 0x2E, 0x74, 0x78, 0x74, 0x50, 0x4B, 0x05, 0x06, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00};
    WriteFileBytes(folder / "Data1.KXP",
                   std::string(reinterpret_cast<const char*>(archive), sizeof(archive)));
    ZipArchiveProvider provider({u"Data1.KXP"});

    std::string expected;
    // Eight lines of 29 characters, 232 bytes in all.
    for (int i = 0; i < 8; ++i) {
        expected += "Made by a standard zip tool.\n";
    }
    EXPECT_EQ(EntryText(provider, u"Docs\\Note.txt"), expected);
    SetPassword("Wrong123");
    EXPECT_EQ(provider.Open(u"Docs\\Note.txt"), nullptr);
}

TEST_F(ZipArchiveProviderTest, EntriesOpenOnThreadsWhileVariablesChange) {
    // Every open reads the password variable: worker threads read while the main thread sets.
    WriteArchive(folder / "Data1.KXP", {{"Shared.txt", "shared"}});
    ZipArchiveProvider provider({u"Data1.KXP"});
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The workers use provider and good by reference, so they must be joined before either
        // goes out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Results are counted in an atomic and judged once on the main thread; 4 threads
                // with 50 opens each make the 200 expected at the end.
                good += EntryText(provider, u"Shared.txt") == "shared" ? 1 : 0;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The first 300 rounds add new names and the later ones overwrite them, so the workers'
        // lookups run against both a growing table and changing values.
        ConsoleVariables.Set(WidenString(("ThreadTestVar" + std::to_string(i % 300)).c_str()),
                             WidenString(std::to_string(i).c_str()));
        SetPassword(TEST_PASSWORD); // the same value: stored again without a change
        ConsoleVariables.Set(u"WritePath", WidenString(std::to_string(i).c_str()));
    }
    for (std::thread& thread : threads) {
        // Joining also makes the count final, and destroying a thread that is still joinable would
        // end the program.
        thread.join();
    }
    // The loop leaves WritePath at "1999", and TearDown restores only the password.
    ConsoleVariables.Set(u"WritePath", u"");
    EXPECT_EQ(good, 200);
}
