// The road mesh: its ribbon, laying nodes with P and U from the camera, the joint of a child, the
// curve point limit, the chunks of 1000 units and the pass rule.

#include "world/objects/FastTrack.h"

#include "core/tests/LogCapture.h"
#include "core/tests/NullInput.h"
#include "render/RenderPassContext.h"
#include "world/tests/GameWorldFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::uint32_t KEY_U = 22;
constexpr std::uint32_t KEY_P = 25;

class PressedKeys : public NullInput {
public:
    bool KeyWentDown(std::uint32_t code) override {
        return std::find(down.begin(), down.end(), code) != down.end();
    }
    std::vector<std::uint32_t> down;
};

TEST(RoadMeshRibbon, SixtyFourVerticesAcrossAndThirtyOneQuadsAlong) {
    const std::vector<RoadVertex> vertices = RoadMesh::RibbonVertices();
    ASSERT_EQ(vertices.size(), 64u);
    EXPECT_EQ(vertices[0].position[0], -100.0f);
    EXPECT_EQ(vertices[1].position[0], 100.0f);
    EXPECT_EQ(vertices[1].uv0[0], 1.0f);
    EXPECT_EQ(vertices[62].uv0[1], 62.0f / 62.0f);
    EXPECT_EQ(vertices[63].uv1[1], 1.0f);
    EXPECT_EQ(vertices[5].normal[1], 1.0f);
    const std::vector<std::uint16_t> indices = RoadMesh::RibbonIndices();
    ASSERT_EQ(indices.size(), 186u);
    EXPECT_EQ(std::vector<std::uint16_t>(indices.begin(), indices.begin() + 6),
              (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(indices.back(), 62u);
}

TEST(RoadNodeCurve, ChunksOfAThousandUnitsEndAtTheCurvesEnd) {
    RoadNode node;
    node.controlPoints = {{0, 0, 0}, {2500, 0, 0}};
    std::vector<float> ends;
    float start = 0.0f;
    for (;;) {
        const RoadNode::LengthStep step = node.FindParamAtLength(start, 1000.0f);
        ends.push_back(step.end);
        start = step.end;
        if (!step.covered) {
            // The walk stops at the last step below 1, a few units short of the end.
            EXPECT_NEAR(step.length, 500.0f, 10.0f);
            break;
        }
    }
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_NEAR(ends[0], 0.4f, 0.002f);
    EXPECT_NEAR(ends[1], 0.8f, 0.002f);
    EXPECT_EQ(ends[2], 1.0f);
    // Shorter than a chunk: one step to the end.
    node.controlPoints = {{0, 0, 0}, {0, 0, 600}};
    const RoadNode::LengthStep one = node.FindParamAtLength(0.0f, 1000.0f);
    EXPECT_FALSE(one.covered);
    EXPECT_EQ(one.end, 1.0f);
    EXPECT_NEAR(one.length, 600.0f, 1.0f);
    const Vec3 tangent = node.GetEndTangent();
    EXPECT_FLOAT_EQ(tangent.z, 1.0f);
    EXPECT_FLOAT_EQ(RoadNode().GetEndTangent().z, 1.0f);
}

class FastTrackTest : public GameWorldFixture {
protected:
    void SetUp() override {
        GameWorldFixture::SetUp();
        folder.Write("kxBlendedTexLight.KXS", PLAIN_KXS);
        ResetRoadNodeList();
        savedInput = Engine.input;
        Engine.input = &keys;
        track = std::make_unique<kxFastTrack>(&world->shaderScope, *game);
        log.clear();
    }
    void TearDown() override {
        track.reset();
        ResetRoadNodeList();
        Engine.input = savedInput;
        GameWorldFixture::TearDown();
    }
    // The keys down for one input step, with the camera at `position`.
    void Press(std::vector<std::uint32_t> codes, Vec3 position = {}) {
        camera.Position = position;
        keys.down = std::move(codes);
        float dt = 0.016f;
        track->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
        keys.down.clear();
    }
    std::size_t DrawsInPass(std::int32_t pass) {
        log.clear();
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        track->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        return Draws().size();
    }
    float Variable(const char16_t* name) {
        const ShaderVariable* v = track->variables.FindVariable(ShaderVarSet::GetVariableId(name));
        float value = 0.0f;
        std::memcpy(&value, v->Value(), sizeof value);
        return value;
    }

    PressedKeys keys;
    InputSystem* savedInput = nullptr;
    std::unique_ptr<kxFastTrack> track;
};

TEST_F(FastTrackTest, PAndULayNodesFromTheCameraAndAChildContinuesItsParent) {
    const RoadNodeTree& tree = RoadNodeList();
    Press({KEY_U}, {5, 0, 5});
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_EQ(DrawsInPass(1), 0u);

    Press({KEY_P, KEY_U}, {0, 0, 0});
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(tree.current, tree.root);
    EXPECT_EQ(tree.root->controlPoints.size(), 1u);
    // One curve point draws nothing.
    EXPECT_EQ(DrawsInPass(1), 0u);
    Press({KEY_U}, {0, 0, 500});
    // 500 units: one chunk from 0 with scale 1, only in the shader's pass.
    EXPECT_EQ(DrawsInPass(1), 1u);
    EXPECT_EQ(Variable(u"BezierAdd"), 0.0f);
    EXPECT_EQ(Variable(u"BezierScale"), 1.0f);
    EXPECT_EQ(DrawsInPass(0), 0u);
    EXPECT_EQ(DrawsInPass(2), 0u);

    // The child's first point lies on the parent's end tangent between 1000 and 11000 beyond its end,
    // wherever the camera stands to the side.
    const struct {
        Vec3 camera;
        float beyond;
    } cases[] = {{{800, 0, 5000}, 4500.0f}, {{-3000, 50, 100}, 1000.0f}, {{10, 0, 90000}, 11000.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beyond);
        ResetRoadNodeList();
        Press({KEY_P, KEY_U}, {0, 0, 0});
        Press({KEY_U}, {0, 0, 500});
        Press({KEY_P, KEY_U}, c.camera);
        const RoadNode& child = *tree.current;
        ASSERT_EQ(child.controlPoints.size(), 1u);
        EXPECT_EQ(child.GetCurvePoints().front().z, 500.0f);
        EXPECT_NEAR(child.controlPoints[0].x, 0.0f, 1e-3f);
        EXPECT_NEAR(child.controlPoints[0].y, 0.0f, 1e-3f);
        EXPECT_NEAR(child.controlPoints[0].z - 500.0f, c.beyond, 0.01f);
        // The next point is the camera's own.
        Press({KEY_U}, c.camera);
        EXPECT_EQ(child.controlPoints[1].x, c.camera.x);
        EXPECT_EQ(tree.nodes.size(), 2u);
        EXPECT_EQ(tree.root->children, (std::vector<RoadNode*>{tree.nodes[1].get()}));
    }
}

TEST_F(FastTrackTest, ALongCurveDrawsInChunksAndItsChildrenAfter) {
    const RoadNodeTree& tree = RoadNodeList();
    Press({KEY_P, KEY_U}, {0, 0, 0});
    Press({KEY_U}, {0, 0, 2500});
    EXPECT_EQ(DrawsInPass(1), 3u);
    EXPECT_EQ(Variable(u"BezierScale") + Variable(u"BezierAdd"), 1.0f);
    // A child of 3 curve points after the parent's chunks (its 2000 units: two more).
    Press({KEY_P, KEY_U}, {0, 0, 4500});
    Press({KEY_U}, {0, 0, 4500});
    EXPECT_EQ(tree.current->GetCurvePoints().size(), 3u);
    EXPECT_EQ(DrawsInPass(1), 5u);
}

TEST_F(FastTrackTest, ASegmentTakesAtMostThirtyTwoCurvePointsAndAChildOfAShortParentTakesTheCamera) {
    const RoadNodeTree& tree = RoadNodeList();
    Press({KEY_P, KEY_U}, {0, 0, 0});
    // A parent of one curve point has no end tangent: the child's first point is the camera's.
    Press({KEY_P, KEY_U}, {300, 0, 7});
    EXPECT_EQ(tree.current->controlPoints[0].x, 300.0f);
    LogCapture capture;
    for (int i = 0; i < 40; ++i) {
        Press({KEY_U}, {static_cast<float>(i), 0, 100.0f * static_cast<float>(i)});
    }
    EXPECT_EQ(tree.current->GetCurvePoints().size(), 32u);
    EXPECT_TRUE(capture.Contains("a road segment takes at most 32 curve points"));
    // The root has one curve point: neither it nor its child draws.
    EXPECT_EQ(DrawsInPass(1), 0u);
}

} // namespace
