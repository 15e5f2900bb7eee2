#pragma once
// The Create Camera node type: a scripted camera shot whose start and end poses the running game's
// placement sets, with the flight's settings and its computed visibility edited in its dialog.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "triggers/CameraTrigger.h"

#include <vector>

class kxRacingScene;
struct kxTriggerSendOrientation;

extern const EditClassInfo kxEditCreateCameraTriggerClass;

// Gives the palette entry of the type its tool.
void RegisterCameraNodeTools();

// The poses at which "Compute visibility" samples the flight: from T = 0 in steps of 0.1 s, a pose
// when the flight is complete, or it moved more than 250 units, turned more than 0.25 radians or
// changed its FOV by more than 0.1 since the last one kept (at first the origin, no rotation, FOV 0).
// The walk ends at the first complete step, or after an hour of flight.
std::vector<kxCreateCamera::Pose> VisibilitySamplePoses(const kxCreateCamera& shot);
// The samples of the flight into `data` (cleared first), on the scene inside an occlusion pass, and the
// visibility base to store with them. False, `data` empty, when the pass does not open.
bool ComputeShotVisibility(const kxCreateCamera& shot, kxRacingScene& scene, VisData& data);

// Target: one target link, offered while none is set. The placement sets the start pose, or with the
// insert key held the end pose; the rotation is stored conjugated.
class kxEditCreateCameraTrigger
    : public EditNodeClass<kxEditCreateCameraTrigger, kxCreateCamera, kxEditCreateCameraTriggerClass> {
public:
    kxEditCreateCameraTrigger();
    static void AddOwnHandlers(Table& table);
    bool HasLinkKind(std::uint32_t kind) const override;
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
};
