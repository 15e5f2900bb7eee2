// Water surfaces: sharing a water effect by plane, the contacts, the quality technique, the reflected
// camera and the occlusion passes on the recording wrapper.

#include "world/render/Ocean.h"

#include "core/VarTree.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Payloads.h"
#include "core/tests/SoundFiles.h"
#include "world/WorldCar.h"
#include "world/WorldHooks.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/tests/GameWorldFixture.h"
#include "world/tests/NoteAudio.h"

#include <gtest/gtest.h>

namespace {

const RegistryName wetCarName("kxTestWetCar");
const RegistryName sinkingCrateName("kxTestSinkingCrate");

// A car that counts its reset requests instead of acting on them.
class WetCar : public WorldCar, public EngineObject<WetCar, MessageHandler, wetCarName> {
public:
    void RequestReset() override { ++resets; }
    int resets = 0;
};

// A message handler that is no WorldCar; it keeps a copy of each damage message, so the tests can
// check the fields after the sender's payload is gone.
class SinkingCrate : public EngineObject<SinkingCrate, MessageHandler, sinkingCrateName> {
public:
    SinkingCrate() {
        HandlerTable<SinkingCrate>::Get().FillOnce([](auto& table) {
            table.Add(kxDamageMessageName.id, [](SinkingCrate& self, void* p, std::uint32_t, std::uint32_t) {
                self.damage.push_back(*static_cast<kxDamageMessage*>(p));
            });
        });
    }
    std::vector<kxDamageMessage> damage;
};

// The styles share the same pass and differ only in name, so the shader's styleHash is what tells
// which one was chosen.
const char* const WATER_KXS = R"(<Root>
<Style Name="Default"><Technique><Pass Index="1"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style>
<Style Name="Water0"><Technique><Pass Index="1"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style>
<Style Name="Water2"><Technique><Pass Index="1"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style>
</Root>)";

class OceanTest : public GameWorldFixture {
protected:
    void SetUp() override {
        GameWorldFixture::SetUp();
        folder.Write("Water.KXS", WATER_KXS);
        // The decoder list outlives a single test, so it is filled only when empty; otherwise each
        // test would append the decoders again.
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
        folder.Write("Plons.WAV", soundfiles::Wav16(1, 22050, std::vector<std::int16_t>(64, 0)));
        EntityVolumeGroup.SetValue(1.0f);
    }
    void TearDown() override {
        // Console variables outlive the test too; this overwrites what the technique test sets.
        ConsoleVariables.Set(u"ReflectionQuality", u"");
        GameWorldFixture::TearDown();
        // Checked after the base TearDown, since an ocean still in the scene keeps its effect
        // live.
        EXPECT_TRUE(kxWaterEffect::Live().empty());
    }
    kxOcean* AddOcean(float height) {
        auto* ocean = new kxOcean(*game);
        // The height must be set before the ocean joins the scene, because the effect is found or
        // made from it: the tests read waterEffect straight after this helper returns.
        ocean->position = {0.0f, height, 0.0f};
        game->scene->Add(ocean);
        return ocean;
    }
    // Fills only the other side of the contact, the thing that touched the water; the water's own
    // geometry and owner stay null.
    static kxTriangleContact Contact(PhysicsGeom& other, MessageHandler* otherOwner) {
        return kxTriangleContact(nullptr, &other, nullptr, otherOwner, 0);
    }
};

TEST_F(OceanTest, SurfacesWithinAUnitShareOneEffect) {
    kxOcean* a = AddOcean(10.0f);
    kxOcean* b = AddOcean(10.5f);
    kxOcean* c = AddOcean(11.0f);
    ASSERT_NE(a->waterEffect, nullptr);
    EXPECT_EQ(a->waterEffect, b->waterEffect);
    EXPECT_NE(a->waterEffect, c->waterEffect);
    EXPECT_EQ(a->waterEffect->owners, (std::vector<std::uint32_t>{a->id, b->id}));
    // The plane's w is the negated height, so y + w is 0 on the surface: 10 - 10.
    EXPECT_FLOAT_EQ(a->waterEffect->plane.w, -10.0f);
    EXPECT_EQ(kxWaterEffect::Live().size(), 2u);
    ASSERT_NE(kxWaterEffect::Target(), nullptr);
    EXPECT_EQ(kxWaterEffect::Target()->GetName(), u"WaterEffect");
    EXPECT_TRUE(kxWaterEffect::Target()->IsValid());
    EXPECT_EQ(kxWaterEffect::Target()->GetAllocWidth(), 800.0f);
    EXPECT_EQ(kxWaterEffect::Target()->GetAllocHeight(), 600.0f);
    EXPECT_NE(kxWaterEffect::DepthStencil(), nullptr);
}

TEST_F(OceanTest, ContactsSplashACarOnceResetItEveryTimeAndDestroyCrates) {
    NoteAudio audio;
    kxOcean* ocean = AddOcean(0.0f);
    SphereGeom geom(1.0f);
    geom.SetCategoryBits(0x200);
    WetCar car;
    for (int i = 0; i < 3; ++i) {
        kxTriangleContact contact = Contact(geom, &car);
        // Sent as a message, so the ocean's handler lookup is tested as well; the later steps call
        // OnTriangleContact directly.
        ocean->HandleMessage(kxTriangleContactName.id, &contact, sizeof contact, 0);
        EXPECT_EQ(contact.accept, 0);
    }
    EXPECT_EQ(audio.oneShots.size(), 1u);
    EXPECT_NE(audio.oneShots[0].find(u"Plons"), WString::npos);
    EXPECT_EQ(car.resets, 3);
    EXPECT_EQ(car.wrecked, 1);

    WetCar traffic;
    // Same category and type as the car above, but marked as traffic: the contact is still
    // refused, and no reset is asked for.
    traffic.traffic = 1;
    kxTriangleContact contact = Contact(geom, &traffic);
    ocean->OnTriangleContact(contact);
    EXPECT_EQ(traffic.resets, 0);
    EXPECT_EQ(contact.accept, 0);

    // A car category without a car behind it is left alone.
    SinkingCrate notACar;
    contact = Contact(geom, &notACar);
    ocean->OnTriangleContact(contact);
    EXPECT_TRUE(notACar.damage.empty());

    // On the heap because it joins the scene, unlike the handlers above, which stay on the stack
    // and out of it.
    SinkingCrate* crate = new SinkingCrate();
    game->scene->Add(crate);
    geom.SetCategoryBits(0x400);
    contact = Contact(geom, crate);
    ocean->OnTriangleContact(contact);
    ASSERT_EQ(crate->damage.size(), 1u);
    // The crate is named as the source of its own damage, not the ocean.
    EXPECT_EQ(crate->damage[0].source, crate->id);
    EXPECT_EQ(crate->damage[0].value, 1.0e16f);
    EXPECT_EQ(crate->damage[0].kind, 5u);
    EXPECT_EQ(crate->damage[0].flag1, 1);
    geom.SetCategoryBits(0x1);
    contact = Contact(geom, crate);
    ocean->OnTriangleContact(contact);
    EXPECT_EQ(crate->damage.size(), 1u);
    EXPECT_EQ(contact.accept, 0);
    // Counts over the whole test: the one splash is the first car's, and neither the traffic car
    // nor the crate added another.
    EXPECT_EQ(audio.oneShots.size(), 1u);
}

TEST_F(OceanTest, TheTechniqueFollowsTheQualityWhenTheSettingsCounterMoves) {
    AddStreamSet();
    const std::uint32_t material = AddMaterial(u"Water.KXS");
    WorldMesh& mesh = AddMesh({material});
    kxOcean* ocean = AddOcean(0.0f);
    ocean->mesh = &mesh;
    ShaderInstance* shader = mesh.parts[0].shader;
    // The first update picks a technique without any move of the counter.
    ocean->OnUpdate();
    EXPECT_EQ(shader->styleHash, CrcOfWideString(u"Water0"));
    ConsoleVariables.Set(u"ReflectionQuality", u"2");
    ocean->OnUpdate(); // the counter has not moved
    EXPECT_EQ(shader->styleHash, CrcOfWideString(u"Water0"));
    // Changing the variable is not enough; the ocean reads the quality again only once this
    // counter differs from the value it last saw.
    ++GraphicsSettingsCounter();
    ocean->OnUpdate();
    EXPECT_EQ(shader->styleHash, CrcOfWideString(u"Water2"));
    // The counter is shared by the whole program, so it is put back for the tests that follow.
    --GraphicsSettingsCounter();
}

TEST_F(OceanTest, TheReflectedCameraSeesThePointMirroredInTheWater) {
    kxOcean* ocean = AddOcean(10.0f);
    kxWaterEffect& effect = *ocean->waterEffect;
    kxCamera view;
    view.SetDefaults();
    view.Position = {0.0f, 50.0f, 100.0f};
    view.Update();
    // Copied first, because ReflectCamera changes the camera in place.
    const Matrix44 before = view.View;
    effect.ReflectCamera(view);
    const Vec3 above = Matrix44TransformCoord(before, {3.0f, 30.0f, -4.0f});
    // Mirrored in the plane y = 10, a height of 30 becomes 2 * 10 - 30 = -10. The reflected camera
    // must see this point where the plain one saw the original.
    const Vec3 mirrored = Matrix44TransformCoord(view.View, {3.0f, -10.0f, -4.0f});
    EXPECT_NEAR(above.x, mirrored.x, 1e-3f);
    EXPECT_NEAR(above.y, mirrored.y, 1e-3f);
    EXPECT_NEAR(above.z, mirrored.z, 1e-3f);
    const auto* published =
        static_cast<const Vec4*>(world->shaderScope.FindVariable(effect.planeId)->Value());
    EXPECT_EQ(published->x, effect.clipPlane.x);
    EXPECT_EQ(published->w, effect.clipPlane.w);
    EXPECT_EQ(world->shaderScope.FindVariable(effect.effectTexId)->pointer, kxWaterEffect::Target());

    // The argument goes in as a pass number and comes out as the hash of a technique name; for 0
    // the call returns false and leaves it as it was.
    std::uint32_t kind = 1;
    EXPECT_TRUE(effect.GetOcclusionTechnique(kind));
    EXPECT_EQ(kind, CrcOfWideString(u"Occlusion_ReflectedDepthFill"));
    kind = 2;
    EXPECT_TRUE(effect.GetOcclusionTechnique(kind));
    EXPECT_EQ(kind, CrcOfWideString(u"Occlusion_ReflectedTest"));
    kind = 0;
    EXPECT_FALSE(effect.GetOcclusionTechnique(kind));
    EXPECT_EQ(kind, 0u);
}

TEST_F(OceanTest, OnlyTheReflectedDepthFillClearsDepth) {
    kxOcean* ocean = AddOcean(10.0f);
    kxWaterEffect& effect = *ocean->waterEffect;
    effect.owners.push_back(999); // not in the scene: skipped
    // Drops the device calls made while the ocean was set up, so that only the occlusion passes
    // are counted.
    log.clear();
    effect.RenderOcclusion(camera, 0, world->visibleSet);
    EXPECT_TRUE(Calls("Clear(").empty());
    // The log is not cleared after pass 0, so the single Clear found below covers both passes.
    effect.RenderOcclusion(camera, 1, world->visibleSet);
    ASSERT_EQ(Calls("Clear(").size(), 1u);
    EXPECT_EQ(Calls("Clear(")[0], "Clear(0, 2, 0, 1, 0) = 0"); // depth only, to 1.0
    log.clear();
    // A pass number the effect does not know must make no device call at all, not merely skip the
    // Clear.
    effect.RenderOcclusion(camera, 7, world->visibleSet);
    EXPECT_TRUE(log.empty());
}

} // namespace
