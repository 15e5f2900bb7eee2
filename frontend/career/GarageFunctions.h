#pragma once
// The career page's garage, shop, tuning and opponent functions (the loader's rows 7 to 27, 30 to 43,
// 70 and 71). Each acts on the current profile and is a no-op without one. Main thread only.

#include "frontend/career/CareerNames.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/TextField.h"

#include <memory>
// Scrolls the shop's car strip back by "Amount".
class kxPrevAvailableCar : public MenuFunction<kxPrevAvailableCar, MessageHandler, kxPrevAvailableCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxPrevAvailableCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxPrevAvailableCar::OnClicked>>;
};

// Scrolls the shop's car strip on by "Amount" while "Limit" does not show the end.
class kxNextAvailableCar : public MenuFunction<kxNextAvailableCar, MessageHandler, kxNextAvailableCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxNextAvailableCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxNextAvailableCar::OnClicked>>;
};

// The shop's strip: the cars on offer first, then every other car once, with prices.
class kxAvailableCars : public MenuFunction<kxAvailableCars, MessageHandler, kxAvailableCarsName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxAvailableCars::OnClicked>,
                            MenuSlot<kxMenuColorName, &kxAvailableCars::OnColor>,
                            MenuSlot<kxGameMenuUpdateName, &kxAvailableCars::OnMenuUpdate>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxAvailableCars::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxAvailableCars::OnSelectionChanged>>;
};

// The owned (or, with "MP", the multiplayer) car before the current one.
class kxPrevPlayerCar : public MenuFunction<kxPrevPlayerCar, MessageHandler, kxPrevPlayerCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxPrevPlayerCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxPrevPlayerCar::OnClicked>>;
};

// The owned (or, with "MP", the multiplayer) car after the current one.
class kxNextPlayerCar : public MenuFunction<kxNextPlayerCar, MessageHandler, kxNextPlayerCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxNextPlayerCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxNextPlayerCar::OnClicked>>;
};

// The owned cars' strip, or with "MP" every car with its multiplayer set-up; rows keyed by number.
class kxPlayerCars : public MenuFunction<kxPlayerCars, MessageHandler, kxPlayerCarsName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerCars::OnText>,
                            MenuSlot<kxMenuClickedName, &kxPlayerCars::OnClicked>,
                            MenuSlot<kxMenuColorName, &kxPlayerCars::OnColor>,
                            MenuSlot<kxGameMenuUpdateName, &kxPlayerCars::OnMenuUpdate>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxPlayerCars::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxPlayerCars::OnSelectionChanged>>;
};

// The car before the opponent "Index"'s.
class kxPrevAICar : public MenuFunction<kxPrevAICar, MessageHandler, kxPrevAICarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxPrevAICar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxPrevAICar::OnClicked>>;
};

// The car after the opponent "Index"'s.
class kxNextAICar : public MenuFunction<kxNextAICar, MessageHandler, kxNextAICarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxNextAICar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxNextAICar::OnClicked>>;
};

// Every car, to choose the car of the opponent "Index".
class kxAICars : public MenuFunction<kxAICars, MessageHandler, kxAICarsName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxAICars::OnText>,
                            MenuSlot<kxMenuClickedName, &kxAICars::OnClicked>,
                            MenuSlot<kxMenuColorName, &kxAICars::OnColor>,
                            MenuSlot<kxGameMenuUpdateName, &kxAICars::OnMenuUpdate>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxAICars::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxAICars::OnSelectionChanged>>;
};

// The opponent's skill, 0 to 3, shown by the language text "S<skill>".
class kxAISkill : public MenuFunction<kxAISkill, MessageHandler, kxAISkillName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxAISkill::OnText>,
                            MenuSlot<kxMenuClickedName, &kxAISkill::OnClicked>>;
};

// Switches the opponent on and off; "DisabledColor" while off.
class kxAIEnabled : public MenuFunction<kxAIEnabled, MessageHandler, kxAIEnabledName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxAIEnabled::OnText>,
                            MenuSlot<kxMenuClickedName, &kxAIEnabled::OnClicked>,
                            MenuSlot<kxMenuColorName, &kxAIEnabled::OnColor>,
                            MenuSlot<kxMenuEnabledName, &kxAIEnabled::OnEnabled>>;
};

// Buys the active shop car.
class kxBuyCar : public MenuFunction<kxBuyCar, MessageHandler, kxBuyCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxBuyCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxBuyCar::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxBuyCar::OnText>>;
};

// Sells the current car for its worth; "LastCar" after the last one.
class kxSellCar : public MenuFunction<kxSellCar, MessageHandler, kxSellCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxSellCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxSellCar::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxSellCar::OnText>>;
};

// Repairs the current car at (1 - condition) x repair cost, whatever the money.
class kxRepairCar : public MenuFunction<kxRepairCar, MessageHandler, kxRepairCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxRepairCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxRepairCar::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxRepairCar::OnText>>;
};

// Swatches of the current (or multiplayer) car's skins: a row previews, the click applies.
class kxCarSkins : public MenuFunction<kxCarSkins, MessageHandler, kxCarSkinsName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxCarSkins::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxCarSkins::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxCarSkins::OnSelectionChanged>,
                            MenuSlot<kxMenuClickedName, &kxCarSkins::OnClicked>>;
};

// Swatches of the opponent "Index"'s car's skins.
class kxAICarSkins : public MenuFunction<kxAICarSkins, MessageHandler, kxAICarSkinsName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxAICarSkins::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxAICarSkins::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxAICarSkins::OnSelectionChanged>,
                            MenuSlot<kxMenuClickedName, &kxAICarSkins::OnClicked>>;
};

// The gear tuning slider and its text (500 to 502).
class kxCarGear : public MenuFunction<kxCarGear, MessageHandler, kxCarGearName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnValue(kxMenuValue& payload);
    virtual void OnValueChanged(kxMenuItemValueChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarGear::OnText>,
                            MenuSlot<kxMenuValueName, &kxCarGear::OnValue>,
                            MenuSlot<kxMenuItemValueChangedName, &kxCarGear::OnValueChanged>>;
};

// The suspension tuning slider and its text (510 to 512).
class kxCarSuspension : public MenuFunction<kxCarSuspension, MessageHandler, kxCarSuspensionName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnValue(kxMenuValue& payload);
    virtual void OnValueChanged(kxMenuItemValueChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarSuspension::OnText>,
                            MenuSlot<kxMenuValueName, &kxCarSuspension::OnValue>,
                            MenuSlot<kxMenuItemValueChangedName, &kxCarSuspension::OnValueChanged>>;
};

// The shared record's end speed.
class kxCarSpeed : public MenuFunction<kxCarSpeed, MessageHandler, kxCarSpeedName> {
public:
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarSpeed::OnText>>;
};

// The time to the first speed.
class kxCarAccel0 : public MenuFunction<kxCarAccel0, MessageHandler, kxCarAccel0Name> {
public:
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarAccel0::OnText>>;
};

// The time to the second speed.
class kxCarAccel1 : public MenuFunction<kxCarAccel1, MessageHandler, kxCarAccel1Name> {
public:
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarAccel1::OnText>>;
};

// The time to the third speed, or the "NotReached" text.
class kxCarAccel2 : public MenuFunction<kxCarAccel2, MessageHandler, kxCarAccel2Name> {
public:
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarAccel2::OnText>>;
};

// The speed curve over the item, green, with the next upgrade's in red.
class kxCarGraphRender : public MenuFunction<kxCarGraphRender, MessageHandler, kxCarGraphRenderName> {
public:
    virtual void OnBeginRender(kxMenuBeginRender& payload);
    virtual void OnEndRender(kxMenuEndRender& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuBeginRenderName, &kxCarGraphRender::OnBeginRender>,
                            MenuSlot<kxMenuEndRenderName, &kxCarGraphRender::OnEndRender>>;
};

// The names of the current career race's opponents, or with "Quick" the enabled quick-race ones.
class kxAIList : public MenuFunction<kxAIList, MessageHandler, kxAIListName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxAIList::OnUpdateItems>>;
};

// Buys the current car's next transmission level.
class kxBuyTransmission : public MenuFunction<kxBuyTransmission, MessageHandler, kxBuyTransmissionName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxBuyTransmission::OnText>,
                            MenuSlot<kxMenuEnabledName, &kxBuyTransmission::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxBuyTransmission::OnClicked>>;
};

// Buys the current car's next engine level.
class kxBuyEngine : public MenuFunction<kxBuyEngine, MessageHandler, kxBuyEngineName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxBuyEngine::OnText>,
                            MenuSlot<kxMenuEnabledName, &kxBuyEngine::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxBuyEngine::OnClicked>>;
};

// Fills the current car's nitro by at most one whole.
class kxBuyNitro : public MenuFunction<kxBuyNitro, MessageHandler, kxBuyNitroName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxBuyNitro::OnText>,
                            MenuSlot<kxMenuEnabledName, &kxBuyNitro::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxBuyNitro::OnClicked>>;
};

// Repairs the current car at its repair value percentage of the cost.
class kxBuyRepair : public MenuFunction<kxBuyRepair, MessageHandler, kxBuyRepairName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxBuyRepair::OnText>,
                            MenuSlot<kxMenuEnabledName, &kxBuyRepair::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxBuyRepair::OnClicked>>;
};

// A level, condition, nitro or value of the current car as the item's text.
class kxCarUpgrade : public MenuFunction<kxCarUpgrade, MessageHandler, kxCarUpgradeName> {
public:
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxCarUpgrade::OnText>>;
};

// The money (with "TotalWorth" and the cars' worth); a click adds "Value".
class kxPlayerCash : public MenuFunction<kxPlayerCash, MessageHandler, kxPlayerCashName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerCash::OnText>,
                            MenuSlot<kxMenuEnabledName, &kxPlayerCash::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxPlayerCash::OnClicked>>;
};

// One row a part of the current car, the row and its children keyed by the part's number.
class kxCarParts : public MenuFunction<kxCarParts, MessageHandler, kxCarPartsName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxCarParts::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxCarParts::OnSelectionChanged>>;
};

// The variations of the part the list's own IntName numbers.
class kxCarPartVariations
    : public MenuFunction<kxCarPartVariations, MessageHandler, kxCarPartVariationsName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots =
        MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxCarPartVariations::OnUpdateItems>,
                  MenuSlot<kxMenuItemSelectionChangedName, &kxCarPartVariations::OnSelectionChanged>>;
};

// The name field of the opponent "Index" (registered as "kxAIName0" to "kxAIName4").
class kxAIName : public MenuFunction<kxAIName, kxTextField, kxAINameName> {
public:
    // Not focused and empty: the field takes the opponent's name, the cursor at its end, and remembers
    // the index; then the field's own layout.
    virtual void OnText(kxMenuText& payload);
    // The text becomes the remembered opponent's name, saved at once.
    virtual void OnTextChanged(kxTextChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxAIName::OnText>,
                            MenuSlot<kxTextChangedName, &kxAIName::OnTextChanged>>;

    std::int32_t index = 0;
};

std::unique_ptr<MessageHandler> MakePrevAvailableCar();
std::unique_ptr<MessageHandler> MakeNextAvailableCar();
std::unique_ptr<MessageHandler> MakeAvailableCars();
std::unique_ptr<MessageHandler> MakePrevPlayerCar();
std::unique_ptr<MessageHandler> MakeNextPlayerCar();
std::unique_ptr<MessageHandler> MakePlayerCars();
std::unique_ptr<MessageHandler> MakePrevAICar();
std::unique_ptr<MessageHandler> MakeNextAICar();
std::unique_ptr<MessageHandler> MakeAICars();
std::unique_ptr<MessageHandler> MakeAISkill();
std::unique_ptr<MessageHandler> MakeAIEnabled();
std::unique_ptr<MessageHandler> MakeBuyCar();
std::unique_ptr<MessageHandler> MakeSellCar();
std::unique_ptr<MessageHandler> MakeRepairCar();
std::unique_ptr<MessageHandler> MakeCarSkins();
std::unique_ptr<MessageHandler> MakeAICarSkins();
std::unique_ptr<MessageHandler> MakeCarGear();
std::unique_ptr<MessageHandler> MakeCarSuspension();
std::unique_ptr<MessageHandler> MakeCarSpeed();
std::unique_ptr<MessageHandler> MakeCarAccel0();
std::unique_ptr<MessageHandler> MakeCarAccel1();
std::unique_ptr<MessageHandler> MakeCarAccel2();
std::unique_ptr<MessageHandler> MakeCarGraphRender();
std::unique_ptr<MessageHandler> MakeAIList();
std::unique_ptr<MessageHandler> MakeBuyTransmission();
std::unique_ptr<MessageHandler> MakeBuyEngine();
std::unique_ptr<MessageHandler> MakeBuyNitro();
std::unique_ptr<MessageHandler> MakeBuyRepair();
std::unique_ptr<MessageHandler> MakeCarUpgrade();
std::unique_ptr<MessageHandler> MakePlayerCash();
std::unique_ptr<MessageHandler> MakeCarParts();
std::unique_ptr<MessageHandler> MakeCarPartVariations();
std::unique_ptr<MessageHandler> MakeAIName();
