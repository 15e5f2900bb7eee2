/*
 * Turns clicks, selections and updates of the car strips and the skin list into a car shown in the
 * garage scene and a launch simulated into one shared performance record. A handler finds its list
 * first, the profile's owned cars or, for items with "MP", the multiplayer cars, then changes an
 * index, scroll position or skin, and resolves the chosen car to its model by name. Changes to the
 * profile are saved at once, while multiplayer changes shorten a session timer so that the
 * player's record goes out soon. Scroll positions jump in whole steps, and the update events ease
 * the displayed lists toward them.
 */
#include "frontend/career/Garage.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/garage/GarageScene.h"
#include "game/MPSessionLink.h"
#include "ui/MultiList.h"

#include <algorithm>
#include <cstring>

namespace {

// The comparison is strict, so a car at exactly 0.75 still shows undamaged.
constexpr float DAMAGED_BELOW = 0.75f;

// The list must have one entry for each part of this very model, so it is built from the part
// count instead of being shared between cars.
std::vector<std::uint32_t> FirstVariations(const CarDefinition& model) {
    return std::vector<std::uint32_t>(model.Parts.size(), 0u);
}

// Without a garage scene nothing is shown, but the callers go on to simulate the car, so the
// performance figures do not depend on the scene.
void ShowInSlot(CarDefinition& model, std::int32_t skin, std::int32_t slot, bool damaged) {
    if (GarageScene* scene = TheGarageScene()) {
        scene->SetCar(&model, skin, 0, slot, damaged, FirstVariations(model));
    }
}

// Scroll position one step back or on, truncated toward zero.
std::int32_t Stepped(std::int32_t position, float amount) {
    // From 5, an amount of -1.5 gives 3.5 and so 3, and 1.5 gives 6.5 and so 6. The range is not
    // checked here; the arrows' OnEnabled decides when a step is offered.
    return static_cast<std::int32_t>(static_cast<float>(position) + amount);
}

float Amount(const VarTree& params) {
    return FloatParam(params, u"Amount", 0.0f);
}

// "Amount" serves as the scroll length of one car and "Limit" as the length that is visible. Ten
// cars with an amount of 2 and a limit of 6 give 14, so the arrow works while the position is
// below 14. Three such cars give 0 and never enable it at position 0.
bool MoreToShow(std::size_t count, const VarTree& params, float position) {
    return static_cast<float>(count) * Amount(params) - FloatParam(params, u"Limit", 0.0f) > position;
}

} // namespace

CarDefinition* CarModelOf(const CareerCar& car, std::uint32_t type) {
    // The index is unsigned, so this one test covers the whole range, including a car with no
    // types.
    if (type >= car.types.size()) {
        return nullptr;
    }
    const std::int32_t index = FindCarIndexByName(car.types[type], true);
    return index < 0 ? nullptr : CarDefinitions().data[index];
}

WString ModelDisplayName(const WString& modelName) {
    const std::int32_t index = FindCarIndexByName(modelName, true);
    if (index < 0) {
        return WString();
    }
    return Engine.language.GetText(
        static_cast<std::uint32_t>(CarDefinitions().data[index]->DisplayNameTextId));
}

// Without a model the record is left untouched and keeps the figures of the car simulated before.
void SimulateCareerCar(const CareerCar& car, std::uint32_t type, const ControlBlock& setup,
                       LaunchPerformance& out) {
    if (CarDefinition* model = CarModelOf(car, type)) {
        SimulateCarPerformance(*model, setup, out);
    }
}

void ShowCarDefinition(const CareerCar& car, std::uint32_t type, std::int32_t skin, std::int32_t slot) {
    if (CarDefinition* model = CarModelOf(car, type)) {
        ShowInSlot(*model, skin, slot, false);
    }
    // This stands outside the test above, so the figures change even when the asked type has no
    // model. Type 2 of a car with one type shows nothing new, yet type 0 is still simulated.
    const ControlBlock fresh(type != 0);
    SimulateCareerCar(car, 0, fresh, SharedPerformance());
}

// The skin is passed apart from the set-up so that a skin can be previewed before it is stored in
// the car.
void ShowOwnedCar(const OwnedCar& owned, std::int32_t skin) {
    if (owned.car == nullptr) {
        return;
    }
    if (CarDefinition* model = CarModelOf(*owned.car, owned.type)) {
        ShowInSlot(*model, skin, 0, owned.setup.scales103[0] < DAMAGED_BELOW);
    }
    SimulateCareerCar(*owned.car, owned.type, owned.setup, SharedPerformance());
}

// One record lives for the whole run, and each simulation into it overwrites the last. A caller
// that needs to keep a result must copy it before another car is previewed.
LaunchPerformance& SharedPerformance() {
    static LaunchPerformance record;
    return record;
}

// This is kept apart from SharedPerformance so that an upgrade can be simulated and drawn beside
// the current car's curve without overwriting it.
LaunchPerformance& UpgradePerformance() {
    static LaunchPerformance record;
    return record;
}

// An owned car can exist while its link to the career car is null. Code that goes on to use that
// link should start from here instead of from CurrentOwnedCar.
OwnedCar* KnownCurrentCar() {
    CareerProfile* profile = CurrentProfile();
    OwnedCar* car = profile != nullptr ? profile->CurrentOwnedCar() : nullptr;
    return car != nullptr && car->car != nullptr ? car : nullptr;
}

// The choice is held outside the profile, so SaveCurrentProfile is not what publishes a change to
// it; SendPlayerRecordSoon is.
MPCarChoice& MPCars() {
    static MPCarChoice choice;
    return choice;
}

// The index is checked at each call because it is stored apart from the list it points into. The
// returned pointer goes into the vector, so it must not be kept across a change of the vector's
// size.
OwnedCar* CurrentMPCar() {
    std::vector<OwnedCar>& setups = MPCarSetups();
    const std::int32_t index = MPCars().index;
    return index >= 0 && static_cast<std::size_t>(index) < setups.size()
               ? &setups[static_cast<std::size_t>(index)]
               : nullptr;
}

// The skin is an integer kept as raw bits in the first parameter word. Copying the bytes avoids a
// numeric conversion, so the word must be written by SetSetupSkin to read back correctly.
std::uint32_t SetupSkin(const ControlBlock& setup) {
    std::uint32_t skin = 0;
    std::memcpy(&skin, &setup.parameters[0], sizeof skin);
    return skin;
}

void SetSetupSkin(ControlBlock& setup, std::uint32_t skin) {
    std::memcpy(&setup.parameters[0], &skin, sizeof skin);
}

// A null row gives 0, which is also a valid row number. Handlers that store or compare the number
// therefore test the row for null first.
std::int32_t RowNumber(const kxGameMenuItem* row) {
    return row != nullptr ? ToInt(row->IntName) : 0;
}

// Only the timer is set, so changes that follow each other quickly, such as moving along a list,
// can share one send.
void SendPlayerRecordSoon() {
    if (MPSessionLink* session = CareerSession()) {
        session->playerTimer = 0.1f;
    }
}

void SmoothScroll(kxGameMenuUpdate& payload, float target) {
    // The type test must come before the cast below, which does no check of its own.
    if (payload.Item == nullptr || !payload.Item->IsA(kxMultiListName.id)) {
        return;
    }
    auto& list = static_cast<kxMultiList&>(*payload.Item);
    // A step of 0.02 seconds gives 0.1, so a list shown at 10 with target 20 moves to 11. A slow
    // frame of 0.5 seconds would give 2.5 and overshoot; the clamp makes it 1, and the list lands
    // on 20.
    const float f = std::clamp(payload.DeltaTime * 5.0f, 0.0f, 1.0f);
    const float shown = list.ItemArea.ScrollOffset();
    list.SetScrollOffset((target - shown) * f + shown);
}

// Each item is judged by its own parameters, so a strip and its arrows work on the same list only
// when they agree on "MP".
bool IsMPItem(const VarTree& params) {
    return ToInt(params.Get(u"MP").value) != 0;
}

// The shop's strip.

void kxPrevAvailableCar::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    payload.Enabled = profile != nullptr && profile->shopListPosition > 0 ? 1 : 0;
}

void kxPrevAvailableCar::OnClicked(kxMenuClicked& payload) {
    if (CareerProfile* profile = CurrentProfile()) {
        profile->shopListPosition = Stepped(profile->shopListPosition, -Amount(payload.Params));
        SaveCurrentProfile();
    }
}

void kxNextAvailableCar::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    // The count is that of the cars the strip shows, not of the owned ones, so the end of the
    // scroll follows what is on offer.
    payload.Enabled = profile != nullptr && MoreToShow(profile->shownCars.size(), payload.Params,
                                                       static_cast<float>(profile->shopListPosition))
                          ? 1
                          : 0;
}

void kxNextAvailableCar::OnClicked(kxMenuClicked& payload) {
    if (CareerProfile* profile = CurrentProfile()) {
        profile->shopListPosition = Stepped(profile->shopListPosition, Amount(payload.Params));
        SaveCurrentProfile();
    }
}

// A click shows the active car again as its first type with skin 0, and does nothing while no shop
// car is active.
void kxAvailableCars::OnClicked(kxMenuClicked&) {
    CareerProfile* profile = CurrentProfile();
    if (profile != nullptr && profile->activeShopCar != nullptr) {
        ShowCarDefinition(*profile->activeShopCar, 0, 0, 0);
    }
}

// Only the displayed scroll moves here. The stored position is the target, already changed and
// saved by the arrows.
void kxAvailableCars::OnMenuUpdate(kxGameMenuUpdate& payload) {
    if (CareerProfile* profile = CurrentProfile()) {
        SmoothScroll(payload, static_cast<float>(profile->shopListPosition));
    }
}

// The owned cars' strip.

namespace {

// The pointers lead into the profile or the multiplayer choice, so writing through them changes
// the real state. All three are null together, which is why callers test only the list. They are
// meant for use within one event, as the profile may be another one later.
struct PlayerList {
    std::vector<OwnedCar>* cars;
    std::int32_t* position;
    std::int32_t* index;
};

// The owned cars, or with "MP" the multiplayer cars; null parts without a profile.
PlayerList ListOf(const VarTree& params) {
    if (IsMPItem(params)) {
        return {&MPCarSetups(), &MPCars().listPosition, &MPCars().index};
    }
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return {nullptr, nullptr, nullptr};
    }
    return {&profile->ownedCars, &profile->ownedListPosition, &profile->currentCar};
}

// An arrow moves the scroll and the chosen car together, the scroll by "Amount" and the index by
// one.
void StepPlayerCar(const VarTree& params, std::int32_t direction) {
    const PlayerList list = ListOf(params);
    if (list.cars == nullptr) {
        return;
    }
    *list.position = Stepped(*list.position, static_cast<float>(direction) * Amount(params));
    // The size is made signed before the subtraction, because an empty list must give -1 and not a
    // huge number. The index then stays within the list: with 5 cars, a step on from 4 stays at 4
    // and a step back from 0 stays at 0, and an empty list leads to 0.
    const std::int32_t last = static_cast<std::int32_t>(list.cars->size()) - 1;
    *list.index = direction < 0 ? std::max(*list.index - 1, 0) : std::min(*list.index + 1, std::max(last, 0));
    if (IsMPItem(params)) {
        // A skin number belongs to one car's set of skins, so the new car starts at skin 0 instead
        // of inheriting the last one's.
        SetSetupSkin(MPCars().setup, 0);
        SendPlayerRecordSoon();
    } else {
        SaveCurrentProfile();
    }
}

} // namespace

void kxPrevPlayerCar::OnEnabled(kxMenuEnabled& payload) {
    const PlayerList list = ListOf(payload.Params);
    // The list is tested first because the position pointer is null without a profile.
    payload.Enabled = list.cars != nullptr && *list.position > 0 ? 1 : 0;
}

void kxPrevPlayerCar::OnClicked(kxMenuClicked& payload) {
    StepPlayerCar(payload.Params, -1);
}

void kxNextPlayerCar::OnEnabled(kxMenuEnabled& payload) {
    const PlayerList list = ListOf(payload.Params);
    payload.Enabled = list.cars != nullptr && MoreToShow(list.cars->size(), payload.Params,
                                                         static_cast<float>(*list.position))
                          ? 1
                          : 0;
}

void kxNextPlayerCar::OnClicked(kxMenuClicked& payload) {
    StepPlayerCar(payload.Params, 1);
}

void kxPlayerCars::OnText(kxMenuText&) {}

// There are three cases: the current owned car as it is, with "MP" and a "Ghost" of 1 the same car
// in full condition, and with "MP" alone the chosen multiplayer car. The profile is required even
// for the last.
void kxPlayerCars::OnClicked(kxMenuClicked& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    if (!IsMPItem(payload.Params)) {
        if (OwnedCar* car = profile->CurrentOwnedCar()) {
            ShowOwnedCar(*car, static_cast<std::int32_t>(SetupSkin(car->setup)));
        }
    } else if (ToInt(payload.Params.Get(u"Ghost").value) == 1) {
        if (OwnedCar* car = profile->CurrentOwnedCar()) {
            // The condition is raised on a copy so that the preview and its simulation ignore the
            // wear while the profile's car keeps it. The scene is given the car definition and not
            // this copy, so the copy can end with the block.
            OwnedCar copy = *car;
            copy.setup.scales103[0] = 1.0f;
            ShowOwnedCar(copy, static_cast<std::int32_t>(SetupSkin(copy.setup)));
        }
    } else if (OwnedCar* car = CurrentMPCar()) {
        ShowOwnedCar(*car, static_cast<std::int32_t>(SetupSkin(car->setup)));
    }
}

void kxPlayerCars::OnColor(kxMenuColor& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.Item == nullptr) {
        return;
    }
    // The current car's row and an active row take "Color1"; other rows keep the colour they came
    // with.
    if (RowNumber(payload.Item) == profile->currentCar || payload.Active != 0) {
        ReadFloat4List(payload, payload.Params.GetString(u"Color1", WString()));
    }
}

void kxPlayerCars::OnMenuUpdate(kxGameMenuUpdate& payload) {
    // An update may come without parameters. This empty tree stands in, so ListOf has something to
    // read.
    const VarTree none;
    const PlayerList list = ListOf(payload.UpdateParams != nullptr ? *payload.UpdateParams : none);
    if (list.cars != nullptr) {
        SmoothScroll(payload, static_cast<float>(*list.position));
    }
}

void kxPlayerCars::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.NewItem == nullptr) {
        return;
    }
    const std::int32_t row = RowNumber(payload.NewItem);
    if (!IsMPItem(payload.Params)) {
        // The index is stored before the lookup, so that the car shown is the newly selected one
        // and not the one before it.
        profile->currentCar = row;
        if (OwnedCar* car = profile->CurrentOwnedCar()) {
            ShowOwnedCar(*car, static_cast<std::int32_t>(SetupSkin(car->setup)));
        }
        SaveCurrentProfile();
        return;
    }
    // CurrentMPCar reads this index, so it must be set first. It also checks the range, so a row
    // beyond the list shows nothing.
    MPCars().index = row;
    if (OwnedCar* car = CurrentMPCar()) {
        ShowOwnedCar(*car, static_cast<std::int32_t>(SetupSkin(car->setup)));
    }
    SendPlayerRecordSoon();
}

// The player's skins.

void kxCarSkins::OnInitSelection(kxMenuItemInitSelection&) {}

// For an owned car, moving along the swatches is only a preview: the number is remembered and the
// car shown with it, but its set-up stays as it was until the click. A multiplayer choice takes
// effect at once.
void kxCarSkins::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.NewItem == nullptr) {
        return;
    }
    MPCarChoice& mp = MPCars();
    mp.selectedSkin = RowNumber(payload.NewItem);
    if (!IsMPItem(payload.Params)) {
        if (OwnedCar* car = profile->CurrentOwnedCar()) {
            ShowOwnedCar(*car, mp.selectedSkin);
        }
        SaveCurrentProfile();
        return;
    }
    if (OwnedCar* car = CurrentMPCar()) {
        ShowOwnedCar(*car, mp.selectedSkin);
    }
    // The skin goes into the local player's own set-up and not into the listed car's, ahead of the
    // send that is started next.
    SetSetupSkin(mp.setup, static_cast<std::uint32_t>(mp.selectedSkin));
    SendPlayerRecordSoon();
}

// The click makes the preview permanent. It carries no skin number itself but takes the one the
// last selection left in selectedSkin, and it stores that in the set-up before saving, since a
// save made first would miss it.
void kxCarSkins::OnClicked(kxMenuClicked&) {
    OwnedCar* car = KnownCurrentCar();
    if (car == nullptr) {
        return;
    }
    SetSetupSkin(car->setup, static_cast<std::uint32_t>(MPCars().selectedSkin));
    ShowOwnedCar(*car, MPCars().selectedSkin);
    SaveCurrentProfile();
}

// The makers of the loader's rows.

std::unique_ptr<MessageHandler> MakePrevAvailableCar() {
    return MakeMenuFunction<kxPrevAvailableCar>();
}
std::unique_ptr<MessageHandler> MakeNextAvailableCar() {
    return MakeMenuFunction<kxNextAvailableCar>();
}
std::unique_ptr<MessageHandler> MakeAvailableCars() {
    return MakeMenuFunction<kxAvailableCars>();
}
std::unique_ptr<MessageHandler> MakePrevPlayerCar() {
    return MakeMenuFunction<kxPrevPlayerCar>();
}
std::unique_ptr<MessageHandler> MakeNextPlayerCar() {
    return MakeMenuFunction<kxNextPlayerCar>();
}
std::unique_ptr<MessageHandler> MakePlayerCars() {
    return MakeMenuFunction<kxPlayerCars>();
}
std::unique_ptr<MessageHandler> MakePrevAICar() {
    return MakeMenuFunction<kxPrevAICar>();
}
std::unique_ptr<MessageHandler> MakeNextAICar() {
    return MakeMenuFunction<kxNextAICar>();
}
std::unique_ptr<MessageHandler> MakeAICars() {
    return MakeMenuFunction<kxAICars>();
}
std::unique_ptr<MessageHandler> MakeAISkill() {
    return MakeMenuFunction<kxAISkill>();
}
std::unique_ptr<MessageHandler> MakeAIEnabled() {
    return MakeMenuFunction<kxAIEnabled>();
}
std::unique_ptr<MessageHandler> MakeBuyCar() {
    return MakeMenuFunction<kxBuyCar>();
}
std::unique_ptr<MessageHandler> MakeSellCar() {
    return MakeMenuFunction<kxSellCar>();
}
std::unique_ptr<MessageHandler> MakeRepairCar() {
    return MakeMenuFunction<kxRepairCar>();
}
std::unique_ptr<MessageHandler> MakeCarSkins() {
    return MakeMenuFunction<kxCarSkins>();
}
std::unique_ptr<MessageHandler> MakeAICarSkins() {
    return MakeMenuFunction<kxAICarSkins>();
}
std::unique_ptr<MessageHandler> MakeCarGear() {
    return MakeMenuFunction<kxCarGear>();
}
std::unique_ptr<MessageHandler> MakeCarSuspension() {
    return MakeMenuFunction<kxCarSuspension>();
}
// The speed and acceleration items show the shared record, so their figures belong to whichever
// car was simulated last.
std::unique_ptr<MessageHandler> MakeCarSpeed() {
    return MakeMenuFunction<kxCarSpeed>();
}
std::unique_ptr<MessageHandler> MakeCarAccel0() {
    return MakeMenuFunction<kxCarAccel0>();
}
std::unique_ptr<MessageHandler> MakeCarAccel1() {
    return MakeMenuFunction<kxCarAccel1>();
}
std::unique_ptr<MessageHandler> MakeCarAccel2() {
    return MakeMenuFunction<kxCarAccel2>();
}
std::unique_ptr<MessageHandler> MakeCarGraphRender() {
    return MakeMenuFunction<kxCarGraphRender>();
}
std::unique_ptr<MessageHandler> MakeAIList() {
    return MakeMenuFunction<kxAIList>();
}
std::unique_ptr<MessageHandler> MakeBuyTransmission() {
    return MakeMenuFunction<kxBuyTransmission>();
}
std::unique_ptr<MessageHandler> MakeBuyEngine() {
    return MakeMenuFunction<kxBuyEngine>();
}
std::unique_ptr<MessageHandler> MakeBuyNitro() {
    return MakeMenuFunction<kxBuyNitro>();
}
std::unique_ptr<MessageHandler> MakeBuyRepair() {
    return MakeMenuFunction<kxBuyRepair>();
}
std::unique_ptr<MessageHandler> MakeCarUpgrade() {
    return MakeMenuFunction<kxCarUpgrade>();
}
std::unique_ptr<MessageHandler> MakePlayerCash() {
    return MakeMenuFunction<kxPlayerCash>();
}
std::unique_ptr<MessageHandler> MakeCarParts() {
    return MakeMenuFunction<kxCarParts>();
}
std::unique_ptr<MessageHandler> MakeCarPartVariations() {
    return MakeMenuFunction<kxCarPartVariations>();
}
// One maker serves all the opponent name fields. Each call returns a handler of its own, which
// lets each field remember a different opponent's index.
std::unique_ptr<MessageHandler> MakeAIName() {
    return MakeMenuFunction<kxAIName>();
}
