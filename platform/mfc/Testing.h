#pragma once
// The scripted driver of the layer's windows for tests: steps run inside the next modal loop, answers for
// message boxes with a log of the boxes shown, a beep counter, mouse and keys by control id or client
// point through Qt's own events, and window images. Test code includes only this of the layer's
// internals.

#include "platform/mfc/Afx.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace mfc::scripted {

struct Step {
    enum Kind {
        SET_TEXT,
        TICK,
        SELECT,
        CLICK,
        ENTER,
        ESCAPE,
        CALL
    };
    Kind kind;
    int id = 0;
    CString text;
    int value = 0;
    std::function<void(HWND dialog)> call;
};

// Types the text into the control (replacing what it holds), as a user does.
Step SetText(int id, LPCTSTR text);
// Sets a check box to checked or not by clicking it as often as needed.
Step Tick(int id, bool checked);
// Selects a row of a list or combo box as a user does (-1 clears).
Step Select(int id, int index);
// Clicks the button.
Step Click(int id);
// Enter and Escape in the control that has the focus (id 0: where the focus is).
Step Enter(int id = 0);
Step Escape(int id = 0);
Step Call(std::function<void(HWND dialog)> call);

// The steps run, in order, when the next modal loop (dialog, colour or file dialog) has shown its
// window; the loop then runs on until it ends, at most 2 s. A modal loop that finds no script ends at
// once with IDCANCEL, and is counted (as is an unanswered message box), so that tests never hang.
void ScriptModal(std::vector<Step> steps);
int UnscriptedModalLoops();

struct MessageBoxShown {
    CString caption;
    CString text;
    UINT type;
    int answer;
};
// The next message boxes are answered in order with these (IDOK, IDYES ...).
void AnswerMessageBoxes(std::vector<int> answers);
const std::vector<MessageBoxShown>& MessageBoxLog();
// Forgets answers and modal scripts that earlier steps queued and nothing used.
void DropPendingAnswers();
void ClearMessageBoxLog();
int BeepCount();

// The control of a dialog (or the window itself for id 0).
HWND Control(HWND dialog, int id);
// Mouse button 0 left, 1 right, 2 middle, at a point of the window's client area.
void MouseClick(HWND window, POINT client, int button = 0);
void MouseClick(HWND dialog, int id);
void MouseWheel(HWND window, POINT client, int notches);
// A key press and release (VK code) at the control, after focusing it.
void Key(HWND dialog, int id, UINT virtualKey);
// The characters typed at the control, after focusing it.
void Type(HWND dialog, int id, LPCTSTR text);
// Closes the window by its close box.
void CloseBox(HWND window);
// Runs the waiting Qt events and win32 messages once, as one pass of the loop does.
void Pump();
// Pumps until the condition holds or the time is over; answers the condition.
bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 2000);
// Passes of Run since the application object was made (each wakes it once).
long LoopPasses();

struct Image {
    int width = 0;
    int height = 0;
    // 0xAARRGGBB, row by row.
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};
// The window as shown: for a top-level window with WS_CAPTION its caption bar with the title above the
// client area.
Image Grab(HWND window);
// A key press and release with modifiers (FCONTROL, FSHIFT, FALT of Frame.h) at the window, after
// focusing it; accelerators see it as a user's chord.
void KeyChord(HWND window, UINT virtualKey, BYTE modifiers);
// A frame's menu item as a user picks it (after the update pass); false when it is missing or disabled.
bool MenuCommand(HWND frame, UINT id);
// The active view of a frame (of its active child frame for an MDI frame); null when none.
HWND ActiveView(HWND frame);
// The application's printer writes PDF files to the path from now on.
void PrintToFile(const char* path);
// The pages a print preview dialog shows; -1 when the window is none.
int PreviewPageCount(HWND dialog);

// Reads an INI text as the profile store does, writes it back and reads that again: true when both
// readings agree.
bool ProfileRoundTrip(const char* data, std::size_t size);

// The Qt fonts the layer's font handles share (one for equal LOGFONTs at one scale).
int LiveQtFonts();

// Writes a PNG, for a person to look at.
bool SavePng(const Image& image, const char* path);

} // namespace mfc::scripted
