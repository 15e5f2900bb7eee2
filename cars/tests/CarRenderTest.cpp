// Drawing the demo car on the null device through the recording wrapper: the damaged model from
// exactly three quarters of the hit points, the node kinds, an excluded pass, the debugging draws, the
// decal pass with and without deferred lighting, decals without variations and choice words past the
// control block.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarSceneFixture.h"
#include "cars/tests/EngineFolders.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/VarTree.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "platform/win32/CodePage.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/physics/PhysicsBody.h"
#include "world/render/RenderUtils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Sends the car a render message for one pass and counts the indexed draw calls the null device
// logged, so that a change of hit points, console variables, client state or decals shows up as a
// change in that count. The car holds a pointer to the fixture's own definition, and the tests
// edit its decals between draws to steer the next one. Shader variables and the chosen model keep
// their values after a draw, which lets the tests look at them afterwards. The last test works
// without the fixture: it draws the car through a GL device and reads pixels back.
class CarRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        video = MakeNullDevice(&log);
        scope = std::make_unique<EngineVideoScope>(video.get());
        LoadCarDefinitions();
        const std::int32_t index = FindCarIndexByName(u"Demo", false);
        ASSERT_GE(index, 0);
        // A copy, so that a test can change the decals without touching the shared list. The car
        // gets its address below and sees such changes at the next draw.
        definition = *CarDefinitions().data[index];
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        const ControlBlock block;
        car = std::make_unique<kxCar>(game, &definition, &block);
        // The car is never spawned, so it gets its id by hand. A value other than 0 keeps it apart
        // from the excluded id 0 that Draws passes by default.
        car->id = 40;
        camera.Update();
    }
    void TearDown() override {
        // ConsoleVariables outlives the fixture, so each variable set by these tests is put back
        // here. A test that sets another one has to add its name, or the setting leaks into the
        // next test.
        for (const char16_t* name : {u"CarDecals", u"DoubleRender", u"ShowLatency", u"LightingQuality"}) {
            ConsoleVariables.Set(name, u"");
        }
        // The car points to the game and goes before it. The device goes last, after the
        // definitions and buffer pools are released and the scope that made it the engine's has
        // ended.
        car.reset();
        context.client.reset();
        context.game.reset();
        ReleaseCarDefinitions();
        video->ReleaseBufferPools(true);
        scope.reset();
        video.reset();
    }

    // The indexed draws of one kxRender of that pass.
    std::size_t Draws(std::int32_t pass, std::uint32_t excluded = 0) {
        // Without this the calls of earlier draws would be counted again.
        log.clear();
        // This local hides the fixture's game context of the same name.
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        context.excludedEntity = excluded;
        car->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        return CallsStartingWith(log, "DrawIndexedPrimitive(").size();
    }
    // Counted afresh from the definition on each call, so the result follows a test's edits to the
    // decals.
    std::size_t Projectors() const {
        std::size_t count = 0;
        for (const CarDecal& decal : definition.Decals) {
            count += decal.Projectors.size();
        }
        return count;
    }

    DemoContent content;
    EngineFolders folders;
    // Declared before the device, which writes to it through the address given in SetUp, so the
    // log is destroyed after it.
    d3d9::CallLog log;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> scope;
    CarDefinition definition;
    kxGameContext context;
    GameMLP* game = nullptr;
    std::unique_ptr<kxCar> car;
    kxCamera camera;
};

TEST_F(CarRenderTest, TheDamagedModelIsDrawnFromExactlyThreeQuartersOfTheHitPoints) {
    ASSERT_GE(car->chassisModels.size(), 2u);
    car->maxHitpoints = 400.0f;
    const struct {
        float hitpoints;
        std::size_t model;
    } cases[] = {{400.0f, 0}, {300.0f, 1}, {120.0f, 1}, {300.5f, 0}, {0.0f, 1}};
    for (const auto& c : cases) {
        car->hitpoints = c.hitpoints;
        // The draw has to come before the checks, since it is what picks the model for the new hit
        // points.
        EXPECT_GT(Draws(1), 0u) << c.hitpoints;
        EXPECT_EQ(car->model, car->chassisModels[c.model].get()) << c.hitpoints;
        EXPECT_EQ(car->model->nodeKindsSet, 1);
    }
}

TEST_F(CarRenderTest, NodeKindsComeFromTheNamesOncePerModel) {
    Model& chassis = *car->chassisModels[0];
    Draws(1);
    ModelNode* door = chassis.FindNode(u"DAMAGE_DOOR_L");
    ModelNode* hood = chassis.FindNode(u"DAMAGE_HOOD");
    ASSERT_NE(door, nullptr);
    ASSERT_NE(hood, nullptr);
    EXPECT_EQ(door->kind, kxCar::NODE_DOOR);
    EXPECT_EQ(hood->kind, kxCar::NODE_DAMAGE_PART);
    for (std::uint32_t w = 1; w <= 4; ++w) {
        ModelNode* wheel = chassis.FindNode(Format("WHEEL_%d", static_cast<std::int32_t>(w)));
        ASSERT_NE(wheel, nullptr);
        EXPECT_EQ(wheel->kind, w);
    }

    ASSERT_GE(chassis.nodes.count, 5u);
    const struct {
        const char16_t* name;
        // Case is ignored and a wheel's kind is the first digit after the underscore, so
        // "WHEEL_10" gives 1 and "wheel_4b" gives 4. A damage name is a door only if "DOOR"
        // follows, otherwise a plain part, and other names give 0.
        std::uint32_t kind;
    } cases[] = {
        {u"WHEEL_10", 1}, {u"damage_door_l", 5}, {u"Damage_Mirror", 6}, {u"wheel_4b", 4}, {u"BODY", 0}};
    // The draw above has set this flag, and SetNodeKinds would leave the model alone while it
    // stands.
    chassis.nodeKindsSet = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        chassis.nodes.data[i].name = cases[i].name;
    }
    kxCar::SetNodeKinds(chassis);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(chassis.nodes.data[i].kind, cases[i].kind) << win32::ToUtf8(cases[i].name);
    }
    // Set once: later names change nothing.
    chassis.nodes.data[0].name = u"DAMAGE_DOOR";
    kxCar::SetNodeKinds(chassis);
    EXPECT_EQ(chassis.nodes.data[0].kind, 1u);
}

TEST_F(CarRenderTest, AnExcludedPassDrawsNothingAndTheSwitchesDrawTheBodyAgain) {
    ConsoleVariables.Set(u"CarDecals", u"1");
    const std::size_t once = Draws(1);
    ASSERT_GT(once, 0u);
    EXPECT_EQ(Draws(1, car->id), 0u);
    EXPECT_EQ(Draws(game->decalPass, car->id), 0u);
    // An excluded draw leaves before it changes the device's pass, so the 1 of the first draw
    // still stands after the decal pass was asked for.
    EXPECT_EQ(video->CurrentPass, 1);

    ConsoleVariables.Set(u"DoubleRender", u"1");
    EXPECT_EQ(Draws(1), 2 * once);
    ConsoleVariables.Set(u"DoubleRender", u"0");

    // "ShowLatency" draws the last network state on a pure client only.
    ConsoleVariables.Set(u"ShowLatency", u"1");
    car->lastCarData.position = {0.0f, 0.0f, 50.0f};
    car->lastCarData.rotation[3] = 127;
    // There is no client link yet, so the switch alone adds nothing.
    EXPECT_EQ(Draws(1), once);
    context.client = std::make_unique<NullClientLink>();
    EXPECT_EQ(Draws(1), 2 * once);
    // A state that decodes to nothing is not drawn.
    car->lastCarData.rotation[3] = 0;
    EXPECT_EQ(Draws(1), once);
}

TEST_F(CarRenderTest, DecalsAreProjectedInTheDecalPassOnly) {
    ASSERT_GT(Projectors(), 0u);
    ASSERT_NE(CurrentRenderUtils, nullptr);
    // The body has nothing to draw in the decal pass: what is drawn there is the decals.
    EXPECT_EQ(Draws(game->decalPass), 0u);
    ConsoleVariables.Set(u"CarDecals", u"1");
    EXPECT_EQ(Draws(1), Draws(1));
    ConsoleVariables.Set(u"LightingQuality", u"1");
    // Deferred: one projector volume each.
    EXPECT_EQ(Draws(game->decalPass), Projectors());
    const CarDecalVariation& variation = definition.Decals[0].Variations[0];
    EXPECT_EQ(variation.Shader->parent, game->RenderVariables());
    // The car writes decal values into the game's shared variable set, where they stay after the
    // pass and can be read here.
    ShaderVariable* texture = game->RenderVariables()->FindVariable(car->decalTextureVar);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Value(), variation.Texture.get());
    ShaderVariable* decalMatrix = game->RenderVariables()->FindVariable(car->decalMatrixVar);
    ASSERT_NE(decalMatrix, nullptr);
    EXPECT_NE(decalMatrix->Value(), nullptr);

    // Compatible: the body drawn again per projector with the decal shader.
    ConsoleVariables.Set(u"LightingQuality", u"0");
    const std::size_t overdraws = Draws(game->decalPass);
    EXPECT_GT(overdraws, 0u);
    // Each projector repeats the same body draws, so the total is a multiple: a body of 3 draws
    // with 2 projectors would give 6.
    EXPECT_EQ(overdraws % Projectors(), 0u);
    ConsoleVariables.Set(u"CarDecals", u"0");
    EXPECT_EQ(Draws(game->decalPass), 0u);
}

TEST_F(CarRenderTest, ADecalWithoutVariationsIsSkippedAndAChoicePastTheBlockTakesTheFirst) {
    ConsoleVariables.Set(u"CarDecals", u"1");
    ConsoleVariables.Set(u"LightingQuality", u"1");
    ASSERT_FALSE(definition.Decals.empty());
    CarDecal decal = definition.Decals[0];
    std::shared_ptr<VideoResource> other(video->LoadTexture(u"CarShadow.KXT"));
    decal.Variations.push_back({1, other, decal.Variations[0].Shader});
    // Decal 60 reads past the block's 107 words.
    definition.Decals.assign(61, decal);
    // An empty decal in the middle shows that the loop goes on past it: 61 decals less this one
    // leave 60 to draw.
    definition.Decals[30].Variations.clear();
    const std::uint32_t one = 1;
    // Decal i reads its choice from word 47 + i. Filling words 47 to 106 with 1 makes decals 0 to
    // 59 take the second variation, while decal 60 would need word 107, one past the end.
    for (std::size_t word = 47; word < sizeof(ControlBlock) / 4; ++word) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&car->control) + 4 * word, &one, 4);
    }
    EXPECT_EQ(Draws(game->decalPass), 60 * decal.Projectors.size());
    ShaderVariable* texture = game->RenderVariables()->FindVariable(car->decalTextureVar);
    ASSERT_NE(texture, nullptr);
    // The variable holds the texture of the last decal drawn, here decal 60, which fell back to
    // the first variation.
    EXPECT_EQ(texture->Value(), decal.Variations[0].Texture.get());
    // Now decal 59 is the last. It reads word 106, still inside the block, so its choice of 1
    // counts.
    definition.Decals.resize(60);
    Draws(game->decalPass);
    EXPECT_EQ(texture->Value(), other.get());
}

} // namespace

namespace {

TEST(CarRenderGLTest, TheDemoCarsBodyReachesTheFrame) {
    constexpr int WIDTH = 32;
    constexpr int HEIGHT = 24;
    DemoContent content;
    EngineFolders folders;
    auto video = MakeGLDevice({WIDTH, HEIGHT});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    {
        // The inner block ends the definition copy and the game context before the shared
        // definitions and the buffer pools are released below.
        LoadCarDefinitions();
        const std::int32_t index = FindCarIndexByName(u"Demo", false);
        ASSERT_GE(index, 0);
        CarDefinition definition = *CarDefinitions().data[index];
        kxGameContext context;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        const ControlBlock block;
        auto car = std::make_unique<kxCar>(context.game.get(), &definition, &block);
        car->body->SetPosition({0.0f, 0.0f, 0.0f});

        // 60 units behind the car, looking along -z at it.
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Position = {0.0f, 5.0f, 60.0f};
        camera.Update();
        const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
        ShaderVarSet* variables = context.game->RenderVariables();
        ASSERT_NE(variables, nullptr);
        // The message goes straight to the car, so the test itself has to supply the camera's
        // matrix, transposed for the shader, before drawing.
        variables->SetMatrix(ShaderVarSet::GetVariableId(u"ViewProj"), &viewProjection);

        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
        RenderPassContext pass = RenderPassContext::ForPass(&camera, 1);
        car->HandleMessage(kxRenderName.id, &pass, sizeof pass, 0);
        video->EndScene();
        video->Present();
        const auto pixels = GrabFrame(*video, WIDTH, HEIGHT);
        // Index 12 * 32 + 16 = 400 is the middle of the frame, where the car stands. Pixel 0 is a
        // corner it doesn't reach, so it must keep the black of the clear.
        EXPECT_NE(pixels[static_cast<std::size_t>(HEIGHT / 2 * WIDTH + WIDTH / 2)], 0u);
        EXPECT_EQ(pixels[0], 0u);
        car.reset();
        context.game.reset();
    }
    ReleaseCarDefinitions();
    video->ReleaseBufferPools(true);
}

} // namespace
