// The online car page's functions fed the payloads their items send: the factory, the car, skin, decal,
// plate and part choices over car definitions made here, and the garage race start on a recording
// game root.
#include "online/garage/GaragePage.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/garage/GarageScene.h"
#include "game/GameRoot.h"
#include "game/drivers/GhostHeader.h"
#include "online/connection/VoxState.h"
#include "online/garage/GarageRace.h"
#include "online/garage/JRDScores.h"
#include "online/lobby/VoxLobby.h"
#include "online/lobby/VoxPage.h"
#include "ui/Button.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Child 0 is the image button that the paint test reads as swatch, and children 1 and 2 are texts,
// so car rows are read through child 1. The height of 20 is also the step the car list uses when
// no offset is given.
const char* const ROW_TEMPLATE = R"(<Menu><kxPanel><Size x="100" y="20"/>
  <kxImageButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)";
// The same panel with a text button in place of the image, so that a track's name is found at
// child 0. A test must pick the template that fits the child index it reads.
const char* const TEXT_TEMPLATE = R"(<Menu><kxPanel><Size x="100" y="20"/>
  <kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)";

// The payload goes in by address, so whatever the function writes as its answer lands in the
// caller's variable. The size is taken from the static type: passing a reference to a base type
// would send the size of the base.
template <typename Payload>
void Send(MessageHandler& function, const RegistryName& message, Payload& payload) {
    function.HandleMessage(message.id, &payload, sizeof payload, 0);
}

// Plays a click with the given parameters. Called without pairs it leaves Params empty, which is
// how the tests check what a function does when a parameter such as "Next" is missing.
void Click(MessageHandler& function,
           std::initializer_list<std::pair<const char16_t*, const char16_t*>> p = {}) {
    kxMenuClicked payload;
    for (const auto& [name, value] : p) {
        payload.Params.Set(name, value);
    }
    Send(function, kxMenuClickedName, payload);
}

// Rows of a list as the list widget holds them.
struct Rows {
    // The rows that the functions put into items belong to this struct. The list only gets the
    // vector's address for the time of an update, so nothing else here deletes them.
    ~Rows() {
        for (kxGameMenuItem* row : items) {
            delete row;
        }
    }
    // Hands the function the same list and the same vector at each call. Rows from an earlier
    // update are therefore still there at the next one, which is what shows whether a function
    // adds, keeps or replaces rows.
    void Update(MessageHandler& function,
                std::initializer_list<std::pair<const char16_t*, const char16_t*>> p = {}) {
        kxMenuItemUpdateItems payload;
        for (const auto& [name, value] : p) {
            payload.Params.Set(name, value);
        }
        payload.List = &list;
        payload.Children = &items;
        Send(function, kxMenuItemUpdateItemsName, payload);
    }
    // IntName is the key of a row: the car's name in the car list, an index such as "0" in the
    // paint and track lists. Comparing the whole vector checks order and count together.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const kxGameMenuItem* row : items) {
            names.push_back(ToNarrow(row->IntName));
        }
        return names;
    }
    // Neither index is checked here, so a test has to know that the row exists before it asks for
    // its text.
    std::string Text(std::size_t row, std::size_t child) const {
        return ToNarrow(RowText(*items[row], child));
    }
    kxMultiList list;
    std::vector<kxGameMenuItem*> items;
};

// The item lives on this stack frame, so a function has to take what it needs from NewItem during
// the call and must not keep the pointer.
void Select(MessageHandler& function, const WString& value) {
    kxGameMenuItem item;
    item.IntName = value;
    kxMenuItemSelectionChanged payload;
    payload.NewItem = &item;
    Send(function, kxMenuItemSelectionChangedName, payload);
}

// The fallback text tells a variable that was erased from one that is set but empty.
std::string Var(const char16_t* name) {
    return ToNarrow(ConsoleVariables.GetString(name, u"<unset>"));
}

// Console variables outlive a test, so SetUp and TearDown erase these names. A test that uses a
// further choice variable should add it here, or its value reaches the tests that follow.
const char16_t* const CHOICE_VARIABLES[] = {u"CAR",   u"SKIN",  u"Decal", u"LicensePlate", u"PART0",
                                            u"PART1", u"PART2", u"PART3", u"PART4"};

// Holds the car definitions and the process-wide state the page reads: the definition table, the
// text table, the menus, the choice variables and the garage race values. TearDown has to reset
// whatever SetUp or a test changes in them.
class GaragePageTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RunMenuFirstUseHooks();
        // Alpha and Beta are offered; the van and the parked car are traffic.
        Car(u"Alpha", 3, 2, 0, 0, 300);
        Car(u"Van", 1, 0, 1, 0, 0);
        Car(u"Beta", 2, 0, 0, 0, 301);
        Car(u"Parked", 1, 0, 0, 2, 0);
        // The table takes raw pointers while the cars vector keeps ownership. Its order matters to
        // the stepping tests: Alpha, Van, Beta, Parked puts one traffic car between the two
        // offered cars and another at the end, so both the skipping and the wrapping are
        // exercised.
        std::vector<CarDefinition*> list;
        for (auto& car : cars) {
            list.push_back(car.get());
        }
        CarDefinitions().Assign(static_cast<std::uint32_t>(list.size()), list.data());
        // The keys are the text ids given to Alpha and Beta above. The traffic cars have id 0, as
        // their names are not listed.
        Engine.textTable[300] = u"Alpha GT";
        Engine.textTable[301] = u"Beta RS";
        folder.Write("Menu/Options_Controls_ListBoxTemplate.kxMenu", ROW_TEMPLATE);
        folder.Write("Menu/Row.kxMenu", ROW_TEMPLATE);
        folder.Write("Menu/Text.kxMenu", TEXT_TEMPLATE);
        for (const char16_t* name : CHOICE_VARIABLES) {
            ConsoleVariables.entries.erase(name);
        }
    }
    // Menus and car definitions are dropped before the base fixture ends. The definitions
    // themselves live until the cars member is destroyed, which is after this method.
    void TearDown() override {
        FreeMenus();
        CarDefinitions().Free();
        Engine.textTable.clear();
        for (const char16_t* name : CHOICE_VARIABLES) {
            ConsoleVariables.entries.erase(name);
        }
        // GarageRace() gives a reference to values shared by the whole process. Assigning fresh
        // ones keeps a chosen mode, track or difficulty from reaching the next test.
        GarageRace() = GarageRaceValues();
        FolderFixture::TearDown();
    }
    // The numbers are, in order, the count of paints, the count of parts, TrafficMult, ParkedMult
    // and the text id of the name. A value above 0 in either multiplier is what makes a car
    // traffic in these tests.
    void Car(const char16_t* name, int skins, int parts, int traffic, int parked, int text) {
        auto car = std::make_unique<CarDefinition>();
        car->Name = name;
        car->Id = CarNameId(name);
        car->TrafficMult = traffic;
        car->ParkedMult = parked;
        car->DisplayNameTextId = text;
        for (int s = 0; s < skins; ++s) {
            // The red channel tells the paints apart: 0, 0.25 and 0.5 for indices 0, 1 and 2. The
            // paint test recognises row 2 by its 0.5.
            car->Skins.emplace_back().MenuColour = {0.25f * static_cast<float>(s), 0.5f, 1.0f, 1.0f};
        }
        car->Parts.resize(static_cast<std::size_t>(parts));
        cars.push_back(std::move(car));
    }

    // Filled in table order, so cars[1] is the van, which one test relies on.
    std::vector<std::unique_ptr<CarDefinition>> cars;
};

// Rows are matched by their IntName. A second update with the same vector must add nothing, and a
// car whose row is gone is added at the end, not at its place in the table.
TEST_F(GaragePageTest, TheCarListOffersTheNonTrafficCarsOnceAndOnlyGrows) {
    kxVOXPlayerCar function;
    Rows rows;
    rows.Update(function);
    rows.Update(function);
    EXPECT_EQ(rows.Names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(rows.Text(0, 1), "Alpha GT");
    EXPECT_EQ(rows.Text(1, 1), "Beta RS");
    // Default offsets: one below the other by 20.
    EXPECT_FLOAT_EQ(
        dynamic_cast<kxButton*>(rows.items[1])->Pos.y - dynamic_cast<kxButton*>(rows.items[0])->Pos.y, 20.0f);
    // A row that names no car stays.
    rows.items[0]->IntName = u"Gone";
    // Renaming row 0 leaves Alpha without a row, so this update appends it after Beta, while the
    // row "Gone" keeps its place.
    rows.Update(function);
    EXPECT_EQ(rows.Names(), (std::vector<std::string>{"Gone", "Beta", "Alpha"}));

    kxMenuItemInitSelection init;
    ConsoleVariables.Set(u"CAR", u"Beta");
    // The answer comes back in the payload: the function writes the chosen car into SelectName so
    // that the list can mark that row.
    Send(function, kxMenuItemInitSelectionName, init);
    EXPECT_EQ(ToNarrow(init.SelectName), "Beta");
    Select(function, u"Alpha");
    EXPECT_EQ(Var(u"CAR"), "Alpha");
}

// A first fill chooses the first listed car unless a listed one is chosen.
TEST_F(GaragePageTest, TheCarListChoosesTheFirstListedCarWithoutAListedChoice) {
    // Beta is listed and stays. The empty name, the traffic car Van and the unknown name have no
    // row, so Alpha, the first row, takes their place.
    const struct {
        const char16_t* chosen;
        const char* after;
    } cases[] = {{u"", "Alpha"}, {u"Beta", "Beta"}, {u"Van", "Alpha"}, {u"Nothing", "Alpha"}};
    for (const auto& c : cases) {
        ConsoleVariables.Set(u"CAR", c.chosen);
        // Both the function and the rows are made anew in each pass, because the choice is
        // corrected on a first fill and a list with rows would not be one.
        kxVOXPlayerCar function;
        Rows rows;
        rows.Update(function);
        EXPECT_EQ(Var(u"CAR"), c.after) << ToNarrow(c.chosen);
    }
}

// "Next" steps over the traffic cars in both directions and wraps at both ends.
TEST_F(GaragePageTest, NextAndPreviousSkipTrafficCarsAndWrap) {
    kxVOXPlayerCar function;
    // With the table order Alpha 0, Van 1, Beta 2, Parked 3: Alpha with Next 0 goes from 0 round
    // to 3, which is traffic, and on to Beta at 2. Beta with Next 1 passes 3 and wraps to Alpha.
    // Starting on a traffic car works the same way: Parked with Next 1 wraps straight to Alpha.
    const struct {
        const char16_t* from;
        const char16_t* next;
        const char* to;
    } cases[] = {
        {u"Alpha", u"1", "Beta"},   {u"Beta", u"1", "Alpha"},  {u"Alpha", u"0", "Beta"},
        {u"Beta", u"0", "Alpha"},   {u"Van", u"1", "Beta"},    {u"Van", u"0", "Alpha"},
        {u"Parked", u"1", "Alpha"}, {u"Parked", u"0", "Beta"},
    };
    for (const auto& c : cases) {
        ConsoleVariables.Set(u"CAR", c.from);
        Click(function, {{u"Next", c.next}});
        EXPECT_EQ(Var(u"CAR"), c.to) << ToNarrow(c.from) << " Next=" << ToNarrow(c.next);
    }
    // "Next" missing counts as 0.
    ConsoleVariables.Set(u"CAR", u"Alpha");
    Click(function);
    EXPECT_EQ(Var(u"CAR"), "Beta");
}

TEST_F(GaragePageTest, WithoutCarsOrSkinsNextDoesNothing) {
    kxVOXPlayerCar carFunction;
    kxVOXCarSkins skinFunction;
    ConsoleVariables.Set(u"CAR", u"Van");
    ConsoleVariables.Set(u"SKIN", u"0");
    // Index 1 is the van, the car chosen above. With no paints there is no index to step to, so
    // SKIN has to keep its value.
    cars[1]->Skins.clear();
    Click(skinFunction, {{u"Next", u"1"}});
    EXPECT_EQ(Var(u"SKIN"), "0");
    // A folder without car files: none to load.
    CarDefinitions().Free();
    // Both directions are tried on an empty table, "Next" 1 here and the missing parameter, which
    // counts as 0, in the line after. The step must give up instead of looking for an offered car.
    Click(carFunction, {{u"Next", u"1"}});
    Click(carFunction);
    EXPECT_EQ(Var(u"CAR"), "Van");
}

TEST_F(GaragePageTest, SkinsStepWithinTheChosenCarsPaints) {
    kxVOXCarSkins function;
    ConsoleVariables.Set(u"CAR", u"Alpha");
    // Alpha has three paints. 2 + 1 = 3 wraps to 0, and 0 - 1 wraps to 2. The 7 is an index left
    // from a car with more paints: 7 + 1 = 8, and 8 modulo 3 is 2, so the result is back in range.
    const struct {
        const char16_t* from;
        const char16_t* next;
        const char* to;
    } cases[] = {
        {u"0", u"1", "1"}, {u"2", u"1", "0"}, {u"0", u"0", "2"}, {u"1", u"0", "0"}, {u"7", u"1", "2"}};
    for (const auto& c : cases) {
        ConsoleVariables.Set(u"SKIN", c.from);
        Click(function, {{u"Next", c.next}});
        EXPECT_EQ(Var(u"SKIN"), c.to) << ToNarrow(c.from) << " Next=" << ToNarrow(c.next);
    }
    Rows rows;
    // Row 2 ends at x = 2 * 40 = 80. No OffsetY is given, and its y of 48 is two default steps of
    // 24, not the 20 of the car list.
    rows.Update(function, {{u"Template", u"Row.kxMenu"}, {u"OffsetX", u"40"}});
    ASSERT_EQ(rows.Names(), (std::vector<std::string>{"0", "1", "2"}));
    auto* swatch = dynamic_cast<kxButton*>(RowChild(*rows.items[2], 0));
    ASSERT_NE(swatch, nullptr);
    EXPECT_FLOAT_EQ(swatch->Color[0], 0.5f);
    EXPECT_FLOAT_EQ(swatch->SelectedColor[0], 0.5f);
    EXPECT_FLOAT_EQ(dynamic_cast<kxButton*>(rows.items[2])->Pos.x, 80.0f);
    EXPECT_FLOAT_EQ(dynamic_cast<kxButton*>(rows.items[2])->Pos.y, 48.0f);
    // Another car: its own paints.
    ConsoleVariables.Set(u"CAR", u"Beta");
    // The same rows are passed again, so the count falling from 3 to 2 shows that this list
    // follows the chosen car and drops rows, unlike the car list.
    rows.Update(function, {{u"Template", u"Row.kxMenu"}});
    EXPECT_EQ(rows.items.size(), 2u);
    Select(function, u"1");
    EXPECT_EQ(Var(u"SKIN"), "1");
}

TEST_F(GaragePageTest, AmountScrollsTheRememberedDecalListWithinItsRange) {
    kxVOXCarDecals function;
    Click(function, {{u"Amount", u"3"}}); // no list yet
    Rows rows;
    // Although no row comes out of it, this update is what makes the function remember the list
    // whose scroll bar the later clicks move.
    rows.Update(function, {{u"Template", u"Row.kxMenu"}});
    EXPECT_TRUE(rows.items.empty()); // the car has no decal part
    kxScrollBar& bar = rows.list.ItemArea.ScrollBar;
    bar.ScrollTotal[1] = 10.0f;
    bar.ScrollPage[1] = 4.0f;
    // The range runs from 0 to total less page, 10 - 4 = 6. So 3 - 5 stops at 0, 3 + 2 gives 5,
    // and 5 + 4 = 9 stops at 6.
    const struct {
        float from;
        const char16_t* amount;
        float to;
    } cases[] = {{3.0f, u"-5", 0.0f}, {3.0f, u"2", 5.0f}, {5.0f, u"4", 6.0f}, {2.0f, u"0", 2.0f}};
    for (const auto& c : cases) {
        bar.ScrollValue[1] = c.from;
        Click(function, {{u"Amount", c.amount}});
        EXPECT_FLOAT_EQ(bar.ScrollValue[1], c.to) << c.from << " + " << ToNarrow(c.amount);
    }
}

// Alpha has two parts and Beta none, yet PART0 to PART3 are set for both. PART4 holds a 9 to show
// that a variation leaves it alone.
TEST_F(GaragePageTest, APartVariationSetsTheFourPartVariablesWhateverTheCar) {
    kxVOXCarPartVariations function;
    for (const char16_t* car : {u"Alpha", u"Beta"}) {
        ConsoleVariables.Set(u"CAR", car);
        ConsoleVariables.Set(u"PART4", u"9");
        Select(function, u"2");
        for (const char16_t* part : {u"PART0", u"PART1", u"PART2", u"PART3"}) {
            EXPECT_EQ(Var(part), "2") << ToNarrow(car);
        }
        EXPECT_EQ(Var(u"PART4"), "9");
        // Puts the four variables back to "0", so that the "2" found in the next pass was set by
        // that pass.
        Select(function, u"0");
    }
}

TEST_F(GaragePageTest, ThePlateFieldAndLicensePlateFollowEachOther) {
    kxVOXLicensePlate field;
    // Here the test enters the listener itself, as the field is made directly and not by the
    // factory. Text typed into the field goes to the variable, and a change of the variable comes
    // back through this listener.
    ConsoleVariables.AddListener(u"LicensePlate", &field);
    kxTextChanged changed;
    changed.Text = u"KX 123";
    Send(field, kxTextChangedName, changed);
    EXPECT_EQ(Var(u"LicensePlate"), "KX 123");
    ConsoleVariables.Set(u"LicensePlate", u"FROM CONSOLE");
    EXPECT_EQ(ToNarrow(field.text), "FROM CONSOLE");
    // The field is a local object. Without this the variable would keep a pointer to it after the
    // test has ended.
    ConsoleVariables.RemoveListenerFromAll(&field);
}

// Eleven names. The twelfth function is the garage scene under kxVOXGarageRender, which is
// registered before the factory runs and so is looked up on its own.
const char16_t* const PAGE_NAMES[] = {u"kxVOXPlayerCar",    u"kxVOXCarSkins",  u"kxVOXCarDecals",
                                      u"kxVOXLicensePlate", u"kxVOXCarParts",  u"kxVOXCarPartVariations",
                                      u"kxVOXRaceMode",     u"kxVOXTrackList", u"kxVOXDifficulty",
                                      u"kxJRDScores",       u"kxJRDEmail"};

// The factory makes the page's functions once, registers them, takes the landed garage scene as its
// first object and enters the track list in the frame listeners; listeners of set variables run at
// once.
TEST_F(GaragePageTest, TheFactoryMakesTheTwelveFunctionsAndItsListeners) {
    // Both variables are set before the page is made. The text fields can then show these values
    // only if they are told the current value when they start to listen.
    ConsoleVariables.Set(u"LicensePlate", u"SET BEFORE");
    ConsoleVariables.Set(u"JRD_EMAIL", u"ann@example.org");
    RegisterGaragePageFactory();
    ASSERT_EQ(VoxGaragePageFactory, &CreateGaragePage);
    // A page an earlier load made stays aside meanwhile.
    const GaragePageObjects before = GaragePage();
    std::vector<MessageHandler*> earlier;
    // A name without a function gives a null entry, which the loops skip. The functions found are
    // unregistered so that the lookups below find the new ones, and they are registered again at
    // the end.
    for (const char16_t* name : PAGE_NAMES) {
        earlier.push_back(LookupMenuFunc(name));
        if (earlier.back() != nullptr) {
            UnregisterMenuFunc(earlier.back());
        }
    }
    // This has to come before CreateGaragePage(), which takes the existing scene into the page.
    // The lookup after it checks that the registered scene function was not replaced.
    RegisterGarageScene();
    MessageHandler* scene = LookupMenuFunc(u"kxVOXGarageRender");
    CreateGaragePage();
    GaragePageObjects& page = GaragePage();
    EXPECT_EQ(page.scene, TheGarageScene());
    EXPECT_EQ(LookupMenuFunc(u"kxVOXGarageRender"), scene);
    const std::pair<const char16_t*, MessageHandler*> named[] = {
        {u"kxVOXPlayerCar", page.playerCar},   {u"kxVOXCarSkins", page.skins},
        {u"kxVOXCarDecals", page.decals},      {u"kxVOXLicensePlate", page.licensePlate},
        {u"kxVOXCarParts", page.parts},        {u"kxVOXCarPartVariations", page.variations},
        {u"kxVOXRaceMode", page.raceMode},     {u"kxVOXTrackList", page.trackList},
        {u"kxVOXDifficulty", page.difficulty}, {u"kxJRDScores", page.scores},
        {u"kxJRDEmail", page.email},
    };
    for (const auto& [name, function] : named) {
        ASSERT_NE(function, nullptr) << ToNarrow(name);
        EXPECT_EQ(LookupMenuFunc(name), function) << ToNarrow(name);
        EXPECT_EQ(function->GetClassName(), name);
    }
    EXPECT_EQ(ToNarrow(page.licensePlate->text), "SET BEFORE");
    EXPECT_EQ(ToNarrow(page.email->text), "ann@example.org");
    EXPECT_EQ(std::count(Engine.frameListeners.begin(), Engine.frameListeners.end(), page.trackList), 1);

    // The console variables hold plain pointers to their listeners, so these four are taken out
    // before the loop below deletes the functions.
    for (VarListener* listener :
         std::initializer_list<VarListener*>{page.playerCar, page.skins, page.decals, page.licensePlate}) {
        ConsoleVariables.RemoveListenerFromAll(listener);
    }
    // The cast gives the address of the FrameListener part of the track list, which is what the
    // engine's vector stores. It has to be erased while the object still exists.
    std::erase(Engine.frameListeners, static_cast<FrameListener*>(page.trackList));
    for (const auto& [name, function] : named) {
        UnregisterMenuFunc(function);
        delete function;
    }
    // The page object is shared by the process and still points at the functions just deleted.
    // Copying the saved pointers back comes first, then the earlier functions are registered
    // again.
    page = before;
    for (MessageHandler* function : earlier) {
        if (function != nullptr) {
            RegisterMenuFunc(function);
        }
    }
    ReleaseGarageScene();
    ConsoleVariables.entries.erase(u"JRD_EMAIL");
}

// ---- The garage race

class RecordingRoot : public kxGameRoot {
public:
    // Records the call in place of loading a script. The argument and both flags follow the path
    // without blanks between them, so "... 111" means argument 1 with both flags true.
    bool StartGame(const WString& scriptPath, std::uint32_t argument, bool flag1, bool flag2) override {
        starts.push_back(ToNarrow(scriptPath) + " " + std::to_string(argument) + std::to_string(flag1) +
                         std::to_string(flag2));
        return true;
    }
    std::vector<std::string> starts;
};

// Registers itself as the game flow for as long as it lives. Asking for the current root and
// creating one give the same member, so what a race start sets up can be read afterwards from
// root, whichever way the code took.
class RecordingFlow : public GameFlow {
public:
    RecordingFlow() { RegisterGameFlow(this); }
    ~RecordingFlow() override { RegisterGameFlow(nullptr); }
    GameRoot* CurrentGameRoot() override { return &root; }
    GameRoot* CreateGameRoot() override { return &root; }
    GameReplay* CreateReplay(const WString&, GameRoot&) override { return nullptr; }
    bool DeleteCurrentGame() override { return false; }
    Scene* CurrentGameScene() override { return nullptr; }
    RecordingRoot root;
};

// Adds a signed-in player and a full set of choices to the garage fixture. The flow is a member,
// so it is registered before SetUp runs and still is while TearDown runs.
class GarageRaceTest : public GaragePageTest {
protected:
    void SetUp() override {
        GaragePageTest::SetUp();
        OnlineState = new VoxState();
        OnlineState->identity.loginName = u"Ann";
        ConsoleVariables.Set(u"CAR", u"Alpha");
        // SKIN, PART0 and PART1 get the different values 2, 1 and 0, so that a word written to the
        // wrong place in the control block shows up.
        ConsoleVariables.Set(u"SKIN", u"2");
        ConsoleVariables.Set(u"PART0", u"1");
        ConsoleVariables.Set(u"PART1", u"0");
        ConsoleVariables.Set(u"LicensePlate", u"KX 1");
    }
    void TearDown() override {
        delete OnlineState;
        OnlineState = nullptr;
        GaragePageTest::TearDown();
    }
    // Copies the bits of one parameter without converting its value. Word 0 holds the paint, and
    // words 2 and 3 hold the first two part choices.
    static std::uint32_t Word(const ControlBlock& block, std::size_t word) {
        std::uint32_t value = 0;
        std::memcpy(&value, &block.parameters[word], sizeof value);
        return value;
    }
    // The plate takes 16 units from word 38 on, which is byte 152. The last unit must be 0, which
    // leaves 15 characters.
    static WString Plate(const ControlBlock& block) {
        char16_t units[16];
        std::memcpy(units, &block.parameters[38], sizeof units);
        EXPECT_EQ(units[15], 0);
        return WString(units);
    }
    std::vector<PlayerSlot>& Slots() { return flow.root.slots; }

    RecordingFlow flow;
    kxVOXRaceMode mode;
    kxVOXTrackList tracks;
    kxVOXDifficulty difficulty;
};

TEST_F(GarageRaceTest, ASingleRaceStartsThePlayerAndSevenAIOnTheChosenTrackOnTheNextFrame) {
    // The list counts from 0 and the script files from 1, so choice "2" starts TRACK3.
    Select(tracks, u"2");
    Select(difficulty, u"1");
    // Two clicks before a frame must give one start. The click only asks for the race and OnFrame
    // makes it, so the second frame below has nothing left to do.
    Click(tracks);
    Click(tracks);
    EXPECT_TRUE(flow.root.starts.empty());
    tracks.OnFrame(0.02f);
    tracks.OnFrame(0.02f);
    ASSERT_EQ(flow.root.starts, (std::vector<std::string>{"Scripts\\Halvorne_TRACK3.kxScript 111"}));
    EXPECT_EQ(ToNarrow(flow.root.hudPrefix), "HUD\\SR_");
    EXPECT_TRUE(flow.root.ghostFile.empty());
    EXPECT_EQ(flow.root.menuEnabled, 0);
    ASSERT_EQ(Slots().size(), 8u);
    const PlayerSlot& player = Slots()[0];
    EXPECT_FALSE(player.IsAI());
    EXPECT_EQ(ToNarrow(player.name), "Ann");
    EXPECT_EQ(ToNarrow(player.car), "Alpha");
    const ControlBlock setup = player.GetControl();
    EXPECT_EQ(Word(setup, 0), 2u);
    EXPECT_EQ(Word(setup, 1), 2u);
    EXPECT_EQ(Word(setup, 2), 1u);
    EXPECT_EQ(Word(setup, 3), 0u);
    EXPECT_EQ(ToNarrow(Plate(setup)), "KX 1");
    // Slot 0 is the player, so the AI drivers begin at 1. They take over the player's name, car
    // and plate.
    for (std::size_t i = 1; i < Slots().size(); ++i) {
        const PlayerSlot& ai = Slots()[i];
        EXPECT_TRUE(ai.IsAI());
        EXPECT_EQ(ToNarrow(ai.name), "Ann");
        EXPECT_EQ(ToNarrow(ai.car), "Alpha");
        EXPECT_EQ(ai.number, 0u);
        EXPECT_FLOAT_EQ(ai.skill, 1.0f);
        const ControlBlock aiSetup = ai.GetControl();
        // Paint and variation are checked by range, 0 to 8 and 0 to 2, and not by value. Words 2
        // and 3 must be equal within a slot, as both parts get the same variation.
        EXPECT_LT(Word(aiSetup, 0), 9u);
        EXPECT_LT(Word(aiSetup, 2), 3u);
        EXPECT_EQ(Word(aiSetup, 2), Word(aiSetup, 3)) << "one variation a slot";
        EXPECT_EQ(ToNarrow(Plate(aiSetup)), "KX 1");
    }
}

TEST_F(GarageRaceTest, ALongPlateIsCutToFifteenCharacters) {
    // Twenty letters, A to T. The first fifteen end at O, and the sixteenth unit is the closing
    // zero that Plate() checks.
    ConsoleVariables.Set(u"LicensePlate", u"ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(ToNarrow(Plate(GarageCarSetup())), "ABCDEFGHIJKLMNO");
}

TEST_F(GarageRaceTest, TheGhostModeShowsOneTrackItsImageAndRunsTrackFive) {
    // Track 3 is chosen first to show that switching to the ghost mode puts the choice back to 0.
    // The picture index is then 4, counted from 0, which matches the fifth track's script.
    Select(tracks, u"3");
    Select(mode, u"1");
    EXPECT_EQ(GarageRace().track, 0);
    EXPECT_EQ(GarageTrackImageIndex(), 4);
    Rows rows;
    Engine.textTable[6035] = u"Ghost track";
    rows.Update(tracks, {{u"Template", u"Text.kxMenu"}});
    ASSERT_EQ(rows.Names(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(rows.Text(0, 0), "Ghost track");
    // Back in mode 0 the same rows grow from one to four. Row 3 takes text 6033 and sits at 3 * 24
    // = 72.
    Select(mode, u"0");
    Engine.textTable[6033] = u"Fourth";
    rows.Update(tracks, {{u"Template", u"Text.kxMenu"}});
    ASSERT_EQ(rows.Names(), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(rows.Text(3, 0), "Fourth");
    EXPECT_FLOAT_EQ(dynamic_cast<kxButton*>(rows.items[3])->Pos.y, 72.0f);
    Select(mode, u"1");
    kxMenuColor colour;
    colour.A = 1.0f;
    Send(tracks, kxMenuColorName, colour);
    EXPECT_EQ(colour.A, 0.0f);

    // No ghost file: alone on track 5.
    Click(tracks);
    // The ghost file's path is set on the root even though the file does not exist. Its absence
    // shows in the slots, where the player is alone.
    tracks.OnFrame(0.02f);
    ASSERT_EQ(flow.root.starts, (std::vector<std::string>{"Scripts\\Halvorne_TRACK5.kxScript 111"}));
    EXPECT_EQ(ToNarrow(flow.root.hudPrefix), "HUD\\GR_");
    EXPECT_EQ(ToNarrow(flow.root.ghostFile), "Scripts\\Ghost.kxGhost");
    ASSERT_EQ(Slots().size(), 1u);
    EXPECT_FALSE(Slots()[0].IsAI());
    // Without a ghost there is no time to show, so the text the item came with stays as it is.
    kxMenuText text;
    text.Text = u"kept";
    Send(tracks, kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "kept");
}

TEST_F(GarageRaceTest, AGhostOfThePlayersOwnNameRacesAsText80031) {
    Engine.textTable[GHOST_NAME_TEXT] = u"Your ghost";
    GhostHeader ghost;
    // Written in capitals while the login name is "Ann": the comparison ignores case, and the
    // ghost takes the replacement name from the text table.
    ghost.name = u"ANN";
    ghost.car = u"Beta";
    // The ghost keeps the number it was recorded with. With 0 it takes slot 0 and the player moves
    // to slot 1.
    ghost.number = 0;
    // The two times differ so that the result shows which one is used. 61.5 seconds is one minute
    // and 1.5 seconds, shown as "1:01.50", so it is the best lap.
    ghost.bestLap = 61.5f;
    ghost.time = 62.25f;
    ASSERT_TRUE(ghost.Write(u"Scripts\\Ghost.kxGhost"));
    Select(mode, u"1");
    Click(tracks);
    tracks.OnFrame(0.02f);
    ASSERT_EQ(Slots().size(), 2u);
    EXPECT_EQ(ToNarrow(Slots()[0].name), "Your ghost");
    EXPECT_EQ(ToNarrow(Slots()[0].car), "Beta");
    EXPECT_EQ(Slots()[0].number, 0u);
    EXPECT_NE(Slots()[0].recording, nullptr);
    EXPECT_EQ(ToNarrow(Slots()[1].name), "Ann");
    EXPECT_EQ(Slots()[1].number, 1u);
    EXPECT_FLOAT_EQ(GarageRace().ghostTime, 61.5f);
    kxMenuText text;
    Send(tracks, kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "1:01.50");
}

TEST_F(GarageRaceTest, AnUnreadableGhostFileRacesThePlayerAlone) {
    // The file exists but has no valid header. The race must still start, with the player alone,
    // and the reason goes to the log.
    folder.Write("Scripts/Ghost.kxGhost", "not a ghost at all");
    LogCapture log;
    Select(mode, u"1");
    Click(tracks);
    tracks.OnFrame(0.02f);
    ASSERT_EQ(Slots().size(), 1u);
    EXPECT_EQ(ToNarrow(Slots()[0].name), "Ann");
    EXPECT_EQ(Slots()[0].recording, nullptr);
    EXPECT_TRUE(log.Contains(u"is no ghost"));
    EXPECT_EQ(flow.root.starts.size(), 1u);
}

} // namespace
