// The traffic, pedestrian and Rush node types: the Rush start's car creators and the dialogs driven as
// a user does.

#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "editor/nodes/Rush.h"
#include "editor/nodes/Spawners.h"
#include "editor/tests/DialogCases.h"

#include <gtest/gtest.h>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Reads the title through a CWnd for the raw handle, as the scripted steps receive only an HWND.
CString WindowTitle(HWND dialog) {
    CString text;
    CWnd::FromHandle(dialog)->GetWindowText(text);
    return text;
}

// The Rush start keeps links to its car creators in Cars instead of the usual target list, and has
// no settings dialog.
TEST(SpawnRushNodes, RushStartLinksItsCarCreators) {
    BuildPalette();
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    auto* start = static_cast<kxEditRushStart*>(PaletteAt(63).tool->CreateNew(nullptr));
    EditNode* player = PaletteAt(61).tool->CreateNew(nullptr);
    document.PlaceNode(start, 300, 100);
    document.PlaceNode(player, 500, 100);
    // Indexed by link kind: 0 and 2 are accepted, which are the kinds of the normal and target
    // link tools; 1 and 3 are not.
    const bool kinds[4] = {true, false, true, false};
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(start->HasLinkKind(kind), kinds[kind]) << kind;
    }
    EXPECT_TRUE(document.Link(*start, *player, LINK_TARGET));
    // The same pair of nodes is refused here because of the link kind alone.
    EXPECT_FALSE(document.Link(*start, *player, LINK_SUBJECT));
    // Holds the player once, so the refused subject link left nothing behind.
    EXPECT_EQ(start->Cars, (std::vector<std::uint32_t>{player->NodeId()}));
    EXPECT_TRUE(start->targets.empty());
    EXPECT_EQ(start->captionLines.count, 3u);
    EXPECT_EQ(player->captionLines.count, 2u);

    // Double click: nothing opens, nothing is said.
    ui::ClearMessageBoxLog();
    // Taken before the call and compared after it: an unchanged count shows that no dialog ran,
    // and the false result that nothing was changed.
    const int loops = ui::UnscriptedModalLoops();
    EXPECT_FALSE(start->Settings(nullptr));
    EXPECT_TRUE(ui::MessageBoxLog().empty());
    EXPECT_EQ(ui::UnscriptedModalLoops(), loops);
}

// Each case gives a name, a node maker, an optional setup, the scripted dialog steps, answers for
// message boxes, whether the settings count as changed, the expected caption lines and a final
// check of the fields. OK gives true and Cancel false.
TEST(SpawnRushNodes, Dialogs) {
    const std::vector<NodeDialogCase> cases = {
        {"spawn pedestrians 64 then 10",
         [] { return new kxEditSpawnPedestrians; },
         [](EditNode& n) { EXPECT_EQ(n.captionLines.data[0], u"Count = 64"); },
         {ui::SetText(IDC_SPAWN_COUNT, u"10"), ui::Click(IDOK)},
         {},
         true,
         {u"Count = 10"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditSpawnPedestrians>(n).SpawnCount, 10u);
             // Not touched by the script, so OK must write back the same 3000 that the node
             // started with.
             EXPECT_EQ(As<kxEditSpawnPedestrians>(n).SpawnIn, 3000.0f);
         }},
        {"spawn traffic defaults under the caption Spawn Traffic",
         [] { return new kxEditSpawnTraffic; },
         nullptr,
         {ui::Call([](HWND d) {
              // Checks the defaults before any step edits them, so the order of the steps matters.
              EXPECT_EQ(WindowTitle(d), u"Spawn Traffic");
              EXPECT_EQ(ControlText(d, IDC_SPAWN_IN), u"1500");
              EXPECT_EQ(ControlText(d, IDC_SPAWN_OUT), u"1000");
              EXPECT_EQ(ControlText(d, IDC_SPAWN_REMOVE), u"2000");
              EXPECT_EQ(ControlText(d, IDC_SPAWN_COUNT), u"64");
              EXPECT_EQ(ControlText(d, IDC_SPAWN_TYPE), u"0");
              EXPECT_EQ(CWnd::FromHandle(d)->IsDlgButtonChecked(IDC_SPAWN_FULL_START), 1u);
              EXPECT_EQ(CWnd::FromHandle(d)->IsDlgButtonChecked(IDC_SPAWN_INSTANT_EMPTY), 1u);
          }),
          ui::SetText(IDC_SPAWN_IN, u"1200"), ui::Tick(IDC_SPAWN_INSTANT_EMPTY, false), ui::Click(IDOK)},
         {},
         true,
         {u"Count = 64"},
         [](EditNode& n) {
             EXPECT_EQ(As<kxEditSpawnTraffic>(n).spawnIn, 1200.0f);
             EXPECT_EQ(As<kxEditSpawnTraffic>(n).instantEmpty, 0);
             // Left ticked in the dialog and therefore still 1, while the box that was unticked
             // went to 0.
             EXPECT_EQ(As<kxEditSpawnTraffic>(n).fullStart, 1);
         }},
        {"spawn pedestrians dialog is Spawn Traffic too",
         [] { return new kxEditSpawnPedestrians; },
         nullptr,
         {ui::Call([](HWND d) {
              // The pedestrian dialog has the same title as the traffic one, but its own defaults:
              // 3500 here against 2000 there.
              EXPECT_EQ(WindowTitle(d), u"Spawn Traffic");
              EXPECT_EQ(ControlText(d, IDC_SPAWN_REMOVE), u"3500");
          }),
          ui::SetText(IDC_SPAWN_COUNT, u"5"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Count = 64"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditSpawnPedestrians>(n).SpawnCount, 64u); }},
        {"rush player AI Name refuses a name",
         [] { return new kxEditRushCreatePlayer; },
         nullptr,
         {ui::SetText(IDC_RUSH_AI_NAME, u"Rex"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"", u""},
         [](EditNode& n) {
             // "Rex" isn't a number, so OK brings up the message and the dialog stays open. That
             // is why the script needs an answer for the box and then a Cancel to get out.
             ASSERT_FALSE(ui::MessageBoxLog().empty());
             EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter an integer.");
             EXPECT_EQ(As<kxEditRushCreatePlayer>(n).AIName, 0);
         }},
        {"rush player fields",
         [] { return new kxEditRushCreatePlayer; },
         nullptr,
         {ui::Call([](HWND d) { EXPECT_EQ(ControlText(d, IDC_RUSH_PLAYER_NAME), u"Player 1"); }),
          ui::SetText(IDC_RUSH_PLAYER_NAME, u"Player 2"), ui::SetText(IDC_RUSH_AI_NAME, u"12"),
          ui::Tick(IDC_RUSH_ALLOW_AI, false), ui::Click(IDOK)},
         {},
         true,
         {u"", u""},
         [](EditNode& n) {
             auto& player = As<kxEditRushCreatePlayer>(n);
             EXPECT_EQ(player.Name, u"Player 2");
             // Stored as a number, unlike Name, which takes any text.
             EXPECT_EQ(player.AIName, 12);
             EXPECT_EQ(player.AllowAI, 0);
             // Only the AI box was unticked; this neighbour must keep its value.
             EXPECT_EQ(player.AllowCarselect, 1);
         }},
        {"rush end game shows the last earn car and keeps both lists untouched",
         [] { return new kxEditRushEndGame; },
         [](EditNode& n) {
             As<kxEditRushEndGame>(n).EarnCars = {u"Tanker", u"Comet"};
         },
         {ui::Call([](HWND d) {
              // The dialog has one field for a list of cars and shows its last entry; an empty
              // list shows as empty text.
              EXPECT_EQ(ControlText(d, IDC_RUSH_EARN_CAR), u"Comet");
              EXPECT_EQ(ControlText(d, IDC_RUSH_LOSE_CAR), u"");
          }),
          ui::SetText(IDC_RUSH_MONEY, u"500"), ui::Click(IDOK)},
         {},
         true,
         {u"", u""},
         [](EditNode& n) {
             // The shown text wasn't changed, so the list is kept whole. Storing the field
             // regardless would have cut it down to Comet alone.
             EXPECT_EQ(As<kxEditRushEndGame>(n).EarnCars, (std::vector<WString>{u"Tanker", u"Comet"}));
             EXPECT_EQ(As<kxEditRushEndGame>(n).Money, 500);
         }},
        {"rush end game changed fields replace the lists",
         [] { return new kxEditRushEndGame; },
         [](EditNode& n) {
             As<kxEditRushEndGame>(n).EarnCars = {u"Tanker", u"Comet"};
             As<kxEditRushEndGame>(n).LoseCars = {u"Van"};
         },
         {ui::SetText(IDC_RUSH_EARN_CAR, u"Bolt"), ui::SetText(IDC_RUSH_LOSE_CAR, u""), ui::Click(IDOK)},
         {},
         true,
         {u"", u""},
         [](EditNode& n) {
             // A changed field replaces the whole list with the one typed name, so Tanker goes as
             // well as Comet.
             EXPECT_EQ(As<kxEditRushEndGame>(n).EarnCars, (std::vector<WString>{u"Bolt"}));
             // Clearing the field empties the list instead of storing one car with an empty name.
             EXPECT_TRUE(As<kxEditRushEndGame>(n).LoseCars.empty());
         }},
        {"rush end game cancelled",
         [] { return new kxEditRushEndGame; },
         nullptr,
         {ui::SetText(IDC_RUSH_RESPECT, u"3"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"", u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditRushEndGame>(n).Respect, 0); }},
    };
    RunNodeDialogCases(cases);
}

} // namespace
