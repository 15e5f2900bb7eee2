// The reflection cube: what "RealtimeReflectionTex" shows at each quality, and the face passes on the
// recording wrapper.

#include "world/render/Reflection.h"

#include "core/VarTree.h"
#include "world/WorldCar.h"
#include "world/render/Sky.h"
#include "world/tests/GameWorldFixture.h"

#include <gtest/gtest.h>

namespace {

// Drives the reflection object with hand-made render messages and checks two results: which
// texture pointer its shader variable holds afterwards, and which passes it sent through the scene
// in turn. The fixture builds the world with the quality already set, then adds a sky, whose cube
// is the static one, and a probe that records the render messages reaching the scene. A test sends
// one pass, compares the shown pointer with one of the two cubes, and reads the recorded passes
// and the device's call log.
const RegistryName probeName("kxTestRenderProbe");
const RegistryName reflectedCarName("kxTestReflectedCar");

// Notes the passes it is sent and the excluded entity of each.
class ReflectionTestRenderProbe : public EngineObject<ReflectionTestRenderProbe, MessageHandler, probeName> {
public:
    ReflectionTestRenderProbe() {
        HandlerTable<ReflectionTestRenderProbe>::Get().FillOnce([](auto& table) {
            // The table belongs to the class and is filled once, so the handler gets the receiving
            // object as self and cannot capture one.
            table.Add(kxRenderName.id,
                      [](ReflectionTestRenderProbe& self, void* p, std::uint32_t, std::uint32_t) {
                          const auto& context = *static_cast<RenderPassContext*>(p);
                          self.seen.push_back({context.camera, context.pass, context.excludedEntity});
                      });
        });
    }
    struct Seen {
        kxCamera* camera;
        std::int32_t pass;
        std::uint32_t excluded;
    };
    // In order of arrival. Nothing here clears it, so a test that sends several messages sees the
    // passes of all of them.
    std::vector<Seen> seen;
};

class ReflectedCar : public WorldCar, public EngineObject<ReflectedCar, MessageHandler, reflectedCarName> {
public:
    void RequestReset() override {}
    Vec3 CarPosition() const override { return {10.0f, 0.0f, 20.0f}; }
    float ReflectionHeight() const override { return 3.0f; }
};

class ReflectionTest : public GameWorldFixture {
protected:
    void SetUp() override {
        // Set before the world is built, so that the reflection finds an existing variable when it
        // starts to listen.
        ConsoleVariables.Set(u"ReflectionQuality", u"3");
        GameWorldFixture::SetUp();
        reflection = static_cast<kxReflection*>(game->scene->FindByClass(kxReflectionName.id));
        ASSERT_NE(reflection, nullptr);
        sky = std::make_unique<kxSky>(*world, 0.0f, u"Skies\\None");
        probe = new ReflectionTestRenderProbe();
        game->scene->Add(probe);
        // Cleared last, so that device calls made while building the world and the sky do not
        // count in the tests.
        log.clear();
    }
    void TearDown() override {
        // The sky was built on the world, so it goes before the base class takes the world down.
        // The console variables outlive the test and are set back to empty for the next one.
        sky.reset();
        ConsoleVariables.Set(u"ReflectionQuality", u"");
        ConsoleVariables.Set(u"RefFaceMin", u"");
        ConsoleVariables.Set(u"RefFaceMax", u"");
        GameWorldFixture::TearDown();
    }
    const void* Shown() { return world->shaderScope.FindVariable(reflection->reflectionTexId)->pointer; }
    void Send(std::int32_t pass, std::uint32_t technique = 0, kxCamera* view = nullptr) {
        RenderPassContext context = RenderPassContext::ForPass(view != nullptr ? view : &camera, pass);
        context.techniqueKey = technique;
        reflection->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    // Keeps only passes drawn with the reflection's own camera, which tells face passes from those
    // of other views.
    std::vector<std::int32_t> FacePasses() const {
        std::vector<std::int32_t> passes;
        for (const ReflectionTestRenderProbe::Seen& seen : probe->seen) {
            if (seen.camera == &reflection->camera) {
                passes.push_back(seen.pass);
            }
        }
        return passes;
    }

    kxReflection* reflection = nullptr;
    std::unique_ptr<kxSky> sky;
    ReflectionTestRenderProbe* probe = nullptr;
};

TEST_F(ReflectionTest, TheQualityListenerAndTheStaticCubeBelowQuality3) {
    EXPECT_EQ(reflection->reflectionQuality, 3); // told at once: the variable existed
    ConsoleVariables.Set(u"ReflectionQuality", u"2");
    EXPECT_EQ(reflection->reflectionQuality, 2);
    ConsoleVariables.Set(u"RefFSAA", u"4");
    EXPECT_EQ(reflection->reflectionFSAA, 4);
    ConsoleVariables.Set(u"RefFSAA", u"");
    // Below quality 3 the sky's cube is shown whatever the pass, and no face is drawn and no
    // target bound.
    for (std::int32_t pass : {0, 1, 5}) {
        Send(pass);
        EXPECT_EQ(Shown(), sky->reflection.get());
    }
    EXPECT_TRUE(FacePasses().empty());
    EXPECT_TRUE(Calls("SetRenderTarget(").empty());
}

TEST_F(ReflectionTest, AnEmptyFaceRangeDrawsNothingButShowsTheCube) {
    // The upper limit is not itself drawn: with 2 and 2 the range is empty, yet the variable still
    // gets the reflection's own cube.
    ConsoleVariables.Set(u"RefFaceMin", u"2");
    ConsoleVariables.Set(u"RefFaceMax", u"2");
    Send(0);
    EXPECT_EQ(Shown(), reflection->cube.get());
    EXPECT_TRUE(FacePasses().empty());
    EXPECT_TRUE(Calls("SetRenderTarget(").empty());
}

TEST_F(ReflectionTest, SixFacesEachDrawPasses1To20WithoutTheTrackedCar) {
    auto* car = new ReflectedCar();
    game->scene->Add(car);
    game->cameraTarget = car;
    // Far larger than the 100 expected of the cube camera below, so the main camera's range cannot
    // slip through unnoticed.
    camera.Far = 5000.0f;
    Send(0);
    EXPECT_EQ(Shown(), reflection->cube.get());
    std::vector<std::int32_t> expected;
    // Passes run from 1 to 20 within a face before the next face starts, which makes 6 * 20 = 120
    // entries.
    for (int face = 0; face < 6; ++face) {
        for (std::int32_t pass = 1; pass <= 20; ++pass) {
            expected.push_back(pass);
        }
    }
    EXPECT_EQ(FacePasses(), expected);
    for (const ReflectionTestRenderProbe::Seen& seen : probe->seen) {
        EXPECT_EQ(seen.excluded, car->id);
    }
    // Each face bound, then the back buffer again.
    EXPECT_EQ(Calls("SetRenderTarget(").size(), 12u);
    // Back to a single entry, so no face's target is left on the stack.
    ASSERT_EQ(video->renderTargetStack.size(), 1u);
    // The height comes from ReflectionHeight(), 3, and not from the y of CarPosition(), which is
    // 0; x is taken from the position.
    EXPECT_FLOAT_EQ(reflection->camera.Position.y, 3.0f);
    EXPECT_FLOAT_EQ(reflection->camera.Position.x, 10.0f);
    EXPECT_FLOAT_EQ(reflection->camera.Far, 100.0f);
    EXPECT_FLOAT_EQ(reflection->camera.Aspect, 1.0f);
}

TEST_F(ReflectionTest, OnlyPass0OfTheDefaultTechniqueRedrawsAndItsOwnCameraIsIgnored) {
    Send(1);
    // A non-zero technique key, like any pass but 0 here, publishes the cube without redrawing it.
    Send(0, 77);
    EXPECT_TRUE(FacePasses().empty());
    EXPECT_EQ(Shown(), reflection->cube.get());
    // Cleared by hand, so that the next check can tell a message that was ignored from one that
    // set the same cube again.
    world->shaderScope.SetPointer(reflection->reflectionTexId, nullptr);
    Send(0, 0, &reflection->camera);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_TRUE(FacePasses().empty());
    // With no sky even pass 0 of the main camera neither draws faces nor sets the pointer, which
    // stays null.
    sky.reset();
    Send(0);
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_TRUE(FacePasses().empty());
}

} // namespace
