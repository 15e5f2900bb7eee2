// Buying and selling cars, repairs, engine, transmission and nitro upgrades, and the money.

#include "core/Format.h"
#include "frontend/career/Garage.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/TemplateList.h"
#include "ui/GameMenu.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The set-up holds nine scales of each kind.
constexpr std::size_t MAX_LEVELS = 9;

// The item's text used as a format of one value.
template <typename T>
void FormatText(kxMenuText& payload, T value) {
    // The text is both the format and the result, so it needs a placeholder that suits the value:
    // prices arrive as double, levels and cash as whole numbers. A handler that does not get here
    // leaves the placeholder text as it was.
    payload.Text = FormatW(payload.Text, value);
}

// The check is on by default. Only a CheckMoney that is set and reads as 0 turns it off.
bool MoneyCheck(const VarTree& params) {
    const VarEntry& entry = params.Get(u"CheckMoney");
    return !entry.isSet || ToInt(entry.value) != 0;
}

bool Covers(const CareerProfile& profile, float price) {
    // Having exactly the price is enough. The money is compared as a float, which holds whole
    // numbers exactly up to 16777216 and may round above that.
    return price <= static_cast<float>(profile.money);
}

// The levels a purchase may reach: those of the car, at most nine.
std::size_t LevelCount(const std::vector<UpgradeLevel>& levels) {
    return std::min(levels.size(), MAX_LEVELS);
}

// 1.0 is a car in full repair, and the repair handlers set this value back to 1.0.
float Condition(const OwnedCar& car) {
    return car.setup.scales103[0];
}

float NitroStep(const OwnedCar& car) {
    // One purchase adds at most 1.0 and stops at the car's maximum: with a maximum of 2.5 and 2.0
    // on board the step is 0.5.
    return std::min(car.car->nitroMax - car.setup.scales103[1], 1.0f);
}

float RepairPrice(const OwnedCar& car) {
    // Priced like the repair part of CarWorth, so the repair raises the car's worth by what it
    // costs. With a percentage of 0.5, a cost of 1000 and a condition of 0.6 it is 200.
    return car.car->repairValuePerc * car.car->repairCost * (1.0f - Condition(car));
}

void Pay(CareerProfile& profile, float price) {
    // Whether the money suffices is not asked here, and the balance may go below zero.
    profile.money = MoneyPlus(profile.money, -price);
}

// An engine or a transmission upgrade.
struct Upgrade {
    // Returns a reference into the car, so that NextLevel can give out a pointer to an entry that
    // outlives the call. The two member pointers read and write the matching level in the set-up.
    const std::vector<UpgradeLevel>& (*levels)(const CareerCar&);
    std::int32_t (ControlBlock::*level)() const;
    void (ControlBlock::*setLevel)(std::int32_t);
};

// The return type is spelled out as a reference because a deduced one would be a copy of the list.
const Upgrade ENGINE = {[](const CareerCar& c) -> const std::vector<UpgradeLevel>& { return c.engineLevels; },
                        &ControlBlock::PowerLevel1, &ControlBlock::SetPowerLevel1};
const Upgrade TRANSMISSION = {
    [](const CareerCar& c) -> const std::vector<UpgradeLevel>& { return c.transmissionLevels; },
    &ControlBlock::PowerLevel2, &ControlBlock::SetPowerLevel2};

// The next level's entry, or null at the last level (or a level from a file outside the levels).
const UpgradeLevel* NextLevel(const OwnedCar& car, const Upgrade& upgrade) {
    const std::vector<UpgradeLevel>& levels = upgrade.levels(*car.car);
    const std::int32_t level = (car.setup.*upgrade.level)();
    // The current level is itself the index of the next entry. At level 2 the third entry is next,
    // and with five entries level 5 has none left.
    return level >= 0 && static_cast<std::size_t>(level) < LevelCount(levels)
               ? &levels[static_cast<std::size_t>(level)]
               : nullptr;
}

void UpgradeText(kxMenuText& payload, const Upgrade& upgrade) {
    const OwnedCar* car = KnownCurrentCar();
    // At the last level there is no price, so the item's text stays unformatted.
    if (const UpgradeLevel* next = car != nullptr ? NextLevel(*car, upgrade) : nullptr) {
        FormatText(payload, static_cast<double>(next->cost));
    }
}

void UpgradeEnabled(kxMenuEnabled& payload, const Upgrade& upgrade) {
    const OwnedCar* car = KnownCurrentCar();
    const UpgradeLevel* next = car != nullptr ? NextLevel(*car, upgrade) : nullptr;
    // Dereferencing the profile relies on KnownCurrentCar giving a car only when there is a
    // profile. Without a next level the item is disabled whatever the money.
    payload.Enabled =
        next != nullptr && (!MoneyCheck(payload.Params) || Covers(*CurrentProfile(), next->cost)) ? 1 : 0;
}

void BuyUpgrade(const Upgrade& upgrade) {
    OwnedCar* car = KnownCurrentCar();
    const UpgradeLevel* next = car != nullptr ? NextLevel(*car, upgrade) : nullptr;
    // Tested again at the click, so a car at its last level is neither charged nor raised.
    if (next == nullptr) {
        return;
    }
    Pay(*CurrentProfile(), next->cost);
    (car->setup.*upgrade.setLevel)((car->setup.*upgrade.level)() + 1);
    // Runs after the level is raised, so that the shared performance figures include the new part.
    // Saving comes last and so stores both the payment and the level.
    SimulateCareerCar(*car->car, car->type, car->setup, SharedPerformance());
    SaveCurrentProfile();
}

} // namespace

// Adds with a limit at both ends instead of overflowing. The sum is formed in float, so large
// balances can be rounded to the nearest value a float can hold.
std::int32_t MoneyPlus(std::int32_t money, float amount) {
    const float sum = static_cast<float>(money) + amount;
    // A NaN fails both range tests below and would reach the cast, which is undefined for it. The
    // money then stays unchanged.
    if (std::isnan(sum)) {
        return money;
    }
    // The bound is 2 to the power 31, since 2147483647 has no exact float. Whatever lies below it
    // fits the cast.
    if (sum >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (sum <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // The cast drops the fraction towards zero: 100 plus -0.5 gives 99.
    return static_cast<std::int32_t>(sum);
}

float CarWorth(const OwnedCar& owned) {
    const CareerCar* car = owned.car;
    if (car == nullptr) {
        return 0.0f;
    }
    // The sell price is the base; upgrades, condition and nitro are added to it.
    float worth = car->sellPrice;
    const auto addLevels = [&worth](const std::vector<UpgradeLevel>& levels, std::int32_t level) {
        // The size test ends the loop at the last entry when the stored level is higher than the
        // car has levels.
        for (std::int32_t i = 0; i + 1 < level && static_cast<std::size_t>(i) < levels.size(); ++i) {
            worth += levels[static_cast<std::size_t>(i)].cost * levels[static_cast<std::size_t>(i)].valuePerc;
        }
    };
    addLevels(car->engineLevels, owned.setup.PowerLevel1());
    addLevels(car->transmissionLevels, owned.setup.PowerLevel2());
    // Scales with the condition: with a percentage of 0.5 and a cost of 1000, a condition of 0.6
    // adds 300 and a full one 500.
    worth = worth + car->repairValuePerc * car->repairCost * Condition(owned);
    worth = worth + car->nitroValuePerc * car->nitroCost * owned.setup.scales103[1];
    return worth;
}

void kxBuyCar::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    const CareerCar* car = profile != nullptr ? profile->activeShopCar : nullptr;
    // The test for a car comes first because it also proves that the profile exists. The car must
    // be affordable and still be in the list of available ones.
    payload.Enabled = car != nullptr && Covers(*profile, car->buyPrice) &&
                              std::find(profile->availableCars.begin(), profile->availableCars.end(), car) !=
                                  profile->availableCars.end()
                          ? 1
                          : 0;
}

void kxBuyCar::OnClicked(kxMenuClicked& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || profile->activeShopCar == nullptr) {
        return;
    }
    CareerCar& car = *profile->activeShopCar;
    // Read before the new car is added, so the old size is the new car's index: with two cars
    // owned it becomes 2.
    profile->currentCar = static_cast<std::int32_t>(profile->ownedCars.size());
    // The list position is the index times Amount, with the fraction dropped: index 3 with 0.5
    // gives 1. Without the parameter it is 0.
    profile->ownedListPosition = static_cast<std::int32_t>(static_cast<float>(profile->currentCar) *
                                                           FloatParam(payload.Params, u"Amount", 0.0f));
    // Growing the vector can move its elements, so pointers to owned cars obtained earlier must
    // not be used after this.
    OwnedCar& owned = profile->ownedCars.emplace_back();
    owned.car = &car;
    owned.type = 0;
    // A new car starts in full repair. The next two values are the nitro on board and its upper
    // limit, which kxBuyNitro compares.
    owned.setup.scales103[0] = 1.0f;
    owned.setup.scales103[1] = car.nitroDefault;
    owned.setup.scales103[2] = car.nitroMax;
    for (std::size_t i = 0; i < LevelCount(car.engineLevels); ++i) {
        // Entry i belongs to level i + 1, because level 0 is the car without upgrades.
        owned.setup.SetPowerScales1(static_cast<std::int32_t>(i + 1), car.engineLevels[i].effect);
    }
    for (std::size_t i = 0; i < LevelCount(car.transmissionLevels); ++i) {
        owned.setup.SetPowerScales2(static_cast<std::int32_t>(i + 1), car.transmissionLevels[i].effect);
    }
    Pay(*profile, car.buyPrice);
    SaveCurrentProfile();
}

void kxBuyCar::OnText(kxMenuText& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile != nullptr && profile->activeShopCar != nullptr) {
        FormatText(payload, static_cast<double>(profile->activeShopCar->buyPrice));
    }
}

void kxSellCar::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    const OwnedCar* car = KnownCurrentCar();
    // With more than one car a sale is open. The last car can go only if the money afterwards is
    // above MinValue: 1000 plus a worth of 4000 does not pass a MinValue of 5000.
    payload.Enabled = car != nullptr && (profile->ownedCars.size() > 1 ||
                                         FloatParam(payload.Params, u"MinValue", 0.0f) <
                                             static_cast<float>(profile->money) + CarWorth(*car))
                          ? 1
                          : 0;
}

void kxSellCar::OnClicked(kxMenuClicked& payload) {
    CareerProfile* profile = CurrentProfile();
    const OwnedCar* car = KnownCurrentCar();
    if (car == nullptr) {
        return;
    }
    // The worth must be taken before the erase, since car points into the vector.
    profile->money = MoneyPlus(profile->money, CarWorth(*car));
    std::vector<OwnedCar>& cars = profile->ownedCars;
    cars.erase(cars.begin() + profile->currentCar);
    // The index now names the car that followed the sold one. If the sold car was last, it steps
    // back: selling index 2 of three gives 1. On an empty list it stays 0.
    if (static_cast<std::size_t>(profile->currentCar) >= cars.size() && profile->currentCar != 0) {
        --profile->currentCar;
    }
    SaveCurrentProfile();
    // Asked again because the earlier pointer no longer refers to the sold car.
    if (const OwnedCar* shown = KnownCurrentCar()) {
        ShowCarDefinition(*shown->car, shown->type, static_cast<std::int32_t>(SetupSkin(shown->setup)), 0);
        return;
    }
    // What follows is for an empty garage only: the shop's car is shown instead, and the menu
    // given as LastCar is opened if there is one.
    if (!cars.empty()) {
        return;
    }
    if (profile->activeShopCar != nullptr) {
        ShowCarDefinition(*profile->activeShopCar, 0, 0, 0);
    }
    const WString lastCar = payload.Params.GetString(u"LastCar", WString());
    if (!lastCar.empty() && payload.Stack != nullptr) {
        SwitchMenu(lastCar, *payload.Stack);
    }
}

void kxSellCar::OnText(kxMenuText& payload) {
    if (const OwnedCar* car = KnownCurrentCar()) {
        FormatText(payload, static_cast<double>(CarWorth(*car)));
    }
}

void kxRepairCar::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = KnownCurrentCar() != nullptr ? 1 : 0;
}

void kxRepairCar::OnClicked(kxMenuClicked&) {
    OwnedCar* car = KnownCurrentCar();
    if (car == nullptr) {
        return;
    }
    // The price depends on the condition, so it must be paid before the condition is set to 1.0;
    // afterwards it would be zero. Unlike RepairPrice it does not include repairValuePerc.
    Pay(*CurrentProfile(), (1.0f - Condition(*car)) * car->car->repairCost);
    car->setup.scales103[0] = 1.0f;
    SaveCurrentProfile();
}

void kxRepairCar::OnText(kxMenuText& payload) {
    if (const OwnedCar* car = KnownCurrentCar()) {
        FormatText(payload, static_cast<double>((1.0f - Condition(*car)) * car->car->repairCost));
    }
}

void kxBuyEngine::OnText(kxMenuText& payload) {
    UpgradeText(payload, ENGINE);
}

void kxBuyEngine::OnEnabled(kxMenuEnabled& payload) {
    UpgradeEnabled(payload, ENGINE);
}

void kxBuyEngine::OnClicked(kxMenuClicked&) {
    BuyUpgrade(ENGINE);
}

void kxBuyTransmission::OnText(kxMenuText& payload) {
    UpgradeText(payload, TRANSMISSION);
}

void kxBuyTransmission::OnEnabled(kxMenuEnabled& payload) {
    UpgradeEnabled(payload, TRANSMISSION);
}

void kxBuyTransmission::OnClicked(kxMenuClicked&) {
    BuyUpgrade(TRANSMISSION);
}

void kxBuyNitro::OnText(kxMenuText& payload) {
    if (const OwnedCar* car = KnownCurrentCar()) {
        FormatText(payload, static_cast<double>(car->car->nitroCost * NitroStep(*car)));
    }
}

void kxBuyNitro::OnEnabled(kxMenuEnabled& payload) {
    const OwnedCar* car = KnownCurrentCar();
    const bool room = car != nullptr && car->setup.scales103[1] < car->setup.scales103[2];
    // Activatable depends only on the room left for nitro, while Enabled can still be taken back
    // below for lack of money.
    payload.Enabled = payload.Activatable = room ? 1 : 0;
    if (room && MoneyCheck(payload.Params) && !Covers(*CurrentProfile(), car->car->nitroCost)) {
        payload.Enabled = 0;
    }
}

void kxBuyNitro::OnClicked(kxMenuClicked&) {
    OwnedCar* car = KnownCurrentCar();
    if (car == nullptr) {
        return;
    }
    // Kept in a variable because NitroStep depends on the amount changed below; the price and the
    // added amount must use the same step.
    const float step = NitroStep(*car);
    Pay(*CurrentProfile(), car->car->nitroCost * step);
    car->setup.scales103[1] += step;
    SaveCurrentProfile();
}

void kxBuyRepair::OnText(kxMenuText& payload) {
    if (const OwnedCar* car = KnownCurrentCar()) {
        FormatText(payload, static_cast<double>(RepairPrice(*car)));
    }
}

void kxBuyRepair::OnEnabled(kxMenuEnabled& payload) {
    const OwnedCar* car = KnownCurrentCar();
    // An exact comparison works here because a repair stores exactly 1.0.
    payload.Enabled = car != nullptr && Condition(*car) != 1.0f &&
                              (!MoneyCheck(payload.Params) || Covers(*CurrentProfile(), RepairPrice(*car)))
                          ? 1
                          : 0;
}

void kxBuyRepair::OnClicked(kxMenuClicked&) {
    OwnedCar* car = KnownCurrentCar();
    if (car == nullptr) {
        return;
    }
    Pay(*CurrentProfile(), RepairPrice(*car));
    car->setup.scales103[0] = 1.0f;
    SaveCurrentProfile();
}

void kxCarUpgrade::OnText(kxMenuText& payload) {
    const OwnedCar* car = KnownCurrentCar();
    if (car == nullptr) {
        return;
    }
    const VarTree& params = payload.Params;
    // Only a value of exactly 1 selects a kind. If several are set, the first in the order below
    // wins.
    const auto is = [&params](const char16_t* name) { return ToInt(params.Get(name).value) == 1; };
    const std::int32_t offset = ToInt(params.Get(u"Offset").value);
    if (is(u"Engine")) {
        // Levels are shown counting from 1, and Offset moves the number for neighbouring items: at
        // level 2 an offset of 0 shows 3 and an offset of 1 shows 4.
        FormatText(payload, car->setup.PowerLevel1() + offset + 1);
    } else if (is(u"Transmission")) {
        FormatText(payload, car->setup.PowerLevel2() + offset + 1);
    } else if (is(u"Repair")) {
        FormatText(payload, static_cast<double>(Condition(*car) * 100.0f));
    } else if (is(u"Nitro")) {
        FormatText(payload, static_cast<double>(static_cast<float>(offset) * NitroStep(*car) +
                                                car->setup.scales103[1] * 100.0f));
    } else if (is(u"Value")) {
        FormatText(payload, static_cast<double>(car->car->sellPrice));
    }
}

void kxPlayerCash::OnText(kxMenuText& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    std::int32_t total = profile->money;
    if (ToInt(payload.Params.Get(u"TotalWorth").value) != 0) {
        for (const OwnedCar& car : profile->ownedCars) {
            // The running total stays a whole number, so the fraction is dropped after each car:
            // two cars worth 10.6 add 20, not 21. It also stops at the limits of the type.
            total = MoneyPlus(total, CarWorth(car));
        }
    }
    FormatText(payload, total);
}

void kxPlayerCash::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    // Without a Value the amount is 0, so the item is enabled for any balance that is not
    // negative.
    payload.Enabled =
        profile != nullptr && Covers(*profile, FloatParam(payload.Params, u"Value", 0.0f)) ? 1 : 0;
}

void kxPlayerCash::OnClicked(kxMenuClicked& payload) {
    if (CareerProfile* profile = CurrentProfile()) {
        // Value is signed: a positive one adds money and a negative one takes it away.
        profile->money = MoneyPlus(profile->money, FloatParam(payload.Params, u"Value", 0.0f));
    }
}
