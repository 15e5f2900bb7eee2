/*
 * Implements the editor node for a camera flight between a start and an end pose, with its
 * settings dialog and the visibility computed along the flight. Orientation triggers fill in the
 * two poses; Settings copies the other values into a modal dialog and writes them back on OK. The
 * dialog's visibility button builds a temporary flight from the values on screen, samples it into
 * a short list of poses and computes a view for each. That result waits in the dialog and reaches
 * the node only with OK. Angles are stored in radians and edited in degrees.
 */
#include "editor/nodes/Camera.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "platform/mfc/Dialog.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisCompute.h"

#include <algorithm>
#include <cmath>

using namespace mfc;

const EditClassInfo kxEditCreateCameraTriggerClass("kxEditCreateCameraTrigger", "kxCreateCamera");

void RegisterCameraNodeTools() {
    SetNodeTool<kxEditCreateCameraTrigger>(21);
}

namespace {

constexpr float PI = 3.1415927f;
// Seconds between two tested poses. The log line in VisibilitySamplePoses divides the step count
// by 10 to get seconds, so it has to change along with this value: 36000 * 0.1 = 3600 s.
constexpr float SAMPLE_STEP = 0.1f;
// Position, rotation (radians) and field of view (radians) thresholds. Exceeding one of them is
// enough to keep a pose; 0.25 is about 14.3 degrees and 0.1 about 5.7.
constexpr float SAMPLE_MOVE = 250.0f;
constexpr float SAMPLE_TURN = 0.25f;
constexpr float SAMPLE_FOV = 0.1f;
constexpr float SAMPLE_ASPECT = 1.3333334f;
// An hour of flight; a longer (or endless) one is cut there.
constexpr int MAX_SAMPLE_STEPS = 36000;

// The angle of the rotation from a to b.
float TurnAngle(const Quat& a, const Quat& b) {
    // A quaternion and its negative are the same rotation, hence the absolute value. Rounding can
    // push the dot product of unit quaternions just above 1, where acos gives NaN and the
    // threshold test would be false, hence the min. A 90 degree turn has a dot of about 0.7071 and
    // returns about 1.571.
    const float dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(std::min(dot, 1.0f));
}

float DistanceSquared(const Vec3& a, const Vec3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Works on copies of the node's values, so cancelling leaves the node untouched. The node is held
// by reference and must outlive the dialog. Settings fills the fields before DoModal and reads
// them afterwards.
class CreateCameraDialog : public CDialog {
public:
    explicit CreateCameraDialog(const kxCreateCamera& shot) : CDialog(IDD_CREATE_CAMERA), shot(shot) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_CAMERA_MODE, mode);
        DDX_Text(dx, IDC_CAMERA_START_FOV, startFov);
        DDX_Text(dx, IDC_CAMERA_END_FOV, endFov);
        DDX_Text(dx, IDC_CAMERA_POS_BLEND, blends[0]);
        DDX_Text(dx, IDC_CAMERA_ROT_BLEND, blends[1]);
        DDX_Text(dx, IDC_CAMERA_FOV_BLEND, blends[2]);
        // Relies on each group of three check boxes having consecutive control ids.
        for (int i = 0; i < 3; ++i) {
            DDX_Check(dx, IDC_CAMERA_SMOOTH_START + i, smoothStart[i]);
            DDX_Check(dx, IDC_CAMERA_SMOOTH_END + i, smoothEnd[i]);
        }
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (win32::LOWORD(wParam) == IDC_CAMERA_VISIBILITY && win32::HIWORD(wParam) == BN_CLICKED) {
            ComputeVisibility();
            return TRUE;
        }
        return CDialog::OnCommand(wParam, lParam);
    }
    // The flight as the dialog shows it, sampled on the current game's racing scene.
    void ComputeVisibility() {
        // Pulls the current text and check boxes into the fields first, so unsaved edits count. If
        // that fails, nothing is computed.
        if (!UpdateData(TRUE)) {
            return;
        }
        GameMLP* game = CurrentGame();
        if (game == nullptr || game->racingScene == nullptr) {
            LogPrintf("Compute visibility: no game world to compute on");
            return;
        }
        kxCreateCamera flight;
        // The dialog has no controls for the poses, so they come straight from the node.
        flight.StartPosition = shot.StartPosition;
        flight.StartRotation = shot.StartRotation;
        flight.EndPosition = shot.EndPosition;
        flight.EndRotation = shot.EndRotation;
        flight.StartFov = Radians(startFov, shownStartFov, shot.StartFov);
        flight.EndFov = Radians(endFov, shownEndFov, shot.EndFov);
        flight.PositionBlend = blends[0];
        flight.RotationBlend = blends[1];
        flight.FovBlend = blends[2];
        for (int i = 0; i < 3; ++i) {
            flight.SmoothStart[i] = static_cast<std::uint32_t>(smoothStart[i] != 0);
            flight.SmoothEnd[i] = static_cast<std::uint32_t>(smoothEnd[i] != 0);
        }
        if (ComputeShotVisibility(flight, *game->racingScene, visibility)) {
            visibilityBase = game->VisibilityBaseIndex();
            computed = true;
        }
    }
    // An edited FOV in radians; an untouched one keeps the stored value.
    static float Radians(float degrees, float shown, float stored) {
        // Values equal to the shown ones return the stored radians, which avoids drift from
        // converting to degrees and back each time the dialog is accepted. A change from 60 to 90
        // gives 90 * PI / 180, about 1.5708.
        return degrees != shown ? degrees * PI / 180.0f : stored;
    }

    const kxCreateCamera& shot;
    UINT mode = 0;
    float startFov = 0.0f;
    float endFov = 0.0f;
    float shownStartFov = 0.0f;
    float shownEndFov = 0.0f;
    float blends[3] = {};
    int smoothStart[3] = {};
    int smoothEnd[3] = {};
    // Tells Settings that a result exists; without it, every OK would replace the node's stored
    // visibility with an empty one.
    bool computed = false;
    VisData visibility;
    std::uint32_t visibilityBase = 0;
};

} // namespace

// Walks the flight in fixed time steps and keeps only poses that differ enough from the last kept
// one, so slow stretches cost few views. Time is derived from the step number, not summed, so
// rounding errors don't build up.
std::vector<kxCreateCamera::Pose> VisibilitySamplePoses(const kxCreateCamera& shot) {
    std::vector<kxCreateCamera::Pose> kept;
    kxCreateCamera::Pose last;
    last.rotation = Quat{0.0f, 0.0f, 0.0f, 1.0f};
    for (int step = 0; step <= MAX_SAMPLE_STEPS; ++step) {
        const kxCreateCamera::Pose pose = shot.PoseAt(static_cast<float>(step) * SAMPLE_STEP);
        // Comparing with the last kept pose, not the previous step, lets slow movement add up: at
        // 30 units a step the eighth step is 240 away and dropped, the ninth 270 away and kept.
        // The completing pose is kept regardless, so the end of the flight is covered.
        if (pose.complete || DistanceSquared(pose.position, last.position) > SAMPLE_MOVE * SAMPLE_MOVE ||
            TurnAngle(last.rotation, pose.rotation) > SAMPLE_TURN ||
            std::fabs(pose.fov - last.fov) > SAMPLE_FOV) {
            kept.push_back(pose);
            last = pose;
        }
        if (pose.complete) {
            return kept;
        }
    }
    LogPrintf("Compute visibility: the flight is not complete after %d s, sampled so far",
              MAX_SAMPLE_STEPS / 10);
    return kept;
}

// Clears data before anything else, so a false return leaves it empty. The views run between
// BeginOcclusionPass and EndOcclusionPass; a new early exit from the loop would have to end the
// pass too.
bool ComputeShotVisibility(const kxCreateCamera& shot, kxRacingScene& scene, VisData& data) {
    data = VisData();
    if (!BeginOcclusionPass(scene)) {
        return false;
    }
    for (const kxCreateCamera::Pose& pose : VisibilitySamplePoses(shot)) {
        data.ComputeView(scene, true, pose.position, pose.rotation, pose.fov, SAMPLE_ASPECT,
                         scene.StaticOccludees, DefaultViewProvider(), 0);
    }
    EndOcclusionPass();
    return true;
}

kxEditCreateCameraTrigger::kxEditCreateCameraTrigger() {
    SetUpCommandNode(*this, u"Create Camera", 1, false);
    BindLinkField(&TargetLink, LINK_TARGET);
}

void kxEditCreateCameraTrigger::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditCreateCameraTrigger, kxTriggerSendOrientation,
                           &kxEditCreateCameraTrigger::OnSendOrientation>);
}

// Offers the target link only while none is set, which limits the node to one target; normal links
// are accepted at any time.
bool kxEditCreateCameraTrigger::HasLinkKind(std::uint32_t kind) const {
    if (kind == LINK_TARGET) {
        return TargetLink == 0;
    }
    return kind == LINK_NORMAL;
}

// The caption holds a formatted copy of Mode, so code that changes Mode has to call this again, as
// Settings does.
void kxEditCreateCameraTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Mode: %d", static_cast<int>(Mode)));
    SetCommandColours(*this);
}

// The held insert key selects the end pose, otherwise the start pose is set. The conjugate of a
// unit quaternion is its inverse, so the stored rotations run opposite to the ones sent, and a new
// writer of these fields must keep to that.
void kxEditCreateCameraTrigger::OnSendOrientation(kxTriggerSendOrientation& placement) {
    if (placement.insertHeld != 0) {
        EndPosition = placement.position;
        EndRotation = QuatConjugate(placement.rotation);
    } else {
        StartPosition = placement.position;
        StartRotation = QuatConjugate(placement.rotation);
    }
}

bool kxEditCreateCameraTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    CreateCameraDialog dialog(*this);
    dialog.mode = Mode;
    // Both fields get the identical float, so Radians can later tell an edit by plain comparison.
    dialog.startFov = dialog.shownStartFov = StartFov * 180.0f / PI;
    dialog.endFov = dialog.shownEndFov = EndFov * 180.0f / PI;
    dialog.blends[0] = PositionBlend;
    dialog.blends[1] = RotationBlend;
    dialog.blends[2] = FovBlend;
    for (int i = 0; i < 3; ++i) {
        dialog.smoothStart[i] = CheckOf(SmoothStart[i]);
        dialog.smoothEnd[i] = CheckOf(SmoothEnd[i]);
    }
    // Leaving without OK drops the edits and any computed visibility, and false tells the caller
    // that nothing changed.
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Mode = dialog.mode;
    StartFov = CreateCameraDialog::Radians(dialog.startFov, dialog.shownStartFov, StartFov);
    EndFov = CreateCameraDialog::Radians(dialog.endFov, dialog.shownEndFov, EndFov);
    PositionBlend = dialog.blends[0];
    RotationBlend = dialog.blends[1];
    FovBlend = dialog.blends[2];
    for (int i = 0; i < 3; ++i) {
        StoreFlag(dialog.smoothStart[i], SmoothStart[i]);
        StoreFlag(dialog.smoothEnd[i], SmoothEnd[i]);
    }
    // The data and its base index were taken together and are stored together; without a new
    // computation the node keeps its earlier pair.
    if (dialog.computed) {
        Visibility = dialog.visibility;
        VisibilityBase = dialog.visibilityBase;
    }
    UpdateCaption();
    return true;
}
