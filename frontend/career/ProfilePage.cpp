/*
 * Runs the page where a player picks, creates, deletes or loads a profile, with the handlers
 * sharing one static state. Refilling the list records the keys it shows, and picking a row stores
 * its key as the selection and copies its name to the name field. The colour and enabled handlers,
 * the delete button and the load button then work from that selection. Creating or loading goes
 * through RecreateProfile and ends by swapping the main menu's root. The functions have to be
 * registered before menus can use them, and are unregistered at release.
 */
#include "frontend/career/ProfilePage.h"

#include "core/Logger.h"
#include "core/files/FileWriteStream.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/ProfileFile.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>

namespace {

const Colour4 DISABLED_COLOUR = {0.5f, 0.5f, 0.5f, 1.0f};

void SetColour(kxMenuColor& payload, const Colour4& colour) {
    payload.R = colour[0];
    payload.G = colour[1];
    payload.B = colour[2];
    payload.A = colour[3];
}

// The cursor moves with the text, since a position kept from a longer name would lie past the end
// of a shorter one.
void SetNameField(const WString& text) {
    kxProfileName& field = ProfileNameFunc();
    field.text = text;
    field.cursorPosition = static_cast<std::int32_t>(field.text.size());
}

// Compares without regard to case, as Windows file names do.
bool ProfilePageIsListed(const WString& path) {
    const std::vector<WString>& listed = ProfilePage().listedPaths;
    return std::any_of(listed.begin(), listed.end(),
                       [&path](const WString& key) { return EqualsNoCase(key, path); });
}

WString UserName() {
    win32::WCHAR buffer[1024];
    win32::DWORD size = 1024;
    if (win32::GetUserNameW(buffer, &size) && size > 0) {
        // On success the size counts the terminating zero, so "Ann" comes back as 4 and 3
        // characters are kept.
        return WString(buffer, size - 1);
    }
    return u"Player";
}

// The buttons that act on the selected profile: enabled, and in their own colour, only while one is.
void EnableWhileSelected(kxMenuEnabled& payload) {
    payload.Enabled = ProfilePage().selectedPath.empty() ? 0 : 1;
}

void GreyWhileUnselected(kxMenuColor& payload) {
    // With a selection the payload is left alone, so the button keeps its own colour.
    if (ProfilePage().selectedPath.empty()) {
        SetColour(payload, DISABLED_COLOUR);
    }
}

} // namespace

ProfilePageState& ProfilePage() {
    static ProfilePageState state;
    return state;
}

void ShowMainMenu() {
    if (MainMenu == nullptr) {
        return;
    }
    kxGameMenuItem* root = LoadMenu(u"Main.kxMenu", true, VarTree());
    // A menu that fails to load leaves the old root in place and showing.
    if (root == nullptr) {
        LogPrintf("Main.kxMenu does not load");
        return;
    }
    MainMenu->Root = root;
    MainMenu->Reopen();
    MainMenu->Visible = 1; // reopening closes it first, which hides it
}

void kxProfiles::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    // The refill also rewrites listedPaths, which the delete button later checks its selection
    // against.
    RefillWrittenFileList(payload, u"Misc", u"*.KRS", ProfilePage().listedPaths);
}

void kxProfiles::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    // A change to no row keeps the earlier selection and the typed name.
    if (payload.NewItem == nullptr) {
        return;
    }
    ProfilePage().selectedPath = payload.NewItem->IntName;
    SetNameField(RowText(*payload.NewItem, 0));
}

void kxProfiles::OnColor(kxMenuColor& payload) {
    ColourSelectedRow(payload, ProfilePage().selectedPath);
}

void kxCreateProfile::OnClicked(kxMenuClicked&) {
    kxProfileName& field = ProfileNameFunc();
    if (field.text.empty()) {
        return;
    }
    // The file name rule expects blanks to be trimmed already; a name of blanks only ends here
    // with the field untouched.
    const WString name = TrimString(field.text);
    if (name.empty()) {
        return;
    }
    // Cleared before the path is sought, so the field is empty even when no free file name is
    // found.
    field.text.clear();
    field.cursorPosition = 0;
    // With "Misc\Ann.KRS" present, "Ann" gets "Misc\Ann_2.KRS", while the player name set below
    // stays "Ann".
    const WString path = NewProfilePath(name);
    if (path.empty()) {
        return;
    }
    ProfilePage().selectedPath = path;
    RecreateProfile(path);
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    // Name and difficulty go in before the save, so that the new file holds them.
    profile->playerName = name;
    profile->difficulty = ProfilePage().selectedDifficulty;
    SaveCurrentProfile();
    ShowMainMenu();
}

void kxDeleteProfile::OnClicked(kxMenuClicked&) {
    // A reference to the page's state, so the clear at the end empties the selection for every
    // button, whether or not a file was deleted.
    WString& selected = ProfilePage().selectedPath;
    if (selected.empty()) {
        return;
    }
    // Only a path from the last refill may reach DeleteFileW. WritePathFor turns it into the place
    // where files are written, so a provider's copy is not touched.
    if (ProfilePageIsListed(selected)) {
        win32::DeleteFileW(WritePathFor(selected).c_str());
    } else {
        LogPrintf("%s is not a listed profile; it is not deleted", selected);
    }
    selected.clear();
}

void kxDeleteProfile::OnEnabled(kxMenuEnabled& payload) {
    EnableWhileSelected(payload);
}

void kxDeleteProfile::OnColor(kxMenuColor& payload) {
    GreyWhileUnselected(payload);
}

void kxLoadProfile::OnClicked(kxMenuClicked&) {
    // Held as a copy, so the path stays the same whatever happens to the page's state during the
    // load.
    const WString selected = ProfilePage().selectedPath;
    if (selected.empty()) {
        return;
    }
    RecreateProfile(selected);
    ShowMainMenu();
}

void kxLoadProfile::OnEnabled(kxMenuEnabled& payload) {
    EnableWhileSelected(payload);
}

void kxLoadProfile::OnColor(kxMenuColor& payload) {
    GreyWhileUnselected(payload);
}

void kxProfileName::OnTextChanged(kxTextChanged&) {}

void kxDifficulty::OnClicked(kxMenuClicked& payload) {
    ProfilePage().selectedDifficulty = IntParam(payload.Params, u"Val");
}

// The difficulty buttons act as a radio group: each compares its own "Val" with the shared choice,
// which starts at 0. The others keep their colour.
void kxDifficulty::OnColor(kxMenuColor& payload) {
    if (IntParam(payload.Params, u"Val") == ProfilePage().selectedDifficulty) {
        ReadFloat4List(payload, payload.Params.GetString(u"SelectedColor", WString()));
    }
}

// Each accessor returns one object that lives until the program ends, so registering and
// unregistering pass the same address.
kxProfiles& ProfilesFunc() {
    static kxProfiles function;
    return function;
}
kxCreateProfile& CreateProfileFunc() {
    static kxCreateProfile function;
    return function;
}
kxDeleteProfile& DeleteProfileFunc() {
    static kxDeleteProfile function;
    return function;
}
kxLoadProfile& LoadProfileFunc() {
    static kxLoadProfile function;
    return function;
}
kxProfileName& ProfileNameFunc() {
    static kxProfileName function;
    return function;
}
kxDifficulty& DifficultyFunc() {
    static kxDifficulty function;
    return function;
}

void LoadProfileFunctions() {
    RegisterMenuFunc(&ProfilesFunc());
    RegisterMenuFunc(&CreateProfileFunc());
    RegisterMenuFunc(&DeleteProfileFunc());
    RegisterMenuFunc(&LoadProfileFunc());
    RegisterMenuFunc(&ProfileNameFunc());
    RegisterMenuFunc(&DifficultyFunc());
    kxProfileName& field = ProfileNameFunc();
    SetNameField(UserName());
    field.MinChars = 3;
    field.MaxChars = 32;
    field.MaxSize = 110.0f;
}

void ReleaseProfileFunctions() {
    UnregisterMenuFunc(&ProfilesFunc());
    UnregisterMenuFunc(&CreateProfileFunc());
    UnregisterMenuFunc(&DeleteProfileFunc());
    UnregisterMenuFunc(&LoadProfileFunc());
    UnregisterMenuFunc(&ProfileNameFunc());
    UnregisterMenuFunc(&DifficultyFunc());
}
