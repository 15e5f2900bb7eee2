// The sky, light, lighting and post effect node types: their class answers and handler orders, the
// lighting-settings window's edge cases, the spot-light and fast-light windows over several nodes, the
// global-lighting window's placements, the modal sky and post effect dialogs.

#include "core/Engine.h"
#include "core/Window.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "editor/EditorResources.h"
#include "editor/MissionEditor.h"
#include "editor/Palette.h"
#include "editor/nodes/Lighting.h"
#include "editor/nodes/LightingWindows.h"
#include "editor/tests/DialogCases.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Testing.h"
#include "render/RenderPassContext.h"
#include "render/TriggerRender.h"
#include "triggers/TriggersSubsystem.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Setting a combo box's row from code sends no CBN_SELCHANGE on Windows, so the notification is
// sent by hand; without it the window would show the new row but never act on it. The row counts
// from 0.
void Choose(HWND window, int id, int row) {
    static_cast<CComboBox*>(CWnd::FromHandle(ui::Control(window, id)))->SetCurSel(row);
    CWnd::FromHandle(window)->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE), 0);
}
// Looks the handle up by value without touching the window, so the tests can also ask about a
// window that has already been destroyed. A null handle counts as not listed.
bool Listed(HWND window) {
    return window != nullptr &&
           std::find(editorWindows.begin(), editorWindows.end(), window) != editorWindows.end();
}
int Selected(HWND window, int id) {
    return static_cast<CComboBox*>(CWnd::FromHandle(ui::Control(window, id)))->GetCurSel();
}

// The caller gets a raw pointer and must see to the node's end. The result is null if the palette
// entry creates some other class, and CreateNew(nullptr) makes the node without a game.
template <typename Node>
Node* Make(int tool) {
    return dynamic_cast<Node*>(PaletteAt(tool).tool->CreateNew(nullptr));
}

// A game scene without a device: its post effects name it the current game's scene, and its frame
// renderer takes what the lighting windows apply.
class LightingNodes : public FolderFixture {
protected:
    // Runs before each test. The palette must be built before Make can look up a tool, and the
    // resources registered before a window is opened.
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        BuildPalette();
        RegisterEditorResources();
        // Scripted answers and the message box log outlive a single test, so both are emptied
        // here; tests that count logged boxes rely on starting from 0.
        ui::DropPendingAnswers();
        ui::ClearMessageBoxLog();
        effects = new kxPostEffects(nullptr);
        scene.Add(effects);
        renderer = new kxFastLighting(nullptr, nullptr);
        scene.Add(renderer);
        // This comes last because gtest still runs TearDown after a failed assertion in SetUp, and
        // TearDown uses renderer.
        ASSERT_EQ(CurrentGameScene(), &scene);
    }
    void TearDown() override {
        // The list holds raw pointers to lights that a test owns and has freed by now, unless the
        // test cleared it. Emptying it here covers tests that return early on a failed ASSERT.
        renderer->lights.clear();
        ui::DropPendingAnswers();
        FolderFixture::TearDown();
    }
    // The fixture adds its post effects and renderer to this scene and never deletes them itself.
    // Being a member, the scene is new for each test.
    PlainHostSpace scene;
    kxPostEffects* effects = nullptr;
    kxFastLighting* renderer = nullptr;
};

// ---- Classes

struct LightClassCase {
    int tool;
    // The name the handler reports as text. The numeric class id is hashed from idName instead, so
    // the two answers differ for an editor class.
    const char* editorName;
    const char* idName;
    // Names whose hashes IsA must accept: the runtime classes the node stands for, up to
    // kxTrigger.
    std::vector<const char*> isA;
    // The class's own table, in order.
    std::vector<NameId> order;
    // Creation and table lookup are wrapped in functions so that cases of different node classes
    // fit in one vector. Each call to make gives a new node that the caller owns.
    std::function<EditNode*()> make;
    std::function<std::size_t()> entries;
    // The number of caption lines the node has straight after it is created, before its settings
    // are opened.
    std::size_t lines;
    const char16_t* title;
};

// Builds one row of the class table. The caller lists just the messages particular to the class;
// the load and get-node messages are appended here, so order.size() is the size expected of the
// whole table. The spotlight's {send, orient} becomes 4 entries, and Load Sky's empty list becomes
// 2.
template <typename Node>
LightClassCase Case(int tool, const char* editorName, const char* idName, std::vector<const char*> isA,
                    std::vector<NameId> own, std::size_t lines, const char16_t* title) {
    own.push_back(kxSerializeLoadName.id);
    own.push_back(kxGetNodeMessageName.id);
    return {tool,
            editorName,
            idName,
            std::move(isA),
            std::move(own),
            [tool] { return PaletteAt(tool).tool->CreateNew(nullptr); },
            [] { return HandlerTable<Node>::Get().Count(); },
            lines,
            title};
}

// Tools 70 and 71 both create the spotlight class, so that class has two rows with the same
// expectations.
TEST_F(LightingNodes, ClassesAnswerTheirRuntimeIdsAndHandleInOrder) {
    const NameId send = kxTriggerSendOrientationName.id;
    const NameId orient = kxTriggerOrientationName.id;
    const std::vector<LightClassCase> cases = {
        Case<kxEditLoadSky>(51, "kxEditLoadSky", "kxLoadSky", {"kxLoadSky", "kxTrigger"}, {}, 1, u"Load Sky"),
        Case<kxEditSpotLight>(71, "kxEditSpotLight", "kxSpotLight",
                              {"kxSpotLight", "kxCreateSpotLight", "kxTrigger"}, {send, orient}, 3,
                              u"Spotlight"),
        Case<kxEditSpotLight>(70, "kxEditSpotLight", "kxSpotLight",
                              {"kxSpotLight", "kxCreateSpotLight", "kxTrigger"}, {send, orient}, 3,
                              u"Spotlight"),
        Case<kxEditGlobalLighting>(72, "kxEditGlobalLighting", "kxGlobalLighting",
                                   {"kxGlobalLighting", "kxTrigger"}, {kxRenderName.id, send, orient}, 3,
                                   u"Global lighting"),
        Case<kxEditCreatePostEffect>(73, "kxEditCreatePostEffect", "kxCreatePostEffect",
                                     {"kxCreatePostEffect", "kxTrigger"}, {kxTriggerRenderName.id}, 1,
                                     u"Post effect"),
        Case<kxEditFastLight>(74, "kxEditFastLight", "kxCreateFastLight", {"kxCreateFastLight", "kxTrigger"},
                              {send, orient}, 3, u"Fast Light"),
        Case<kxEditLightingSettings>(75, "kxEditLightingSettings", "kxLightingSettings",
                                     {"kxLightingSettings", "kxTrigger"}, {send, orient}, 3,
                                     u"Lighting Settings"),
    };
    for (const LightClassCase& c : cases) {
        SCOPED_TRACE(c.editorName);
        std::unique_ptr<EditNode> node(c.make());
        ASSERT_NE(node, nullptr);
        // Nothing is asked of this second node. It is there so that a table filled again by each
        // new node would show up as too large a count below.
        std::unique_ptr<EditNode> second(c.make());
        MessageHandler* handler = node->GetHandler();
        EXPECT_EQ(handler->GetClassName(), WidenString(c.editorName));
        // The editor class answers with the runtime class's id: kxEditSpotLight gives the hash of
        // "kxSpotLight", not of its own name.
        EXPECT_EQ(handler->GetClassID(), HashName(c.idName));
        for (const char* name : c.isA) {
            EXPECT_TRUE(handler->IsA(HashName(name))) << name;
        }
        // A negative check, without which an IsA that accepted every id would pass the loop above.
        EXPECT_FALSE(handler->IsA(HashName("kxTimeTrigger")));
        EXPECT_EQ(node->captionLines.count, c.lines);
        EXPECT_EQ(node->caption, c.title);
        // Two nodes, one table: the class's own messages first, then the standard pair.
        EXPECT_EQ(c.entries(), c.order.size());
        for (NameId id : c.order) {
            EXPECT_TRUE(handler->HasHandler(id)) << id;
        }
        // Saving is answered although it is not among the entries counted above, so HasHandler
        // reaches further than the class's own table.
        EXPECT_TRUE(handler->HasHandler(kxSerializeSaveName.id));
    }
    // A new spot-light command is disabled.
    std::unique_ptr<kxEditSpotLight> spot(Make<kxEditSpotLight>(71));
    EXPECT_EQ(spot->enabled, 0);
}

// The rotation is a unit quaternion (0.36 + 0.64 = 1), so its conjugate is also its inverse. A y
// of 0.6 is stored as -0.6 and negated again when reported, so the asker gets back 0.6. Code that
// reads the stored rotation directly must expect the conjugate.
TEST_F(LightingNodes, LightsStoreAndReportThePlacementConjugated) {
    kxTriggerSendOrientation placement;
    placement.position = {1.0f, 2.0f, 3.0f};
    placement.rotation = {0.0f, 0.6f, 0.0f, 0.8f};
    std::unique_ptr<kxEditSpotLight> spot(Make<kxEditSpotLight>(71));
    std::unique_ptr<kxEditFastLight> fast(Make<kxEditFastLight>(74));
    std::unique_ptr<kxEditLightingSettings> settings(Make<kxEditLightingSettings>(75));
    for (EditNode* node : std::vector<EditNode*>{spot.get(), fast.get()}) {
        node->GetHandler()->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0);
        kxTriggerOrientation answer;
        node->GetHandler()->HandleMessage(kxTriggerOrientationName.id, &answer, sizeof answer, 0);
        EXPECT_EQ(answer.position.z, 3.0f);
        EXPECT_EQ(answer.rotation.y, 0.6f);
    }
    EXPECT_EQ(spot->params.rotation.y, -0.6f);
    EXPECT_EQ(fast->light.rotation.y, -0.6f);
    // The lighting settings take none.
    const std::uint32_t handled = settings->GetHandler()->HandleMessage(kxTriggerSendOrientationName.id,
                                                                        &placement, sizeof placement, 0);
    // The message is in this class's own table, so it still comes back as handled, with 1,
    // although nothing is stored.
    EXPECT_EQ(handled, 1u);
}

// ---- Lighting settings window

TEST(LightingColour, BytesAreTheLowBitsOfTheScaledComponentCutTowardZero) {
    // The component is multiplied by 255, cut toward zero and reduced to its low 8 bits, with no
    // clamping. So 0.5 gives 127.5 and then 127; 1.2 gives 306, and 306 - 256 = 50; -0.1 gives
    // -25.5, then -25, and 256 - 25 = 231.
    const struct {
        float component;
        int byte;
    } cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {1.2f, 50}, {-0.1f, 231}, {1e30f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ColourByte(c.component), c.byte) << c.component;
    }
}

// One edge case: run receives a newly made node, the handle of its open window and the fixture's
// renderer, and may leave the window open or closed.
struct SettingsCase {
    const char* name;
    std::function<void(kxEditLightingSettings& node, HWND window, kxFastLighting& renderer)> run;
};

// Each case has its own node and window but shares the renderer, which keeps what the previous
// case applied until the next window opens and applies its node's values.
TEST_F(LightingNodes, LightingSettingsWindowEdgeCases) {
    const std::vector<SettingsCase> cases = {
        {"a minus alone stores 0 and applies it, the next digit the negative",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting& renderer) {
             Put(window, 1125, u"-");
             EXPECT_EQ(node.fogNear, 0.0f);
             EXPECT_EQ(renderer.fogNear, 0.0f);
             // Type adds to the text already there, where Put replaces it, so the field now reads
             // "-5". The lone minus before it had to leave the text alone for this to work.
             ui::Type(window, 1125, u"5");
             EXPECT_EQ(ControlText(window, 1125), u"-5");
             EXPECT_EQ(node.fogNear, -5.0f);
             EXPECT_EQ(renderer.fogNear, -5.0f);
         }},
        {"emptied bloom start stores 0, an emptied count keeps its value, 12abc stores 12",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting& renderer) {
             // A count of 3 is entered first so that keeping the old value can be told apart from
             // storing 0 when the field is emptied.
             Put(window, 1122, u"3");
             Put(window, 1117, u"");
             EXPECT_EQ(node.bloomStart, 0.0f);
             Put(window, 1122, u"");
             EXPECT_EQ(node.bloomRepeatX, 3);
             // The names differ on the two sides: the node's bloomRepeatX ends up in the
             // renderer's bloomPasses, and bloomRepeatY in bloomSetting.
             EXPECT_EQ(renderer.bloomPasses, 3);
             Put(window, 1123, u"12abc");
             EXPECT_EQ(node.bloomRepeatY, 12);
             EXPECT_EQ(renderer.bloomSetting, 12);
         }},
        {"the scalar is stored with the next change of another field",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting&) {
             // Neither of these two fields stores anything on its own change, so the node still
             // holds 0.5 and 1. The edit of 1126 writes the whole window to the node, and both
             // waiting values go with it.
             Put(window, 1130, u"3");
             Put(window, 1131, u"2");
             EXPECT_EQ(node.scalar, 0.5f);
             EXPECT_EQ(node.lightIntensity, 1.0f);
             Put(window, 1126, u"9000");
             EXPECT_EQ(node.scalar, 3.0f);
             EXPECT_EQ(node.lightIntensity, 2.0f);
             EXPECT_EQ(node.fogFar, 9000.0f);
         }},
        {"a confirmed colour stores byte / 255 and applies",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting& renderer) {
             node.ambient = {0.5f, 0.0f, 0.0f, 1.0f};
             // The script must be queued before the button is pressed, because the press runs the
             // dialog's modal loop and returns only when the dialog has ended. #804020 is 128, 64,
             // 32 in bytes.
             ui::ScriptModal({ui::SetText(0, u"#804020"), ui::Enter()});
             Press(window, 1153);
             EXPECT_FLOAT_EQ(node.ambient[0], 128.0f / 255.0f);
             EXPECT_FLOAT_EQ(node.ambient[2], 32.0f / 255.0f);
             // The renderer receives the colour multiplied by its fourth component, while the node
             // keeps the two apart. Here that component is 1, so both sides hold 128 / 255.
             EXPECT_FLOAT_EQ(renderer.ambient[0], node.ambient[0] * node.ambient[3]);
         }},
        {"a cancelled colour keeps the colour and still stores every field",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting&) {
             node.fogColour = {0.25f, 0.5f, 0.75f, 1.0f};
             // An edit of 1130 is not stored by itself, so finding 7 in the node afterwards shows
             // that the colour button stored the fields even though its dialog was cancelled.
             Put(window, 1130, u"7");
             ui::ScriptModal({ui::SetText(0, u"#ffffff"), ui::Escape()});
             Press(window, 1162);
             EXPECT_EQ(node.fogColour[0], 0.25f);
             EXPECT_EQ(node.scalar, 7.0f);
         }},
        {"Enter, Escape and the close box leave the window open",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting&) {
             // IDOK and IDCANCEL are what a dialog receives for Enter and Escape, and MFC's
             // default handlers would end the dialog. The fast-light window differs: there
             // IDCANCEL closes it.
             CWnd::FromHandle(window)->SendMessage(WM_COMMAND, IDOK, 0);
             CWnd::FromHandle(window)->SendMessage(WM_COMMAND, IDCANCEL, 0);
             ui::CloseBox(window);
             EXPECT_EQ(node.windows.size(), 1u);
             EXPECT_TRUE(Listed(window));
         }},
        {"Close is ignored while a colour dialog is open, then closes",
         [](kxEditLightingSettings& node, HWND window, kxFastLighting&) {
             // The Call step runs inside the colour dialog's modal loop, the one moment when the
             // count is 1 and Close can be tried with the dialog still up.
             ui::ScriptModal({ui::Call([&node, window](HWND) {
                                  EXPECT_EQ(OpenColourDialogCount, 1);
                                  Press(window, IDC_LIGHT_CLOSE);
                                  EXPECT_EQ(node.windows.size(), 1u);
                              }),
                              ui::Escape()});
             Press(window, 1164);
             EXPECT_EQ(OpenColourDialogCount, 0);
             ASSERT_EQ(node.windows.size(), 1u);
             // The scalar is still waiting to be stored when Close is pressed, so the 4 found
             // below shows that closing writes the fields to the node first.
             Put(window, 1130, u"4");
             Press(window, IDC_LIGHT_CLOSE);
             EXPECT_TRUE(node.windows.empty());
             EXPECT_FALSE(Listed(window));
             EXPECT_EQ(node.scalar, 4.0f);
         }},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kxEditLightingSettings> node(Make<kxEditLightingSettings>(75));
        // A value other than the default of 1000, so the checks after opening can tell the node's
        // own value from a freshly filled window.
        node->fogNear = 250.0f;
        ASSERT_TRUE(node->Settings(nullptr));
        ASSERT_EQ(node->windows.size(), 1u);
        const HWND window = node->windows.back()->Handle();
        // Opening shows the values and applies them.
        EXPECT_EQ(ControlText(window, 1125), u"250");
        EXPECT_EQ(ControlText(window, 1117), u"0.1");
        EXPECT_EQ(renderer->fogNear, 250.0f);
        EXPECT_TRUE(Listed(window));
        c.run(*node, window, *renderer);
        // Several cases leave their window open; the end of the node must then close it and take
        // it off the list.
        node.reset();
        EXPECT_FALSE(Listed(window));
    }
    // No modal dialog may have opened without a script waiting for it, such as an unexpected error
    // box.
    EXPECT_EQ(ui::UnscriptedModalLoops(), 0);
}

// Each Settings call opens another window on the same node, and each window keeps its own text. A
// change in one is not shown in the other, so the window edited last overwrites the node with all
// it shows.
TEST_F(LightingNodes, TwoSettingsWindowsOnOneNodeAndTheNodesEnd) {
    auto* node = Make<kxEditLightingSettings>(75);
    ASSERT_TRUE(node->Settings(nullptr));
    ASSERT_TRUE(node->Settings(nullptr));
    ASSERT_EQ(node->windows.size(), 2u);
    const HWND first = node->windows[0]->Handle();
    const HWND second = node->windows[1]->Handle();
    Put(first, 1125, u"100");
    EXPECT_EQ(node->fogNear, 100.0f);
    // The second shows the older value and writes it back with its next change.
    EXPECT_EQ(ControlText(second, 1125), u"1000");
    Put(second, 1126, u"2000");
    EXPECT_EQ(node->fogNear, 1000.0f);
    EXPECT_EQ(node->fogFar, 2000.0f);
    // The node is ended through its handler here, which is why it is held as a raw pointer and not
    // in a unique_ptr.
    delete node->GetHandler();
    EXPECT_FALSE(Listed(first));
    EXPECT_FALSE(Listed(second));
}

// ---- Spotlight

TEST_F(LightingNodes, SpotLightWindowHoldsSeveralNodes) {
    std::unique_ptr<kxEditSpotLight> a(Make<kxEditSpotLight>(71));
    std::unique_ptr<kxEditSpotLight> b(Make<kxEditSpotLight>(71));
    std::vector<GraphNode*> pending{a.get(), b.get()};
    // OpenSettings takes the nodes it deals with out of the pending list, so an empty list means
    // that both were collected into the one window.
    EXPECT_TRUE(a->OpenSettings(nullptr, pending));
    EXPECT_TRUE(pending.empty());
    ASSERT_NE(a->window, nullptr);
    EXPECT_EQ(a->window, b->window);
    EXPECT_EQ(a->showFrustum, 1);
    const HWND window = a->window->Handle();
    EXPECT_TRUE(Listed(window));
    Put(window, 1114, u"2");
    EXPECT_EQ(a->params.aspect, 2.0f);
    EXPECT_EQ(b->params.aspect, 2.0f);
    // The name goes only with one node.
    Put(window, 1097, u"Lamp");
    EXPECT_EQ(a->params.name, u"SpotLight_1");
    Put(window, 1113, u"45");
    // The field is in degrees and the node holds radians: 45 becomes pi / 4.
    EXPECT_FLOAT_EQ(a->params.fov, 3.1415927f / 4.0f);
    EXPECT_FLOAT_EQ(b->params.fov, 3.1415927f / 4.0f);

    // An attached node gets the error box; the free one is still collected.
    std::unique_ptr<kxEditSpotLight> c(Make<kxEditSpotLight>(71));
    // One node that already has a window and one that is free. The first causes the error box, and
    // the second still gets a window of its own.
    pending = {a.get(), c.get()};
    ui::AnswerMessageBoxes({IDOK});
    c->OpenSettings(nullptr, pending);
    ASSERT_EQ(ui::MessageBoxLog().size(), 1u);
    EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Spotlight is already attached to a dialog");
    EXPECT_EQ(ui::MessageBoxLog()[0].caption, u"Error");
    ASSERT_NE(c->window, nullptr);
    EXPECT_NE(c->window, a->window);
    const HWND single = c->window->Handle();
    Put(single, 1097, u"Lamp");
    EXPECT_EQ(c->params.name, u"Lamp");
    EXPECT_EQ(c->captionLines.data[0], u"Lamp");
    // Deleting the only node closes its window; one of two leaves the window to the other.
    c.reset();
    EXPECT_FALSE(Listed(single));
    a.reset();
    EXPECT_TRUE(Listed(window));
    ASSERT_NE(b->window, nullptr);
    // A node that ends must leave the window's list, or the next edit would write through a
    // dangling pointer.
    EXPECT_EQ(b->window->nodes.size(), 1u);
    // Closed, the node is free again.
    Press(window, IDC_LIGHT_CLOSE);
    EXPECT_FALSE(Listed(window));
    EXPECT_EQ(b->window, nullptr);
    EXPECT_EQ(b->showFrustum, 0);
    pending = {b.get()};
    b->OpenSettings(nullptr, pending);
    EXPECT_NE(b->window, nullptr);
    // Still the one box from before: had closing left the node attached, this opening would have
    // logged a second error.
    EXPECT_EQ(ui::MessageBoxLog().size(), 1u);
}

// ---- Fast light

kxFastLight* LiveCopy(kxFastLighting& renderer, const kxFastLight& light) {
    // The copy keeps the template's creationTime, the value that ties a live light to the node
    // whose edits it follows. The caller owns the light; the renderer's list merely points to it
    // and must be cleared before the light is freed.
    auto* live = new kxFastLight(light);
    live->TurnOn();
    renderer.lights.push_back(live);
    return live;
}

TEST_F(LightingNodes, FastLightWindowEditsTemplatesAndTheirLiveLights) {
    std::unique_ptr<kxEditFastLight> a(Make<kxEditFastLight>(74));
    std::unique_ptr<kxEditFastLight> b(Make<kxEditFastLight>(74));
    // Sets the two templates apart even if they were created at the same time, so that the three
    // lights copied from the first match it alone.
    b->light.creationTime = a->light.creationTime + 1;
    std::vector<std::unique_ptr<kxFastLight>> lives;
    for (int i = 0; i < 3; ++i) {
        lives.emplace_back(LiveCopy(*renderer, a->light));
    }
    // A pasted copy of the first drives none of its lights.
    std::unique_ptr<EditNode> pasted(PaletteAt(74).tool->Clone(*a));
    auto* paste = dynamic_cast<kxEditFastLight*>(pasted.get());
    ASSERT_NE(paste, nullptr);
    // A paste gets a creation time of its own; with the copied one, editing the paste would also
    // change the lights made from the first node.
    EXPECT_NE(paste->light.creationTime, a->light.creationTime);
    std::vector<GraphNode*> pending{paste};
    paste->OpenSettings(nullptr, pending);
    ASSERT_NE(paste->window, nullptr);
    Put(paste->window->Handle(), 1116, u"0.25");
    for (const auto& live : lives) {
        EXPECT_EQ(live->fogIntensity, 0.0f);
    }
    Press(paste->window->Handle(), IDC_LIGHT_CLOSE);
    EXPECT_EQ(paste->window, nullptr);

    pending = {a.get(), b.get()};
    a->OpenSettings(nullptr, pending);
    ASSERT_NE(a->window, nullptr);
    const HWND window = a->window->Handle();
    // One edit reaches both templates and the three lights made from the first.
    Put(window, 1116, u"0.5");
    EXPECT_EQ(a->light.fogIntensity, 0.5f);
    EXPECT_EQ(b->light.fogIntensity, 0.5f);
    for (const auto& live : lives) {
        EXPECT_EQ(live->fogIntensity, 0.5f);
    }
    Put(window, 1161, u"90");
    // Degrees in the window, radians in the light: 90 becomes pi / 2, in the template and in its
    // live copies.
    EXPECT_FLOAT_EQ(a->light.outerAngle, 3.1415927f / 2.0f);
    EXPECT_FLOAT_EQ(lives[2]->outerAngle, 3.1415927f / 2.0f);

    // A colour for two nodes: the first node's colour, and the intensity shown, for both.
    Put(window, 1108, u"0.75");
    // The two nodes start with different colours so that equal results prove the write to both.
    // From #ff8000 each gets 1, 128 / 255 and 0, while the fourth component stays at the 0.75
    // shown in the window.
    a->light.diffuse = {0.0f, 0.0f, 0.0f, 0.75f};
    b->light.diffuse = {1.0f, 1.0f, 1.0f, 0.75f};
    ui::ScriptModal({ui::SetText(0, u"#ff8000"), ui::Enter()});
    Press(window, 1154);
    EXPECT_FLOAT_EQ(a->light.diffuse[1], 128.0f / 255.0f);
    EXPECT_EQ(a->light.diffuse[2], 0.0f);
    EXPECT_EQ(b->light.diffuse, a->light.diffuse);
    EXPECT_EQ(b->light.diffuse[3], 0.75f);

    // A placement moves the template and its lights.
    kxTriggerSendOrientation placement;
    placement.position = {7.0f, 8.0f, 9.0f};
    a->GetHandler()->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0);
    EXPECT_EQ(lives[0]->position.x, 7.0f);

    // Deleting one node leaves the window to the other; the last one closes it.
    a.reset();
    ASSERT_NE(b->window, nullptr);
    EXPECT_TRUE(Listed(window));
    // A new type sets volume, positional flag and shader, and the window shows them.
    kxFastLight expected;
    expected.SetType(kxFastLight::TYPE_DIRECTIONAL);
    Choose(window, 1083, 0);
    EXPECT_EQ(b->light.type, kxFastLight::TYPE_DIRECTIONAL);
    EXPECT_EQ(b->light.volume, expected.volume);
    EXPECT_EQ(b->light.positional, expected.positional);
    EXPECT_EQ(b->light.shaderName, expected.shaderName);
    EXPECT_EQ(ControlText(window, 1121), expected.shaderName);
    EXPECT_EQ(Selected(window, 1084), expected.volume);
    b.reset();
    EXPECT_FALSE(Listed(window));
    // The lights are freed by their unique_ptrs when this body ends, so the renderer's pointers to
    // them have to go first.
    renderer->lights.clear();
}

TEST_F(LightingNodes, FastLightCloseWaitsForItsColourDialog) {
    std::unique_ptr<kxEditFastLight> a(Make<kxEditFastLight>(74));
    std::vector<GraphNode*> pending{a.get()};
    a->OpenSettings(nullptr, pending);
    ASSERT_NE(a->window, nullptr);
    const HWND window = a->window->Handle();
    // Runs while the colour dialog is open: Close must leave the window attached, since the
    // dialog's result still has to come back to it.
    ui::ScriptModal({ui::Call([&a, window](HWND) {
                         Press(window, IDC_LIGHT_CLOSE);
                         EXPECT_NE(a->window, nullptr);
                     }),
                     ui::Escape()});
    Press(window, 1155);
    ASSERT_NE(a->window, nullptr);
    // With the dialog gone, IDCANCEL closes this window, unlike the lighting-settings window,
    // which ignores it.
    CWnd::FromHandle(window)->SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(a->window, nullptr);
    EXPECT_FALSE(Listed(window));
}

// ---- Global lighting

TEST_F(LightingNodes, GlobalLightingWindowPicksTheLightAPlacementMoves) {
    std::unique_ptr<kxEditGlobalLighting> node(Make<kxEditGlobalLighting>(72));
    ASSERT_TRUE(node->Settings(nullptr));
    ASSERT_EQ(node->windows.size(), 1u);
    EXPECT_EQ(node->show, 1);
    const HWND window = node->windows[0]->Handle();
    EXPECT_TRUE(Listed(window));
    Put(window, 1113, u"60");
    // Degrees to radians again: 60 becomes pi / 3.
    EXPECT_FLOAT_EQ(node->fov, 3.1415927f / 3.0f);
    const struct {
        int radio;
        int light;
    } cases[] = {{1144, 1}, {1145, 2}, {1143, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        ui::MouseClick(window, c.radio);
        EXPECT_EQ(node->currentLight, c.light);
        kxTriggerSendOrientation placement;
        // Each light gets its own x, 11, 12 and then 10, so a placement that went to the wrong
        // light would show.
        placement.position = {10.0f + static_cast<float>(c.light), 0.0f, 0.0f};
        placement.rotation = {0.0f, 0.6f, 0.0f, 0.8f};
        // A copy taken before the message, against which the two lights that were not picked are
        // compared.
        const auto before = node->lights;
        node->GetHandler()->HandleMessage(kxTriggerSendOrientationName.id, &placement, sizeof placement, 0);
        for (std::size_t i = 0; i < 3; ++i) {
            const float x = node->lights[i].position.x;
            EXPECT_EQ(x, static_cast<int>(i) == c.light ? placement.position.x : before[i].position.x) << i;
        }
        // The direction is the third row of the placement's rotation.
        const Matrix44 rotation = QuatToMatrix44(placement.rotation);
        EXPECT_EQ(node->lights[static_cast<std::size_t>(c.light)].direction.x, rotation.At(2, 0));
        EXPECT_EQ(node->lights[static_cast<std::size_t>(c.light)].direction.z, rotation.At(2, 2));
        EXPECT_EQ(node->lights[static_cast<std::size_t>(c.light)].rotation.y, -0.6f);
        kxTriggerOrientation answer;
        node->GetHandler()->HandleMessage(kxTriggerOrientationName.id, &answer, sizeof answer, 0);
        // The report also follows the picked light: it returns the x just given to that one.
        EXPECT_EQ(answer.position.x, 10.0f + static_cast<float>(c.light));
    }
    Press(window, IDC_LIGHT_CLOSE);
    EXPECT_TRUE(node->windows.empty());
    EXPECT_EQ(node->show, 0);
    EXPECT_FALSE(Listed(window));
    // The node's end closes a window still open.
    ASSERT_TRUE(node->Settings(nullptr));
    const HWND again = node->windows[0]->Handle();
    node.reset();
    EXPECT_FALSE(Listed(again));
}

// ---- Load Sky and Post effect

// The combo box's edit text replaced, as a user retypes it.
ui::Step ComboText(int id, const char16_t* text) {
    // Delays the edit until the dialog is running, since its handle does not exist when the script
    // is written. The text is kept as a pointer, so it must outlive the script; the callers pass
    // literals.
    return ui::Call([id, text](HWND dialog) { Put(dialog, id, text); });
}

TEST_F(LightingNodes, SkyAndPostEffectDialogs) {
    // Each case makes a node with the tool, prepares it if a function is given, plays the steps in
    // the modal dialog, and then checks the result, the caption and the node. The post effect
    // starts as Bloom, kind 0. Text that names no effect, such as Sepia, is shown but leaves the
    // stored kind alone.
    RunNodeDialogCases({
        {"a new sky shows the rain defaults",
         Tool(51),
         nullptr,
         {Shows(1152, u"15000"), Shows(1113, u"1000"), Shows(1116, u"500"), ui::SetText(1097, u"Night"),
          ui::SetText(1098, u"90"), ui::Click(IDOK)},
         {},
         true,
         {u"Night"},
         [](EditNode& node) {
             auto& sky = As<kxEditLoadSky>(node);
             // The 90 degrees typed into the dialog are stored as pi / 2 radians.
             EXPECT_EQ(sky.Rotation, 1.5707964f);
             EXPECT_EQ(sky.weather, 0);
             EXPECT_EQ(sky.Density, 15000.0f);
         }},
        {"an untouched rotation keeps its radians",
         Tool(51),
         [](EditNode& node) { As<kxEditLoadSky>(node).Rotation = 0.3f; },
         {ui::Tick(1033, true), ui::Click(IDOK)},
         {},
         true,
         {u""},
         [](EditNode& node) {
             // 0.3 radians is about 17.19 degrees, and rounded text would not convert back to
             // exactly 0.3. The exact comparison therefore needs the rotation left alone when its
             // field was not edited.
             EXPECT_EQ(As<kxEditLoadSky>(node).Rotation, 0.3f);
             EXPECT_EQ(As<kxEditLoadSky>(node).weather, 1);
         }},
        {"Cartoon stores 1",
         Tool(73),
         nullptr,
         {Shows(IDC_POST_EFFECT_KIND, u"Bloom"), ComboText(IDC_POST_EFFECT_KIND, u"Cartoon"),
          Shows(IDC_POST_EFFECT_KIND, u"Cartoon"), ui::Click(IDOK)},
         {},
         true,
         {u"Effect: Cartoon"},
         [](EditNode& node) { EXPECT_EQ(As<kxEditCreatePostEffect>(node).kind, 1u); }},
        {"another text keeps the kind",
         Tool(73),
         [](EditNode& node) { As<kxEditCreatePostEffect>(node).kind = 1; },
         {ComboText(IDC_POST_EFFECT_KIND, u"Sepia"), Shows(IDC_POST_EFFECT_KIND, u"Sepia"), ui::Click(IDOK)},
         {},
         true,
         {u"Effect: Cartoon"},
         [](EditNode& node) { EXPECT_EQ(As<kxEditCreatePostEffect>(node).kind, 1u); }},
        {"Cancel changes nothing",
         Tool(73),
         nullptr,
         {ComboText(IDC_POST_EFFECT_KIND, u"Cartoon"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Effect: Bloom"},
         [](EditNode& node) { EXPECT_EQ(As<kxEditCreatePostEffect>(node).kind, 0u); }},
    });
}

TEST_F(LightingNodes, ACopiedSkyBuildsItsOwn) {
    std::unique_ptr<kxEditLoadSky> node(Make<kxEditLoadSky>(51));
    node->skyName = u"Night";
    // Stand-ins the copy must not take: the source owns what it built.
    node->sky = reinterpret_cast<kxSky*>(&scene);
    std::unique_ptr<EditNode> copy(PaletteAt(51).tool->Clone(*node));
    auto& sky = As<kxEditLoadSky>(*copy);
    EXPECT_EQ(sky.sky, nullptr);
    EXPECT_EQ(sky.flare, nullptr);
    EXPECT_EQ(sky.skyName, u"Night");
    // Taken back before the node ends: the node owns its sky and would otherwise try to destroy
    // the fixture's scene through this pointer.
    node->sky = nullptr;
}

// ---- The game's frames

// The engine window as the idle handler asks for it.
class StandInEngineWindow : public Window {
public:
    void Center(std::int32_t, std::int32_t) override {}
    void Show() override {}
    void PumpMessages() override {}
    void* GetHandle() override { return nullptr; }
    bool IsFullScreen() override { return false; }
    win32::RECT GetClientArea() override { return {}; }
};

// A window does not have to be in front as soon as SetForegroundWindow returns, so messages are
// pumped until it is. The result is false if that does not happen within the limit, and the
// callers then stop the test.
bool ToFront(CWnd& window) {
    window.SetForegroundWindow();
    return ui::PumpUntil([&] { return win32::GetForegroundWindow() == window.m_hWnd; }, 1000);
}

TEST_F(LightingNodes, TheGameRunsWhileALightingWindowIsInFront) {
    StandInEngineWindow engineWindow;
    Engine.window = &engineWindow;
    Engine.StartRunning();
    int frames = 0;
    // Counts frames in place of running the engine's own. The function refers to a local variable,
    // so it must be replaced again before the test returns.
    EditorFrameFunction() = [&frames] { ++frames; };
    {
        kxMissionEditor editor;
        std::unique_ptr<kxEditLightingSettings> node(Make<kxEditLightingSettings>(75));
        ASSERT_TRUE(node->Settings(nullptr));
        LightingSettingsWindow& window = *node->windows.back();
        // Another window of the editor, not listed: its frame, say.
        CDialog frame;
        ASSERT_TRUE(frame.Create(IDD_POST_EFFECT, nullptr));
        ASSERT_TRUE(ToFront(window));
        // One idle call runs at most one frame here, and does so if the window in front is one of
        // the listed lighting windows. The count goes to 1, stays at 1 with the unlisted dialog in
        // front, and reaches 2 once the lighting window is back.
        editor.OnIdle(0);
        EXPECT_EQ(frames, 1);
        ASSERT_TRUE(ToFront(frame));
        editor.OnIdle(0);
        EXPECT_EQ(frames, 1);
        ASSERT_TRUE(ToFront(window));
        editor.OnIdle(0);
        EXPECT_EQ(frames, 2);
        frame.DestroyWindow();
    }
    // Puts the engine's own frame back for later tests. The engine's window is cleared below for
    // the same reason: it points to a local object.
    EditorFrameFunction() = [] { Engine.Frame(); };
    Engine.Stop();
    Engine.window = nullptr;
}

} // namespace
