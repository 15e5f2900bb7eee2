/*
 * Finds the vis node closest to a point and decides from precomputed records whether one vis node
 * sees another. GetOcclusionData hands out the last node on the scene's stack, and IsVisibleFrom
 * searches the record a viewing node keeps for the test's RefID. The constructors register their
 * type names through a shared flag each.
 */
#include "world/visibility/VisTest.h"

#include "core/objects/MessageHandler.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <atomic>

const RegistryName kxVisTestName("kxVisTest");
const RegistryName kxOcclusionDataName("kxOcclusionData");
const RegistryName kxVisRenderName("kxVisRender");

namespace {
std::atomic<bool> visTestRegistered{false};
std::atomic<bool> visRenderRegistered{false};
constexpr float VIS_TEST_NEAREST_START = 1e10f;
// Applied before squaring, so height counts sixteenfold in the sum: a node 10 units above the
// point scores 1600 and loses to one 30 units aside with 900.
constexpr float HEIGHT_WEIGHT = 4.0f;
} // namespace

kxVisTest::kxVisTest() {
    RegisterNameOnce(visTestRegistered, kxVisTestName);
}

VisNode* kxVisTest::GetOcclusionData(const kxVisTest& test) {
    if (test.occlusionScene == nullptr || test.occlusionScene->CurrentNodeStack.empty()) {
        return nullptr;
    }
    return test.occlusionScene->CurrentNodeStack.back();
}

bool kxVisTest::IsVisibleFrom(const kxVisTest& test, const VisNode* viewNode, const VisNode* entityNode) {
    // Tested first, so without a viewing node the answer is true even for an entity that has no
    // node.
    if (viewNode == nullptr) {
        return true;
    }
    if (entityNode == nullptr) {
        return false;
    }
    // A RefID without a record yields an empty list, hence not visible.
    const std::vector<VisNode*>& seen = viewNode->FindRecord(test.RefID).visNodes;
    return std::find(seen.begin(), seen.end(), entityNode) != seen.end();
}

kxVisRender::kxVisRender() {
    RegisterNameOnce(visRenderRegistered, kxVisRenderName);
}

VisNode* FindNearestVisNode(const std::vector<VisNode*>& nodes, const Vec3& point, bool usableOnly) {
    float best = VIS_TEST_NEAREST_START;
    VisNode* result = nullptr;
    for (VisNode* node : nodes) {
        if (usableOnly && node->usable == 0) {
            continue;
        }
        const float dx = node->position.x - point.x;
        const float dy = (node->position.y - point.y) * HEIGHT_WEIGHT;
        const float dz = node->position.z - point.z;
        const float s = dx * dx + dy * dy + dz * dz;
        if (s < best) {
            best = s;
            result = node;
        }
    }
    return result;
}

VisNode* FindNearestVisNode(const kxRacingScene& scene, const Vec3& point, bool usableOnly) {
    return FindNearestVisNode(scene.nodes, point, usableOnly);
}
