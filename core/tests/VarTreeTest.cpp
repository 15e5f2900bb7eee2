/*
 * Checks the variable tree: lookups that ignore case and fall through to child trees, listeners
 * told of changes, variables text with FILE includes, and saving as VAR lines. Plain tests work on
 * a tree in memory; those on VarTreeFiles use a temp folder that is both the write path and a data
 * root. Listeners write into one call list, so the order between them shows, and LogCapture holds
 * the messages that refusals must leave. The save tests matter together: the file is run as a
 * script at the next start, so it must be whole and hold nothing but the intended VAR lines.
 */
#include "core/VarTree.h"

#include "core/console/CommandQueue.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records its calls and answers with a fixed result.
class RecordingListener : public VarListener {
public:
    // The call list is held by reference so that several listeners can share it; it has to outlive
    // them. The tag tells their entries apart.
    RecordingListener(std::vector<std::string>& log, std::string tag, bool result)
        : calls(log), name(std::move(tag)), answer(result) {}
    // The answer steers the tree: after false, Set calls no further listener for that change.
    bool OnChange(const WString& varName, const WString& value) override {
        calls.push_back(name + ":" + ToNarrow(varName) + "=" + ToNarrow(value));
        return answer;
    }
    std::vector<std::string>& calls;
    std::string name;
    bool answer;
};

// Reads through Get, so child trees are searched too and a missing name gives an empty text.
std::string Value(const VarTree& tree, const WString& name) {
    return ToNarrow(tree.Get(name).value);
}

// Counts the matching lines, for tests where a message must appear exactly once and Contains would
// not notice a repeat.
int CountLines(const LogCapture& log, const WString& part) {
    return static_cast<int>(std::count_if(log.lines.begin(), log.lines.end(), [&](const WString& line) {
        return line.find(part) != WString::npos;
    }));
}

// A temp folder as WritePath, and as the root of a folder provider in front of the list (a second,
// rootless provider serves absolute paths).
class VarTreeFiles : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        rootless = new FolderProvider();
        // Goes in second place, behind the provider for the temp folder that the base SetUp put in
        // front, so relative names are looked up in that folder first.
        FileProviders.insert(FileProviders.begin() + 1, rootless);
    }
    void TearDown() override {
        // Found by value, not by position, and taken out of the list before the delete, so the
        // list never holds a dead pointer.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), rootless));
        delete rootless;
        FolderFixture::TearDown();
    }

    FolderProvider* rootless = nullptr;
};

} // namespace

TEST(VarTreeTest, SetIgnoresSameValueUnlessForcedAndStopsAtFirstFalse) {
    std::vector<std::string> calls;
    RecordingListener first(calls, "1", true), second(calls, "2", false), third(calls, "3", true);
    VarTree tree;
    tree.Set(u"X", u"on");
    tree.AddListener(u"x", &first); // existing: called at once
    tree.AddListener(u"X", &second);
    tree.AddListener(u"X", &third);
    // A listener gets the name as its caller spelled it, here x, not the stored key X. The second
    // listener's false does not keep the third from its own call on being added.
    EXPECT_EQ(calls, (std::vector<std::string>{"1:x=on", "2:X=on", "3:X=on"}));

    calls.clear();
    // Values are compared ignoring case too: ON equals on, so the old spelling stays and nobody is
    // called.
    tree.Set(u"X", u"ON");
    EXPECT_EQ(Value(tree, u"X"), "on");
    EXPECT_TRUE(calls.empty());

    // Forcing writes the new spelling and calls the listeners in the order they were added. The
    // second answers false, so the third hears nothing.
    tree.Set(u"X", u"ON", true);
    EXPECT_EQ(Value(tree, u"X"), "ON");
    EXPECT_EQ(calls, (std::vector<std::string>{"1:X=ON", "2:X=ON"}));

    calls.clear();
    tree.RemoveListener(u"X", &first);
    tree.Set(u"X", u"off");
    EXPECT_EQ(calls, (std::vector<std::string>{"2:X=off"}));
    ASSERT_EQ(tree.entries.size(), 1u);
    EXPECT_EQ(tree.entries.begin()->first, u"X"); // one key ignoring case, first spelling kept
}

TEST(VarTreeTest, ListenerRemovals) {
    std::vector<std::string> calls;
    RecordingListener a(calls, "a", true), b(calls, "b", true);
    VarTree tree;
    // This call creates P with an empty value and notifies nobody. The next one finds P and calls
    // the listener at once, and the same listener is then held twice: a, a, and with the third
    // call b.
    tree.AddListener(u"P", &a);
    tree.AddListener(u"P", &a);
    tree.AddListener(u"P", &b);
    tree.AddListener(u"Q", &a);
    tree.RemoveListener(u"P", &a); // the first occurrence only
    tree.RemoveListener(u"Missing", &a);
    EXPECT_EQ(tree.Find(u"P")->listeners, (std::vector<VarListener*>{&a, &b}));
    // Removing a listener from an unknown name must not create the entry, as adding one does.
    EXPECT_FALSE(tree.Has(u"Missing"));
    tree.RemoveListenerFromAll(&a);
    EXPECT_EQ(tree.Find(u"P")->listeners, (std::vector<VarListener*>{&b}));
    EXPECT_TRUE(tree.Find(u"Q")->listeners.empty());
    // Only the listeners added to an existing entry were called at once.
    EXPECT_EQ(calls, (std::vector<std::string>{"a:P=", "b:P="}));
}

TEST(VarTreeTest, MissingNamesAndAddListenerOnMissingName) {
    std::vector<std::string> calls;
    RecordingListener listener(calls, "l", true);
    VarTree tree;
    // Get on a missing name gives an entry with isSet false and creates nothing. The getters that
    // take a default return it, while converting the empty value directly gives 0.
    const VarEntry& missing = tree.Get(u"Speed");
    EXPECT_FALSE(missing.isSet);
    EXPECT_EQ(GetVarString(missing, u"def"), u"def");
    EXPECT_EQ(ToInt(missing.value), 0);
    EXPECT_FLOAT_EQ(missing.GetFloat(2.5f), 2.5f);

    // Adding a listener creates the entry with an empty value. From then on the empty text is
    // returned instead of the default.
    tree.AddListener(u"Speed", &listener);
    EXPECT_TRUE(tree.Has(u"speed"));
    EXPECT_EQ(GetVarString(tree.Get(u"Speed"), u"def"), u"");
    EXPECT_TRUE(calls.empty());

    // The number parser skips the leading blank and stops at the x, so the text reads as 0.25 and
    // not as the default 9.
    tree.Entry(u"Ratio").value = u" 0.25x";
    EXPECT_FLOAT_EQ(tree.Get(u"RATIO").GetFloat(9.f), 0.25f);
    EXPECT_TRUE(tree.Get(u"Ratio").isSet);
}

TEST(VarTreeTest, LookupFallsThroughChildrenDepthFirstAndSetHidesThem) {
    VarTree parent, first, grandChild, second;
    grandChild.Set(u"N", u"grandchild");
    second.Set(u"N", u"second");
    second.Set(u"Only", u"second");
    first.children.push_back(&grandChild);
    parent.children = {&first, &second};

    // The parent has no N and neither has its first child, but that child's own child is searched
    // before the second child, so grandchild wins.
    EXPECT_EQ(Value(parent, u"n"), "grandchild");
    EXPECT_EQ(Value(parent, u"Only"), "second");
    EXPECT_TRUE(parent.Has(u"Only"));
    // Has and Get search the children; Find looks only at the tree's own entries, so a null from
    // it does not mean the name is unknown.
    EXPECT_EQ(parent.Find(u"Only"), nullptr);

    // Set writes to the tree it is called on, even when the value read before came from a child.
    // The parent's entry then hides the child's, which stays as it was.
    parent.Set(u"Only", u"parent");
    EXPECT_EQ(Value(parent, u"Only"), "parent");
    EXPECT_EQ(Value(second, u"Only"), "second");
}

// A server game's worker reads variables while the main thread sets them: each read is a whole value,
// the old or the new one, never a mix, and it stays what it was read as.
TEST(VarTreeTest, ReadsFromAnotherThreadWhileTheMainThreadSetsAreWholeValues) {
    VarTree tree;
    // The lengths are far apart, so a mix of the two matches neither. A short text usually fits
    // inside the string object while 300 characters need memory of their own, so the storage
    // changes with the value as well.
    const WString shortValue(7, u'a');
    const WString longValue(300, u'b');
    tree.Set(u"Shared", shortValue);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Taken as a value and not as a reference: the entry must stay what it was while the
            // main thread goes on setting.
            const VarEntry entry = tree.Get(u"SHARED");
            const WString text = tree.GetString(u"Shared", WString());
            for (const WString* value : {&entry.value, &text}) {
                if (*value != shortValue && *value != longValue) {
                    ++torn;
                }
            }
        }
    });
    // Starts with longValue because the tree already holds shortValue. Each Set is then a real
    // change; setting an equal value would be ignored.
    for (int i = 0; i < 2000; ++i) {
        tree.Set(u"Shared", i % 2 == 0 ? longValue : shortValue);
    }
    // Has to come before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // The last i is 1999, which is odd, so the tree ends on shortValue. The held entry keeps that
    // text after the next Set, and it carries no listeners.
    const VarEntry held = tree.Get(u"Shared");
    tree.Set(u"Shared", u"changed");
    EXPECT_EQ(held.value, shortValue);
    EXPECT_TRUE(held.listeners.empty());
}

TEST(VarTreeTest, TextFormsAndCopy) {
    std::vector<std::string> calls;
    RecordingListener listener(calls, "l", true);
    VarTree child;
    VarTree tree;
    tree.Set(u"b", u"0.5");
    tree.Set(u"A", u"two words");
    tree.AddListener(u"b", &listener);
    tree.children.push_back(&child);
    // Entries come out in key order, not in the order they were set. The attribute form ends each
    // pair with a blank, the last one included.
    EXPECT_EQ(tree.ToLines(), u"A two words\r\nb 0.5\r\n");
    EXPECT_EQ(tree.ToAttributes(), u"A=\"two words\" b=\"0.5\" ");
    EXPECT_EQ(VarTree().ToAttributes(), u"");

    VarTree copy;
    copy.Set(u"Gone", u"1");
    // Assignment replaces the contents, so Gone disappears. Listeners and children are copied as
    // pointers: both trees then share the same child, and neither may delete it, as it is a local
    // of this test.
    copy = tree;
    EXPECT_FALSE(copy.Has(u"Gone"));
    EXPECT_EQ(copy.ToLines(), tree.ToLines());
    EXPECT_EQ(copy.Find(u"b")->listeners, (std::vector<VarListener*>{&listener}));
    EXPECT_EQ(copy.children, (std::vector<VarTree*>{&child}));
    VarTree constructed(tree);
    EXPECT_EQ(constructed.ToLines(), tree.ToLines());
    // Self-assignment has to keep the contents; clearing the target first would empty the source
    // as well.
    copy = copy;
    EXPECT_EQ(copy.ToLines(), tree.ToLines());
}

TEST(VarTreeTest, SecretNamesIgnoreCase) {
    EXPECT_TRUE(IsVariableSecret(u"archivepassword"));
    EXPECT_FALSE(IsVariableSecret(u"VarTreeTestToken"));
    // The mark belongs to no tree and is not taken back here, so it uses a name that no other test
    // in this file uses. ArchivePassword is secret without being marked.
    MarkVariableSecret(u"VarTreeTestToken");
    EXPECT_TRUE(IsVariableSecret(u"VARTREETESTTOKEN"));
}

TEST(VarTreeTest, LoadVarTextLines) {
    using namespace std::string_literals;
    struct Case {
        WString text;
        std::vector<std::pair<WString, WString>> expected;
    };
    // Only the first blank separates name and value, so D keeps both blanks inside x  y, and a
    // line with a name alone gives an empty value. In the long case "K " takes 2 of the 1023
    // bytes, which leaves 1021 for the value.
    const Case cases[] = {
        {u"A 1\r\n;B 2\r\n\r\nC\r\nD x  y", {{u"A", u"1"}, {u"C", u""}, {u"D", u"x  y"}}},
        {u"A 1\nB 2\n", {{u"A", u"1"}, {u"B", u"2"}}},                  // LF alone ends a line
        {u"A 1\rB 2\rC 3", {{u"A", u"1"}, {u"B", u"2"}, {u"C", u"3"}}}, // CR alone too
        {u"A 1\n\rB 2", {{u"A", u"1"}, {u"B", u"2"}}},                  // LF CR: two line ends
        {u"A \u0141\u01E9", {{u"A", u"A\u00E9"}}},                      // the low 8 bits of each character
        {u"A 1\u010D\nB 2", {{u"A", u"1"}, {u"B", u"2"}}},              // low 8 bits 13 end the line
        {u"A x\0yz\r\nB 2"s, {{u"A", u"x"}, {u"B", u"2"}}},             // a NUL ends the line's text
        // A character of the code page stands for its own byte, not its low 8 bits.
        {u"K\u2020L \u2019\u20AC", {{u"K\u2020L", u"\u2019\u20AC"}}},
        // At most 1023 bytes before the CR; the rest of the line is dropped.
        {u"K " + WString(1500, u'v') + u"\r\nL 2", {{u"K", WString(1021, u'v')}, {u"L", u"2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.text.substr(0, 20)));
        VarTree tree;
        LoadVarText(c.text, WString(), tree);
        std::vector<std::pair<WString, WString>> got;
        // The entries are read in key order, so the expected pairs have to be listed in that order
        // too.
        for (const auto& [name, entry] : tree.entries) {
            got.emplace_back(name, entry.value);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(VarTreeTest, LoadVarTextCallsNoListener) {
    std::vector<std::string> calls;
    RecordingListener listener(calls, "l", true);
    VarTree tree;
    tree.Set(u"A", u"0");
    tree.AddListener(u"A", &listener);
    // Adding the listener to the existing A called it at once; that call is dropped so that only
    // calls made by loading would remain.
    calls.clear();
    // Despite its name, LoadVarFile takes the text itself, not a path, and returns a new tree
    // owned by the caller. LoadVarText fills an existing tree and overwrites A without telling its
    // listener.
    std::unique_ptr<VarTree> loaded = LoadVarFile(u"A 5", WString());
    LoadVarText(u"A 5", WString(), tree);
    EXPECT_EQ(Value(tree, u"A"), "5");
    EXPECT_EQ(Value(*loaded, u"A"), "5");
    EXPECT_TRUE(calls.empty());
}

TEST_F(VarTreeFiles, IncludesFoundAndMissing) {
    folder.Write("inc/b.cfg", "B 2\r\nFILE c.cfg\r\n");
    folder.Write("c.cfg", "C 3");
    LogCapture log;
    VarTree tree;
    // Includes are relative to the include folder: inc\b.cfg includes c.cfg from the same root.
    LoadVarText(u"A 1\r\nfile inc\\b.cfg\r\nFILE nothere.cfg\r\nD 4", folder.Prefix(), tree);
    // The lower-case file counts as an include as well. A missing include costs only its own line:
    // D, which follows it, is still loaded.
    EXPECT_EQ(tree.ToLines(), u"A 1\r\nB 2\r\nC 3\r\nD 4\r\n");
    WString missing = u"Script " + folder.Prefix() + u"nothere.cfg not found";
    // The message names the full path that was tried, and it is the only line logged.
    EXPECT_EQ(CountLines(log, missing), 1);
    EXPECT_EQ(log.lines.size(), 1u);
}

// LEAK is set only when x.cfg is really read, so each case checks the effect as well as the log
// line.
TEST_F(VarTreeFiles, IncludesLeavingTheDataFoldersAreRefused) {
    folder.Write("x.cfg", "LEAK 1");
    folder.Write("sub/inside.cfg", "IN 1");
    const WString outside = u"refused: outside the data folders";
    struct Case {
        WString includeFolder, value;
        bool refused;
    };
    const Case cases[] = {
        {folder.Prefix() + u"sub\\", u"..\\x.cfg", true}, // above the caller's folder
        {u"sub\\", u"..\\..\\x.cfg", true},               // above the data root
        {u"sub\\", u"a\\..\\..\\..\\x.cfg", true},
        {WString(), WidenString(folder.path.c_str()) + u"/x.cfg", true},
        {WString(), u"\\" + WidenString(folder.path.c_str()).substr(1) + u"\\x.cfg", true},
        {WString(), u"C:\\x.cfg", true},
        {u"sub\\", u"..\\x.cfg", false}, // stays below the root
        {folder.Prefix(), u"sub\\.\\..\\x.cfg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.includeFolder + c.value));
        LogCapture log;
        VarTree tree;
        LoadVarText(u"FILE " + c.value, c.includeFolder, tree);
        EXPECT_EQ(tree.Has(u"LEAK"), !c.refused);
        EXPECT_EQ(log.Contains(outside), c.refused);
    }
}

TEST_F(VarTreeFiles, IncludeCyclesAndDepthEnd) {
    folder.Write("a.cfg", "A 1\r\nFILE b.cfg\r\n");
    // The include is spelled in capitals, so the check for cycles has to ignore case. Only the
    // line that closes the circle is refused; Z after it still loads.
    folder.Write("b.cfg", "B 1\r\nFILE A.CFG\r\n");
    {
        LogCapture log;
        VarTree tree;
        LoadVarText(u"FILE a.cfg\r\nZ 1", folder.Prefix(), tree);
        EXPECT_EQ(tree.ToLines(), u"A 1\r\nB 1\r\nZ 1\r\n");
        EXPECT_TRUE(log.Contains(u"refused: it includes itself"));
    }
    {
        folder.Write("self.cfg", "S 1\r\nFILE self.cfg\r\nT 2");
        LogCapture log;
        VarTree tree;
        tree.LoadFile(u"self.cfg"); // the loaded file itself counts
        EXPECT_EQ(tree.ToLines(), u"S 1\r\nT 2\r\n");
        EXPECT_EQ(CountLines(log, u"refused: it includes itself"), 1);
    }
    {
        // The chain of 40 files is longer than the limit. d0 is the first level, so V31 comes from
        // the 32nd, and the include of d32 is refused.
        for (int i = 0; i < 40; ++i) {
            folder.Write("d" + std::to_string(i) + ".cfg",
                         "V" + std::to_string(i) + " 1\r\nFILE d" + std::to_string(i + 1) + ".cfg");
        }
        LogCapture log;
        VarTree tree;
        LoadVarText(u"FILE d0.cfg", folder.Prefix(), tree);
        EXPECT_TRUE(tree.Has(u"V31"));
        EXPECT_FALSE(tree.Has(u"V32"));
        EXPECT_TRUE(log.Contains(u"refused: includes nested too deeply"));
    }
}

TEST_F(VarTreeFiles, LoadFile) {
    folder.Write("vars.cfg", "A 1\r\nQ \x93x\x94\r\nFILE more.cfg");
    folder.Write("more.cfg", "B 2");
    LogCapture log;
    VarTree tree;
    // A missing file leaves the tree empty and logs nothing, unlike a missing FILE include.
    tree.LoadFile(u"missing.cfg");
    EXPECT_TRUE(tree.entries.empty());
    EXPECT_TRUE(log.lines.empty());
    // The file on disk is vars.cfg, so the lookup ignores case even where the file system does
    // not. Bytes 93 and 94 are read through the code page and become curly quotes.
    tree.LoadFile(u"VARS.cfg");
    EXPECT_EQ(tree.ToLines(), u"A 1\r\nB 2\r\nQ \u201Cx\u201D\r\n");
}

TEST_F(VarTreeFiles, SaveWritesSortedVarLines) {
    // The old file is longer than the new text, so bytes left over from it would show in the
    // comparison below.
    folder.Write("Config.cfg", "old contents that are longer than the new ones\r\n");
    VarTree tree;
    tree.Set(u"b", u"0.5");
    tree.Set(u"A", u"two words");
    tree.Set(u"\u00C9t\u00E9", u"\u4E2D");
    VarTree child;
    child.Set(u"FromChild", u"1");
    tree.children.push_back(&child);
    EXPECT_TRUE(tree.Save(u"Config.cfg"));
    // Variables of child trees are not saved. A character of the code page is written as its byte,
    // C9 for the capital E with acute, and one without a byte there becomes a question mark.
    EXPECT_EQ(folder.Read("Config.cfg"), "VAR A two words\r\nVAR b 0.5\r\nVAR \xC9t\xE9 ?\r\n");
    EXPECT_FALSE(folder.Exists("Config.cfg.tmp"));
}

TEST_F(VarTreeFiles, SaveHonoursTestBuild) {
    struct Case {
        const char16_t* testBuild;
        bool inChild;
        bool saved;
    };
    // Only 1 blocks saving here, also when it is found in a child tree; 0 and the non-numeric abc
    // let the file be written.
    const Case cases[] = {
        {u"1", false, false}, {u"1", true, false}, {u"abc", false, true}, {u"0", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.testBuild));
        folder.Write("Config.cfg", "old");
        VarTree tree, child;
        (c.inChild ? child : tree).Set(u"TESTBUILD", c.testBuild);
        tree.children.push_back(&child);
        tree.Set(u"A", u"1");
        // Save reports success even when the test build setting keeps it from writing, so only the
        // file's contents tell the cases apart.
        EXPECT_TRUE(tree.Save(u"Config.cfg"));
        EXPECT_EQ(folder.Read("Config.cfg") == "old", !c.saved);
        EXPECT_FALSE(folder.Exists("Config.cfg.tmp"));
    }
}

TEST_F(VarTreeFiles, SaveLeavesOutSecretsAndCutsLineBreaks) {
    LogCapture log;
    VarTree tree;
    tree.Set(u"ArchivePassword", u"hunter2");
    // Written unchanged, the part after the line break would become a VAR line of its own and run
    // at the next start. The value is cut there, and the rest is lost.
    tree.Set(u"Note", u"first\rVAR Injected 1");
    tree.Set(u"Lf", u"second\nVAR Injected 2"); // a LF ends a script line too
    tree.Set(u"Z", u"z");
    EXPECT_TRUE(tree.Save(u"Sub/Config.cfg")); // missing folders are created
    EXPECT_EQ(folder.Read("Sub/Config.cfg"), "VAR Lf second\r\nVAR Note first\r\nVAR Z z\r\n");
    // The log may name the variable whose value was cut, but it must not repeat a secret or the
    // part cut off.
    EXPECT_TRUE(log.Contains(u"Note"));
    for (const WString& line : log.lines) {
        EXPECT_EQ(line.find(u"hunter2"), WString::npos);
        EXPECT_EQ(line.find(u"Injected"), WString::npos);
    }
}

TEST_F(VarTreeFiles, FailedSaveKeepsTheOldFile) {
    VarTree tree;
    tree.Set(u"A", u"1");
    {
        // The temporary file cannot be created.
        folder.Write("Config.cfg", "old");
        // A folder under the temporary name makes opening it fail whatever rights the test runs
        // with; permission bits would not stop root.
        std::filesystem::create_directory(folder.path + "/Config.cfg.tmp");
        LogCapture log;
        EXPECT_FALSE(tree.Save(u"Config.cfg"));
        EXPECT_EQ(folder.Read("Config.cfg"), "old");
        EXPECT_TRUE(log.Contains(u"Could not save"));
    }
    {
        // The rename fails: a folder stands where the file should be.
        std::filesystem::create_directory(folder.path + "/Saved.cfg");
        LogCapture log;
        EXPECT_FALSE(tree.Save(u"Saved.cfg"));
        EXPECT_TRUE(std::filesystem::is_directory(folder.path + "/Saved.cfg"));
        // When the rename fails, the temporary file already holds the new text and has to be
        // removed again.
        EXPECT_FALSE(folder.Exists("Saved.cfg.tmp"));
        EXPECT_TRUE(log.Contains(u"Could not save"));
    }
}

namespace {

// Config.cfg's stream, noting what the folder holds right after the new bytes were synced.
class WatchedSave : public ReplacingFileWriteStream {
public:
    WatchedSave(const TempFolder& folder, bool syncFails)
        : ReplacingFileWriteStream(u"Config.cfg"), folder(folder), syncFails(syncFails) {}

    // Commit calls this before the rename. The real sync runs first, so the two reads show what a
    // stop at this moment would leave in the folder; a failure is then reported on request,
    // although the bytes were written.
    bool SyncToDisk() override {
        const bool synced = ReplacingFileWriteStream::SyncToDisk();
        ++syncs;
        temporaryAtSync = folder.Read("Config.cfg.tmp");
        targetAtSync = folder.Read("Config.cfg");
        return synced && !syncFails;
    }

    // Refers to the fixture's folder, which outlives the stream.
    const TempFolder& folder;
    bool syncFails;
    int syncs = 0;
    std::string temporaryAtSync;
    std::string targetAtSync;
};

} // namespace

TEST_F(VarTreeFiles, ConfigCfgIsWrittenWholeAndSyncedBeforeItReplacesTheOldFile) {
    const std::string bytes = "VAR New 2\r\n";
    for (const bool syncFails : {false, true}) {
        SCOPED_TRACE(syncFails ? "the sync fails" : "the sync works");
        folder.Write("Config.cfg", "VAR Old 1\r\n");
        LogCapture log;
        WatchedSave save(folder, syncFails);
        save.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // After a failed sync, Commit must give up the rename: it returns false, the old file
        // stays and the temporary one is removed.
        EXPECT_EQ(save.Commit(), !syncFails);
        EXPECT_EQ(save.syncs, 1);
        // Every byte had left the stream's buffer, and the old file was still in place.
        EXPECT_EQ(save.temporaryAtSync, bytes);
        EXPECT_EQ(save.targetAtSync, "VAR Old 1\r\n");
        EXPECT_EQ(folder.Read("Config.cfg"), syncFails ? "VAR Old 1\r\n" : bytes);
        EXPECT_FALSE(folder.Exists("Config.cfg.tmp"));
        EXPECT_EQ(log.Contains(u"did not reach the disk"), syncFails);
    }
}

TEST_F(VarTreeFiles, NamesThatWouldBreakTheirLineAreNeitherSavedNorSetFromOutside) {
    LogCapture log;
    VarTree tree;
    const WString badNames[] = {
        u"Evil\r\nVAR Injected 1\r\nEXIT", u"Lf\nName", u"", u"Two words", u"Tab\tName", u"Bell\x07"};
    for (const WString& name : badNames) {
        // Set takes such names without complaint, so Save has to filter them itself. SetChecked
        // refuses them at the door and leaves no entry behind.
        tree.Set(name, u"x"); // as a script or a listener could
        EXPECT_FALSE(ConsoleVariables.SetChecked(name, u"x")) << ToNarrow(name);
        EXPECT_FALSE(ConsoleVariables.Has(name));
    }
    tree.Set(u"GoodName", u"1");
    // ConsoleVariables is global and keeps this entry after the test, hence a name of its own.
    EXPECT_TRUE(ConsoleVariables.SetChecked(u"SetCheckedGood", u"2"));
    EXPECT_EQ(Value(ConsoleVariables, u"SetCheckedGood"), "2");
    EXPECT_TRUE(tree.Save(u"Config.cfg"));

    // Run as the program runs it at the next start: the only variable is the good one.
    EXPECT_EQ(folder.Read("Config.cfg"), "VAR GoodName 1\r\n");
    // Needed before the file is run, so that the VAR command is known to the engine.
    RegisterApplicationCommands();
    ExecuteCommandFile(u"Config.cfg", true);
    EXPECT_EQ(Value(ConsoleVariables, u"GoodName"), "1");
    EXPECT_FALSE(ConsoleVariables.Has(u"Injected"));
    EXPECT_TRUE(log.Contains(u"not saved"));
    EXPECT_TRUE(log.Contains(u"refused"));
    for (const WString& line : log.lines) {
        EXPECT_EQ(line.find(u'\n'), WString::npos); // a refused name cannot break a log line
    }
}

namespace {

// Serves names exactly as given, as an archive does: "a\..\b" is not "b" here.
class LiteralProvider : public FileProvider {
public:
    bool Exists(const WString& name) override { return IsReadable(name); }
    bool IsReadable(const WString& name) override { return name == u"Scripts\\inc.cfg"; }
    bool IsWritable(const WString&) override { return false; }
    ReadStream* Open(const WString& name) override {
        // The size leaves out the closing NUL of the literal. Each call makes a new stream, which
        // Close deletes.
        return IsReadable(name) ? new MemoryReadStream(name, TEXT, sizeof TEXT - 1) : nullptr;
    }
    void Close(ReadStream* stream) override { delete stream; }
    bool FindFiles(std::vector<WString>&, const WString&, bool, bool) override { return false; }

    static constexpr char TEXT[] = "INCLUDED 1";
};

} // namespace

TEST(VarTreeTest, IncludesOpenTheCheckedPath) {
    LiteralProvider literal;
    // Placed in front so that it is asked first. It is a local object, so it has to leave the list
    // before the test ends.
    FileProviders.insert(FileProviders.begin(), &literal);
    VarTree tree;
    // Simply joined, the path would be Scripts\NoSuchFolder\..\inc.cfg, which this provider does
    // not know. The include is found only if the loader opens the resolved path it has checked,
    // Scripts\inc.cfg, and not the text as written.
    LoadVarText(u"FILE NoSuchFolder\\..\\inc.cfg", u"Scripts\\", tree);
    FileProviders.erase(FileProviders.begin());
    EXPECT_EQ(Value(tree, u"INCLUDED"), "1");
}
