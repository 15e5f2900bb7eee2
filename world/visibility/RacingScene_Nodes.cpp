// The racing scene's vis commands and the placing, splitting and merging of its vis nodes.

#include "core/Application.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/VarTree.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/PathRules.h"
#include "render/Camera.h"
#include "world/MarkerSearch.h"
#include "world/ViewRay.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/roads/CarNet.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisCompute.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float DEFAULT_ROAD_RADIUS = 50.0f;
constexpr float DEFAULT_GRID_SPACING = 250.0f;
constexpr float DEFAULT_SPLIT_RADIUS = 50.0f;
constexpr float DEFAULT_MERGE_RADIUS = 50.0f;
constexpr float MERGE_RADIUS_FACTOR = 2.1f;
constexpr float MERGE_DISTANCE_FACTOR = 2.1f;
constexpr float DEFAULT_VIS_HEIGHT = 10.0f;
constexpr float CEILING_SPAN = 50.0f;
constexpr float MARKER_LIFT = 10.0f;
constexpr float MARKER_RADIUS_DIVISOR = 50.0f;
constexpr float NEIGHBOUR_RAY = 100.0f;
constexpr float GROUND_RAY = 100.0f;
constexpr float GRID_RAY = 1e8f;
constexpr float GRID_LIFT = 10.0f;
constexpr int SPLIT_RAYS = 10;
constexpr float WALL_OFFSET = 4.0f;
const Vec3 UP = {0.0f, 1.0f, 0.0f};
const Vec3 DOWN = {0.0f, -1.0f, 0.0f};
const char16_t* const DEFAULT_VIS_FILE = u"Maps\\World.KXV";

// The argument as a number; 0, missing or unreadable gives the default.
float NumberOr(const WString& arguments, float fallback) {
    // GenerateGrid divides by this value, so a spacing of 0 must not get through: GRIDVIS 0 runs
    // with 250.
    const float value = ToFloat(arguments);
    return value != 0.0f ? value : fallback;
}

// Empty text counts as blank too, because all_of holds for an empty range. VISENABLE and VISSAVE
// rely on this to recognise a call without an argument.
bool IsBlank(const WString& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

// A name with a ".." component would leave the write folder.
float SquaredDistance(const Vec3& a, const Vec3& b) {
    // The root is left out, so callers compare the result with a squared distance.
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

} // namespace

void kxRacingScene::RegisterCommands() {
    // The filled command list marks an earlier registration, so a second call adds no command
    // twice.
    if (!Application.debugMode || !visCommands.empty()) {
        return;
    }
    // The scene owns the command objects and the map gets plain pointers to them. The functions
    // also capture this, so a command must leave the map before the scene goes away.
    const auto add = [this](const char16_t* name, FunctionCommand::Function function) {
        visCommands.push_back(std::make_unique<FunctionCommand>(name, std::move(function)));
    };
    add(u"VISENABLE", [this](const WString& arguments) {
        if (IsBlank(arguments)) {
            visEnabled = visEnabled != 0 ? 0 : 1;
        } else {
            // Any non-zero number is stored as 1: VISENABLE 5 and VISENABLE 1 have the same
            // effect.
            visEnabled = ToInt(arguments) != 0 ? 1 : 0;
        }
    });
    add(u"TRAFFICVIS",
        [this](const WString& arguments) { GenerateRoadNodes(NumberOr(arguments, DEFAULT_ROAD_RADIUS)); });
    add(u"GRIDVIS",
        [this](const WString& arguments) { GenerateGrid(NumberOr(arguments, DEFAULT_GRID_SPACING)); });
    add(u"CAMVIS", [this](const WString&) { AddCameraNode(); });
    add(u"VISSPLIT",
        [this](const WString& arguments) { SplitNodes(NumberOr(arguments, DEFAULT_SPLIT_RADIUS)); });
    add(u"VISCOMPILE", [this](const WString&) { ComputeVisibility(*this, true); });
    // With false only the mesh queries for objects are left out. Vis nodes, road nodes and
    // entities that handle kxVisRender are still tested.
    add(u"NODEVISCOMPILE", [this](const WString&) { ComputeVisibility(*this, false); });
    add(u"VISMERGE", [this](const WString& arguments) {
        // MergeNodes multiplies by a factor of its own. Without an argument the minimum radius is
        // 2.1 * 50 = 105, and nodes of no larger radius merge when closer than 2.1 * 105 = 220.5.
        MergeNodes(MERGE_RADIUS_FACTOR * NumberOr(arguments, DEFAULT_MERGE_RADIUS));
    });
    add(u"VISSAVE", [this](const WString& arguments) {
        const WString name = IsBlank(arguments) ? WString(DEFAULT_VIS_FILE) : TrimRight(TrimLeft(arguments));
        // The check runs on the trimmed name, the same text that is passed on for writing.
        if (LeavesItsFolder(name)) {
            LogError("VISSAVE: %s leaves the write folder; nothing written", name);
            return;
        }
        WriteVisFile(*this, name);
    });
    add(u"SHOWVISNODES", [this](const WString&) { showNodes = showNodes != 0 ? 0 : 1; });
    add(u"VISCLEAR", [this](const WString&) { ClearNodes(); });
    commandMap = &game.CommandMap();
    for (const std::unique_ptr<FunctionCommand>& command : visCommands) {
        commandMap->AddCommand(command.get());
    }
}

bool kxRacingScene::CastRay(const Vec3& from, const Vec3& direction, float length, Vec3* outPoint,
                            Vec3* outNormal, float* outDistance) {
    kxViewRay& ray = game.ViewRay();
    // The ray object belongs to the game and is shared, so filters set for an earlier cast are
    // cleared before this one.
    ray.ignoredGeom = nullptr;
    ray.targetGeom = nullptr;
    ray.Set(from, direction);
    if (!ray.Cast(length)) {
        return false;
    }
    // On a miss the outputs keep their old values. Callers must use the return value and supply an
    // end point themselves.
    if (outPoint != nullptr) {
        *outPoint = ray.hitPoint;
    }
    if (outNormal != nullptr) {
        *outNormal = ray.hitNormal;
    }
    if (outDistance != nullptr) {
        *outDistance = ray.nearestDistance;
    }
    return true;
}

bool kxRacingScene::AddVisNode(float x, float y, float z, float radius, bool needGround, bool usable) {
    const Vec3 point = {x, y, z};
    if (VisNode* nearest = FindNearestVisNode(*this, point, false)) {
        // The new node's radius decides, not that of the nearest one, and the limit itself is
        // refused. A radius of 0 therefore refuses only a point at the very same position.
        if (SquaredDistance(nearest->position, point) <= radius * radius) {
            if (usable && nearest->usable == 0) {
                Vec3 towards = Vec3Sub(nearest->position, point);
                Vec3Normalize(towards);
                if (!CastRay(point, towards, NEIGHBOUR_RAY)) {
                    nearest->usable = 1;
                }
            }
            return false;
        }
    }
    // The ground is tested after the neighbour check, so a point without ground can still make a
    // nearby node usable.
    if (needGround && !CastRay(point, DOWN, GROUND_RAY)) {
        return false;
    }
    // The list holds the owning pointer. The node has no valid index until the caller runs
    // NumberNodes.
    auto* node = new VisNode();
    node->position = point;
    node->radius = radius;
    node->usable = usable ? 1 : 0;
    nodes.push_back(node);
    return true;
}

void kxRacingScene::GenerateRoadNodes(float radius) {
    ClearNodes();
    const float height = ConsoleVariables.Get(u"VisHeight").GetFloat(DEFAULT_VIS_HEIGHT);
    const float span = height + CEILING_SPAN;
    // Halfway between the start and the ceiling above it (or the ray's end).
    const auto addBelowCeiling = [&](const Vec3& start, float nodeRadius, bool usable) {
        Vec3 end;
        if (!CastRay(start, UP, span, &end)) {
            end = Vec3Add(start, Vec3Scale(UP, span));
        }
        const Vec3 middle = Vec3Scale(Vec3Add(start, end), 0.5f);
        AddVisNode(middle.x, middle.y, middle.z, nodeRadius, false, usable);
    };
    // The race net goes first, so a traffic node that falls within the radius of a node already
    // placed adds none. If it is active it can still make that node usable.
    for (kxCarNet* net : {game.carNets.race, game.carNets.traffic}) {
        if (net == nullptr) {
            continue;
        }
        for (const kxCarNet::Node& road : net->nodes) {
            addBelowCeiling(Vec3Add(road.position, Vec3Scale(UP, height)), radius, road.active);
        }
    }
    LogPrintf("Generated %d nodes", static_cast<std::uint32_t>(nodes.size()));
    if (const WorldBase* world = game.currentWorld) {
        MarkerMatch marker;
        // FindMarker returns the place to go on from, or a negative number when no marker is left.
        for (std::int32_t next = 0; (next = FindMarker(*world, u"VIS", next, marker)) >= 0;) {
            // The small radius lets a marker stand close to road nodes: 50 / 50 = 1, so only a
            // node within 1 unit blocks it.
            addBelowCeiling(Vec3Add(marker.first, Vec3Scale(UP, MARKER_LIFT)), radius / MARKER_RADIUS_DIVISOR,
                            true);
        }
    }
    LogPrintf("Generated %d nodes", static_cast<std::uint32_t>(nodes.size()));
    NumberNodes();
    // The split range covers the whole list, so the next VISSPLIT starts from every node placed
    // here.
    splitBegin = 0;
    splitEnd = static_cast<std::uint32_t>(nodes.size());
}

// Existing nodes stay, unlike in GenerateRoadNodes. The first three numbers of the world box are
// its centre, the next three its half extents. Without a world no node is added.
void kxRacingScene::GenerateGrid(float spacing) {
    if (const WorldBase* world = game.currentWorld) {
        const Vec3 centre = {world->worldBox[0], world->worldBox[1], world->worldBox[2]};
        const Vec3 half = {world->worldBox[3], world->worldBox[4], world->worldBox[5]};
        const float nx = half.x / spacing;
        const float nz = half.z / spacing;
        // The steps run from the near edge and stop before the far one. A half extent of 1000 with
        // a spacing of 250 gives i from -4 to 3, so eight columns from 1000 below the centre to
        // 750 above it.
        for (float i = -nx; i < nx; i += 1.0f) {
            for (float j = -nz; j < nz; j += 1.0f) {
                // The ray starts at the top of the box and takes its first hit, so under a roof
                // the node stands on the roof.
                const Vec3 from = {centre.x + i * spacing, centre.y + half.y, centre.z + j * spacing};
                Vec3 hit;
                if (CastRay(from, DOWN, GRID_RAY, &hit)) {
                    AddVisNode(hit.x, hit.y + GRID_LIFT, hit.z, 0.0f, false, true);
                }
            }
        }
    }
    LogPrintf("Generated %d nodes", static_cast<std::uint32_t>(nodes.size()));
    NumberNodes();
    splitBegin = 0;
    splitEnd = static_cast<std::uint32_t>(nodes.size());
}

void kxRacingScene::AddCameraNode() {
    kxCamera* camera = game.MainCamera();
    if (camera == nullptr) {
        LogPrintf("CAMVIS: the game has no camera");
        return;
    }
    AddVisNode(camera->Position.x, camera->Position.y, camera->Position.z, 0.0f, false, true);
    NumberNodes();
    // The pass opens only when there is a drawn world. If it does not open, the node stays in the
    // list without a computed view.
    if (BeginOcclusionPass(*this)) {
        nodes.back()->Compute(*this, true, StaticOccludees);
        EndOcclusionPass();
    }
    splitBegin = 0;
    splitEnd = 1;
}

void kxRacingScene::SplitNodes(float radius) {
    const std::size_t before = nodes.size();
    const std::uint32_t oldEnd = splitEnd;
    // By index: the list grows while it is split.
    for (std::size_t i = splitBegin; i < oldEnd && i < before; ++i) {
        if (nodes[i]->usable != 0) {
            SplitNode(*nodes[i], radius);
        }
    }
    const std::size_t added = nodes.size() - before;
    // The next split works on the nodes added now, so repeated calls grow outwards from the newest
    // ones.
    splitBegin = oldEnd;
    splitEnd = static_cast<std::uint32_t>(nodes.size());
    NumberNodes();
    LogPrintf("Splitted %d nodes ", static_cast<std::uint32_t>(added));
    LogPrintf("Total: %d nodes", static_cast<std::uint32_t>(nodes.size()));
}

void kxRacingScene::SplitNode(VisNode& node, float radius) {
    const Vec3 origin = node.position;
    const bool usable = node.usable != 0;
    const float length = 2.0f * radius;
    for (int k = 0; k < SPLIT_RAYS; ++k) {
        // Ten level directions 36 degrees apart, the first along +Z. With a radius of 50 free rays
        // end 100 away and neighbouring ends lie about 62 apart, so they do not refuse each other.
        const float angle = static_cast<float>(k) * 2.0f * std::numbers::pi_v<float> / SPLIT_RAYS;
        const Vec3 direction = {std::sin(angle), 0.0f, std::cos(angle)};
        Vec3 normal;
        float distance = 0.0f;
        Vec3 point;
        if (CastRay(origin, direction, length, nullptr, &normal, &distance)) {
            // The offset along the normal keeps the node out of the wall. A wall squarely ahead at
            // 30 gives a point at 26, which AddVisNode refuses for a radius of 50 because the
            // split node is too near.
            point = Vec3Add(Vec3Add(origin, Vec3Scale(direction, distance)), Vec3Scale(normal, WALL_OFFSET));
        } else {
            point = Vec3Add(origin, Vec3Scale(direction, length));
        }
        AddVisNode(point.x, point.y, point.z, radius, true, usable);
    }
}

void kxRacingScene::MergeNodes(float minimumRadius) {
    // Copies by value keep the result independent of the list order. Merging from the live nodes
    // would pass a view on from neighbour to neighbour, beyond the reach.
    std::vector<VisNode> snapshot;
    snapshot.reserve(nodes.size());
    for (const VisNode* node : nodes) {
        snapshot.push_back(*node);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            if (i == j) {
                continue;
            }
            const float r = std::max({nodes[i]->radius, snapshot[j].radius, minimumRadius});
            const float reach = MERGE_DISTANCE_FACTOR * r;
            if (SquaredDistance(nodes[i]->position, snapshot[j].position) < reach * reach) {
                VisNode::MergeFrom(snapshot[j], *nodes[i]);
            }
        }
    }
    // The timer starts afresh so that the time spent merging does not count towards the next
    // frame.
    Engine.frameTimer.Start();
}
