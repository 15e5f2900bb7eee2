#pragma once
// The node types of the screen, the time scale and the script's control: Screen Image, Create Trigger
// Target, Script Clean, Time Scalar, Compare Trigger, Entity Killed Event and Script Parameter. The
// running game places a trigger target.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "triggers/EntityCache.h"
#include "triggers/EntityEvents.h"
#include "triggers/ResetTrigger.h"
#include "triggers/ScreenImage.h"
#include "triggers/ScriptParameter.h"
#include "triggers/TimeScalar.h"
#include "triggers/TriggerTarget.h"

extern const EditClassInfo kxEditScreenImageClass;
extern const EditClassInfo kxEditTriggerTargetClass;
extern const EditClassInfo kxEditScriptCleanClass;
extern const EditClassInfo kxEditTimeScalarClass;
extern const EditClassInfo kxEditCompareTriggerClass;
extern const EditClassInfo kxEditEntityKilledEventClass;
extern const EditClassInfo kxEditScriptParameterClass;

// The compare trigger's operator text: "!=" for 1, "==" for any other code.
WString CompareOpName(std::uint32_t code);

class kxEditScreenImage : public EditNodeClass<kxEditScreenImage, kxScreenImage, kxEditScreenImageClass> {
public:
    kxEditScreenImage();
    void UpdateCaption();
    // The colour shows as 0 to 255; an untouched component keeps its value.
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditTriggerTarget
    : public EditNodeClass<kxEditTriggerTarget, kxTriggerTarget, kxEditTriggerTargetClass> {
public:
    kxEditTriggerTarget();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    // A Subject link only while none is stored.
    bool HasLinkKind(std::uint32_t kind) const override;
    void OnPlace(kxTriggerSendOrientation& placement);
};

class kxEditScriptClean : public EditNodeClass<kxEditScriptClean, kxScriptClean, kxEditScriptCleanClass> {
public:
    kxEditScriptClean();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditTimeScalar : public EditNodeClass<kxEditTimeScalar, kxTimeScalar, kxEditTimeScalarClass> {
public:
    kxEditTimeScalar();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditCompareTrigger
    : public EditNodeClass<kxEditCompareTrigger, kxCompareTrigger, kxEditCompareTriggerClass> {
public:
    kxEditCompareTrigger();
    // 1 for "!=", 0 for "==" and any other text.
    static std::uint32_t ParseOperator(const WString& text);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditEntityKilledEvent
    : public EditNodeClass<kxEditEntityKilledEvent, kxEntityKilledEvent, kxEditEntityKilledEventClass> {
public:
    kxEditEntityKilledEvent();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditScriptParameter
    : public EditNodeClass<kxEditScriptParameter, kxScriptParameter, kxEditScriptParameterClass> {
public:
    kxEditScriptParameter();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

// Gives the palette entries of these types their tools.
void RegisterScreenTools();
