// The car blob shadow's batches, pass conditions, texture matrix and box limit, and the decal quad
// ring behind the world's blob-shadow queue.

#include "lighting/effects/CarShadow.h"

#include "core/tests/LogCapture.h"
#include "lighting/tests/LightingFixture.h"
#include "world/WorldCar.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/tests/FakeWorldGame.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

inline const RegistryName shadowCarName("kxTestShadowCar");

// A car at a fixed place that notes the passes it is sent.
class ShadowCar : public WorldCar, public EngineObject<ShadowCar, MessageHandler, shadowCarName> {
public:
    ShadowCar() {
        // The handler table belongs to the class, not the object, so it is filled once however
        // many cars are made; the handler reaches its own car through self.
        HandlerTable<ShadowCar>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](ShadowCar& self, void* p, std::uint32_t, std::uint32_t) {
                const auto& context = *static_cast<RenderPassContext*>(p);
                self.seen.push_back({context.pass, context.techniqueKey});
            });
        });
    }
    void RequestReset() override {}
    // The real shadow's camera is expected relative to this point, so moving the car changes the
    // expected numbers in that test.
    Vec3 CarPosition() const override { return {10.0f, 0.0f, -30.0f}; }
    // Pass number and technique key of each render message, in order of arrival.
    std::vector<std::pair<std::int32_t, std::uint32_t>> seen;
};

// Tests queue boxes with Add, deliver the render message straight to the shadow with
// SendShadowPass, and compare the draw calls that the fixture logged.
class CarShadowTest : public LightingFixture {
protected:
    // The base set-up comes first because the folder and video used here belong to it, and the
    // shader file must be written before it is loaded. The log is cleared last so that loading
    // leaves no entries for a test to count.
    void SetUp() override {
        LightingFixture::SetUp();
        folder.Write("kxCarShadow.KXS", LightKxs("car shadow"));
        game.camera = &camera;
        shaderA.reset(video->LoadShader(u"kxCarShadow.KXS", VarTree()));
        shaderB.reset(video->LoadShader(u"kxSprite_Add.KXS", VarTree()));
        textureA.reset(MakeTexture(256));
        textureB.reset(MakeTexture(128));
        shadow = std::make_unique<kxCarShadow>(&game);
        log.clear();
    }
    // The shadow goes first, since its batches are given bare pointers to the shaders and textures
    // released after it. The base fixture follows once everything made through video is gone.
    void TearDown() override {
        shadow.reset();
        shaderA.reset();
        shaderB.reset();
        textureA.reset();
        textureB.reset();
        LightingFixture::TearDown();
    }
    // The caller owns the texture; the fixture keeps it in a unique_ptr.
    VideoResource* MakeTexture(std::uint32_t size) {
        TextureDesc description;
        description.width = description.textureWidth = size;
        description.height = description.textureHeight = size;
        description.mipLevels = 1;
        return video->CreateTexture(description);
    }
    void Add(ShaderInstance* shader, VideoResource* texture, Vec3 position = {0, 0, -20}) {
        const float size[2] = {4.0f, 8.0f};
        shadow->AddShadow(position, {0, 0, 0, 1}, size, shader, texture, {0, 0, 0, 0.5f});
    }
    // The defaults meet every condition for drawing, so a test changes just the one it is about. A
    // null view means the fixture's camera, not game.camera, so the message still carries a camera
    // when the game has none.
    void SendShadowPass(std::int32_t pass = 9, std::uint32_t key = 0, kxCamera* view = nullptr) {
        RenderPassContext context = RenderPassContext::ForPass(view != nullptr ? view : &camera, pass);
        context.techniqueKey = key;
        shadow->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }

    FakeWorldGame game;
    std::unique_ptr<ShaderInstance> shaderA;
    std::unique_ptr<ShaderInstance> shaderB;
    std::unique_ptr<VideoResource> textureA;
    std::unique_ptr<VideoResource> textureB;
    std::unique_ptr<kxCarShadow> shadow;
};

TEST_F(CarShadowTest, SameShaderAndTextureShareABatchAndADraw) {
    EXPECT_EQ(kxCarShadow::Instance(), shadow.get());
    Add(shaderA.get(), textureA.get());
    Add(shaderA.get(), textureA.get());
    Add(shaderA.get(), textureB.get());
    // The third box differs from the others only in its texture, and that is enough to open a
    // second batch.
    ASSERT_EQ(shadow->Batches().size(), 2u);
    EXPECT_EQ(shadow->Batches()[0].items.size(), 2u);
    SendShadowPass();
    // Two boxes of 8 vertices and 10 triangles, then one box after them.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 16, 0, 20) = 0",
                                                 "DrawIndexedPrimitive(4, 0, 16, 8, 60, 10) = 0"}));
    // Drawing uses up the queue, so a second pass with nothing added must draw nothing.
    EXPECT_TRUE(shadow->Batches().empty());
    log.clear();
    SendShadowPass();
    EXPECT_TRUE(Draws().empty());
}

TEST_F(CarShadowTest, OnlyPassNineOfTheMainCameraWithTheDefaultTechniqueDraws) {
    kxCamera other;
    struct Case {
        const char* name;
        std::int32_t pass;
        std::uint32_t key;
        kxCamera* view;
    };
    // Each case breaks one condition and leaves the other two met.
    const Case cases[] = {
        {"pass 8", 8, 0, nullptr}, {"a technique key", 9, 5, nullptr}, {"another camera", 9, 0, &other}};
    Add(shaderA.get(), textureA.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendShadowPass(c.pass, c.key, c.view);
        // A refused pass keeps the box queued; a draw would have emptied the batches.
        EXPECT_EQ(shadow->Batches().size(), 1u);
    }
    EXPECT_TRUE(Draws().empty());
    // With no main camera in the game, even the pass that normally draws must leave the queue
    // alone.
    game.camera = nullptr;
    SendShadowPass();
    EXPECT_EQ(shadow->Batches().size(), 1u);
}

TEST_F(CarShadowTest, TextureMatrixOfA256MapIsOffsetByHalfATexel) {
    const float size[2] = {4.0f, 8.0f};
    const Matrix44 m = kxCarShadow::TextureMatrix({0, 0, 0}, {0, 0, 0, 1}, size, 256.0f, 256.0f);
    // Half a texel of a 256 map is 0.5 / 256 = 1/512, so the box centre lands at 0.501953 instead
    // of 0.5.
    EXPECT_FLOAT_EQ(m.At(0, 3), 0.5f + 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(m.At(1, 3), 0.5f + 1.0f / 512.0f);
    // A corner of the box maps to a texture corner (half a texel in).
    const Vec3 corner = {2.0f, 0.0f, 4.0f};
    const float u = m.At(0, 0) * corner.x + m.At(0, 1) * corner.y + m.At(0, 2) * corner.z + m.At(0, 3);
    const float v = m.At(1, 0) * corner.x + m.At(1, 1) * corner.y + m.At(1, 2) * corner.z + m.At(1, 3);
    // The corner is half the 4 x 8 size away from the centre, so u is 0.5 either side of the
    // offset middle, about 0.00195 or 1.00195. The absolute value accepts either direction of the
    // axis.
    EXPECT_NEAR(std::fabs(u - 0.5f - 1.0f / 512.0f), 0.5f, 1e-4f);
    EXPECT_NEAR(std::fabs(v - 0.5f - 1.0f / 512.0f), 0.5f, 1e-4f);
}

TEST_F(CarShadowTest, BoxIndicesLeaveTheBottomOpen) {
    std::uint16_t box[30];
    // Box 2 starts at vertex 2 x 8 = 16 and uses 16 to 23. Its 30 indices make 10 triangles, two
    // for each of five faces.
    kxCarShadow::BoxIndices(2, box);
    EXPECT_EQ(box[0], 16);
    EXPECT_EQ(box[1], 18);
    EXPECT_EQ(box[29], 20);
    int bottomTriangles = 0;
    for (int t = 0; t < 10; ++t) {
        // Vertices 20 to 23 are the bottom corners. Side faces may use some of them, but a
        // triangle with all three among them would close the bottom.
        if (box[3 * t] >= 20 && box[3 * t + 1] >= 20 && box[3 * t + 2] >= 20) {
            ++bottomTriangles;
        }
    }
    EXPECT_EQ(bottomTriangles, 0);
}

TEST_F(CarShadowTest, OverMaxBoxesTheFirstDrawAndTheRestAreDroppedLogged) {
    // 700 boxes go into the first batch and 70 into the second, so the limit falls inside the
    // second.
    for (int i = 0; i < 770; ++i) {
        Add(shaderA.get(), i < 700 ? textureA.get() : textureB.get());
    }
    LogCapture captured;
    SendShadowPass();
    // The first batch takes 700 x 8 = 5600 vertices and 700 x 30 = 21000 indices, which is where
    // the second begins. That one draws 544 / 8 = 68 boxes, so 768 are drawn and the last two
    // dropped, while the log gives the queued 770.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 5600, 0, 7000) = 0",
                                                 "DrawIndexedPrimitive(4, 0, 5600, 544, 21000, 680) = 0"}));
    EXPECT_TRUE(captured.Contains(u"770 shadows"));
}

TEST_F(CarShadowTest, GameResetReleasesTheCarShadow) {
    // The newest shadow takes over as the instance. The test does not delete it, because the reset
    // message releases it, and the pointer must not be used after that.
    auto* made = new kxCarShadow(&game);
    EXPECT_EQ(kxCarShadow::Instance(), made);
    made->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    EXPECT_EQ(kxCarShadow::Instance(), nullptr);
}

TEST_F(CarShadowTest, ARealCarShadowDrawsItsCarIntoTheSharedMapThenTheReceiver) {
    folder.Write("kxRealCarShadow.KXS", LightKxs("receiver"));
    auto* car = new ShadowCar();
    game.contextScene.Add(car);
    const std::uint32_t carId = car->id;
    // The shadow gets only the game and the car's id, so the scene holding the car is put into the
    // game first.
    game.scene = &game.contextScene;
    kxRealCarShadow real(&game, carId);
    VideoResource* map = kxRealCarShadow::SharedMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetFormat(), PIXEL_A16B16G16R16F);
    EXPECT_EQ(map->GetWidth(), 256.0f);
    EXPECT_NE(kxRealCarShadow::SharedDepth(), nullptr);

    RenderPassContext other = RenderPassContext::ForPass(&camera, 8);
    real.HandleMessage(kxRenderName.id, &other, sizeof other, 0);
    EXPECT_TRUE(car->seen.empty());
    log.clear();
    RenderPassContext context = RenderPassContext::ForPass(&camera, 9);
    real.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    const std::uint32_t key = CrcOfWideString(u"GenShadow_Diff");
    // One pass 9 message sends the car two of its own, passes 0 and 1, both with the shadow
    // technique's key.
    EXPECT_EQ(car->seen, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{0, key}, {1, key}}));
    Vec3 direction = {0.5f, -0.4f, 0.2f};
    Vec3Normalize(direction);
    // The shadow's camera stands 50 units back from the car along the light direction. Normalized,
    // that is about (0.745, -0.596, 0.298), so x is 10 - 37.27 = -27.27 and y is 29.81.
    EXPECT_NEAR(real.camera.Position.x, 10.0f - 50.0f * direction.x, 1e-4f);
    EXPECT_NEAR(real.camera.Position.y, 50.0f * -direction.y, 1e-4f);
    // One entry on each stack means that whatever was pushed to draw into the map has been popped
    // again.
    EXPECT_EQ(video->renderTargetStack.size(), 1u);
    EXPECT_EQ(video->depthStencilStack.size(), 1u);
    // The receiver comes last, as a quad of 4 vertices and 2 triangles.
    EXPECT_EQ(Draws().back(), "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2) = 0");
    game.scene = nullptr;
}

TEST_F(CarShadowTest, RecordRingKeepsTheLast4096Numbers) {
    // The counter and the quad list are static and outlive a test, so both start from known values
    // and the counter is put back to 0 at the end.
    kxDecalRenderer::Counter() = 5000;
    kxDecalRenderer::Quads().clear();
    std::vector<std::uint32_t> owned;
    auto& slot = kxDecalRenderer::Ring()[(5000 - 4096) % 4096];
    slot.owner = &owned;
    slot.colour = {0.25f, 0.5f, 0.75f, 1.0f};
    // With the counter at 5000 the ring covers 904 to 4999. Number 903 is refused because its slot
    // is also that of 4999 (4999 % 4096 = 903), and negative numbers are refused too.
    EXPECT_TRUE(kxDecalRenderer::QueueRecord(5000 - 4096));
    EXPECT_FALSE(kxDecalRenderer::QueueRecord(5000 - 4097));
    EXPECT_FALSE(kxDecalRenderer::QueueRecord(-1));
    ASSERT_EQ(kxDecalRenderer::Quads().size(), 1u);
    EXPECT_EQ(kxDecalRenderer::Quads()[0].colour, slot.colour);
    // The owner is told the index of its quad in the list, here 0.
    EXPECT_EQ(owned, (std::vector<std::uint32_t>{0}));

    slot.owner = nullptr;
    // A slot without an owner still queues its quad, and no index is recorded anywhere.
    EXPECT_TRUE(kxDecalRenderer::QueueRecord(5000 - 4096));
    EXPECT_EQ(kxDecalRenderer::Quads().size(), 2u);
    EXPECT_EQ(owned.size(), 1u);

    // The frame's shadow pass empties the list.
    SendShadowPass();
    EXPECT_TRUE(kxDecalRenderer::Quads().empty());
    kxDecalRenderer::Counter() = 0;
}

} // namespace
