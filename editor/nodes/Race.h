#pragma once
// The node types of a race course: the Checkpoint, which the running game places, and the Finish.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"

struct kxTriggerSendOrientation;

extern const EditClassInfo kxEditCheckpointClass;
extern const EditClassInfo kxEditFinishClass;

// Gives the palette entries of these types their tools.
void RegisterRaceNodeTools();

// Alternate: the alternate targets. The placement sets the gate's position and rotation.
class kxEditCheckpoint : public EditNodeClass<kxEditCheckpoint, kxCheckpoint, kxEditCheckpointClass> {
public:
    kxEditCheckpoint();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    // The model and textures are not reloaded.
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
};

// Target: the racer links; Subject: the lap links; Alternate: the alternate targets.
class kxEditFinish : public EditNodeClass<kxEditFinish, kxFinish, kxEditFinishClass> {
public:
    kxEditFinish();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};
