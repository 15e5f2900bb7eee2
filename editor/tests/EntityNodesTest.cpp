// The character, entity and model node types: their link rules through the document, their dialogs
// driven as a user does, and the game's placement of a Show Model node.

#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "editor/nodes/Entities.h"
#include "editor/tests/DialogCases.h"
#include "editor/tests/NodeFixture.h"
#include "game/GameMLP.h"
#include "triggers/VolumeTrigger.h"

#include <gtest/gtest.h>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Checks the character, entity and model nodes from two sides. The link test fills a palette, lets
// Make create a node from a palette tool and place it in a document, and then reads the node's own
// fields after Link and Unlink. The dialog test needs no document: it hands a table of scripted
// dialogs to a shared runner, which works on fresh nodes. The last test sends a placement message
// straight to a node. Make looks tools up by position, so BuildPalette has to run before it, and
// the returned pointer is not deleted here once the document has the node.
EditNode* Make(CRelationalEditorDoc& document, int tool, int x) {
    EditNode* node = PaletteAt(tool).tool->CreateNew(nullptr);
    document.PlaceNode(node, x, 100);
    return node;
}

// A node whose runtime half is a volume trigger.
class VolumeNode : public FixtureNode {
public:
    // The rectangle is a filler, since nothing here draws or hits this node; what sets it apart
    // from a plain fixture node is the handler below.
    VolumeNode() : FixtureNode(0, 0, 10, 10) {}
    // Returns the address of a member, so the pointer is good only as long as the node lives.
    MessageHandler* GetHandler() override { return &volume; }
    kxVolumeTrigger volume;
};

TEST(EntityNodes, Links) {
    BuildPalette();
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    // The palette position decides the real type and static_cast does not check it. If the palette
    // is reordered these numbers must follow, or the test reads one type through another without a
    // compile error.
    auto* hurt = static_cast<kxEditHurtEntity*>(Make(document, 43, 300));
    auto* near = static_cast<kxEditNearEvent*>(Make(document, 34, 500));
    auto* destroy = static_cast<kxEditDestroyAIDriver*>(Make(document, 20, 700));
    auto* model = static_cast<kxEditShowModel*>(Make(document, 41, 900));
    // Two nodes from the same tool, so the links below differ only in the id that gets stored.
    EditNode* a = Make(document, 8, 1100);
    EditNode* b = Make(document, 8, 1300);

    // Link kinds each type can start: Normal, Subject, Target, Alternate.
    const struct {
        EditNode* node;
        // Indexed by the numeric link kind, so the columns must keep the order of the LINK_
        // constants.
        bool kinds[4];
    } kindRows[] = {
        {hurt, {true, true, true, true}},
        {near, {true, false, false, false}},
        {destroy, {true, false, false, false}},
        {model, {true, true, false, false}},
        {Make(document, 46, 0), {true, false, false, false}},
        {Make(document, 45, 0), {true, false, false, false}},
        {Make(document, 25, 0), {true, false, false, false}},
        {Make(document, 36, 0), {true, false, false, false}},
    };
    // Checks refusals as well as permissions: a type that gains a kind by accident fails here just
    // as one that loses a kind does. The caption and kind number name the failing pair.
    for (const auto& row : kindRows) {
        for (std::uint32_t kind = 0; kind < 4; ++kind) {
            EXPECT_EQ(row.node->HasLinkKind(kind), row.kinds[kind])
                << NarrowString(row.node->caption).get() << " " << kind;
        }
    }

    // Hurt Entity: one source, replaced by the next and cleared by any unlink; every victim kept.
    EXPECT_TRUE(document.Link(*hurt, *a, LINK_SUBJECT));
    // The source is a single field, so this second link is accepted and overwrites a's id with b's
    // instead of being refused.
    EXPECT_TRUE(document.Link(*hurt, *b, LINK_SUBJECT));
    EXPECT_EQ(hurt->SourceTrigger, b->NodeId());
    EXPECT_EQ(hurt->LinkIds(LINK_SUBJECT), (std::vector<std::uint32_t>{b->NodeId()}));
    // Unlinks a although the field holds b. The id passed is not compared with the stored one, so
    // the field still drops to 0.
    document.Unlink(*hurt, *a, LINK_SUBJECT);
    EXPECT_EQ(hurt->SourceTrigger, 0u);
    EXPECT_TRUE(document.Link(*hurt, *a, LINK_TARGET));
    // Target links go to the Subjects list, while Subject links went to SourceTrigger. The list
    // appends in link order: a, then b.
    EXPECT_TRUE(document.Link(*hurt, *b, LINK_TARGET));
    EXPECT_EQ(hurt->Subjects, (std::vector<std::uint32_t>{a->NodeId(), b->NodeId()}));
    document.Unlink(*hurt, *a, LINK_TARGET);
    EXPECT_EQ(hurt->Subjects, (std::vector<std::uint32_t>{b->NodeId()}));
    // Alternate: taken without a beep, kept nowhere.
    const int beeps = ui::BeepCount();
    // Link reports success here even though no id is stored, so its result alone does not prove
    // that a link exists.
    EXPECT_TRUE(document.Link(*hurt, *a, LINK_ALTERNATE));
    EXPECT_EQ(ui::BeepCount(), beeps);
    EXPECT_TRUE(hurt->LinkIds(LINK_ALTERNATE).empty());
    // The Normal list is looked at too, to show that the alternate link did not land there
    // instead.
    EXPECT_EQ(hurt->targets.size(), 0u);

    // Near Event: a Normal link only from a volume trigger; freeLinks 1 sources do not ask.
    EXPECT_FALSE(document.Link(*destroy, *near, LINK_NORMAL));
    // Counted from the number taken earlier, so beeps made before that point do not matter. A
    // refusal adds exactly one.
    EXPECT_EQ(ui::BeepCount(), beeps + 1);
    EXPECT_TRUE(destroy->targets.empty());
    // The hurt entity is no volume trigger either, yet its Normal link is taken, because the near
    // event is not asked about this source.
    EXPECT_TRUE(document.Link(*hurt, *near, LINK_NORMAL));
    EXPECT_EQ(hurt->targets, (std::vector<std::uint32_t>{near->NodeId()}));
    EXPECT_TRUE(document.Link(*model, *near, LINK_SUBJECT));
    EXPECT_EQ(model->Subjects, (std::vector<std::uint32_t>{near->NodeId()}));
    // These two stay on the stack and are never placed in the document; they only serve as
    // arguments to the direct questions below.
    VolumeNode volume;
    FixtureNode plain(0, 0, 10, 10);
    // Asks the near event itself, without the document, so a source's freeLinks setting has no say
    // in the answer.
    EXPECT_TRUE(near->AcceptsLinkFrom(&volume, LINK_NORMAL));
    EXPECT_FALSE(near->AcceptsLinkFrom(&plain, LINK_NORMAL));
    // The same plain source that was just refused is accepted for another kind: the handler
    // matters for Normal links only.
    EXPECT_TRUE(near->AcceptsLinkFrom(&plain, LINK_TARGET));
    EXPECT_FALSE(near->AcceptsLinkFrom(destroy, LINK_NORMAL));

    // Show Model: Subject links into its place list, one per target.
    EXPECT_TRUE(document.Link(*model, *a, LINK_SUBJECT));
    // A repeat of the link just made is refused, and so is the next one, because this type has no
    // Target kind.
    EXPECT_FALSE(document.Link(*model, *a, LINK_SUBJECT));
    EXPECT_FALSE(document.Link(*model, *a, LINK_TARGET));
    // The list held near and then a; removing the first must leave the other in place.
    document.Unlink(*model, *near, LINK_SUBJECT);
    EXPECT_EQ(model->Subjects, (std::vector<std::uint32_t>{a->NodeId()}));
}

TEST(EntityNodes, Dialogs) {
    // A row gives the factory, an optional preparation, the user's steps, the message box answers,
    // the expected dialog result, the caption lines and a final check. The near event prepared
    // with 7 shows that any nonzero mode reads as ticked, and that OK without a change must keep 7
    // rather than write 1. The selection of -1 stands for an empty combo box, which must leave the
    // stored type 2 alone. Cancelled rows expect both the fields and the caption to stay as they
    // were.
    const std::vector<NodeDialogCase> cases = {
        {"hurt entity shows Explosion and stores Hit",
         [] { return new kxEditHurtEntity; },
         nullptr,
         {ui::Call([](HWND d) { EXPECT_EQ(ControlText(d, IDC_HURT_TYPE), u"Explosion"); }),
          ui::Select(IDC_HURT_TYPE, 3), ui::SetText(IDC_HURT_DAMAGE, u"2.5"), ui::Click(IDOK)},
         {},
         true,
         {u"Damage = 2.50"},
         [](EditNode& n) {
             // The selected index is stored as it is; 3 is "Hit" in the label list checked at the
             // end of this test.
             EXPECT_EQ(As<kxEditHurtEntity>(n).DamageType, 3u);
             // 2.5 has an exact binary form, so the parsed text can be compared without a
             // tolerance.
             EXPECT_EQ(As<kxEditHurtEntity>(n).Damage, 2.5f);
         }},
        {"hurt entity without a selection keeps its type",
         [] { return new kxEditHurtEntity; },
         [](EditNode& n) { As<kxEditHurtEntity>(n).DamageType = 2; },
         {ui::Select(IDC_HURT_TYPE, -1), ui::Click(IDOK)},
         {},
         true,
         {u"Damage = 0.00"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditHurtEntity>(n).DamageType, 2u); }},
        {"hurt entity cancelled",
         [] { return new kxEditHurtEntity; },
         nullptr,
         {ui::SetText(IDC_HURT_DAMAGE, u"7"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Damage = 0.00"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditHurtEntity>(n).Damage, 0.0f); }},
        {"hurt entity damage not a number",
         [] { return new kxEditHurtEntity; },
         nullptr,
         {ui::SetText(IDC_HURT_DAMAGE, u"much"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Damage = 0.00"},
         [](EditNode&) {
             // Guards the index on the next line. The bad text keeps the dialog open after OK,
             // which is why the steps need a further Cancel to end it.
             ASSERT_FALSE(ui::MessageBoxLog().empty());
             EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter a number.");
         }},
        {"near event ticked",
         [] { return new kxEditNearEvent; },
         nullptr,
         {ui::Tick(IDC_NEAR_REFER_TARGET, true), ui::Click(IDOK)},
         {},
         true,
         {u"Refer target = True"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditNearEvent>(n).NearMode, 1u); }},
        {"near event cleared",
         [] { return new kxEditNearEvent; },
         [](EditNode& n) { As<kxEditNearEvent>(n).NearMode = 1; },
         {ui::Tick(IDC_NEAR_REFER_TARGET, false), ui::Click(IDOK)},
         {},
         true,
         {u"Refer target = False"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditNearEvent>(n).NearMode, 0u); }},
        {"near event untouched keeps its mode",
         [] { return new kxEditNearEvent; },
         [](EditNode& n) { As<kxEditNearEvent>(n).NearMode = 7; },
         {ui::Click(IDOK)},
         {},
         true,
         {u"Refer target = True"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditNearEvent>(n).NearMode, 7u); }},
        {"destroy AI driver keeps the car",
         [] { return new kxEditDestroyAIDriver; },
         nullptr,
         {ui::Tick(IDC_KEEP_CAR, true), ui::Click(IDOK)},
         {},
         true,
         {u"Keep Car : True"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditDestroyAIDriver>(n).KeepCar, 1); }},
        {"destroy AI driver cancelled",
         [] { return new kxEditDestroyAIDriver; },
         nullptr,
         {ui::Tick(IDC_KEEP_CAR, true), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Keep Car : False"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditDestroyAIDriver>(n).KeepCar, 0); }},
        {"player-car trigger speed",
         [] { return new kxEditPlayerCarTrigger; },
         nullptr,
         {ui::Call([](HWND d) { EXPECT_EQ(ControlText(d, IDC_SPEED_LIMIT), u"0"); }),
          ui::SetText(IDC_SPEED_LIMIT, u"120"), ui::Click(IDOK)},
         {},
         true,
         {u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditPlayerCarTrigger>(n).Speed, 120.0f); }},
        {"show model name and collision",
         [] { return new kxEditShowModel; },
         nullptr,
         {ui::Call([](HWND d) { EXPECT_EQ(ControlText(d, IDC_SHOW_MODEL_NAME), u"Models\\Arrow.KXM"); }),
          ui::SetText(IDC_SHOW_MODEL_NAME, u"Models\\Crate.KXM"), ui::Tick(IDC_SHOW_MODEL_COLLISION, true),
          ui::Click(IDOK)},
         {},
         true,
         {u"Models\\Crate.KXM", u"Collision = True"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditShowModel>(n).Collision, 1); }},
        {"show model cancelled",
         [] { return new kxEditShowModel; },
         nullptr,
         {ui::SetText(IDC_SHOW_MODEL_NAME, u"x"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Models\\Arrow.KXM", u"Collision = False"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditShowModel>(n).Model, u"Models\\Arrow.KXM"); }},
        {"create AI character OK",
         [] { return new kxEditCreateCharacterAI; },
         nullptr,
         {ui::Click(IDOK)},
         {},
         true,
         {u""},
         nullptr},
        {"create AI character cancelled",
         [] { return new kxEditCreateCharacterAI; },
         nullptr,
         {ui::Click(IDCANCEL)},
         {},
         false,
         {u""},
         nullptr},
        {"modify character OK",
         [] { return new kxEditModCharacter; },
         nullptr,
         {ui::Click(IDOK)},
         {},
         true,
         {u""},
         nullptr},
        NoSettingsCase("destroy entity has no settings", [] { return new kxEditDestroyEntity; }),
    };
    RunNodeDialogCases(cases);
    // The damage names: filled once for every node.
    kxEditHurtEntity second;
    // Earlier rows have already built several hurt entities, so a constructor that appended its
    // names each time would show more than four here. The order matters as well, because
    // DamageType stores the index.
    EXPECT_EQ(DamageTypeLabels(), (LabelList{u"Fire", u"Explosion", u"Bullet", u"Hit"}));
}

TEST(EntityNodes, ShowModelPlacement) {
    kxEditShowModel model;
    model.Model = u"Models\\Crate.KXM";
    model.UpdateCaption();
    kxTriggerSendOrientation placement;
    placement.position = Vec3{1.0f, 2.0f, 3.0f};
    placement.rotation = Quat{0.0f, 0.5f, 0.0f, 0.75f};
    placement.fov = 1.5f;
    // Changes the field behind the caption's back, so that the caption check below can tell
    // whether the message handler refreshed it.
    model.Model = u"Models\\Changed.KXM"; // not shown until a refresh
    // The handler answers 1 for a placement it has taken. The numbers used are exact in binary, so
    // plain equality works below.
    EXPECT_EQ(model.HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0), 1u);
    EXPECT_EQ(model.Offset.x, 1.0f);
    EXPECT_EQ(model.Offset.z, 3.0f);
    EXPECT_EQ(model.Rotation.y, 0.5f);
    EXPECT_EQ(model.Rotation.w, 0.75f);
    // Still the old name: taking a placement moves the model but does not rebuild the caption.
    EXPECT_EQ(model.captionLines.data[0], u"Models\\Crate.KXM");
    // A short payload is dropped.
    kxTriggerSendOrientation other;
    other.position = Vec3{9.0f, 9.0f, 9.0f};
    // The object is whole but the size given is 20, less than the position, rotation and fov need
    // together. The offset staying at 1 and not becoming 9 shows that the size is checked before
    // anything is copied.
    model.HandleMessage(kxTriggerSendOrientationName.id, &other, 20, 0);
    EXPECT_EQ(model.Offset.x, 1.0f);
}

} // namespace
