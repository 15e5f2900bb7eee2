// The volume, driver, screen and item node types: their links by kind, the running game's placements,
// their dialogs driven as a user does, and a mission of every type saved, opened, saved again and read by
// the game.

#include "characters/CharactersSubsystem.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/nodes/Drivers.h"
#include "editor/nodes/EditMission.h"
#include "editor/nodes/Items.h"
#include "editor/nodes/Screen.h"
#include "editor/nodes/Timing.h"
#include "editor/nodes/Volumes.h"
#include "editor/tests/DialogCases.h"
#include "editor/tests/NodeDocumentFixture.h"
#include "platform/mfc/Testing.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeTriggerGame.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;
using Ids = std::vector<std::uint32_t>;

// The two overloads let a link case read a list field and a single id field the same way, so both
// compare as lists.
Ids IdsOf(const Ids& list) {
    return list;
}
// An id of 0 means that the field holds no link: 0 gives an empty list and 7 gives {7}.
Ids IdsOf(std::uint32_t field) {
    return field == 0 ? Ids{} : Ids{field};
}

class NodeFamilies : public NodeDocumentFixture {};

// ---- Links

// What a kind does on a node type.
enum class Kind {
    NONE,     // not offered
    LIST,     // any number, in a list
    REFUSED,  // one field; a second link is not offered until the first is removed
    REPLACED, // one field; a second link replaces the first
    UNSTORED, // offered, stores nothing
    OWN,      // offered, with rules of the type's own test
};

// One node type with its expected behaviour for each link kind. Both arrays are indexed by the
// kind's value, in the order Normal, Subject, Target, Alternate, so the columns of the tables
// below must keep that order.
struct LinkCase {
    int tool;
    bool freeLinks;
    Kind kinds[LINK_KINDS];
    // The ids stored for the kind (Normal: the trigger's targets when null).
    std::function<Ids(EditNode&)> stored[LINK_KINDS];
};

// The cast is to a reference, so a node whose runtime half is no kxTrigger throws std::bad_cast
// instead of giving an empty list. The volume is such a node, which is why its Normal links cannot
// be read through here.
Ids TargetsOf(EditNode& node) {
    return dynamic_cast<kxTrigger&>(*node.GetHandler()).targets;
}

// Places the node under test and two dummies for each case, then takes the kinds in turn: link the
// first dummy, try the second, and unlink until nothing is stored. The same node serves all its
// kinds, so each kind has to leave its field empty for the next one.
void RunLinkCases(NodeFamilies& fixture, CRelationalEditorDoc& document, const std::vector<LinkCase>& cases) {
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.tool);
        EditNode* node = fixture.Place(c.tool);
        EditNode* first = fixture.Place(7);
        EditNode* second = fixture.Place(7);
        EXPECT_EQ(node->freeLinks, c.freeLinks ? 1 : 0);
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            SCOPED_TRACE(kind);
            const Kind k = c.kinds[kind];
            // Asked before anything is linked, because a REFUSED kind stops being offered as soon
            // as its field is filled.
            EXPECT_EQ(node->HasLinkKind(kind), k != Kind::NONE);
            // A kind that is not offered must also be turned down by the document, not just hidden
            // by HasLinkKind.
            if (k == Kind::NONE) {
                EXPECT_FALSE(document.Link(*node, *first, kind));
                continue;
            }
            if (k == Kind::OWN) {
                continue;
            }
            // Reads the node afresh at every call, so it can be used before and after each change.
            // Without an accessor, Normal falls back to the trigger's targets and other kinds read
            // as empty. A LIST, REFUSED or REPLACED kind other than Normal therefore needs an
            // accessor in its row, or the first comparison fails.
            auto stored = [&] {
                if (c.stored[kind]) {
                    return c.stored[kind](*node);
                }
                return kind == LINK_NORMAL ? TargetsOf(*node) : Ids{};
            };
            const std::uint32_t a = first->NodeId();
            const std::uint32_t b = second->NodeId();
            // The result is not checked here. What counts is the effect: no ids for an UNSTORED
            // kind, and exactly the first dummy's id for the others.
            document.Link(*node, *first, kind);
            if (k == Kind::UNSTORED) {
                EXPECT_TRUE(node->LinkIds(kind).empty());
                continue;
            }
            EXPECT_EQ(stored(), Ids{a});
            // The second link is what separates the remaining kinds: a list grows, a refusing
            // field keeps its id, and a replacing field changes it.
            const bool second_ = document.Link(*node, *second, kind);
            switch (k) {
                case Kind::LIST:
                    EXPECT_TRUE(second_);
                    // Ids stand in the order of linking, and removing the first leaves the second
                    // in place: {a, b} becomes {b}.
                    EXPECT_EQ(stored(), (Ids{a, b}));
                    document.Unlink(*node, *first, kind);
                    EXPECT_EQ(stored(), Ids{b});
                    document.Unlink(*node, *second, kind);
                    break;
                case Kind::REFUSED:
                    EXPECT_FALSE(second_);
                    // With the field filled, the kind is no longer offered at all. Unlinking
                    // brings it back, and then the second dummy is accepted.
                    EXPECT_FALSE(node->HasLinkKind(kind));
                    EXPECT_EQ(stored(), Ids{a});
                    document.Unlink(*node, *first, kind);
                    EXPECT_TRUE(node->HasLinkKind(kind));
                    EXPECT_TRUE(document.Link(*node, *second, kind));
                    EXPECT_EQ(stored(), Ids{b});
                    document.Unlink(*node, *second, kind);
                    break;
                case Kind::REPLACED:
                    EXPECT_TRUE(second_);
                    // The first dummy's id has gone without an Unlink, so there is just the second
                    // one to remove.
                    EXPECT_EQ(stored(), Ids{b});
                    document.Unlink(*node, *second, kind);
                    break;
                // NONE, UNSTORED and OWN have left the loop body through continue before the
                // switch.
                default:
                    break;
            }
            EXPECT_TRUE(stored().empty());
        }
    }
}

// Single letters keep a row of four kinds on one line in the tables below. A row {L, R, N, N}
// reads: Normal is a list, Subject is a single field that refuses a second link, Target and
// Alternate are not offered.
constexpr Kind O = Kind::OWN, N = Kind::NONE, L = Kind::LIST, R = Kind::REFUSED, P = Kind::REPLACED,
               U = Kind::UNSTORED;

// The volume's Normal kind is marked O, since a dummy is not an acceptable target for it; the next
// test covers it. Its Subject and Target links go to SourceLinks and AttachLinks.
TEST_F(NodeFamilies, KeyVolumeAndEventLinks) {
    RunLinkCases(*this, document,
                 {
                     {14, false, {L, N, N, N}, {}},
                     {13,
                      false,
                      {O, L, L, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditVolumeTrigger>(n).SourceLinks); },
                       [](EditNode& n) { return IdsOf(As<kxEditVolumeTrigger>(n).AttachLinks); }}},
                     {26, false, {L, N, N, N}, {}},
                     {27, false, {L, N, N, N}, {}},
                 });
}

// A volume sorts its Normal links by what is being linked: an enter event's id goes to EnterLinks,
// a leave event's to LeaveLinks, and another node is turned down. The second half looks from the
// event's side, at which sources may link to it.
TEST_F(NodeFamilies, VolumeNormalLinksGoByTheEventsClass) {
    auto& volume = As<kxEditVolumeTrigger>(*Place(13));
    EditNode* time = Place(8);
    EditNode* enter = Place(26);
    EditNode* leave = Place(27);
    EditNode* reset = Place(10);
    EditNode* compare = Place(48);
    EXPECT_TRUE(volume.HasLinkKind(LINK_NORMAL));

    // The beep counter runs on across the program, so the checks compare with this starting value.
    const int beeps = ui::BeepCount();
    // A time trigger is neither event, so the link is refused with a beep and neither list
    // changes.
    EXPECT_FALSE(document.Link(volume, *time, LINK_NORMAL));
    EXPECT_EQ(ui::BeepCount(), beeps + 1);
    EXPECT_TRUE(volume.EnterLinks.empty());
    EXPECT_TRUE(volume.LeaveLinks.empty());

    EXPECT_TRUE(document.Link(volume, *enter, LINK_NORMAL));
    EXPECT_TRUE(document.Link(volume, *leave, LINK_NORMAL));
    EXPECT_FALSE(document.Link(volume, *enter, LINK_NORMAL)); // once
    EXPECT_EQ(volume.EnterLinks, Ids{enter->NodeId()});
    EXPECT_EQ(volume.LeaveLinks, Ids{leave->NodeId()});
    // Unlinking has to find the list that holds the event: EnterLinks loses its id and LeaveLinks
    // stays as it was.
    document.Unlink(volume, *enter, LINK_NORMAL);
    EXPECT_TRUE(volume.EnterLinks.empty());
    EXPECT_EQ(volume.LeaveLinks, Ids{leave->NodeId()});

    // An event takes a Normal link only from a volume, unless the source links freely.
    EXPECT_FALSE(document.Link(*time, *enter, LINK_NORMAL));
    // This is the second beep since the start. The repeated enter link above came in between and
    // added none, so a duplicate is refused silently while a wrong pairing is heard.
    EXPECT_EQ(ui::BeepCount(), beeps + 2);
    EXPECT_TRUE(TargetsOf(*time).empty());
    // The reset trigger has freeLinks set, which lifts the rule that applied to the time trigger
    // just before.
    EXPECT_TRUE(document.Link(*reset, *enter, LINK_NORMAL));
    EXPECT_EQ(TargetsOf(*reset), Ids{enter->NodeId()});
    // Other kinds from anyone.
    EXPECT_TRUE(document.Link(*compare, *enter, LINK_TARGET));
    EXPECT_EQ(As<kxEditCompareTrigger>(*compare).secondLinks, Ids{enter->NodeId()});
    // Still two beeps: the links accepted since then made no sound.
    EXPECT_EQ(ui::BeepCount(), beeps + 2);

    // The volume is no kxTrigger: its class set and dispatch are its own.
    EXPECT_TRUE(volume.IsA(kxVolumeTriggerName.id));
    // Code that reaches a node's targets by casting to kxTrigger does not work for a volume, and
    // the enable message has no handler there either. It still takes the game's placement message.
    EXPECT_FALSE(volume.IsA(kxTriggerName.id));
    EXPECT_FALSE(volume.HasHandler(kxTriggerEnableName.id));
    EXPECT_TRUE(volume.HasHandler(kxTriggerSendOrientationName.id));
}

// Of these types, just the modify pedestrian node (30) links freely. It is also the one whose
// Target field is replaced by a second link, where the sound's Subject and the created
// pedestrian's Target refuse one. Alternate is offered by 19 and 30 but stores nothing.
TEST_F(NodeFamilies, DriverSoundAndPedestrianLinks) {
    RunLinkCases(
        *this, document,
        {
            {19,
             false,
             {L, L, L, U},
             {nullptr, [](EditNode& n) { return IdsOf(As<kxEditCreateAIDriverTrigger>(n).CarLinks); },
              [](EditNode& n) { return IdsOf(As<kxEditCreateAIDriverTrigger>(n).TargetLinks); }}},
            {18,
             false,
             {L, L, N, N},
             {nullptr, [](EditNode& n) { return IdsOf(As<kxEditCreateDriverTrigger>(n).EntityLinks); }}},
            {22,
             false,
             {L, R, N, N},
             {nullptr, [](EditNode& n) { return IdsOf(As<kxEditCreateSound>(n).PositionLink); }}},
            {29,
             false,
             {L, N, R, N},
             {nullptr, nullptr, [](EditNode& n) { return IdsOf(As<kxEditCreatePed>(n).targetLink); }}},
            {30,
             true,
             {L, L, P, U},
             {nullptr, [](EditNode& n) { return IdsOf(As<kxEditModifyPed>(n).Subjects); },
              [](EditNode& n) { return IdsOf(As<kxEditModifyPed>(n).TargetTrigger); }}},
        });
}

// The compare trigger (48) is the one type here with a stored list for all four kinds; its
// Alternate links go to falseTargets. The trigger target (32) has one Attach field, which refuses
// a second link.
TEST_F(NodeFamilies, ScreenTimingAndScriptLinks) {
    RunLinkCases(*this, document,
                 {
                     {31, false, {L, N, N, N}, {}},
                     {32,
                      false,
                      {L, R, N, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditTriggerTarget>(n).Attach); }}},
                     {37, true, {L, N, N, N}, {}},
                     {35, true, {L, N, N, N}, {}},
                     {48,
                      false,
                      {L, L, L, L},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditCompareTrigger>(n).firstLinks); },
                       [](EditNode& n) { return IdsOf(As<kxEditCompareTrigger>(n).secondLinks); },
                       [](EditNode& n) { return IdsOf(As<kxEditCompareTrigger>(n).falseTargets); }}},
                     {28, false, {L, N, N, N}, {}},
                     {54, false, {L, N, N, N}, {}},
                 });
}

// The boss (53) differs from its neighbours: its Subject link is a single field that is replaced,
// and its Target links form a list, where the control item and the multiplayer action have a list
// for Subject and one refusing field for Target.
TEST_F(NodeFamilies, ItemMultiplayerAndBossLinks) {
    RunLinkCases(*this, document,
                 {
                     {40,
                      true,
                      {L, L, R, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditControlItem>(n).carLinks); },
                       [](EditNode& n) { return IdsOf(As<kxEditControlItem>(n).targetLink); }}},
                     {39,
                      true,
                      {L, L, N, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditGiveItem>(n).Recipients); }}},
                     {55,
                      false,
                      {L, L, N, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditMPCreateCar>(n).SpawnLinks); }}},
                     {56,
                      false,
                      {L, L, N, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditMPScoreMenu>(n).SideLinks); }}},
                     {57, true, {L, N, N, N}, {}},
                     {58,
                      true,
                      {L, L, R, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditMPAction>(n).Receivers); },
                       [](EditNode& n) { return IdsOf(As<kxEditMPAction>(n).Subject); }}},
                     {53,
                      false,
                      {L, P, L, N},
                      {nullptr, [](EditNode& n) { return IdsOf(As<kxEditSpawnBoss>(n).ExtraLink); },
                       [](EditNode& n) { return IdsOf(As<kxEditSpawnBoss>(n).Subjects); }}},
                 });
}

// ---- Placements

Vec3 Rotated(const Quat& q, const Vec3& v) {
    // Turns v by a unit quaternion without building a matrix: with u the vector part and t2 = 2(u
    // x v), the result is v + w * t2 + u x t2. For a half turn about y, q = (0, 1, 0, 0) and v =
    // (0, 0, 1): t2 = (2, 0, 0), u x t2 = (0, 0, -2), and the sum is (0, 0, -1). A quaternion that
    // is not of unit length would give a wrong result.
    const Vec3 u{q.x, q.y, q.z};
    auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const Vec3 t = cross(u, v);
    const Vec3 t2 = {2 * t.x, 2 * t.y, 2 * t.z};
    const Vec3 c = cross(u, t2);
    return Vec3{v.x + q.w * t2.x + c.x, v.y + q.w * t2.y + c.y, v.z + q.w * t2.z + c.z};
}

// The running game's placement of a selected node at the position.
void SendPlacement(EditNode& node, Vec3 position) {
    // Everything but the position keeps the message's defaults, so a type that also takes the
    // rotation gets the default one. The handler's result is not looked at.
    kxTriggerSendOrientation placement;
    placement.position = position;
    node.GetHandler()->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0);
}

// Types name the placed field differently (Position, Offset, position), hence an accessor per row.
// The check is null for types where the position is the one thing compared.
struct PlacementCase {
    int tool;
    std::function<Vec3(EditNode&)> position;
    // The other fields the placement sets.
    std::function<void(EditNode&, const kxTriggerSendOrientation&)> check;
};

// Compares the bytes, so the values must have passed through unchanged: a rounding error fails,
// and so does 0 turned into -0, which an ordinary float comparison would accept.
bool SameBits(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}
bool SameBits(const Quat& a, const Quat& b) {
    return std::memcmp(&a, &b, sizeof(Quat)) == 0;
}

// Each type that takes a placement gets a short message first and a whole one after, and its
// position has to change with the second alone. The caption lines must not change. The last part
// reads a placed volume's position back through the question the game asks.
TEST_F(NodeFamilies, PlacementsFromTheGame) {
    kxTriggerSendOrientation placement;
    placement.position = Vec3{1.5f, -2.0f, 30.0f};
    // An eighth of a turn about y: 0.38268343 and 0.92387953 are the sine and cosine of 22.5
    // degrees, half of 45. Being different from the default, it shows whether the rotation arrived
    // at all.
    placement.rotation = Quat{0.0f, 0.38268343f, 0.0f, 0.92387953f};
    placement.fov = 1.2f;
    placement.insertHeld = 1;
    const std::vector<PlacementCase> cases = {
        {13, [](EditNode& n) { return As<kxEditVolumeTrigger>(n).Position; }, nullptr},
        {22, [](EditNode& n) { return As<kxEditCreateSound>(n).Offset; }, nullptr},
        {29, [](EditNode& n) { return As<kxEditCreatePed>(n).position; },
         [](EditNode& n, const kxTriggerSendOrientation& p) {
             // The pedestrian is stored turned by half a circle from the camera. The expected
             // value is made with the same Quat::Yaw and the same float value of pi, because
             // SameBits allows no rounding difference.
             Quat expected = p.rotation;
             Quat::Yaw(expected, 3.1415927f);
             EXPECT_TRUE(SameBits(As<kxEditCreatePed>(n).rotation, expected));
         }},
        {32, [](EditNode& n) { return As<kxEditTriggerTarget>(n).Position; },
         [](EditNode& n, const kxTriggerSendOrientation& p) {
             EXPECT_TRUE(SameBits(As<kxEditTriggerTarget>(n).Rotation, p.rotation));
         }},
        {53, [](EditNode& n) { return As<kxEditSpawnBoss>(n).Position; },
         [](EditNode& n, const kxTriggerSendOrientation& p) {
             EXPECT_TRUE(SameBits(As<kxEditSpawnBoss>(n).Rotation, p.rotation));
         }},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.tool);
        EditNode* node = Place(c.tool);
        MessageHandler* handler = node->GetHandler();
        // The texts are copied before the message, so that the later comparison is with the old
        // captions and not with the node's current ones.
        const std::vector<WString> lines(node->captionLines.data,
                                         node->captionLines.data + node->captionLines.count);
        // A short payload does nothing.
        kxTriggerSendOrientation cut = placement;
        // The struct behind the pointer is complete, but the stated size is 20, less than the 12
        // bytes of a position and 16 of a rotation together. The handler must go by the stated
        // size and leave the position at zero.
        handler->HandleMessage(kxTriggerSendOrientationName.id, &cut, 20, 0);
        EXPECT_TRUE(SameBits(c.position(*node), Vec3{}));
        EXPECT_TRUE(handler->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0));
        EXPECT_TRUE(SameBits(c.position(*node), placement.position));
        // Calling an empty std::function throws, so rows without a check are skipped.
        if (c.check) {
            c.check(*node, placement);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(node->captionLines.data[i], lines[i]);
        }
    }
    // Home asks the selected volume where it is, through its runtime half.
    EditNode* volume = Place(13);
    // A fresh volume gets a position of its own, different from the one used in the loop, so the
    // answer cannot come from an earlier node.
    SendPlacement(*volume, Vec3{9.0f, 8.0f, 7.0f});
    kxTriggerOrientation asked;
    EXPECT_TRUE(volume->GetHandler()->HandleMessage(kxTriggerOrientationName.id, &asked, sizeof asked, 0));
    EXPECT_TRUE(SameBits(asked.position, Vec3{9.0f, 8.0f, 7.0f}));
    // Other types take no placement.
    EXPECT_FALSE(Place(19)->GetHandler()->HasHandler(kxTriggerSendOrientationName.id));
}

// Gives the half turn a direction that can be read: the default camera looks along +z, and the
// pedestrian placed by it has to look along -z, back towards the camera. A float cannot hold pi
// exactly, so the components are compared with a small tolerance.
TEST_F(NodeFamilies, APedestrianPlacedFacingNorthFacesSouth) {
    auto& ped = As<kxEditCreatePed>(*Place(29));
    kxTriggerSendOrientation placement; // the camera looks along +z, north
    ped.GetHandler()->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0);
    const Vec3 forward = Rotated(ped.rotation, Vec3{0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(forward.x, 0.0f, 1e-6f);
    EXPECT_NEAR(forward.y, 0.0f, 1e-6f);
    EXPECT_NEAR(forward.z, -1.0f, 1e-6f);
}

// ---- Dialogs

std::vector<CString> ComboRows(HWND dialog, int id) {
    // The cast is unchecked: the id must belong to a combo box in the dialog that is open.
    auto* box = static_cast<CComboBox*>(CWnd::FromHandle(ui::Control(dialog, id)));
    std::vector<CString> rows;
    for (int row = 0; row < box->GetCount(); ++row) {
        CString text;
        box->GetLBText(row, text);
        rows.push_back(text);
    }
    return rows;
}
ui::Step ShowsRows(int id, std::vector<CString> rows) {
    // The rows are captured by value, since the step runs later, when the dialog is open and this
    // function has long returned.
    return ui::Call([id, rows](HWND dialog) { EXPECT_EQ(ComboRows(dialog, id), rows) << id; });
}
ui::Step ShowsSelected(int id, int row) {
    // Row -1 is what a combo box answers when nothing in its list is selected, even if its edit
    // part shows a text.
    return ui::Call([id, row](HWND dialog) {
        EXPECT_EQ(static_cast<CComboBox*>(CWnd::FromHandle(ui::Control(dialog, id)))->GetCurSel(), row) << id;
    });
}

CString LastBox() {
    // An empty log gives an empty string, so a missing message box shows up as a failed
    // comparison; calling back() on an empty list would be undefined.
    return ui::MessageBoxLog().empty() ? CString() : ui::MessageBoxLog().back().text;
}

// A row gives its name, the node, a preparation, the steps in the dialog, the answers to message
// boxes, whether the dialog ends by OK, the caption lines afterwards and a final check. Rows that
// type something invalid press OK, have the box answered, and then need Cancel, because the dialog
// stays open.
TEST_F(NodeFamilies, KeyVolumeAndEventDialogs) {
    RunNodeDialogCases({
        {"new volume",
         Tool(13),
         nullptr,
         {Shows(IDC_VOLUME_RADIUS, u"10"), ShowsChecked(IDC_VOLUME_AUTO_DESTROY, 1), ui::Click(IDOK)},
         {},
         true,
         {u"Radius: 10.00", u"Auto destroy : True"},
         nullptr},
        {"volume centre shown after a placement",
         Tool(13),
         [](EditNode& n) {
             // Placed by the game's message and not by writing fields, so the row covers the way
             // from the handler to the numbers in the dialog: 5.5 shows as "5.5" and -6 as "-6".
             SendPlacement(n, Vec3{4.0f, 5.5f, -6.0f});
         },
         {Shows(IDC_VOLUME_X, u"4"), Shows(IDC_VOLUME_Y, u"5.5"), Shows(IDC_VOLUME_Z, u"-6"),
          ui::Click(IDCANCEL)},
         {},
         false,
         {u"Radius: 10.00", u"Auto destroy : True"},
         nullptr},
        {"volume typed",
         Tool(13),
         [](EditNode& n) { As<kxEditVolumeTrigger>(n).VolumeType = 2; },
         {ui::SetText(IDC_VOLUME_RADIUS, u"-2.5"), ui::SetText(IDC_VOLUME_Y, u"7"),
          ui::Tick(IDC_VOLUME_AUTO_DESTROY, false), ui::Click(IDC_VOLUME_BOX), ui::Click(IDOK)},
         {},
         true,
         {u"Radius: -2.50", u"Auto destroy : False"},
         [](EditNode& n) {
             auto& v = As<kxEditVolumeTrigger>(n);
             // A negative radius is stored as typed; the dialog sets no lower limit.
             EXPECT_EQ(v.Radius, -2.5f);
             EXPECT_EQ(v.Position.y, 7.0f);
             EXPECT_EQ(v.AutoDestroy, 0);
             EXPECT_EQ(v.VolumeType, 2u); // the option buttons are unbound
         }},
        {"volume radius not a number",
         Tool(13),
         nullptr,
         {ui::SetText(IDC_VOLUME_RADIUS, u"wide"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Radius: 10.00", u"Auto destroy : True"},
         [](EditNode& n) {
             // The failed OK must not have written anything: the radius is still the default 10.
             EXPECT_EQ(As<kxEditVolumeTrigger>(n).Radius, 10.0f);
             EXPECT_EQ(ui::MessageBoxLog().at(0).text, u"Please enter a number.");
         }},
        {"key OK changes nothing",
         Tool(14),
         [](EditNode& n) {
             // Values unlike the defaults, so that an OK which wrote the dialog's controls or the
             // default keys back would be noticed.
             As<kxEditKeyTrigger>(n).Keys = {7, 8};
             As<kxEditKeyTrigger>(n).KeyMode = 3;
         },
         {ui::Click(IDC_KEY_DOWN), ui::SetText(IDC_KEY_EDIT, u"12"), ui::Click(IDOK)},
         {},
         true,
         {u"Type: ToDo", u"KeyCount: ToDo"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditKeyTrigger>(n).Keys, (Ids{7, 8}));
             EXPECT_EQ(As<kxEditKeyTrigger>(n).KeyMode, 3u);
         }},
        {"new key keeps its keys",
         Tool(14),
         nullptr,
         {ui::Click(IDCANCEL)},
         {},
         false,
         {u"Type: ToDo", u"KeyCount: ToDo"},
         [](EditNode& n) {
             // A new node starts with three keys, and opening and cancelling the dialog leaves
             // them and their order alone.
             EXPECT_EQ(As<kxEditKeyTrigger>(n).Keys, (Ids{0x39, 0x9C, 0x1C}));
         }},
        {"enter event refers to its target",
         Tool(26),
         nullptr,
         {ui::Tick(IDC_REFER_TARGET, true), ui::Click(IDOK)},
         {},
         true,
         {u"Refer target = True"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditEnterEvent>(n).ReferTarget, 1u); }},
        {"leave event cancelled",
         Tool(27),
         nullptr,
         {ui::Tick(IDC_REFER_TARGET, true), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Refer target = False"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditLeaveEvent>(n).ReferTarget, 0u); }},
    });
}

// Rows for the pedestrian nodes need a filled type list, so three files are laid out first. The
// rest of the table covers defaults, typed texts, refused numbers, values outside their lists and
// a type without a dialog.
TEST_F(NodeFamilies, DriverSoundAndPedestrianDialogs) {
    std::filesystem::create_directories(folder.path + "/Pedestrians");
    // The names are created out of alphabetical order, while the type combo is expected to show
    // Anna, Bert, Zed.
    for (const char* name : {"Zed.KXC", "Anna.KXC", "Bert.KXC"}) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the folder is searched.
        std::ofstream(folder.path + "/Pedestrians/" + name) << "KX2";
    }
    // Has to follow the creation of the files, as it is what collects their names. The assertion
    // after it stops the test early if the folder was not found.
    FindPedestrianNames();
    ASSERT_EQ(pedestrianNames.size(), 3u);
    // A row's number is the stored mode: 2 is Run, 3 is Dead and 6 is Run Fire, the values the
    // rows below select and check.
    const std::vector<CString> modes = {u"Idle",       u"Walk",      u"Run",           u"Dead",
                                        u"Stand Fire", u"Walk Fire", u"Run Fire",      u"Fire",
                                        u"Launch",     u"Pray",      u"AI Terrorist 1"};
    RunNodeDialogCases({
        {"AI driver defaults",
         Tool(19),
         nullptr,
         {ShowsChecked(IDC_AI_WEAPON_CONTROL, 1), ShowsChecked(IDC_AI_BOOST_CONTROL, 1),
          ShowsChecked(IDC_AI_FOLLOW_PATH, 0), ShowsChecked(IDC_AI_SPAWN_NEAR, 0),
          ShowsChecked(IDC_AI_RESPAWN_NEAR, 0), ShowsChecked(IDC_AI_SPAWN_ROCKETS, 0),
          ShowsChecked(IDC_AI_HORN, 0), ShowsChecked(IDC_AI_LIGHTS, 0),
          ShowsChecked(IDC_AI_NON_AGGRESSIVE, 0), ShowsChecked(IDC_AI_CRUSH_TRAFFIC, 0),
          Shows(IDC_AI_MAX_VELOCITY, u"1e+06"), Shows(IDC_AI_MAX_ACCELERATION, u"1"),
          Shows(IDC_AI_PRIORITY, u"0.5"), Shows(IDC_AI_WEAPON_LEVEL, u"0"), ui::Click(IDOK)},
         {},
         true,
         {u"Random spawn: False", u"Random respawn: False", u"Follow path: False"},
         [](EditNode& n) {
             auto& ai = As<kxEditCreateAIDriverTrigger>(n);
             // The dialog shows 1e+06 for this value, and pressing OK must read that short form
             // back as exactly 1000000.
             EXPECT_EQ(ai.MaxVelocity, 1000000.0f);
             EXPECT_EQ(ai.AllowWeaponControl, 1);
         }},
        {"AI driver flags and texts",
         Tool(19),
         nullptr,
         {ui::Tick(IDC_AI_SPAWN_NEAR, true), ui::Tick(IDC_AI_FOLLOW_PATH, true),
          ui::Tick(IDC_AI_BOOST_CONTROL, false), ui::SetText(IDC_AI_FIRST_PATH_NODE, u"Node 4"),
          ui::SetText(IDC_AI_WEAPON_LEVEL, u"3"), ui::SetText(IDC_AI_DRIVER, u"Max"), ui::Click(IDOK)},
         {},
         true,
         {u"Random spawn: True", u"Random respawn: False", u"Follow path: True"},
         [](EditNode& n) {
             auto& ai = As<kxEditCreateAIDriverTrigger>(n);
             // This one starts ticked, so the row covers clearing a flag as well as setting the
             // two that appear in the caption.
             EXPECT_EQ(ai.AllowBoostControl, 0);
             EXPECT_EQ(ai.FirstPathNode, u"Node 4");
             EXPECT_EQ(ai.WeaponLevel, 3u);
             EXPECT_EQ(ai.DriverModel, u"Max");
         }},
        {"AI weapon level not an integer",
         Tool(19),
         nullptr,
         {ui::SetText(IDC_AI_WEAPON_LEVEL, u"1.5"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Random spawn: False", u"Random respawn: False", u"Follow path: False"},
         [](EditNode&) { EXPECT_EQ(LastBox(), u"Please enter an integer."); }},
        {"pedestrian Run Fire",
         Tool(29),
         nullptr,
         {ShowsRows(IDC_PED_TYPE, {u"Anna.KXC", u"Bert.KXC", u"Zed.KXC"}), ShowsRows(IDC_PED_MODE, modes),
          ShowsSelected(IDC_PED_MODE, 0), ui::Select(IDC_PED_MODE, 6), ui::Click(IDOK)},
         {},
         true,
         {u"Type: ", u"Mode: Run Fire"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCreatePed>(n).mode, 6u); }},
        {"pedestrian typed mode keeps the mode",
         Tool(29),
         [](EditNode& n) { As<kxEditCreatePed>(n).mode = 2; },
         {ui::SetText(IDC_PED_MODE, u"Sprint"), ui::Click(IDOK)},
         {},
         true,
         {u"Type: ", u"Mode: Run"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCreatePed>(n).mode, 2u); }},
        {"pedestrian type selected by prefix",
         Tool(29),
         [](EditNode& n) { As<kxEditCreatePed>(n).pedType = u"be"; },
         {Shows(IDC_PED_TYPE, u"Bert.KXC"), ShowsSelected(IDC_PED_TYPE, 1), ui::Click(IDOK)},
         {},
         true,
         {u"Type: Bert.KXC", u"Mode: Idle"},
         nullptr},
        {"pedestrian type not listed",
         Tool(29),
         [](EditNode& n) {
             // Neither value can be shown by a list row: the type has no file, and 40 is far past
             // the eleven modes. The type's text appears all the same with no row selected, the
             // mode's caption becomes "?", and OK must keep both.
             As<kxEditCreatePed>(n).pedType = u"Ghost";
             As<kxEditCreatePed>(n).mode = 40; // a damaged file
         },
         {Shows(IDC_PED_TYPE, u"Ghost"), ShowsSelected(IDC_PED_TYPE, -1), ui::SetText(IDC_PED_HP, u"80"),
          ui::Click(IDOK)},
         {},
         true,
         {u"Type: Ghost", u"Mode: ?"},
         [](EditNode& n) {
             // No mode was chosen, so OK leaves even an unknown number as it is instead of falling
             // back to the first row.
             EXPECT_EQ(As<kxEditCreatePed>(n).mode, 40u);
             EXPECT_EQ(As<kxEditCreatePed>(n).hitPoints, 80.0f);
         }},
        {"modify ped",
         Tool(30),
         nullptr,
         {ui::Tick(IDC_MODIFY_MODE_CHECK, true), ui::Select(IDC_PED_MODE, 3),
          ui::Tick(IDC_MODIFY_HP_CHECK, true), ui::SetText(IDC_PED_HP, u"40"),
          ui::SetText(IDC_PED_ANIMATION, u"Wave"), ui::Click(IDOK)},
         {},
         true,
         {u"Mode: Dead"},
         [](EditNode& n) {
             auto& m = As<kxEditModifyPed>(n);
             EXPECT_EQ(m.SetMode, 1);
             EXPECT_EQ(m.Mode, 3u);
             EXPECT_EQ(m.SetHP, 1);
             EXPECT_EQ(m.HP, 40.0f);
             // The tick box and the value beside it are stored separately: the animation's text
             // was typed without ticking its box, so the text is kept and the flag stays 0.
             EXPECT_EQ(m.SetAnimation, 0);
             EXPECT_EQ(m.Animation, u"Wave");
         }},
        {"modify ped cancelled",
         Tool(30),
         nullptr,
         {ui::Select(IDC_PED_MODE, 3), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Mode: Idle"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditModifyPed>(n).Mode, 0u); }},
        {"sound name as typed",
         Tool(22),
         nullptr,
         {ui::SetText(IDC_SOUND_NAME, u" Engine*.ogg"), ui::Tick(IDC_SOUND_SPATIAL, true),
          ui::SetText(IDC_SOUND_MAX, u"250"), ui::Click(IDOK)},
         {},
         true,
         {u" Engine*.ogg", u"Spatial = True", u"Looped = False"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCreateSound>(n).MaxDistance, 250.0f); }},
        {"sound position shown after a placement, cancelled",
         Tool(22),
         [](EditNode& n) {
             // The position comes from the game, outside the dialog, so Cancel discards the typed
             // name while the placement remains in the node.
             SendPlacement(n, Vec3{1.0f, 2.0f, 3.0f});
         },
         {Shows(IDC_SOUND_X, u"1"), Shows(IDC_SOUND_Z, u"3"), ui::SetText(IDC_SOUND_NAME, u"Horn"),
          ui::Click(IDCANCEL)},
         {},
         false,
         {u"", u"Spatial = False", u"Looped = False"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCreateSound>(n).SoundName, u""); }},
        {"human driver has no settings",
         Tool(18),
         nullptr,
         {},
         {IDOK},
         false,
         {u""},
         [](EditNode& n) {
             // This type opens no dialog, so the row has no steps and one answer, for the message
             // box shown in its place.
             EXPECT_EQ(LastBox(), u"No settings available for this object.");
             EXPECT_EQ(n.caption, u"Create Driver Trigger");
         }},
    });
    // The modes are filled once, whichever node comes first.
    kxEditModifyPed modify;
    // More pedestrian nodes of both types exist now, and the list still has eleven names. A
    // constructor that filled it again would double the rows in the mode combo.
    kxEditCreatePed create;
    EXPECT_EQ(PedModeNames().size(), 11u);
}

// Colours are edited as 0 to 255 but stored as 0 to 1, which several rows approach from both
// sides. The compare trigger knows just == and !=: a typed "<" ends as ==, and that row starts
// from 1 so that the change to 0 can be seen.
TEST_F(NodeFamilies, ScreenTimingAndScriptDialogs) {
    RunNodeDialogCases({
        {"new screen image",
         Tool(31),
         nullptr,
         {Shows(IDC_IMAGE_RED, u"255"), Shows(IDC_IMAGE_GREEN, u"255"), Shows(IDC_IMAGE_BLUE, u"255"),
          Shows(IDC_IMAGE_ALPHA, u"255"), Shows(IDC_IMAGE_SHADER, u"kxSprite_Alpha.KXS"),
          ShowsChecked(IDC_IMAGE_LINK_FX, 1), ui::Click(IDOK)},
         {},
         true,
         {u"Image: ", u"Wait: 10000.00"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditScreenImage>(n).Color, (Colour4{1.0f, 1.0f, 1.0f, 1.0f}));
         }},
        {"screen image colour 128",
         Tool(31),
         nullptr,
         {ui::SetText(IDC_IMAGE_RED, u"128"), ui::SetText(IDC_IMAGE_FILE, u"Menu\\Title.tga"),
          ui::Click(IDOK)},
         {},
         true,
         {u"Image: Menu\\Title.tga", u"Wait: 10000.00"},
         [](EditNode& n) {
             // 128 becomes 128 / 255, about 0.502, and the next row expects the same float to show
             // as 128 again. The three untouched channels stay at exactly 1.
             EXPECT_EQ(As<kxEditScreenImage>(n).Color, (Colour4{128.0f / 255.0f, 1.0f, 1.0f, 1.0f}));
         }},
        {"screen image shows 128 again",
         Tool(31),
         [](EditNode& n) { As<kxEditScreenImage>(n).Color[0] = 128.0f / 255.0f; },
         {Shows(IDC_IMAGE_RED, u"128"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Image: ", u"Wait: 10000.00"},
         nullptr},
        {"untouched screen image keeps every bit",
         Tool(31),
         [](EditNode& n) {
             // None of these falls on a whole step of the dialog: 0.3 * 255 is 76.5 and 0.01 * 255
             // is 2.55. Writing the shown numbers back would alter them, so OK may store a channel
             // only if its text was changed.
             As<kxEditScreenImage>(n).Color = {0.3f, 0.7f, 0.123456789f, 0.01f};
         },
         {ui::Click(IDOK)},
         {},
         true,
         {u"Image: ", u"Wait: 10000.00"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditScreenImage>(n).Color, (Colour4{0.3f, 0.7f, 0.123456789f, 0.01f}));
         }},
        {"compare !=",
         Tool(48),
         nullptr,
         {Shows(IDC_MODE, u"=="), ui::SetText(IDC_MODE, u"!="), ui::Click(IDOK)},
         {},
         true,
         {u"Operation: !=", u"", u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCompareTrigger>(n).op, 1u); }},
        {"compare < is ==",
         Tool(48),
         [](EditNode& n) { As<kxEditCompareTrigger>(n).op = 1; },
         {ui::SetText(IDC_MODE, u"<"), ui::Click(IDOK)},
         {},
         true,
         {u"Operation: ==", u"", u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCompareTrigger>(n).op, 0u); }},
        {"compare cancelled",
         Tool(48),
         nullptr,
         {ui::SetText(IDC_MODE, u"!="), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Operation: ==", u"", u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCompareTrigger>(n).op, 0u); }},
        {"script parameter exactly as typed",
         Tool(54),
         nullptr,
         {ui::SetText(IDC_PARAMETER, u"  Lap count "), ui::Click(IDOK)},
         {},
         true,
         {u"  Lap count "},
         [](EditNode& n) { EXPECT_EQ(As<kxEditScriptParameter>(n).Name, u"  Lap count "); }},
        {"time scalar",
         Tool(35),
         nullptr,
         {Shows(IDC_SCALAR, u"1"), Shows(IDC_SCALAR_WAIT, u"10"), ui::SetText(IDC_SCALAR, u"0.25"),
          ui::Click(IDOK)},
         {},
         true,
         {u"Scalar = 0.25", u"Wait = 10.00"},
         nullptr},
        {"entity killed event",
         Tool(28),
         nullptr,
         {ui::Tick(IDC_REFER_KILLER, true), ui::Click(IDOK)},
         {},
         true,
         {u"Refer killer = True"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditEntityKilledEvent>(n).ReferKiller, 1u);
             // The neighbouring flag was not ticked and has to stay 0, which would show two boxes
             // bound to one field.
             EXPECT_EQ(As<kxEditEntityKilledEvent>(n).CheckAllEntities, 0u);
         }},
        {"script clean",
         Tool(37),
         nullptr,
         {ShowsChecked(IDC_CLEAN_WORLD, 1), ui::Tick(IDC_CLEAN_WORLD, false), ui::Click(IDOK)},
         {},
         true,
         {u"CleanWorld = False"},
         nullptr},
        {"trigger target has no settings",
         Tool(32),
         nullptr,
         {},
         {IDOK},
         false,
         {u""},
         [](EditNode&) { EXPECT_EQ(LastBox(), u"No settings available for this object."); }},
    });
}

// Most of these dialogs choose from a list whose row number is the stored value. The others cover
// a field that shows one part of a vector, a signed amount, and a type that answers with a message
// box.
TEST_F(NodeFamilies, ItemMultiplayerAndBossDialogs) {
    RunNodeDialogCases({
        {"new control item",
         Tool(40),
         nullptr,
         {ShowsRows(IDC_ITEM, {u"Boost", u"Special", u"Weapon", u"Horn"}), ShowsSelected(IDC_ITEM, 2),
          ShowsRows(IDC_ITEM_ACTION, {u"Stop", u"Start"}), ShowsSelected(IDC_ITEM_ACTION, 1),
          ui::Select(IDC_ITEM, 0), ui::Select(IDC_ITEM_ACTION, 0), ui::Click(IDOK)},
         {},
         true,
         {u"Boost", u"Stop"},
         [](EditNode& n) {
             // Both fields start elsewhere, at rows 2 and 1, so the zeros come from the selections
             // made in the dialog.
             EXPECT_EQ(As<kxEditControlItem>(n).item, 0u);
             EXPECT_EQ(As<kxEditControlItem>(n).state, 0u);
         }},
        {"control item out of its list",
         Tool(40),
         [](EditNode& n) {
             // There are four items, so 9 has no name. Writing the field directly does not touch
             // the caption, hence the call to UpdateCaption, which turns the line into "?".
             As<kxEditControlItem>(n).item = 9;
             As<kxEditControlItem>(n).UpdateCaption();
         },
         {ShowsSelected(IDC_ITEM, -1), ui::Click(IDOK)},
         {},
         true,
         {u"?", u"Start"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditControlItem>(n).item, 9u); }},
        {"give item",
         Tool(39),
         nullptr,
         {ShowsSelected(IDC_ITEM, 0), ui::Select(IDC_ITEM, 10), ui::Click(IDOK)},
         {},
         true,
         {u"Rocket"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditGiveItem>(n).Item, 10u); }},
        {"MP create car untouched keeps its velocity",
         Tool(55),
         [](EditNode& n) {
             // The dialog shows z alone, here 5. With the text untouched, OK has to leave x and y
             // at 3 and 4 instead of rebuilding the vector from the one number.
             As<kxEditMPCreateCar>(n).Velocity = Vec3{3.0f, 4.0f, 5.0f};
         },
         {Shows(IDC_MP_VELOCITY, u"5"), Shows(IDC_MP_HP, u"1000"), ui::Click(IDOK)},
         {},
         true,
         {u"RandomLocations = False"},
         [](EditNode& n) {
             EXPECT_TRUE(SameBits(As<kxEditMPCreateCar>(n).Velocity, Vec3{3.0f, 4.0f, 5.0f}));
         }},
        {"MP create car typed velocity",
         Tool(55),
         [](EditNode& n) {
             As<kxEditMPCreateCar>(n).Velocity = Vec3{3.0f, 4.0f, 5.0f};
         },
         {ui::SetText(IDC_MP_VELOCITY, u"7"), ui::Tick(IDC_MP_RANDOM, true), ui::Click(IDOK)},
         {},
         true,
         {u"RandomLocations = True"},
         [](EditNode& n) {
             // A changed text does rebuild the vector: 7 becomes (0, 0, 7), and the former x and y
             // are given up.
             EXPECT_TRUE(SameBits(As<kxEditMPCreateCar>(n).Velocity, Vec3{0.0f, 0.0f, 7.0f}));
         }},
        {"MP create car cancelled",
         Tool(55),
         nullptr,
         {ui::SetText(IDC_MP_VELOCITY, u"7"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"RandomLocations = False"},
         [](EditNode& n) { EXPECT_TRUE(SameBits(As<kxEditMPCreateCar>(n).Velocity, Vec3{})); }},
        {"MP action end game",
         Tool(58),
         nullptr,
         {ShowsSelected(IDC_MP_ACTION, 0), Shows(IDC_MP_AMOUNT, u"1"), ui::Select(IDC_MP_ACTION, 6),
          ui::SetText(IDC_MP_AMOUNT, u"-3"), ui::Click(IDOK)},
         {},
         true,
         {u"End game"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditMPAction>(n).Operation, 6u);
             // The amount is signed, so a negative number is stored as typed.
             EXPECT_EQ(As<kxEditMPAction>(n).Value, -3);
         }},
        {"MP action amount not an integer",
         Tool(58),
         nullptr,
         {ui::SetText(IDC_MP_AMOUNT, u"x"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Add score"},
         [](EditNode&) { EXPECT_EQ(LastBox(), u"Please enter an integer."); }},
        {"spawn boss",
         Tool(53),
         nullptr,
         {Shows(IDC_BOSS, u"Chopper"), ui::SetText(IDC_BOSS, u"Tank"), ui::Click(IDOK)},
         {},
         true,
         {u"Tank"},
         nullptr},
        {"spawn boss cancelled",
         Tool(53),
         nullptr,
         {ui::SetText(IDC_BOSS, u"Tank"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Chopper"},
         nullptr},
        {"entity cache",
         Tool(57),
         nullptr,
         {ui::Click(IDOK)},
         {},
         true,
         {u"", u""},
         [](EditNode& n) { EXPECT_EQ(n.brushColours[1], RGB(155, 155, 255)); }},
        {"MP score menu has no settings",
         Tool(56),
         nullptr,
         {},
         {IDOK},
         false,
         {u""},
         [](EditNode&) { EXPECT_EQ(LastBox(), u"No settings available for this object."); }},
    });
    // The name lists are shared by the class, so ten more nodes must leave them at four and two
    // entries; filling them per node would lengthen the combos.
    std::vector<std::unique_ptr<kxEditControlItem>> many;
    for (int i = 0; i < 10; ++i) {
        many.push_back(std::make_unique<kxEditControlItem>());
    }
    EXPECT_EQ(ControlItemNames().size(), 4u);
    EXPECT_EQ(ControlActionNames().size(), 2u);
}

// ---- Round trip

TEST_F(NodeFamilies, EveryTypeSavedOpenedSavedAndReadByTheGame) {
    // The fixture has already made a new document, whose root is the mission node. What the
    // mission contains is linked from that root.
    auto* root = static_cast<kxEditMission*>(document.rootNode);
    root->MapPath = u"Maps\\Demo.KXW";
    // The position in this list is the index into nodes used for the rest of the test: 0 is the
    // volume, 2 and 3 its two events, 7 the pedestrian, 18 the boss. Inserting a type in the
    // middle shifts those indices and the target indices checked after loading.
    const int tools[] = {13, 14, 26, 27, 18, 19, 22, 29, 30, 31, 32, 35,
                         37, 48, 28, 54, 39, 40, 53, 55, 56, 57, 58};
    std::vector<EditNode*> nodes;
    for (int tool : tools) {
        EditNode* node = Place(tool);
        // The events are reached through the volume only.
        if (tool != 26 && tool != 27) {
            // The events are left out because they take a Normal link only from a volume or a
            // freely linking source.
            ASSERT_TRUE(document.Link(*root, *node, LINK_NORMAL)) << tool;
        }
        nodes.push_back(node);
    }
    EditNode* dummy = Place(7);
    EditNode* other = Place(7);
    ASSERT_TRUE(document.Link(*root, *dummy, LINK_NORMAL));
    ASSERT_TRUE(document.Link(*root, *other, LINK_NORMAL));
    // Every bound kind of every type holds a link; the volume's Normal ones go to the events.
    for (EditNode* node : nodes) {
        SCOPED_TRACE(node->tool->classId);
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            // The volume is skipped, as a dummy is not accepted for its Normal kind; its links are
            // made by hand below. For the others, Normal goes to dummy and the remaining kinds to
            // other, so a link stored under the wrong kind would come back with the wrong id.
            if (node->HasLinkKind(kind) && node != nodes[0]) {
                document.Link(*node, kind == LINK_NORMAL ? *dummy : *other, kind);
            }
        }
    }
    ASSERT_TRUE(document.Link(*nodes[0], *nodes[2], LINK_NORMAL));
    ASSERT_TRUE(document.Link(*nodes[0], *nodes[3], LINK_NORMAL));
    ASSERT_TRUE(document.Link(*nodes[0], *other, LINK_SUBJECT));
    ASSERT_TRUE(document.Link(*nodes[0], *other, LINK_TARGET));
    // Fields away from their defaults.
    As<kxEditVolumeTrigger>(*nodes[0]).Radius = 25.0f;
    // Placements are again sent as messages, so the saved positions are the ones the handlers
    // wrote. Different numbers per node keep a mixed-up object from passing.
    SendPlacement(*nodes[0], Vec3{1.0f, 2.0f, 3.0f});
    As<kxEditKeyTrigger>(*nodes[1]).Keys = {0x10};
    As<kxEditEnterEvent>(*nodes[2]).ReferTarget = 1;
    As<kxEditCreateAIDriverTrigger>(*nodes[5]).DriverModel = u"Rex";
    As<kxEditCreateAIDriverTrigger>(*nodes[5]).SpawnNearTarget = 1;
    As<kxEditCreateSound>(*nodes[6]).SoundName = u"Siren";
    SendPlacement(*nodes[6], Vec3{4.0f, 5.0f, 6.0f});
    As<kxEditCreatePed>(*nodes[7]).pedType = u"Anna";
    // Mode 6 is checked twice later: as the caption "Run Fire" in the reopened document and as the
    // number in the game's object.
    As<kxEditCreatePed>(*nodes[7]).mode = 6;
    SendPlacement(*nodes[7], Vec3{7.0f, 8.0f, 9.0f});
    As<kxEditModifyPed>(*nodes[8]).Animation = u"Wave";
    As<kxEditScreenImage>(*nodes[9]).Image = u"Menu\\Title.tga";
    As<kxEditScreenImage>(*nodes[9]).Color[0] = 0.5f;
    SendPlacement(*nodes[10], Vec3{-1.0f, 0.0f, 1.0f});
    As<kxEditTimeScalar>(*nodes[11]).Scalar = 0.5f;
    As<kxEditScriptClean>(*nodes[12]).CleanWorld = 0;
    As<kxEditCompareTrigger>(*nodes[13]).op = 1;
    As<kxEditEntityKilledEvent>(*nodes[14]).ReferKiller = 1;
    As<kxEditScriptParameter>(*nodes[15]).Name = u"Laps";
    As<kxEditGiveItem>(*nodes[16]).Item = 5;
    As<kxEditControlItem>(*nodes[17]).item = 0;
    As<kxEditSpawnBoss>(*nodes[18]).BossType = u"Tank";
    SendPlacement(*nodes[18], Vec3{0.0f, 50.0f, 0.0f});
    // The dialog could not enter this vector, since it edits z alone; the file has to carry all
    // three parts.
    As<kxEditMPCreateCar>(*nodes[19]).Velocity = Vec3{3.0f, 4.0f, 5.0f};
    As<kxEditMPAction>(*nodes[22]).Operation = 6;

    auto save = [](CRelationalEditorDoc& doc, const WString& path) {
        // Saving may show a message box, which is answered with OK. An answer left over is dropped
        // afterwards, so that it cannot reply to some later box.
        ui::AnswerMessageBoxes({IDOK});
        const BOOL saved = doc.OnSaveDocument(path.c_str());
        ui::DropPendingAnswers();
        return saved;
    };
    const WString first = WidenString((folder.path + "/First.kxScript").c_str());
    const WString second = WidenString((folder.path + "/Second.kxScript").c_str());
    ASSERT_TRUE(save(document, first));
    // These bytes are the reference for both later files: the one saved by a reopened document and
    // the one written from the game's objects.
    const std::string firstBytes = folder.Read("First.kxScript");
    {
        CRelationalEditorDoc opened;
        ASSERT_TRUE(opened.OnOpenDocument(first.c_str()));
        EXPECT_FALSE(opened.IsIncomplete());
        EXPECT_EQ(opened.nodes.size(), document.nodes.size());
        // The root's targets follow the order of linking without the two events, so a node at
        // index 4 or later is found two places earlier: the pedestrian, index 7, is target 5.
        auto* pedNode = dynamic_cast<kxEditCreatePed*>(
            ResolveLinkNode(opened.scene.get(), static_cast<kxEditMission*>(opened.rootNode)->targets.at(5)));
        ASSERT_NE(pedNode, nullptr);
        // The caption is not merely a default: it shows that the lines were rebuilt from the
        // loaded mode.
        EXPECT_EQ(pedNode->captionLines.data[1], u"Mode: Run Fire");
        ASSERT_TRUE(save(opened, second));
    }
    // Equal bytes cover every saved field at once, including those not compared singly, as well as
    // the order of objects and links.
    EXPECT_EQ(folder.Read("Second.kxScript"), firstBytes);

    // The game's loader makes the runtime classes, which write the same file back.
    RegisterCreatableClasses();
    PlainHostSpace scene;
    SerialReader reader;
    // The reader needs its scene and the class factories before it reads: the factories make the
    // objects and the scene is where they are looked up by id afterwards.
    reader.scene = &scene;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    Ids roots;
    reader.Read(first, roots, READ_FOLLOWS_LINKS);
    // Asked before Clear, while the reader still has the state of this read.
    EXPECT_FALSE(reader.Failed());
    reader.Clear();
    auto* start = dynamic_cast<kxStartTrigger*>(scene.Find(roots.at(0)));
    ASSERT_NE(start, nullptr);
    // The same file gives an editor node in the document and a plain runtime object here; it is
    // the registered factories that decide.
    EXPECT_EQ(dynamic_cast<EditNode*>(start), nullptr);
    // The start's targets: the types but the two events, then the two dummies.
    ASSERT_EQ(start->targets.size(), 23u);
    // There are 23 types less the two events, then the two dummies, making 23 targets. The second
    // dummy is therefore the last one, index 22.
    const std::uint32_t otherId = start->targets[22];
    auto* volume = dynamic_cast<kxVolumeTrigger*>(scene.Find(start->targets[0]));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Radius, 25.0f);
    EXPECT_EQ(volume->Position.z, 3.0f);
    ASSERT_EQ(volume->EnterLinks.size(), 1u);
    ASSERT_EQ(volume->LeaveLinks.size(), 1u);
    // The events are not among the start's targets, so reaching them through the volume's lists
    // shows that the reader followed those links too.
    auto* enter = dynamic_cast<kxEnterEvent*>(scene.Find(volume->EnterLinks[0]));
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->ReferTarget, 1u);
    EXPECT_NE(dynamic_cast<kxLeaveEvent*>(scene.Find(volume->LeaveLinks[0])), nullptr);
    // A list holding exactly the second dummy: the Subject link ended in its own field and was not
    // mixed with the Normal ones.
    EXPECT_EQ(volume->SourceLinks, Ids{otherId});
    auto* ped = dynamic_cast<kxCreatePed*>(scene.Find(start->targets[5]));
    ASSERT_NE(ped, nullptr);
    EXPECT_EQ(ped->pedType, u"Anna");
    EXPECT_EQ(ped->mode, 6u);
    EXPECT_EQ(ped->position.y, 8.0f);
    // A single field holds the bare id where a list would hold one entry; both forms appear in the
    // checks on the boss below.
    EXPECT_EQ(ped->targetLink, otherId);
    // The boss is index 18 in nodes, and two less among the targets because of the missing events.
    auto* boss = dynamic_cast<kxSpawnBoss*>(scene.Find(start->targets[16]));
    ASSERT_NE(boss, nullptr);
    EXPECT_EQ(boss->BossType, u"Tank");
    EXPECT_EQ(boss->ExtraLink, otherId);
    EXPECT_EQ(boss->Subjects, Ids{otherId});
    SerialWriter writer;
    // The writer is given the game's scene and the ids that the reader returned as roots, so it
    // starts from the same object as the editor's file did.
    writer.scene = &scene;
    writer.dataRevision = SERIAL_DATA_REVISION;
    ASSERT_TRUE(writer.Write(WidenString((folder.path + "/Game.kxScript").c_str()), roots));
    // The runtime classes must write exactly what the editor's classes wrote. A field saved by one
    // side alone, or in another order, makes the files differ here.
    EXPECT_EQ(folder.Read("Game.kxScript"), firstBytes);
}

} // namespace
