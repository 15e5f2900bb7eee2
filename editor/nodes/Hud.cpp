/*
 * Builds the editor nodes for notes, text messages, HUD links, cutscene bars, music, sound removal
 * and the end of the game, and puts their tools in the palette. Where a node has settings, its
 * fields go into a dialog on the stack, DoModal runs, and only IDOK copies them back and refreshes
 * the caption. HUD Link also shares two label lists between its constructor, its caption and its
 * dialog; list positions are the values the node stores. Colours and volume are converted to the
 * dialog's scale and written back only if the user changed them, so opening and confirming a
 * dialog does not round them.
 */
#include "editor/nodes/Hud.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "game/GameMLP.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

const EditClassInfo kxEditTextNoteClass("kxEditTextNote", "kxTextNote");
const EditClassInfo kxEditCreateTextMessageClass("kxEditCreateTextMessage", "kxCreateTextMessage");
const EditClassInfo kxEditHUDLinkClass("kxEditHUDLink", "kxHUDLink");
const EditClassInfo kxEditCutSceneBarsClass("kxEditCutSceneBars", "kxCutSceneBars");
const EditClassInfo kxEditPlayMusicClass("kxEditPlayMusic", "kxPlayMusic");
const EditClassInfo kxEditDestroySoundClass("kxEditDestroySound", "kxDestroySound");
const EditClassInfo kxEditEndGameClass("kxEditEndGame", "kxEndGame");

LabelList& HudSlotLabels() {
    // Built on the first call, so the list exists no matter which file's static initialisation
    // asks for it first.
    static LabelList labels;
    return labels;
}

LabelList& HudModeLabels() {
    static LabelList labels;
    return labels;
}

void RegisterHudNodeTools() {
    // The index appears twice and both must agree: one picks the slot, the other reads the name
    // the tool is built with. The palette entries therefore have to exist before this runs. No
    // pointer to the new tool is kept here.
    SetPaletteTool(6, new NodeTool<kxEditTextNote>(PaletteAt(6).name));
    SetPaletteTool(23, new NodeTool<kxEditDestroySound>(PaletteAt(23).name));
    SetPaletteTool(24, new NodeTool<kxEditCreateTextMessage>(PaletteAt(24).name));
    SetPaletteTool(33, new NodeTool<kxEditHUDLink>(PaletteAt(33).name));
    SetPaletteTool(42, new NodeTool<kxEditCutSceneBars>(PaletteAt(42).name));
    SetPaletteTool(47, new NodeTool<kxEditEndGame>(PaletteAt(47).name));
    SetPaletteTool(52, new NodeTool<kxEditPlayMusic>(PaletteAt(52).name));
}

namespace {

class TextNoteDialog : public CDialog {
public:
    TextNoteDialog() : CDialog(IDD_TEXT_NOTE) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_NOTE_TEXT, text); }
    std::u16string text;
};

class CreateTextMessageDialog : public CDialog {
public:
    CreateTextMessageDialog() : CDialog(IDD_CREATE_TEXT_MESSAGE) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_MESSAGE_ICON, icon);
        DDX_Text(dx, IDC_MESSAGE_KEY, key);
        DDX_Check(dx, IDC_MESSAGE_ABSOLUTE, absolute);
    }
    std::u16string icon;
    int key = 0;
    int absolute = 0;
};

// Position i ties the edit box to colour[i] in the dialog and to Color[i] in the node, so the
// order here must follow the component order of Color.
const int HUD_COLOUR_EDITS[4] = {IDC_HUD_RED, IDC_HUD_GREEN, IDC_HUD_BLUE, IDC_HUD_ALPHA};

class HUDLinkDialog : public CDialog {
public:
    HUDLinkDialog() : CDialog(IDD_HUD_LINK) {}
    void DoDataExchange(CDataExchange* dx) override {
        // The boxes are attached before the index exchanges below, and OnInitDialog needs them
        // attached to add labels.
        DDX_Control(dx, IDC_HUD_SLOT, slotBox);
        DDX_Control(dx, IDC_HUD_MODE, modeBox);
        DDX_CBIndex(dx, IDC_HUD_SLOT, slot);
        DDX_CBIndex(dx, IDC_HUD_MODE, mode);
        for (int i = 0; i < 4; ++i) {
            DDX_Text(dx, HUD_COLOUR_EDITS[i], colour[i]);
        }
        DDX_Text(dx, IDC_HUD_IMAGE, image);
        DDX_Text(dx, IDC_HUD_NAME, name);
    }
    BOOL OnInitDialog() override {
        // The base call runs the first exchange, which attaches slotBox and modeBox to their
        // controls. Adding labels before it would act on boxes without a window.
        CDialog::OnInitDialog();
        AddLabels(slotBox, HudSlotLabels());
        AddLabels(modeBox, HudModeLabels());
        // The first exchange tried to select entries while the boxes were still empty. This second
        // one, now that the labels are in, makes the stored slot and mode show as selected.
        UpdateData(FALSE);
        return TRUE;
    }
    CComboBox slotBox;
    CComboBox modeBox;
    int slot = 0;
    int mode = 0;
    float colour[4] = {};
    std::u16string image;
    std::u16string name;
};

class PlayMusicDialog : public CDialog {
public:
    PlayMusicDialog() : CDialog(IDD_PLAY_MUSIC) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_MUSIC_FILE, file);
        DDX_Slider(dx, IDC_MUSIC_VOLUME, volume);
        DDX_Check(dx, IDC_MUSIC_IMMEDIATE_STOP, immediateStop);
    }
    std::u16string file;
    int volume = 0;
    int immediateStop = 0;
};

class EndGameDialog : public CDialog {
public:
    EndGameDialog() : CDialog(IDD_END_GAME) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Check(dx, IDC_END_SILENT, silent);
        DDX_Check(dx, IDC_END_SUCCESS, success);
        DDX_Text(dx, IDC_END_MENU, menu);
    }
    int silent = 0;
    int success = 0;
    std::u16string menu;
};

// The slider's position of a volume: hundredths cut toward zero, kept inside the control's 0 to 100.
int SliderPosition(float volume) {
    const float hundredths = volume * 100.0f;
    // Written as a negation so that NaN also gives 0: a comparison with NaN is false, and casting
    // NaN to int would be undefined.
    if (!(hundredths > 0.0f)) {
        return 0;
    }
    // The upper limit is tested before the cast, so a huge volume never reaches the conversion to
    // int. A volume of 0.377 gives 37, and 1.5 gives 100.
    return hundredths >= 100.0f ? 100 : static_cast<int>(hundredths);
}

} // namespace

// ---- Text Note

kxEditTextNote::kxEditTextNote() {
    SetUpCommandNode(*this, u"Text Note", 1, false);
}

void kxEditTextNote::UpdateCaption() {
    captionLines.SetAt(0, Text);
    // The other nodes in this file use SetCommandColours; the note alone takes the trigger
    // colours.
    SetTriggerColours(*this);
}

bool kxEditTextNote::Settings(CWnd*) {
    RegisterEditorResources();
    TextNoteDialog dialog;
    dialog.text = Text;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Text = dialog.text;
    UpdateCaption();
    return true;
}

// ---- Create Text Message

kxEditCreateTextMessage::kxEditCreateTextMessage() {
    SetUpCommandNode(*this, u"Create Text Message", 3, false);
}

void kxEditCreateTextMessage::UpdateCaption() {
    captionLines.SetAt(0, Format("Icon: %s", Icon));
    captionLines.SetAt(1, Format("Key: %d", static_cast<int>(Key)));
    captionLines.SetAt(2, Format("Absolute: %s", FormatBool(Absolute != 0)));
    SetCommandColours(*this);
}

bool kxEditCreateTextMessage::Settings(CWnd*) {
    RegisterEditorResources();
    CreateTextMessageDialog dialog;
    dialog.icon = Icon;
    dialog.key = static_cast<int>(Key);
    // Folds any nonzero flag to 1, since a check box reads 2 as its indeterminate state.
    dialog.absolute = Absolute != 0 ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Icon = dialog.icon;
    // The dialog edits a signed number, so a typed -1 is stored as 4294967295; the caption casts
    // back the same way.
    Key = static_cast<std::uint32_t>(dialog.key);
    // StoreCheck takes the node's field first and the dialog's value second.
    StoreCheck(Absolute, dialog.absolute);
    UpdateCaption();
    return true;
}

// ---- HUD Link

kxEditHUDLink::kxEditHUDLink() {
    // The slot list's emptiness stands for both lists, so the two have to be filled together.
    // Label order matters: DisplayKind 2 is Map and TextFormat 1 is Decrement. Inserting a label
    // in the middle would change what existing nodes mean.
    if (HudSlotLabels().empty()) {
        FillOnce(HudSlotLabels(), {u"Space 1", u"Space 2", u"Map", u"Weapon", u"Arrow", u"Custom"});
        FillOnce(HudModeLabels(), {u"Increment", u"Decrement", u"Inc/Max"});
    }
    SetUpCommandNode(*this, u"HUD Link", 3, false);
    BindLinkVector(&Links, LINK_SUBJECT);
}

void kxEditHUDLink::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditHUDLink, kxTriggerSendOrientation, &kxEditHUDLink::OnSendOrientation>);
}

bool kxEditHUDLink::HasLinkKind(std::uint32_t kind) const {
    // Subject has to be listed here to go with the Links binding made in the constructor.
    return kind == LINK_NORMAL || kind == LINK_SUBJECT;
}

void kxEditHUDLink::UpdateCaption() {
    captionLines.SetAt(0, Name);
    captionLines.SetAt(1, ListText(HudSlotLabels(), DisplayKind));
    captionLines.SetAt(2, ListText(HudModeLabels(), TextFormat));
    SetCommandColours(*this);
}

bool kxEditHUDLink::Settings(CWnd*) {
    RegisterEditorResources();
    HUDLinkDialog dialog;
    dialog.image = Image;
    for (int i = 0; i < 4; ++i) {
        // The node's colour is scaled by 255 for editing: 0.5 is shown as 127.5, and a typed 51
        // goes back as 0.2.
        dialog.colour[i] = Color[i] * 255.0f;
    }
    dialog.slot = static_cast<int>(DisplayKind);
    dialog.mode = static_cast<int>(TextFormat);
    dialog.name = Name;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Image = dialog.image;
    for (int i = 0; i < 4; ++i) {
        // An untouched component keeps every bit.
        if (dialog.colour[i] != Color[i] * 255.0f) {
            Color[i] = dialog.colour[i] / 255.0f;
        }
    }
    // DDX_CBIndex yields -1 when nothing is selected, so do not replace StoreIndex with a plain
    // cast.
    StoreIndex(dialog.slot, HudSlotLabels(), DisplayKind);
    StoreIndex(dialog.mode, HudModeLabels(), TextFormat);
    Name = dialog.name;
    UpdateCaption();
    return true;
}

// ---- Cutscene Bars, Destroy Sound

kxEditCutSceneBars::kxEditCutSceneBars() {
    SetUpCommandNode(*this, u"Cutscene Bars", 1, true);
}

void kxEditCutSceneBars::UpdateCaption() {
    captionLines.SetAt(0, WString());
    SetCommandColours(*this);
}

kxEditDestroySound::kxEditDestroySound() {
    SetUpCommandNode(*this, u"Destroy Sound", 1, false);
}

void kxEditDestroySound::UpdateCaption() {
    captionLines.SetAt(0, WString());
    SetCommandColours(*this);
}

// ---- Play Music

kxEditPlayMusic::kxEditPlayMusic() {
    SetUpCommandNode(*this, u"Play Music", 1, false);
}

void kxEditPlayMusic::UpdateCaption() {
    captionLines.SetAt(0, TrackName);
    SetCommandColours(*this);
}

bool kxEditPlayMusic::Settings(CWnd*) {
    RegisterEditorResources();
    PlayMusicDialog dialog;
    dialog.file = TrackName;
    // The position is remembered so that, after OK, a moved slider can be told from an untouched
    // one.
    const int shown = SliderPosition(Volume);
    dialog.volume = shown;
    dialog.immediateStop = ImmediateStop != 0 ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    TrackName = dialog.file;
    StoreCheck(ImmediateStop, dialog.immediateStop);
    // The slider's steps apply only when it moved.
    if (dialog.volume != shown) {
        // With a stored 0.377 the slider stands at 37. Left there, the volume stays 0.377; moved
        // to 75, it becomes 0.75. A stored 1.5 likewise survives unless the slider moves.
        Volume = static_cast<float>(dialog.volume) / 100.0f;
    }
    UpdateCaption();
    return true;
}

// ---- End Game

kxEditEndGame::kxEditEndGame() {
    SetUpCommandNode(*this, u"End Game", 2, false);
}

void kxEditEndGame::UpdateCaption() {
    captionLines.SetAt(0, Format("Silent : %s", FormatBool(Silent != 0)));
    captionLines.SetAt(1, Format("Success : %s", FormatBool(Success != 0)));
    SetCommandColours(*this);
}

bool kxEditEndGame::Settings(CWnd*) {
    RegisterEditorResources();
    EndGameDialog dialog;
    dialog.silent = Silent != 0 ? 1 : 0;
    dialog.success = Success != 0 ? 1 : 0;
    dialog.menu = MenuName;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    StoreCheck(Silent, dialog.silent);
    StoreCheck(Success, dialog.success);
    // The menu name has no caption line; the node shows only the two flags.
    MenuName = dialog.menu;
    UpdateCaption();
    return true;
}
