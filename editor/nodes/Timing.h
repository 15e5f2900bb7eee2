#pragma once
// The node types that time, count, choose and switch other triggers: Time, Count, Random, Delay, Dummy,
// Reset, Enable and Disable. Each binds its Normal links to the trigger's targets.

#include "editor/EditNodeClass.h"
#include "triggers/LogicTriggers.h"
#include "triggers/ResetTrigger.h"
#include "triggers/TimeTrigger.h"

extern const EditClassInfo kxEditTimeTriggerClass;
extern const EditClassInfo kxEditCountTriggerClass;
extern const EditClassInfo kxEditRandomTriggerClass;
extern const EditClassInfo kxEditDelayTriggerClass;
extern const EditClassInfo kxEditDummyTriggerClass;
extern const EditClassInfo kxEditResetTriggerClass;
extern const EditClassInfo kxEditEnableTriggerClass;
extern const EditClassInfo kxEditDisableTriggerClass;

// The "Time in seconds:" dialog of that template over the seconds; true on OK.
bool EditSeconds(unsigned templateId, float& seconds);

// Body colours of trigger nodes and of command nodes.
void SetTriggerColours(GraphNode& node);
void SetCommandColours(GraphNode& node);

class kxEditTimeTrigger : public EditNodeClass<kxEditTimeTrigger, kxTimeTrigger, kxEditTimeTriggerClass> {
public:
    kxEditTimeTrigger();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditCountTrigger : public EditNodeClass<kxEditCountTrigger, kxCountTrigger, kxEditCountTriggerClass> {
public:
    kxEditCountTrigger();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditRandomTrigger
    : public EditNodeClass<kxEditRandomTrigger, kxRandomTrigger, kxEditRandomTriggerClass> {
public:
    kxEditRandomTrigger();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditDelayTrigger : public EditNodeClass<kxEditDelayTrigger, kxDelayTrigger, kxEditDelayTriggerClass> {
public:
    kxEditDelayTrigger();
    void UpdateCaption() { SetTriggerColours(*this); }
};

class kxEditDummyTrigger : public EditNodeClass<kxEditDummyTrigger, kxDummyTrigger, kxEditDummyTriggerClass> {
public:
    kxEditDummyTrigger();
    void UpdateCaption() { SetTriggerColours(*this); }
};

// The command nodes link freely: their targets need not consent.
class kxEditResetTrigger : public EditNodeClass<kxEditResetTrigger, kxResetTrigger, kxEditResetTriggerClass> {
public:
    kxEditResetTrigger();
    void UpdateCaption() { SetCommandColours(*this); }
    void AfterLoad() {}
};

class kxEditEnableTrigger
    : public EditNodeClass<kxEditEnableTrigger, kxEnableTrigger, kxEditEnableTriggerClass> {
public:
    kxEditEnableTrigger();
    void UpdateCaption() { SetCommandColours(*this); }
    void AfterLoad() {}
};

class kxEditDisableTrigger
    : public EditNodeClass<kxEditDisableTrigger, kxDisableTrigger, kxEditDisableTriggerClass> {
public:
    kxEditDisableTrigger();
    void UpdateCaption() { SetCommandColours(*this); }
    void AfterLoad() {}
};
