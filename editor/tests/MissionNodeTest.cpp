// The mission node: its looks and link rules, and its dialog driven as a user does, over fixture car
// files.

#include "core/tests/FolderFixture.h"
#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/nodes/EditMission.h"
#include "editor/nodes/Timing.h"
#include "platform/mfc/Testing.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Reads what the open dialog shows for a control, so a check compares the displayed form of a
// value and not the stored one. The steps below call it while the dialog is still up.
CString Text(HWND dialog, int id) {
    CString text;
    CWnd::FromHandle(dialog)->GetDlgItemText(id, text);
    return text;
}

// The rows of a team list, selected ones marked with '*'.
std::vector<CString> Rows(HWND dialog, int id) {
    // The rows are read in list order, so a comparison against the result also checks where each
    // row stands.
    HWND list = ui::Control(dialog, id);
    std::vector<CString> rows;
    const int count = static_cast<int>(win32::SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        // The cast is unchecked, so the id passed in has to name a list box.
        CListBox* box = static_cast<CListBox*>(CWnd::FromHandle(list));
        CString text;
        box->GetText(row, text);
        // GetSel gives a negative value on an error, and comparing with > 0 keeps that from being
        // marked as a selection.
        rows.push_back((box->GetSel(row) > 0 ? u"*" : u"") + text);
    }
    return rows;
}

// Builds a step that runs later, inside the dialog's loop, which is why the arguments are captured
// by value. LB_SETSEL changes just the given row of a multiple-selection list; rows already
// selected stay so.
ui::Step SelectRow(int id, int row, bool selected = true) {
    return ui::Call([id, row, selected](HWND dialog) {
        win32::SendMessageW(ui::Control(dialog, id), LB_SETSEL, selected ? TRUE : FALSE, row);
    });
}

// Message box answers and log entries are shared between tests, so both are emptied before each
// test; otherwise a leftover answer or text could satisfy the wrong check.
class MissionNode : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        ui::DropPendingAnswers();
        ui::ClearMessageBoxLog();
    }
};

// Checks a bare node first, then links inside a real document, because Link and Unlink belong to
// the document and work on nodes placed in it.
TEST_F(MissionNode, LooksAndLinkRules) {
    kxEditMission mission;
    EXPECT_EQ(mission.caption, u"Mission");
    EXPECT_EQ(mission.nodeKind, NODE_KIND_MISSION);
    EXPECT_EQ(mission.GetSize().cx, 120);
    EXPECT_EQ(mission.GetSize().cy, 60);
    EXPECT_EQ(mission.captionLines.count, 0u);
    EXPECT_EQ(mission.brushColours[0], RGB(255, 0, 0));
    EXPECT_EQ(mission.brushColours[1], RGB(128, 0, 0));
    EXPECT_EQ(mission.textColour, RGB(255, 255, 255));
    EXPECT_EQ(mission.lineColour, RGB(255, 255, 255));
    // Walks through all link kinds, so a kind that becomes allowed by mistake fails here with its
    // number printed.
    for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
        EXPECT_EQ(mission.HasLinkKind(kind), kind == LINK_NORMAL) << kind;
    }

    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    // Relies on a new document having a mission node as its root; the cast does not check it.
    auto* root = static_cast<kxEditMission*>(document.rootNode);
    auto* time = new kxEditTimeTrigger;
    document.PlaceNode(time, 300, 100);
    auto* other = new kxEditMission;
    document.PlaceNode(other, 300, 300);
    // Cleared after the nodes are placed, so that the modified checks below speak of linking
    // alone.
    document.SetModifiedFlag(FALSE);

    // The beep count runs on from earlier tests, so the checks compare with this starting value.
    const int beeps = ui::BeepCount();
    EXPECT_FALSE(document.Link(*root, *time, LINK_SUBJECT)); // no Subject kind: nothing, no beep
    EXPECT_EQ(ui::BeepCount(), beeps);
    EXPECT_FALSE(document.IsModified());
    EXPECT_TRUE(document.Link(*root, *time, LINK_NORMAL));
    // The repeated link returns false as a refusal does, but stores no second id and makes no
    // sound.
    EXPECT_FALSE(document.Link(*root, *time, LINK_NORMAL)); // once
    EXPECT_EQ(root->targets, (std::vector<std::uint32_t>{time->id}));
    EXPECT_TRUE(document.IsModified());
    EXPECT_FALSE(document.Link(*root, *other, LINK_NORMAL)); // to a mission node: refused
    // One beep for all the Link calls so far: if the duplicate above beeped as well, this would be
    // two.
    EXPECT_EQ(ui::BeepCount(), beeps + 1);
    EXPECT_EQ(root->targets.size(), 1u);

    // The link was made as LINK_NORMAL and is removed as LINK_TARGET, so the kind passed must not
    // matter for this node.
    document.Unlink(*root, *time, LINK_TARGET); // any kind: the start trigger's targets
    EXPECT_TRUE(root->targets.empty());
}

// One run of the dialog. Names in cars become vehicle files, before prepares the node and may be
// null, while steps and check are called without a test and must be set. The field ok is the
// result expected from Settings.
struct NodeDialogCase {
    const char* name;
    std::vector<std::string> cars;
    std::function<void(kxStartTrigger&)> before;
    std::function<std::vector<ui::Step>()> steps;
    bool ok;
    std::function<void(const kxStartTrigger&, const kxStartTrigger&)> check; // before, after
};

TEST_F(MissionNode, Dialog) {
    // Gives Car100 to Car169. Starting at 100 keeps three digits in each name, so alphabetical and
    // numeric order agree and row 69 is Car169.
    std::vector<std::string> seventy;
    for (int i = 0; i < 70; ++i) {
        seventy.push_back("Car" + std::to_string(100 + i));
    }
    const std::vector<NodeDialogCase> cases = {
        {"defaults shown, OK changes nothing",
         {},
         nullptr,
         [] {
             return std::vector<ui::Step>{
                 ui::Call([](HWND d) {
                     EXPECT_EQ(Text(d, IDC_MAP_PATH), u"Maps\\World.KXW");
                     EXPECT_EQ(Text(d, IDC_LOAD_SCREEN), u"Menu\\Loading.kxMenu");
                     EXPECT_EQ(Text(d, IDC_TEXTURE_DIR), u"Textures");
                     EXPECT_EQ(Text(d, IDC_AI_MODE), u"Equal Class");
                     EXPECT_EQ(CWnd::FromHandle(d)->IsDlgButtonChecked(IDC_PLAY_ONCE), 1u);
                     EXPECT_EQ(CWnd::FromHandle(d)->IsDlgButtonChecked(IDC_ALLOW_START), 0u);
                     for (int id :
                          {IDC_FORCED_COLOUR1, IDC_FORCED_COLOUR2, IDC_FORCED_COLOUR3, IDC_FORCED_COLOUR4}) {
                         // Colours are shown one higher than stored: a fresh node holds 0, so the
                         // field reads 1.
                         EXPECT_EQ(Text(d, id), u"1");
                     }
                     EXPECT_TRUE(Rows(d, IDC_RED_CARS).empty());
                 }),
                 ui::Click(IDOK)};
         },
         true,
         [](const kxStartTrigger&, const kxStartTrigger& after) {
             const kxStartTrigger fresh;
             EXPECT_EQ(after.MapPath, fresh.MapPath);
             EXPECT_EQ(after.AIMode, 2u);
             EXPECT_EQ(after.PlayOnce, 1);
             EXPECT_TRUE(after.Teams.empty());
             EXPECT_EQ(after.ForcedCars[0].Color, 0);
         }},
        {"typed fields stored",
         {},
         nullptr,
         [] {
             return std::vector<ui::Step>{ui::SetText(IDC_MAP_PATH, u"Maps\\Demo.KXW"),
                                          ui::Tick(IDC_ALLOW_START, true),
                                          ui::SetText(IDC_MISSION_NAME, u"12"),
                                          ui::SetText(IDC_MONEY, u"500"),
                                          ui::Select(IDC_AI_MODE, 4),
                                          ui::Tick(IDC_PLAY_ONCE, false),
                                          ui::SetText(IDC_FORCED_CAR2, u"Tanker"),
                                          ui::SetText(IDC_FORCED_COLOUR1, u"0"),
                                          ui::SetText(IDC_FORCED_COLOUR2, u"5"),
                                          ui::Click(IDOK)};
         },
         true,
         [](const kxStartTrigger&, const kxStartTrigger& after) {
             EXPECT_EQ(after.MapPath, u"Maps\\Demo.KXW");
             EXPECT_EQ(after.AllowStart, 1);
             EXPECT_EQ(after.NameKey, 12);
             EXPECT_EQ(after.Money, 500);
             EXPECT_EQ(after.AIMode, 4u);
             EXPECT_EQ(after.PlayOnce, 0);
             EXPECT_EQ(after.ForcedCars[1].Car, u"Tanker");
             // The reverse of the display shift: typed 0 is stored as -1, and typed 5 as 4.
             EXPECT_EQ(after.ForcedCars[0].Color, -1); // typed 0
             EXPECT_EQ(after.ForcedCars[1].Color, 4);
         }},
        {"stored -1 shows 0; not a number keeps the dialog open, Cancel changes nothing",
         {},
         [](kxStartTrigger& s) { s.ForcedCars[2].Color = -1; },
         [] {
             // The "x" makes OK fail with a message and leaves the dialog open, so the script
             // needs the Cancel click to end it. The path typed before that must not reach the
             // node.
             return std::vector<ui::Step>{
                 ui::Call([](HWND d) { EXPECT_EQ(Text(d, IDC_FORCED_COLOUR3), u"0"); }),
                 ui::SetText(IDC_MAP_PATH, u"Elsewhere"), ui::SetText(IDC_RESPECT, u"x"), ui::Click(IDOK),
                 ui::Click(IDCANCEL)};
         },
         false,
         [](const kxStartTrigger& before, const kxStartTrigger& after) {
             EXPECT_EQ(after.MapPath, before.MapPath);
             EXPECT_EQ(after.ForcedCars[2].Color, -1);
             // Stops this check before the first entry of an empty log is read.
             ASSERT_FALSE(ui::MessageBoxLog().empty());
             EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter an integer.");
         }},
        {"untouched dialog keeps every bit",
         {"Alpha"},
         [](kxStartTrigger& s) {
             // Values the controls cannot plainly show. INT_MAX has no successor for the
             // one-higher display, yet it must come back unchanged, as must an AllowStart of 2.
             s.AIMode = 7;
             s.AllowStart = 2;
             s.ForcedCars[0].Color = INT_MAX;
             s.ForcedCars[3].Color = INT_MIN;
             // Team 1 stands before team 0, the member differs in case from the file Alpha, and
             // team 0 has no members; with nothing touched, both blocks survive.
             s.Teams = {{1, 3, {u"alpha"}}, {0, 4, {}}};
         },
         [] {
             return std::vector<ui::Step>{ui::Call([](HWND d) {
                                              EXPECT_EQ(Rows(d, IDC_BLUE_CARS),
                                                        (std::vector<CString>{u"*Alpha"}));
                                          }),
                                          ui::Click(IDOK)};
         },
         true,
         [](const kxStartTrigger&, const kxStartTrigger& after) {
             EXPECT_EQ(after.AIMode, 7u);
             EXPECT_EQ(after.AllowStart, 2);
             EXPECT_EQ(after.ForcedCars[0].Color, INT_MAX);
             EXPECT_EQ(after.ForcedCars[3].Color, INT_MIN);
             ASSERT_EQ(after.Teams.size(), 2u);
             EXPECT_EQ(after.Teams[0].TeamIndex, 1u);
             // The list showed the file's spelling, but an untouched selection keeps the stored
             // one.
             EXPECT_EQ(after.Teams[0].Members, (std::vector<WString>{u"alpha"}));
         }},
        {"team cars: other case selects the file's row, unknown names kept, one block per team",
         {"Alpha", "Bravo", "charlie"},
         [](kxStartTrigger& s) {
             // Team 1 has two blocks; the dialog shows the later one, so its name is 7 and charlie
             // is selected, not Bravo.
             s.Teams = {
                 {0, 5, {u"ALPHA", u"Zulu"}}, {1, 6, {u"Bravo"}}, {1, 7, {u"charlie"}}, {2, 8, {u"Bravo"}}};
         },
         [] {
             return std::vector<ui::Step>{
                 ui::Call([](HWND d) {
                     // ALPHA matches the file Alpha regardless of case. Zulu has no file and gets
                     // a row of its own after the files, so that OK does not lose it.
                     EXPECT_EQ(Rows(d, IDC_RED_CARS),
                               (std::vector<CString>{u"*Alpha", u"Bravo", u"charlie", u"*Zulu"}));
                     EXPECT_EQ(Rows(d, IDC_BLUE_CARS),
                               (std::vector<CString>{u"Alpha", u"Bravo", u"*charlie"}));
                     EXPECT_EQ(Text(d, IDC_BLUE_NAME), u"7");
                     EXPECT_EQ(CWnd::FromHandle(d)->IsDlgButtonChecked(IDC_GOLD_TEAM), 0u);
                 }),
                 SelectRow(IDC_RED_CARS, 1), ui::Tick(IDC_GREEN_TEAM, false), ui::Click(IDOK)};
         },
         true,
         [](const kxStartTrigger&, const kxStartTrigger& after) {
             ASSERT_EQ(after.Teams.size(), 2u); // green cleared, blue once
             EXPECT_EQ(after.Teams[0].TeamIndex, 0u);
             EXPECT_EQ(after.Teams[0].TeamName, 5);
             // Selecting row 1 added Bravo. The changed list is stored anew in row order, so ALPHA
             // now takes the file's spelling, unlike in the untouched case.
             EXPECT_EQ(after.Teams[0].Members, (std::vector<WString>{u"Alpha", u"Bravo", u"Zulu"}));
             EXPECT_EQ(after.Teams[1].TeamIndex, 1u);
             EXPECT_EQ(after.Teams[1].TeamName, 7);
             EXPECT_EQ(after.Teams[1].Members, (std::vector<WString>{u"charlie"}));
         }},
        {"seventy rows selected are all stored", seventy, nullptr,
         [] {
             // The node starts without teams, so the red box is ticked first to have a block to
             // store the rows in.
             std::vector<ui::Step> steps{ui::Tick(IDC_RED_TEAM, true)};
             for (int row = 0; row < 70; ++row) {
                 steps.push_back(SelectRow(IDC_RED_CARS, row));
             }
             steps.push_back(ui::Click(IDOK));
             return steps;
         },
         true,
         [](const kxStartTrigger&, const kxStartTrigger& after) {
             ASSERT_EQ(after.Teams.size(), 1u);
             ASSERT_EQ(after.Teams[0].Members.size(), 70u);
             EXPECT_EQ(after.Teams[0].Members[69], u"Car169");
         }},
        {"no AI mode selected keeps the mode",
         {},
         [](kxStartTrigger& s) { s.AIMode = 3; },
         [] {
             // Index -1 leaves the combo box without a selection; the stored 3 must stay and not
             // be overwritten by that -1.
             return std::vector<ui::Step>{ui::Select(IDC_AI_MODE, -1), ui::Click(IDOK)};
         },
         true,
         [](const kxStartTrigger&, const kxStartTrigger& after) { EXPECT_EQ(after.AIMode, 3u); }},
    };
    for (const NodeDialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the lists hold no cars of the case before.
        TempFolder cars;
        for (const std::string& name : c.cars) {
            cars.Write("Vehicles/" + name + ".KXC", "KX2");
        }
        FolderProvider provider(cars.Prefix());
        // The list keeps a bare pointer to a local object, so the entry has to be removed before
        // this pass of the loop ends.
        FileProviders.insert(FileProviders.begin(), &provider);
        ui::ClearMessageBoxLog();
        // Only a case that raises a message uses this answer; what is left over is dropped at the
        // end of the pass.
        ui::AnswerMessageBoxes({IDOK});
        kxEditMission mission;
        if (c.before) {
            c.before(mission);
        }
        // Copies just the start trigger part of the node, after the case has prepared it, so check
        // can tell what the dialog changed.
        const kxStartTrigger before(mission);
        // Queued before Settings, which returns only once the dialog has closed.
        ui::ScriptModal(c.steps());
        EXPECT_EQ(mission.Settings(nullptr), c.ok);
        c.check(before, mission);
        EXPECT_EQ(ui::UnscriptedModalLoops(), 0);
        ui::DropPendingAnswers();
        // Still reached when an ASSERT in check fails, since that leaves only the lambda.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &provider));
    }
}

} // namespace
