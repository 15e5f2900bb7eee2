// A graph of editor nodes saved as a dump: read back through the palette's tools it gives the same
// nodes and the same file; read by the game it gives plain triggers with the same fields and targets.

#include "core/files/FileProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "editor/nodes/Timing.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/GameFactoryRead.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Collects the nodes the tools make while reading, so the test can count them; the pointers aren't
// owned.
struct Document : NodeDocument {
    void AddNode(EditNode* node) override { nodes.push_back(node); }
    std::vector<EditNode*> nodes;
};

// Works in the folder of FolderFixture, where the test's dumps are written and read back, and adds
// a read that uses the palette's tools as factories.
class SaveLoad : public FolderFixture {
protected:
    std::string Bytes(const char* name) { return folder.Read(name); }
    // Reads the dump through the palette's tools into the scene and document.
    std::vector<std::uint32_t> ReadWithTools(const WString& path, Scene& scene, Document& document) {
        // Fills the table before its tools are looked up. Calling it again is harmless, as the
        // table is built once.
        BuildPalette();
        SerialReader reader;
        reader.scene = &scene;
        for (int index = 0; index < PALETTE_ENTRIES; ++index) {
            // The arrow, the link tools and other entries without a tool are skipped.
            if (PaletteTool* tool = PaletteAt(index).tool) {
                // Must be set before Read, because a tool adds each node it creates to the
                // document it holds at that moment.
                tool->document = &document;
                reader.RegisterFactory(tool);
            }
        }
        std::vector<std::uint32_t> roots;
        // Following links brings in everything reachable from the roots, not just the roots
        // themselves.
        reader.Read(path, roots, READ_FOLLOWS_LINKS);
        EXPECT_FALSE(reader.Failed());
        reader.Clear();
        return roots;
    }
};

// Three scopes, each with its own scene, so nothing but the file passes from one to the next:
// build and save, read with the editor's tools and save again, then read with the game's
// factories.
TEST_F(SaveLoad, EditorSaveReadsBackAndByTheGame) {
    BuildPalette();
    std::uint32_t root = 0;
    {
        PlainHostSpace scene;
        // Makes a node of the palette entry with its default size at height 40 and adds it to the
        // scene. This comes before any linking, since target lists hold scene ids.
        auto place = [&](int index, int x) {
            EditNode* node = PaletteAt(index).tool->CreateNew(nullptr);
            const mfc::CSize size = node->GetSize();
            node->SetRect(x, 40, x + size.cx, 40 + size.cy);
            scene.Add(node->GetHandler());
            return node;
        };
        auto* time = static_cast<kxEditTimeTrigger*>(place(8, 10));
        auto* count = static_cast<kxEditCountTrigger*>(place(9, 200));
        auto* random = static_cast<kxEditRandomTrigger*>(place(15, 400));
        EditNode* delay = place(16, 600);
        EditNode* dummy = place(7, 800);
        EditNode* reset = place(10, 1000);
        EditNode* enable = place(11, 1200);
        EditNode* disable = place(12, 1400);
        time->Time = 2.5f;
        count->Mode = 4;
        count->InitialCount = 3;
        count->MaxCount = 10;
        random->PickCount = 0;
        // From time the links run through count, random, delay and reset on one side and dummy,
        // enable and disable on the other. All eight nodes are thus reachable from time, the only
        // root passed to the writer. The order of these two links matters later, when targets[0]
        // is expected to be count.
        time->AddLink(count, LINK_NORMAL);
        time->AddLink(dummy, LINK_NORMAL);
        count->AddLink(random, LINK_NORMAL);
        random->AddLink(delay, LINK_NORMAL);
        delay->AddLink(reset, LINK_NORMAL);
        dummy->AddLink(enable, LINK_NORMAL);
        enable->AddLink(disable, LINK_NORMAL);
        disable->AddLink(time, LINK_NORMAL); // a cycle
        SerialWriter writer;
        writer.scene = &scene;
        // The writer must write each node once despite the link back to time, or it would not come
        // to an end.
        ASSERT_TRUE(writer.Write(u"First.kxScript", {time->id}));
        root = time->id;
    }

    // Through the tools: eight editor nodes with their rectangles, fields and refreshed captions.
    {
        PlainHostSpace scene;
        Document document;
        const std::vector<std::uint32_t> roots = ReadWithTools(u"First.kxScript", scene, document);
        ASSERT_EQ(roots.size(), 1u);
        // One root in the file, eight nodes in the document: the other seven came in through
        // links.
        ASSERT_EQ(document.nodes.size(), 8u);
        auto* time = dynamic_cast<kxEditTimeTrigger*>(ResolveLinkNode(&scene, roots[0]));
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->tool, PaletteAt(8).tool);
        EXPECT_EQ(time->Time, 2.5f);
        EXPECT_EQ(time->captionLines.data[0], u"Time: 2.50");
        mfc::RECT r;
        time->GetRect(r);
        EXPECT_EQ(r.left, 10);
        // The top of 40 plus the default height of 37.
        EXPECT_EQ(r.bottom, 77);
        ASSERT_EQ(time->targets.size(), 2u);
        auto* count = dynamic_cast<kxEditCountTrigger*>(ResolveLinkNode(&scene, time->targets[0]));
        ASSERT_NE(count, nullptr);
        // Mode 4 is shown as its operator, not as a number.
        EXPECT_EQ(count->captionLines.data[0], u"Operation: <=");
        EXPECT_EQ(count->captionLines.data[1], u"Initial Count: 3");
        EXPECT_EQ(count->captionLines.data[2], u"Max Count: 10");
        auto* random = dynamic_cast<kxEditRandomTrigger*>(ResolveLinkNode(&scene, count->targets.at(0)));
        ASSERT_NE(random, nullptr);
        EXPECT_EQ(random->captionLines.data[0], u"Count = 0");

        // Saved again: the same bytes.
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.Write(u"Second.kxScript", roots));
        // Comparing whole files also catches a changed field order, rectangle or node id that the
        // checks above don't look at.
        EXPECT_EQ(Bytes("First.kxScript"), Bytes("Second.kxScript"));
    }

    // By the game's factory list: plain triggers.
    {
        // Both registrations come before the read, which depends on the game's factories being
        // known.
        RegisterTriggersSubsystem();
        RegisterCreatableClasses();
        PlainHostSpace scene;
        bool failed = false;
        const std::vector<std::uint32_t> roots = ReadByGameFactories(u"First.kxScript", scene, failed);
        ASSERT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* time = dynamic_cast<kxTimeTrigger*>(scene.Find(roots[0]));
        ASSERT_NE(time, nullptr);
        // The same dump gives an object with no editor part, because the factories and not the
        // file decide which type is made.
        EXPECT_EQ(dynamic_cast<EditNode*>(scene.Find(roots[0])), nullptr);
        EXPECT_EQ(time->GetClassName(), u"kxTimeTrigger");
        EXPECT_EQ(time->Time, 2.5f);
        // The editor's rectangle survives in the plain trigger's header: 10 is the x at which time
        // was placed.
        EXPECT_EQ(time->header.rect[0], 10);
        ASSERT_EQ(time->targets.size(), 2u);
        auto* count = dynamic_cast<kxCountTrigger*>(scene.Find(time->targets[0]));
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->Mode, 4u);
        EXPECT_EQ(count->MaxCount, 10);
        // Again all eight, counted in the scene because no document takes part here.
        EXPECT_EQ(scene.idMap.size(), 8u);
    }
    (void)root;
}

} // namespace
