#pragma once
// The online page's car choice: the car, skin, decal, licence-plate and part-variation functions, whose
// choices live in the console variables CAR, SKIN, Decal, LicensePlate and PART0..3, and the garage
// page's factory (loader step 1), which makes every function of the car page once. The garage scene's
// slot 0 follows the variables through change listeners. Main thread.

#include "core/VarTree.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/TextField.h"

#include <cstdint>
#include <map>
#include <vector>

class GarageScene;
class kxJRDEmail;
class kxJRDScores;
class kxVOXDifficulty;
class kxVOXRaceMode;
class kxVOXTrackList;
struct CarDefinition;

// The page's class names, each with its RegistryName `<class>Name`.
#define KX_GARAGE_NAMES(X)                                                                                   \
    X(kxVOXPlayerCar)                                                                                        \
    X(kxVOXCarSkins) X(kxVOXCarDecals) X(kxVOXLicensePlate) X(kxVOXCarParts) X(kxVOXCarPartVariations)
#define KX_GARAGE_NAME(N) extern const RegistryName N##Name;
KX_GARAGE_NAMES(KX_GARAGE_NAME)
#undef KX_GARAGE_NAME

// A choice kept in a console variable: the list's four messages and the variable's listener, which
// rebuilds slot 0. The car list offers the cars whose TrafficMult and ParkedMult are both 0, one row each,
// never removed, a row's IntName the car's name; "Next" steps through the offered cars, wrapping, and a
// changed "Car" also recomputes the online car figures. The skin list offers the paints of the car CAR.
#define KX_GARAGE_CHOICE(N)                                                                                  \
    class N : public MenuFunction<N, MessageHandler, N##Name>, public VarListener {                          \
    public:                                                                                                  \
        virtual void OnInitSelection(kxMenuItemInitSelection& payload);                                      \
        virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);                                          \
        virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);                                \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &N::OnInitSelection>,                  \
                                MenuSlot<kxMenuItemUpdateItemsName, &N::OnUpdateItems>,                      \
                                MenuSlot<kxMenuItemSelectionChangedName, &N::OnSelectionChanged>,            \
                                MenuSlot<kxMenuClickedName, &N::OnClicked>>;                                 \
        bool OnChange(const WString& name, const WString& value) override;                                   \
    };
KX_GARAGE_CHOICE(kxVOXPlayerCar)
KX_GARAGE_CHOICE(kxVOXCarSkins)
#undef KX_GARAGE_CHOICE

class kxVOXCarDecals : public MenuFunction<kxVOXCarDecals, MessageHandler, kxVOXCarDecalsName>,
                       public VarListener {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    // Also remembers the list.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    // "Amount" scrolls the remembered list, clamped to its range.
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxVOXCarDecals::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxVOXCarDecals::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxVOXCarDecals::OnSelectionChanged>,
                            MenuSlot<kxMenuClickedName, &kxVOXCarDecals::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxVOXCarDecals::OnEnabled>>;
    bool OnChange(const WString& name, const WString& value) override;

    kxGameMenuItem* list = nullptr;
};

// The plate field: a submitted text becomes LicensePlate; a changed LicensePlate becomes its text.
class kxVOXLicensePlate : public MenuFunction<kxVOXLicensePlate, kxTextField, kxVOXLicensePlateName>,
                          public VarListener {
public:
    virtual void OnTextChanged(kxTextChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxTextChangedName, &kxVOXLicensePlate::OnTextChanged>>;
    bool OnChange(const WString& name, const WString& value) override;
};

class kxVOXCarParts : public MenuFunction<kxVOXCarParts, MessageHandler, kxVOXCarPartsName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXCarParts::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxVOXCarParts::OnSelectionChanged>>;
};

// A chosen variation sets PART0 to PART3 alike, whatever the car's part count.
class kxVOXCarPartVariations
    : public MenuFunction<kxVOXCarPartVariations, MessageHandler, kxVOXCarPartVariationsName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots =
        MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXCarPartVariations::OnUpdateItems>,
                  MenuSlot<kxMenuItemSelectionChangedName, &kxVOXCarPartVariations::OnSelectionChanged>>;
};

// The car page's functions as the factory made them (null before it ran). The scene is the garage
// scene's own object.
struct GaragePageObjects {
    GarageScene* scene = nullptr;
    kxVOXPlayerCar* playerCar = nullptr;
    kxVOXCarSkins* skins = nullptr;
    kxVOXCarDecals* decals = nullptr;
    kxVOXLicensePlate* licensePlate = nullptr;
    kxVOXCarParts* parts = nullptr;
    kxVOXCarPartVariations* variations = nullptr;
    kxVOXRaceMode* raceMode = nullptr;
    kxVOXTrackList* trackList = nullptr;
    kxVOXDifficulty* difficulty = nullptr;
    kxJRDScores* scores = nullptr;
    kxJRDEmail* email = nullptr;
};
GaragePageObjects& GaragePage();

// The chosen row's value: the number its name holds, 0 without a row.
std::int32_t SelectedValue(const kxMenuItemSelectionChanged& payload);

// Makes the twelve functions in order and registers them (the scene is registered by the pages'
// device step already), adds the four listeners and enters the track list in the frame listeners.
void CreateGaragePage();
// Sets CreateGaragePage as the online page loader's first step.
void RegisterGaragePageFactory();

// The choice PART0..PART<n-1> for a car of n parts.
std::vector<std::uint32_t> SelectedPartValues(std::size_t count);
// The definition named by CAR (a random one when the name is no car's); null when there is none.
CarDefinition* SelectedCarDefinition();
