/*
 * Gives the editor its Key Trigger, Volume Trigger and Enter and Leave Event nodes. Links carry
 * most of the logic: a volume sorts its Normal links into an enter list and a leave list by the
 * runtime class of the target, and the same test decides which targets it may link to at all. The
 * other link kinds go through the inherited handling. Settings copies values into a dialog and
 * takes them back only on OK, then rebuilds the caption; the two events share one implementation
 * of this.
 */
#include "editor/nodes/Volumes.h"

#include "core/ContainerUtil.h"
#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeKit.h"
#include "editor/nodes/Timing.h"

using namespace mfc;

const EditClassInfo kxEditKeyTriggerClass("kxEditKeyTrigger", "kxKeyTrigger");
const EditClassInfo kxEditVolumeTriggerClass("kxEditVolumeTrigger", "kxVolumeTrigger");
const EditClassInfo kxEditEnterEventClass("kxEditEnterEvent", "kxEnterEvent");
const EditClassInfo kxEditLeaveEventClass("kxEditLeaveEvent", "kxLeaveEvent");

namespace {

// Has no data exchange of its own, so whatever is entered in its controls is dropped when it
// closes.
class KeyTriggerDialog : public CDialog {
public:
    KeyTriggerDialog(CWnd* parent) : CDialog(IDD_KEY_TRIGGER, parent) {}
};

class VolumeTriggerDialog : public CDialog {
public:
    VolumeTriggerDialog(CWnd* parent) : CDialog(IDD_VOLUME_TRIGGER, parent) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_VOLUME_X, centre.x);
        DDX_Text(dx, IDC_VOLUME_Y, centre.y);
        DDX_Text(dx, IDC_VOLUME_Z, centre.z);
        DDX_Text(dx, IDC_VOLUME_RADIUS, radius);
        DDX_Check(dx, IDC_VOLUME_AUTO_DESTROY, autoDestroy);
    }
    Vec3 centre;
    float radius = 0.0f;
    int autoDestroy = 0;
};

class VolumeEventDialog : public CDialog {
public:
    VolumeEventDialog(CWnd* parent) : CDialog(IDD_VOLUME_EVENT, parent) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, IDC_REFER_TARGET, referTarget); }
    int referTarget = 0;
};

// The event's one flag; an untouched box keeps the whole word.
template <typename Node>
bool EventSettings(Node& node, CWnd* parent) {
    // Works for both event nodes, as it needs only ReferTarget and UpdateCaption from the node
    // type.
    RegisterEditorResources();
    VolumeEventDialog dialog(parent);
    dialog.referTarget = CheckOf(node.ReferTarget);
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    StoreFlag(dialog.referTarget, node.ReferTarget);
    node.UpdateCaption();
    return true;
}

template <typename Node>
void EventCaption(Node& node) {
    // Any nonzero word counts as true, not just 1.
    node.captionLines.SetAt(0, Format("Refer target = %s", FormatBool(node.ReferTarget != 0)));
    SetCommandColours(node);
}

} // namespace

NameId LinkedClassId(GraphNode* node) {
    // Both steps may be missing, the node and its handler, and either gives 0. Callers can
    // therefore pass a null node.
    MessageHandler* handler = node != nullptr ? node->GetHandler() : nullptr;
    return handler != nullptr ? handler->GetClassID() : 0;
}

// ---- Key Trigger

kxEditKeyTrigger::kxEditKeyTrigger() {
    // The 2 agrees with the two caption lines that UpdateCaption fills; the event nodes pass 1 and
    // fill one.
    BuildNode(*this, u"Key Trigger", 2);
    BindLinkVector(&targets, LINK_NORMAL);
}

void kxEditKeyTrigger::UpdateCaption() {
    captionLines.SetAt(0, u"Type: ToDo");
    captionLines.SetAt(1, u"KeyCount: ToDo");
    SetTriggerColours(*this);
}

bool kxEditKeyTrigger::Settings(CWnd* parent) {
    RegisterEditorResources();
    KeyTriggerDialog dialog(parent);
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    UpdateCaption();
    return true;
}

// ---- Volume Trigger

kxEditVolumeTrigger::kxEditVolumeTrigger() {
    BuildNode(*this, u"Volume Trigger", 2);
    // Enter and leave lists are both bound to the Normal kind, so the kind alone does not say
    // where a target belongs. AddLink and RemoveLink are overridden for this reason.
    BindLinkVector(&EnterLinks, LINK_NORMAL);
    BindLinkVector(&LeaveLinks, LINK_NORMAL);
    BindLinkVector(&SourceLinks, LINK_SUBJECT);
    BindLinkVector(&AttachLinks, LINK_TARGET);
}

void kxEditVolumeTrigger::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditVolumeTrigger, kxTriggerSendOrientation, &kxEditVolumeTrigger::OnPlace>);
}

void kxEditVolumeTrigger::UpdateCaption() {
    // Two decimals are for display only: a radius of 7.5 shows as 7.50, and the field keeps its
    // full value.
    captionLines.SetAt(0, Format("Radius: %.2f", Radius));
    captionLines.SetAt(1, Format("Auto destroy : %s", FormatBool(AutoDestroy != 0)));
    SetTriggerColours(*this);
}

bool kxEditVolumeTrigger::Settings(CWnd* parent) {
    RegisterEditorResources();
    VolumeTriggerDialog dialog(parent);
    dialog.centre = Position;
    dialog.radius = Radius;
    dialog.autoDestroy = CheckOf(AutoDestroy);
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // From here on the node changes; a Cancel has already returned with position, radius and flag
    // as they were.
    Position = dialog.centre;
    Radius = dialog.radius;
    StoreFlag(dialog.autoDestroy, AutoDestroy);
    UpdateCaption();
    return true;
}

bool kxEditVolumeTrigger::CanLinkTo(GraphNode* target, std::uint32_t kind) {
    if (kind != LINK_NORMAL) {
        return true;
    }
    const NameId classId = LinkedClassId(target);
    // Compares the ids of the runtime classes, not of the editor classes, since LinkedClassId asks
    // the node's handler. This must accept the same classes as EventList, or a permitted link
    // would be stored nowhere.
    return classId != 0 && (classId == kxEnterEventName.id || classId == kxLeaveEventName.id);
}

namespace {

// The Normal list a target's class goes to; null for any other class.
std::vector<std::uint32_t>* EventList(kxVolumeTrigger& volume, GraphNode* target) {
    const NameId classId = LinkedClassId(target);
    // A target without a runtime half has no class and belongs to neither list.
    if (classId == 0) {
        return nullptr;
    }
    if (classId == kxEnterEventName.id) {
        return &volume.EnterLinks;
    }
    if (classId == kxLeaveEventName.id) {
        return &volume.LeaveLinks;
    }
    return nullptr;
}

} // namespace

void kxEditVolumeTrigger::AddLink(GraphNode* target, std::uint32_t kind) {
    if (kind != LINK_NORMAL) {
        GraphNode::AddLink(target, kind);
        return;
    }
    if (std::vector<std::uint32_t>* list = EventList(*this, target)) {
        // A list is returned only for a target that has a class, so target is not null here. The
        // list holds node ids, not pointers.
        list->push_back(target->NodeId());
    }
}

void kxEditVolumeTrigger::RemoveLink(GraphNode* target, std::uint32_t kind) {
    if (kind != LINK_NORMAL) {
        GraphNode::RemoveLink(target, kind);
        return;
    }
    // Chooses the list by the same test as AddLink, so an id is looked for where it was put.
    if (std::vector<std::uint32_t>* list = EventList(*this, target)) {
        RemoveFromVector(*list, target->NodeId());
    }
}

void kxEditVolumeTrigger::OnPlace(kxTriggerSendOrientation& placement) {
    // A centre and a radius have no direction, so the rotation in the placement is not used.
    Position = placement.position;
}

// ---- Enter and Leave Events

kxEditEnterEvent::kxEditEnterEvent() {
    BuildNode(*this, nullptr, 1);
    BindLinkVector(&targets, LINK_NORMAL);
}

void kxEditEnterEvent::UpdateCaption() {
    EventCaption(*this);
}

bool kxEditEnterEvent::Settings(CWnd* parent) {
    return EventSettings(*this, parent);
}

kxEditLeaveEvent::kxEditLeaveEvent() {
    BuildNode(*this, nullptr, 1);
    BindLinkVector(&targets, LINK_NORMAL);
}

void kxEditLeaveEvent::UpdateCaption() {
    EventCaption(*this);
}

bool kxEditLeaveEvent::Settings(CWnd* parent) {
    return EventSettings(*this, parent);
}

void RegisterVolumeTools() {
    // These numbers share the palette with the other node files: 17, for example, belongs to
    // Create Car.
    SetNodeTool<kxEditVolumeTrigger>(13);
    SetNodeTool<kxEditKeyTrigger>(14);
    SetNodeTool<kxEditEnterEvent>(26);
    SetNodeTool<kxEditLeaveEvent>(27);
}
