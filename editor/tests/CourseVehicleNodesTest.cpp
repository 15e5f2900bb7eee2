// The entity, camera, script, race and vehicle node types: their classes and links, the running game's
// placements, their dialogs driven as a user does, the flight's visibility samples, and a mission of
// every type saved, opened, saved again and read by the game.

#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/CharactersSubsystem.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/nodes/Camera.h"
#include "editor/nodes/Entities2.h"
#include "editor/nodes/Race.h"
#include "editor/nodes/Script.h"
#include "editor/nodes/Vehicles.h"
#include "editor/tests/DialogCases.h"
#include "editor/tests/GameRead.h"
#include "editor/tests/NodeDocumentFixture.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Testing.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "render/tests/DeviceTestSupport.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "vehicles/VehiclesSubsystem.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;
using Ids = std::vector<std::uint32_t>;

// The camera dialog case compares floats with EXPECT_EQ, so 60.0f * PI / 180.0f has to round to
// the same bits as the editor's own conversion. Changing the digits or the order of the operations
// here can break that exact match.
constexpr float PI = 3.1415927f;
constexpr COLORREF COMMAND_SELECTED = RGB(0, 155, 255);
constexpr COLORREF TRIGGER_SELECTED = RGB(255, 155, 0);

// Adds only the saving helper to the shared document fixture. gtest builds a new fixture object
// per test, so the nodes that a test places in `document` are gone when the next test starts.
class CourseVehicleNodes : public NodeDocumentFixture {
public:
    // Turns SaveAnswering's result into a bool for ASSERT_TRUE. The mission lands in the fixture's
    // folder under the given name, so a test can save before and after a step and compare the two
    // texts it gets from folder.Read.
    bool Save(CRelationalEditorDoc& doc, const char* name) {
        // Nodes outside the mission are left out; then "Mission saved".
        return SaveAnswering(doc, Path(name), {IDOK, IDOK}) != 0;
    }
};

// Gives a single link field the shape of a link list, so that ClassesAndTheirLinks can check both
// kinds of storage with the same comparisons. Zero means no link and gives an empty list, while a
// field of 12 gives {12}.
Ids IdsOf(std::uint32_t field) {
    return field == 0 ? Ids{} : Ids{field};
}

// ---- Classes

// What a link kind does on a node type: not offered, a list, or one field refused while set.
enum class Kind {
    // HasLinkKind answers false and Link refuses the kind.
    NONE,
    // Further links are appended in the order they are made, and unlinking one end leaves the
    // others in place.
    LIST,
    // Holds one id. While it is set, HasLinkKind answers false and a second Link fails; unlinking
    // makes the kind available again.
    FIELD
};
// Short names that keep the `kinds` rows of the table on one line. A row is read by link kind:
// index 0 is Normal, and the named links of the round trip show that 1 is Subject, 2 is Target and
// 3 is Alternate.
constexpr Kind N = Kind::NONE, L = Kind::LIST, F = Kind::FIELD;

// What one node type is expected to look like right after it is placed. Three tests walk these
// rows, so a new node type needs a row here, an entry in HandlerCounts, and new totals where the
// tests expect 17 classes and 18 nodes.
struct ClassCase {
    // The palette number. It is also the key into HandlerCounts, into the odd values of the
    // untouched OK test and into the round trip's node map, so no two rows may share it.
    int tool;
    // The name the editor's handler reports. The class id is the hash of runtimeName instead,
    // which is why a saved mission can be read by the game's factories.
    const char* editorName;
    const char* runtimeName;
    // The expected node caption. The round trip finds reopened nodes by caption, so titles have to
    // differ from one another.
    const char16_t* title;
    // True for the types that derive from kxCreateEntityBase: character, chopper, ship and
    // airplane.
    bool entityBase;
    // Own handlers besides kxSerializeLoad and kxGetNodeMessage.
    bool placement;
    // Set for the car alone, the one type here that adds a kxTriggerRender handler of its own.
    bool render;
    bool freeLinks;
    // The caption lines of a new node. Their number is checked too, so {u""} means one blank line
    // and not an absent one; the finish has two.
    std::vector<const char16_t*> lines;
    COLORREF selectedBrush;
    // Indexed by link kind, in step with `stored` below. The camera's {L, N, F, N} means a list of
    // Normal targets, no Subject, one Target field and no Alternate.
    Kind kinds[LINK_KINDS];
    // Where each kind stores (Normal: the targets).
    std::function<Ids(EditNode&)> stored[LINK_KINDS];
};

// The entries of the node type's own handler table.
template <typename T>
std::size_t Entries() {
    // A template function, so that a plain function pointer can stand for a type. This is how
    // HandlerCounts looks up a compile-time type by a palette number known only at run time.
    return HandlerTable<T>::Get().Count();
}
// Maps a palette number to a function that counts, and not to a finished count. The table is
// therefore read at the moment of the check, after the nodes have been placed, and handlers
// registered twice would show up in the number.
const std::map<int, std::size_t (*)()>& HandlerCounts() {
    static const std::map<int, std::size_t (*)()> counts = {
        {66, Entries<kxEditBuildingTrigger>},  {76, Entries<kxEditDamageTrigger>},
        {77, Entries<kxEditRemoveEntity>},     {78, Entries<kxEditRespawnEntity>},
        {79, Entries<kxEditHideEntity>},       {21, Entries<kxEditCreateCameraTrigger>},
        {38, Entries<kxEditScriptLink>},       {80, Entries<kxEditScriptSync>},
        {59, Entries<kxEditCheckpoint>},       {60, Entries<kxEditFinish>},
        {17, Entries<kxEditCreateCarTrigger>}, {44, Entries<kxEditCreateCharacter>},
        {64, Entries<kxEditCreateChopper>},    {67, Entries<kxEditCreateShip>},
        {68, Entries<kxEditCreateAirplane>},   {69, Entries<kxEditCreateAI>},
        {65, Entries<kxEditCreateChopperAI>},
    };
    return counts;
}

Ids TargetsOf(EditNode& node) {
    // The cast is to a reference, so a handler that is not a kxTrigger throws std::bad_cast and
    // fails the test instead of giving an empty list.
    return dynamic_cast<kxTrigger&>(*node.GetHandler()).targets;
}

// Built on the first call and shared by the tests. Row order matters: the round trip links the
// nodes into a chain in this order and later expects the game to hold the same chain. An empty
// `stored` entry means that the links of that kind are read through TargetsOf, which only suits
// Normal.
const std::vector<ClassCase>& Classes() {
    static const std::vector<ClassCase> cases = {
        {66,
         "kxEditBuildingTrigger",
         "kxBuildingTrigger",
         u"Building Trigger",
         false,
         true,
         false,
         false,
         {u""},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {76,
         "kxEditDamageTrigger",
         "kxDamageTrigger",
         u"Damage trigger",
         false,
         false,
         false,
         false,
         {u"Refer killer = False"},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {77,
         "kxEditRemoveEntity",
         "kxRemoveEntity",
         u"Remove entity",
         false,
         false,
         false,
         false,
         {u""},
         COMMAND_SELECTED,
         {L, L, L, N},
         {nullptr, [](EditNode& n) { return As<kxEditRemoveEntity>(n).Caches; },
          [](EditNode& n) { return As<kxEditRemoveEntity>(n).Sources; }}},
        {78,
         "kxEditRespawnEntity",
         "kxRespawnEntity",
         u"Respawn entity",
         false,
         false,
         false,
         false,
         {u""},
         COMMAND_SELECTED,
         {L, L, L, N},
         {nullptr, [](EditNode& n) { return As<kxEditRespawnEntity>(n).Placements; },
          [](EditNode& n) { return As<kxEditRespawnEntity>(n).Sources; }}},
        {79,
         "kxEditHideEntity",
         "kxHideEntity",
         u"Hide entity",
         false,
         false,
         false,
         false,
         {u"Hide = 1"},
         COMMAND_SELECTED,
         {L, N, L, N},
         {nullptr, nullptr, [](EditNode& n) { return As<kxEditHideEntity>(n).Sources; }}},
        {21,
         "kxEditCreateCameraTrigger",
         "kxCreateCamera",
         u"Create Camera",
         false,
         true,
         false,
         false,
         {u"Mode: 13"},
         COMMAND_SELECTED,
         {L, N, F, N},
         {nullptr, nullptr, [](EditNode& n) { return IdsOf(As<kxEditCreateCameraTrigger>(n).TargetLink); }}},
        {38,
         "kxEditScriptLink",
         "kxScriptLink",
         u"Script Link",
         false,
         false,
         false,
         true,
         {u""},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {80,
         "kxEditScriptSync",
         "kxScriptSync",
         u"Time Trigger",
         false,
         false,
         false,
         false,
         {u"Time: 0.00"},
         TRIGGER_SELECTED,
         {L, N, N, N},
         {}},
        {59,
         "kxEditCheckpoint",
         "kxCheckpoint",
         u"Checkpoint",
         false,
         true,
         false,
         true,
         {u"AlwaysRender = False"},
         COMMAND_SELECTED,
         {L, N, N, L},
         {nullptr, nullptr, nullptr, [](EditNode& n) { return As<kxEditCheckpoint>(n).alternateTargets; }}},
        {60,
         "kxEditFinish",
         "kxFinish",
         u"Finish",
         false,
         false,
         false,
         true,
         {u"", u""},
         COMMAND_SELECTED,
         {L, L, L, L},
         {nullptr, [](EditNode& n) { return As<kxEditFinish>(n).lapLinks; },
          [](EditNode& n) { return As<kxEditFinish>(n).racerLinks; },
          [](EditNode& n) { return As<kxEditFinish>(n).alternateTargets; }}},
        {17,
         "kxEditCreateCarTrigger",
         "kxCreateCar",
         u"Create Car",
         false,
         true,
         true,
         false,
         {u"Type: "},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {44,
         "kxEditCreateCharacter",
         "kxCreateCharacter",
         u"Create Character",
         true,
         true,
         false,
         true,
         {u""},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {64,
         "kxEditCreateChopper",
         "kxCreateChopper",
         u"Create Chopper",
         true,
         true,
         false,
         true,
         {u""},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {67,
         "kxEditCreateShip",
         "kxCreateShip",
         u"Create Ship",
         true,
         true,
         false,
         true,
         {u""},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {68,
         "kxEditCreateAirplane",
         "kxCreateAirplane",
         u"Create Airplane",
         true,
         true,
         false,
         true,
         {u""},
         COMMAND_SELECTED,
         {L, N, N, N},
         {}},
        {69,
         "kxEditCreateAI",
         "kxCreateAI",
         u"Create AI",
         false,
         true,
         false,
         false,
         {u""},
         COMMAND_SELECTED,
         {L, L, L, N},
         {nullptr, [](EditNode& n) { return As<kxEditCreateAI>(n).candidates; },
          [](EditNode& n) { return As<kxEditCreateAI>(n).vehicles; }}},
        {65,
         "kxEditCreateChopperAI",
         "kxCreateChopperAI",
         u"Create Chopper AI",
         false,
         true,
         false,
         false,
         {u""},
         COMMAND_SELECTED,
         {L, L, L, N},
         {nullptr, [](EditNode& n) { return As<kxEditCreateChopperAI>(n).candidates; },
          [](EditNode& n) { return As<kxEditCreateChopperAI>(n).vehicles; }}},
    };
    return cases;
}

// Takes each row through four stages: identity and handlers, the look of a new node, linking and
// unlinking on every kind, and cloning. The link stage leaves the node without links, so the clone
// stage has to make its own link first.
TEST_F(CourseVehicleNodes, ClassesAndTheirLinks) {
    // Keeps the test from passing quietly with a row lost, since everything after this only looks
    // at the rows it finds.
    ASSERT_EQ(Classes().size(), 17u);
    for (const ClassCase& c : Classes()) {
        SCOPED_TRACE(c.editorName);
        EditNode* node = Place(c.tool);
        MessageHandler* handler = node->GetHandler();
        ASSERT_NE(handler, nullptr);
        // Name and id disagree on purpose: the handler gives the editor's name but carries the id
        // of the runtime class. IsA goes by ids, so it accepts the runtime name and refuses the
        // editor's name.
        EXPECT_EQ(handler->GetClassName(), WidenString(c.editorName));
        EXPECT_EQ(handler->GetClassID(), HashName(c.runtimeName));
        EXPECT_EQ(PaletteAt(c.tool).tool->classId, HashName(c.runtimeName));
        EXPECT_EQ(node->caption, c.title);
        EXPECT_TRUE(handler->IsA(HashName(c.runtimeName)));
        EXPECT_TRUE(handler->IsA(kxTriggerName.id));
        EXPECT_EQ(handler->IsA(HashName("kxCreateEntityBase")), c.entityBase);
        EXPECT_FALSE(handler->IsA(HashName(c.editorName)));
        // The script sync node is captioned "Time Trigger", but its class is kxScriptSync and not
        // a kind of kxTimeTrigger.
        EXPECT_FALSE(handler->IsA(HashName("kxTimeTrigger")));
        EXPECT_EQ(handler->HasHandler(kxTriggerSendOrientationName.id), c.placement);
        // The placement and the drawing before kxSerializeLoad and kxGetNodeMessage, once per class.
        Place(c.tool);
        // Two handlers are common to the types and the rest follow from the row: the car has 2 + 1
        // + 1 = 4, the camera 2 + 1 + 0 = 3 and the damage trigger 2. A second node has just been
        // placed, so registering per node instead of per class would raise the count.
        EXPECT_EQ(HandlerCounts().at(c.tool)(), 2u + (c.placement ? 1u : 0u) + (c.render ? 1u : 0u));
        EXPECT_TRUE(handler->HasHandler(kxGetNodeMessageName.id));
        EXPECT_TRUE(handler->HasHandler(kxSerializeLoadName.id));
        // The editor's own handlers come first; kxTriggerRender reaches the runtime class otherwise.
        kxGetNodeMessage ask;
        // The message carries its answer back in `node`. It has to be the very node that owns the
        // handler, as this is how code holding only a handler gets to its editor node.
        EXPECT_EQ(handler->HandleMessage(kxGetNodeMessageName.id, &ask, sizeof ask, 0), 1u);
        EXPECT_EQ(ask.node, node);
        if (c.render) {
            EXPECT_TRUE(handler->HasHandler(kxTriggerRenderName.id));
        }
        EXPECT_EQ(node->freeLinks, c.freeLinks ? 1 : 0);
        // An ASSERT because the loop below indexes the node's lines by the row's count; a node
        // with fewer lines has to stop the test here.
        ASSERT_EQ(node->captionLines.count, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(node->captionLines.data[i], c.lines[i]) << i;
        }
        EXPECT_EQ(node->brushColours[0], c.selectedBrush);
        // A copy has no scene id and the source's targets.
        EditNode* a = Place(7);
        EditNode* b = Place(7);
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            SCOPED_TRACE(kind);
            const Kind k = c.kinds[kind];
            EXPECT_EQ(node->HasLinkKind(kind), k != Kind::NONE);
            if (k == Kind::NONE) {
                EXPECT_FALSE(document.Link(*node, *a, kind));
                continue;
            }
            // Reads the storage afresh on each call, so the same expression can be checked after
            // every link and unlink. Rows without an accessor for the kind fall back to the
            // trigger's targets.
            auto stored = [&] { return c.stored[kind] ? c.stored[kind](*node) : TargetsOf(*node); };
            EXPECT_TRUE(document.Link(*node, *a, kind));
            EXPECT_EQ(stored(), Ids{a->NodeId()});
            // A list goes through {a}, {a, b}, {b} and empty. Removing the first entry while the
            // second stays shows that Unlink looks for the given node and does not simply drop the
            // last link or clear the list.
            if (k == Kind::LIST) {
                EXPECT_TRUE(document.Link(*node, *b, kind));
                EXPECT_EQ(stored(), (Ids{a->NodeId(), b->NodeId()}));
                document.Unlink(*node, *a, kind);
                EXPECT_EQ(stored(), Ids{b->NodeId()});
                document.Unlink(*node, *b, kind);
            } else {
                // With the field taken, the kind is no longer offered and linking `b` is refused
                // rather than replacing `a`. Only after unlinking `a` is the kind offered again.
                EXPECT_FALSE(node->HasLinkKind(kind));
                EXPECT_FALSE(document.Link(*node, *b, kind));
                document.Unlink(*node, *a, kind);
                EXPECT_TRUE(node->HasLinkKind(kind));
            }
            // Both branches have to end without links, or what one kind left behind would disturb
            // the checks of the next.
            EXPECT_TRUE(stored().empty());
        }
        // The loop above removed its links, so one Normal link is made again for the clone to
        // copy. The clone keeps that target, but its own id is 0 because it has not been placed in
        // a document.
        ASSERT_TRUE(document.Link(*node, *a, LINK_NORMAL));
        std::unique_ptr<EditNode> clone(node->CloneWithTool());
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->GetHandler()->id, 0u);
        EXPECT_EQ(TargetsOf(*clone), Ids{a->NodeId()});
        EXPECT_EQ(clone->GetHandler()->GetClassName(), WidenString(c.editorName));
        clone.reset();
    }
}

// ---- Placements

bool SameBits(const void* a, const void* b, std::size_t size) {
    // Compares bytes, which is stricter than comparing floats: 0.0f and -0.0f differ here. For the
    // camera's conjugated rotation this matters, since negating the zero x and z of the placement
    // gives -0.0f, and the stored value must hold those same bits.
    return std::memcmp(a, b, size) == 0;
}

// One placement sent to one node type. The accessors return pointers into the node, so they can be
// read after the message has been handled.
struct PlacementCase {
    const char* name;
    int tool;
    // For the camera, 0 writes the start pose and 1 the end pose. The checkpoint and the ship have
    // a single pose and must take the placement even with 1.
    std::uint8_t insertHeld;
    // The position and rotation the placement is expected in, or null for a node that ignores it.
    std::function<Vec3*(EditNode&)> position;
    std::function<Quat*(EditNode&)> rotation;
    // The camera stores the conjugate of the rotation it is sent, with x, y and z negated and w
    // kept. The other types store it unchanged.
    bool conjugated;
};

TEST_F(CourseVehicleNodes, PlacementsFromTheGame) {
    // The rotation is a 45 degree turn about y: its y is the sine and its w the cosine of 22.5
    // degrees. A turn other than identity is needed, since only then do the stored and the
    // conjugated form differ in value.
    kxTriggerSendOrientation placement;
    placement.position = Vec3{12.5f, -3.0f, 400.0f};
    placement.rotation = Quat{0.0f, 0.38268343f, 0.0f, 0.92387953f};
    placement.fov = 1.1f;
    const std::vector<PlacementCase> cases = {
        {"camera start", 21, 0, [](EditNode& n) { return &As<kxEditCreateCameraTrigger>(n).StartPosition; },
         [](EditNode& n) { return &As<kxEditCreateCameraTrigger>(n).StartRotation; }, true},
        {"camera end", 21, 1, [](EditNode& n) { return &As<kxEditCreateCameraTrigger>(n).EndPosition; },
         [](EditNode& n) { return &As<kxEditCreateCameraTrigger>(n).EndRotation; }, true},
        {"checkpoint", 59, 1, [](EditNode& n) { return &As<kxEditCheckpoint>(n).position; },
         [](EditNode& n) { return &As<kxEditCheckpoint>(n).rotation; }, false},
        {"car", 17, 0, [](EditNode& n) { return &As<kxEditCreateCarTrigger>(n).Position; },
         [](EditNode& n) { return &As<kxEditCreateCarTrigger>(n).Rotation; }, false},
        {"character", 44, 0, [](EditNode& n) { return &As<kxEditCreateCharacter>(n).spawnData.position; },
         [](EditNode& n) { return &As<kxEditCreateCharacter>(n).spawnData.rotation; }, false},
        {"chopper", 64, 0, [](EditNode& n) { return &As<kxEditCreateChopper>(n).spawnData.position; },
         [](EditNode& n) { return &As<kxEditCreateChopper>(n).spawnData.rotation; }, false},
        {"airplane", 68, 0, [](EditNode& n) { return &As<kxEditCreateAirplane>(n).spawnData.position; },
         [](EditNode& n) { return &As<kxEditCreateAirplane>(n).spawnData.rotation; }, false},
        {"ship", 67, 1, [](EditNode& n) { return &As<kxEditCreateShip>(n).spawnData.position; },
         [](EditNode& n) { return &As<kxEditCreateShip>(n).spawnData.rotation; }, false},
        {"building trigger", 66, 0, nullptr, nullptr, false},
        {"AI", 69, 0, nullptr, nullptr, false},
        {"chopper AI", 65, 1, nullptr, nullptr, false},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditNode* node = Place(c.tool);
        // A save leaves out nodes that are not part of the mission. Without this link the file
        // would not hold the node, and comparing saves could not show whether the message changed
        // it.
        ASSERT_TRUE(document.Link(*document.rootNode, *node, LINK_NORMAL));
        MessageHandler* handler = node->GetHandler();
        // The saved text serves as a snapshot of the node's saved fields, so "nothing changed" can
        // be tested without naming each field.
        ASSERT_TRUE(Save(document, "Before.kxScript"));
        const std::string before = folder.Read("Before.kxScript");
        // A copy per case, so that insertHeld set for one row does not carry over into the next.
        kxTriggerSendOrientation sent = placement;
        sent.insertHeld = c.insertHeld;
        // A short payload does nothing.
        EXPECT_EQ(handler->HandleMessage(kxTriggerSendOrientationName.id, &sent, 20, 0), 1u);
        ASSERT_TRUE(Save(document, "Short.kxScript"));
        EXPECT_EQ(folder.Read("Short.kxScript"), before);
        EXPECT_EQ(handler->HandleMessage(kxTriggerSendOrientationName.id, &sent, sizeof sent, 0), 1u);
        // These nodes do handle the message, as its result of 1 shows, but they have no pose to
        // store, so the mission must come out identical even after a full payload.
        if (!c.position) {
            ASSERT_TRUE(Save(document, "After.kxScript"));
            EXPECT_EQ(folder.Read("After.kxScript"), before);
            continue;
        }
        EXPECT_TRUE(SameBits(c.position(*node), &placement.position, sizeof(Vec3)));
        // The camera's expected value is built with unary minus so that zero components turn into
        // -0.0f, which the byte comparison below requires.
        const Quat expected = c.conjugated ? Quat{-placement.rotation.x, -placement.rotation.y,
                                                  -placement.rotation.z, placement.rotation.w}
                                           : placement.rotation;
        EXPECT_TRUE(SameBits(c.rotation(*node), &expected, sizeof(Quat)));
    }
    // The camera's other pose stays where it was.
    auto& camera = As<kxEditCreateCameraTrigger>(*Place(21));
    // Only the end pose is sent to a fresh camera. Its start must still show the defaults,
    // position 0 and the identity rotation with w = 1, so a handler that wrote both poses would be
    // caught.
    kxTriggerSendOrientation end = placement;
    end.insertHeld = 1;
    camera.GetHandler()->HandleMessage(kxTriggerSendOrientationName.id, &end, sizeof end, 0);
    EXPECT_EQ(camera.StartPosition.z, 0.0f);
    EXPECT_EQ(camera.StartRotation.w, 1.0f);
    EXPECT_EQ(camera.captionLines.data[0], u"Mode: 13");
}

// ---- Dialogs

ui::Step Titled(const char16_t* title) {
    // Makes a step that runs later, while the dialog is open. Only the pointer is captured, so the
    // title has to outlive this call; the string literals used in the cases do.
    return ui::Call([title](HWND dialog) {
        CString text;
        CWnd::FromHandle(dialog)->GetWindowText(text);
        EXPECT_EQ(text, title);
    });
}
// The static text of the dialog's template exists.
ui::Step Labelled(unsigned templateId, const char16_t* label) {
    // Looks in the dialog template and not in the open window. The ASSERT returns from this lambda
    // only: a missing template is recorded as a failure, but the remaining steps still run.
    return ui::Call([templateId, label](HWND) {
        const DialogTemplate* t = FindDialogTemplate(templateId);
        ASSERT_NE(t, nullptr);
        // The text has to match exactly, so a case must give the label as the template spells it,
        // "Treshold" included.
        EXPECT_TRUE(std::any_of(t->controls.begin(), t->controls.end(), [&](const DialogControl& c) {
            return WString(c.text) == label;
        })) << NarrowString(label).get();
    });
}
std::vector<CString> ComboRows(HWND dialog, int id) {
    // The cast is not checked, so `id` must belong to a combo box.
    auto* box = static_cast<CComboBox*>(CWnd::FromHandle(ui::Control(dialog, id)));
    std::vector<CString> rows;
    for (int row = 0; row < box->GetCount(); ++row) {
        CString text;
        box->GetLBText(row, text);
        rows.push_back(text);
    }
    return rows;
}
// Checks the list in display order together with the selected row. A selection of -1 means that
// the node's car type matches no row. The rows are captured by value because the step runs after
// this function has returned.
ui::Step ShowsCar(std::vector<CString> rows, int selected) {
    return ui::Call([rows, selected](HWND dialog) {
        EXPECT_EQ(ComboRows(dialog, IDC_CAR_TYPE), rows);
        EXPECT_EQ(static_cast<CComboBox*>(CWnd::FromHandle(ui::Control(dialog, IDC_CAR_TYPE)))->GetCurSel(),
                  selected);
    });
}

// The colour is an integer kept in the bits of a float parameter, so it has to be read with
// bit_cast. A word of 2 is a tiny float near 2.8e-45, and an ordinary conversion to int would give
// 0.
std::int32_t SkinWord(const kxEditCreateCarTrigger& car) {
    return std::bit_cast<std::int32_t>(car.Controls.parameters[0]);
}

TEST_F(CourseVehicleNodes, Dialogs) {
    // Written out of alphabetical order, while the dialog is expected to list them sorted and
    // without extension. The files must exist before a car dialog opens, as its list comes from
    // this folder.
    for (const char* car : {"Zeta.KXC", "Demo.KXC", "Demo2.KXC"}) {
        folder.Write((std::string("Vehicles/") + car).c_str(), "KX2");
    }
    const std::vector<CString> cars = {u"Demo", u"Demo2", u"Zeta"};
    // A row holds the case name, the palette tool, an optional change to the node, the dialog
    // steps, the answers to message boxes, whether the settings count as accepted, the caption
    // lines afterwards, and an optional last check. Cancelled dialogs and types without a dialog
    // both expect false.
    RunNodeDialogCases({
        {"camera FOV 60 is pi/3 and shows again",
         Tool(21),
         nullptr,
         {Titled(u"Create Camera"), Shows(IDC_CAMERA_START_FOV, u"75"), Shows(IDC_CAMERA_MODE, u"13"),
          Shows(IDC_CAMERA_POS_BLEND, u"5"), ui::SetText(IDC_CAMERA_START_FOV, u"60"),
          ui::SetText(IDC_CAMERA_MODE, u"9"), ui::SetText(IDC_CAMERA_ROT_BLEND, u"4"),
          ui::Tick(IDC_CAMERA_SMOOTH_START + 1, true), ui::Tick(IDC_CAMERA_SMOOTH_END + 2, true),
          ui::Click(IDOK)},
         {},
         true,
         {u"Mode: 9"},
         [](EditNode& n) {
             auto& c = As<kxEditCreateCameraTrigger>(n);
             // The box takes degrees and the node keeps radians: 60 becomes about 1.0472. The
             // untouched end FOV stays at 1.3089969, which is the 75 degrees shown at the start.
             EXPECT_EQ(c.StartFov, 60.0f * PI / 180.0f);
             EXPECT_EQ(c.EndFov, 1.3089969f);
             EXPECT_EQ(c.RotationBlend, 4.0f);
             // The boxes of one group have consecutive control ids, so ticking the base id + 1
             // sets index 1. Index 0 is checked below to show that its neighbour was left alone.
             EXPECT_EQ(c.SmoothStart[1], 1u);
             EXPECT_EQ(c.SmoothEnd[2], 1u);
             EXPECT_EQ(c.SmoothStart[0], 0u);
             // The steps have to be scripted before Settings is called, because Settings does not
             // return until the dialog closes. Opening it again checks the way back, from radians
             // to "60", and cancelling makes Settings return false.
             ui::ScriptModal({Shows(IDC_CAMERA_START_FOV, u"60"),
                              ShowsChecked(IDC_CAMERA_SMOOTH_START + 1, 1), ui::Click(IDCANCEL)});
             EXPECT_FALSE(c.Settings(nullptr));
         }},
        {"camera cancelled",
         Tool(21),
         nullptr,
         {ui::SetText(IDC_CAMERA_END_FOV, u"30"), ui::Click(IDC_CAMERA_VISIBILITY), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Mode: 13"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditCreateCameraTrigger>(n).EndFov, 1.3089969f);
             // The visibility button was clicked before the cancel, and no record may be left on
             // the node.
             EXPECT_TRUE(As<kxEditCreateCameraTrigger>(n).Visibility.records.empty());
         }},
        {"car velocity, colour and type",
         Tool(17),
         [](EditNode& n) { As<kxEditCreateCarTrigger>(n).CarType = u"Demo"; },
         {Titled(u"Create Car"), ShowsCar(cars, 0), Shows(IDC_CAR_COLOR, u"1"),
          ui::SetText(IDC_SPAWN_VELOCITY, u"50"), ui::SetText(IDC_CAR_COLOR, u"3"),
          ui::SetText(IDC_SPAWN_HP, u"750"), ui::Tick(IDC_CAR_LIGHTS, true),
          ui::Tick(IDC_CAR_ALLOW_SPOT, true), ui::SetText(IDC_CAR_DRIVER, u"Pilot"),
          ui::SetText(IDC_CAR_BOOST, u"0.5"), ui::Click(IDOK)},
         {},
         true,
         {u"Type: Demo"},
         [](EditNode& n) {
             auto& car = As<kxEditCreateCarTrigger>(n);
             EXPECT_EQ(car.Velocity.x, 0.0f);
             // The dialog has one velocity box, and its value goes to z: 50 gives {0, ?, 50} with
             // x still zero.
             EXPECT_EQ(car.Velocity.z, 50.0f);
             // The box counts colours from 1 and the node from 0, so 3 is stored as 2, and the
             // default word 0 was shown as 1. The second opening below has to show 3 again.
             EXPECT_EQ(SkinWord(car), 2);
             EXPECT_EQ(car.HitPoints, 750.0f);
             EXPECT_EQ(car.LightsOn, 1);
             EXPECT_EQ(car.HornOn, 0);
             EXPECT_EQ(car.AllowSpot, 1);
             EXPECT_EQ(car.DriverName, u"Pilot");
             EXPECT_EQ(car.Boost, 0.5f);
             ui::ScriptModal(
                 {Shows(IDC_SPAWN_VELOCITY, u"50"), Shows(IDC_CAR_COLOR, u"3"), ui::Click(IDCANCEL)});
             EXPECT_FALSE(car.Settings(nullptr));
         }},
        {"car type picked from the list",
         Tool(17),
         [](EditNode& n) { As<kxEditCreateCarTrigger>(n).CarType = u"Dem"; },
         {ShowsCar(cars, -1), Shows(IDC_CAR_TYPE, u"Dem"), ui::Select(IDC_CAR_TYPE, 2), ui::Click(IDOK)},
         {},
         true,
         {u"Type: Zeta"},
         nullptr},
        {"car cancelled",
         Tool(17),
         nullptr,
         {ui::SetText(IDC_SPAWN_VELOCITY, u"9"), ui::SetText(IDC_CAR_COLOR, u"5"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Type: "},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditCreateCarTrigger>(n).Velocity.z, 0.0f);
             // The 5 typed into the colour box was dropped with the dialog, so the word still has
             // its default of 0.
             EXPECT_EQ(SkinWord(As<kxEditCreateCarTrigger>(n)), 0);
         }},
        {"character HP as floats, Velocity empty",
         Tool(44),
         nullptr,
         {Titled(u"Create Character"), Shows(IDC_SPAWN_VELOCITY, u""), Shows(IDC_SPAWN_HP, u"0"),
          ui::SetText(IDC_SPAWN_NAME, u"Walker"), ui::SetText(IDC_SPAWN_HP, u"75"),
          ui::SetText(IDC_SPAWN_MAX_HP, u"100"), ui::SetText(IDC_SPAWN_VELOCITY, u"12"), ui::Click(IDOK)},
         {},
         true,
         {u"Walker"},
         [](EditNode& n) {
             auto& c = As<kxEditCreateCharacter>(n);
             // For a character, value1 holds the HP and value2 the maximum. The 12 typed as
             // velocity is not kept, so the box is expected to be empty when the dialog opens
             // again.
             EXPECT_EQ(c.spawnData.value1, 75.0f);
             EXPECT_EQ(c.spawnData.value2, 100.0f);
             ui::ScriptModal({Shows(IDC_SPAWN_HP, u"75"), Shows(IDC_SPAWN_MAX_HP, u"100"),
                              Shows(IDC_SPAWN_VELOCITY, u""), ui::Click(IDCANCEL)});
             EXPECT_FALSE(c.Settings(nullptr));
         }},
        {"character HP not a number",
         Tool(44),
         nullptr,
         {ui::SetText(IDC_SPAWN_HP, u"lots"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u""},
         [](EditNode& n) {
             // "lots" is refused with a message and the dialog stays open, which is why the case
             // clicks Cancel after OK. The field must not have been touched by the failed attempt.
             EXPECT_EQ(As<kxEditCreateCharacter>(n).spawnData.value1, 0.0f);
             EXPECT_EQ(ui::MessageBoxLog().at(0).text, u"Please enter a number.");
         }},
        {"chopper",
         Tool(64),
         nullptr,
         {Titled(u"Create Chopper"), Shows(IDC_SPAWN_HP, u"100"), ui::SetText(IDC_SPAWN_NAME, u"Hornet"),
          ui::SetText(IDC_SPAWN_MAX_HP, u"250"), ui::Click(IDOK)},
         {},
         true,
         {u"Hornet"},
         [](EditNode& n) {
             // Only the maximum was typed, so hp keeps the 100 that the dialog showed at first.
             EXPECT_EQ(As<kxEditCreateChopper>(n).spawnData.maxHp, 250.0f);
             EXPECT_EQ(As<kxEditCreateChopper>(n).spawnData.hp, 100.0f);
         }},
        {"ship cancelled",
         Tool(67),
         nullptr,
         {Titled(u"Create Chopper"), Shows(IDC_SPAWN_HP, u"0"), ui::SetText(IDC_SPAWN_NAME, u"Tug"),
          ui::Click(IDCANCEL)},
         {},
         false,
         {u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCreateShip>(n).spawnData.type, u""); }},
        {"airplane",
         Tool(68),
         nullptr,
         {Titled(u"Create Chopper"), ui::SetText(IDC_SPAWN_NAME, u"Glider"), ui::SetText(IDC_SPAWN_HP, u"80"),
          ui::Click(IDOK)},
         {},
         true,
         {u"Glider"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCreateAirplane>(n).spawnData.hp, 80.0f); }},
        {"finish's three fields",
         Tool(60),
         nullptr,
         {Titled(u"Finish"), Shows(IDC_FINISH_LAPS, u"1"), Shows(IDC_FINISH_DIRECTION, u"1"),
          Shows(IDC_FINISH_LOOK_AHEAD, u"1"), ui::SetText(IDC_FINISH_LAPS, u"3"),
          ui::SetText(IDC_FINISH_DIRECTION, u"0"), ui::SetText(IDC_FINISH_LOOK_AHEAD, u"2.5"),
          ui::Click(IDOK)},
         {},
         true,
         {u"", u""},
         [](EditNode& n) {
             auto& f = As<kxEditFinish>(n);
             EXPECT_EQ(f.LapCount, 3u);
             EXPECT_EQ(f.trackDirection, 0u);
             EXPECT_EQ(f.aiLookAheadTime, 2.5f);
         }},
        {"finish laps not an integer",
         Tool(60),
         nullptr,
         {ui::SetText(IDC_FINISH_LAPS, u"2.5"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"", u""},
         [](EditNode& n) {
             // Laps are whole numbers: "2.5" is refused and not cut to 2, and the default of 1
             // stays. The look-ahead time in the case before does accept 2.5.
             EXPECT_EQ(As<kxEditFinish>(n).LapCount, 1u);
             EXPECT_EQ(ui::MessageBoxLog().at(0).text, u"Please enter an integer.");
         }},
        {"checkpoint's six fields",
         Tool(59),
         nullptr,
         {Titled(u"Checkpoint"), Shows(IDC_CHECKPOINT_MESH, u"Checkpoint.KXM"),
          Shows(IDC_CHECKPOINT_SOUND, u"Checkpoint.WAV"), Shows(IDC_CHECKPOINT_HUD, u"Checkpoint.KXT"),
          Shows(IDC_CHECKPOINT_SIZE, u"-1"), ui::SetText(IDC_CHECKPOINT_MESH, u"Gate.KXM"),
          ui::SetText(IDC_CHECKPOINT_SOUND, u"Bell.WAV"), ui::SetText(IDC_CHECKPOINT_HUD, u"Arrow.KXT"),
          ui::SetText(IDC_CHECKPOINT_VISUAL, u"Flag.KXT"), ui::Tick(IDC_CHECKPOINT_ALWAYS, true),
          ui::SetText(IDC_CHECKPOINT_SIZE, u"150"), ui::Click(IDOK)},
         {},
         true,
         {u"AlwaysRender = True"},
         [](EditNode& n) {
             auto& c = As<kxEditCheckpoint>(n);
             EXPECT_EQ(c.modelName, u"Gate.KXM");
             EXPECT_EQ(c.soundName, u"Bell.WAV");
             EXPECT_EQ(c.hudTextureName, u"Arrow.KXT");
             EXPECT_EQ(c.visualTextureName, u"Flag.KXT");
             EXPECT_EQ(c.AlwaysRender, 1);
             EXPECT_EQ(c.radius, 150.0f);
             EXPECT_EQ(c.model, nullptr); // not reloaded
         }},
        {"damage trigger's Treshold",
         Tool(76),
         nullptr,
         {Titled(u"Entity Killed Event"), Labelled(IDD_DAMAGE_TRIGGER, u"Treshold"),
          ui::SetText(IDC_DAMAGE_THRESHOLD, u"12.5"), ui::Tick(IDC_REFER_KILLER, true), ui::Click(IDOK)},
         {},
         true,
         {u"Refer killer = True"},
         [](EditNode& n) {
             auto& d = As<kxEditDamageTrigger>(n);
             EXPECT_EQ(d.Threshold, 12.5f);
             EXPECT_EQ(d.ReferKiller, 1u);
             // This flag was not part of the edit and must keep its default when the other two
             // fields are stored.
             EXPECT_EQ(d.CheckAllEntities, 0u);
         }},
        {"script link's check box",
         Tool(38),
         nullptr,
         {Titled(u"Script Link"), ShowsChecked(IDC_CLEAN_OLD_SCRIPT, 1),
          ui::SetText(IDC_SCRIPT_NAME, u"Bonus"), ui::Tick(IDC_CLEAN_OLD_SCRIPT, false), ui::Click(IDOK)},
         {},
         true,
         {u"Bonus"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditScriptLink>(n).cleanOldScript, 0); }},
        {"script link cancelled",
         Tool(38),
         nullptr,
         {ui::SetText(IDC_SCRIPT_NAME, u"Bonus"), ui::Tick(IDC_CLEAN_OLD_SCRIPT, false), ui::Click(IDCANCEL)},
         {},
         false,
         {u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditScriptLink>(n).cleanOldScript, 1); }},
        {"script sync's time",
         Tool(80),
         nullptr,
         {Titled(u"Time Trigger"), Labelled(IDD_SCRIPT_SYNC, u"Time in seconds:"),
          ui::SetText(IDC_TIME, u"2.5"), ui::Click(IDOK)},
         {},
         true,
         {u"Time: 2.50"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditScriptSync>(n).Time, 2.5f); }},
        {"building trigger's name",
         Tool(66),
         nullptr,
         {Titled(u"Building trigger"), ui::SetText(IDC_BUILDING_NAME, u"Tower"), ui::Click(IDOK)},
         {},
         true,
         {u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditBuildingTrigger>(n).Name, u"Tower"); }},
        {"chopper AI's check boxes",
         Tool(65),
         nullptr,
         {Titled(u"Create Chopper AI"), ShowsChecked(IDC_CHOPPER_AI_CANNON, 1),
          ShowsChecked(IDC_CHOPPER_AI_MOVE, 0), Shows(IDC_CHOPPER_AI_VELOCITY, u"1e+07"),
          ui::Tick(IDC_CHOPPER_AI_ROCKETS, false), ui::Tick(IDC_CHOPPER_AI_MOVE, true),
          ui::Tick(IDC_CHOPPER_AI_CONSTRAIN_XZ + 4, true), ui::SetText(IDC_CHOPPER_AI_THROTTLE, u"0.5"),
          ui::Click(IDOK)},
         {},
         true,
         {u""},
         [](EditNode& n) {
             const ChopperAISettings& s = As<kxEditCreateChopperAI>(n).settings;
             // Starts from the defaults and changes two flags, one constraint and the throttle.
             // The cannon flag, ticked by default, must survive the OK.
             EXPECT_EQ(s.rockets, 0);
             EXPECT_EQ(s.cannon, 1);
             EXPECT_EQ(s.move, 1);
             // The box at the base id + 4 belongs to constrainUpDown, while the base id itself
             // belongs to constrainRotateXZ, which stays 0. Reordering these control ids would tie
             // boxes to the wrong fields.
             EXPECT_EQ(s.constrainUpDown, 1);
             EXPECT_EQ(s.constrainRotateXZ, 0);
             EXPECT_EQ(s.throttle, 0.5f);
         }},
        {"AI dialog edits nothing",
         Tool(69),
         nullptr,
         {Titled(u"Create AI"), Shows(IDC_CHOPPER_AI_THROTTLE, u""),
          ui::SetText(IDC_CHOPPER_AI_THROTTLE, u"3"), ui::Click(IDOK)},
         {},
         true,
         {u""},
         nullptr},
        {"respawn has no dialog",
         Tool(78),
         nullptr,
         {},
         {},
         false,
         {u""},
         [](EditNode&) { EXPECT_TRUE(ui::MessageBoxLog().empty()); }},
        {"remove has no dialog",
         Tool(77),
         nullptr,
         {},
         {},
         false,
         {u""},
         [](EditNode&) { EXPECT_TRUE(ui::MessageBoxLog().empty()); }},
        {"hide has no dialog",
         Tool(79),
         nullptr,
         {},
         {},
         false,
         {u"Hide = 1"},
         [](EditNode&) { EXPECT_TRUE(ui::MessageBoxLog().empty()); }},
    });
}

TEST_F(CourseVehicleNodes, AnUntouchedOkChangesNoBit) {
    // Values that do not show exactly at six digits.
    const std::map<int, std::function<void(EditNode&)>> odd = {
        {21,
         [](EditNode& n) {
             auto& c = As<kxEditCreateCameraTrigger>(n);
             // About 70.735525 degrees, which six digits show as 70.7355. Reading that text back
             // would give a slightly different float, so such a field keeps its bits only if the
             // dialog leaves unedited values alone.
             c.StartFov = 1.2345678f;
             c.PositionBlend = 0.123456789f;
         }},
        {17,
         [](EditNode& n) {
             auto& c = As<kxEditCreateCarTrigger>(n);
             // The velocity box stands for z only. The non-zero x and y are here because they
             // would be lost if the whole vector were rebuilt from the box.
             c.Velocity = Vec3{1.0f, 2.0f, 3.3333333f};
             c.Controls.parameters[0] = std::bit_cast<float>(-7);
             c.Priority = 0.7777777f;
         }},
        {76, [](EditNode& n) { As<kxEditDamageTrigger>(n).ReferKiller = 7; }},
        {59, [](EditNode& n) { As<kxEditCheckpoint>(n).radius = 33.333333f; }},
        {60, [](EditNode& n) { As<kxEditFinish>(n).aiLookAheadTime = 0.1f; }},
        {44, [](EditNode& n) { As<kxEditCreateCharacter>(n).spawnData.value1 = 1.0f / 3.0f; }},
        {65, [](EditNode& n) { As<kxEditCreateChopperAI>(n).settings.cannon = 5; }},
        {80, [](EditNode& n) { As<kxEditScriptSync>(n).Time = 0.3f; }},
    };
    for (const ClassCase& c : Classes()) {
        SCOPED_TRACE(c.editorName);
        // A document of its own for each class, so that nodes placed for earlier rows play no part
        // in the comparison.
        CRelationalEditorDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        EditNode* node = PaletteAt(c.tool).tool->CreateNew(nullptr);
        doc.PlaceNode(node, 300, 100);
        // Types without an entry are tried with the values they are created with.
        if (odd.count(c.tool) != 0) {
            odd.at(c.tool)(*node);
        }
        ASSERT_TRUE(Save(doc, "Before.kxScript"));
        ui::ScriptModal({ui::Click(IDOK)});
        node->Settings(nullptr);
        // Respawn, remove and hide open no dialog, so the click scripted for them is still pending
        // here. Left in place, it would be there when the next class opens its dialog.
        ui::DropPendingAnswers();
        ASSERT_TRUE(Save(doc, "After.kxScript"));
        EXPECT_EQ(folder.Read("After.kxScript"), folder.Read("Before.kxScript"));
    }
}

// ---- Compute visibility

TEST_F(CourseVehicleNodes, VisibilitySamplesAtTheThresholds) {
    // A 3 s flight along the street, turning and zooming on the way.
    kxCreateCamera shot;
    // At an even rate the flight moves 100 units per 0.1 s step, turns 90 degrees in 2 s, or about
    // 0.079 rad per step, and narrows the FOV from 1.309 to 0.5 in 1.5 s, or about 0.054 per step.
    // The different durations let different thresholds decide at different times.
    shot.StartPosition = Vec3{0.0f, 20.0f, 0.0f};
    shot.EndPosition = Vec3{0.0f, 20.0f, 3000.0f};
    shot.EndRotation = Quat{0.0f, 0.70710677f, 0.0f, 0.70710677f};
    shot.EndFov = 0.5f;
    shot.PositionBlend = 3.0f;
    shot.RotationBlend = 2.0f;
    shot.FovBlend = 1.5f;
    shot.SmoothStart[0] = 1;
    const std::vector<kxCreateCamera::Pose> samples = VisibilitySamplePoses(shot);

    // The same walk, written out.
    std::vector<int> expected;
    // The walk starts from the origin, the identity rotation and an FOV of 0. Step 0 therefore
    // gets sampled: its FOV of about 1.309 is more than 0.1 away from 0.
    Vec3 lastPosition;
    Quat lastRotation{0.0f, 0.0f, 0.0f, 1.0f};
    float lastFov = 0.0f;
    // Time is computed as step * 0.1f and not summed up, so rounding errors do not pile up. The
    // loop has no bound of its own and relies on this shot reaching a complete pose.
    for (int step = 0;; ++step) {
        const kxCreateCamera::Pose pose = shot.PoseAt(static_cast<float>(step) * 0.1f);
        const float dx = pose.position.x - lastPosition.x, dy = pose.position.y - lastPosition.y,
                    dz = pose.position.z - lastPosition.z;
        // The absolute value is needed because a quaternion and its negative are the same
        // rotation; without it a change of sign would look like a large turn.
        const float dot = std::fabs(pose.rotation.x * lastRotation.x + pose.rotation.y * lastRotation.y +
                                    pose.rotation.z * lastRotation.z + pose.rotation.w * lastRotation.w);
        // Rounding can push the dot product of two unit quaternions slightly above 1, where acos
        // gives NaN. A NaN angle would fail the comparison below, so the value is capped first.
        const float angle = 2.0f * std::acos(std::min(dot, 1.0f));
        // Any one threshold is enough, and all are strict. Differences are taken from the last
        // sample and not from the last step, so slow changes add up: at an even 0.054 per step the
        // FOV passes 0.1 on the second step after a sample. The complete pose is taken however
        // little has changed.
        if (pose.complete || std::sqrt(dx * dx + dy * dy + dz * dz) > 250.0f || angle > 0.25f ||
            std::fabs(pose.fov - lastFov) > 0.1f) {
            expected.push_back(step);
            lastPosition = pose.position;
            lastRotation = pose.rotation;
            lastFov = pose.fov;
        }
        // Checked after the sampling, so that the final pose is part of the list before the walk
        // ends.
        if (pose.complete) {
            break;
        }
    }
    // The loop below indexes both lists together, so a difference in length has to stop the test.
    ASSERT_EQ(samples.size(), expected.size());
    EXPECT_GT(samples.size(), 5u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The pose is computed again from the step number. Exact equality holds only if
        // VisibilitySamplePoses evaluates the flight at the same float times, so a change in how
        // it counts time will show here.
        const kxCreateCamera::Pose pose = shot.PoseAt(static_cast<float>(expected[i]) * 0.1f);
        EXPECT_EQ(samples[i].position.z, pose.position.z) << i;
        EXPECT_EQ(samples[i].fov, pose.fov) << i;
    }
    // The walk ends at the first complete step: 3 s.
    EXPECT_EQ(expected.back(), 30);
    EXPECT_TRUE(samples.back().complete);
    EXPECT_EQ(samples.front().position.z, 0.0f); // the first step, FOV 75 degrees from 0

    // A flight that never completes is cut after an hour.
    kxCreateCamera endless;
    // NaN fails every ordered comparison, so elapsed time cannot be found to have reached this
    // blend. The call below has to come back on its own cut-off, still with samples.
    endless.PositionBlend = std::nanf("");
    EXPECT_FALSE(VisibilitySamplePoses(endless).empty());
}

// ---- Round trip

TEST_F(CourseVehicleNodes, SavedOpenedSavedAndReadByTheGame) {
    // Nodes are kept by palette number so that the links and edits below can name them as the
    // table does.
    std::map<int, EditNode*> nodes;
    // Each node hangs on the one before it, starting from the root. This puts the whole table into
    // the mission, so no node is left out of the save, and the same chain is checked after the
    // game has read it.
    GraphNode* previous = document.rootNode;
    for (const ClassCase& c : Classes()) {
        EditNode* node = Place(c.tool);
        nodes[c.tool] = node;
        ASSERT_TRUE(document.Link(*previous, *node, LINK_NORMAL)) << c.editorName;
        previous = node;
    }
    // The ASSERT leaves only the lambda: a refused link is recorded with its two palette numbers,
    // and the test goes on.
    auto link = [&](int from, int to, std::uint32_t kind) {
        ASSERT_TRUE(document.Link(*nodes.at(from), *nodes.at(to), kind)) << from << " " << to;
    };
    // These links fill the storage of the kinds other than Normal. The expectations at the end of
    // the test name the field for each, for example the finish's Target link in racerLinks and its
    // Subject link in lapLinks, so a link added here needs its check there.
    link(21, 17, LINK_TARGET);
    link(78, 44, LINK_TARGET);
    link(78, 59, LINK_SUBJECT);
    link(77, 64, LINK_TARGET);
    link(77, 66, LINK_SUBJECT);
    link(79, 67, LINK_TARGET);
    link(59, 60, LINK_ALTERNATE);
    link(60, 17, LINK_TARGET);
    link(60, 59, LINK_SUBJECT);
    link(60, 80, LINK_ALTERNATE);
    link(69, 68, LINK_TARGET);
    link(69, 17, LINK_SUBJECT);
    link(65, 64, LINK_TARGET);
    link(65, 44, LINK_SUBJECT);
    auto& camera = As<kxEditCreateCameraTrigger>(*nodes[21]);
    // The values set from here on differ from those of a new node, such as mode 9 instead of 13 or
    // Hide 0 instead of 1. A field that is not saved or not read would fall back to its default
    // and be noticed.
    camera.Mode = 9;
    camera.EndPosition = Vec3{1.0f, 2.0f, 3.0f};
    camera.SmoothEnd[1] = 1;
    As<kxEditBuildingTrigger>(*nodes[66]).Name = u"Tower";
    As<kxEditDamageTrigger>(*nodes[76]).Threshold = 12.5f;
    As<kxEditHideEntity>(*nodes[79]).Hide = 0;
    As<kxEditScriptLink>(*nodes[38]).scriptName = u"Bonus";
    As<kxEditScriptLink>(*nodes[38]).cleanOldScript = 0;
    As<kxEditScriptSync>(*nodes[80]).Time = 4.5f;
    auto& checkpoint = As<kxEditCheckpoint>(*nodes[59]);
    checkpoint.position = Vec3{10.0f, 0.0f, 200.0f};
    checkpoint.radius = 80.0f;
    checkpoint.visualTextureName = u"Flag.KXT";
    As<kxEditFinish>(*nodes[60]).LapCount = 2;
    As<kxEditFinish>(*nodes[60]).aiLookAheadTime = 1.5f;
    auto& car = As<kxEditCreateCarTrigger>(*nodes[17]);
    car.CarType = u"Demo";
    car.Velocity = Vec3{0.0f, 0.0f, 50.0f};
    // Stored through bit_cast so that the integer's bits go into the file; assigning 2 would store
    // the float 2.0f.
    car.Controls.parameters[0] = std::bit_cast<float>(2);
    car.AllowSpot = 1;
    As<kxEditCreateCharacter>(*nodes[44]).spawnData.name = u"Walker";
    As<kxEditCreateCharacter>(*nodes[44]).spawnData.value2 = 100.0f;
    As<kxEditCreateChopper>(*nodes[64]).spawnData.type = u"Hornet";
    As<kxEditCreateShip>(*nodes[67]).spawnData.maxHp = 40.0f;
    As<kxEditCreateAirplane>(*nodes[68]).spawnData.position = Vec3{5.0f, 6.0f, 7.0f};
    As<kxEditCreateChopperAI>(*nodes[65]).settings.constrainLeftRight = 1;
    As<kxEditCreateChopperAI>(*nodes[65]).settings.throttle = 0.5f;
    ASSERT_TRUE(Save(document, "First.kxScript"));
    const std::string first = folder.Read("First.kxScript");
    {
        // The reopened document lives only in this block. It takes nothing from `document` but the
        // file, so what it shows has to come from the saved text.
        CRelationalEditorDoc reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(Path("First.kxScript").c_str()));
        EXPECT_FALSE(reopened.IsIncomplete());
        // The 17 nodes of the table and the root.
        EXPECT_EQ(reopened.nodes.size(), 18u);
        std::map<std::u16string, EditNode*> byTitle;
        for (EditNode* node : reopened.nodes) {
            byTitle[node->caption] = node;
        }
        // Caption lines follow from the loaded fields, so these checks show that opening refreshes
        // them: a time of 4.5 reads "Time: 4.50" and Hide reads 0 instead of the default 1.
        EXPECT_EQ(byTitle.at(u"Create Car")->captionLines.data[0], u"Type: Demo");
        EXPECT_EQ(byTitle.at(u"Create Camera")->captionLines.data[0], u"Mode: 9");
        EXPECT_EQ(byTitle.at(u"Time Trigger")->captionLines.data[0], u"Time: 4.50");
        EXPECT_EQ(byTitle.at(u"Create Chopper")->captionLines.data[0], u"Hornet");
        EXPECT_EQ(byTitle.at(u"Hide entity")->captionLines.data[0], u"Hide = 0");
        EXPECT_EQ(byTitle.at(u"Script Link")->captionLines.data[0], u"Bonus");
        ASSERT_TRUE(Save(reopened, "Second.kxScript"));
    }
    // Saving what was just opened must give the same text, so neither the order of the nodes nor
    // their ids or values may shift on the way through the editor.
    EXPECT_EQ(folder.Read("Second.kxScript"), first);

    // The game's own factories.
    PlainHostSpace scene;
    std::vector<std::uint32_t> roots;
    EXPECT_TRUE(ReadAsTheGame(scene, u"First.kxScript", roots));
    std::map<NameId, MessageHandler*> byClass;
    // Ids with no object give null and are skipped. The range has to cover the ids this mission
    // uses; if the table grows, some may fall beyond it and the count of 18 below will fail.
    for (std::uint32_t id = 3; id < 40; ++id) {
        if (MessageHandler* object = scene.Find(id)) {
            EXPECT_EQ(dynamic_cast<EditNode*>(object), nullptr);
            // Works because the mission has one object of each class. A second one would replace
            // the first here and leave the count short.
            byClass[object->GetClassID()] = object;
        }
    }
    EXPECT_EQ(byClass.size(), 18u);
    // Looks before indexing, since operator[] would insert an empty entry for an unknown class. A
    // missing class gives null here and id 0 below.
    auto get = [&](const char* name) -> MessageHandler* {
        return byClass.count(HashName(name)) != 0 ? byClass[HashName(name)] : nullptr;
    };
    auto id = [&](const char* name) { return get(name) != nullptr ? get(name)->id : 0u; };
    for (const ClassCase& c : Classes()) {
        MessageHandler* object = get(c.runtimeName);
        ASSERT_NE(object, nullptr) << c.runtimeName;
        // The class id is the same as in the editor, but the name is now the runtime's, showing
        // that the game's factory made the object.
        EXPECT_EQ(object->GetClassName(), WidenString(c.runtimeName));
    }
    // The Normal chain in the table's order.
    for (std::size_t i = 0; i + 1 < Classes().size(); ++i) {
        // The last row has no successor and is not looked at. Comparing the whole list also shows
        // that the extra links went to their own fields and did not end up among the Normal
        // targets.
        auto* trigger = dynamic_cast<kxTrigger*>(get(Classes()[i].runtimeName));
        ASSERT_NE(trigger, nullptr);
        EXPECT_EQ(trigger->targets, Ids{id(Classes()[i + 1].runtimeName)}) << Classes()[i].runtimeName;
    }
    auto* shot = dynamic_cast<kxCreateCamera*>(get("kxCreateCamera"));
    EXPECT_EQ(shot->Mode, 9u);
    EXPECT_EQ(shot->EndPosition.y, 2.0f);
    EXPECT_EQ(shot->SmoothEnd[1], 1u);
    // Links are compared by the ids of the objects the game created, so this also shows that the
    // linked car can be found under the id the camera holds.
    EXPECT_EQ(shot->TargetLink, id("kxCreateCar"));
    EXPECT_EQ(dynamic_cast<kxBuildingTrigger*>(get("kxBuildingTrigger"))->Name, u"Tower");
    EXPECT_EQ(dynamic_cast<kxDamageTrigger*>(get("kxDamageTrigger"))->Threshold, 12.5f);
    auto* respawn = dynamic_cast<kxRespawnEntity*>(get("kxRespawnEntity"));
    // Target links arrive in Sources and Subject links in Placements. Swapping the two would still
    // give valid ids, which is why each link leads to a different class.
    EXPECT_EQ(respawn->Sources, Ids{id("kxCreateCharacter")});
    EXPECT_EQ(respawn->Placements, Ids{id("kxCheckpoint")});
    auto* remove = dynamic_cast<kxRemoveEntity*>(get("kxRemoveEntity"));
    EXPECT_EQ(remove->Sources, Ids{id("kxCreateChopper")});
    EXPECT_EQ(remove->Caches, Ids{id("kxBuildingTrigger")});
    auto* hide = dynamic_cast<kxHideEntity*>(get("kxHideEntity"));
    EXPECT_EQ(hide->Sources, Ids{id("kxCreateShip")});
    EXPECT_EQ(hide->Hide, 0);
    auto* scriptLink = dynamic_cast<kxScriptLink*>(get("kxScriptLink"));
    EXPECT_EQ(scriptLink->scriptName, u"Bonus");
    EXPECT_EQ(scriptLink->cleanOldScript, 0);
    EXPECT_EQ(dynamic_cast<kxScriptSync*>(get("kxScriptSync"))->Time, 4.5f);
    auto* gate = dynamic_cast<kxCheckpoint*>(get("kxCheckpoint"));
    EXPECT_EQ(gate->position.z, 200.0f);
    EXPECT_EQ(gate->radius, 80.0f);
    EXPECT_EQ(gate->visualTextureName, u"Flag.KXT");
    EXPECT_EQ(gate->alternateTargets, Ids{id("kxFinish")});
    auto* finish = dynamic_cast<kxFinish*>(get("kxFinish"));
    EXPECT_EQ(finish->LapCount, 2u);
    EXPECT_EQ(finish->aiLookAheadTime, 1.5f);
    // All four lists of the finish are in use at once: racers, laps and alternates here, and the
    // Normal target in the chain check above.
    EXPECT_EQ(finish->racerLinks, Ids{id("kxCreateCar")});
    EXPECT_EQ(finish->lapLinks, Ids{id("kxCheckpoint")});
    EXPECT_EQ(finish->alternateTargets, Ids{id("kxScriptSync")});
    auto* spawnCar = dynamic_cast<kxCreateCar*>(get("kxCreateCar"));
    EXPECT_EQ(spawnCar->CarType, u"Demo");
    EXPECT_EQ(spawnCar->Velocity.z, 50.0f);
    // The colour word has to come through as the same bits. Written as a rounded decimal float, so
    // small a number could be lost.
    EXPECT_EQ(std::bit_cast<std::int32_t>(spawnCar->Controls.parameters[0]), 2);
    EXPECT_EQ(spawnCar->AllowSpot, 1);
    auto* character = dynamic_cast<kxCreateCharacter*>(get("kxCreateCharacter"));
    EXPECT_EQ(character->spawnData.name, u"Walker");
    EXPECT_EQ(character->spawnData.value2, 100.0f);
    EXPECT_EQ(dynamic_cast<kxCreateChopper*>(get("kxCreateChopper"))->spawnData.type, u"Hornet");
    EXPECT_EQ(dynamic_cast<kxCreateShip*>(get("kxCreateShip"))->spawnData.maxHp, 40.0f);
    EXPECT_EQ(dynamic_cast<kxCreateAirplane*>(get("kxCreateAirplane"))->spawnData.position.y, 6.0f);
    auto* ai = dynamic_cast<kxCreateAI*>(get("kxCreateAI"));
    // For both AI types the Target link is the vehicle and the Subject link a candidate. The AI
    // gets the airplane and the car, the chopper AI the chopper and the character.
    EXPECT_EQ(ai->vehicles, Ids{id("kxCreateAirplane")});
    EXPECT_EQ(ai->candidates, Ids{id("kxCreateCar")});
    auto* chopperAI = dynamic_cast<kxCreateChopperAI*>(get("kxCreateChopperAI"));
    ASSERT_NE(chopperAI, nullptr);
    EXPECT_EQ(chopperAI->vehicles, Ids{id("kxCreateChopper")});
    EXPECT_EQ(chopperAI->candidates, Ids{id("kxCreateCharacter")});
    EXPECT_EQ(chopperAI->settings.constrainLeftRight, 1);
    EXPECT_EQ(chopperAI->settings.throttle, 0.5f);
}

} // namespace

namespace {

// Fills nodes with both mission data and state from a running game, then clones them. Settings,
// links and text have to be copied, while the watch list, the spin time, models and the icon have
// to start empty.
TEST_F(CourseVehicleNodes, ClonesCopyTheirSavedFieldsOnly) {
    auto& gate = As<kxEditCheckpoint>(*Place(59));
    gate.radius = 70.0f;
    gate.visualTextureName = u"Flag.KXT";
    // A bare number is enough, since no object with this id is needed: the clone copies link ids
    // without looking them up.
    gate.alternateTargets = {9};
    gate.watchList = {4, 4};
    gate.spinTime = 2.0f;
    std::unique_ptr<EditNode> gateCopy(gate.CloneWithTool());
    auto& copiedGate = As<kxEditCheckpoint>(*gateCopy);
    EXPECT_EQ(copiedGate.radius, 70.0f);
    EXPECT_EQ(copiedGate.visualTextureName, u"Flag.KXT");
    EXPECT_EQ(copiedGate.alternateTargets, Ids{9});
    // The watch list and the spin time were set above, so finding them empty and 0 means that they
    // were left behind and not merely unset.
    EXPECT_TRUE(copiedGate.watchList.empty());
    EXPECT_EQ(copiedGate.spinTime, 0.0f);
    EXPECT_EQ(copiedGate.model, nullptr);

    auto& finish = As<kxEditFinish>(*Place(60));
    finish.LapCount = 4;
    finish.racerLinks = {5};
    finish.entries.resize(2);
    finish.messageText = u"Last lap";
    std::unique_ptr<EditNode> finishCopy(finish.CloneWithTool());
    auto& copiedFinish = As<kxEditFinish>(*finishCopy);
    EXPECT_EQ(copiedFinish.LapCount, 4u);
    EXPECT_EQ(copiedFinish.racerLinks, Ids{5});
    EXPECT_EQ(copiedFinish.entries.size(), 2u);
    EXPECT_EQ(copiedFinish.messageText, u"Last lap");
    EXPECT_EQ(copiedFinish.messageIcon, nullptr);

    // The copy makes its own models: each node frees only its own.
    auto& car = As<kxEditCreateCarTrigger>(*Place(17));
    car.CarType = u"Demo";
    // Puts a heap-allocated model into the node's cache, which then owns it. If the clone copied
    // the pointer, both nodes would delete the same model.
    car.ModelCache.push_back({0, 0, new Model(u"Missing.KXM")});
    std::unique_ptr<EditNode> carCopy(car.CloneWithTool());
    auto& copiedCar = As<kxEditCreateCarTrigger>(*carCopy);
    EXPECT_EQ(copiedCar.CarType, u"Demo");
    EXPECT_TRUE(copiedCar.ModelCache.empty());
    EXPECT_EQ(copiedCar.captionLines.data[0], u"Type: Demo");
}

} // namespace

namespace {

// Two usable car definitions of the fixture: "Triple" with three skins, "Bare" without chassis.
class CarDrawing : public CourseVehicleNodes {
public:
    // The order matters: the device exists before the scope makes it the engine's, and the old
    // definitions are released before the new ones are added. This puts "Triple" at index 0, the
    // number the skin test expects in the cache.
    void SetUp() override {
        CourseVehicleNodes::SetUp();
        video = MakeNullDevice(nullptr);
        scope = std::make_unique<EngineVideoScope>(video.get());
        ReleaseCarDefinitions();
        // "Bare" keeps the mass and the box but gets neither chassis files nor skins, so it is a
        // known type with nothing to draw.
        for (const char16_t* name : {u"Triple", u"Bare"}) {
            auto* definition = new CarDefinition();
            definition->Name = name;
            definition->Id = CarNameId(name);
            definition->Mass = 1000.0f;
            definition->BoxHalfSize = Vec3{1.0f, 1.0f, 2.0f};
            if (WString(name) == u"Triple") {
                definition->ChassisFiles = {u"Vehicles\\Triple\\Chassis.KXM"};
                definition->Skins.resize(3);
                definition->Skins[0].Name = u"Red";
                definition->Skins[1].Name = u"Green";
                definition->Skins[2].Name = u"Blue";
            }
            // Appends by growing the table by one and then filling the new slot. The table takes
            // the raw pointer, and TearDown releases the definitions.
            const std::uint32_t at = CarDefinitions().count;
            CarDefinitions().SetSize(at + 1);
            CarDefinitions().data[at] = definition;
        }
    }
    // Undoes SetUp in reverse. The scope was given the bare device pointer, so it has to go before
    // the device is destroyed.
    void TearDown() override {
        ReleaseCarDefinitions();
        scope.reset();
        video.reset();
        CourseVehicleNodes::TearDown();
    }
    // Draws a car the way the game asks for it, by message. The index and the bit have to name the
    // same pass: index 2 goes with 1 << 2 = 4.
    static void Draw(kxEditCreateCarTrigger& car) {
        kxTriggerRender render;
        render.passIndex = 2;
        render.passBit = 1u << 2;
        car.GetHandler()->HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    }

    // Declared before the scope. Members are destroyed in reverse order, so the scope goes first
    // even if TearDown did not get to reset it.
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> scope;
};

// Uses the size of ModelCache as a count of models made, since drawing on the test device gives
// nothing else to look at.
TEST_F(CarDrawing, SkinsClampedUnknownTypesKeepTheirPickClonesTheirCache) {
    auto& car = As<kxEditCreateCarTrigger>(*Place(17));
    car.CarType = u"Triple";
    // The colour word's skin, and the models made so far: skin 2 is made once, then drawn from the cache.
    const struct {
        // The raw colour word, possibly out of range. With three skins, 7 is drawn as 2 and -1 as
        // 0.
        std::int32_t word;
        std::int32_t skin;
        // The cache size after the draw. It grows 1, 2, 3 and then stays at 3, because the word 2
        // asks for the same skin that 7 was clamped to. The cache therefore goes by the clamped
        // skin and not by the word.
        std::size_t models;
    } skins[] = {{7, 2, 1}, {-1, 0, 2}, {1, 1, 3}, {2, 2, 3}};
    for (const auto& s : skins) {
        SCOPED_TRACE(s.word);
        car.Controls.parameters[0] = std::bit_cast<float>(s.word);
        Draw(car);
        ASSERT_EQ(car.ModelCache.size(), s.models);
        // Looks for the entry anywhere in the cache, so the test does not depend on the order of
        // entries.
        EXPECT_TRUE(std::any_of(car.ModelCache.begin(), car.ModelCache.end(), [&](const auto& entry) {
            return entry.definition == 0 && entry.skin == s.skin && entry.model != nullptr;
        }));
    }
    Draw(car);
    EXPECT_EQ(car.ModelCache.size(), 3u);

    // A definition without chassis draws nothing.
    auto& bare = As<kxEditCreateCarTrigger>(*Place(17));
    bare.CarType = u"Bare";
    Draw(bare);
    EXPECT_TRUE(bare.ModelCache.empty());

    // A type that names no car: one pick, kept over many draws until the type changes.
    auto& unknown = As<kxEditCreateCarTrigger>(*Place(17));
    unknown.CarType = u"Nobody";
    Draw(unknown);
    const std::int32_t pick = unknown.randomDefinition;
    // A negative value means that no definition is picked; from 0 on it is an index into the
    // definitions.
    ASSERT_GE(pick, 0);
    // With two definitions to choose from, a pick repeated on every draw would almost surely
    // change within 32 draws.
    for (int i = 0; i < 32; ++i) {
        Draw(unknown);
        EXPECT_EQ(unknown.randomDefinition, pick);
    }
    // None or one: the pick may be "Bare", which makes no model, and a pick that stays the same
    // cannot add a second.
    EXPECT_LE(unknown.ModelCache.size(), 1u);
    unknown.CarType = u"Somebody";
    // With only two definitions a new pick could equal the old one by chance. Resetting the value
    // to -1 makes a pick for the new name visible either way, and randomType shows which name it
    // was made for.
    unknown.randomDefinition = -1; // what a fresh pick would replace
    Draw(unknown);
    EXPECT_EQ(unknown.randomType, u"Somebody");
    EXPECT_GE(unknown.randomDefinition, 0);

    // A clone starts with no models and makes its own.
    std::unique_ptr<EditNode> copy(car.CloneWithTool());
    auto& clone = As<kxEditCreateCarTrigger>(*copy);
    EXPECT_TRUE(clone.ModelCache.empty());
    Draw(clone);
    // One draw makes one model, for the colour word the clone now has, although the source already
    // holds three.
    ASSERT_EQ(clone.ModelCache.size(), 1u);
    for (const auto& entry : car.ModelCache) {
        // The pointers must differ from every model of the source, since each node frees its own
        // cache.
        EXPECT_NE(entry.model, clone.ModelCache[0].model);
    }
}

} // namespace
