#pragma once
// The node types of the Rush mode: Create Rush player, Rush start and Rush end game. Their caption
// lines stay empty. Each binds its Normal links to the command's targets.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "game/race/RushPlayer.h"
#include "game/race/RushStart.h"

extern const EditClassInfo kxEditRushCreatePlayerClass;
extern const EditClassInfo kxEditRushStartClass;
extern const EditClassInfo kxEditRushEndGameClass;

// Gives the palette entries of these types their tools.
void RegisterRushNodeTools();

class kxEditRushCreatePlayer
    : public EditNodeClass<kxEditRushCreatePlayer, kxRushCreatePlayer, kxEditRushCreatePlayerClass> {
public:
    kxEditRushCreatePlayer();
    void UpdateCaption() { SetCommandColours(*this); }
    bool Settings(mfc::CWnd* parent) override;
};

// Target: the car creators whose cars race. Has no settings and says so to nobody.
class kxEditRushStart : public EditNodeClass<kxEditRushStart, kxRushStart, kxEditRushStartClass> {
public:
    kxEditRushStart();
    void UpdateCaption() { SetCommandColours(*this); }
    bool Settings(mfc::CWnd*) override { return false; }
};

class kxEditRushEndGame : public EditNodeClass<kxEditRushEndGame, kxRushEndGame, kxEditRushEndGameClass> {
public:
    kxEditRushEndGame();
    void UpdateCaption() { SetCommandColours(*this); }
    bool Settings(mfc::CWnd* parent) override;
};
