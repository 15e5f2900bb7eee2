#pragma once
// The profile page: the list of profile files, the name field, the difficulty buttons and the create,
// load and delete buttons. Its six functions are static objects that LOADPROFILEFUNCTIONS registers;
// creating or loading a profile makes it current and shows "Main.kxMenu". Main thread only.

#include "core/EngineString.h"
#include "frontend/career/CareerNames.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/TextField.h"

#include <cstdint>
#include <vector>

class kxProfiles : public MenuFunction<kxProfiles, MessageHandler, kxProfilesName> {
public:
    // One row a file of "Misc\*.KRS", keyed "Misc\<file>", child 0 the name without ".KRS".
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    // The selected path becomes the row's key; the name field takes the row's name.
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    // "SelectedColor" on the selected row.
    virtual void OnColor(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxProfiles::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxProfiles::OnSelectionChanged>,
                            MenuSlot<kxMenuColorName, &kxProfiles::OnColor>>;
};

class kxCreateProfile : public MenuFunction<kxCreateProfile, MessageHandler, kxCreateProfileName> {
public:
    // A profile of the trimmed name in a new file (Ann, Ann_2 ...), saved and current; then the main
    // menu. Nothing for a blank name or when every file name is taken.
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxCreateProfile::OnClicked>>;
};

class kxDeleteProfile : public MenuFunction<kxDeleteProfile, MessageHandler, kxDeleteProfileName> {
public:
    // Deletes the selected profile's file where files are written (a listed row's only); the selection
    // empties.
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    // The disabled colour while nothing is selected.
    virtual void OnColor(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxDeleteProfile::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxDeleteProfile::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxDeleteProfile::OnColor>>;
};

class kxLoadProfile : public MenuFunction<kxLoadProfile, MessageHandler, kxLoadProfileName> {
public:
    // The selected profile becomes current; then the main menu.
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxLoadProfile::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxLoadProfile::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxLoadProfile::OnColor>>;
};

class kxProfileName : public MenuFunction<kxProfileName, kxTextField, kxProfileNameName> {
public:
    // A submitted name does nothing: Create reads the field.
    virtual void OnTextChanged(kxTextChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxTextChangedName, &kxProfileName::OnTextChanged>>;
};

class kxDifficulty : public MenuFunction<kxDifficulty, MessageHandler, kxDifficultyName> {
public:
    // The selected difficulty becomes the button's "Val".
    virtual void OnClicked(kxMenuClicked& payload);
    // "SelectedColor" on the button of the selected difficulty.
    virtual void OnColor(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxDifficulty::OnClicked>,
                            MenuSlot<kxMenuColorName, &kxDifficulty::OnColor>>;
};

struct ProfilePageState {
    WString selectedPath;
    std::int32_t selectedDifficulty = 0;
    std::vector<WString> listedPaths; // the keys of the list's last refill
};
ProfilePageState& ProfilePage();

// The six functions, built at start-up.
kxProfiles& ProfilesFunc();
kxCreateProfile& CreateProfileFunc();
kxDeleteProfile& DeleteProfileFunc();
kxLoadProfile& LoadProfileFunc();
kxProfileName& ProfileNameFunc();
kxDifficulty& DifficultyFunc();

// LOADPROFILEFUNCTIONS: the six registered; the name field holds the user's account name ("Player"
// when there is none), the cursor at its end, 3 to 32 characters, 110 units wide.
void LoadProfileFunctions();
// Unregisters the six (the release step).
void ReleaseProfileFunctions();
// Shows "Main.kxMenu" as the main menu's root, reopened and visible; nothing without a main menu.
void ShowMainMenu();
