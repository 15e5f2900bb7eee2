/*
 * Checks how the career's function table is turned into registered menu functions and taken down
 * again. The tests swap makers in the global row table for small local classes, load, and look the
 * objects up by name. Loading also creates the current profile, and releasing writes a pending
 * change to disk and drops both the functions and the profile. Because the table and the registry
 * outlive a test, the fixture saves the rows, releases the functions and puts the rows back
 * afterwards.
 */
#include "frontend/career/CareerLoader.h"

#include "frontend/career/CareerNames.h"
#include "frontend/career/PlayerFunctions.h"
#include "frontend/career/tests/CareerFixture.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "ui/MenuFuncRegistry.h"

#include <gtest/gtest.h>

namespace {

const RegistryName TestAINameName("TestAIName");
const RegistryName TestRaceStartName("TestRaceStart");

// Stand-ins for the rows other parts of the career fill: a text field made five times, and a plain
// function.
class TestAIName : public MenuFunction<TestAIName, kxTextField, TestAINameName> {
public:
    // Numbers the objects in the order they are made, which lets a test tell which row produced
    // which object.
    TestAIName() { index = made++; }
    // The text "own" shows that this handler ran and not the one of kxTextField.
    void OnText(kxMenuText& payload) { payload.Text = u"own"; }
    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &TestAIName::OnText>>;
    static inline int made = 0;
    int index = 0;
};

class TestRaceStart : public MenuFunction<TestRaceStart, MessageHandler, TestRaceStartName> {
public:
    void OnClicked(kxMenuClicked&) {}
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &TestRaceStart::OnClicked>>;
};

class CareerLoaderTest : public CareerFixture {
protected:
    void SetUp() override {
        CareerFixture::SetUp();
        // The table is global and tests overwrite its makers, so a copy is kept for TearDown.
        saved = CareerFunctionRows();
        // The counter is static and would otherwise carry on from an earlier test, shifting the
        // indices.
        TestAIName::made = 0;
    }
    void TearDown() override {
        // Functions go first, while the menus, profile and fake video device that the base fixture
        // clears still exist.
        ReleaseRacingFunctions();
        CareerFunctionRows() = saved;
        CareerFixture::TearDown();
    }
    std::array<CareerFunctionRow, CAREER_FUNCTION_ROWS> saved;
};

TEST_F(CareerLoaderTest, RowsInOrderWithTheAINamesByNumber) {
    const auto& rows = CareerFunctionRows();
    EXPECT_EQ(ToNarrow(rows[0].name), "kxPlayerName");
    // RACE_START_ROW counts from 1, hence the - 1 for the array index.
    EXPECT_EQ(ToNarrow(rows[RACE_START_ROW - 1].name), "kxRaceStart");
    EXPECT_EQ(ToNarrow(rows[65].name), "kxRacingUpdates");
    EXPECT_EQ(ToNarrow(rows[66].name), "kxPhotos");
    EXPECT_EQ(ToNarrow(rows[67].name), "kxDeletePhoto");
    EXPECT_EQ(ToNarrow(rows[70].name), "kxCarPartVariations");
    // Rows 15 to 19 carry the names kxAIName0 to kxAIName4, so the number is the row less 15. They
    // are not registered by class id, since one class serves them all.
    for (std::size_t i = 15; i < 20; ++i) {
        EXPECT_EQ(ToNarrow(rows[i].name), "kxAIName" + std::to_string(i - 15));
        EXPECT_FALSE(rows[i].byClassId);
    }
}

TEST_F(CareerLoaderTest, AINameTwoReachesTheThirdObjectAndTheClassNameNothing) {
    for (std::size_t i = 15; i < 20; ++i) {
        // The same maker fills five rows; rows are made in order, so kxAIName2 in row 17 gets the
        // object with index 2.
        CareerFunctionRows()[i].make = MakeMenuFunction<TestAIName>;
    }
    CareerFunctionRows()[RACE_START_ROW - 1].make = MakeMenuFunction<TestRaceStart>;
    // A row without a maker must be passed over without stopping the rows after it.
    CareerFunctionRows()[1].make = nullptr;
    LoadRacingFunctions();
    auto* third = dynamic_cast<TestAIName*>(LookupMenuFunc(u"kxAIName2"));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->index, 2);
    EXPECT_EQ(LookupMenuFunc(u"kxAIName"), nullptr);
    EXPECT_EQ(LookupMenuFunc(u"TestAIName"), nullptr);
    ASSERT_NE(RaceStarter(), nullptr);
    // Unlike the AI names, the race start object is found under its class's own name, not under
    // the name in its row.
    EXPECT_EQ(RaceStarter(), LookupMenuFunc(u"TestRaceStart"));
    EXPECT_NE(LookupMenuFunc(u"kxPlayerName"), nullptr);
    EXPECT_NE(LookupMenuFunc(u"kxPhotos"), nullptr);
    EXPECT_EQ(LookupMenuFunc(u"kxPrevRace"), nullptr) << "an empty row is skipped";
    ASSERT_NE(CurrentProfile(), nullptr);
    EXPECT_EQ(ToNarrow(CurrentProfile()->filePath), "Misc\\Default.KRS");
    EXPECT_EQ(CareerSession(), nullptr) << "no network layer here";
    // A text field's own entry answers before its base's.
    kxMenuText text;
    // Sent straight to the object, so the answer depends on its slots alone and not on any menu.
    third->HandleMessage(kxMenuTextName.id, &text, sizeof text, 0);
    EXPECT_EQ(ToNarrow(text.Text), "own");
}

TEST_F(CareerLoaderTest, HandlersAndIdentity) {
    kxPlayerName name;
    // Made on the stack and never loaded: handlers and identity come from the class, not from the
    // registry.
    kxRacingUpdates updates;
    EXPECT_TRUE(name.HasHandler(kxMenuActivateName.id)) << "through kxTextField";
    EXPECT_TRUE(name.HasHandler(kxTextChangedName.id));
    EXPECT_FALSE(updates.HasHandler(kxMenuActivateName.id));
    EXPECT_TRUE(updates.HasHandler(kxMenuColorName.id));
    EXPECT_TRUE(name.IsA(kxPlayerNameName.id));
    EXPECT_TRUE(name.IsA(kxTextFieldName.id));
    EXPECT_FALSE(name.IsA(kxConfigFuncName.id));
    EXPECT_TRUE(updates.IsA(kxRacingUpdatesName.id));
    EXPECT_FALSE(updates.IsA(kxTextFieldName.id));
    EXPECT_EQ(ToNarrow(name.GetClassName()), "kxPlayerName");
    EXPECT_EQ(name.GetClassID(), MenuFuncId(u"kxPlayerName"));
    kxMenuClicked unknown;
    // A message without a handler returns 0; the payload's type does not matter here because
    // nothing reads it.
    EXPECT_EQ(updates.HandleMessage(kxMenuItemUpdateItemsName.id, &unknown, sizeof unknown, 0), 0u);
}

TEST_F(CareerLoaderTest, SecondLoadLogsAndDoesNothingUntilReleased) {
    LoadRacingFunctions();
    CareerProfile* first = CurrentProfile();
    MessageHandler* name = LookupMenuFunc(u"kxPlayerName");
    {
        // The capture covers the second load alone, so the line found cannot come from the first.
        LogCapture log;
        LoadRacingFunctions();
        EXPECT_TRUE(log.Contains("loaded already"));
    }
    EXPECT_EQ(CurrentProfile(), first);
    EXPECT_EQ(LookupMenuFunc(u"kxPlayerName"), name);
    // A value a new profile would not have by chance: reading 42 after the reload shows it went
    // through the file.
    CurrentProfile()->money = 42;
    MarkProfileDirty();
    ReleaseRacingFunctions();
    EXPECT_EQ(CurrentProfile(), nullptr);
    EXPECT_EQ(LookupMenuFunc(u"kxPlayerName"), nullptr);
    EXPECT_TRUE(folder.Exists("Misc/Default.KRS")) << "the waiting change written at release";
    LoadRacingFunctions();
    ASSERT_NE(CurrentProfile(), nullptr);
    EXPECT_EQ(CurrentProfile()->money, 42);
    EXPECT_NE(LookupMenuFunc(u"kxPlayerName"), nullptr);
}

} // namespace
