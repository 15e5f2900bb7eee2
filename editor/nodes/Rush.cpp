/*
 * Lets the editor place three Rush nodes and edit two of them. A constructor sets a node's title
 * and links. Settings copies the node's fields into a modal dialog, writes them back after OK and
 * ends with UpdateCaption. Any other result returns false before a node field is touched, so a
 * cancelled edit leaves the node as it was.
 */
#include "editor/nodes/Rush.h"

#include "editor/EditorResources.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

const EditClassInfo kxEditRushCreatePlayerClass("kxEditRushCreatePlayer", "kxRushCreatePlayer");
const EditClassInfo kxEditRushStartClass("kxEditRushStart", "kxRushStart");
const EditClassInfo kxEditRushEndGameClass("kxEditRushEndGame", "kxRushEndGame");

// Each number appears twice, as the slot to fill and as the entry whose name the tool takes, so
// both must change together.
void RegisterRushNodeTools() {
    SetPaletteTool(61, new NodeTool<kxEditRushCreatePlayer>(PaletteAt(61).name));
    SetPaletteTool(62, new NodeTool<kxEditRushEndGame>(PaletteAt(62).name));
    SetPaletteTool(63, new NodeTool<kxEditRushStart>(PaletteAt(63).name));
}

namespace {

class RushCreatePlayerDialog : public CDialog {
public:
    RushCreatePlayerDialog() : CDialog(IDD_RUSH_CREATE_PLAYER) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_RUSH_PLAYER_NAME, name);
        DDX_Check(dx, IDC_RUSH_ALLOW_AI, allowAI);
        DDX_Check(dx, IDC_RUSH_ALLOW_CARSELECT, allowCarSelect);
        DDX_Text(dx, IDC_RUSH_AI_NAME, aiName);
    }
    std::u16string name;
    int allowAI = 0;
    int allowCarSelect = 0;
    // A number despite its name: the control's text is exchanged as an integer.
    int aiName = 0;
};

class RushEndGameDialog : public CDialog {
public:
    RushEndGameDialog() : CDialog(IDD_RUSH_END_GAME) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_RUSH_RESPECT, respect);
        DDX_Text(dx, IDC_RUSH_MONEY, money);
        DDX_Text(dx, IDC_RUSH_CONTACTS, contacts);
        DDX_Text(dx, IDC_RUSH_EARN_CAR, earnCar);
        DDX_Text(dx, IDC_RUSH_LOSE_CAR, loseCar);
    }
    int respect = 0;
    int money = 0;
    int contacts = 0;
    std::u16string earnCar;
    std::u16string loseCar;
};

// The dialog has one text line for a whole list, so the last entry stands for it. The empty case
// is split off because back() on an empty vector is undefined.
WString LastOf(const std::vector<WString>& list) {
    return list.empty() ? WString() : list.back();
}

// An untouched field keeps the whole list; a changed one leaves its text as the only entry (or none).
void StoreCarList(std::vector<WString>& list, const WString& text, const WString& shown) {
    // With {a, b} the dialog shows b. Leaving b keeps both entries, typing c leaves {c}, and
    // erasing the text leaves an empty list.
    if (text == shown) {
        return;
    }
    list.clear();
    if (!text.empty()) {
        list.push_back(text);
    }
}

} // namespace

kxEditRushCreatePlayer::kxEditRushCreatePlayer() {
    SetUpCommandNode(*this, u"Create Rush player", 2, true);
}

bool kxEditRushCreatePlayer::Settings(CWnd*) {
    RegisterEditorResources();
    RushCreatePlayerDialog dialog;
    dialog.name = Name;
    dialog.allowAI = AllowAI != 0 ? 1 : 0;
    dialog.allowCarSelect = AllowCarselect != 0 ? 1 : 0;
    dialog.aiName = AIName;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Name = dialog.name;
    AIName = dialog.aiName;
    StoreCheck(AllowAI, dialog.allowAI);
    StoreCheck(AllowCarselect, dialog.allowCarSelect);
    UpdateCaption();
    return true;
}

kxEditRushStart::kxEditRushStart() {
    // Besides the usual command set-up, links of the Target kind are gathered in Cars.
    SetUpCommandNode(*this, u"Rush start", 3, false);
    BindLinkVector(&Cars, LINK_TARGET);
}

kxEditRushEndGame::kxEditRushEndGame() {
    SetUpCommandNode(*this, u"Rush end game", 2, true);
}

bool kxEditRushEndGame::Settings(CWnd*) {
    RegisterEditorResources();
    RushEndGameDialog dialog;
    dialog.respect = Respect;
    dialog.money = Money;
    dialog.contacts = Contacts;
    // Kept apart from the dialog's own strings, which DoModal may change: StoreCarList needs the
    // text as first shown to tell an edit from a plain OK.
    const WString shownEarn = LastOf(EarnCars);
    const WString shownLose = LastOf(LoseCars);
    dialog.earnCar = shownEarn;
    dialog.loseCar = shownLose;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Respect = dialog.respect;
    Money = dialog.money;
    Contacts = dialog.contacts;
    StoreCarList(EarnCars, dialog.earnCar, shownEarn);
    StoreCarList(LoseCars, dialog.loseCar, shownLose);
    UpdateCaption();
    return true;
}
