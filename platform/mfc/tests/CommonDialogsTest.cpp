// Message boxes, the beep, the colour and the file dialog under the scripted driver.

#include "platform/mfc/CommonDialogs.h"

#include "platform/mfc/App.h"
#include "platform/mfc/Testing.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Runs message boxes, the colour dialog and the file dialog with no user present. Each test queues
// its answers or input steps before the call that opens the box, because that call returns only
// once the box has closed, and then checks the result and what the dialog object kept. The message
// box log and the counters live outside the tests, so the log is cleared first and the counters
// are compared with values read just before.
TEST(MessageBoxes, AnswerAsScriptedAndAreLogged) {
    ui::ClearMessageBoxLog();
    CWinApp app(u"Editor");
    // Answers are used up in call order, IDNO by the first box and IDRETRY by the second, so the
    // two boxes further down find none left.
    ui::AnswerMessageBoxes({IDNO, IDRETRY});
    EXPECT_EQ(MessageBoxW(nullptr, u"Save the mission?", u"Mission", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(AfxMessageBox(u"Try again?", MB_RETRYCANCEL), IDRETRY);
    ASSERT_EQ(ui::MessageBoxLog().size(), 2u);
    EXPECT_EQ(ui::MessageBoxLog()[0].caption, u"Mission");
    EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Save the mission?");
    EXPECT_EQ(ui::MessageBoxLog()[0].type, MB_YESNO | MB_ICONQUESTION);
    // AfxMessageBox takes no caption and shows the application's name, so the CWinApp has to exist
    // by then.
    EXPECT_EQ(ui::MessageBoxLog()[1].caption, u"Editor");
    // Unanswered, a box answers as its close box does, and is counted.
    const int unscripted = ui::UnscriptedModalLoops();
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", nullptr, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"Done.", nullptr, MB_OK), IDOK);
    EXPECT_EQ(ui::UnscriptedModalLoops(), unscripted + 2);
    // A null caption is logged as "Error", not as the application's name.
    EXPECT_EQ(ui::MessageBoxLog().back().caption, u"Error");
    const int beeps = ui::BeepCount();
    MessageBeep(MB_ICONEXCLAMATION);
    EXPECT_EQ(ui::BeepCount(), beeps + 1);
}

TEST(ColourDialog, GivesTheChosenColourOnOkOnly) {
    CColorDialog dialog(RGB(1, 2, 3));
    ui::ScriptModal({ui::SetText(0, u"#ff8000"), ui::Enter()});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The typed text is hexadecimal red, green, blue: ff is 255, 80 is 128 and 00 is 0.
    EXPECT_EQ(dialog.GetColor(), RGB(255, 128, 0));
    CColorDialog cancelled(RGB(1, 2, 3));
    ui::ScriptModal({ui::SetText(0, u"#00ff00"), ui::Escape()});
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelled.GetColor(), RGB(1, 2, 3));
}

TEST(FileDialog, TurnsTheFilterIntoQtsAndGivesAUtf8Path) {
    // The input alternates description and pattern. A description that already shows its pattern
    // is not given it twice, "Images" gains its own with the semicolon turned into a space, and
    // *.* becomes *.
    const std::vector<CString> filters = CFileDialog::NameFilters(
        u"Missions (*.kxScript)|*.kxScript|Images|*.tga;*.png|All Files (*.*)|*.*||");
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0], u"Missions (*.kxScript)");
    EXPECT_EQ(filters[1], u"Images (*.tga *.png)");
    EXPECT_EQ(filters[2], u"All Files (*)");

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mfc-file-dialog";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / u8"Mission é.kxScript";
    // OFN_FILEMUSTEXIST needs a real file, so an empty one is made; the é carries a non-ASCII name
    // through the whole path.
    std::FILE* f = std::fopen(reinterpret_cast<const char*>(file.u8string().c_str()), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::u8string utf8 = file.u8string();
    const std::u16string path = file.u16string();

    CFileDialog open(TRUE, u"kxScript", nullptr, OFN_FILEMUSTEXIST, u"Missions (*.kxScript)|*.kxScript||");
    ui::ScriptModal({ui::SetText(0, path.c_str()), ui::Enter()});
    EXPECT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(open.GetPathName(), path);
    EXPECT_EQ(open.GetFileName(), u"Mission é.kxScript");
    EXPECT_EQ(open.GetFileExt(), u"kxScript");
    EXPECT_EQ(open.GetFileTitle(), u"Mission é");

    CFileDialog cancelled(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, nullptr);
    ui::ScriptModal({ui::Escape()});
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    std::filesystem::remove_all(folder);
}

} // namespace
