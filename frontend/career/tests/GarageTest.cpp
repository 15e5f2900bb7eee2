// The garage, shop, tuning and opponent functions on the demo's template menus, over car models made
// here: the car lists, the skin and part lists, browsing with the preview read back from the garage
// scene's slots, the money of buying, selling, repairs and upgrades (each change in the written file),
// the tuning texts and the opponents.

#include "frontend/career/Garage.h"

#include "cars/definitions/CarDefinition.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/ProfileFile.h"
#include "frontend/career/tests/CareerFixture.h"
#include "frontend/pages/garage/GarageScene.h"
#include "ui/GameMenu.h"
#include "ui/ImageButton.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

WString ToWide(const std::string& text) {
    return WString(text.begin(), text.end());
}

// Six cars A to F; E's first type is the model "B" (a car named apart from its first type). Demo-like
// prices: A costs 1000, sells for 600, two engine levels and one transmission level.
const char* const GARAGE_CARS_XML = R"(<Cars>
  <Car Name="A"><Price Buy="1000" Sell="600"/>
    <Engine Cost="100" ValuePerc="0.5" TorqueScale="1.1"/><Engine Cost="200" ValuePerc="0.5" TorqueScale="1.2"/>
    <Transmission Cost="300" ValuePerc="0.25" TransmissionEff="0.9"/>
    <Repair Cost="400" ValuePerc="0.5" Default="1"/><Nitro Cost="50" ValuePerc="0.5" Max="1" Default="0.6"/></Car>
  <Car Name="B"><Price Buy="2000" Sell="1200"/><Nitro Max="1" Default="1"/></Car>
  <Car Name="C"><Price Buy="3000" Sell="1800"/><Nitro Max="1" Default="1"/></Car>
  <Car Name="D"><Price Buy="4000" Sell="2400"/><Nitro Max="1" Default="1"/></Car>
  <Car Name="E"><Type Name="B"/><Price Buy="5000" Sell="3000"/><Nitro Max="1" Default="1"/></Car>
  <Car Name="F"><Price Buy="6000" Sell="3600"/><Nitro Max="1" Default="1"/></Car>
</Cars>)";

class GarageFixture : public CareerFixture {
protected:
    void SetUp() override {
        CareerFixture::SetUp();
        // Models A, B and C: 3, 5 and 2 skins; A has two parts, the second with three variations.
        const char* names[] = {"A", "B", "C", "D", "F"};
        const int skins[] = {3, 5, 2, 1, 1};
        for (int i = 0; i < 5; ++i) {
            auto model = std::make_unique<CarDefinition>();
            model->Name = ToWide(names[i]);
            model->Id = CarNameId(model->Name);
            model->DisplayNameTextId = 300 + i;
            model->ChassisFiles = {u"Vehicles\\Missing\\Chassis.KXM"};
            for (int s = 0; s < skins[i]; ++s) {
                CarSkin& skin = model->Skins.emplace_back();
                skin.MenuColour = {s * 0.1f, 0.5f, 1.0f, 1.0f};
            }
            model->Mass = 1000.0f;
            model->GearCount = 1;
            model->GearRatios = {-3.0f, 0.0f, 3.0f};
            model->DifferentialRatio = 3.0f;
            model->TransmissionEfficiency = 0.8f;
            model->TorqueCurve = {100.0f, 200.0f, 300.0f, 200.0f};
            models.push_back(std::move(model));
        }
        models[0]->Parts.resize(2);
        models[0]->Parts[1].Id = 520;
        models[0]->Parts[1].Variations.resize(3);
        for (int v = 0; v < 3; ++v) {
            models[0]->Parts[1].Variations[v].Id = 521 + v;
        }
        std::vector<CarDefinition*> list;
        for (auto& model : models) {
            list.push_back(model.get());
        }
        CarDefinitions().Assign(static_cast<std::uint32_t>(list.size()), list.data());
        for (int i = 0; i < 5; ++i) {
            Engine.textTable[300 + i] = ToWide(std::string("Model ") + names[i]);
        }
        Engine.textTable[1100118] = u"%.0f $";
        Engine.textTable[500] = u"short";
        Engine.textTable[501] = u"standard";
        Engine.textTable[502] = u"long";
        Engine.textTable[77] = u"never";
        Engine.textTable[521] = u"low";
        Engine.textTable[522] = u"mid";
        Engine.textTable[523] = u"high";
        DemoMenus({"SP_Shop_CarTemplate.kxMenu", "SP_Garage_CarTemplate.kxMenu",
                   "SP_Garage_SkinTemplate.kxMenu", "SP_Opponents_CarTemplate.kxMenu",
                   "SP_Garage_PartTemplate.kxMenu", "SP_Garage_VariationTemplate.kxMenu", "Frame.kxMenu"});
        Menu("Last.kxMenu", "<Menu><kxPanel/></Menu>");
        Script("Cars.XML", GARAGE_CARS_XML);
        Script("Available.XML", "<Root><AvailableMoney Value=\"10000\"/><AvailableCar Name=\"C\"/>"
                                "<AvailableCar Name=\"A\"/><ActiveAvailableCar Name=\"A\"/></Root>");
        RecreateProfile(u"Misc\\Default.KRS");
        ASSERT_NE(CurrentProfile(), nullptr);
        SharedPerformance() = LaunchPerformance();
        MPCars() = MPCarChoice();
    }
    void TearDown() override {
        lists.clear();
        ReleaseGarageScene();
        CareerFixture::TearDown();
        CarDefinitions().Free();
        Engine.textTable.clear();
    }

    CareerProfile& P() { return *CurrentProfile(); }
    // The written file holds the profile as it is now.
    bool Saved() {
        FlushProfile();
        return folder.Read("Misc/Default.KRS") == ProfileBytes(P());
    }
    // A list of that function's rows from the demo template, refilled once.
    kxMultiList& List(const WString& function, const WString& templateName, VarTree params = VarTree()) {
        auto list = std::make_unique<kxMultiList>();
        list->ItemsFunction.Name = function;
        params.Set(u"Template", templateName);
        list->ItemsFunction.Params = params;
        lists.push_back(std::move(list));
        Refill(*lists.back());
        return *lists.back();
    }
    static void Refill(kxMultiList& list) {
        kxMenuItemUpdateItems items;
        items.List = &list;
        items.Children = &list.ItemArea.Children;
        SendThroughBinding(list.ItemsFunction, kxMenuItemUpdateItemsName, items);
    }
    static std::vector<kxGameMenuItem*>& Rows(kxMultiList& list) { return list.ItemArea.Children; }
    static std::string Child(kxGameMenuItem* row, std::size_t i) {
        return ToNarrow(static_cast<kxTextButton*>(static_cast<kxPanel*>(row)->Children.at(i))->Text);
    }
    template <typename Payload>
    static void Send(const WString& function, const RegistryName& message, Payload& payload) {
        MessageHandler* target = LookupMenuFunc(function);
        ASSERT_NE(target, nullptr) << ToNarrow(function);
        target->HandleMessage(message.id, &payload, sizeof payload, 0);
    }
    static bool Enabled(const WString& function, VarTree params = VarTree()) {
        kxMenuEnabled enabled;
        enabled.Params = std::move(params);
        Send(function, kxMenuEnabledName, enabled);
        return enabled.Enabled != 0;
    }
    static void Click(const WString& function, VarTree params = VarTree(), MenuStack* stack = nullptr) {
        kxMenuClicked click;
        click.Params = std::move(params);
        click.Stack = stack;
        Send(function, kxMenuClickedName, click);
    }
    static std::string Text(const WString& function, const WString& format, VarTree params = VarTree()) {
        kxMenuText text;
        text.Params = std::move(params);
        text.Text = format;
        Send(function, kxMenuTextName, text);
        return ToNarrow(text.Text);
    }
    static void Select(const WString& function, kxGameMenuItem* row, VarTree params = VarTree()) {
        kxMenuItemSelectionChanged changed;
        changed.Params = std::move(params);
        changed.NewItem = row;
        Send(function, kxMenuItemSelectionChangedName, changed);
    }
    static VarTree Params(std::initializer_list<std::pair<WString, WString>> values) {
        VarTree params;
        for (const auto& [name, value] : values) {
            params.Set(name, value);
        }
        return params;
    }
    void Buy(const char* name) {
        P().activeShopCar = P().FindCareerCar(ToWide(name));
        Click(u"kxBuyCar", Params({{u"Amount", u"100"}}));
    }
    const CarDisplaySlot& Slot(int i) { return TheGarageScene()->Slot(i); }
    CarDefinition* Model(const char* name) {
        return CarDefinitions().data[FindCarIndexByName(ToWide(name), false)];
    }

    std::vector<std::unique_ptr<CarDefinition>> models;
    std::vector<std::unique_ptr<kxMultiList>> lists;
};

class GarageTest : public GarageFixture {
protected:
    void SetUp() override {
        GarageFixture::SetUp();
        LoadRacingFunctions();
    }
    void TearDown() override {
        ReleaseRacingFunctions();
        GarageFixture::TearDown();
    }
};

TEST_F(GarageTest, TheShopListsTheCarsOnOfferFirstThenEveryOtherOnce) {
    P().availableCars.push_back(P().FindCareerCar(u"C")); // C twice
    P().availableCars.push_back(P().FindCareerCar(u"E")); // named apart from its first type "B"
    kxMultiList& shop = List(u"kxAvailableCars", u"SP_Shop_CarTemplate.kxMenu");
    std::vector<std::string> keys;
    std::vector<std::int32_t> states;
    for (kxGameMenuItem* row : Rows(shop)) {
        keys.push_back(ToNarrow(row->IntName));
        states.push_back(
            static_cast<kxImageButton*>(static_cast<kxPanel*>(row)->Children.at(3))->ForcedState);
    }
    // C, A, C, B (E's model) from the offer, then D, E (again: its name is not its model's) and F; B
    // is listed already by E's model name.
    EXPECT_EQ(keys, (std::vector<std::string>{"C", "A", "C", "B", "D", "B", "F"}));
    EXPECT_EQ(states, (std::vector<std::int32_t>{0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(Child(Rows(shop)[1], 0), "Model A");
    EXPECT_EQ(Child(Rows(shop)[1], 2), "1000 $");
    EXPECT_EQ(Rows(shop)[1]->IntName, static_cast<kxPanel*>(Rows(shop)[1])->Children[2]->IntName);
    // The rows beside one another by their width.
    EXPECT_EQ(static_cast<kxButton*>(Rows(shop)[2])->Pos.x, 320.0f);

    // E's row (key "B") selects E, not the car named B; the shown model is B's.
    Select(u"kxAvailableCars", Rows(shop)[3]);
    EXPECT_EQ(P().activeShopCar, P().FindCareerCar(u"E"));
    EXPECT_EQ(Slot(0).definition, Model("B"));
    EXPECT_TRUE(Saved());
    // Row colour: Color1 on the active car's row (on offer), Color0 for a car not on offer.
    kxMenuColor colour;
    colour.Params = Params({{u"Color0", u"0.5,0.5,0.5,1"}, {u"Color1", u"1,0.8,0.2,1"}});
    colour.Item = Rows(shop)[3];
    Send(u"kxAvailableCars", kxMenuColorName, colour);
    EXPECT_EQ(colour.R, 1.0f);
    colour.Item = Rows(shop)[4];
    colour.Active = 1;
    Send(u"kxAvailableCars", kxMenuColorName, colour);
    EXPECT_EQ(colour.R, 0.5f);
}

TEST_F(GarageTest, OwnedOpponentAndRaceOpponentLists) {
    Buy("A");
    Buy("C");
    kxMultiList& owned = List(u"kxPlayerCars", u"SP_Garage_CarTemplate.kxMenu");
    ASSERT_EQ(Rows(owned).size(), 2u);
    EXPECT_EQ(ToNarrow(Rows(owned)[1]->IntName), "1");
    EXPECT_EQ(Child(Rows(owned)[1], 0), "Model C");
    EXPECT_EQ(Child(Rows(owned)[1], 1), "Description");
    EXPECT_EQ(Child(Rows(owned)[1], 2), "365km/h");
    kxMultiList& mp = List(u"kxPlayerCars", u"SP_Garage_CarTemplate.kxMenu", Params({{u"MP", u"1"}}));
    ASSERT_EQ(Rows(mp).size(), 6u);
    EXPECT_EQ(Child(Rows(mp)[4], 0), "Model B");
    EXPECT_EQ(ToNarrow(Rows(mp)[5]->IntName), "5");

    // Selling the first car: the last row goes, the rest is rewritten.
    P().currentCar = 0;
    Click(u"kxSellCar");
    Refill(owned);
    ASSERT_EQ(Rows(owned).size(), 1u);
    EXPECT_EQ(Child(Rows(owned)[0], 0), "Model C");

    for (std::size_t i = 0; i < QUICK_RACE_OPPONENTS; ++i) {
        P().opponents[i].name = ToWide("AI " + std::to_string(i));
        P().opponents[i].enabled = i == 0 || i == 2 || i == 3;
    }
    auto names = std::make_unique<kxMultiList>();
    names->ItemsFunction.Name = u"kxAIList";
    names->ItemsFunction.Params = Params({{u"Template", u"Name.kxMenu"}, {u"Quick", u"1"}});
    Menu("Name.kxMenu", "<Menu><kxTextButton><Text Align=\"Left\"/></kxTextButton></Menu>");
    Refill(*names);
    std::vector<std::string> shown;
    for (kxGameMenuItem* row : Rows(*names)) {
        shown.push_back(ToNarrow(static_cast<kxTextButton*>(row)->Text));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"AI 0", "AI 2", "AI 3"}));
    lists.push_back(std::move(names));
}

TEST_F(GarageTest, SkinSwatchesAndPartLists) {
    Buy("A");
    kxMultiList& skins = List(u"kxCarSkins", u"SP_Garage_SkinTemplate.kxMenu");
    ASSERT_EQ(Rows(skins).size(), 3u);
    const float base = static_cast<kxButton*>(Rows(skins)[0])->Pos.y;
    for (std::size_t i = 0; i < 3; ++i) {
        auto* row = static_cast<kxButton*>(Rows(skins)[i]);
        EXPECT_EQ(ToNarrow(row->IntName), std::to_string(i));
        EXPECT_EQ(row->Pos.y - base, 24.0f * i);
        EXPECT_EQ(row->Color[0], 0.1f * i);
        EXPECT_EQ(row->SelectedColor, row->Color);
    }
    // From five skins (B) to two (C): the keys stay.
    Buy("B");
    Refill(skins);
    ASSERT_EQ(Rows(skins).size(), 5u);
    kxGameMenuItem* first = Rows(skins)[0];
    Buy("C");
    Refill(skins);
    ASSERT_EQ(Rows(skins).size(), 2u);
    EXPECT_EQ(Rows(skins)[0], first);
    EXPECT_EQ(ToNarrow(Rows(skins)[1]->IntName), "1");

    // The parts of A: row 1's variations list shows part 1's three variations.
    P().currentCar = 0;
    kxMultiList& parts = List(u"kxCarParts", u"SP_Garage_PartTemplate.kxMenu");
    ASSERT_EQ(Rows(parts).size(), 2u);
    auto* variations = dynamic_cast<kxMultiList*>(static_cast<kxPanel*>(Rows(parts)[1])->Children.at(0));
    ASSERT_NE(variations, nullptr);
    EXPECT_EQ(ToNarrow(variations->IntName), "1");
    Refill(*variations);
    ASSERT_EQ(Rows(*variations).size(), 3u);
    EXPECT_EQ(Child(Rows(*variations)[2], 0), "high");
}

TEST_F(GarageTest, BrowsingScrollsAndPreviews) {
    // 5 shown cars, "Amount" 100, "Limit" 300: enabled below 200.
    const VarTree step = Params({{u"Amount", u"100"}, {u"Limit", u"300"}});
    P().shownCars.resize(5);
    P().shopListPosition = 199;
    EXPECT_TRUE(Enabled(u"kxNextAvailableCar", step));
    P().shopListPosition = 200;
    EXPECT_FALSE(Enabled(u"kxNextAvailableCar", step));
    P().shopListPosition = 0;
    Click(u"kxNextAvailableCar", Params({{u"Amount", u"2.5"}}));
    EXPECT_EQ(P().shopListPosition, 2);
    Click(u"kxNextAvailableCar", Params({{u"Amount", u"2.5"}}));
    EXPECT_EQ(P().shopListPosition, 4);
    EXPECT_TRUE(Saved());

    // Prev at index 0 still scrolls.
    Buy("A");
    Buy("B");
    P().currentCar = 0;
    P().ownedListPosition = 100;
    Click(u"kxPrevPlayerCar", Params({{u"Amount", u"100"}}));
    EXPECT_EQ(P().currentCar, 0);
    EXPECT_EQ(P().ownedListPosition, 0);

    // Condition 0.74 shows the damaged model, 0.75 not.
    kxMultiList& owned = List(u"kxPlayerCars", u"SP_Garage_CarTemplate.kxMenu");
    P().ownedCars[1].setup.scales103[0] = 0.74f;
    Select(u"kxPlayerCars", Rows(owned)[1]);
    EXPECT_EQ(P().currentCar, 1);
    EXPECT_EQ(Slot(0).definition, Model("B"));
    EXPECT_TRUE(Slot(0).lastModel);
    P().ownedCars[1].setup.scales103[0] = 0.75f;
    Click(u"kxPlayerCars");
    EXPECT_FALSE(Slot(0).lastModel);
    EXPECT_GT(SharedPerformance().EndSpeed, 0.0f) << "the car's launch was simulated";

    // A smooth-scroll step of dt 0.5 reaches the target.
    P().ownedListPosition = 160;
    kxGameMenuUpdate update;
    update.Item = &owned;
    update.DeltaTime = 0.5f;
    Send(u"kxPlayerCars", kxGameMenuUpdateName, update);
    EXPECT_EQ(owned.ItemArea.ScrollOffset(), 160.0f);
    update.DeltaTime = 0.1f;
    P().ownedListPosition = 0;
    Send(u"kxPlayerCars", kxGameMenuUpdateName, update);
    EXPECT_FLOAT_EQ(owned.ItemArea.ScrollOffset(), 80.0f);

    // A skin row previews; the click applies.
    kxMultiList& skins = List(u"kxCarSkins", u"SP_Garage_SkinTemplate.kxMenu");
    Select(u"kxCarSkins", Rows(skins)[3]);
    EXPECT_EQ(Slot(0).skin, 3);
    EXPECT_EQ(SetupSkin(P().ownedCars[1].setup), 0u);
    Click(u"kxCarSkins");
    EXPECT_EQ(SetupSkin(P().ownedCars[1].setup), 3u);
    EXPECT_TRUE(Saved());
}

TEST_F(GarageTest, MoneyOfBuyingSellingRepairsAndUpgrades) {
    const CareerCar& a = *P().FindCareerCar(u"A");
    // New car: sell 600 + 0.5 x 400 x 1 + 0.5 x 50 x 0.6.
    EXPECT_TRUE(Enabled(u"kxBuyCar"));
    EXPECT_EQ(Text(u"kxBuyCar", u"%.0f"), "1000");
    Buy("A");
    EXPECT_EQ(P().money, 9000);
    EXPECT_TRUE(Saved());
    OwnedCar& car = P().ownedCars[0];
    EXPECT_EQ(car.setup.PowerScales1(1), 1.1f);
    EXPECT_EQ(car.setup.PowerScales1(2), 1.2f);
    EXPECT_EQ(car.setup.scales103[1], 0.6f);
    EXPECT_FLOAT_EQ(CarWorth(car), 600.0f + 200.0f + 15.0f);
    // One engine level: the worth is unchanged; two: + 100 x 0.5.
    EXPECT_EQ(Text(u"kxBuyEngine", u"%.0f"), "100");
    Click(u"kxBuyEngine");
    EXPECT_EQ(P().money, 8900);
    EXPECT_FLOAT_EQ(CarWorth(car), 815.0f);
    Click(u"kxBuyEngine");
    EXPECT_EQ(P().money, 8700);
    EXPECT_FLOAT_EQ(CarWorth(car), 865.0f);
    EXPECT_TRUE(Saved());
    // At the last level the item keeps its text and is disabled.
    EXPECT_EQ(Text(u"kxBuyEngine", u"Engine"), "Engine");
    EXPECT_FALSE(Enabled(u"kxBuyEngine"));
    EXPECT_EQ(Text(u"kxCarUpgrade", u"%d", Params({{u"Engine", u"1"}})), "3");

    // Nitro 0.4 below the maximum: costs 0.4 x 50, fills the tank, then disabled.
    EXPECT_EQ(Text(u"kxBuyNitro", u"%.1f"), "20.0");
    EXPECT_TRUE(Enabled(u"kxBuyNitro"));
    Click(u"kxBuyNitro");
    EXPECT_EQ(P().money, 8680);
    EXPECT_EQ(car.setup.scales103[1], 1.0f);
    EXPECT_FALSE(Enabled(u"kxBuyNitro"));

    // Repairs: kxBuyRepair at 0.5 x 400 x 0.5; kxRepairCar at 400 x 0.5, always enabled.
    car.setup.scales103[0] = 0.5f;
    EXPECT_EQ(Text(u"kxBuyRepair", u"%.0f"), "100");
    Click(u"kxBuyRepair");
    EXPECT_EQ(P().money, 8580);
    EXPECT_FALSE(Enabled(u"kxBuyRepair"));
    car.setup.scales103[0] = 0.5f;
    P().money = 10;
    EXPECT_TRUE(Enabled(u"kxRepairCar"));
    Click(u"kxRepairCar");
    EXPECT_EQ(P().money, -190);
    EXPECT_TRUE(Saved());

    // "CheckMoney" 0: enabled below zero, and a click goes further below.
    EXPECT_FALSE(Enabled(u"kxBuyTransmission"));
    EXPECT_TRUE(Enabled(u"kxBuyTransmission", Params({{u"CheckMoney", u"0"}})));
    Click(u"kxBuyTransmission");
    EXPECT_EQ(P().money, -490);

    // Cash with "TotalWorth" and two cars: truncated after each car.
    P().money = 1000;
    Buy("C");
    P().money = 7;
    const float first = CarWorth(P().ownedCars[0]);
    const float second = CarWorth(P().ownedCars[1]);
    const auto expected =
        static_cast<std::int32_t>(static_cast<float>(static_cast<std::int32_t>(7.0f + first)) + second);
    EXPECT_EQ(Text(u"kxPlayerCash", u"%d", Params({{u"TotalWorth", u"1"}})), std::to_string(expected));
    EXPECT_EQ(Text(u"kxPlayerCash", u"%d"), "7");

    // Selling the last of three moves the index to the new last car.
    Buy("C");
    ASSERT_EQ(P().ownedCars.size(), 3u);
    P().currentCar = 2;
    Click(u"kxSellCar");
    EXPECT_EQ(P().currentCar, 1);
    EXPECT_TRUE(Saved());

    // A sale at 2^31 - 1 money saturates.
    P().money = std::numeric_limits<std::int32_t>::max();
    Click(u"kxSellCar");
    EXPECT_EQ(P().money, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(Saved());

    // The only car: allowed only when "MinValue" < money + its worth; then "LastCar", index 0.
    P().money = 0;
    const float worth = CarWorth(P().ownedCars[0]);
    EXPECT_FALSE(Enabled(u"kxSellCar", Params({{u"MinValue", ToWide(std::to_string(worth + 1))}})));
    EXPECT_TRUE(Enabled(u"kxSellCar", Params({{u"MinValue", ToWide(std::to_string(worth - 1))}})));
    MenuStack stack;
    Click(u"kxSellCar", Params({{u"LastCar", u"Last.kxMenu"}}), &stack);
    EXPECT_TRUE(P().ownedCars.empty());
    EXPECT_EQ(P().currentCar, 0);
    EXPECT_EQ(P().money, static_cast<std::int32_t>(worth));
    EXPECT_EQ(stack, (MenuStack{LoadMenu(u"Last.kxMenu", true, VarTree())}));
    EXPECT_EQ(Slot(0).definition, Model("C")) << "the active shop car is shown";
    // No car: the car items are disabled with their texts unchanged.
    EXPECT_FALSE(Enabled(u"kxSellCar"));
    EXPECT_FALSE(Enabled(u"kxRepairCar"));
    EXPECT_FALSE(Enabled(u"kxBuyEngine", Params({{u"CheckMoney", u"0"}})));
    EXPECT_EQ(Text(u"kxSellCar", u"Sell"), "Sell");
    (void)a;
}

TEST_F(GarageTest, AnUnknownCarSellsForNothingAndDisablesTheCarItems) {
    Buy("A");
    P().ownedCars[0].car = nullptr;
    EXPECT_EQ(CarWorth(P().ownedCars[0]), 0.0f);
    EXPECT_FALSE(Enabled(u"kxRepairCar"));
    EXPECT_FALSE(Enabled(u"kxBuyNitro"));
    EXPECT_EQ(Text(u"kxRepairCar", u"Repair"), "Repair");
    Click(u"kxPlayerCars");
    EXPECT_EQ(Slot(0).definition, nullptr);
}

TEST_F(GarageTest, TuningTextsAndValues) {
    Buy("A");
    struct Case {
        float gear;
        const char* text;
    };
    for (const Case& c : {Case{-0.1f, "short"}, Case{0.0f, "standard"}, Case{0.2f, "long"}}) {
        kxMenuItemValueChanged changed;
        changed.Value = c.gear;
        Send(u"kxCarGear", kxMenuItemValueChangedName, changed);
        EXPECT_EQ(Text(u"kxCarGear", u""), c.text) << c.gear;
        kxMenuValue value;
        Send(u"kxCarGear", kxMenuValueName, value);
        EXPECT_EQ(value.Value, c.gear);
    }
    EXPECT_TRUE(P().dirty) << "a slider change waits for the deferred save";
    FlushProfile();
    EXPECT_TRUE(Saved());

    SharedPerformance().Time250 = -1.0f;
    SharedPerformance().Time100 = 4.25f;
    EXPECT_EQ(Text(u"kxCarAccel2", u"%.1f", Params({{u"NotReached", u"77"}})), "never");
    EXPECT_EQ(Text(u"kxCarAccel0", u"%.2f"), "4.25");
}

TEST_F(GarageTest, Opponents) {
    Buy("A");
    const VarTree two = Params({{u"Index", u"2"}});
    const std::int32_t skill = P().opponents[2].skill;
    for (int i = 0; i < 4; ++i) {
        Click(u"kxAISkill", two);
    }
    EXPECT_EQ(P().opponents[2].skill, skill);
    EXPECT_TRUE(P().dirty);

    // Disabled: the "DisabledColor" colour; still enabled, so a click switches it on again.
    Click(u"kxAIEnabled", two);
    EXPECT_EQ(P().opponents[2].enabled, 0);
    kxMenuColor colour;
    colour.Params = Params({{u"Index", u"2"}, {u"DisabledColor", u"255,128,0,255"}});
    Send(u"kxAIEnabled", kxMenuColorName, colour);
    EXPECT_EQ(colour.R, 1.0f);
    EXPECT_NEAR(colour.G, 0.502f, 0.0005f);
    EXPECT_EQ(colour.B, 0.0f);
    EXPECT_EQ(colour.A, 1.0f);
    EXPECT_TRUE(Enabled(u"kxAIEnabled", two));
    Click(u"kxAIEnabled", two);
    EXPECT_EQ(P().opponents[2].enabled, 1);

    // A name typed into the field of "Index" 2 goes into record 2, saved at once.
    auto* field = static_cast<kxAIName*>(LookupMenuFunc(u"kxAIName2"));
    ASSERT_NE(field, nullptr);
    kxMenuText shown;
    shown.Params = two;
    field->HandleMessage(kxMenuTextName.id, &shown, sizeof shown, 0);
    field->text = u"Rita";
    kxTextChanged changed;
    field->HandleMessage(kxTextChangedName.id, &changed, sizeof changed, 0);
    EXPECT_EQ(P().opponents[2].name, u"Rita");
    EXPECT_TRUE(Saved());

    // The opponent's car and skin go to its slot; Prev at car 0 still scrolls by the untruncated amount.
    kxMultiList& cars = List(u"kxAICars", u"SP_Opponents_CarTemplate.kxMenu", two);
    Select(u"kxAICars", Rows(cars)[2], two);
    EXPECT_EQ(P().opponents[2].car, 2u);
    EXPECT_EQ(Slot(3).definition, Model("C"));
    // Color1 on the opponent's own car row, not on the player's current car's (row 0).
    kxMenuColor row;
    row.Params = Params({{u"Index", u"2"}, {u"Color1", u"1,0.8,0.2,1"}});
    row.Item = Rows(cars)[2];
    Send(u"kxAICars", kxMenuColorName, row);
    EXPECT_EQ(row.G, 0.8f);
    row.G = 0.0f;
    row.Item = Rows(cars)[0];
    Send(u"kxAICars", kxMenuColorName, row);
    EXPECT_EQ(row.G, 0.0f);
    P().opponents[2].car = 0;
    Click(u"kxPrevAICar", Params({{u"Index", u"2"}, {u"Amount", u"0.5"}}));
    EXPECT_EQ(P().opponents[2].car, 0u);
    EXPECT_EQ(P().opponentListPositions[2], -0.5f);
    // A car index beyond the cars counts as the last car.
    P().opponents[2].car = 99;
    EXPECT_EQ(P().QuickRaceOpponentCar(2), &P().cars.back());
}

} // namespace

namespace {

TEST_F(GarageFixture, ACarKeepsItsFirstNineEngineAndTransmissionLevels) {
    std::string levels;
    for (int i = 0; i < 11; ++i) {
        levels += "<Engine Cost=\"" + std::to_string(i) + "\" TorqueScale=\"1\"/>";
        levels += "<Transmission Cost=\"" + std::to_string(i) + "\" TransmissionEff=\"1\"/>";
    }
    Script("Cars.XML", "<Cars><Car Name=\"A\">" + levels + "</Car></Cars>");
    LogCapture log;
    RecreateProfile(u"Misc\\Other.KRS");
    const CareerCar* car = P().FindCareerCar(u"A");
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->engineLevels.size(), 9u);
    EXPECT_EQ(car->transmissionLevels.size(), 9u);
    EXPECT_EQ(car->engineLevels.back().cost, 8.0f);
    EXPECT_TRUE(log.Contains("the TorqueScale levels beyond the ninth are left out"));
}

} // namespace

namespace {

// The career race's opponents by their name texts; a current race that is no career race leaves the
// rows as they are.
TEST_F(GarageTest, TheRaceOpponentListShowsTheCurrentCareerRacesOpponents) {
    Script("Races.XML",
           "<Races><Race Name=\"Sprint\"><AI Name=\"301\" Car=\"A\"/><AI Name=\"302\" Car=\"B\"/>"
           "</Race><Race Name=\"Other\"/></Races>");
    Script("Available.XML", "<Root><AvailableRace Name=\"Sprint\"/></Root>");
    RecreateProfile(u"Misc\\Races.KRS");
    Menu("Name.kxMenu", "<Menu><kxTextButton><Text Align=\"Left\"/></kxTextButton></Menu>");
    P().currentRace = u"Sprint";
    kxMultiList& names = List(u"kxAIList", u"Name.kxMenu");
    ASSERT_EQ(Rows(names).size(), 2u);
    EXPECT_EQ(ToNarrow(static_cast<kxTextButton*>(Rows(names)[1])->Text), "Model C");
    P().currentRace = u"Other";
    Refill(names);
    EXPECT_EQ(Rows(names).size(), 2u);
}

} // namespace
