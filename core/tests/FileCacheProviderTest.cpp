/*
 * Checks that FileCacheProvider takes in the files its pattern finds while it is constructed, and
 * serves them later without going back to their source. A stub provider with files in a map is the
 * sole entry of FileProviders during construction. The stub notes the arguments of the last search
 * and can list a file that it then refuses to open, which lets the test see how the cache asks and
 * what it leaves out.
 */
#include "core/files/FileCacheProvider.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace {

// Files in memory; the names listed in `broken` are found but do not open.
class StubProvider : public FileProvider {
public:
    bool Exists(const WString& name) override { return IsReadable(name); }
    bool IsReadable(const WString& name) override { return files.count(name) != 0; }
    bool IsWritable(const WString&) override { return false; }
    ReadStream* Open(const WString& name) override {
        const auto it = files.find(name);
        if (it == files.end() || broken.count(name) != 0) {
            return nullptr;
        }
        return new MemoryReadStream(name, it->second.data(), std::int32_t(it->second.size()));
    }
    void Close(ReadStream* stream) override { delete stream; }
    bool FindFiles(std::vector<WString>& list, const WString& pattern, bool withFolder,
                   bool sorted) override {
        lastPattern = pattern;
        lastWithFolder = withFolder;
        lastSorted = sorted;
        // The pattern is only recorded, not applied: each file is listed, broken ones included, so
        // the cache meets a name that it cannot open.
        for (const auto& [name, bytes] : files) {
            list.push_back(name);
        }
        return !list.empty();
    }

    std::map<WString, std::string> files;
    std::map<WString, bool> broken;
    WString lastPattern;
    bool lastWithFolder = false;
    bool lastSorted = false;
};

std::string FileCacheProviderTestReadAll(ReadStream* stream) {
    std::string bytes(std::size_t(stream->size), '\0');
    // Cut to the count that Read returned, so a short read shows up as a shorter string.
    bytes.resize(std::size_t(stream->Read(bytes.data(), stream->size)));
    return bytes;
}

} // namespace

TEST(FileCacheProviderTest, ServesListedFilesFromMemoryAndLeavesOutFilesThatFailToOpen) {
    StubProvider stub;
    stub.files = {{u"Scripts\\a.kxScript", "hello"},
                  {u"Scripts\\Broken.kxScript", "never read"},
                  {u"Scripts\\b.kxScript", "world!"},
                  {u"Scripts\\Empty.kxScript", ""}};
    stub.broken = {{u"Scripts\\Broken.kxScript", true}};
    // The provider list is global, so it is put back as soon as the cache has been built.
    const std::vector<FileProvider*> saved = FileProviders;
    FileProviders = {&stub};
    FileCacheProvider cache(u"Scripts\\*.kxScript");
    FileProviders = saved;

    EXPECT_EQ(stub.lastPattern, u"Scripts\\*.kxScript");
    EXPECT_TRUE(stub.lastWithFolder);
    EXPECT_TRUE(stub.lastSorted);

    // "hello" gives 5 bytes, "world!" 6 and the empty file 0, which makes 11.
    EXPECT_EQ(cache.data.count, 11u); // the broken file adds nothing
    // The empty file still counts as an entry.
    EXPECT_EQ(cache.files.size(), 3u);
    EXPECT_FALSE(cache.Exists(u"Scripts\\Broken.kxScript"));
    EXPECT_EQ(cache.Open(u"Scripts\\Broken.kxScript"), nullptr);

    // Changes to the source no longer matter: the bytes come from the cache.
    stub.files[u"Scripts\\b.kxScript"] = "changed";
    // Asked for in another case than the one listed, so the lookup has to ignore case.
    EXPECT_TRUE(cache.IsReadable(u"scripts\\B.KXSCRIPT"));
    std::unique_ptr<ReadStream> b(cache.Open(u"scripts\\B.KXSCRIPT"));
    ASSERT_NE(b, nullptr);
    // The changed text has 7 bytes, so a size of 6 already shows that the old contents are served.
    EXPECT_EQ(b->size, 6);
    EXPECT_EQ(FileCacheProviderTestReadAll(b.get()), "world!");
    std::unique_ptr<ReadStream> a(cache.Open(u"Scripts\\a.kxScript"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(FileCacheProviderTestReadAll(a.get()), "hello");

    std::unique_ptr<ReadStream> empty(cache.Open(u"Scripts\\Empty.kxScript"));
    // An empty file opens as a stream of size 0, unlike an unknown name, which gives null.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0);

    EXPECT_FALSE(cache.Exists(u""));
    EXPECT_FALSE(cache.Exists(u"Scripts\\c.kxScript"));
    EXPECT_EQ(cache.Open(u"Scripts\\c.kxScript"), nullptr);
    EXPECT_FALSE(cache.IsWritable(u"Scripts\\a.kxScript"));
    std::vector<WString> list;
    // The cache takes no part in searches, even for the pattern it was built from.
    EXPECT_FALSE(cache.FindFiles(list, u"Scripts\\*.kxScript", true, true));
    EXPECT_TRUE(list.empty());
}
