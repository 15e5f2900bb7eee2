#pragma once
// The car and character settings dialogs of the editor's Misc menu: modeless windows that exchange the
// live car and character definitions, and write the shown one to its file on Save.

namespace mfc {
class CDialog;
}

// Each call opens another, independent dialog (null when its window cannot be made); it deletes itself
// when closed.
mfc::CDialog* OpenCarSettings();
mfc::CDialog* OpenCharacterSettings();
// Templates 298 and 304.
void RegisterSettingsTemplates();
