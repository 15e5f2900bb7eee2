// The menu editor in a test scene: the tree lines of the edited menu, selecting and re-binding through
// the function lists, the bindings a message names, the property page, a second editor replacing the
// first, and the preview pass on the recording device.

#include "ui/MenuEditor.h"

#include "core/UpdatePayload.h"
#include "core/Window.h"
#include "core/console/ConsoleCommand.h"
#include "core/input/DirectInputSystem.h"
#include "core/input/VirtualScreen.h"
#include "core/tests/TestScene.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "render/RenderPassContext.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/ImageButton.h"
#include "ui/MenuEditorFunctions.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Opens the menu editor in a scene over small menu files written to disk and drives its list
// functions by name. Items builds the payload that fills lines, Select picks an item as a tree
// line does, and Choose picks an entry of a function list. The functions work through globals: the
// current editor, the selected item and the active binding table. Re-binding a click therefore
// needs an order: open, select an item, choose which binding is active, then choose the new
// function. A second fixture opens the editor over a null device to check passes, sizes and the
// window.
class MenuEditorTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        WriteMenu("Editor/Editor.kxMenu", "<kxPanel><Size x=\"1250\" y=\"600\"/></kxPanel>");
        // The template of a tree line: a panel whose first child takes the text, which is where
        // LineTexts looks.
        WriteMenu("Editor/MenuEditorTree_Element.kxMenu", "<kxPanel><kxTextButton/></kxPanel>");
        // Two text buttons for the two texts of a binding line, name and parameters; lines made
        // from it are expected 15 apart, its height.
        WriteMenu("Line.kxMenu",
                  "<kxPanel><Size x=\"100\" y=\"15\"/><kxTextButton/><kxTextButton/></kxPanel>");
        WriteMenu("Race.kxMenu", RACE);
    }
    void TearDown() override {
        delete scene; // the editors in it go with it
        scene = nullptr;
        // The table is global and would carry active bindings into the next test.
        ActiveBindingTable.clear();
        WidgetFixture::TearDown();
    }
    kxMenuEditor* Open() {
        OpenMenuEditorIn(scene);
        return CurrentMenuEditor;
    }
    // The lines of a list function's kxMenuItemUpdateItems with those parameters.
    kxMenuItemUpdateItems Items(VarTree params) {
        kxMenuItemUpdateItems payload;
        payload.Params = std::move(params);
        payload.List = &list;
        // The payload points at the fixture's members, so a later message works on the lines an
        // earlier one left.
        payload.Children = &lines;
        return payload;
    }
    static MessageHandler* Function(const char16_t* name) { return LookupMenuFunc(name); }
    static void Send(const char16_t* function, const RegistryName& message, auto& payload) {
        MessageHandler* target = Function(function);
        // A failed assertion ends Send alone; the calling test goes on.
        ASSERT_NE(target, nullptr);
        target->HandleMessage(message.id, &payload, sizeof(payload), 0);
    }
    void Select(kxGameMenuItem* item) {
        // The line lives just for this call: what the tree function has to keep is the target, not
        // the line.
        kxPanel line;
        line.EditorTarget = item;
        kxMenuItemSelectionChanged changed;
        changed.NewItem = &line;
        Send(u"kxMenuEditorTree", kxMenuItemSelectionChangedName, changed);
    }
    void Choose(const char16_t* function, const char16_t* type, const char16_t* intName) {
        kxPanel line;
        // IntName carries the choice: a function's class name in the function list, a binding's
        // index as text in the list of bindings.
        line.IntName = intName;
        kxMenuItemSelectionChanged changed;
        changed.Params = Params({{u"Type", type}});
        changed.NewItem = &line;
        Send(function, kxMenuItemSelectionChangedName, changed);
    }
    // The text of each line's n-th child.
    std::vector<WString> LineTexts(std::size_t n = 0) const {
        std::vector<WString> texts;
        for (kxGameMenuItem* line : lines) {
            // Neither cast is checked: a line must be a panel and its n-th child a text button, as
            // in the two templates above.
            texts.push_back(static_cast<kxTextButton*>(static_cast<kxPanel*>(line)->Children.at(n))->Text);
        }
        return texts;
    }
    // Read from the current editor at each call, since opening another menu replaces the root.
    kxPanel* RaceRoot() const { return static_cast<kxPanel*>(CurrentMenuEditor->EditedMenu->Root); }
    kxTextButton* Caption() const { return static_cast<kxTextButton*>(RaceRoot()->Children.at(0)); }

    // The tests rely on this order: child 0 has two Clicked bindings, child 1 holds a child of its
    // own, child 2 has an image binding. In the second Clicked element Link stands before Func, so
    // it becomes a parameter of kxSecond.
    static constexpr const char* RACE =
        "<kxPanel>"
        "<kxTextButton><Clicked Func=\"kxFirst\"/><Clicked Link=\"A\" Func=\"kxSecond\"/>"
        "<Enabled Func=\"kxOn\"/><Text Func=\"kxLabel\"/><Update Func=\"kxTick\"/>"
        "<Color Func=\"kxShade\"/></kxTextButton>"
        "<kxDialog><kxTextButton/></kxDialog>"
        "<kxImageButton><Image Func=\"kxPicture\"/></kxImageButton>"
        "</kxPanel>";

    TestScene* scene = new TestScene();
    kxMultiList list;
    std::vector<kxGameMenuItem*> lines;
};

TEST_F(MenuEditorTest, TheTreeReadsLikeTheMenuFilesNesting) {
    kxMenuEditor* editor = Open();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->owner, scene);
    EXPECT_EQ(editor->EditorMenu->VirtualWidth, 1250);
    EXPECT_EQ(editor->Tree.name, u"kxPanel");
    kxMenuItemUpdateItems payload = Items(VarTree());
    Send(u"kxMenuEditorTree", kxMenuItemUpdateItemsName, payload);
    // An item without children takes one line, one with children an opening and a closing line,
    // indented two spaces per level: 2 for the panel, 1 for the caption, 3 for the dialog with its
    // button and 1 for the image button make 7.
    EXPECT_EQ(LineTexts(),
              (std::vector<WString>{u"<kxPanel>", u"  <kxTextButton>", u"  <kxDialog>", u"    <kxTextButton>",
                                    u"  </kxDialog>", u"  <kxImageButton>", u"</kxPanel>"}));
    kxPanel* root = RaceRoot();
    kxPanel* dialog = static_cast<kxPanel*>(root->Children[1]);
    // A closing line targets the same item as its opening line, so dialog and root stand here
    // twice.
    const std::vector<kxGameMenuItem*> targets = {root,   root->Children[0], dialog, dialog->Children[0],
                                                  dialog, root->Children[2], root};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]->EditorTarget, targets[i]) << i;
        EXPECT_EQ(static_cast<kxButton*>(lines[i])->Pos.y, 18.0f * static_cast<float>(i)) << i;
    }
    // Clicking a line reaches the list.
    ASSERT_FALSE(static_cast<kxButton*>(lines[0])->ClickedFunctions.empty());
    EXPECT_EQ(static_cast<kxButton*>(lines[0])->ClickedFunctions[0].Function, &list);
    // A smaller menu: a panel with one text button gives three lines, the rest go.
    editor->OpenMenu(u"Small.kxMenu"); // missing: a root without item
    Send(u"kxMenuEditorTree", kxMenuItemUpdateItemsName, payload);
    EXPECT_EQ(LineTexts(), (std::vector<WString>{u"<>"}));
    // Written after the failed opening of the same name, so the next OpenMenu has to look at the
    // disk again instead of keeping the miss.
    WriteMenu("Small.kxMenu", "<kxPanel><kxTextButton/></kxPanel>");
    editor->OpenMenu(u"Small.kxMenu");
    Send(u"kxMenuEditorTree", kxMenuItemUpdateItemsName, payload);
    EXPECT_EQ(LineTexts(), (std::vector<WString>{u"<kxPanel>", u"  <kxTextButton>", u"</kxPanel>"}));
    // The selected item's lines take the selected colour.
    Select(static_cast<kxPanel*>(editor->EditedMenu->Root)->Children[0]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        kxMenuColor colour;
        colour.Params = Params({{u"SelectedColor", u"1,0.5,0,1"}});
        colour.Item = lines[i];
        Send(u"kxMenuEditorTree", kxMenuColorName, colour);
        EXPECT_EQ(colour.G, i == 1 ? 0.5f : 0.0f) << i;
    }
    // The vector holds plain pointers to lines the tree function made, so the test frees them.
    for (kxGameMenuItem* line : lines) {
        delete line;
    }
}

TEST_F(MenuEditorTest, TheSecondClickedFunctionIsReboundThroughTheActiveFuncAndFuncLists) {
    Open();
    kxTextButton* caption = Caption();
    Select(caption);
    EXPECT_EQ(SelectedMenuItem, caption);
    // No binding of the message chosen yet: nothing changes.
    Choose(u"kxMenuEditorFunc", u"kxMenuClicked", u"kxOther");
    EXPECT_EQ(caption->ClickedFunctions[0].Name, u"kxFirst");
    EXPECT_EQ(caption->ClickedFunctions[1].Name, u"kxSecond");
    // The bindings list: one line per Clicked binding, its name and parameters.
    kxMenuItemUpdateItems payload =
        Items(Params({{u"Type", u"kxMenuClicked"}, {u"Template", u"Line.kxMenu"}}));
    Send(u"kxMenuEditorActiveFunc", kxMenuItemUpdateItemsName, payload);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(LineTexts(0), (std::vector<WString>{u"kxFirst", u"kxSecond"}));
    // Parameters are listed by name and not in the file's order: Func comes before Link here,
    // though Link was written first.
    EXPECT_EQ(LineTexts(1), (std::vector<WString>{u"Func=\"kxFirst\" ", u"Func=\"kxSecond\" Link=\"A\" "}));
    // The index as text, which Choose hands back below to make this binding active.
    EXPECT_EQ(lines[1]->IntName, u"1");
    EXPECT_EQ(static_cast<kxButton*>(lines[1])->Pos.y, 15.0f);
    // The list's Type is passed on to the line, so that its colour function knows which message's
    // active binding to compare with.
    EXPECT_EQ(static_cast<kxButton*>(lines[1])->ColorFunction.Params.Get(u"Type").value, u"kxMenuClicked");
    kxMenuItemInitSelection initial;
    initial.Params = Params({{u"Type", u"kxMenuClicked"}});
    Send(u"kxMenuEditorActiveFunc", kxMenuItemInitSelectionName, initial);
    // -1 means that no binding of this message is active yet.
    EXPECT_EQ(initial.SelectName, u"-1");
    Choose(u"kxMenuEditorActiveFunc", u"kxMenuClicked", u"1");
    Send(u"kxMenuEditorActiveFunc", kxMenuItemInitSelectionName, initial);
    EXPECT_EQ(initial.SelectName, u"1");
    Send(u"kxMenuEditorFunc", kxMenuItemInitSelectionName, initial);
    // The function list answers with the name of the active binding, number 1, where the bindings
    // list answered with its index.
    EXPECT_EQ(initial.SelectName, u"kxSecond");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        kxMenuColor colour;
        // SelectedColor may have fewer than four parts; the second is green, so the active line
        // gets 1.
        colour.Params = Params({{u"Type", u"kxMenuClicked"}, {u"SelectedColor", u"0,1"}});
        colour.Item = lines[i];
        Send(u"kxMenuEditorActiveFunc", kxMenuColorName, colour);
        EXPECT_EQ(colour.G, i == 1 ? 1.0f : 0.0f) << i;
        // The function list's colour answer changes nothing.
        colour.G = 0.25f;
        Send(u"kxMenuEditorFunc", kxMenuColorName, colour);
        EXPECT_EQ(colour.G, 0.25f);
    }
    Choose(u"kxMenuEditorFunc", u"kxMenuClicked", u"kxOther");
    EXPECT_EQ(caption->ClickedFunctions[0].Name, u"kxFirst");
    // Only the active binding is renamed, and it keeps its parameters such as Link.
    EXPECT_EQ(caption->ClickedFunctions[1].Name, u"kxOther");
    EXPECT_EQ(caption->ClickedFunctions[1].Params.Get(u"Link").value, u"A");
    // An index past the list answers empty.
    ActiveBindingTable[u"kxMenuClicked"] = 2;
    EXPECT_EQ(AccessBindingName(u"kxMenuClicked", true, u"kxNone"), u"");
    for (kxGameMenuItem* line : lines) {
        delete line;
    }
}

TEST_F(MenuEditorTest, TheFunctionListHoldsEveryRegisteredHandlerOfTheType) {
    Open();
    kxMenuItemUpdateItems payload =
        Items(Params({{u"Type", u"kxMenuItemUpdateItems"}, {u"Template", u"Line.kxMenu"}}));
    Send(u"kxMenuEditorFunc", kxMenuItemUpdateItemsName, payload);
    std::vector<WString> expected;
    // Built in the registry's own order, which the lines are expected to follow.
    for (const auto& [id, function] : MenuFuncRegistry()) {
        if (function->HasHandler(kxMenuItemUpdateItemsName.id)) {
            expected.push_back(function->GetClassName());
        }
    }
    ASSERT_GE(expected.size(), 4u); // the tree, the property panel and both lists at least
    EXPECT_EQ(LineTexts(), expected);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k]->IntName, expected[k]);
        EXPECT_EQ(static_cast<kxButton*>(lines[k])->Pos.y, 15.0f * static_cast<float>(k));
    }
    // A type nothing handles empties the list; a missing template adds no line.
    payload.Params = Params({{u"Type", u"kxNoSuchMessage"}});
    Send(u"kxMenuEditorFunc", kxMenuItemUpdateItemsName, payload);
    EXPECT_TRUE(lines.empty());
    payload.Params = Params({{u"Type", u"kxMenuItemUpdateItems"}, {u"Template", u"Missing.kxMenu"}});
    Send(u"kxMenuEditorFunc", kxMenuItemUpdateItemsName, payload);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MenuEditorTest, EachMessageNamesItsBinding) {
    Open();
    kxTextButton* caption = Caption();
    auto* image = static_cast<kxImageButton*>(RaceRoot()->Children.at(2));
    // Clicked and Enabled are looked up through an active index, so both get one; text, update,
    // colour and image answer without.
    ActiveBindingTable[u"kxMenuClicked"] = 0;
    ActiveBindingTable[u"kxMenuEnabled"] = 0;
    struct Case {
        kxGameMenuItem* item;
        const char16_t* message;
        const char16_t* answer;
    };
    // Message names are compared ignoring case, and kxMenuUpdate and kxGameMenuUpdate lead to the
    // same binding. A message the item has no binding for, an unknown message and a missing
    // selection answer with an empty name.
    const Case cases[] = {
        {caption, u"kxMenuClicked", u"kxFirst"},
        {caption, u"KXMENUENABLED", u"kxOn"},
        {caption, u"kxMenuText", u"kxLabel"},
        {caption, u"kxMenuUpdate", u"kxTick"},
        {caption, u"kxGameMenuUpdate", u"kxTick"},
        {caption, u"kxMenuColor", u"kxShade"},
        {caption, u"kxMenuImage", u""},
        {caption, u"kxMenuSomething", u""},
        {image, u"kxMenuImage", u"kxPicture"},
        {image, u"kxMenuText", u""},
        {RaceRoot(), u"kxMenuText", u""},
        {nullptr, u"kxMenuClicked", u""},
    };
    for (const Case& c : cases) {
        SelectedMenuItem = c.item;
        EXPECT_EQ(AccessBindingName(c.message, false), c.answer) << ToNarrow(c.message);
    }
    // "kxMenuText" on an image button re-binds nothing.
    SelectedMenuItem = image;
    EXPECT_EQ(AccessBindingName(u"kxMenuText", true, u"kxNew"), u"");
    EXPECT_EQ(image->ImageFunction.Name, u"kxPicture");
    // With true the call writes the name and answers with the new one.
    EXPECT_EQ(AccessBindingName(u"kxMenuImage", true, u"kxNew"), u"kxNew");
    EXPECT_EQ(image->ImageFunction.Name, u"kxNew");
    // The preview function hands out the editor's target.
    kxMenuImage picture;
    Send(u"kxMenuEditorRender", kxMenuImageName, picture);
    EXPECT_EQ(picture.Texture, CurrentMenuEditor->PreviewTexture.get());
    // Needed besides the comparison above, which two null pointers would pass.
    EXPECT_NE(picture.Texture, nullptr);
}

TEST_F(MenuEditorTest, ANewSelectionEmptiesTheBindingTableAndLoadsItsClassPage) {
    // The property page is found by the class name of the selected item; kxPanel gets no file
    // here, which the last part relies on.
    WriteMenu("Editor/kxTextButton.kxMenu", "<kxPanel><kxTextButton/></kxPanel>");
    Open();
    kxMenuItemUpdateItems payload = Items(VarTree());
    Select(Caption());
    Send(u"kxMenuEditorPropertyPanel", kxMenuItemUpdateItemsName, payload);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->IntName, u"kxTextButton");
    kxGameMenuItem* page = lines[0];
    // An entry put in by hand, to see whether the next updates keep or drop it.
    ActiveBindingTable[u"kxMenuClicked"] = 1;
    // The same selection keeps its page and the table.
    Send(u"kxMenuEditorPropertyPanel", kxMenuItemUpdateItemsName, payload);
    // The same pointer shows that the page was kept and not loaded anew.
    EXPECT_EQ(lines, (std::vector<kxGameMenuItem*>{page}));
    EXPECT_EQ(ActiveBindingTable.size(), 1u);
    // Another item: the table empties; a class without a page leaves the panel empty.
    Select(RaceRoot());
    Send(u"kxMenuEditorPropertyPanel", kxMenuItemUpdateItemsName, payload);
    EXPECT_TRUE(ActiveBindingTable.empty());
    EXPECT_TRUE(lines.empty());
    // The template exists, so the empty list is down to the missing bindings and not to a failed
    // load.
    kxMenuItemUpdateItems clicked =
        Items(Params({{u"Type", u"kxMenuClicked"}, {u"Template", u"Line.kxMenu"}}));
    Send(u"kxMenuEditorActiveFunc", kxMenuItemUpdateItemsName, clicked);
    EXPECT_TRUE(lines.empty()); // a panel has no Clicked bindings
}

TEST_F(MenuEditorTest, ASecondEditorReplacesTheFirstWithFreshFiles) {
    kxMenuEditor* first = Open();
    Select(Caption());
    // Changed on disk while the first editor is open: the second must read the file again and not
    // reuse the loaded menu.
    WriteMenu("Race.kxMenu", "<kxTextButton/>");
    kxMenuEditor* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(CurrentMenuEditor, second);
    EXPECT_EQ(scene->FindByClass(kxMenuEditorName.id), second); // the first is gone
    // The old selection pointed into the first editor's menu and has to be dropped with it.
    EXPECT_EQ(SelectedMenuItem, nullptr);
    EXPECT_EQ(second->Tree.name, u"kxTextButton");
    EXPECT_TRUE(second->Tree.children.empty());
    // Without a game's scene the command does nothing.
    OpenMenuEditorIn(nullptr);
    EXPECT_EQ(CurrentMenuEditor, second);
    MenuEditorCommand().Execute(u"");
    EXPECT_EQ(CurrentMenuEditor, second);
}

TEST_F(MenuEditorTest, TheDemoEditorShowsTheRaceMenusTreeAndThePageOfTheSelection) {
    // Comes before Open, so that the editor finds the demo's files.
    DemoContent content;
    kxMenuEditor* editor = Open();
    ASSERT_NE(editor->EditorMenu->Root, nullptr);
    std::vector<kxMultiList*> lists;
    for (kxGameMenuItem* child : static_cast<kxPanel*>(editor->EditorMenu->Root)->Children) {
        if (child->IsA(kxMultiListName.id)) {
            // The order of the children decides what is what below: the tree first, then the
            // property page.
            lists.push_back(static_cast<kxMultiList*>(child));
        }
    }
    ASSERT_EQ(lists.size(), 2u); // the tree and the property page
    kxUpdatePayload update{0.1f};
    editor->HandleMessage(kxUpdateName.id, &update, sizeof(update), 0);
    const std::vector<kxGameMenuItem*>& tree = lists[0]->ItemArea.Children;
    // The race page: its panel opening and closing around its twelve items.
    ASSERT_EQ(tree.size(), 14u);
    // Clicking the ninth line selects the start button, whose page lists its one Clicked binding.
    kxPanel* race = RaceRoot();
    kxGameMenuItem* start = race->Children.at(7);
    EXPECT_EQ(tree[8]->EditorTarget, start);
    kxMenuClicked click;
    click.Item = tree[8];
    lists[0]->HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
    EXPECT_EQ(SelectedMenuItem, start);
    // Sent twice, so that the lists inside a page loaded by the first update get an update of
    // their own.
    editor->HandleMessage(kxUpdateName.id, &update, sizeof(update), 0);
    editor->HandleMessage(kxUpdateName.id, &update, sizeof(update), 0);
    const std::vector<kxGameMenuItem*>& page = lists[1]->ItemArea.Children;
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]->IntName, u"kxTextButton");
    // Stays 0 if no section fits, so a missing Clicked list fails the check as well.
    std::size_t clickedBindings = 0;
    for (kxGameMenuItem* section : static_cast<kxPanel*>(page[0])->Children) {
        if (section->IsA(kxMultiListName.id) &&
            EqualsNoCase(static_cast<kxMultiList*>(section)->ItemsFunction.Name, u"kxMenuEditorActiveFunc") &&
            static_cast<kxMultiList*>(section)->ItemsFunction.Params.Get(u"Type").value == u"kxMenuClicked") {
            clickedBindings = static_cast<kxMultiList*>(section)->ItemArea.Children.size();
        }
    }
    EXPECT_EQ(clickedBindings, 1u);
    // The preview pass draws.
    RenderPassContext pass = RenderPassContext::ForPass(nullptr, 30);
    editor->HandleMessage(kxRenderName.id, &pass, sizeof(pass), 0);
    EXPECT_FALSE(device.draws.empty());
}

// Runs the editor over a null device that logs its calls, so what a render pass does can be read
// from the log. The race menu is a bare panel, as these tests look at device, window and cursor
// and not at the tree.
class MenuEditorPassTest : public MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        video = MakeNullDevice(&log, d3d9::SHADER_MODEL_3_0, {1024, 768});
        Engine.video = video.get();
        WriteMenu("Race.kxMenu", "<kxPanel/>");
    }
    void TearDown() override {
        // The editors go while Engine.video still points at the device. Deleting null does
        // nothing, which the window test relies on after freeing the scene itself.
        delete scene;
        MenuFixture::TearDown();
        Engine.video = nullptr;
        video.reset();
    }
    d3d9::CallLog log;
    std::unique_ptr<D3D9Video> video;
    TestScene* scene = new TestScene();
};

TEST_F(MenuEditorPassTest, OnlyPass30DrawsThePreviewAndTheDeviceSizeComesBack) {
    OpenMenuEditorIn(scene);
    ASSERT_NE(CurrentMenuEditor, nullptr);
    // The editor leaves the display at its own size.
    EXPECT_EQ(video->backBufferWidth, 1250);
    EXPECT_EQ(video->backBufferHeight, 600);
    // Sizes that no other step sets, so finding them again after the pass proves they were put
    // back.
    video->backBufferWidth = 1111;
    video->backBufferHeight = 555;
    const std::size_t before = log.size();
    // 29 and 31 are the neighbours of 30, so a range check instead of an exact match would show.
    for (std::int32_t pass : {0, 20, 29, 31}) {
        RenderPassContext context = RenderPassContext::ForPass(nullptr, pass);
        scene->Broadcast(kxRenderName.id, &context, sizeof(context), 0);
    }
    EXPECT_EQ(log.size(), before);
    RenderPassContext context = RenderPassContext::ForPass(nullptr, 30);
    scene->Broadcast(kxRenderName.id, &context, sizeof(context), 0);
    EXPECT_EQ(video->backBufferWidth, 1111);
    EXPECT_EQ(video->backBufferHeight, 555);
    const std::vector<std::string> targets = CallsStartingWith(log, "SetRenderTarget(0, ");
    ASSERT_EQ(targets.size(), 2u); // the preview target, then back
    EXPECT_EQ(CallsStartingWith(log, "Clear("), (std::vector<std::string>{"Clear(0, 1, 0, 1, 0) = 0"}));
}

// Opened over a full-screen game: the editor's window leaves full screen for a 1250 x 600 window, the
// device with it, and the cursor moves over the window's whole width in the editor's own units, while
// the game's menus keep theirs. Closing the editor gives the cursor back its 800 x 600.
TEST_F(MenuEditorPassTest, TheEditorIsAWindowOf1250By600WithTheCursorOverItsWidth) {
    // Set before the input system starts and taken out at the end of the test, since the source is
    // a local.
    dinput::ScriptedEventSource source;
    dinput::SetEventSource(&source);
    std::unique_ptr<kxWindow> window(
        static_cast<kxWindow*>(CreateAppWindow(u"Editor test", {0, 0, 1024, 768}, true, false)));
    window->Show();
    Engine.window = window.get();
    std::vector<VideoResource*> none;
    video->CreateRenderer(window.get(), {1024, 768}, PIXEL_X8R8G8B8, none);
    // Checks the starting point: without full screen here, leaving it below would prove nothing.
    EXPECT_FALSE(video->presentParams.Windowed);
    DirectInputSystem input;
    ASSERT_TRUE(input.Init(window.get(), true));

    OpenMenuEditorIn(scene);
    ASSERT_NE(CurrentMenuEditor, nullptr);
    EXPECT_FALSE(window->IsFullScreen());
    EXPECT_TRUE(video->presentParams.Windowed);
    EXPECT_EQ(video->backBufferWidth, 1250);
    EXPECT_EQ(video->backBufferHeight, 600);
    // Read after the editor has resized the window, because the cursor positions below are counted
    // from this corner.
    const win32::RECT client = window->GetClientArea();
    EXPECT_EQ(client.right - client.left, 1250);
    EXPECT_EQ(client.bottom - client.top, 600);
    EXPECT_EQ(CursorArea().width, 1250);
    EXPECT_EQ(CursorArea().height, 600);
    EXPECT_EQ(CurrentMenuEditor->EditorMenu->VirtualWidth, 1250);

    struct Case {
        int x, y;
        std::int32_t cursorX, cursorY;
    };
    // One pixel is one editor unit, so 1249 stays 1249; past the window the cursor stops at 1250
    // and 600, the size itself and not one less.
    const Case cases[] = {
        {0, 0, 0, 0}, {1249, 599, 1249, 599}, {1000, 300, 1000, 300}, {1400, 700, 1250, 600}};
    for (const Case& c : cases) {
        // SetCursorPos takes screen coordinates, so the client area's corner is added.
        win32::SetCursorPos(client.left + c.x, client.top + c.y);
        input.Update(1.0f / 60.0f);
        EXPECT_EQ(input.GetCursor()[0], c.cursorX) << c.x;
        EXPECT_EQ(input.GetCursor()[1], c.cursorY) << c.y;
    }
    EXPECT_EQ(input.GetCursorScale()[0], 1.0f);

    // Deleting the scene closes the editor; the pointer is then set to null because TearDown
    // deletes it again.
    delete scene;
    scene = nullptr;
    EXPECT_EQ(CurrentMenuEditor, nullptr);
    EXPECT_EQ(CursorArea().width, 800);
    EXPECT_EQ(CursorArea().height, 600);
    Engine.window = nullptr;
    input.Shutdown();
    // Kept aside because the window object is gone by the time the system window is destroyed. The
    // input system was started on that window, so it is shut down first.
    const win32::HWND handle = window->handle;
    window.reset();
    win32::DestroyWindow(handle);
    dinput::SetEventSource(nullptr);
}

} // namespace
