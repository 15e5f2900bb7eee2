#pragma once
// PedDefinition: one pedestrian kind, loaded from a folder below "Pedestrians" (a skinned body, its
// skeleton's path, named and numbered animations, numbered sounds). PedDefinitionList holds one per
// folder, filled once per program under a lock; the definitions are never freed while it runs, and the
// pedestrians of a kind share its body and animations. Loaded on the thread that pre-caches a mission.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Animation;
class ModelInstance;
class Skeleton;

// The scale of a pedestrian's drawn body, its collision box and its placement offsets (1.61).
inline constexpr float PedScale = std::bit_cast<float>(std::uint32_t{0x3FCE147Au});

struct PedDefinition {
    PedDefinition();
    // Frees what the kind owns: the preview skeleton, the body, the animations and the name arrays.
    ~PedDefinition();
    PedDefinition(const PedDefinition&) = delete;
    PedDefinition& operator=(const PedDefinition&) = delete;

    // The folder name: the key of FindPedDefinition.
    WString name;
    // "Pedestrians\<name>\Body.KXSK": every pedestrian loads its own skeleton from it.
    WString skinPath;
    // A Model when the video device does hardware vertex processing, else a SoftMesh.
    std::unique_ptr<ModelInstance> body;
    std::unique_ptr<Animation> walkAnim;
    std::unique_ptr<Animation> runAnim;
    std::unique_ptr<Animation> jumpAnim;
    std::unique_ptr<Animation> waveAnim;
    std::unique_ptr<Animation> hitAnim;
    std::unique_ptr<Animation> dieFrontAnim;
    std::unique_ptr<Animation> dieBackAnim;
    std::unique_ptr<Animation> launchAnim;
    std::unique_ptr<Animation> show1Anim;
    std::unique_ptr<Animation> show2Anim;
    std::unique_ptr<Animation> idleAnim;
    std::unique_ptr<Animation> prayAnim;
    std::unique_ptr<Animation> standShootAnim;
    std::unique_ptr<Animation> walkShootAnim;
    std::unique_ptr<Animation> runShootAnim;
    std::unique_ptr<Animation> strafeLeftShootAnim;
    std::unique_ptr<Animation> strafeRightShootAnim;
    // Every attack animation, the high ones first, each group in listing order (owned by the two arrays
    // below), and beside each the path of its sound: the animation's path with ".WAV" for its extension.
    std::vector<Animation*> attackAnims;
    std::vector<WString> attackSounds;
    DynArray<std::unique_ptr<Animation>> attackHighAnims; // "AttackH*.KXA"
    DynArray<std::unique_ptr<Animation>> attackLowAnims;  // "AttackL*.KXA"
    // Full paths "Pedestrians\<name>\<file>" of the sounds found.
    DynArray<WString> hitSounds;
    DynArray<WString> dieSounds;
    DynArray<WString> screamSounds;
    DynArray<WString> shoutSounds;
    DynArray<WString> gunFireSounds;
    DynArray<WString> praySounds;
    // The body's box turned half a turn about the vertical axis: its centre and full size.
    Vec3 boxCentre;
    Vec3 boxSize;
    float walkSpeed = 20.0f;   // units per second
    float runSpeed = 60.0f;    // units per second
    float strafeSpeed = 20.0f; // units per second
    // Made by the first preview, over the body.
    std::unique_ptr<Skeleton> previewSkeleton;
    // The animations missions name for pedestrians of the kind (CustomPedAnimation), by file name.
    std::vector<std::pair<WString, std::unique_ptr<Animation>>> customAnims;
};

// The kinds in listing order. Entries are never removed while the program runs.
DynArray<PedDefinition*>& PedDefinitionList();

// Fills PedDefinitionList from the folders "Pedestrians\*." once: nothing when it holds any entry. Any
// thread; the fill runs under a lock.
void LoadPedDefinitions();
// A new definition from the folder "Pedestrians\<name>"; missing files leave empty parts.
PedDefinition* LoadPedDefinition(const WString& name);
// The first kind whose name begins with `name`, ignoring case. None does: logs "Unable to find Ped: %s"
// and gives the first kind, or null when the list is empty.
PedDefinition* FindPedDefinition(const WString& name);
// The kind's animation "Pedestrians\<name>\<fileName>", loaded on first use (a missing file is logged)
// and kept with the kind; the same file gives the same animation. Any thread.
Animation* CustomPedAnimation(PedDefinition& definition, const WString& fileName);
// Draws the body in its bind pose at the placement, scaled by PedScale and raised by
// 2 x (boxCentre.y + 10) x PedScale, in the given pass. Nothing for a null definition.
void DrawPedPreview(PedDefinition* definition, const Matrix44& placement, std::uint32_t pass);
