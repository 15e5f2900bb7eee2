/*
 * Runs the garage page's lists for car, skin, decal and part variation and its plate field, and
 * builds the page's function objects. A choice makes a round trip: the list message or click
 * stores it in a console variable, and that variable's listener, OnChange, then updates the shown
 * car or the plate text. Part variations have no listener here, so their handler redraws the car
 * itself. CreateGaragePage makes the objects and connects the listeners, so it must run before any
 * of this works; RegisterGaragePageFactory only hands it to the page loader.
 */
#include "online/garage/GaragePage.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/garage/GarageScene.h"
#include "online/garage/GarageRace.h"
#include "online/garage/JRDScores.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxLobby.h"
#include "online/lobby/VoxPage.h"
#include "render/VideoDevice.h"
#include "ui/Button.h"
#include "ui/ImageButton.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"

#include <algorithm>
#include <memory>

// Defines what the header declares extern: the entry kxVOXCarSkins becomes kxVOXCarSkinsName,
// built from the text "kxVOXCarSkins". A class added to KX_GARAGE_NAMES gets both its declaration
// and its definition.
#define KX_GARAGE_NAME(N) const RegistryName N##Name(#N);
KX_GARAGE_NAMES(KX_GARAGE_NAME)
#undef KX_GARAGE_NAME

namespace {

TemplateListRule ListRule(const char16_t* defaultTemplate, float offsetY) {
    TemplateListRule rule;
    rule.placement = PLACE_BY_OFFSETS;
    rule.defaultTemplate = defaultTemplate;
    rule.defaultOffsetY = offsetY;
    return rule;
}

WString Decimal(std::int64_t value) {
    return FormatW(u"%d", value);
}

int NextParam(const VarTree& params) {
    const VarEntry entry = params.Get(u"Next");
    // A click without "Next" counts as 0, which the callers take as a step back.
    return entry.isSet ? ToInt(entry.value) : 0;
}

// One step from `index` among `count` entries: on with "Next", else back; both wrap.
std::int32_t Step(std::int32_t index, std::int32_t count, bool next) {
    // The count must be above 0, or the remainder divides by zero; both callers check that first.
    // With 5 entries, 4 goes on to 0 and 0 goes back to 4.
    if (next) {
        return (index + 1) % count;
    }
    return index <= 0 ? count - 1 : index - 1;
}

// The list rows, the default choice and the "Next" stepping share this test, so they agree on
// which cars can be chosen.
bool Listed(const CarDefinition& definition) {
    return definition.TrafficMult == 0 && definition.ParkedMult == 0;
}

CarDefinition* DefinitionNamed(const WString& name) {
    LoadCarDefinitions();
    const std::int32_t index = FindCarIndexByName(name, true);
    // A failed lookup and an index past the list both become null, so callers have one case to
    // test.
    if (index < 0 || static_cast<std::uint32_t>(index) >= CarDefinitions().count) {
        return nullptr;
    }
    return CarDefinitions().data[index];
}

// The part values are read afresh on each call, so a change of car, skin or decal keeps the chosen
// parts. Without a definition the scene keeps the car it has; without a scene nothing happens.
void ShowCar(CarDefinition* definition, std::int32_t skin, std::int32_t decal) {
    if (definition == nullptr) {
        LogPrintf("VOX: no car to show in the garage");
        return;
    }
    if (GarageScene* scene = TheGarageScene()) {
        scene->SetCar(definition, skin, decal, 0, false, SelectedPartValues(definition->Parts.size()));
    }
}

void ShowSelectedCar() {
    ShowCar(SelectedCarDefinition(), GetSelectedSkin(), GetSelectedDecal());
}

kxImageButton* ImageChild(kxGameMenuItem& row) {
    // Null when the first child is missing or is no image button; the callers then leave the row
    // as it is.
    return dynamic_cast<kxImageButton*>(RowChild(row, 0));
}

// Both images of the row's first child, normal and highlighted (and the disabled states alike).
void SetChildImages(kxGameMenuItem& row, Texture* texture) {
    if (kxImageButton* image = ImageChild(row)) {
        std::fill(std::begin(image->Textures), std::end(image->Textures), texture);
    }
}

// The car image, which the row keeps, as both images of the row's first child.
void LoadChildImages(kxGameMenuItem& row, const WString& file) {
    auto* device = dynamic_cast<VideoDevice*>(Engine.video);
    kxImageButton* image = ImageChild(row);
    if (device == nullptr || image == nullptr) {
        return;
    }
    // The row's image owns the texture through LoadedTextures, while its states get the bare
    // pointer. The reset lets go of the earlier texture, so the states must be refilled straight
    // after it.
    image->LoadedTextures[0].reset(device->LoadTexture(file));
    SetChildImages(row, image->LoadedTextures[0].get());
}

void SetChildColours(kxGameMenuItem& row, const Vec4& colour) {
    if (auto* button = dynamic_cast<kxButton*>(RowChild(row, 0))) {
        button->Color = {colour.x, colour.y, colour.z, colour.w};
        // The same colour in both states keeps a highlighted row showing the true paint.
        button->SelectedColor = button->Color;
    }
}

// The number of decal entries of the car's first decal part.
std::size_t DecalCount(const CarDefinition* definition) {
    // A null car or one without decals gives 0, so the decal list asks for no rows and its filler
    // does not reach Decals[0].
    return definition != nullptr && !definition->Decals.empty() ? definition->Decals[0].Variations.size() : 0;
}

} // namespace

std::int32_t SelectedValue(const kxMenuItemSelectionChanged& payload) {
    return payload.NewItem != nullptr ? static_cast<std::int32_t>(ToInt(payload.NewItem->IntName)) : 0;
}

std::vector<std::uint32_t> SelectedPartValues(std::size_t count) {
    std::vector<std::uint32_t> parts(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One value for each part of the car: with 6 parts, parts 4 and 5 are read too, although
        // the variation list sets only 0 to 3.
        parts[i] = static_cast<std::uint32_t>(GetSelectedPart(static_cast<std::int32_t>(i)));
    }
    return parts;
}

CarDefinition* SelectedCarDefinition() {
    return DefinitionNamed(GetSelectedCarName());
}

// ---- The car

void kxVOXPlayerCar::OnInitSelection(kxMenuItemInitSelection& payload) {
    payload.SelectName = GetSelectedCarName();
}

// Works in three steps: collect the listed cars that have no row yet, append a row for each, then
// make sure the chosen car is a listed one. Rows already there stay, so repeated updates do not
// add a car twice.
void kxVOXPlayerCar::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    LoadCarDefinitions();
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    std::vector<CarDefinition*> missing;
    for (std::uint32_t i = 0; i < CarDefinitions().count; ++i) {
        CarDefinition* definition = CarDefinitions().data[i];
        const bool shown = std::any_of(rows.begin(), rows.end(), [&](const kxGameMenuItem* row) {
            return EqualsNoCase(row->IntName, definition->Name);
        });
        if (Listed(*definition) && !shown &&
            std::find(missing.begin(), missing.end(), definition) == missing.end()) {
            missing.push_back(definition);
        }
    }
    // Taken before the refill because rows refers to the payload's own vector, which may grow
    // meanwhile. With 3 rows and 2 missing cars, 5 rows are asked for, and rows 3 and 4 take
    // missing[0] and missing[1].
    const std::size_t before = rows.size();
    RefillTemplateList(
        payload, before + missing.size(), ListRule(u"Options_Controls_ListBoxTemplate.kxMenu", 20.0f),
        [&](kxGameMenuItem& row, std::size_t i) {
            if (i >= before) {
                CarDefinition& car = *missing[i - before];
                TagRow(row, car.Name);
                LoadChildImages(row, car.MenuImage);
            }
            // Goes by the row's name rather than by i, so rows that were there before get their
            // text as well.
            if (CarDefinition* car = DefinitionNamed(row.IntName)) {
                SetRowText(row, 1,
                           Engine.language.GetText(static_cast<std::uint32_t>(car->DisplayNameTextId)));
            }
        });
    // Without a listed car chosen the first listed one is: the lookups pick a random car for a name
    // that names none, so the paints, decals and garage would each show another car.
    const WString chosen = GetSelectedCarName();
    CarDefinition* first = nullptr;
    for (std::uint32_t i = 0; i < CarDefinitions().count; ++i) {
        CarDefinition* definition = CarDefinitions().data[i];
        if (!Listed(*definition)) {
            continue;
        }
        // The choice is already a listed car, so the variable stays untouched.
        if (EqualsNoCase(definition->Name, chosen)) {
            return;
        }
        first = first != nullptr ? first : definition;
    }
    if (first != nullptr) {
        SetSelectedCarName(first->Name);
    }
}

void kxVOXPlayerCar::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem != nullptr) {
        SetSelectedCarName(payload.NewItem->IntName);
    }
}

void kxVOXPlayerCar::OnClicked(kxMenuClicked& payload) {
    LoadCarDefinitions();
    const auto count = static_cast<std::int32_t>(CarDefinitions().count);
    const std::int32_t current = FindCarIndexByName(GetSelectedCarName(), true);
    // Past this point count is positive and current is an index to step from, as Step needs.
    if (count <= 0 || current < 0) {
        return;
    }
    const bool next = NextParam(payload.Params) != 0;
    std::int32_t index = current;
    // Skips unlisted cars, and the bound ends the search when none is listed. With cars 0 to 3 and
    // only 0 and 3 listed, "Next" from 0 passes 1 and 2 and picks 3. The last try comes back to
    // the starting car.
    for (std::int32_t tried = 0; tried < count; ++tried) {
        index = Step(index, count, next);
        if (Listed(*CarDefinitions().data[index])) {
            SetSelectedCarName(CarDefinitions().data[index]->Name);
            return;
        }
    }
}

bool kxVOXPlayerCar::OnChange(const WString&, const WString& value) {
    // The car comes from the new value, while skin and decal keep their present numbers across the
    // change.
    ShowCar(DefinitionNamed(value), GetSelectedSkin(), GetSelectedDecal());
    RecomputeOnlineCarFigures();
    return true;
}

// ---- The skin

void kxVOXCarSkins::OnInitSelection(kxMenuItemInitSelection& payload) {
    // The rows are tagged with the same decimal index, so skin 2 selects the row named "2".
    payload.SelectName = Decimal(GetSelectedSkin());
}

void kxVOXCarSkins::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CarDefinition* car = SelectedCarDefinition();
    // No car means 0 rows, so the filler below, which reads car unchecked, has nothing to fill.
    const std::size_t count = car != nullptr ? car->Skins.size() : 0;
    RefillTemplateList(payload, count, ListRule(u"", 24.0f), [&](kxGameMenuItem& row, std::size_t i) {
        TagRow(row, Decimal(static_cast<std::int64_t>(i)));
        SetChildColours(row, car->Skins[i].MenuColour);
    });
}

void kxVOXCarSkins::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    // A change without a new row sets skin 0, whereas the car list keeps its car in that case.
    SetSelectedSkin(SelectedValue(payload));
}

void kxVOXCarSkins::OnClicked(kxMenuClicked& payload) {
    CarDefinition* car = SelectedCarDefinition();
    if (car == nullptr || car->Skins.empty()) {
        return;
    }
    const auto count = static_cast<std::int32_t>(car->Skins.size());
    // Brings a stored skin outside this car's range back into it. The remainder keeps its sign in
    // C++, hence the added count: with 5 skins, -1 becomes 4 and 7 becomes 2.
    const std::int32_t current = ((GetSelectedSkin() % count) + count) % count;
    SetSelectedSkin(Step(current, count, NextParam(payload.Params) != 0));
}

bool kxVOXCarSkins::OnChange(const WString&, const WString& value) {
    ShowCar(SelectedCarDefinition(), static_cast<std::int32_t>(ToInt(value)), GetSelectedDecal());
    return true;
}

// ---- The decal

void kxVOXCarDecals::OnInitSelection(kxMenuItemInitSelection& payload) {
    payload.SelectName = Decimal(GetSelectedDecal());
}

void kxVOXCarDecals::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    // OnClicked scrolls this list; until the first update it is null and clicks do nothing.
    list = payload.List;
    CarDefinition* car = SelectedCarDefinition();
    RefillTemplateList(payload, DecalCount(car), ListRule(u"", 24.0f),
                       [&](kxGameMenuItem& row, std::size_t i) {
                           TagRow(row, Decimal(static_cast<std::int64_t>(i)));
                           SetChildImages(row, car->Decals[0].Variations[i].Texture.get());
                       });
}

void kxVOXCarDecals::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    SetSelectedDecal(SelectedValue(payload));
    // The figures are recomputed here and not in OnChange, so a Decal set by other means only
    // redraws the car.
    RecomputeOnlineCarFigures();
}

void kxVOXCarDecals::OnClicked(kxMenuClicked& payload) {
    auto* multiList = dynamic_cast<kxMultiList*>(list);
    if (multiList == nullptr) {
        return;
    }
    kxScrollBar& bar = multiList->ItemArea.ScrollBar;
    const float amount = FloatParam(payload.Params, u"Amount", 0.0f);
    // The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered
    // bounds. With a range of 50, 40 plus 20 stops at 50, and 40 minus 60 stops at 0.
    bar.ScrollValue[1] = std::clamp(bar.ScrollValue[1] + amount, 0.0f, std::max(0.0f, bar.Range()));
}

void kxVOXCarDecals::OnEnabled(kxMenuEnabled&) {}

bool kxVOXCarDecals::OnChange(const WString&, const WString& value) {
    ShowCar(SelectedCarDefinition(), GetSelectedSkin(), static_cast<std::int32_t>(ToInt(value)));
    return true;
}

// ---- The plate

void kxVOXLicensePlate::OnTextChanged(kxTextChanged& payload) {
    SetSelectedLicensePlate(payload.Text);
}

bool kxVOXLicensePlate::OnChange(const WString&, const WString& value) {
    // Writes the field and not the variable, so a submitted plate that comes back through the
    // listener ends here. The cursor moves to the end, which keeps it inside a shorter text.
    text = value;
    cursorPosition = static_cast<std::int32_t>(text.size());
    return true;
}

// ---- The parts

void kxVOXCarParts::OnUpdateItems(kxMenuItemUpdateItems&) {}

void kxVOXCarParts::OnSelectionChanged(kxMenuItemSelectionChanged&) {}

void kxVOXCarPartVariations::OnUpdateItems(kxMenuItemUpdateItems&) {}

void kxVOXCarPartVariations::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    const std::int32_t value = SelectedValue(payload);
    // All four parts are set before the redraw, because ShowCar reads them back from the stored
    // choice. No listener is added for them in CreateGaragePage, hence the explicit call.
    for (std::int32_t part = 0; part < 4; ++part) {
        SetSelectedPart(part, value);
    }
    ShowSelectedCar();
}

// ---- The factory

GaragePageObjects& GaragePage() {
    static GaragePageObjects objects;
    return objects;
}

namespace {

template <typename T>
T* Make() {
    // The page record, the console listeners and the frame list are given plain pointers to these
    // objects, so deleting one would leave them dangling.
    T* function = new T(); // lives for the rest of the run
    RegisterMenuFunc(function);
    return function;
}

} // namespace

// Meant to run once: a second run would make new objects and add their listeners beside the first
// ones. The scene is only looked up, so it must exist by now for page.scene to be set.
void CreateGaragePage() {
    GaragePageObjects& page = GaragePage();
    page.scene = TheGarageScene();
    page.playerCar = Make<kxVOXPlayerCar>();
    page.skins = Make<kxVOXCarSkins>();
    page.decals = Make<kxVOXCarDecals>();
    page.licensePlate = Make<kxVOXLicensePlate>();
    page.parts = Make<kxVOXCarParts>();
    page.variations = Make<kxVOXCarPartVariations>();
    page.raceMode = Make<kxVOXRaceMode>();
    page.trackList = Make<kxVOXTrackList>();
    page.difficulty = Make<kxVOXDifficulty>();
    page.scores = Make<kxJRDScores>();
    page.email = Make<kxJRDEmail>();
    // Fills the field with the stored address, or leaves it empty when none is set, with the
    // cursor behind the last character.
    page.email->text = ConsoleVariables.GetString(u"JRD_EMAIL", WString());
    page.email->cursorPosition = static_cast<std::int32_t>(page.email->text.size());
    ConsoleVariables.AddListener(u"Car", page.playerCar);
    ConsoleVariables.AddListener(u"Skin", page.skins);
    ConsoleVariables.AddListener(u"Decal", page.decals);
    ConsoleVariables.AddListener(u"LicensePlate", page.licensePlate);
    // Of the objects made here, only the track list is entered for a call each frame.
    Engine.frameListeners.push_back(page.trackList);
}

void RegisterGaragePageFactory() {
    // Stores the address only; nothing is built until the loader calls it.
    VoxGaragePageFactory = &CreateGaragePage;
}
