/*
 * Gives the editor two script nodes, their palette slots and their settings. The link node runs
 * its own dialog, while the sync node borrows the seconds dialog from the timing nodes. Both
 * refresh the caption after OK and return false otherwise, with the fields unchanged.
 */
#include "editor/nodes/Script.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeKit.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

const EditClassInfo kxEditScriptLinkClass("kxEditScriptLink", "kxScriptLink");
const EditClassInfo kxEditScriptSyncClass("kxEditScriptSync", "kxScriptSync");

void RegisterScriptNodeTools() {
    SetNodeTool<kxEditScriptLink>(38);
    SetNodeTool<kxEditScriptSync>(80);
}

namespace {

class ScriptLinkDialog : public CDialog {
public:
    ScriptLinkDialog() : CDialog(IDD_SCRIPT_LINK) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SCRIPT_NAME, name);
        DDX_Check(dx, IDC_CLEAN_OLD_SCRIPT, clean);
    }
    std::u16string name;
    int clean = 0;
};

} // namespace

kxEditScriptLink::kxEditScriptLink() {
    SetUpCommandNode(*this, u"Script Link", 1, true);
}

// Shows the script's name alone; whether the old script is cleaned can be seen just in the dialog.
void kxEditScriptLink::UpdateCaption() {
    captionLines.SetAt(0, scriptName);
    SetCommandColours(*this);
}

bool kxEditScriptLink::Settings(CWnd*) {
    RegisterEditorResources();
    ScriptLinkDialog dialog;
    dialog.name = scriptName;
    dialog.clean = CheckOf(cleanOldScript);
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    scriptName = dialog.name;
    StoreFlag(dialog.clean, cleanOldScript);
    UpdateCaption();
    return true;
}

kxEditScriptSync::kxEditScriptSync() {
    SetUpCommandNode(*this, u"Time Trigger", 1, false);
}

void kxEditScriptSync::UpdateCaption() {
    captionLines.SetAt(0, Format("Time: %.2f", Time));
    SetTriggerColours(*this);
}

// EditSeconds registers the resources and writes Time itself, so after OK just the caption is left
// to refresh.
bool kxEditScriptSync::Settings(CWnd*) {
    if (!EditSeconds(IDD_SCRIPT_SYNC, Time)) {
        return false;
    }
    UpdateCaption();
    return true;
}
