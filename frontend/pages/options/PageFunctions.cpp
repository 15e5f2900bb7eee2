/*
 * Carries out the clicks of the pause menu and of the links into and out of the options pages. The
 * continue function works on the game root's menuEnabled flag and counts as enabled when there is
 * no root. The replay function splits its work: a click or an activation only sets pending, and
 * the next frame call finishes the recording. The open and close links share OptionsOpen, which is
 * read for the fade before the switch and written after it.
 */
#include "frontend/pages/options/PageFunctions.h"

#include "core/Logger.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "game/GameRoot.h"
#include "game/race/Replay.h"
#include "render/modules/Movie.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"

const RegistryName kxContinueFuncName("kxContinueFunc");
const RegistryName kxExitFuncName("kxExitFunc");
const RegistryName kxMovieFuncName("kxMovieFunc");
const RegistryName kxStartReplayName("kxStartReplay");
const RegistryName kxOptionsOpenFuncName("kxOptionsOpenFunc");
const RegistryName kxOptionsCloseFuncName("kxOptionsCloseFunc");

std::uint8_t OptionsOpen = 0;

void kxContinueFunc::OnEnabled(kxMenuEnabled& payload) {
    const kxGameRoot* root = CurrentGameRoot();
    // The || binds tighter than the ?:, so a missing root and a clear flag both give 1.
    payload.Enabled = root == nullptr || root->menuEnabled == 0 ? 1 : 0;
}

void kxContinueFunc::OnColor(kxMenuColor& payload) {
    const kxGameRoot* root = CurrentGameRoot();
    // With the flag clear the payload keeps the colour it came with.
    if (root != nullptr && root->menuEnabled != 0) {
        payload.R = 0.5f;
        payload.G = 0.5f;
        payload.B = 0.5f;
        payload.A = 1.0f;
    }
}

void kxContinueFunc::OnClicked(kxMenuClicked& payload) {
    kxGameRoot* root = CurrentGameRoot();
    // Both flag branches return even when there is no root, so a click with either parameter never
    // hides the main menu.
    if (IntParam(payload.Params, u"DisableMenu") != 0) {
        if (root != nullptr) {
            root->menuEnabled = 0;
        }
        return;
    }
    if (IntParam(payload.Params, u"EnableMenu") != 0) {
        if (root != nullptr) {
            root->menuEnabled = 1;
        }
        return;
    }
    if (MainMenu != nullptr) {
        MainMenu->Visible = 0;
    }
}

void kxExitFunc::OnClicked(kxMenuClicked&) {
    Engine.Stop();
}

void kxMovieFunc::OnClicked(kxMenuClicked& payload) {
    // The module takes itself off the stack and deletes itself when the film is over.
    Engine.PushMLP(new kxMovie(payload.Params.GetString(u"FileName", WString())), true);
}

kxReplay* FinishRootRecording(kxGameContext& root) {
    // A missing recorder, or one of another type, makes the cast null; then no replay is made and
    // the recorder is left as it is.
    auto* recorder = dynamic_cast<kxReplayRecorder*>(root.recorder);
    return recorder != nullptr ? recorder->Finish(root) : nullptr;
}

// The finishing step is held as a pointer and can be replaced; OnFrame treats a null one as
// nothing to do.
kxStartReplay::kxStartReplay() : finish(FinishRootRecording) {}

void kxStartReplay::Request() {
    const kxGameRoot* root = CurrentGameRoot();
    // Without a recording the request is dropped, so an early click cannot end a recording that
    // starts later.
    if (root != nullptr && root->recorder != nullptr) {
        pending = 1;
    }
}

void kxStartReplay::OnActivate(kxMenuActivate&) {
    Request();
}

void kxStartReplay::OnClicked(kxMenuClicked&) {
    Request();
}

void kxStartReplay::OnFrame(float) {
    if (pending == 0) {
        return;
    }
    // Cleared before the checks, so a request is tried once even if it fails, and two clicks
    // before a frame make one hand-over.
    pending = 0;
    kxGameRoot* root = CurrentGameRoot();
    // Checked again, because the root or its recorder can have gone between the click and this
    // frame.
    if (root == nullptr || root->recorder == nullptr || finish == nullptr) {
        return;
    }
    if (kxReplay* replay = finish(*root)) {
        replay->loop = 0;
    }
}

void ChooseOptionsFade(kxMenuClicked& payload) {
    payload.Params.Set(u"FadeStart", OptionsOpen != 0 ? u"-1.0" : u"0.0", true);
}

void kxOptionsOpenFunc::OnOptionsClicked(kxMenuClicked& payload) {
    // The order matters: the fade must be in the parameters before the link uses them, and
    // OptionsOpen must still hold the state from before the click. The first open therefore gets
    // "0.0", and an open from within the options "-1.0".
    ChooseOptionsFade(payload);
    OnLinkClicked(payload);
    OptionsOpen = 1;
}

void kxOptionsCloseFunc::OnOptionsClicked(kxMenuClicked& payload) {
    ChooseOptionsFade(payload);
    OnLinkClicked(payload);
    // Cleared last, so that leaving the options still gets the "-1.0" fade and the next open
    // starts at "0.0".
    OptionsOpen = 0;
}

kxContinueFunc& ContinueFunc() {
    static kxContinueFunc function;
    return function;
}

kxExitFunc& ExitFunc() {
    static kxExitFunc function;
    return function;
}

kxOptionsOpenFunc& OptionsOpenFunc() {
    static kxOptionsOpenFunc function;
    return function;
}

kxOptionsCloseFunc& OptionsCloseFunc() {
    static kxOptionsCloseFunc function;
    return function;
}
