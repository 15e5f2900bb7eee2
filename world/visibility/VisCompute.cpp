/*
 * Fills the nodes' views by drawing from a node's position and asking the device, through
 * occlusion queries, which objects, vis nodes and road nodes leave pixels. ComputeVisibility walks
 * the scene's nodes; a node runs six views through TestView, which fills the depth buffer and lets
 * QueryView issue the queries. Results arrive in VisQuery::OnResult, which stores them and deletes
 * the query. The views share one static pass state, so BeginOcclusionPass must succeed before a
 * view and EndOcclusionPass must follow. When record 0 lists an object owned by a water effect,
 * the views run again for that effect, under its id.
 */
#include "world/visibility/VisCompute.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/objects/Scene.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/Font.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/VisibleSet.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/objects/WorldObject.h"
#include "world/render/BoxDrawer.h"
#include "world/render/WorldRecords.h"
#include "world/render/WorldRender.h"
#include "world/roads/CarNet.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <numbers>
#include <unordered_set>

// Seconds that one view waits for its results. A larger value stalls longer on a device that does
// not answer, a smaller one lists more hidden things as visible.
float VisQueryWaitLimit = 5.0f;

namespace {

constexpr std::uint32_t TARGET_SIZE = 1024;
constexpr float NODE_BOX_HALF = 50.0f;
constexpr float VIEW_NEAR = 1.0f;
constexpr float VIEW_FAR = 1e11f;
constexpr float VIEW_HEIGHT = 100.0f;
// Six views of 90 degrees would meet exactly at the edges of a cube. The extra degree makes
// neighbours overlap, so a thing on a seam is not lost between two views.
constexpr float AROUND_FOV_DEGREES = 91.0f;
constexpr std::uint32_t TEST_PASS_CODE = 2;
constexpr std::uint32_t AUTOSAVE_EVERY = 50;
constexpr float WAIT_STEP = 0.001f;
const PassRange QUERY_PASSES = {1, 31};
const char16_t* const AUTOSAVE_FILE = u"Maps\\TempVis.KXV";

// The resources every view of an occlusion pass shares.
struct OcclusionPassState {
    // One set serves the whole pass: it is prepared when the pass opens, and TestView collects
    // into it anew for each view.
    kxVisibleSet set;
    std::uint32_t depthFillPass = 0;
    std::uint32_t testPass = 0;
    VideoDevice* device = nullptr;
    GameWorld* world = nullptr;
    VideoResource* target = nullptr;
    VideoResource* depthStencil = nullptr;
    // Queries still without a result. A query enters itself when built and leaves when destroyed,
    // so an empty list means that no query still points at a node's data.
    std::vector<VisQuery*> pending;
    // True from a successful BeginOcclusionPass to EndOcclusionPass. TestView and QueryView do
    // nothing while it is false.
    bool open = false;
};

OcclusionPassState& PassState() {
    // There is one state for the program, hence one pass at a time. Being static, it also outlives
    // the queries that hold a reference to its pending list.
    static OcclusionPassState state;
    return state;
}

template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

template <typename T>
void AppendOnce(std::vector<T*>& list, T* item) {
    // The order of first sight is kept and duplicates are dropped. The search is linear, so its
    // cost grows with the list.
    if (!Contains(list, item)) {
        list.push_back(item);
    }
}

Box NodeBox(const Vec3& position) {
    // The position is the middle of the bottom face. A node at height 10 gets a box from 10 to 110
    // that reaches 50 to each side.
    return {{position.x, position.y + NODE_BOX_HALF, position.z},
            {NODE_BOX_HALF, NODE_BOX_HALF, NODE_BOX_HALF}};
}

Matrix44 BoxMatrix(const Box& box) {
    Matrix44 matrix = MATRIX44_IDENTITY;
    // Scaling comes before the move; the other way round the centre would be multiplied by the
    // half extents.
    Matrix44Scale(matrix, box.halfExtents);
    Matrix44Translate(matrix, box.centre);
    return matrix;
}

// Delivers results until none is pending; after the bound the rest count as visible.
void WaitForQueries(OcclusionPassState& state) {
    HiResTimer timer;
    timer.Start();
    float waited = 0.0f;
    // Each round lets the device deliver what is ready, then sleeps for a millisecond. At a limit
    // of 5 seconds the step count alone ends the wait after 5000 rounds.
    for (std::uint32_t steps = 0; !state.pending.empty(); ++steps) {
        state.device->UpdateOcclusionQueries(true);
        if (state.pending.empty()) {
            return;
        }
        waited += timer.Elapsed();
        // The sleeps alone bound the wait, should the counter stand still.
        if (std::max(waited, static_cast<float>(steps) * WAIT_STEP) >= VisQueryWaitLimit) {
            LogPrintf("Visibility: %d queries got no result within %.1f seconds; they count as visible",
                      static_cast<std::uint32_t>(state.pending.size()), VisQueryWaitLimit);
            // OnResult deletes the query, and its destructor takes it out of the pending list, so
            // the loop walks a copy. A pixel count of 1 is enough to be listed: a doubtful object
            // is kept rather than dropped.
            const std::vector<VisQuery*> late = state.pending;
            for (VisQuery* query : late) {
                query->OnResult(1);
            }
            return;
        }
        SleepSeconds(WAIT_STEP);
    }
}

// The water effects of the world whose plane holds an object the node's own view lists: each with
// the candidates less those objects.
template <typename Compute>
void ForWaterViews(const OcclusionPassState& state, const VisData& data,
                   const std::vector<MessageHandler*>& candidates, Compute compute) {
    const std::vector<kxWaterEffect*> effects = kxWaterEffect::Live();
    for (kxWaterEffect* effect : effects) {
        if (&effect->world != state.world) {
            continue;
        }
        // A copy, because compute can add a record for the effect, which may move the records in
        // memory while this list is being walked.
        const std::vector<MessageHandler*> seen = data.FindRecord(0).objects;
        std::vector<MessageHandler*> reduced = candidates;
        bool found = false;
        for (MessageHandler* object : seen) {
            // Entries can be null, since an object that left the scene leaves an empty place in
            // the views. Owners are compared by scene id, not by pointer.
            if (object == nullptr ||
                std::find(effect->owners.begin(), effect->owners.end(), object->id) == effect->owners.end()) {
                continue;
            }
            // The water's own objects leave the candidates, so they do not count as things seen by
            // way of that water.
            reduced.erase(std::remove(reduced.begin(), reduced.end(), object), reduced.end());
            found = true;
        }
        // An effect with none of its owners in view costs no further views and gets no record.
        if (found) {
            compute(reduced, *effect);
        }
    }
}

void DrawProgressLine(const WString& text, float y) {
    constexpr float TEXT_X = 10.0f;
    TheSpriteRenderer->DrawText(text, TheDefaultFont, 0, {TEXT_X, y}, 0, {1.0f, 1.0f, 1.0f, 1.0f},
                                SpriteRenderer::alphaShader, false);
}

struct ComputeTotals {
    std::uint64_t entities = 0;
    std::uint64_t visNodes = 0;
    std::uint64_t traffic = 0;
    float elapsed = 0.0f;
};

// One frame: a black square with the counts and estimates of the computation so far.
void PresentProgress(std::uint32_t index, std::uint32_t count, const ComputeTotals& totals) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    constexpr float SQUARE = 256.0f;
    const double k = static_cast<double>(index) + 1.0;
    const double n = count;
    const double perNode = static_cast<double>(totals.entities) / k +
                           static_cast<double>(totals.visNodes) / k + static_cast<double>(totals.traffic) / k;
    // Each listed entry is taken as 4 bytes. With 200 nodes and 512 entries per node this shows
    // 200 * 512 * 4 / 1024 = 400 kb.
    const auto fileSize = static_cast<std::int32_t>(n * perNode * 4.0 / 1024.0);
    // The mean time so far is carried over to the full count. At index 9 of 100 with 20 seconds
    // elapsed it is 100 * 20 / 10 - 20 = 180 seconds, shown as 3 minutes.
    const double minutesLeft = (n * totals.elapsed / k - totals.elapsed) / 60.0;
    device->BeginScene();
    if (TheSpriteRenderer != nullptr) {
        TheSpriteRenderer->DrawRect({0.0f, 0.0f, SQUARE, SQUARE}, {0.0f, 0.0f, 0.0f, 1.0f},
                                    SpriteRenderer::solidShader);
        if (TheDefaultFont != nullptr) {
            // Both numbers count from zero, so the last of 100 nodes shows as 99/99.
            DrawProgressLine(FormatW(u"Computing %d/%d", index, count - 1), 10.0f);
            DrawProgressLine(FormatW(u"%d visible entities", static_cast<std::uint32_t>(totals.entities)),
                             30.0f);
            DrawProgressLine(FormatW(u"%d visible visnodes", static_cast<std::uint32_t>(totals.visNodes)),
                             50.0f);
            DrawProgressLine(FormatW(u"%d traffic nodes", static_cast<std::uint32_t>(totals.traffic)), 70.0f);
            DrawProgressLine(FormatW(u"%.2f seconds elapsed", totals.elapsed), 90.0f);
            DrawProgressLine(FormatW(u"Est. filesize = %dkb", fileSize), 110.0f);
            DrawProgressLine(FormatW(u"Est. time left = %.2fmin", minutesLeft), 130.0f);
        }
    }
    device->EndScene();
    device->Present();
}

} // namespace

// Both vectors must be of unit length and at right angles, or the rows do not form a rotation. For
// forward +Z and up +Y the rows are the identity, and what remains is the half turn that swings
// the camera's -Z round to +Z.
Quat AxisViewRotation(const Vec3& forward, const Vec3& up) {
    // The basis right, up, forward of the left-handed view as rows; the camera's rotation is its
    // inverse, turned about the vertical so that the camera's -Z looks along forward.
    const Vec3 rows[3] = {Vec3Cross(up, forward), up, forward};
    Matrix44 basis = MATRIX44_IDENTITY;
    for (int r = 0; r < 3; ++r) {
        basis.At(r, 0) = rows[r].x;
        basis.At(r, 1) = rows[r].y;
        basis.At(r, 2) = rows[r].z;
    }
    Quat rotation = QuatConjugate(MatrixToQuat(basis));
    QuatRotateAboutUp(rotation, -std::numbers::pi_v<float>);
    return rotation;
}

ViewProvider& DefaultViewProvider() {
    static ViewProvider provider;
    return provider;
}

// The query enters itself in the waiting list, which must outlive it. It keeps the record's index,
// not its address, so a growing record list does not leave it dangling.
VisQuery::VisQuery(void* item, std::uint32_t queryKind, VisData* owner, std::uint32_t record,
                   std::vector<VisQuery*>& waiting)
    : subject(item), kind(queryKind), data(owner), recordIndex(record), pending(waiting) {
    pending.push_back(this);
}

VisQuery::~VisQuery() {
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
}

// Called once per query with the number of pixels drawn; the object is gone afterwards, so the
// caller must not touch it again. Zero pixels leave the data as it is.
void VisQuery::OnResult(std::uint32_t pixelCount) {
    if (pixelCount != 0 && data != nullptr) {
        // Road nodes belong to the node's data as a whole and not to a record, so the record index
        // plays no part here.
        if (kind == VIS_QUERY_TRAFFIC) {
            AppendOnce(data->trafficNodes, static_cast<kxCarNet::Node*>(subject));
        } else if (recordIndex < data->records.size()) {
            VisRecord& record = data->records[recordIndex];
            if (kind == VIS_QUERY_OBJECT) {
                AppendOnce(record.objects, static_cast<MessageHandler*>(subject));
            } else if (kind == VIS_QUERY_NODE) {
                AppendOnce(record.visNodes, static_cast<VisNode*>(subject));
            }
        }
    }
    // The device must drop its pointer before the query is deleted.
    if (device != nullptr) {
        device->RemoveOcclusionQuery(this);
    }
    delete this;
}

// Opens the shared state for the views that follow. On false no pass is open and there is nothing
// to end; on true the caller owes a call of EndOcclusionPass.
bool BeginOcclusionPass(kxRacingScene& scene) {
    OcclusionPassState& state = PassState();
    auto* device = static_cast<VideoDevice*>(Engine.video);
    auto* world = dynamic_cast<GameWorld*>(scene.game.currentWorld);
    // The fields are overwritten below, so a pass still open is ended first. Otherwise its buffers
    // would not go back to the pools and its targets would stay pushed.
    if (state.open) {
        EndOcclusionPass();
    }
    if (device == nullptr || world == nullptr) {
        LogPrintf("Visibility: no drawn world to compute in");
        return false;
    }
    state.device = device;
    state.world = world;
    world->PrepareVisGroups(state.set);
    state.depthFillPass = CrcOfWideString(u"Occlusion_DepthFill");
    state.testPass = CrcOfWideString(u"Occlusion_Test");
    TextureDesc description;
    description.format = PIXEL_A8R8G8B8;
    description.type = TEXTURE_FLAT;
    description.width = description.height = TARGET_SIZE;
    description.textureWidth = description.textureHeight = TARGET_SIZE;
    description.mipLevels = 1;
    description.renderTarget = 1;
    // From here on there is something to give back, which is why the checks that can fail stand
    // above.
    state.target = AcquireTextureBuffer(device, description);
    state.depthStencil = AcquireDepthStencilBuffer(
        device, {static_cast<std::int32_t>(TARGET_SIZE), static_cast<std::int32_t>(TARGET_SIZE)}, PIXEL_D24S8,
        true, 0, 0);
    device->BeginScene();
    device->PushRenderTarget(state.target, 0);
    device->PushDepthStencil(state.depthStencil, 0);
    state.open = true;
    return true;
}

// Undoes BeginOcclusionPass in reverse order. Without an open pass it does nothing, so
// ComputeVisibility and BeginOcclusionPass may call it without knowing the state.
void EndOcclusionPass() {
    OcclusionPassState& state = PassState();
    if (!state.open) {
        return;
    }
    state.open = false;
    state.device->PopDepthStencil();
    state.device->PopRenderTarget();
    state.device->EndScene();
    // The buffers go back only after they have been popped, so the device no longer draws into
    // them when the pool hands them out again.
    ReleasePooledBuffer(state.target);
    ReleasePooledBuffer(state.depthStencil);
    state.target = nullptr;
    state.depthStencil = nullptr;
}

// One view in a single direction, where ComputeAround looks to six sides. The result goes into the
// record of refId, which is made when it does not exist yet.
void VisData::ComputeView(kxRacingScene& scene, bool testObjects, const Vec3& eye, const Quat& rotation,
                          float fov, float aspect, const std::vector<MessageHandler*>& candidates,
                          OcclusionView& provider, std::uint32_t refId) {
    const std::uint32_t index = FindOrAddRecord(refId);
    TestView(scene, testObjects, eye, rotation, fov, aspect, candidates, provider, index);
    LogPrintf("Node has %d visible objects for RefID %d",
              static_cast<std::uint32_t>(records[index].objects.size()), refId);
    // Only the node's own view starts water views. Those call this method again with the effect's
    // id and stop here, so the recursion is one level deep.
    if (refId != 0) {
        return;
    }
    ForWaterViews(PassState(), *this, candidates,
                  [&](const std::vector<MessageHandler*>& reduced, kxWaterEffect& effect) {
                      ComputeView(scene, testObjects, eye, rotation, fov, aspect, reduced, effect, effect.id);
                  });
}

// Prepares one view in the order the queries depend on: collect the candidates in view, fill the
// depth buffer, then test against it. The record must exist already, as it is passed by index.
void VisData::TestView(kxRacingScene& scene, bool testObjects, const Vec3& eye, const Quat& rotation,
                       float fov, float aspect, const std::vector<MessageHandler*>& candidates,
                       OcclusionView& provider, std::uint32_t recordIndex) {
    OcclusionPassState& state = PassState();
    if (!state.open) {
        LogPrintf("Visibility: a view outside the occlusion pass is not computed");
        return;
    }
    kxCamera camera;
    camera.SetDefaults();
    camera.SetNear(VIEW_NEAR);
    camera.SetFar(VIEW_FAR);
    // The viewport carries the aspect: 1.0 gives 100 by 100.
    camera.SetViewport(0, 0, static_cast<std::int32_t>(aspect * VIEW_HEIGHT),
                       static_cast<std::int32_t>(VIEW_HEIGHT));
    camera.SetFov(fov);
    camera.Position = eye;
    camera.Rotation = rotation;
    camera.Update();
    // The provider may change the camera for a reflected view. The depth fill needs the camera as
    // it was, so the copy is taken before the call.
    kxCamera unreflected = camera;
    provider.ReflectCamera(camera);

    kxVisibleSet& set = state.set;
    state.world->CollectVisibleOfList(&camera, QUERY_PASSES, set, candidates, true);
    // QueryView needs both lists to leave their entities out of the mesh queries, so they are
    // copied before the set's own lists are emptied for the depth fill.
    const std::vector<MessageHandler*> renderList = set.RenderList;
    std::vector<MessageHandler*> extraList;
    for (const kxVisibleExtra& extra : set.ExtraList) {
        extraList.push_back(extra.entity);
    }
    set.RenderList.clear();
    set.ExtraList.clear();

    // Depth starts at the far end for each view, or the walls of the previous view would hide
    // things in this one. Colour is left alone, as only pixel counts are used.
    state.device->Clear(CLEAR_DEPTH | CLEAR_STENCIL, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 0);
    RenderPassContext depthFill = RenderPassContext::ForPass(&unreflected, 0);
    depthFill.techniqueKey = state.depthFillPass;
    // What hides things must be in the depth buffer before the first query is issued, because a
    // query counts the pixels that pass the depth test at that moment.
    state.world->RenderScene(depthFill, set);
    provider.RenderOcclusion(unreflected, 0, set);
    provider.RenderOcclusion(camera, 1, set);

    const Matrix44 viewProjection = Matrix44Transpose(Matrix44Multiply(camera.View, camera.Projection));
    // The matrix comes from the camera after the provider's change, so it matches the camera
    // QueryView tests boxes with. The early return in QueryView still leads to the matching pop
    // below.
    state.world->shaderScope.PushMatrix(ViewProjVarId, &viewProjection);
    QueryView(scene, testObjects, camera, set, renderList, extraList, provider, recordIndex);
    state.world->shaderScope.PopValue(ViewProjVarId);
}

// Issues one query for each thing not yet in the record and returns when no query is pending. The
// depth buffer and the view matrix must be set, as TestView does.
void VisData::QueryView(kxRacingScene& scene, bool testObjects, kxCamera& camera, kxVisibleSet& set,
                        const std::vector<MessageHandler*>& renderList,
                        const std::vector<MessageHandler*>& extraList, OcclusionView& provider,
                        std::uint32_t recordIndex) {
    OcclusionPassState& state = PassState();
    if (!state.open || recordIndex >= records.size()) {
        return;
    }
    VideoDevice& device = *state.device;
    std::uint32_t testPass = TEST_PASS_CODE;
    // A provider can supply a technique of its own for the test; when it declines, the pass's
    // Occlusion_Test key is used.
    if (!provider.GetOcclusionTechnique(testPass)) {
        testPass = state.testPass;
    }
    RenderPassContext context = RenderPassContext::ForPass(&camera, 0);
    context.techniqueKey = testPass;
    // Records are not added while the view runs: the index stays valid.
    const auto listed = [&](auto member, const auto* item) {
        return Contains(records[recordIndex].*member, item);
    };
    const auto issue = [&](void* subject, std::uint32_t kind, auto draw) {
        // The query deletes itself when its result is delivered, so it may be used only up to the
        // update below.
        auto* query = new VisQuery(subject, kind, this, recordIndex, state.pending);
        device.AddOcclusionQuery(query);
        query->Begin();
        draw();
        query->End();
        // Takes in results that are ready without waiting for the rest. The record can therefore
        // grow between two queries, and a pointer into its lists must not be held across this
        // call.
        device.UpdateOcclusionQueries(false);
    };
    const auto drawBox = [&](const Box& box) { TheBoxDrawer.Draw(BoxMatrix(box), 0, testPass); };

    kxWorldRender* worldRender = state.world->worldRender;
    if (testObjects && worldRender != nullptr) {
        // Copied: a result may come in while the list is walked.
        const std::vector<MessageHandler*> visible = set.VisibleList;
        for (MessageHandler* entity : visible) {
            auto* object = dynamic_cast<kxWorldObject*>(entity);
            // Left out are entities that are no world objects or have no mesh, those of the two
            // copied lists, those outside the view and those already listed.
            if (object == nullptr || object->mesh == nullptr || Contains(renderList, entity) ||
                Contains(extraList, entity) || !camera.BoxVisible(object->bounds) ||
                listed(&VisRecord::objects, entity)) {
                continue;
            }
            issue(entity, VIS_QUERY_OBJECT, [&] {
                // The parts are drawn inside one query, so a single visible part lists the whole
                // object.
                for (WorldMeshPart& part : object->mesh->parts) {
                    worldRender->DrawObject(*object, part, context);
                }
            });
        }
    }

    std::vector<MessageHandler*> tracers;
    if (Scene* entities = scene.game.scene) {
        entities->Collect(tracers, kxVisRenderName.id);
    }
    // These entities draw themselves in answer to the message. They are tested even when
    // testObjects is false, and without a check of their bounds against the view.
    for (MessageHandler* entity : tracers) {
        if (listed(&VisRecord::objects, entity)) {
            continue;
        }
        issue(entity, VIS_QUERY_OBJECT, [&] {
            kxVisRender render;
            render.camera = &camera;
            render.words[0] = 0;
            render.words[1] = testPass;
            entity->HandleMessage(kxVisRenderName.id, &render, sizeof render, 0);
        });
    }

    // Unusable nodes are tested as well; being unusable only keeps a node from being computed
    // itself.
    for (VisNode* node : scene.nodes) {
        const Box box = NodeBox(node->position);
        if (!camera.BoxVisible(box) || listed(&VisRecord::visNodes, node)) {
            continue;
        }
        issue(node, VIS_QUERY_NODE, [&] { drawBox(box); });
    }

    kxCarNet* traffic = scene.game.carNets.traffic;
    // The traffic list exists once per node, so only record 0 fills it and water views add nothing
    // to it.
    if (recordIndex == 0 && traffic != nullptr) {
        for (kxCarNet::Node& road : traffic->nodes) {
            const Box box = NodeBox(road.position);
            if (!camera.BoxVisible(box) || Contains(trafficNodes, &road)) {
                continue;
            }
            issue(&road, VIS_QUERY_TRAFFIC, [&] { drawBox(box); });
        }
    }
    // The queries point at this object and its record, and the next view clears the depth buffer,
    // so the results are awaited here.
    WaitForQueries(state);
}

void VisNode::Compute(kxRacingScene& scene, bool testObjects,
                      const std::vector<MessageHandler*>& candidates) {
    ComputeAround(scene, testObjects, position, candidates, DefaultViewProvider(), 0);
}

// Looks from the eye to six sides and gathers the results in one record. For refId 0 it then
// widens the traffic list, finds the vis node nearest to each entry and starts the water views.
void VisNode::ComputeAround(kxRacingScene& scene, bool testObjects, const Vec3& eye,
                            const std::vector<MessageHandler*>& candidates, OcclusionView& provider,
                            std::uint32_t refId) {
    struct Axis {
        Vec3 forward;
        Vec3 up;
    };
    // Both directions along each axis. The views straight up and down take Z as their up vector,
    // since Y would be parallel to forward and the cross product in AxisViewRotation would be
    // zero.
    static const Axis VIEWS[6] = {
        {{-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
        {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}},
    };
    const std::uint32_t index = FindOrAddRecord(refId);
    const float fov = AROUND_FOV_DEGREES * std::numbers::pi_v<float> / 180.0f;
    for (const Axis& view : VIEWS) {
        TestView(scene, testObjects, eye, AxisViewRotation(view.forward, view.up), fov, 1.0f, candidates,
                 provider, index);
    }

    kxCarNet* traffic = scene.game.carNets.traffic;
    if (refId == 0) {
        std::unordered_set<const kxCarNet::Node*> listed(trafficNodes.begin(), trafficNodes.end());
        // The loop appends to trafficNodes, so it walks a copy. This also limits it to the links
        // of the nodes listed so far, without following the links it adds.
        const std::vector<kxCarNet::Node*> seen = trafficNodes;
        for (const kxCarNet::Node* road : seen) {
            if (road == nullptr) {
                continue;
            }
            for (kxCarNet::Node* link : road->links) {
                if (link != nullptr && listed.insert(link).second) {
                    trafficNodes.push_back(link);
                }
            }
        }
        if (traffic != nullptr) {
            // A frozen copy keeps this to one step back along the links. If A is seen, A links to
            // B, C to B and D to C, then B came in above and C comes in here, but D does not, as C
            // is not in the copy.
            const std::unordered_set<const kxCarNet::Node*> before = listed;
            for (kxCarNet::Node& road : traffic->nodes) {
                if (listed.count(&road) != 0) {
                    continue;
                }
                const bool linked =
                    std::any_of(road.links.begin(), road.links.end(),
                                [&](const kxCarNet::Node* link) { return before.count(link) != 0; });
                if (linked) {
                    listed.insert(&road);
                    trafficNodes.push_back(&road);
                }
            }
        }
        // Rebuilt from the final traffic list, entry by entry: place i here belongs to place i
        // there. An empty entry keeps its place as null so that the two lists stay in step.
        nearestNodes.clear();
        for (const kxCarNet::Node* road : trafficNodes) {
            nearestNodes.push_back(road != nullptr ? FindNearestVisNode(scene, road->position, true)
                                                   : nullptr);
        }
    }

    LogPrintf("Node has %d visible objects for RefID %d",
              static_cast<std::uint32_t>(records[index].objects.size()), refId);
    LogPrintf("Node has %d visible vis nodes for RefID %d",
              static_cast<std::uint32_t>(records[index].visNodes.size()), refId);
    LogPrintf("Node has %d traffic nodes", static_cast<std::uint32_t>(trafficNodes.size()));

    // A water view ends here; the call below comes back to this method with the effect's id, which
    // is not 0.
    if (refId != 0) {
        return;
    }
    ForWaterViews(PassState(), *this, candidates,
                  [&](const std::vector<MessageHandler*>& reduced, kxWaterEffect& effect) {
                      ComputeAround(scene, testObjects, eye, reduced, effect, effect.id);
                  });
}

// Adds the source's records to those of the same RefID in the target, creating the ones it lacks.
// Entries the target already has are not doubled, and its traffic list stays as it is.
void VisNode::MergeFrom(const VisNode& source, VisNode& target) {
    for (const VisRecord& record : source.records) {
        VisRecord& into = target.GetOrAddRecord(record.RefID);
        for (MessageHandler* object : record.objects) {
            AppendOnce(into.objects, object);
        }
        for (VisNode* node : record.visNodes) {
            AppendOnce(into.visNodes, node);
        }
    }
}

// Computes the nodes from the scene's compute index on, in one blocking call. After a full run the
// index stands at the end, so another call computes only nodes added since, until ClearNodes sets
// it back to 0.
void ComputeVisibility(kxRacingScene& scene, bool testObjects) {
    if (!BeginOcclusionPass(scene)) {
        return;
    }
    HiResTimer timer;
    timer.Start();
    ComputeTotals totals;
    while (scene.computeIndex < scene.nodes.size()) {
        const std::uint32_t index = scene.computeIndex;
        // The progress picture is a frame with a scene and a present of its own, so the pass is
        // closed around it and opened again for the node.
        EndOcclusionPass();
        PresentProgress(index, static_cast<std::uint32_t>(scene.nodes.size()), totals);
        if (!BeginOcclusionPass(scene)) {
            // The pass is closed and the index still names the node not yet computed, so a later
            // call goes on from there.
            return;
        }
        LogPrintf("Computing node %d", index);
        VisNode& node = *scene.nodes[index];
        // An unusable node is not computed, but it is still counted and the index moves past it.
        if (node.usable != 0) {
            node.Compute(scene, testObjects, scene.StaticOccludees);
        }
        LogPrintf("Counting node %d", index);
        for (const VisRecord& record : node.records) {
            totals.entities += record.objects.size();
            totals.visNodes += record.visNodes.size();
        }
        totals.traffic += node.trafficNodes.size();
        totals.elapsed += timer.Elapsed();
        // Saves after nodes 0, 50, 100 and so on, so an interrupted run loses at most the nodes
        // since the last of these. The end of the run does not save by itself.
        if (index % AUTOSAVE_EVERY == 0) {
            LogPrintf("Saving visdata");
            WriteVisFile(scene, AUTOSAVE_FILE);
        }
        LogPrintf("Finished %d", index);
        // Moves on only after the node is computed and counted.
        scene.computeIndex = index + 1;
    }
    EndOcclusionPass();
    // Starts the frame timer afresh, so the long computation does not count as the length of one
    // frame.
    Engine.frameTimer.Start();
}
