#pragma once
// The application's document manager, profile store and printer. Included only by platform/mfc/*.cpp.

#include "platform/mfc/App.h"
#include "platform/mfc/Doc.h"

#include <QtPrintSupport/QPrinter>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mfc {

struct CWinApp::DocManager {
    std::vector<std::unique_ptr<CDocTemplate>> templates;
    std::vector<CDocTemplate*> templateList;
    // The recent files, newest first.
    std::vector<CString> recent;
    UINT maxRecent = 0;
    // The profile: sections in file order, each with its entries.
    struct Section {
        CString name;
        std::vector<std::pair<CString, CString>> entries;
    };
    std::vector<Section> profile;
    bool profileRead = false;
    std::unique_ptr<QPrinter> printer;
};

// The profile's sections of an INI text (its first megabyte; lines without '=' and comments are left
// out), and the text of sections.
std::vector<CWinApp::DocManager::Section> ParseProfile(const char* data, std::size_t size);
std::string ProfileText(const std::vector<CWinApp::DocManager::Section>& sections);

// The application's printer (made at the first use), or a PDF file's when tests asked for one.
QPrinter* ApplicationPrinter();
// A Qt dialog in the modal loop; true when accepted (CommonDialogs.cpp).
bool RunQtDialog(class QDialog& dialog);
// Qt's keyboard modifiers of the last key event the loop saw.
int LastKeyModifiers();
// Whether a lock key (Qt::Key_CapsLock, _NumLock, _ScrollLock) is on, as its presses in the loop toggled it.
bool LockKeyOn(int qtKey);

} // namespace mfc
