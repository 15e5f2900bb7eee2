// The node classes: names and ids, IsA, their handler tables and dispatch, captions, colours, links,
// copying and deletion through the handler part.

#include "core/objects/HostSpace.h"
#include "editor/nodes/Timing.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace mfc;

// A row describes one editor class. The name expected from GetClassName is the editor's, while the
// class id is the hash of runtimeName. The number of entries in lines also fixes the node height
// expected below.
struct ClassCase {
    const char* editorName;
    const char* runtimeName;
    std::function<EditNode*()> make;
    // Kept as a function and not a number, so the table is counted when the test asks, after nodes
    // have been made and messages dispatched.
    std::size_t (*handlers)(); // entries of the class's own table
    // An entry of u"" stands for a caption line that exists but is empty, which still counts
    // towards the height.
    std::vector<const char16_t*> lines;
    COLORREF body;
    COLORREF selectedBody;
    std::uint8_t freeLinks;
};

// In the table below the COMMAND pair goes with freeLinks 1 and the TRIGGER pair with freeLinks 0.
constexpr COLORREF TRIGGER = RGB(255, 155, 155);
constexpr COLORREF TRIGGER_SELECTED = RGB(255, 155, 0);
constexpr COLORREF COMMAND = RGB(155, 155, 255);
constexpr COLORREF COMMAND_SELECTED = RGB(0, 155, 255);

template <typename T>
std::function<EditNode*()> Maker() {
    // The caller owns the new node; the Table test takes it into a unique_ptr straight away.
    return [] { return new T; };
}
template <typename T>
std::size_t Entries() {
    return HandlerTable<T>::Get().Count();
}

const std::vector<ClassCase>& Classes() {
    // Built on the first call and shared afterwards, so references to its rows stay valid for the
    // whole run.
    static const std::vector<ClassCase> cases = {
        {"kxEditTimeTrigger",
         "kxTimeTrigger",
         Maker<kxEditTimeTrigger>(),
         Entries<kxEditTimeTrigger>,
         {u"Time: 0.00"},
         TRIGGER,
         TRIGGER_SELECTED,
         0},
        {"kxEditCountTrigger",
         "kxCountTrigger",
         Maker<kxEditCountTrigger>(),
         Entries<kxEditCountTrigger>,
         {u"Operation: <", u"Initial Count: 0", u"Max Count: 0"},
         TRIGGER,
         TRIGGER_SELECTED,
         0},
        {"kxEditRandomTrigger",
         "kxRandomTrigger",
         Maker<kxEditRandomTrigger>(),
         Entries<kxEditRandomTrigger>,
         {u"Count = 1"},
         TRIGGER,
         TRIGGER_SELECTED,
         0},
        {"kxEditDelayTrigger",
         "kxDelayTrigger",
         Maker<kxEditDelayTrigger>(),
         Entries<kxEditDelayTrigger>,
         {u""},
         TRIGGER,
         TRIGGER_SELECTED,
         0},
        {"kxEditDummyTrigger",
         "kxDummyTrigger",
         Maker<kxEditDummyTrigger>(),
         Entries<kxEditDummyTrigger>,
         {u""},
         TRIGGER,
         TRIGGER_SELECTED,
         0},
        {"kxEditResetTrigger",
         "kxResetTrigger",
         Maker<kxEditResetTrigger>(),
         Entries<kxEditResetTrigger>,
         {u""},
         COMMAND,
         COMMAND_SELECTED,
         1},
        {"kxEditEnableTrigger",
         "kxEnableTrigger",
         Maker<kxEditEnableTrigger>(),
         Entries<kxEditEnableTrigger>,
         {u""},
         COMMAND,
         COMMAND_SELECTED,
         1},
        {"kxEditDisableTrigger",
         "kxDisableTrigger",
         Maker<kxEditDisableTrigger>(),
         Entries<kxEditDisableTrigger>,
         {u""},
         COMMAND,
         COMMAND_SELECTED,
         1},
    };
    return cases;
}

// The body colour a node draws, unselected and selected.
COLORREF BodyPixel(EditNode& node, bool selected) {
    CDC dc;
    CBitmap bitmap;
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateBitmap(200, 100, 1, 32, nullptr);
    // A new memory DC holds a 1 by 1 monochrome bitmap, so the 32-bit one has to be selected
    // before drawing or the sampled colour would be lost.
    dc.SelectObject(&bitmap);
    // The sampled point (150, 80) lies 10 pixels inside the right and bottom edges of this
    // rectangle, clear of the border and to the lower right of the text. The node keeps the
    // rectangle afterwards.
    node.SetRect(10, 10, 160, 90);
    node.SetSelected(selected ? 1 : 0);
    node.Draw(dc);
    node.SetSelected(0);
    return dc.GetPixel(150, 80);
}

TEST(NodeClasses, Table) {
    const NameId trigger = HashName("kxTrigger");
    for (const ClassCase& c : Classes()) {
        SCOPED_TRACE(c.editorName);
        std::unique_ptr<EditNode> node(c.make());
        MessageHandler* handler = node->GetHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->GetClassName(), WidenString(c.editorName));
        EXPECT_EQ(handler->GetClassID(), HashName(c.runtimeName));
        EXPECT_TRUE(handler->IsA(HashName(c.runtimeName)));
        EXPECT_TRUE(handler->IsA(trigger));
        // The node passes for its runtime class and for kxTrigger, but not for its own editor
        // name.
        EXPECT_FALSE(handler->IsA(HashName(c.editorName)));
        EXPECT_FALSE(handler->IsA(HashName("kxVolumeTrigger")));
        // The name has just been hashed for the IsA check, so this also expects that hashing alone
        // registers nothing.
        EXPECT_EQ(NameRegistry().count(HashName(c.editorName)), 0u);

        // kxGetNodeMessage fills the slot, twice through the cache; a second node adds no entry.
        EXPECT_TRUE(handler->HasHandler(kxGetNodeMessageName.id));
        kxGetNodeMessage ask;
        EXPECT_EQ(handler->HandleMessage(kxGetNodeMessageName.id, &ask, sizeof ask, 0), 1u);
        EXPECT_EQ(ask.node, node.get());
        // Asked while the first node is still alive: an answer cached per object instead of per
        // class would return the first node here.
        std::unique_ptr<EditNode> second(c.make());
        kxGetNodeMessage again;
        second->GetHandler()->HandleMessage(kxGetNodeMessageName.id, &again, sizeof again, 0);
        EXPECT_EQ(again.node, second.get());
        EXPECT_TRUE(handler->HasHandler(kxSerializeLoadName.id));
        // Counted after two nodes have dispatched messages, so an entry added per node or per
        // lookup would push the number past 2.
        EXPECT_EQ(c.handlers(), 2u);

        // The runtime class's and kxTrigger's handlers are reached through the node.
        auto* runtime = dynamic_cast<kxTrigger*>(handler);
        ASSERT_NE(runtime, nullptr);
        // Cleared first, so the 1 expected below can come only from the message. The payload byte
        // is 0 and enabled still becomes 1.
        runtime->enabled = 0;
        std::uint8_t byte = 0;
        EXPECT_EQ(handler->HandleMessage(HashName("kxTriggerEnable"), &byte, 1, 0), 1u);
        EXPECT_EQ(runtime->enabled, 1);
        EXPECT_FALSE(handler->HasHandler(HashName("kxNoSuchMessage")));
        EXPECT_EQ(handler->HandleMessage(HashName("kxNoSuchMessage"), nullptr, 0, 0), 0u);

        // Caption, size, colours and links.
        ASSERT_EQ(node->captionLines.count, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(node->captionLines.data[i], c.lines[i]);
        }
        // One line gives 16 + 16 + 5 = 37 and the three lines of kxEditCountTrigger give 16 + 48 +
        // 5 = 69.
        EXPECT_EQ(node->GetSize().cy, 16 + 16 * static_cast<LONG>(c.lines.size()) + 5);
        EXPECT_EQ(BodyPixel(*node, false), c.body);
        EXPECT_EQ(BodyPixel(*node, true), c.selectedBody);
        EXPECT_EQ(node->freeLinks, c.freeLinks);
        EXPECT_TRUE(node->HasLinkKind(LINK_NORMAL));
        for (std::uint32_t kind : {LINK_SUBJECT, LINK_TARGET, LINK_ALTERNATE}) {
            EXPECT_FALSE(node->HasLinkKind(kind));
        }
    }
}

TEST(NodeClasses, PlainRuntimeObjectsAnswerNoNode) {
    kxTimeTrigger plain;
    kxGetNodeMessage ask;
    EXPECT_EQ(plain.HandleMessage(kxGetNodeMessageName.id, &ask, sizeof ask, 0), 0u);
    EXPECT_EQ(ask.node, nullptr);
    // A short slot is not written.
    kxEditTimeTrigger node;
    // Two bytes cannot hold a node pointer, so the handler has to compare the size before it
    // writes.
    std::uint8_t small[2] = {7, 7};
    node.HandleMessage(kxGetNodeMessageName.id, small, sizeof small, 0);
    EXPECT_EQ(small[0], 7);
}

TEST(NodeClasses, LinksWriteTheRuntimeTargets) {
    PlainHostSpace scene;
    auto* a = new kxEditTimeTrigger;
    auto* b = new kxEditResetTrigger;
    // Registration comes before linking because a link is stored as the target's id, which the
    // scene hands out.
    scene.RegisterNew(a);
    scene.RegisterNew(b);
    a->AddLink(b, LINK_NORMAL);
    EXPECT_EQ(a->targets, (std::vector<std::uint32_t>{b->id}));
    // The same pair and kind is no longer new once its id is in targets; this is how a duplicate
    // is recognised.
    EXPECT_FALSE(a->IsNewLink(b, LINK_NORMAL));
    EXPECT_EQ(ResolveLinkNode(&scene, b->id), b);
    a->RemoveLink(b, LINK_NORMAL);
    EXPECT_TRUE(a->targets.empty());
    // The scene deletes both nodes whole through their handler parts.
}

TEST(NodeClasses, CopyKeepsFieldsWithDefaultLooks) {
    PlainHostSpace scene;
    auto* target = new kxEditDummyTrigger;
    scene.RegisterNew(target);
    kxEditTimeTrigger source;
    // The scene now refers to an object on the stack. It has to be removed again before the test
    // ends, since the scene deletes what it still holds.
    scene.RegisterNew(&source);
    source.Time = 2.5f;
    source.UpdateCaption();
    source.caption = u"Start timer";
    source.SetRect(100, 100, 220, 160);
    source.AddLink(target, LINK_NORMAL);
    std::unique_ptr<kxEditTimeTrigger> copy(new kxEditTimeTrigger(source));
    // A copy belongs to no scene yet: id 0 and no owner, although its targets still name the same
    // ids as the source's.
    EXPECT_EQ(copy->id, 0u);
    EXPECT_EQ(copy->owner, nullptr);
    EXPECT_EQ(copy->Time, 2.5f);
    EXPECT_EQ(copy->targets, source.targets);
    RECT r;
    copy->GetRect(r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.bottom, 160);
    ASSERT_EQ(copy->captionLines.count, 1u);
    EXPECT_EQ(copy->captionLines.data[0], u"Time: 2.50");
    EXPECT_TRUE(copy->caption.empty());
    // Neither TRIGGER nor TRIGGER_SELECTED: the class colours are not carried over by copying,
    // unlike the caption lines and the rectangle.
    EXPECT_EQ(BodyPixel(*copy, false), RGB(200, 200, 0));
    // The copy's links go to its own targets.
    copy->RemoveLink(target, LINK_NORMAL);
    EXPECT_TRUE(copy->targets.empty());
    EXPECT_EQ(source.targets.size(), 1u);
    scene.Remove(&source);
}

} // namespace
