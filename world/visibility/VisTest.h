#pragma once
// The visibility question sent to an entity for one view (kxVisTest), the messages around it, and the
// search for the vis node nearest to a point. Main thread, inside the frame's render passes.

#include "core/Math.h"
#include "core/NameId.h"

#include <array>
#include <cstdint>
#include <vector>

class VisNode;
class kxCamera;
class kxRacingScene;

extern const RegistryName kxVisTestName;
// Handled by entities that take part in the visibility computation's occlusion.
extern const RegistryName kxOcclusionDataName;
// Sent by the visibility computation to entities that draw their whole path.
extern const RegistryName kxVisRenderName;

// {first, count}, as the world's view queries pass them.
using PassRange = std::array<std::int32_t, 2>;

struct kxVisTest {
    // Registers the message name on first use.
    kxVisTest();

    // The nearest vis node of the scene's current query, or null.
    static VisNode* GetOcclusionData(const kxVisTest& test);
    // True without a view node; else whether the view node's record for the payload's RefID lists
    // the entity's node.
    static bool IsVisibleFrom(const kxVisTest& test, const VisNode* viewNode, const VisNode* entityNode);

    kxCamera* camera = nullptr;
    PassRange passes = {0, 0};
    // Set to 0 before each entity is asked; the entity sets it when visible.
    std::uint8_t visible = 0;
    // Set to 1 before each entity is asked; cleared by an entity that something else draws.
    std::uint8_t render = 1;
    std::uint32_t cleared = 0;
    // Optional render data an entity may attach.
    std::uint32_t renderValue = 0;
    std::vector<std::uint32_t> renderList;
    kxRacingScene* occlusionScene = nullptr;
    std::uint32_t RefID = 0;
    // The marked query's mark; an entity may clear it.
    std::uint32_t mark = 0;
    std::uint32_t trailing = 0;
};

// kxVisRender's payload: the view camera and the two words the trace draws with.
struct kxVisRender {
    kxVisRender();

    kxCamera* camera = nullptr;
    std::uint32_t words[2] = {0, 0};
};

// The node of the list nearest to the point, the vertical difference counting four times; the earlier
// node on ties; null for an empty list. `usableOnly` skips nodes whose usable flag is 0.
VisNode* FindNearestVisNode(const std::vector<VisNode*>& nodes, const Vec3& point, bool usableOnly);
VisNode* FindNearestVisNode(const kxRacingScene& scene, const Vec3& point, bool usableOnly);
