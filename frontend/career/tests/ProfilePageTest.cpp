/*
 * Runs the profile page and the career page's photo list on the demo menu files, sending them the
 * messages the menu system would send. PageFixture loads a page and finds its list, rows and items
 * by the names of the functions bound to them, so the cases do not depend on the order of items in
 * the menu file. A click changes page state held outside the fixture, such as the selected path,
 * and the rows follow at the list's next update. That state outlives a test, so each SetUp resets
 * what it relies on.
 */
#include "frontend/career/ProfilePage.h"

#include "frontend/career/CareerLoader.h"
#include "frontend/career/PlayerFunctions.h"
#include "frontend/career/ProfileFile.h"
#include "frontend/career/tests/CareerFixture.h"
#include "ui/GameMenu.h"
#include "ui/ImageButton.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "ui/tests/TestInput.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Drives a page of the demo content as the menu system does.
class PageFixture : public CareerFixture {
protected:
    // Remembers the page for the helpers below, which use it without a check. A menu that is
    // missing or is not a panel gives null, so SetUp asserts the result before going on.
    kxPanel* Page(const WString& name) {
        page = dynamic_cast<kxPanel*>(LoadMenu(name, true, VarTree()));
        return page;
    }
    // Looks only at the page's direct children and returns the first list, or null. Rows() and
    // RowTexts() use the result unchecked.
    kxMultiList* List() {
        for (kxGameMenuItem* child : page->Children) {
            if (auto* list = dynamic_cast<kxMultiList*>(child)) {
                return list;
            }
        }
        return nullptr;
    }
    // The rows as the last update left them. After files are added or deleted, call RowTexts() or
    // OnUpdate() before using this.
    std::vector<kxGameMenuItem*>& Rows() { return List()->ItemArea.Children; }
    // The text item whose Clicked, Text or Enabled function has that name.
    kxTextButton* ItemOf(const WString& function) {
        for (kxGameMenuItem* child : page->Children) {
            auto* text = dynamic_cast<kxTextButton*>(child);
            if (text == nullptr) {
                continue;
            }
            // An item can have several click functions but only one text function, so the first is
            // searched and the second compared.
            for (const MenuFuncBinding& binding : text->ClickedFunctions) {
                if (binding.Name == function) {
                    return text;
                }
            }
            if (text->TextFunction.Name == function) {
                return text;
            }
        }
        return nullptr;
    }
    // Sends the message straight to the item, without going through the focus stack or a hit test.
    // A null item is reported and ends this helper only, not the test that called it.
    static void Click(kxGameMenuItem* item) {
        ASSERT_NE(item, nullptr);
        kxMenuClicked click;
        item->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    }
    // The item answers by filling in the message it is handed, so the colour is read from there
    // after the call.
    static Colour4 ColourOf(kxGameMenuItem* item) {
        kxMenuColor colour;
        item->HandleMessage(kxMenuColorName.id, &colour, sizeof colour, 0);
        return {colour.R, colour.G, colour.B, colour.A};
    }
    // A click on the row whose text is `name`, through the row's own binding to the list.
    void ClickRow(const std::string& name) {
        for (kxGameMenuItem* row : Rows()) {
            // The casts are unchecked: the row template has to be a panel with a text button as
            // its first child.
            if (ToNarrow(static_cast<kxTextButton*>(static_cast<kxPanel*>(row)->Children[0])->Text) == name) {
                Click(row);
                return;
            }
        }
        ADD_FAILURE() << "no row " << name;
    }
    std::vector<std::string> RowTexts() {
        // The update makes the list match the files now on disk, so a profile just created or
        // deleted shows in the result.
        List()->OnUpdate(update);
        std::vector<std::string> texts;
        for (kxGameMenuItem* row : Rows()) {
            texts.push_back(
                ToNarrow(static_cast<kxTextButton*>(static_cast<kxPanel*>(row)->Children[0])->Text));
        }
        return texts;
    }

    // Null until Page() has been called.
    kxPanel* page = nullptr;
    kxGameMenuUpdate update;
};

class ProfilePageTest : public PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        DemoMenus({"Profiles.kxMenu", "Profile_Template.kxMenu", "Frame.kxMenu", "Main.kxMenu"});
        Script("Available.XML", "<Root><AvailableMoney Value=\"10000\"/></Root>");
        // The page state is a global that would otherwise carry the selection and difficulty over
        // from the test before.
        ProfilePage() = ProfilePageState();
        LoadProfileFunctions();
        RecreateProfile(u"Misc\\Default.KRS");
        // Saved so that the list starts with one row; a profile that exists only in memory has no
        // file to be listed.
        SaveCurrentProfile();
        menu = CreateMainMenu(u"Profiles");
        menu->Visible = 1;
        ASSERT_NE(Page(u"Profiles.kxMenu"), nullptr);
        ASSERT_NE(List(), nullptr);
        List()->Init();
    }
    void TearDown() override {
        // The functions are released before the base fixture takes down what it set up.
        ReleaseProfileFunctions();
        PageFixture::TearDown();
    }
    GameMenu* menu = nullptr;
};

TEST_F(ProfilePageTest, NameFieldStartsWithTheAccountName) {
    const kxProfileName& field = ProfileNameFunc();
    EXPECT_EQ(ToNarrow(field.text), getpwuid(geteuid())->pw_name);
    // The cursor starts behind the last character, so typing adds to the name.
    EXPECT_EQ(field.cursorPosition, static_cast<std::int32_t>(field.text.size()));
    EXPECT_EQ(field.MinChars, 3);
    EXPECT_EQ(field.MaxChars, 32);
    EXPECT_EQ(field.MaxSize, 110.0f);
    kxMenuText shown;
    ItemOf(u"kxProfileName")->HandleMessage(kxMenuTextName.id, &shown, sizeof shown, 0);
    // What is shown may go on after the name, so only as many characters as the name has are
    // compared.
    EXPECT_EQ(shown.Text.substr(0, field.text.size()), field.text);
}

TEST_F(ProfilePageTest, ListSelectCreateLoadAndDelete) {
    EXPECT_EQ(RowTexts(), std::vector<std::string>{"Default"});
    kxTextButton* load = ItemOf(u"kxLoadProfile");
    kxTextButton* remove = ItemOf(u"kxDeleteProfile");
    // Nothing is selected yet, so neither button has a file to work on.
    EXPECT_FALSE(load->IsEnabled());
    EXPECT_FALSE(remove->IsEnabled());
    EXPECT_EQ(ColourOf(load), (Colour4{0.5f, 0.5f, 0.5f, 1.0f}));

    // Create with the account name's place taken by a typed one.
    ProfileNameFunc().text = u"  Ann ";
    Click(ItemOf(u"kxCreateProfile"));
    ASSERT_NE(CurrentProfile(), nullptr);
    EXPECT_EQ(ToNarrow(CurrentProfile()->filePath), "Misc\\Ann.KRS");
    EXPECT_EQ(ToNarrow(CurrentProfile()->playerName), "Ann");
    EXPECT_EQ(CurrentProfile()->money, 10000);
    EXPECT_TRUE(folder.Exists("Misc/Ann.KRS"));
    EXPECT_TRUE(ProfileNameFunc().text.empty());
    EXPECT_EQ(menu->Root, LoadMenu(u"Main.kxMenu", true, VarTree())) << "the main menu shows";
    EXPECT_EQ(menu->Visible, 1);
    ASSERT_EQ(menu->Stack.size(), 1u);
    EXPECT_EQ(menu->Stack[0], menu->Root);
    // The menu now shows the main page, but the helpers still hold the profile page, so its list
    // can be read as before.
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Ann", "Default"}));

    // Selecting a row copies its name; Create then makes Ann_2.
    ClickRow("Ann");
    EXPECT_EQ(ToNarrow(ProfilePage().selectedPath), "Misc\\Ann.KRS");
    EXPECT_EQ(ToNarrow(ProfileNameFunc().text), "Ann");
    EXPECT_TRUE(load->IsEnabled());
    // Rows are in name order, so row 0 is Ann, the selected one, and row 1 is Default in plain
    // white.
    EXPECT_EQ(ColourOf(Rows()[0]), (Colour4{1.0f, 0.8f, 0.2f, 1.0f}));
    EXPECT_EQ(ColourOf(Rows()[1]), (Colour4{1.0f, 1.0f, 1.0f, 1.0f}));
    // The field still holds "Ann" from the row click and Ann.KRS exists, so the next free name is
    // taken.
    Click(ItemOf(u"kxCreateProfile"));
    EXPECT_EQ(ToNarrow(CurrentProfile()->filePath), "Misc\\Ann_2.KRS");
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Ann", "Ann_2", "Default"}));

    // Blanks create nothing.
    ProfileNameFunc().text = u"   ";
    Click(ItemOf(u"kxCreateProfile"));
    EXPECT_EQ(RowTexts().size(), 3u);
    EXPECT_EQ(ToNarrow(CurrentProfile()->filePath), "Misc\\Ann_2.KRS");

    // Load the selected one.
    ClickRow("Default");
    Click(load);
    EXPECT_EQ(ToNarrow(CurrentProfile()->filePath), "Misc\\Default.KRS");
    EXPECT_EQ(ToNarrow(CurrentProfile()->playerName), "Player");

    // Delete the selected file; Load and Delete are disabled again.
    ClickRow("Ann");
    // The current profile is Default by now, so the file deleted here is not the one in use.
    Click(remove);
    EXPECT_FALSE(folder.Exists("Misc/Ann.KRS"));
    EXPECT_FALSE(load->IsEnabled());
    EXPECT_FALSE(remove->IsEnabled());
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Ann_2", "Default"}));
}

TEST_F(ProfilePageTest, DifficultyButtonsChooseTheNewProfilesDifficulty) {
    std::vector<kxTextButton*> buttons;
    for (kxGameMenuItem* child : page->Children) {
        auto* text = dynamic_cast<kxTextButton*>(child);
        // The emptiness test has to come first, as the next line reads element 0. The buttons are
        // kept in page order, which here is also the order of their difficulties.
        if (text != nullptr && !text->ClickedFunctions.empty() &&
            text->ClickedFunctions[0].Name == u"kxDifficulty") {
            buttons.push_back(text);
        }
    }
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(ColourOf(buttons[0]), (Colour4{1.0f, 0.8f, 0.2f, 1.0f})) << "difficulty 0 at first";
    Click(buttons[2]);
    EXPECT_EQ(ColourOf(buttons[0]), (Colour4{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(ColourOf(buttons[2]), (Colour4{1.0f, 0.8f, 0.2f, 1.0f}));
    ProfileNameFunc().text = u"Bea";
    Click(ItemOf(u"kxCreateProfile"));
    // Dropped and read again, so the difficulty checked below comes from the file and not from
    // memory.
    FreeCurrentProfile();
    RecreateProfile(u"Misc\\Bea.KRS");
    EXPECT_EQ(CurrentProfile()->difficulty, 2);
    // A button without "Val" selects 0.
    kxDifficulty& function = DifficultyFunc();
    kxMenuClicked click;
    function.HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    EXPECT_EQ(ProfilePage().selectedDifficulty, 0);
}

TEST_F(ProfilePageTest, DeleteTakesOnlyAListedRowsFile) {
    folder.Write("Keep.txt", "keep");
    // Sets a path that no row could have given. Delete has to compare the selection with the
    // listed profiles, or this file outside Misc would be removed.
    ProfilePage().selectedPath = u"Keep.txt";
    LogCapture log;
    Click(ItemOf(u"kxDeleteProfile"));
    EXPECT_TRUE(folder.Exists("Keep.txt"));
    EXPECT_TRUE(log.Contains("not a listed profile"));
    // The refused path is also forgotten, so a second click does not try it again.
    EXPECT_TRUE(ProfilePage().selectedPath.empty());
}

class PhotosTest : public PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        DemoMenus({"Career.kxMenu", "Photo_Template.kxMenu", "Frame.kxMenu", "Profiles.kxMenu"});
        // The contents are no real images. That is enough here, because the fake texture only
        // records which file it was asked to load.
        folder.Write("Photos/Dusk.PNG", "png one");
        folder.Write("Photos/Harbour.PNG", "png two");
        // Selection and texture are both held outside the fixture, and a leftover texture could
        // make a photo look already loaded.
        SelectedPhoto().clear();
        ReleasePhotoTexture();
        LoadRacingFunctions();
        ASSERT_NE(Page(u"Career.kxMenu"), nullptr);
        ASSERT_NE(List(), nullptr);
        List()->Init();
    }
    void TearDown() override {
        ReleaseRacingFunctions();
        ReleasePhotoTexture();
        PageFixture::TearDown();
    }
    // Finds the picture by its image function, since the page may hold other image buttons.
    kxImageButton* Picture() {
        for (kxGameMenuItem* child : page->Children) {
            auto* image = dynamic_cast<kxImageButton*>(child);
            if (image != nullptr && image->ImageFunction.Name == u"kxPhotos") {
                return image;
            }
        }
        return nullptr;
    }
    // What the fake texture was last asked to load.
    WString& LoadedIntoTexture() { return static_cast<fake::FlatTexture*>(PhotoTexture())->data->loadedFile; }
    // Asking for the rectangle is enough to make the image function fetch the selected photo;
    // nothing is drawn.
    void Show() {
        FloatRect rect;
        Picture()->GetRect(rect);
    }
};

TEST_F(PhotosTest, ListShowsEachPhotoOnceAndDeletes) {
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Dusk", "Harbour"}));
    // The row's key is the whole path, while its text drops the folder and extension.
    EXPECT_EQ(ToNarrow(Rows()[1]->IntName), "Photos\\Harbour.PNG");
    EXPECT_EQ(ToNarrow(SelectedPhoto()), "Photos\\Dusk.PNG") << "the first row when none is selected";
    Show();
    ASSERT_NE(PhotoTexture(), nullptr);
    EXPECT_TRUE(EndsWithNoCase(LoadedIntoTexture(), u"Photos\\Dusk.PNG"));
    // A second load would replace this marker with the photo's path.
    LoadedIntoTexture() = u"marker";
    Show();
    EXPECT_EQ(ToNarrow(LoadedIntoTexture()), "marker") << "the same photo is not loaded again";
    EXPECT_EQ(ColourOf(Rows()[0]), (Colour4{1.0f, 0.8f, 0.2f, 1.0f}));

    ClickRow("Harbour");
    EXPECT_EQ(ToNarrow(SelectedPhoto()), "Photos\\Harbour.PNG") << "the row's key, not its text";
    Show();
    EXPECT_TRUE(EndsWithNoCase(LoadedIntoTexture(), u"Photos\\Harbour.PNG"));

    kxTextButton* remove = ItemOf(u"kxDeletePhoto");
    EXPECT_TRUE(remove->IsEnabled());
    Click(remove);
    EXPECT_FALSE(folder.Exists("Photos/Harbour.PNG"));
    EXPECT_TRUE(folder.Exists("Photos/Dusk.PNG"));
    EXPECT_TRUE(SelectedPhoto().empty());
    // Disabled only until the list updates: RowTexts() below makes the first remaining row, Dusk,
    // the selected photo.
    EXPECT_FALSE(remove->IsEnabled());
    EXPECT_EQ(RowTexts(), std::vector<std::string>{"Dusk"});
    EXPECT_EQ(ToNarrow(SelectedPhoto()), "Photos\\Dusk.PNG");
}

TEST_F(PhotosTest, UpdateNoticeHiddenWithoutASession) {
    kxTextButton* notice = ItemOf(u"kxRacingUpdates");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->IsEnabled());
    // Index 3 is alpha, and zero makes the notice invisible.
    EXPECT_EQ(ColourOf(notice)[3], 0.0f);
    Click(notice); // opens nothing
}

TEST_F(PhotosTest, PlayerNameShowsTheProfilesAndSavesATypedOne) {
    kxTextButton* field = ItemOf(u"kxPlayerName");
    ASSERT_NE(field, nullptr);
    kxMenuText shown;
    field->HandleMessage(kxMenuTextName.id, &shown, sizeof shown, 0);
    EXPECT_EQ(ToNarrow(shown.Text), "Player");
    // The cast is right only while this name is registered with a kxPlayerName object.
    auto* function = static_cast<kxPlayerName*>(LookupMenuFunc(u"kxPlayerName"));
    function->text = u"Neo";
    kxTextChanged changed;
    // The function is given both its new text and the change message, as though the field had just
    // been edited.
    changed.Text = u"Neo";
    function->HandleMessage(kxTextChangedName.id, &changed, sizeof changed, 0);
    EXPECT_EQ(ToNarrow(CurrentProfile()->playerName), "Neo");
    FreeCurrentProfile();
    RecreateProfile(u"Misc\\Default.KRS");
    EXPECT_EQ(ToNarrow(CurrentProfile()->playerName), "Neo") << "written at once";
}

} // namespace

// Mouse input through the menu's focus list as GameMenu::Input sends it: the name field joins the list
// when its panel is clicked, and rows clicked afterwards still reach the list while the field holds three
// characters or more. With fewer (MinChars 3) the field keeps the input to itself (a text field below its
// minimum), so the page takes no clicks until the name is long enough.
TEST_F(ProfilePageTest, ClicksPassTheFocusedNameFieldOnceItHoldsThreeCharacters) {
    TestInput input;
    ProfileNameFunc().text = u"Ann";
    Click(ItemOf(u"kxCreateProfile"));
    // Creating the profile switched the menu to the main page, so the profile page is put back and
    // the focus stack built again from it.
    menu->Root = page;
    menu->Reopen();
    List()->OnUpdate(update);
    ASSERT_EQ(Rows().size(), 2u);
    auto click = [&](float x, float y) {
        // A click is two inputs at one place, the button down and then up.
        for (bool down : {true, false}) {
            input.down.clear();
            if (down) {
                input.down.insert(255u); // the left mouse button
            }
            kxGameMenuInput payload;
            // The handlers get the stack itself, so an item can add itself to it when it takes the
            // focus.
            payload.Stack = &menu->Stack;
            payload.Inside = 1;
            payload.X = payload.ScreenX = x;
            payload.Y = payload.ScreenY = y;
            // Looked up anew for each message, because the press may have put another item on top
            // before the release is sent.
            menu->Stack.back()->HandleMessage(kxGameMenuInputName.id, &payload, sizeof payload, 0);
        }
    };
    // Page at (100, 60): the name panel at (316, 108) in it, the rows from (40, 80), 32 high.
    ProfileNameFunc().text = u"root";
    // Less the page's corner this is (400, 120), inside the name panel that starts at (316, 108).
    click(500, 180);
    EXPECT_EQ(ProfileNameFunc().focused, 1);
    // The page and, above it, the name field, which from now on sees the input first.
    EXPECT_EQ(menu->Stack.size(), 2u);
    // The rows start at (140, 140) on the screen, so y 150 is in the first, from 140 to 172, and y
    // 185 below is in the second, from 172 to 204.
    click(160, 150);
    EXPECT_EQ(ToNarrow(ProfilePage().selectedPath), "Misc\\Ann.KRS");
    EXPECT_EQ(ToNarrow(ProfileNameFunc().text), "Ann");
    click(160, 185);
    EXPECT_EQ(ToNarrow(ProfilePage().selectedPath), "Misc\\Default.KRS");
    EXPECT_EQ(ToNarrow(ProfileNameFunc().text), "Default");

    // Two characters are under the minimum of three, so the click on Ann's row is swallowed and
    // Default stays selected.
    ProfileNameFunc().text = u"Al";
    click(160, 150);
    EXPECT_EQ(ToNarrow(ProfilePage().selectedPath), "Misc\\Default.KRS") << "kept by the short field";
    ProfileNameFunc().text = u"Ali";
    click(160, 150);
    EXPECT_EQ(ToNarrow(ProfilePage().selectedPath), "Misc\\Ann.KRS");
}
