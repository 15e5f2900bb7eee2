#pragma once
// The node types that act on characters, drivers and other entities, or show a model: Create AI
// Character, Modify Character, Destroy AI Driver, Destroy Entity, Hurt Entity, Near Event, Player-Car
// Trigger and Show Model. Each binds its Normal links to the command's targets.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "triggers/DestroyCommands.h"
#include "triggers/DriverSpawning.h"
#include "triggers/HurtEntity.h"
#include "triggers/Modifiers.h"
#include "triggers/PlayerCarTrigger.h"
#include "triggers/ScreenImage.h"

struct kxTriggerSendOrientation;

extern const EditClassInfo kxEditCreateCharacterAIClass;
extern const EditClassInfo kxEditModCharacterClass;
extern const EditClassInfo kxEditDestroyAIDriverClass;
extern const EditClassInfo kxEditDestroyEntityClass;
extern const EditClassInfo kxEditHurtEntityClass;
extern const EditClassInfo kxEditNearEventClass;
extern const EditClassInfo kxEditPlayerCarTriggerClass;
extern const EditClassInfo kxEditShowModelClass;

// "Fire", "Explosion", "Bullet", "Hit": filled by the first Hurt Entity node.
LabelList& DamageTypeLabels();

// Gives the palette entries of these types their tools.
void RegisterEntityNodeTools();

class kxEditCreateCharacterAI
    : public EditNodeClass<kxEditCreateCharacterAI, kxCreateCharacterAI, kxEditCreateCharacterAIClass> {
public:
    kxEditCreateCharacterAI();
    void UpdateCaption();
    void AfterLoad() {}
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditModCharacter
    : public EditNodeClass<kxEditModCharacter, kxModifyCharacter, kxEditModCharacterClass> {
public:
    kxEditModCharacter();
    void UpdateCaption();
    void AfterLoad() {}
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditDestroyAIDriver
    : public EditNodeClass<kxEditDestroyAIDriver, kxDestroyAIDriver, kxEditDestroyAIDriverClass> {
public:
    kxEditDestroyAIDriver();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditDestroyEntity
    : public EditNodeClass<kxEditDestroyEntity, kxDestroyEntity, kxEditDestroyEntityClass> {
public:
    kxEditDestroyEntity();
    void UpdateCaption();
};

// Subject: the damage's source trigger (one id); Target: the victims; Alternate: accepted, not kept.
class kxEditHurtEntity : public EditNodeClass<kxEditHurtEntity, kxHurtEntity, kxEditHurtEntityClass> {
public:
    kxEditHurtEntity();
    bool HasLinkKind(std::uint32_t kind) const override;
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

// A Normal link comes only from a Volume Trigger node.
class kxEditNearEvent : public EditNodeClass<kxEditNearEvent, kxNearEvent, kxEditNearEventClass> {
public:
    kxEditNearEvent();
    bool AcceptsLinkFrom(GraphNode* source, std::uint32_t kind) override;
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditPlayerCarTrigger
    : public EditNodeClass<kxEditPlayerCarTrigger, kxPlayerCarTrigger, kxEditPlayerCarTriggerClass> {
public:
    kxEditPlayerCarTrigger();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

// Subject: the triggers at whose entities the model is drawn. The game's placement sets the offset and
// the rotation.
class kxEditShowModel : public EditNodeClass<kxEditShowModel, kxShowModel, kxEditShowModelClass> {
public:
    kxEditShowModel();
    static void AddOwnHandlers(Table& table);
    bool HasLinkKind(std::uint32_t kind) const override;
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
};
