#pragma once
// The pause-menu and page-navigation functions: continue and exit (registered for the whole program),
// a movie, the running recording turned into a replay on the next frame, and entering or leaving the
// options pages with the right fade. Main thread only.

#include "core/Engine.h"
#include "frontend/pages/MenuFunction.h"
#include "ui/LinkFunctions.h"
#include "ui/MenuMessages.h"

class kxGameContext;
class kxReplay;

extern const RegistryName kxContinueFuncName;
extern const RegistryName kxExitFuncName;
extern const RegistryName kxMovieFuncName;
extern const RegistryName kxStartReplayName;
extern const RegistryName kxOptionsOpenFuncName;
extern const RegistryName kxOptionsCloseFuncName;

// Set while the player is on the options pages (the last open or close click).
extern std::uint8_t OptionsOpen;

class kxContinueFunc : public MenuFunction<kxContinueFunc, MessageHandler, kxContinueFuncName> {
public:
    // Enabled while the game root's run-under-menus flag is clear.
    void OnEnabled(kxMenuEnabled& payload);
    // Grey while the flag is set.
    void OnColor(kxMenuColor& payload);
    // "DisableMenu" clears the flag, else "EnableMenu" sets it, else the main menu closes.
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxContinueFunc::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxContinueFunc::OnColor>,
                            MenuSlot<kxMenuClickedName, &kxContinueFunc::OnClicked>>;
};

class kxExitFunc : public MenuFunction<kxExitFunc, MessageHandler, kxExitFuncName> {
public:
    // The program ends after the current frame.
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxExitFunc::OnClicked>>;
};

class kxMovieFunc : public MenuFunction<kxMovieFunc, MessageHandler, kxMovieFuncName> {
public:
    // A movie module for "FileName" is pushed and activated (a missing file is the module's to handle).
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMovieFunc::OnClicked>>;
};

class kxStartReplay : public MenuFunction<kxStartReplay, MessageHandler, kxStartReplayName>,
                      public FrameListener {
public:
    // Ends the game root's recording and gives the replay made of it; null when there is none.
    using FinishRecording = kxReplay* (*)(kxGameContext& root);

    kxStartReplay();
    // Pending when the game root records.
    void OnActivate(kxMenuActivate& payload);
    void OnClicked(kxMenuClicked& payload);
    // A pending hand-over: the recording becomes a replay whose loop flag is cleared.
    void OnFrame(float dt) override;

    std::uint8_t pending = 0;
    FinishRecording finish;

    using Slots = MenuSlots<MenuSlot<kxMenuActivateName, &kxStartReplay::OnActivate>,
                            MenuSlot<kxMenuClickedName, &kxStartReplay::OnClicked>>;

private:
    void Request();
};

// The game root's recorder finished into a replay (the recorder's own Finish).
kxReplay* FinishRootRecording(kxGameContext& root);

// Switches menus like kxPushLinkFunc with "FadeStart" "0.0" from outside the options, "-1.0" within.
class kxOptionsOpenFunc : public MenuFunction<kxOptionsOpenFunc, kxPushLinkFunc, kxOptionsOpenFuncName> {
public:
    // The fade chosen, the switch, then the options are open.
    virtual void OnOptionsClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxOptionsOpenFunc::OnOptionsClicked>>;
};

class kxOptionsCloseFunc : public MenuFunction<kxOptionsCloseFunc, kxPushLinkFunc, kxOptionsCloseFuncName> {
public:
    // The fade chosen, the switch, then the options are closed.
    virtual void OnOptionsClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxOptionsCloseFunc::OnOptionsClicked>>;
};

// Writes the fade start of an options switch into the click's parameters.
void ChooseOptionsFade(kxMenuClicked& payload);

kxContinueFunc& ContinueFunc();
kxExitFunc& ExitFunc();
kxOptionsOpenFunc& OptionsOpenFunc();
kxOptionsCloseFunc& OptionsCloseFunc();
