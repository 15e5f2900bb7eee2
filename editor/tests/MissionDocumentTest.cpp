// The mission document: a new mission, files saved and opened again (also by the game), the swapped
// copy, files not read whole, saves that cannot be written, and the test runs.

#include "editor/MissionDocument.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FakeGame.h"
#include "core/tests/FolderFixture.h"
#include "editor/Palette.h"
#include "editor/nodes/EditMission.h"
#include "editor/nodes/Timing.h"
#include "platform/mfc/Testing.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/VolumeTrigger.h"
#include "triggers/tests/DemoData.h"
#include "triggers/tests/FakeTriggerGame.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Runs mission documents against files in a temporary folder, with message boxes answered from a
// queue and recorded in a log. SetUp puts the plain provider in the global list and empties the
// queue and log; TearDown takes the provider out again. Tests save and open through Save and Open,
// then look at the document, the bytes on disk and the last box shown.
class MissionDocument : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The game's trigger classes, which its loader makes from a saved mission.
        RegisterTriggersSubsystem();
        // The program's plain provider, through which the file dialog's full paths are read.
        FileProviders.push_back(&plain);
        // The queue and the log are shared by the whole program, so what an earlier test left
        // there would otherwise answer or be counted in this one.
        ui::DropPendingAnswers();
        ui::ClearMessageBoxLog();
    }
    void TearDown() override {
        // The list holds a pointer to a member of this fixture, so it must go before the fixture
        // does. It is found by address, which works wherever it stands in the list.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &plain));
        FolderFixture::TearDown();
    }
    FolderProvider plain;
    // The file's absolute path, as the file dialog gives it.
    WString Path(const char* name) const { return WidenString((folder.path + "/" + name).c_str()); }
    std::string Bytes(const char* name) const { return folder.Read(name); }
    // Gives an empty string when no box has been shown, so a comparison fails cleanly instead of
    // reading past an empty log.
    CString LastBox() const {
        return ui::MessageBoxLog().empty() ? CString() : ui::MessageBoxLog().back().text;
    }
    // Saves as the framework's Save does, answering the boxes it shows.
    BOOL Save(CRelationalEditorDoc& document, const WString& path, std::vector<int> answers = {IDOK}) {
        // The answers are queued first because the boxes come up inside OnSaveDocument, before it
        // returns.
        ui::AnswerMessageBoxes(std::move(answers));
        const BOOL saved = document.OnSaveDocument(path.c_str());
        // Answers that weren't used are dropped, or they would answer the boxes of a later step.
        ui::DropPendingAnswers();
        return saved;
    }
    // Opens as the template does.
    void Open(CRelationalEditorDoc& document, const WString& path) {
        // A failed ASSERT returns from this helper alone; the calling test carries on with the
        // document as it is.
        ASSERT_TRUE(document.OnOpenDocument(path.c_str()));
        // OnOpenDocument is called directly here, so the path that the framework sets after
        // opening is set by hand. FALSE keeps it out of the recent file list.
        document.SetPathName(path.c_str(), FALSE);
    }
};

RECT RectOf(const EditNode& node) {
    RECT r;
    node.GetRect(r);
    return r;
}

// The mission and a node of each timing type, each linked from the one before.
struct NineTypes {
    // Builds a chain of nine nodes, the mission and eight from the palette, then adds two links
    // that make it more than a chain. The pointers kept here belong to the document's graph and
    // are of use only while it lives. EXPECT is used because ASSERT can't return from a
    // constructor.
    explicit NineTypes(CRelationalEditorDoc& document) {
        BuildPalette();
        EXPECT_TRUE(document.OnNewDocument());
        root = static_cast<kxEditMission*>(document.rootNode);
        root->MapPath = u"Maps\\Demo.KXW";
        root->Teams = {{2, 9, {u"Alpha", u"Bravo"}}};
        root->ForcedCars[1] = {u"Tanker", 3};
        // The order fixes the indices used below: nodes[0] comes from tool 8, nodes[1] from 9,
        // nodes[2] from 15, nodes[4] from 7 and nodes[7] from 12.
        const int tools[] = {8, 9, 15, 16, 7, 10, 11, 12};
        GraphNode* previous = root;
        int x = 300;
        for (int index : tools) {
            EditNode* node = PaletteAt(index).tool->CreateNew(nullptr);
            // The top edge carries the tool's number, so tool 8 lies at 48, which the reopened
            // file is checked for. Steps of 170 leave a gap of 20 after a node 150 wide.
            document.PlaceNode(node, x, 40 + index);
            x += 170;
            EXPECT_TRUE(document.Link(*previous, *node, LINK_NORMAL)) << index;
            nodes.push_back(node);
            previous = node;
        }
        static_cast<kxEditTimeTrigger*>(nodes[0])->Time = 2.5f;
        auto* count = static_cast<kxEditCountTrigger*>(nodes[1]);
        count->Mode = 4;
        count->InitialCount = 3;
        count->MaxCount = 10;
        static_cast<kxEditRandomTrigger*>(nodes[2])->PickCount = 2;
        // With the chain's link to nodes[1] this gives the time trigger two targets, and nodes[4]
        // is now reached along two paths, though it may be written just once.
        nodes[0]->AddLink(nodes[4], LINK_NORMAL); // a second target
        // Saving and opening follow links, so both have to stop at a node they have already met.
        nodes[7]->AddLink(nodes[0], LINK_NORMAL); // a cycle
    }
    kxEditMission* root = nullptr;
    std::vector<EditNode*> nodes;
};

TEST_F(MissionDocument, NewMissionIsOneNode) {
    CRelationalEditorDoc document;
    // Constructing a document already makes its scene the editor's current one, before any mission
    // is created.
    EXPECT_EQ(editorScene, document.scene.get());
    ASSERT_TRUE(document.OnNewDocument());
    ASSERT_EQ(document.nodes.size(), 1u);
    ASSERT_NE(document.rootNode, nullptr);
    EXPECT_EQ(document.rootNode, document.nodes[0]);
    EXPECT_EQ(document.rootNode->nodeKind, NODE_KIND_MISSION);
    const RECT r = RectOf(*document.rootNode);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right, 220);
    EXPECT_EQ(r.bottom, 160);
    // The root list holds node ids, not pointers, and a new mission has the mission node as its
    // single root.
    EXPECT_EQ(document.roots, (std::vector<std::uint32_t>{document.rootNode->NodeId()}));
    EXPECT_EQ(document.rootNode->NodeId(), 3u);
    // Creating the mission node doesn't count as a change by the user.
    EXPECT_FALSE(document.IsModified());

    // The mission node is never deleted.
    ui::AnswerMessageBoxes({IDOK});
    EXPECT_FALSE(document.DeleteNode(document.rootNode));
    EXPECT_EQ(LastBox(), u"Root mission node cannot be deleted");
    EXPECT_EQ(ui::MessageBoxLog().back().caption, u"Error: There must always be a mission node");
    EXPECT_EQ(document.nodes.size(), 1u);
}

// The first document is closed before its file is opened, so the second one can know the graph
// from the file alone. The same graph is then read from the swapped copy and written once more,
// and each route has to end in identical bytes.
TEST_F(MissionDocument, SavedOpenedAndSavedAgainGivesTheSameFiles) {
    {
        CRelationalEditorDoc document;
        NineTypes graph(document);
        EXPECT_TRUE(document.IsModified());
        ASSERT_TRUE(Save(document, Path("First.kxScript")));
        EXPECT_FALSE(document.IsModified());
        ASSERT_EQ(ui::MessageBoxLog().size(), 1u);
        EXPECT_EQ(LastBox(), u"Mission saved");
        EXPECT_EQ(ui::MessageBoxLog().back().caption, u"Ironmile Run");
    }
    const std::string first = Bytes("First.kxScript");
    // The checks below reach up to byte 19: three for the tag, four that aren't compared, then
    // three numbers of four bytes each.
    ASSERT_GT(first.size(), 19u);
    EXPECT_EQ(first.substr(0, 3), "KX2");
    // The low byte comes first. The length of 4 is passed because the literal contains zero bytes,
    // at which a plain conversion to a string would stop.
    EXPECT_EQ(first.substr(7, 4), std::string("\x05\0\0\0", 4));
    // 0x40 is 64, the number the reader reports as dataRevision further down.
    EXPECT_EQ(first.substr(11, 4), std::string("\x40\0\0\0", 4));
    EXPECT_EQ(first.substr(15, 4), std::string("\x01\0\0\0", 4));
    // The swapped copy beside it.
    const std::string swapped = Bytes("First.kxScriptWII");
    EXPECT_EQ(swapped.size(), first.size());
    EXPECT_EQ(swapped.substr(0, 3), "KX2");
    // The same 5 with its high byte first. The three letters of the tag aren't swapped.
    EXPECT_EQ(swapped.substr(7, 4), std::string("\0\0\0\x05", 4));

    CRelationalEditorDoc document;
    Open(document, Path("First.kxScript"));
    EXPECT_FALSE(document.IsIncomplete());
    ASSERT_EQ(document.nodes.size(), 9u);
    auto* root = dynamic_cast<kxEditMission*>(document.rootNode);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->tool != nullptr, true);
    EXPECT_EQ(root->MapPath, u"Maps\\Demo.KXW");
    ASSERT_EQ(root->Teams.size(), 1u);
    EXPECT_EQ(root->Teams[0].Members, (std::vector<WString>{u"Alpha", u"Bravo"}));
    EXPECT_EQ(root->ForcedCars[1].Color, 3);
    RECT r = RectOf(*root);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.bottom, 160);
    // Targets are ids that have to be looked up in the document's own scene. The first one is the
    // link made first, to the time trigger.
    auto* time = dynamic_cast<kxEditTimeTrigger*>(ResolveLinkNode(document.scene.get(), root->targets.at(0)));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->Time, 2.5f);
    // A node read from a file gets the very tool object that the palette holds, not a copy.
    EXPECT_EQ(time->tool, PaletteAt(8).tool);
    r = RectOf(*time);
    EXPECT_EQ(r.left, 300);
    // 40 plus tool number 8.
    EXPECT_EQ(r.top, 48);
    EXPECT_EQ(r.right, 450);
    EXPECT_EQ(time->targets.size(), 2u);
    // Opening places nodes and links too, but must not leave the document marked as changed.
    EXPECT_FALSE(document.IsModified());

    ASSERT_TRUE(Save(document, Path("Second.kxScript")));
    EXPECT_EQ(Bytes("Second.kxScript"), first);
    EXPECT_EQ(Bytes("Second.kxScriptWII"), swapped);

    // The swapped copy read with the swap flag gives the same graph.
    {
        PlainHostSpace scene;
        SerialReader reader;
        // Without this the numbers would be read with their bytes reversed, as the copy stores
        // them high byte first.
        reader.swap = true;
        reader.scene = &scene;
        MissionRootTool rootTool;
        RegisterNodeFactories(reader, nullptr, &rootTool);
        std::vector<std::uint32_t> roots;
        reader.Read(u"First.kxScriptWII", roots, READ_FOLLOWS_LINKS);
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(reader.dataRevision, 64u);
        reader.Clear();
        // The start trigger writes its AI mode as stored in either byte order, so it reads back reversed.
        auto* start = dynamic_cast<kxEditMission*>(ResolveLinkNode(&scene, roots.at(0)));
        ASSERT_NE(start, nullptr);
        // The stored bytes are 02 00 00 00; taken high byte first they make 0x02000000.
        EXPECT_EQ(start->AIMode, 0x02000000u);
        // Put back to 2 by hand, since the third file could not match the first otherwise.
        start->AIMode = 2;
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.Write(u"Third.kxScript", roots));
        EXPECT_EQ(Bytes("Third.kxScript"), first);
    }
}

// Saves a short chain, mission to time trigger to disable trigger to dummy, and plays it in the
// fake game. The dummy's enabled flag shows that the links, the delay and the classes all came
// through.
TEST_F(MissionDocument, TheGameReadsTheSave) {
    {
        CRelationalEditorDoc document;
        ASSERT_TRUE(document.OnNewDocument());
        auto* time = static_cast<kxEditTimeTrigger*>(PaletteAt(8).tool->CreateNew(nullptr));
        auto* disable = PaletteAt(12).tool->CreateNew(nullptr);
        auto* dummy = PaletteAt(7).tool->CreateNew(nullptr);
        document.PlaceNode(time, 300, 100);
        document.PlaceNode(disable, 500, 100);
        document.PlaceNode(dummy, 700, 100);
        time->Time = 1.5f;
        ASSERT_TRUE(document.Link(*document.rootNode, *time, LINK_NORMAL));
        ASSERT_TRUE(document.Link(*time, *disable, LINK_NORMAL));
        ASSERT_TRUE(document.Link(*disable, *dummy, LINK_NORMAL));
        ASSERT_TRUE(Save(document, u"Game.kxScript"));
    }
    FakeTriggerGame game;
    ASSERT_TRUE(game.LoadMission(u"Game.kxScript"));
    auto* start = dynamic_cast<kxStartTrigger*>(game.scene->Find(game.roots.at(0)));
    ASSERT_NE(start, nullptr);
    // The cast above doesn't rule out an editor class derived from the game's, so this check does.
    EXPECT_EQ(dynamic_cast<EditNode*>(start), nullptr);
    // The test sets no map; this is the one a new mission starts with.
    EXPECT_EQ(start->MapPath, u"Maps\\World.KXW");
    ASSERT_EQ(start->targets.size(), 1u);
    auto* time = dynamic_cast<kxTimeTrigger*>(game.scene->Find(start->targets[0]));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->Time, 1.5f);
    // The node's left edge is kept in the header of the game's object, which is how the layout
    // survives in a file the game can read.
    EXPECT_EQ(time->header.rect[0], 300);
    auto* disable = dynamic_cast<kxDisableTrigger*>(game.scene->Find(time->targets.at(0)));
    ASSERT_NE(disable, nullptr);
    auto* dummy = dynamic_cast<kxDummyTrigger*>(game.scene->Find(disable->targets.at(0)));
    ASSERT_NE(dummy, nullptr);
    for (int frame = 0; frame < 14; ++frame) {
        game.Step(0.1f);
    }
    EXPECT_EQ(dummy->enabled, 1); // 1.4 s: not yet
    // Two more steps bring the time to 1.6 s, past the 1.5 s delay. Checking at exactly 15 steps
    // would depend on how the sum of fifteen 0.1f values rounds.
    for (int frame = 0; frame < 2; ++frame) {
        game.Step(0.1f);
    }
    EXPECT_EQ(dummy->enabled, 0);
}

// Makes two nodes that link into the mission's graph but can't be reached from it, then cancels
// and accepts the warning in turn.
TEST_F(MissionDocument, UnlinkedNodesWarnBeforeTheyAreLeftOut) {
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    auto* linked = PaletteAt(8).tool->CreateNew(nullptr);
    auto* target = PaletteAt(7).tool->CreateNew(nullptr);
    auto* loose = PaletteAt(9).tool->CreateNew(nullptr);
    auto* looseTarget = PaletteAt(16).tool->CreateNew(nullptr);
    document.PlaceNode(linked, 300, 100);
    document.PlaceNode(target, 500, 100);
    document.PlaceNode(loose, 300, 300);
    document.PlaceNode(looseTarget, 500, 300);
    document.Link(*document.rootNode, *linked, LINK_NORMAL);
    document.Link(*linked, *target, LINK_NORMAL);
    document.Link(*loose, *looseTarget, LINK_NORMAL);
    document.Link(*looseTarget, *linked, LINK_NORMAL); // into the graph, but nothing reaches it
    // These are loose and looseTarget. Reaching is counted along the direction of the links, so
    // pointing at a linked node doesn't help them.
    EXPECT_EQ(document.CountUnreached(), 2);

    // Cancelling the warning ends the save before anything is written, and the document stays
    // modified.
    EXPECT_FALSE(Save(document, Path("Warned.kxScript"), {IDCANCEL}));
    EXPECT_EQ(LastBox(), u"2 nodes are not linked from the mission and will not be saved");
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/Warned.kxScript"));
    EXPECT_TRUE(document.IsModified());

    // The first OK accepts the warning and the second closes the saved message.
    ASSERT_TRUE(Save(document, Path("Warned.kxScript"), {IDOK, IDOK}));
    EXPECT_EQ(LastBox(), u"Mission saved");
    CRelationalEditorDoc opened;
    Open(opened, Path("Warned.kxScript"));
    // The mission, linked and target; the two loose nodes were left out.
    EXPECT_EQ(opened.nodes.size(), 3u);
    EXPECT_EQ(opened.CountUnreached(), 0);

    // A deleted node's id stays in its source's list and saves as a null reference.
    ui::ClearMessageBoxLog();
    EXPECT_TRUE(document.DeleteNode(target));
    // The list still holds the id, but the scene no longer has an object for it, so code that
    // follows links has to expect null.
    EXPECT_EQ(document.scene->Find(linked->LinkIds(LINK_NORMAL)[0]), nullptr);
    EXPECT_TRUE(document.IsModified());
    // Two answers again, as the loose nodes are still there and still cause the warning.
    ASSERT_TRUE(Save(document, Path("Deleted.kxScript"), {IDOK, IDOK}));
    CRelationalEditorDoc reopened;
    Open(reopened, Path("Deleted.kxScript"));
    // The mission and linked remain: a null reference read from the file makes no node.
    EXPECT_EQ(reopened.nodes.size(), 2u);
}

// Starts from a script written with the game's own classes, with two roots that aren't linked to
// each other and one object without a position.
TEST_F(MissionDocument, SeveralRootsAreKept) {
    {
        PlainHostSpace scene;
        auto* start = new kxStartTrigger;
        auto* time = new kxTimeTrigger;
        auto* dummy = new kxDummyTrigger; // no rectangle: written outside the editor
        scene.Add(start);
        scene.Add(time);
        scene.Add(dummy);
        start->header.rect[0] = 10;
        start->header.rect[1] = 10;
        start->header.rect[2] = 130;
        start->header.rect[3] = 70;
        time->header.rect[0] = 200;
        time->header.rect[1] = 10;
        time->header.rect[2] = 350;
        time->header.rect[3] = 47;
        time->targets = {dummy->id};
        SerialWriter writer;
        writer.scene = &scene;
        // The start and time triggers are passed as roots; the dummy is written because the time
        // trigger targets it.
        ASSERT_TRUE(writer.Write(u"Atmosphere.kxScript", {start->id, time->id}));
    }
    CRelationalEditorDoc document;
    Open(document, Path("Atmosphere.kxScript"));
    ASSERT_EQ(document.roots.size(), 2u);
    ASSERT_EQ(document.nodes.size(), 3u);
    EXPECT_NE(dynamic_cast<kxEditMission*>(document.rootNode), nullptr);
    // Nothing links the time trigger from the mission, yet it counts as reached because counting
    // starts from all roots. A save therefore shows no warning.
    EXPECT_EQ(document.CountUnreached(), 0);
    // The node without a rectangle is put right of the others, at its own size.
    auto* dummy = dynamic_cast<kxEditDummyTrigger*>(document.nodes[2]);
    ASSERT_NE(dummy, nullptr);
    const RECT r = RectOf(*dummy);
    // The rightmost edge among the placed nodes is 350, and a gap of 20 is added.
    EXPECT_EQ(r.left, 370);
    EXPECT_EQ(r.right - r.left, dummy->GetSize().cx);
    EXPECT_EQ(r.bottom - r.top, dummy->GetSize().cy);

    ASSERT_TRUE(Save(document, Path("Again.kxScript")));
    CRelationalEditorDoc again;
    Open(again, Path("Again.kxScript"));
    EXPECT_EQ(again.roots.size(), 2u);
    EXPECT_EQ(again.nodes.size(), 3u);
}

// Opens four damaged files. Each one opens as a fresh mission marked incomplete, which may be
// saved under another name but not over the file it failed to read.
TEST_F(MissionDocument, FilesNotReadWholeAreNotSavedOver) {
    std::string version6 = Bytes("x");
    {
        CRelationalEditorDoc document;
        ASSERT_TRUE(document.OnNewDocument());
        ASSERT_TRUE(Save(document, u"Good.kxScript"));
        version6 = Bytes("Good.kxScript");
        // Byte 7 is the low byte of the number checked as 5 in the first save, so this file
        // differs from a good one in that number alone.
        version6[7] = 6;
    }
    // The cut file keeps 30 bytes of a good save. That is past the 19 bytes of leading numbers
    // checked earlier, so reading starts well and fails further in.
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"Short.kxScript", "KX2\0\0\0"},
        {"Untagged.kxScript", std::string(40, 'x')},
        {"Version6.kxScript", version6},
        {"Cut.kxScript", Bytes("Good.kxScript").substr(0, 30)},
    };
    for (const auto& file : files) {
        // Adds the file's name to any failure message from this turn of the loop.
        SCOPED_TRACE(file.name);
        folder.Write(file.name, file.bytes);
        ui::ClearMessageBoxLog();
        CRelationalEditorDoc document;
        Open(document, Path(file.name));
        EXPECT_TRUE(document.IsIncomplete());
        ASSERT_EQ(document.nodes.size(), 1u); // a new mission node
        EXPECT_NE(dynamic_cast<kxEditMission*>(document.rootNode), nullptr);
        // The refusal has to leave the damaged file byte for byte as it was, since it may hold all
        // that is left of a mission.
        EXPECT_FALSE(Save(document, Path(file.name)));
        EXPECT_EQ(LastBox(), Path(file.name) + u" was not read whole; save it under another name");
        EXPECT_EQ(Bytes(file.name), file.bytes);
        EXPECT_TRUE(Save(document, Path("Elsewhere.kxScript")));
        EXPECT_EQ(LastBox(), u"Mission saved");
    }
}

// The built demo script opens whole, laid out by the builder with each node in a place of its own, passes
// the script's own checks and, saved as opened, is the builder's file.
void OpensLaidOutAndSavesAsBuilt(const std::string& name,
                                 const std::function<void(CRelationalEditorDoc&)>& check,
                                 const std::function<std::string(const char*)>& savedBytes,
                                 const std::function<bool(CRelationalEditorDoc&, const char*)>& save) {
    DemoData demo;
    CRelationalEditorDoc document;
    const WString enginePath = u"Scripts\\Demo\\" + WidenString(name.c_str());
    ASSERT_TRUE(document.OnOpenDocument(enginePath.c_str()));
    document.SetPathName((u"Scripts/Demo/" + WidenString(name.c_str())).c_str(), FALSE);
    EXPECT_FALSE(document.IsIncomplete());
    // A set drops duplicates, so its size equals the number of nodes when no two share a top left
    // corner.
    std::set<std::pair<LONG, LONG>> corners;
    for (EditNode* node : document.nodes) {
        const RECT r = RectOf(*node);
        EXPECT_LT(r.left, r.right);
        EXPECT_LT(r.top, r.bottom);
        corners.insert({r.left, r.top});
    }
    EXPECT_EQ(corners.size(), document.nodes.size()) << name;
    check(document);
    ASSERT_TRUE(save(document, name.c_str()));
    std::ifstream built(std::string(KX_DATA_DIR) + "/Scripts/Demo/" + name, std::ios::binary);
    const std::string builtBytes((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
    // Stops here when the built file can't be read, rather than comparing against an empty string.
    ASSERT_FALSE(builtBytes.empty());
    EXPECT_EQ(savedBytes(name.c_str()), builtBytes) << name;
}

TEST_F(MissionDocument, DemoScriptsOpenWholeLaidOutAndSaveAsBuilt) {
    // Bytes and Save are protected members of the fixture, so the free function gets them wrapped
    // in lambdas.
    const auto bytes = [&](const char* name) { return Bytes(name); };
    const auto save = [&](CRelationalEditorDoc& document, const char* name) {
        return Save(document, Path(name));
    };
    OpensLaidOutAndSavesAsBuilt(
        "Timers.kxScript",
        [](CRelationalEditorDoc& document) {
            auto* root = dynamic_cast<kxEditMission*>(document.rootNode);
            // Returns from this lambda alone; the caller still goes on to save and compare.
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->MapPath, u"Maps\\Demo.KXW");
            EXPECT_EQ(document.nodes.size(), 7u);
        },
        bytes, save);
    // The editing mission: every node reached, the volume-to-end-game part there.
    OpensLaidOutAndSavesAsBuilt(
        "Editor.kxScript",
        [](CRelationalEditorDoc& document) {
            EXPECT_EQ(document.CountUnreached(), 0);
            // A multiset keeps duplicates, so the counts below mean exactly one or exactly two
            // nodes of a class.
            std::multiset<NameId> classes;
            for (EditNode* node : document.nodes) {
                // The class id of an editor node's handler is that of the game's class, which is
                // why the names below have no Edit in them.
                classes.insert(node->GetHandler()->GetClassID());
            }
            for (const char* name :
                 {"kxVolumeTrigger", "kxEnterEvent", "kxLeaveEvent", "kxCreateSound", "kxScreenImage",
                  "kxTriggerTarget", "kxSpawnTraffic", "kxSpawnPedestrians", "kxEndGame"}) {
                EXPECT_EQ(classes.count(HashName(name)), 1u) << name;
            }
            EXPECT_EQ(classes.count(HashName("kxCreateTextMessage")), 2u);
            // The volume watches the player's car.
            std::vector<std::uint32_t> cars, watched;
            for (EditNode* node : document.nodes) {
                MessageHandler* handler = node->GetHandler();
                if (handler->GetClassID() == HashName("kxCreateCar")) {
                    cars.push_back(handler->id);
                }
                if (auto* volume = dynamic_cast<kxVolumeTrigger*>(handler)) {
                    watched = volume->SourceLinks;
                }
            }
            // With this check the next one can't pass by comparing two empty lists.
            EXPECT_EQ(cars.size(), 1u);
            EXPECT_EQ(watched, cars);
        },
        bytes, save);
}

// Makes the second save impossible to write, then checks that the first file still has its old
// contents and that no temporary file is left beside it.
TEST_F(MissionDocument, AFailedSaveKeepsTheOldFile) {
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    const std::string locked = folder.path + "/locked";
    std::filesystem::create_directories(locked);
    const WString path = WidenString((locked + "/Mission.kxScript").c_str());
    ASSERT_TRUE(Save(document, path));
    const std::string old = Bytes("locked/Mission.kxScript");
    document.PlaceNode(PaletteAt(8).tool->CreateNew(nullptr), 300, 100);
    // The added node makes the document differ from the saved file, so a save that did go through
    // would show in the bytes.
    document.Link(*document.rootNode, *document.nodes.back(), LINK_NORMAL);
    // A read-only folder; its owner ignores the mode, so root saves below the old file instead.
    const bool superuser = geteuid() == 0;
    chmod(locked.c_str(), 0555);
    // Below the old file no path can be created, because Mission.kxScript is a file and not a
    // folder. That fails for root too.
    const WString target = superuser ? path + u"/Nested.kxScript" : path;
    ui::ClearMessageBoxLog();
    EXPECT_FALSE(Save(document, target));
    EXPECT_EQ(LastBox(), u"Mission could not be saved: " + target);
    EXPECT_EQ(ui::MessageBoxLog().size(), 1u); // no "Mission saved"
    EXPECT_TRUE(document.IsModified());
    // Makes the folder writable again so that it can be cleaned up. Between the two chmod calls
    // there are only EXPECT checks, which don't return early, so this line is reached even when
    // one fails.
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(Bytes("locked/Mission.kxScript"), old);
    EXPECT_FALSE(std::filesystem::exists(locked + "/Mission.kxScript.tmp"));
}

// Checks the three places a test run can go: nowhere without a game root, the working folder for
// an unsaved mission, and the mission's own folder once it has a path.
TEST_F(MissionDocument, TestRunsStartTheGame) {
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    auto* time = PaletteAt(8).tool->CreateNew(nullptr);
    auto* dummy = PaletteAt(7).tool->CreateNew(nullptr);
    document.PlaceNode(time, 300, 100);
    document.PlaceNode(dummy, 500, 100);
    document.Link(*document.rootNode, *time, LINK_NORMAL);

    // Without a game root nothing is written.
    document.RunMission();
    document.RunSelection({time});
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/Temp.kxScript"));

    FakeGameFlow flow;
    flow.CreateGameRoot();
    // Forgets what creating the root may have logged, so the first run is calls[0].
    flow.root.calls.clear();
    document.RunMission(); // never saved: the working folder (below WritePath here)
    ASSERT_EQ(flow.root.calls.size(), 1u);
    EXPECT_EQ(flow.root.calls[0], "StartGame Temp.kxScript 1 1 1");
    EXPECT_TRUE(std::filesystem::exists(folder.path + "/Temp.kxScript"));
    EXPECT_TRUE(std::filesystem::exists(folder.path + "/Temp.kxScriptWII"));

    std::filesystem::create_directories(folder.path + "/saved");
    // Only the path is set and no mission is saved there, which is enough to move the temporary
    // script to that folder.
    document.SetPathName(WidenString((folder.path + "/saved/Run.kxScript").c_str()).c_str(), FALSE);
    document.RunMission();
    EXPECT_EQ(flow.root.calls.at(1), "StartGame " + folder.path + "/saved/Temp.kxScript 1 1 1");
    EXPECT_TRUE(std::filesystem::exists(folder.path + "/saved/Temp.kxScriptWII"));

    // The first run left this copy behind. With it gone, the check below shows that running a
    // selection writes no swapped copy.
    std::filesystem::remove(folder.path + "/Temp.kxScriptWII");
    document.RunSelection({dummy, time});
    // A selection goes to the working folder even though the document now has a path of its own.
    EXPECT_EQ(flow.root.calls.at(2), "StartGame Temp.kxScript 1 1 1");
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/Temp.kxScriptWII"));
    PlainHostSpace scene;
    SerialReader reader;
    reader.scene = &scene;
    RegisterCreatableClasses();
    // Reads the script with the game's factories, so the objects come back as the game would make
    // them.
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    std::vector<std::uint32_t> roots;
    reader.Read(u"Temp.kxScript", roots, READ_FOLLOWS_LINKS);
    reader.Clear();
    // The selected nodes are themselves the roots, in the order they were passed: the dummy first,
    // then the time trigger.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_NE(dynamic_cast<kxDummyTrigger*>(scene.Find(roots[0])), nullptr);
    EXPECT_NE(dynamic_cast<kxTimeTrigger*>(scene.Find(roots[1])), nullptr);
}

} // namespace
