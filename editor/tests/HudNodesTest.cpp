// The message, HUD, sound and mission-end node types: the HUD Link's links and label lists, and the
// dialogs driven as a user does.

#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "editor/nodes/Hud.h"
#include "editor/tests/DialogCases.h"
#include "game/GameMLP.h"

#include <gtest/gtest.h>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Checks the message, HUD, sound and mission-end nodes, first by linking palette-made nodes in a
// document and then by running scripted dialogs from a table. The slider helpers return steps and
// do nothing by themselves: the runner carries them out later, in list order, with the dialog
// open, which is why they capture their arguments by value. A slider expectation therefore sees
// the position as it is at its place among the steps. Most dialog rows come down to one rule: OK
// writes what the user changed, and values left alone keep their exact bits.
ui::Step MoveSlider(int id, int position) {
    return ui::Call([id, position](HWND dialog) {
        win32::SendMessageW(ui::Control(dialog, id), TBM_SETPOS, TRUE, position);
    });
}

// Reads the thumb position back through the control itself, so it checks what the dialog shows and
// not what the node holds.
ui::Step ExpectSlider(int id, int position) {
    return ui::Call([id, position](HWND dialog) {
        EXPECT_EQ(win32::SendMessageW(ui::Control(dialog, id), TBM_GETPOS, 0, 0), position);
    });
}

TEST(HudNodes, LinksAndLabels) {
    BuildPalette();
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnNewDocument());
    // The cast is unchecked and trusts that position 33 makes a HUD link; the number has to follow
    // any change in the palette's order.
    auto* hud = static_cast<kxEditHUDLink*>(PaletteAt(33).tool->CreateNew(nullptr));
    EditNode* count = PaletteAt(9).tool->CreateNew(nullptr);
    // Placed before linking, since the document's Link works on nodes it holds, and their ids are
    // compared below.
    document.PlaceNode(hud, 300, 100);
    document.PlaceNode(count, 500, 100);
    const bool kinds[4] = {true, true, false, false};
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(hud->HasLinkKind(kind), kinds[kind]) << kind;
    }
    for (int tool : {6, 23, 24, 42, 47, 52}) {
        // These nodes never go into the document, so the test owns them and deletes them at the
        // end of each round.
        std::unique_ptr<EditNode> node(PaletteAt(tool).tool->CreateNew(nullptr));
        for (std::uint32_t kind = 0; kind < 4; ++kind) {
            EXPECT_EQ(node->HasLinkKind(kind), kind == LINK_NORMAL) << tool << " " << kind;
        }
        // Of the tools listed, 42 is the one whose nodes have freeLinks set.
        EXPECT_EQ(node->freeLinks, tool == 42 ? 1 : 0) << tool;
    }
    EXPECT_TRUE(document.Link(*hud, *count, LINK_SUBJECT));
    // The same target a second time is refused, and so are the two kinds this type does not have.
    // The list below must still hold a single id.
    EXPECT_FALSE(document.Link(*hud, *count, LINK_SUBJECT));
    EXPECT_FALSE(document.Link(*hud, *count, LINK_TARGET));
    EXPECT_FALSE(document.Link(*hud, *count, LINK_ALTERNATE));
    EXPECT_EQ(hud->Links, (std::vector<std::uint32_t>{count->NodeId()}));
    // The subject link went to Links and left the Normal list empty.
    EXPECT_TRUE(hud->targets.empty());

    // The labels: filled by the first node only, shared by all.
    kxEditHUDLink second;
    // A second node has been built by now, so a constructor that filled the lists again would show
    // twelve slots instead of six.
    EXPECT_EQ(HudSlotLabels().size(), 6u);
    EXPECT_EQ(HudModeLabels(), (LabelList{u"Increment", u"Decrement", u"Inc/Max"}));
    EXPECT_EQ(second.captionLines.data[1], u"Map");
    EXPECT_EQ(second.captionLines.data[2], u"Increment");
    // A slot or mode outside the lists (a damaged file) shows "?".
    second.DisplayKind = 6;
    // The largest unsigned value would be -1 as a signed number and pass a plain "less than the
    // size" test, so the range check has to treat it as unsigned.
    second.TextFormat = 0xFFFFFFFFu;
    second.UpdateCaption();
    EXPECT_EQ(second.captionLines.data[1], u"?");
    EXPECT_EQ(second.captionLines.data[2], u"?");
    // The game's placement is taken and changes nothing.
    kxTriggerSendOrientation placement;
    EXPECT_TRUE(second.HasHandler(kxTriggerSendOrientationName.id));
    // The handler answers 1, for taken, although this type has no position to store.
    EXPECT_EQ(second.HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0), 1u);
}

TEST(HudNodes, Dialogs) {
    // Rows follow the layout used for the entity dialogs. The music rows show why an untouched
    // slider must not be written back: 0.257 is shown as 25, and storing that would turn it into
    // 0.25, while 1.2 is shown at the end stop 100 and would shrink to 1. The text note is closed
    // with Enter in the edit field, which counts as OK.
    const std::vector<NodeDialogCase> cases = {
        {"text note new and changed",
         [] { return new kxEditTextNote; },
         [](EditNode& n) {
             // Preparation runs before the dialog opens, so this sees the caption and colours the
             // constructor set.
             EXPECT_EQ(n.captionLines.data[0], u"Text");
             EXPECT_EQ(n.brushColours[0], RGB(255, 155, 0));
             EXPECT_EQ(n.brushColours[1], RGB(255, 155, 155));
         },
         {ui::SetText(IDC_NOTE_TEXT, u"Meet at the docks"), ui::Enter(IDC_NOTE_TEXT)},
         {},
         true,
         {u"Meet at the docks"},
         nullptr},
        {"text note cancelled",
         [] { return new kxEditTextNote; },
         nullptr,
         {ui::SetText(IDC_NOTE_TEXT, u"x"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Text"},
         nullptr},
        {"text message key 1203, absolute",
         [] { return new kxEditCreateTextMessage; },
         [](EditNode& n) { As<kxEditCreateTextMessage>(n).Absolute = 0; },
         {ui::SetText(IDC_MESSAGE_KEY, u"1203"), ui::Tick(IDC_MESSAGE_ABSOLUTE, true), ui::Click(IDOK)},
         {},
         true,
         {u"Icon: ", u"Key: 1203", u"Absolute: True"},
         [](EditNode& n) {
             // The row prepares Absolute as 0, so the 1 checked next must come from the tick and
             // not from the default.
             EXPECT_EQ(As<kxEditCreateTextMessage>(n).Key, 1203u);
             EXPECT_EQ(As<kxEditCreateTextMessage>(n).Absolute, 1);
         }},
        {"text message key not an integer",
         [] { return new kxEditCreateTextMessage; },
         nullptr,
         {ui::SetText(IDC_MESSAGE_KEY, u"twelve"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Icon: ", u"Key: 0", u"Absolute: True"},
         [](EditNode&) {
             // Stops before the index below if no box was shown. The rejected key leaves the
             // dialog open, hence the Cancel after OK in the steps.
             ASSERT_FALSE(ui::MessageBoxLog().empty());
             EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter an integer.");
         }},
        {"hud link colour shown times 255, typed 255 stored as 1",
         [] { return new kxEditHUDLink; },
         [](EditNode& n) {
             As<kxEditHUDLink>(n).Color = {0.5f, 0.25f, 1.0f, 1.0f};
         },
         {ui::Call([](HWND d) {
              // The stored part times 255: 0.5 gives 127.5, shown with its fraction and not
              // rounded to a whole number.
              EXPECT_EQ(ControlText(d, IDC_HUD_RED), u"127.5");
              EXPECT_EQ(ControlText(d, IDC_HUD_ALPHA), u"255");
              EXPECT_EQ(ControlText(d, IDC_HUD_SLOT), u"Map");
          }),
          ui::SetText(IDC_HUD_RED, u"255"), ui::Select(IDC_HUD_SLOT, 4), ui::Select(IDC_HUD_MODE, 2),
          ui::SetText(IDC_HUD_NAME, u"Cargo"), ui::Click(IDOK)},
         {},
         true,
         {u"Cargo", u"Arrow", u"Inc/Max"},
         [](EditNode& n) {
             auto& hud = As<kxEditHUDLink>(n);
             // The way back divides by 255, so the typed 255 is stored as 1. Green was not typed
             // in and keeps 0.25.
             EXPECT_EQ(hud.Color[0], 1.0f);
             EXPECT_EQ(hud.Color[1], 0.25f);
             EXPECT_EQ(hud.DisplayKind, 4u);
             EXPECT_EQ(hud.TextFormat, 2u);
         }},
        {"hud link untouched keeps colour bits and a cleared slot keeps its slot",
         [] { return new kxEditHUDLink; },
         [](EditNode& n) {
             // Values without an exact binary form, chosen because a trip through the shown text
             // and back could change their last bits.
             As<kxEditHUDLink>(n).Color = {0.1f, 0.3f, 0.7f, 0.9f};
         },
         {ui::Select(IDC_HUD_SLOT, -1), ui::Click(IDOK)},
         {},
         true,
         {u"", u"Map", u"Increment"},
         [](EditNode& n) {
             auto& hud = As<kxEditHUDLink>(n);
             // Exact equality on purpose: a tolerance would hide a colour that was rewritten from
             // its text.
             EXPECT_EQ(hud.Color[0], 0.1f);
             EXPECT_EQ(hud.Color[2], 0.7f);
             // Clearing the combo box gives no index to store, so the slot stays at 2, which is
             // "Map".
             EXPECT_EQ(hud.DisplayKind, 2u);
         }},
        {"play music untouched keeps 0.257",
         [] { return new kxEditPlayMusic; },
         [](EditNode& n) { As<kxEditPlayMusic>(n).Volume = 0.257f; },
         {ExpectSlider(IDC_MUSIC_VOLUME, 25), ui::SetText(IDC_MUSIC_FILE, u"Music\\Chase.ogg"),
          ui::Click(IDOK)},
         {},
         true,
         {u"Music\\Chase.ogg"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditPlayMusic>(n).Volume, 0.257f); }},
        {"play music above 1 untouched",
         [] { return new kxEditPlayMusic; },
         [](EditNode& n) { As<kxEditPlayMusic>(n).Volume = 1.2f; },
         {ExpectSlider(IDC_MUSIC_VOLUME, 100), ui::Click(IDOK)},
         {},
         true,
         {u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditPlayMusic>(n).Volume, 1.2f); }},
        {"play music slider moved to 40",
         [] { return new kxEditPlayMusic; },
         [](EditNode& n) { As<kxEditPlayMusic>(n).Volume = 0.257f; },
         {MoveSlider(IDC_MUSIC_VOLUME, 40), ui::Tick(IDC_MUSIC_IMMEDIATE_STOP, true), ui::Click(IDOK)},
         {},
         true,
         {u""},
         [](EditNode& n) {
             // A slider that was moved is stored as its position divided by 100, so 40 replaces
             // 0.257 with 0.4.
             EXPECT_EQ(As<kxEditPlayMusic>(n).Volume, 0.4f);
             EXPECT_EQ(As<kxEditPlayMusic>(n).ImmediateStop, 1);
         }},
        {"play music cancelled",
         [] { return new kxEditPlayMusic; },
         nullptr,
         {MoveSlider(IDC_MUSIC_VOLUME, 10), ui::Click(IDCANCEL)},
         {},
         false,
         {u""},
         [](EditNode& n) { EXPECT_EQ(As<kxEditPlayMusic>(n).Volume, 1.0f); }},
        {"end game success ticked",
         [] { return new kxEditEndGame; },
         nullptr,
         {ui::Tick(IDC_END_SUCCESS, true), ui::SetText(IDC_END_MENU, u"Main"), ui::Click(IDOK)},
         {},
         true,
         {u"Silent : False", u"Success : True"},
         [](EditNode& n) {
             // The tick is stored as the integer 1, while the caption spells it out as True.
             EXPECT_EQ(As<kxEditEndGame>(n).Success, 1);
             EXPECT_EQ(As<kxEditEndGame>(n).MenuName, u"Main");
         }},
        {"end game cancelled",
         [] { return new kxEditEndGame; },
         nullptr,
         {ui::Tick(IDC_END_SILENT, true), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Silent : False", u"Success : False"},
         nullptr},
        NoSettingsCase("cutscene bars have no settings", [] { return new kxEditCutSceneBars; }),
        NoSettingsCase("destroy sound has no settings", [] { return new kxEditDestroySound; }),
    };
    // Runs the rows in table order; the name that opens each row tells which one failed.
    RunNodeDialogCases(cases);
}

} // namespace
