// The car lists of the shop, the garage and the opponent pages, and the shop rows' selection and colour.

#include "core/Engine.h"
#include "core/Format.h"
#include "frontend/career/Garage.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/TemplateList.h"
#include "ui/ImageButton.h"
#include "ui/TextButton.h"

#include <algorithm>

namespace {

// Id of the language text that serves as the price format. The price is passed to it as a double,
// so the text needs a floating-point conversion in each language.
constexpr std::uint32_t PRICE_TEXT = 1100118;

// The shop rows of the last refill, in the order of the shown cars.
std::vector<const kxGameMenuItem*>& ShopRows() {
    // Not owned. The pointers are only compared with the row of an event, never followed, and
    // position i belongs to profile->shownCars[i].
    static std::vector<const kxGameMenuItem*> rows;
    return rows;
}

// The shown-car entry of a shop row, or null.
const ShownCar* EntryOf(const CareerProfile& profile, const kxGameMenuItem* row) {
    const std::vector<const kxGameMenuItem*>& rows = ShopRows();
    const auto found = std::find(rows.begin(), rows.end(), row);
    // For an unknown row this equals rows.size(), which the test against end() rejects. The size
    // test covers a shownCars list that has become shorter than the rows, for example in another
    // profile.
    const auto index = static_cast<std::size_t>(found - rows.begin());
    return row != nullptr && found != rows.end() && index < profile.shownCars.size()
               ? &profile.shownCars[index]
               : nullptr;
}

// Compares addresses, not names, so car must be the very object the profile's list points to.
bool IsAvailable(const CareerProfile& profile, const CareerCar* car) {
    return std::find(profile.availableCars.begin(), profile.availableCars.end(), car) !=
           profile.availableCars.end();
}

WString FirstType(const CareerCar& car) {
    return car.types.empty() ? car.name : car.types[0];
}

// Shared by the shop, garage and opponent car lists; only the opponent name list below uses a rule
// of its own.
const TemplateListRule& BesideRule() {
    static const TemplateListRule rule = {PLACE_BESIDE_BY_WIDTH, true, u"", 0.0f, 0.0f};
    return rule;
}

// Child 0 the display name, children 1 and 2 the fixed texts of the owned and opponent rows.
void FillCarRow(kxGameMenuItem& row, std::size_t index, const WString& modelName) {
    // The row's IntName is its zero-based index as text, so the third row is "2".
    row.IntName = Format("%d", static_cast<std::int32_t>(index));
    SetRowText(row, 0, ModelDisplayName(modelName));
    SetRowText(row, 1, u"Description");
    SetRowText(row, 2, u"365km/h");
}

} // namespace

// Builds shownCars in two passes, the available cars first and then further cars of the profile,
// and refills the menu from it. Selection and colour later find their car through the pairing of
// ShopRows and shownCars, so the two lists must be rebuilt together.
void kxAvailableCars::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    std::vector<ShownCar>& shown = profile->shownCars;
    shown.clear();
    for (CareerCar* car : profile->availableCars) {
        shown.push_back({FirstType(*car), car->buyPrice, 1, car});
    }
    // Taken by reference because the entry keeps the car's address; the address of a copy would
    // dangle after the pass.
    for (CareerCar& car : profile->cars) {
        const bool listed = std::any_of(shown.begin(), shown.end(), [&car](const ShownCar& e) {
            return EqualsNoCase(e.modelName, car.name);
        });
        if (!listed) {
            shown.push_back({FirstType(car), car.buyPrice, 0, &car});
        }
    }
    // Emptied before the refill, as the callback appends one pointer per row. The pairing by index
    // relies on the callback running in ascending order of i.
    ShopRows().clear();
    const WString priceFormat = Engine.language.GetText(PRICE_TEXT);
    RefillTemplateList(payload, shown.size(), BesideRule(), [&](kxGameMenuItem& row, std::size_t i) {
        const ShownCar& e = shown[i];
        row.IntName = e.modelName;
        for (std::size_t child = 0; child < 3; ++child) {
            if (kxGameMenuItem* item = RowChild(row, child)) {
                item->IntName = e.modelName;
            }
        }
        SetRowText(row, 0, ModelDisplayName(e.modelName));
        SetRowText(row, 1, WString());
        SetRowText(row, 2, FormatW(priceFormat, static_cast<double>(e.price)));
        // A missing child gives a null pointer here and is skipped. Available cars get state 0,
        // the others state 1.
        if (auto* image = dynamic_cast<kxImageButton*>(RowChild(row, 3))) {
            image->ForcedState = e.available != 0 ? 0 : 1;
        }
        ShopRows().push_back(&row);
    });
}

// A row that is not in the last refill leaves the active car unchanged. Otherwise the car is made
// active before it is shown and the profile saved, so the save includes the new choice.
void kxAvailableCars::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    const ShownCar* entry = EntryOf(*profile, payload.NewItem);
    if (entry == nullptr || entry->car == nullptr) {
        return;
    }
    profile->activeShopCar = entry->car;
    ShowCarDefinition(*entry->car, 0, 0, 0);
    SaveCurrentProfile();
}

void kxAvailableCars::OnColor(kxMenuColor& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    const ShownCar* entry = EntryOf(*profile, payload.Item);
    // The active shop car is coloured in any case, another row only while Active is not 0. For the
    // rest the payload is left as it came.
    if (entry == nullptr || (entry->car != profile->activeShopCar && payload.Active == 0)) {
        return;
    }
    // The colour tells availability, not selection: Color1 for a car in availableCars, Color0 for
    // one outside it.
    const char16_t* name = IsAvailable(*profile, entry->car) ? u"Color1" : u"Color0";
    ReadFloat4List(payload, payload.Params.GetString(name, WString()));
}

void kxPlayerCars::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    const std::vector<OwnedCar>& source = IsMPItem(payload.Params) ? MPCarSetups() : profile->ownedCars;
    RefillTemplateList(payload, source.size(), BesideRule(), [&](kxGameMenuItem& row, std::size_t i) {
        const OwnedCar& r = source[i];
        // With two types only 0 and 1 are valid. A null car or a type of 2 gives an empty model
        // name, but the row is kept so that its index still matches the source list.
        const bool known = r.car != nullptr && r.type < r.car->types.size();
        FillCarRow(row, i, known ? r.car->types[r.type] : WString());
    });
}

void kxAICars::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    // Lists the profile's cars whether or not they are available to buy, so row i is cars[i].
    RefillTemplateList(payload, profile->cars.size(), BesideRule(), [&](kxGameMenuItem& row, std::size_t i) {
        FillCarRow(row, i, FirstType(profile->cars[i]));
    });
}

void kxAIList::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    static const TemplateListRule rule = {PLACE_BELOW_BY_HEIGHT, false, u"", 0.0f, 0.0f};
    std::vector<WString> names;
    // Quick=1 takes the names from the quick race's opponents; any other value takes them from the
    // current career race.
    if (ToInt(payload.Params.Get(u"Quick").value) != 1) {
        const RaceProgress& progress = FindRaceProgress(profile->careerRaces, profile->currentRace);
        if (progress.race == nullptr) {
            // Without a current race the list is left as it is, whereas a race without opponents
            // goes on to a refill with zero rows.
            return;
        }
        for (const RaceOpponent& opponent : progress.race->opponents) {
            names.push_back(Engine.language.GetText(static_cast<std::uint32_t>(opponent.nameText)));
        }
    } else {
        for (const QuickRaceOpponent& opponent : profile->opponents) {
            // Disabled opponents get no row, so row numbers are not opponent numbers: with only 0
            // and 2 enabled, row 1 shows opponent 2.
            if (opponent.enabled != 0) {
                names.push_back(opponent.name);
            }
        }
    }
    RefillTemplateList(payload, names.size(), rule, [&](kxGameMenuItem& row, std::size_t i) {
        // Here the row itself carries the text, not a child as in the car lists; a row of another
        // type is left alone.
        if (auto* text = dynamic_cast<kxTextButton*>(&row)) {
            text->Text = names[i];
        }
    });
}
