#pragma once
// The car and character settings dialogs of the editor's Misc menu: modeless windows that exchange the
// live car and character definitions, and write the shown one to its file on Save.

// Each call opens another, independent dialog.
void OpenCarSettings();
void OpenCharacterSettings();
// Templates 298 and 304.
void RegisterSettingsTemplates();
