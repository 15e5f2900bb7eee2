#pragma once
// The node types that react to the player: the Key Trigger, the Volume Trigger, and the Enter and Leave
// Events a volume fires. The volume's runtime half is no kxTrigger: its Normal links go to its enter and
// leave lists, by the target's class, and the running game places it.

#include "editor/EditNodeClass.h"
#include "game/GameMLP.h"
#include "triggers/KeyTrigger.h"
#include "triggers/VolumeTrigger.h"

extern const EditClassInfo kxEditKeyTriggerClass;
extern const EditClassInfo kxEditVolumeTriggerClass;
extern const EditClassInfo kxEditEnterEventClass;
extern const EditClassInfo kxEditLeaveEventClass;

class kxEditKeyTrigger : public EditNodeClass<kxEditKeyTrigger, kxKeyTrigger, kxEditKeyTriggerClass> {
public:
    kxEditKeyTrigger();
    void UpdateCaption();
    // The dialog edits nothing; OK answers true.
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditVolumeTrigger
    : public EditNodeClass<kxEditVolumeTrigger, kxVolumeTrigger, kxEditVolumeTriggerClass> {
public:
    kxEditVolumeTrigger();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // Subject and Target to anything; Normal only to an Enter or Leave Event.
    bool CanLinkTo(GraphNode* target, std::uint32_t kind) override;
    void AddLink(GraphNode* target, std::uint32_t kind) override;
    void RemoveLink(GraphNode* target, std::uint32_t kind) override;
    // The centre moves to the placement; the caption stays.
    void OnPlace(kxTriggerSendOrientation& placement);
};

// The class id of the node's runtime half, 0 without one.
NameId LinkedClassId(GraphNode* node);

// Accepts a Normal link only from a Volume Trigger.
template <typename Node, typename Runtime, const EditClassInfo& Info>
class VolumeEventNode : public EditNodeClass<Node, Runtime, Info> {
public:
    bool AcceptsLinkFrom(GraphNode* source, std::uint32_t kind) override {
        return kind != LINK_NORMAL || LinkedClassId(source) == kxVolumeTriggerName.id;
    }
};

class kxEditEnterEvent : public VolumeEventNode<kxEditEnterEvent, kxEnterEvent, kxEditEnterEventClass> {
public:
    kxEditEnterEvent();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditLeaveEvent : public VolumeEventNode<kxEditLeaveEvent, kxLeaveEvent, kxEditLeaveEventClass> {
public:
    kxEditLeaveEvent();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

// Gives the palette entries of these types their tools.
void RegisterVolumeTools();
