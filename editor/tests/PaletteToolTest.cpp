// Node tools: empty nodes for the reader, new nodes, clones, and Copy and Paste with their links.

#include "editor/PaletteTool.h"

#include "core/objects/HostSpace.h"
#include "editor/nodes/Timing.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace mfc;

// Only records the nodes it is given and doesn't delete them; the tests leave that to a unique_ptr
// or to the scene.
struct PaletteDocument : NodeDocument {
    void AddNode(EditNode* node) override { nodes.push_back(node); }
    std::vector<EditNode*> nodes;
};

// Draws the node into a 300 x 300 memory bitmap and returns the colour three pixels in from its
// right and bottom edges. The node's rectangle must lie inside the bitmap: for 100, 100, 220, 160
// the sample is at 217, 157.
COLORREF BodyPixel(EditNode& node) {
    CDC dc;
    CBitmap bitmap;
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateBitmap(300, 300, 1, 32, nullptr);
    dc.SelectObject(&bitmap);
    node.Draw(dc);
    RECT r;
    node.GetRect(r);
    return dc.GetPixel(r.right - 3, r.bottom - 3);
}

// Contrasts the two ways a tool makes a node. Create returns the runtime handler and adds the node
// to the tool's document; CreateNew returns the node itself with the given owner and leaves the
// document alone.
TEST(PaletteTools, CreateAndCreateNew) {
    NodeTool<kxEditTimeTrigger> tool(u"Time Trigger");
    EXPECT_EQ(tool.classId, HashName("kxTimeTrigger"));
    PaletteDocument document;
    tool.document = &document;
    std::unique_ptr<MessageHandler> made(tool.Create());
    ASSERT_EQ(document.nodes.size(), 1u);
    EXPECT_EQ(document.nodes[0]->GetHandler(), made.get());
    EXPECT_EQ(document.nodes[0]->tool, &tool);

    auto* owner = reinterpret_cast<TriggerOwner*>(&document); // only compared
    std::unique_ptr<kxEditTimeTrigger> fresh(static_cast<kxEditTimeTrigger*>(tool.CreateNew(owner)));
    EXPECT_EQ(fresh->header.owner, owner);
    EXPECT_EQ(fresh->tool, &tool);
    // Still the one node from Create.
    EXPECT_EQ(document.nodes.size(), 1u);
    const CSize size = fresh->GetSize();
    fresh->SetRect(10, 20, 10 + size.cx, 20 + size.cy);
    RECT r;
    fresh->GetRect(r);
    // The default size is 150 x 37, so 10 + 150 gives 160 and 20 + 37 gives 57.
    EXPECT_EQ(r.right, 160);
    EXPECT_EQ(r.bottom, 57);
}

// A clone takes over fields, links and rectangle, but its id and caption start afresh and its link
// storage is its own.
TEST(PaletteTools, CloneCarriesFieldsAndTypeLooks) {
    PlainHostSpace scene;
    NodeTool<kxEditResetTrigger> resetTool(u"Reset Trigger");
    NodeTool<kxEditTimeTrigger> timeTool(u"Time Trigger");
    auto* target = new kxEditDummyTrigger;
    scene.RegisterNew(target);
    auto* reset = static_cast<kxEditResetTrigger*>(resetTool.CreateNew(nullptr));
    scene.RegisterNew(reset);
    reset->SetRect(100, 100, 220, 160);
    reset->AddLink(target, LINK_NORMAL);
    reset->caption = u"Renamed";

    std::unique_ptr<EditNode> clone(reset->CloneWithTool());
    ASSERT_NE(clone, nullptr);
    auto& copy = static_cast<kxEditResetTrigger&>(*clone);
    // The clone isn't registered in the scene, so it has no id yet, although its target list
    // already equals the source's.
    EXPECT_EQ(copy.id, 0u);
    EXPECT_EQ(copy.targets, reset->targets);
    // The source's changed caption "Renamed" isn't carried over.
    EXPECT_EQ(copy.caption, u"Reset Trigger");
    EXPECT_EQ(copy.tool, &resetTool);
    EXPECT_EQ(copy.freeLinks, 1);
    RECT r;
    copy.GetRect(r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.bottom, 160);
    EXPECT_EQ(BodyPixel(copy), RGB(155, 155, 255));
    // Its own bindings.
    copy.RemoveLink(target, LINK_NORMAL);
    // Had the clone's binding still pointed at the source's list, the link would have vanished
    // there and stayed here.
    EXPECT_TRUE(copy.targets.empty());
    EXPECT_EQ(reset->targets.size(), 1u);

    kxEditTimeTrigger time;
    time.tool = &timeTool;
    time.Time = 4.0f;
    time.UpdateCaption();
    std::unique_ptr<EditNode> timeClone(time.CloneWithTool());
    EXPECT_EQ(static_cast<kxEditTimeTrigger&>(*timeClone).Time, 4.0f);
    EXPECT_EQ(timeClone->captionLines.data[0], u"Time: 4.00");
    timeClone->SetRect(0, 0, 150, 37);
    EXPECT_EQ(BodyPixel(*timeClone), RGB(255, 155, 155));

    kxEditTimeTrigger toolless;
    // Without a tool there is nothing to make the clone with, so the result is null and callers
    // must check it.
    EXPECT_EQ(toolless.CloneWithTool(), nullptr);
}

// Copies linked nodes and pastes them once. Links inside the copied group must lead to the new
// nodes, and links out of it must keep their old target.
TEST(PaletteTools, CopyAndPasteRemapLinks) {
    PlainHostSpace scene;
    PaletteDocument document;
    NodeTool<kxEditDummyTrigger> tool(u"Dummy Trigger");
    // CreateNew adds the node neither to the scene nor to the document, so both are done here.
    auto make = [&] {
        EditNode* node = tool.CreateNew(nullptr);
        scene.Add(node->GetHandler());
        document.AddNode(node);
        return static_cast<kxEditDummyTrigger*>(node);
    };
    kxEditDummyTrigger* a = make();
    kxEditDummyTrigger* b = make();
    kxEditDummyTrigger* outside = make();
    a->AddLink(b, LINK_NORMAL);
    a->AddLink(outside, LINK_NORMAL);
    auto* toolless = new kxEditDummyTrigger;
    scene.Add(toolless);
    auto* mission = static_cast<kxEditDummyTrigger*>(tool.CreateNew(nullptr));
    scene.Add(mission);
    // This node has a tool, so its kind alone keeps it out of the copy.
    mission->nodeKind = NODE_KIND_MISSION;

    NodeClipboard clipboard;
    CopyNodes(clipboard, {b, a}); // dropped by the next Copy, freed
    CopyNodes(clipboard, {a, b, toolless, mission});
    // Four nodes were passed in; the one without a tool and the mission node are left out.
    ASSERT_EQ(clipboard.clones.size(), 2u);
    const std::vector<EditNode*> pasted = PasteNodes(clipboard, document, scene);
    ASSERT_EQ(pasted.size(), 2u);
    auto* a2 = static_cast<kxEditDummyTrigger*>(pasted[0]);
    auto* b2 = static_cast<kxEditDummyTrigger*>(pasted[1]);
    EXPECT_NE(a2->id, 0u);
    EXPECT_NE(a2->id, a->id);
    EXPECT_EQ(scene.Find(b2->id), b2);
    // The link to b now holds b2's id, while the link to outside, which wasn't copied, still holds
    // the original id.
    EXPECT_EQ(a2->targets, (std::vector<std::uint32_t>{b2->id, outside->id}));
    EXPECT_EQ(a->targets, (std::vector<std::uint32_t>{b->id, outside->id}));
    // Three nodes from make plus two pasted; toolless and mission were added to the scene only.
    EXPECT_EQ(document.nodes.size(), 5u);
    // A second Paste adds nothing.
    EXPECT_TRUE(PasteNodes(clipboard, document, scene).empty());
    EXPECT_EQ(document.nodes.size(), 5u);
    // The scene deletes every node.
}

} // namespace
