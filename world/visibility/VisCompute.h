#pragma once
// Computing visibility with hardware occlusion queries: the query of one tested item, the default
// view provider, the occlusion pass that brackets every view computation (a pooled 1024 x 1024 target
// and depth-stencil, one set for the program) and the computation of every vis node with its progress
// screen and autosave. Main thread, inside console command execution.

#include "core/Math.h"
#include "render/OcclusionQuery.h"
#include "world/render/Ocean.h"

#include <cstdint>
#include <vector>

class MessageHandler;
class VisData;
class kxRacingScene;

// What a special view may change of a view computation (the water effect mirrors it); the default
// does nothing and keeps the plain passes.
using ViewProvider = OcclusionView;
ViewProvider& DefaultViewProvider();

enum VisQueryKind : std::uint32_t {
    VIS_QUERY_OBJECT = 1,
    VIS_QUERY_NODE = 2,
    VIS_QUERY_TRAFFIC = 3
};

// One tested item of a view: an entity (kind 1), a VisNode (2) or a road node (3). Registered with the
// device and in the pending list while it waits; a result with pixels lists the subject; either way
// the query then unregisters, leaves the list and deletes itself.
class VisQuery : public OcclusionQuery {
public:
    VisQuery(void* item, std::uint32_t queryKind, VisData* owner, std::uint32_t record,
             std::vector<VisQuery*>& waiting);
    ~VisQuery() override;

    void OnResult(std::uint32_t pixelCount) override;

    void* subject;
    std::uint32_t kind;
    VisData* data;
    std::uint32_t recordIndex;
    std::vector<VisQuery*>& pending;
};

// The camera rotation of one of a node's six views: looking along `forward` with `up` above.
Quat AxisViewRotation(const Vec3& forward, const Vec3& up);

// Seconds a view waits for its query results; queries still pending then count as visible (logged).
extern float VisQueryWaitLimit;

// Bracket any sequence of view computations on the scene's drawn world. Begin does nothing (false)
// without a video device or a drawn world; End then does nothing either.
bool BeginOcclusionPass(kxRacingScene& scene);
void EndOcclusionPass();

// Computes every usable node from the compute index on, with a progress screen per node and the
// autosave "Maps\TempVis.KXV" after each node whose index is a multiple of 50.
void ComputeVisibility(kxRacingScene& scene, bool testObjects);
