#pragma once
// The node types of items, multiplayer games and bosses: Control Item, Give Item, MP Create Car, MP
// Score Menu, Entity Cache, MP Action and Spawn Boss. The running game places a boss.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "triggers/EntityCache.h"
#include "triggers/GiveItem.h"
#include "triggers/MultiplayerTriggers.h"
#include "triggers/SpawnBoss.h"

extern const EditClassInfo kxEditControlItemClass;
extern const EditClassInfo kxEditGiveItemClass;
extern const EditClassInfo kxEditMPCreateCarClass;
extern const EditClassInfo kxEditMPScoreMenuClass;
extern const EditClassInfo kxEditEntityCacheClass;
extern const EditClassInfo kxEditMPActionClass;
extern const EditClassInfo kxEditSpawnBossClass;

// The shared lists, filled by the first node of the type.
NameList& ControlItemNames();
NameList& ControlActionNames();
NameList& GiveItemNames();
NameList& MPActionNames();

class kxEditControlItem : public EditNodeClass<kxEditControlItem, kxControlItem, kxEditControlItemClass> {
public:
    kxEditControlItem();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // Normal, Subject, and Target while none is stored.
    bool HasLinkKind(std::uint32_t kind) const override;
};

class kxEditGiveItem : public EditNodeClass<kxEditGiveItem, kxGiveItem, kxEditGiveItemClass> {
public:
    kxEditGiveItem();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditMPCreateCar : public EditNodeClass<kxEditMPCreateCar, kxMPCreateCar, kxEditMPCreateCarClass> {
public:
    kxEditMPCreateCar();
    void UpdateCaption();
    // Shows the velocity's third component; a changed one stores (0, 0, value).
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditMPScoreMenu : public EditNodeClass<kxEditMPScoreMenu, kxMPScoreMenu, kxEditMPScoreMenuClass> {
public:
    kxEditMPScoreMenu();
    void UpdateCaption();
};

class kxEditEntityCache : public EditNodeClass<kxEditEntityCache, kxEntityCache, kxEditEntityCacheClass> {
public:
    kxEditEntityCache();
    void UpdateCaption();
    // OK and Cancel only; OK sets the body colours again.
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditMPAction : public EditNodeClass<kxEditMPAction, kxMPAction, kxEditMPActionClass> {
public:
    kxEditMPAction();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // Normal, Subject, and Target while none is stored.
    bool HasLinkKind(std::uint32_t kind) const override;
};

class kxEditSpawnBoss : public EditNodeClass<kxEditSpawnBoss, kxSpawnBoss, kxEditSpawnBossClass> {
public:
    kxEditSpawnBoss();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnPlace(kxTriggerSendOrientation& placement);
};

// Gives the palette entries of these types their tools.
void RegisterItemTools();
