#pragma once
// The node types that reach world objects and entities through other triggers: the Building Trigger,
// the Damage Trigger and the Respawn, Remove and Hide Entity commands. Each binds its Normal links to
// the command's targets; the last three have no dialog.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "triggers/BuildingTrigger.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"

struct kxTriggerSendOrientation;

extern const EditClassInfo kxEditBuildingTriggerClass;
extern const EditClassInfo kxEditDamageTriggerClass;
extern const EditClassInfo kxEditRespawnEntityClass;
extern const EditClassInfo kxEditRemoveEntityClass;
extern const EditClassInfo kxEditHideEntityClass;

// Gives the palette entries of these types their tools.
void RegisterEntity2NodeTools();

// Registers the game's placement and ignores it.
class kxEditBuildingTrigger
    : public EditNodeClass<kxEditBuildingTrigger, kxBuildingTrigger, kxEditBuildingTriggerClass> {
public:
    kxEditBuildingTrigger();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditDamageTrigger
    : public EditNodeClass<kxEditDamageTrigger, kxDamageTrigger, kxEditDamageTriggerClass> {
public:
    kxEditDamageTrigger();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

// Target: the Sources; Subject: the Placements.
class kxEditRespawnEntity
    : public EditNodeClass<kxEditRespawnEntity, kxRespawnEntity, kxEditRespawnEntityClass> {
public:
    kxEditRespawnEntity();
    void UpdateCaption();
    // No dialog and no message.
    bool Settings(mfc::CWnd*) override { return false; }
};

// Target: the Sources; Subject: the Caches.
class kxEditRemoveEntity : public EditNodeClass<kxEditRemoveEntity, kxRemoveEntity, kxEditRemoveEntityClass> {
public:
    kxEditRemoveEntity();
    void UpdateCaption();
    bool Settings(mfc::CWnd*) override { return false; }
};

// Target: the Sources.
class kxEditHideEntity : public EditNodeClass<kxEditHideEntity, kxHideEntity, kxEditHideEntityClass> {
public:
    kxEditHideEntity();
    void UpdateCaption();
    bool Settings(mfc::CWnd*) override { return false; }
};

// A handler that takes the game's placement and does nothing with it.
template <typename Node>
void IgnorePlacement(Node&, void*, std::uint32_t, std::uint32_t) {}
