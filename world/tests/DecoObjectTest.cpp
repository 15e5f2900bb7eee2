/*
 * Drives a kxDecoObject along small node networks by messages and checks its state after them.
 * Make builds the network, gives the object a model and a route and sends the scene-add message;
 * Tick sends one update step, and the other tests send their own messages. The object points at
 * the fixture's network, and each Make rebuilds that network and replaces the object, so a
 * reference from an earlier call is dead.
 */
#include "world/objects/DecoObject.h"

#include "core/UpdatePayload.h"
#include "core/tests/LogCapture.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// A model of a unit box that notes the passes it is drawn in.
class BoxModel : public ModelInstance {
public:
    BoxModel() { halfExtents = {1, 1, 1}; }
    void Draw(const Matrix44&, std::uint32_t pass, std::uint32_t) override { drawn.push_back(pass); }
    void DrawPass(const Matrix44&, std::uint32_t, std::uint32_t, ShaderInstance*) override {}
    std::uint32_t GetPassMask(std::uint32_t) override { return 1u << 3; }
    std::vector<std::uint32_t> drawn;
};

struct NetNode {
    Vec3 position;
    float value;
    std::vector<std::size_t> links;
};

class DecoObjectTest : public ::testing::Test {
protected:
    kxDecoObject& Make(const std::vector<NetNode>& nodes, std::vector<std::uint32_t> route = {0, 1}) {
        net.nodes.clear();
        // All nodes must exist before the links are set, as a link is a node's address and may
        // point forward.
        net.nodes.resize(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            net.nodes[i].position = nodes[i].position;
            net.nodes[i].speed = nodes[i].value;
            for (std::size_t link : nodes[i].links) {
                net.nodes[i].links.push_back(&net.nodes[link]);
            }
        }
        deco = std::make_unique<kxDecoObject>(game, u"Models\\Boat.KXM");
        deco->model = std::make_unique<BoxModel>();
        deco->network = &net;
        deco->route = std::move(route);
        // Sent last, after the network and route are set: a target is expected as soon as Make
        // returns.
        deco->HandleMessage(kxSceneAddName.id, nullptr, 0, 0);
        return *deco;
    }
    static void Tick(kxDecoObject& d, float dt) {
        kxUpdatePayload payload;
        payload.dt = dt;
        d.HandleMessage(kxUpdateName.id, &payload, sizeof payload, 0);
    }
    static Vec3 Forward(const kxDecoObject& d) {
        const Matrix44 m = QuatToMatrix44(d.rotation);
        return {m.At(2, 0), m.At(2, 1), m.At(2, 2)};
    }

    FakeWorldGame game;
    ConnectionNet net;
    std::unique_ptr<kxDecoObject> deco;
};

// One step of 0.1 takes the speed from 0 to 2.5 on its way to node 1's 10. The position does not
// change until the second step.
TEST_F(DecoObjectTest, SpeedMovesTowardsTheTargetsValue) {
    kxDecoObject& d = Make({{{0, 0, 0}, 0, {1}}, {{0, 0, 100}, 10, {0}}});
    EXPECT_EQ(d.target, &net.nodes[1]);
    EXPECT_EQ(d.speed, 0.0f);
    Tick(d, 0.1f);
    EXPECT_FLOAT_EQ(d.speed, 2.5f);
    EXPECT_EQ(d.position.z, 0.0f);
    Tick(d, 0.1f);
    EXPECT_GT(d.position.z, 0.0f);
}

TEST_F(DecoObjectTest, ALongStepFacesTheTargetAtOnce) {
    kxDecoObject& d = Make({{{0, 0, 0}, 0, {1}}, {{100, 0, 0}, 10, {0}}});
    d.rotation = {0, 0, 0, 1};
    Tick(d, 2.0f);
    const Vec3 f = Forward(d);
    // Either sign passes: the test fixes the axis, not the direction along it.
    EXPECT_NEAR(std::fabs(f.x), 1.0f, 1e-5f);
    EXPECT_NEAR(f.z, 0.0f, 1e-5f);
}

TEST_F(DecoObjectTest, ArrivingWithoutAFreeLinkStartsOver) {
    struct Case {
        std::vector<std::size_t> linksOfTarget;
        bool startsOver;
    };
    const Case cases[] = {{{}, true}, {{0}, false}};
    for (const Case& c : cases) {
        kxDecoObject& d = Make({{{0, 0, 0}, 0, {1}}, {{0, 0, 1}, 10, c.linksOfTarget}});
        // The object stands 0.1 short of node 1, near enough to arrive in one step. Without a link
        // it goes back to z 0 and aims for node 1 again; with one to node 0 it takes that target
        // and stays at 0.9.
        d.position = {0, 0, 0.9f};
        Tick(d, 0.1f);
        EXPECT_EQ(d.target, c.startsOver ? &net.nodes[1] : &net.nodes[0]);
        EXPECT_EQ(d.position.z, c.startsOver ? 0.0f : 0.9f);
    }
}

TEST_F(DecoObjectTest, ThePathTraceEndsOnReturnOrAtItsBound) {
    kxCamera camera;
    camera.Update();
    struct Case {
        std::vector<std::size_t> linksOfLast;
        bool bounded;
    };
    // 0 -> 1 -> 2 -> 3, then back to 1 or round 2 and 3 for good.
    const Case cases[] = {{{1}, false}, {{2}, true}};
    // The target is node 1. The first network leads back to it, but the second circles through 2
    // and 3 and never does, so only the bound of 40 steps ends the trace. Neither trace may change
    // the target or position.
    for (const Case& c : cases) {
        LogCapture log;
        kxDecoObject& d = Make({{{0, 0, 0}, 10, {1}},
                                {{0, 0, 10}, 10, {2}},
                                {{10, 0, 10}, 10, {3}},
                                {{10, 0, 0}, 10, c.linksOfLast}});
        kxVisRender render;
        render.camera = &camera;
        d.HandleMessage(kxVisRenderName.id, &render, sizeof render, 0);
        EXPECT_EQ(log.Contains("path trace stopped after 40 steps"), c.bounded);
        EXPECT_EQ(DecoFastTurn, 0);
        EXPECT_EQ(d.target, &net.nodes[1]);
        EXPECT_EQ(d.position.z, 0.0f);
    }
}

TEST_F(DecoObjectTest, VisibleInTheFrustumAndDrawnInItsPasses) {
    kxDecoObject& d = Make({{{0, 0, -50}, 0, {1}}, {{0, 0, -100}, 10, {0}}});
    kxCamera camera;
    camera.Update();
    kxVisTest test;
    test.camera = &camera;
    d.HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 1);
    d.position = {0, 0, 50};
    // The struct still holds 1 from the first test, so the object must write the 0 itself.
    d.HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 0);

    RenderPassContext head;
    // The model's mask has only bit 3 set. Pass 40 has no bit in a 32-bit mask, and a plain shift
    // by 40 would be undefined.
    for (std::int32_t pass : {3, 4, 40}) {
        head.pass = pass;
        d.HandleMessage(kxRenderName.id, &head, sizeof head, 0);
    }
    EXPECT_EQ(static_cast<BoxModel*>(d.model.get())->drawn, (std::vector<std::uint32_t>{3}));
}

} // namespace
