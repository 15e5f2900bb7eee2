/*
 * Saves object graphs from one scene, compares the file with bytes built by hand, and loads them
 * into a second scene. An object is written in place where it is first referred to and by its
 * index after that, so shared and circular references keep their shape. The source scene numbers
 * from 3 and the target from 10, so an id that was not translated on loading shows up at once. The
 * later tests feed in cut, foreign or oversized dumps and check that the read stops with the right
 * log line and leaves the right objects behind.
 */
#include "core/files/ReadStream.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/EngineObject.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"

#include <bit>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const RegistryName nodeName("kxTestDumpNode");

// Saves and loads a name, a float and a list of references.
class DumpNode : public EngineObject<DumpNode, MessageHandler, nodeName> {
public:
    DumpNode() {
        HandlerTable<DumpNode>::Get().FillOnce([](HandlerTable<DumpNode>& table) {
            // Saving and loading must go through the same fields in the same order, since the dump
            // holds no field names or sizes that could bring them back in step.
            table.Add(kxSerializeSaveName.id,
                      [](DumpNode& self, void* payload, std::uint32_t, std::uint32_t) {
                          // The payload comes as a bare pointer, so the cast relies on this
                          // message being sent with a SerialWriter; the load handler relies on a
                          // SerialReader in the same way.
                          auto* writer = static_cast<SerialWriter*>(payload);
                          writer->WriteString(self.name);
                          writer->PutSwappedFloat(self.value);
                          writer->PutSwapped(static_cast<std::uint32_t>(self.targets.size()));
                          for (std::uint32_t target : self.targets) {
                              // The first reference to an object puts its whole record here, in
                              // the middle of this list; later ones put only its index.
                              writer->WriteObject(target);
                          }
                      });
            table.Add(kxSerializeLoadName.id,
                      [](DumpNode& self, void* payload, std::uint32_t, std::uint32_t) {
                          auto* reader = static_cast<SerialReader*>(payload);
                          reader->ReadString(self.name);
                          self.value = reader->ReadF32();
                          // Each reference takes at least 4 bytes, so a count that cannot fit in
                          // the rest of the file can be refused before memory is set aside for it.
                          // The entries start at 0, which stays as the null reference if the read
                          // stops early.
                          self.targets.assign(reader->ReadCount(4), 0);
                          for (std::uint32_t& target : self.targets) {
                              reader->ReadObject(target);
                          }
                      });
        });
    }

    WString name;
    float value = 0.0f;
    std::vector<std::uint32_t> targets;
};

class NodeFactory : public Factory {
public:
    // The reader finds the factory by the class id in a record, so this must be the id the saved
    // nodes carry.
    NodeFactory() { classId = nodeName.id; }
    MessageHandler* Create() override { return new DumpNode(); }
};

// Dump bytes built word by word.
class Bytes {
public:
    // Appends four bytes in either order: 5 becomes 05 00 00 00, or 00 00 00 05 when big-endian.
    Bytes& Word(std::uint32_t w, bool bigEndian = false) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            text.push_back(static_cast<char>((w >> shift) & 0xFF));
        }
        return *this;
    }
    Bytes& Raw(const std::string& raw) {
        text += raw;
        return *this;
    }
    // The tag is three plain bytes that are not swapped, followed by four words, 19 bytes in all.
    // The 5 is the version the reader insists on.
    Bytes& Header(std::uint32_t rootCount, bool bigEndian = false) {
        Raw("KX2");
        return Word(0, bigEndian).Word(5, bigEndian).Word(64, bigEndian).Word(rootCount, bigEndian);
    }
    // A node record: index, class id, name, value 1.5, the target count (the targets follow).
    Bytes& Node(std::uint32_t index, const std::string& name, std::uint32_t targetCount,
                bool bigEndian = false) {
        // The name has its length in front and no terminator, one byte for each character. A
        // record is thus 20 bytes plus the name, before its targets.
        Word(index, bigEndian)
            .Word(nodeName.id, bigEndian)
            .Word(static_cast<std::uint32_t>(name.size()), bigEndian);
        Raw(name);
        // Writes the bit pattern of the float; 1.5 is exact in binary, so the tests can compare it
        // with ==.
        return Word(std::bit_cast<std::uint32_t>(1.5f), bigEndian).Word(targetCount, bigEndian);
    }
    std::string text;
};

class SerialDumpTest : public FolderFixture {
protected:
    // The scene takes the node over and gives ids in order of adding: 3, 4, 5. Targets may
    // therefore name nodes that are added later.
    DumpNode* AddNode(const char16_t* name, std::vector<std::uint32_t> targets = {}) {
        auto* node = new DumpNode();
        node->name = name;
        node->value = 1.5f;
        node->targets = std::move(targets);
        source.Add(node);
        return node;
    }
    bool Write(const std::vector<std::uint32_t>& roots, bool swap = false) {
        // A new writer for each dump, so indices start again at 0.
        SerialWriter writer;
        writer.scene = &source;
        writer.swap = swap;
        return writer.Write(u"Dump.kxScript", roots);
    }
    std::string Written() const { return folder.Read("Dump.kxScript"); }
    // Returns the list of roots as the reader left it. When the header is refused, that is the
    // list passed in.
    std::vector<std::uint32_t> Read(std::vector<std::uint32_t> roots = {}, bool swap = false) {
        SerialReader reader;
        // Has to match the byte order of the file, because the reader does not find it out by
        // itself.
        reader.swap = swap;
        reader.scene = &target;
        reader.RegisterFactory(&factory);
        reader.Read(u"Dump.kxScript", roots, 1);
        reader.Clear();
        return roots;
    }
    // The cast is unchecked and relies on the factory making DumpNodes only; an unknown id gives
    // null.
    DumpNode* Loaded(std::uint32_t sceneId) { return static_cast<DumpNode*>(target.Find(sceneId)); }

    TestScene source{3};
    TestScene target{10};
    NodeFactory factory;
};

} // namespace

TEST_F(SerialDumpTest, EmptyAndSwappedHeaders) {
    ASSERT_TRUE(Write({}));
    EXPECT_EQ(Written(), Bytes().Header(0).text);
    // 3 bytes of tag and 4 words of 4 bytes.
    EXPECT_EQ(Written().size(), 19u);

    // Swapped: every word big-endian, the tag and the characters as they are.
    AddNode(u"ab");
    ASSERT_TRUE(Write({3}, true));
    EXPECT_EQ(Written(), Bytes().Header(1, true).Node(0, "ab", 0, true).text);
    // Offset 27 is the header (19), the index (4) and the class id (4), so the name's length comes
    // next. The literal is split because "\x02ab" would be read as one hex escape, and the length
    // is given because of the zero bytes.
    EXPECT_EQ(Written().substr(27, 6), std::string("\0\0\0\x02"
                                                   "ab",
                                                   6));
}

TEST_F(SerialDumpTest, ASwappedDumpReadsBackWithTheSwapFlag) {
    AddNode(u"ab", {4});
    AddNode(u"c");
    // Only node 3 is named as a root; node 4 gets into the dump through the reference.
    ASSERT_TRUE(Write({3}, true));
    const std::vector<std::uint32_t> roots = Read({}, true);
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_NE(Loaded(roots[0]), nullptr);
    EXPECT_EQ(Loaded(roots[0])->name, u"ab");
    EXPECT_EQ(Loaded(roots[0])->value, 1.5f);
    ASSERT_EQ(Loaded(roots[0])->targets.size(), 1u);
    EXPECT_EQ(Loaded(Loaded(roots[0])->targets[0])->name, u"c");
    // Without the flag the version is wrong: nothing is read.
    EXPECT_TRUE(Read({}, false).empty());
}

TEST_F(SerialDumpTest, ARootedPathIsWrittenAsGiven) {
    TempFolder elsewhere;
    AddNode(u"n");
    SerialWriter writer;
    writer.scene = &source;
    ASSERT_TRUE(writer.WriteOne(WidenString((elsewhere.path + "/Rooted.kxScript").c_str()), 3));
    EXPECT_EQ(elsewhere.Read("Rooted.kxScript"), Bytes().Header(1).Node(0, "n", 0).text);
    // The path without its leading slash, looked up inside the data folder, shows that the writer
    // did not join the two.
    EXPECT_FALSE(folder.Exists(elsewhere.path.substr(1) + "/Rooted.kxScript"));
}

TEST_F(SerialDumpTest, AnObjectThatRefersToItself) {
    AddNode(u"n", {3});
    ASSERT_TRUE(Write({3}));
    // The node must have its index before its fields are written. Its target is then just index 0,
    // where it would otherwise be written again without end.
    EXPECT_EQ(Written(), Bytes().Header(1).Node(0, "n", 1).Word(0).text);

    EXPECT_EQ(Read(), (std::vector<std::uint32_t>{10}));
    ASSERT_NE(Loaded(10), nullptr);
    // The reference has become 10, the node's new id, so the node was known to the reader before
    // its own fields were read.
    EXPECT_EQ(Loaded(10)->targets, (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(Loaded(10)->name, u"n");
    EXPECT_EQ(Loaded(10)->value, 1.5f);
}

TEST_F(SerialDumpTest, AVectorOfObjectsWithSharedAndNullTargets) {
    // a (3) -> c, c, null, an id nobody has; b (4) -> c; c (5).
    AddNode(u"a", {5, 5, 0, 999});
    AddNode(u"b", {5});
    AddNode(u"c");
    ASSERT_TRUE(Write({3, 4}));
    // The indices go a = 0, c = 1, and then the null and the unknown id 999 take 2 and 3, each
    // followed by class id 0 for "no object". So b gets index 4. The second use of c is the single
    // word 1.
    EXPECT_EQ(Written(), Bytes()
                             .Header(2)
                             .Node(0, "a", 4)
                             .Node(1, "c", 0)
                             .Word(1)
                             .Word(2)
                             .Word(0)
                             .Word(3)
                             .Word(0)
                             .Node(4, "b", 1)
                             .Word(1)
                             .text);

    const std::vector<std::uint32_t> roots = Read();
    ASSERT_EQ(roots.size(), 2u);
    const std::uint32_t c = Loaded(roots[0])->targets[0];
    EXPECT_EQ(Loaded(c)->name, u"c");
    // The id nobody has comes back as a null reference, like the real null.
    EXPECT_EQ(Loaded(roots[0])->targets, (std::vector<std::uint32_t>{c, c, 0, 0}));
    EXPECT_EQ(Loaded(roots[1])->targets, (std::vector<std::uint32_t>{c}));
    // c was reached three times but made once.
    EXPECT_EQ(target.idMap.size(), 3u);
}

TEST_F(SerialDumpTest, ShortOrForeignFilesGiveNoRootsAndNoLogLine) {
    // The nine bytes end inside the version word, the second case has the tag "KX3", and the third
    // is an empty file. The length is given because the literal contains zero bytes.
    const std::string cases[] = {std::string("KX2\0\0\0\0\x05\0", 9),
                                 Bytes().Header(0).text.replace(2, 1, "3"), std::string()};
    for (const std::string& bytes : cases) {
        folder.Write("Dump.kxScript", bytes);
        LogCapture log;
        // The 42 shows that a refused file leaves the caller's list alone.
        EXPECT_EQ(Read({42}), (std::vector<std::uint32_t>{42}));
        EXPECT_TRUE(log.lines.empty()) << bytes.size();
    }
    LogCapture log;
    // The right tag with version 4 is taken for a dump of another kind, which is worth a log line.
    folder.Write("Dump.kxScript", Bytes().Raw("KX2").Word(0).Word(4).Word(64).Word(0).text);
    EXPECT_TRUE(Read({42}) == std::vector<std::uint32_t>{42});
    EXPECT_EQ(log.lines, (std::vector<WString>{u"Dump.kxScript is not a serialisation dump"}));
}

TEST_F(SerialDumpTest, EveryTruncationStopsWithALogLine) {
    AddNode(u"a", {5, 5, 0});
    AddNode(u"b", {5});
    AddNode(u"c");
    ASSERT_TRUE(Write({3, 4}));
    const std::string whole = Written();
    // Nine bytes are refused silently, as the test above shows, so the cuts start at ten.
    for (std::size_t cut = 10; cut < whole.size(); ++cut) {
        folder.Write("Dump.kxScript", whole.substr(0, cut));
        LogCapture log;
        // A new scene for each cut, so objects made before the read stopped do not pile up.
        TestScene scene;
        SerialReader reader;
        reader.scene = &scene;
        reader.RegisterFactory(&factory);
        std::vector<std::uint32_t> roots;
        reader.Read(u"Dump.kxScript", roots, 1);
        EXPECT_TRUE(reader.Failed()) << cut;
        // Exactly one line: after the first failure, the handlers still on their way out must not
        // report it again.
        ASSERT_EQ(log.lines.size(), 1u) << cut;
        EXPECT_TRUE(StartsWithNoCase(log.lines[0], u"Serialisation dump ")) << ToNarrow(log.lines[0]);
    }
}

TEST_F(SerialDumpTest, AClassIdWithoutFactoryStopsTheRead) {
    // An unknown class with one field, then a good node that must not be read out of step.
    folder.Write("Dump.kxScript", Bytes().Header(2).Word(0).Word(0x1234).Word(7).Node(1, "b", 0).text);
    LogCapture log;
    // The root list was already sized from the header, and both entries stay null. A record does
    // not say how long it is, so an unknown class cannot be skipped to reach the good node.
    EXPECT_EQ(Read(), (std::vector<std::uint32_t>{0, 0}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(StartsWithNoCase(log.lines[0], u"Unknown ClassID while reading "));
    EXPECT_TRUE(EndsWithNoCase(log.lines[0], u"Dump.kxScript"));
    EXPECT_TRUE(target.idMap.empty());
}

// The last column counts the objects left in the scene: a node is made and registered before its
// fields are read, so a bad count inside it still leaves one.
TEST_F(SerialDumpTest, CountsPastTheEndStopTheRead) {
    const struct {
        const char* label;
        std::string bytes;
        std::size_t objects;
    } cases[] = {
        {"roots", Bytes().Header(0x40000000).Word(0).Word(0).text, 0},
        {"text", Bytes().Header(1).Word(0).Word(nodeName.id).Word(1000).Raw("abc").text, 1},
        {"targets", Bytes().Header(1).Node(0, "a", 0xFFFFFFFF).Word(0).text, 1},
    };
    for (const auto& c : cases) {
        folder.Write("Dump.kxScript", c.bytes);
        TestScene scene;
        SerialReader reader;
        reader.scene = &scene;
        reader.RegisterFactory(&factory);
        std::vector<std::uint32_t> roots;
        LogCapture log;
        reader.Read(u"Dump.kxScript", roots, 1);
        EXPECT_TRUE(log.Contains("runs past its end")) << c.label;
        EXPECT_EQ(scene.idMap.size(), c.objects) << c.label;
    }
}

TEST_F(SerialDumpTest, NarrowTextComesBackZeroExtended) {
    AddNode(u"\u00E9t\u00E9");
    ASSERT_TRUE(Write({3}));
    // The name starts at 31, after the header and three words, and each character is one byte.
    EXPECT_EQ(Written().substr(31, 3), "\xE9t\xE9");
    EXPECT_EQ(Loaded(Read()[0])->name, u"\u00E9t\u00E9");

    // 0xE9 must become U+00E9 and not U+FFE9, as it would if a signed char were widened. The
    // second string claims nine characters but has two, so the read fails and also empties the
    // text left from the first.
    const std::string bytes = Bytes().Word(2).Raw("\xE9\xFF").Word(9).Raw("ab").text;
    MemoryReadStream stream(u"memory", bytes.data(), static_cast<std::int32_t>(bytes.size()));
    WString text;
    EXPECT_TRUE(ReadNarrowString(stream, text));
    EXPECT_EQ(text, u"\u00E9\u00FF");
    EXPECT_FALSE(ReadNarrowString(stream, text));
    EXPECT_TRUE(text.empty());
}

TEST_F(SerialDumpTest, ADeepChainStopsAtTheNestingLimit) {
    Bytes bytes;
    bytes.Header(1);
    // Makes one node more than the limit, each being the single target of the one before. The two
    // words after the loop give the last node a null target, so the file itself is complete.
    for (std::uint32_t i = 0; i <= SerialReader::MAX_NESTING; ++i) {
        bytes.Node(i, "", 1);
    }
    bytes.Word(SerialReader::MAX_NESTING + 1).Word(0);
    folder.Write("Dump.kxScript", bytes.text);
    LogCapture log;
    // The outermost node is still returned as a root after the failure.
    EXPECT_EQ(Read(), (std::vector<std::uint32_t>{10}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(EndsWithNoCase(log.lines[0], u"Dump.kxScript: references nest deeper than 4096"));
    // The limit's worth of nodes exists; the one beyond it was refused before it was made.
    EXPECT_EQ(target.idMap.size(), static_cast<std::size_t>(SerialReader::MAX_NESTING));
}
