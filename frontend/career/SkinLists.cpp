// The skin swatches of the player's and the opponents' cars, and the parts and variations lists.

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "frontend/career/Garage.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/TemplateList.h"
#include "ui/Button.h"

namespace {

// Swatches stack downwards: without an "OffsetY" parameter, row 2 lands 2 * 24 = 48 below the
// template's own position, and x stays put because the default x offset is 0.
const TemplateListRule& SkinRule() {
    static const TemplateListRule rule = {PLACE_BY_OFFSETS, true, u"SP_Garage_SkinTemplate.kxMenu", 0.0f,
                                          24.0f};
    return rule;
}

// The default template name is empty, so the menu must give a "Template" parameter or no row is
// made. With both offsets 0, a list without "OffsetX" or "OffsetY" puts new rows on top of one
// another. Variation rows are bound to the list's "Clicked"; part rows are not.
const TemplateListRule& PartRule(bool bindClicked) {
    static const TemplateListRule parts = {PLACE_BY_OFFSETS, false, u"", 0.0f, 0.0f};
    static const TemplateListRule variations = {PLACE_BY_OFFSETS, true, u"", 0.0f, 0.0f};
    return bindClicked ? variations : parts;
}

// The cast makes the argument a 32-bit int, as %d expects. These numbers become row keys that
// ToInt can read back, as kxCarPartVariations does with its list's IntName.
WString Number(std::size_t index) {
    return Format("%d", static_cast<std::int32_t>(index));
}

// One swatch a skin of the model, in its menu colour selected or not.
void RefillSkins(kxMenuItemUpdateItems& payload, const CarDefinition* model) {
    // A null model leaves the rows already in the list as they are; it does not empty the list.
    if (model == nullptr) {
        return;
    }
    RefillTemplateList(payload, model->Skins.size(), SkinRule(), [&](kxGameMenuItem& row, std::size_t i) {
        row.IntName = Number(i);
        // A row that is not a button still gets its key but no colour.
        if (auto* button = dynamic_cast<kxButton*>(&row)) {
            const Vec4& c = model->Skins[i].MenuColour;
            button->Color = {c.x, c.y, c.z, c.w};
            button->SelectedColor = button->Color;
        }
    });
}

// The model of the current owned car's first type, or null.
CarDefinition* CurrentFirstModel() {
    OwnedCar* car = KnownCurrentCar();
    return car != nullptr ? CarModelOf(*car->car, 0) : nullptr;
}

} // namespace

void kxCarSkins::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || profile->ownedCars.empty()) {
        return;
    }
    const CarDefinition* model = nullptr;
    // An owned car shows the skins of its current type, while the MP car uses type 0.
    if (!IsMPItem(payload.Params)) {
        OwnedCar* car = KnownCurrentCar();
        model = car != nullptr ? CarModelOf(*car->car, car->type) : nullptr;
    } else if (OwnedCar* car = CurrentMPCar(); car != nullptr && car->car != nullptr) {
        model = CarModelOf(*car->car, 0);
    }
    RefillSkins(payload, model);
}

void kxAICarSkins::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || profile->ownedCars.empty()) {
        return;
    }
    const auto index = static_cast<std::size_t>(ToInt(payload.Params.Get(u"Index").value));
    const CareerCar* car = profile->QuickRaceOpponentCar(index);
    RefillSkins(payload, car != nullptr ? CarModelOf(*car, 0) : nullptr);
}

void kxCarParts::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    const CarDefinition* model = CurrentFirstModel();
    if (model == nullptr) {
        return;
    }
    RefillTemplateList(payload, model->Parts.size(), PartRule(false), [](kxGameMenuItem& row, std::size_t i) {
        row.IntName = Number(i);
        // Each direct child carries the same number as its row. The loop stops at the first null
        // from RowChild, so a row that is not a panel has no children to key.
        for (std::size_t child = 0; kxGameMenuItem* item = RowChild(row, child); ++child) {
            item->IntName = Number(i);
        }
    });
}

void kxCarParts::OnSelectionChanged(kxMenuItemSelectionChanged&) {}

void kxCarPartVariations::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    const CarDefinition* model = CurrentFirstModel();
    // The list's own IntName holds the part number. Without a list the part is -1, which the range
    // check below rejects before the value is cast to an unsigned index.
    const std::int32_t part = payload.List != nullptr ? ToInt(payload.List->IntName) : -1;
    if (model == nullptr || part < 0 || static_cast<std::size_t>(part) >= model->Parts.size()) {
        return;
    }
    const std::vector<CarPartVariation>& variations = model->Parts[static_cast<std::size_t>(part)].Variations;
    RefillTemplateList(payload, variations.size(), PartRule(true), [&](kxGameMenuItem& row, std::size_t i) {
        row.IntName = Number(i);
        // The variation's Id serves as the text id of its caption, written to child 0.
        SetRowText(row, 0, Engine.language.GetText(static_cast<std::uint32_t>(variations[i].Id)));
    });
}

void kxCarPartVariations::OnSelectionChanged(kxMenuItemSelectionChanged&) {}
