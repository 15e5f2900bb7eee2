#pragma once
// The node types that show text or pictures, play or stop sound, or end the mission: Text Note, Create
// Text Message, HUD Link, Cutscene Bars, Play Music, Destroy Sound and End Game. Each binds its Normal
// links to the command's targets.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "triggers/DestroyCommands.h"
#include "triggers/EndGame.h"
#include "triggers/HUDLink.h"
#include "triggers/PlayMusic.h"
#include "triggers/ScreenImage.h"
#include "triggers/TextMessage.h"

struct kxTriggerSendOrientation;

extern const EditClassInfo kxEditTextNoteClass;
extern const EditClassInfo kxEditCreateTextMessageClass;
extern const EditClassInfo kxEditHUDLinkClass;
extern const EditClassInfo kxEditCutSceneBarsClass;
extern const EditClassInfo kxEditPlayMusicClass;
extern const EditClassInfo kxEditDestroySoundClass;
extern const EditClassInfo kxEditEndGameClass;

// The HUD Link slot and mode labels, filled by the first HUD Link node.
LabelList& HudSlotLabels();
LabelList& HudModeLabels();

// Gives the palette entries of these types their tools.
void RegisterHudNodeTools();

// Orange, as the trigger nodes.
class kxEditTextNote : public EditNodeClass<kxEditTextNote, kxTextNote, kxEditTextNoteClass> {
public:
    kxEditTextNote();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditCreateTextMessage
    : public EditNodeClass<kxEditCreateTextMessage, kxCreateTextMessage, kxEditCreateTextMessageClass> {
public:
    kxEditCreateTextMessage();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

// Subject: the triggers the HUD element asks for its text. The game's placement is taken and ignored.
class kxEditHUDLink : public EditNodeClass<kxEditHUDLink, kxHUDLink, kxEditHUDLinkClass> {
public:
    kxEditHUDLink();
    static void AddOwnHandlers(Table& table);
    bool HasLinkKind(std::uint32_t kind) const override;
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation&) {}
};

class kxEditCutSceneBars : public EditNodeClass<kxEditCutSceneBars, kxCutSceneBars, kxEditCutSceneBarsClass> {
public:
    kxEditCutSceneBars();
    void UpdateCaption();
    void AfterLoad() {}
};

class kxEditPlayMusic : public EditNodeClass<kxEditPlayMusic, kxPlayMusic, kxEditPlayMusicClass> {
public:
    kxEditPlayMusic();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditDestroySound : public EditNodeClass<kxEditDestroySound, kxDestroySound, kxEditDestroySoundClass> {
public:
    kxEditDestroySound();
    void UpdateCaption();
};

class kxEditEndGame : public EditNodeClass<kxEditEndGame, kxEndGame, kxEditEndGameClass> {
public:
    kxEditEndGame();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};
