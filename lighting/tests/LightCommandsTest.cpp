// The lighting's script commands: the fast-light command, the global lighting, the lighting settings
// and the spot lights, through their dumps, firings and editor lines.

#include "lighting/lights/CreateFastLight.h"
#include "lighting/lights/GlobalLighting.h"
#include "lighting/lights/LightCommand.h"
#include "lighting/lights/LightingSettings.h"
#include "lighting/lights/SpotLight.h"
#include "lighting/tests/ScriptFixture.h"
#include "render/TriggerRender.h"
#include "world/tests/LineDevice.h"

#include <gtest/gtest.h>

namespace {

// Builds binary dumps word by word, reads them back as script objects, and checks the fields, the
// effects of firing them and the lines they draw in the editor. Older dumps leave out fields that
// later ones have, so the tests look at both the values read and the defaults that fill the gaps.
// Round trips write an object in the current format and load it again. Firing tests then look at
// the scene, the current global object or the frame renderer, with the engine's video pointer
// taken away for the cases that have no device.
class LightCommandsTest : public ScriptFixture {
protected:
    // The fast-light command's record as a dump of that content version writes it.
    static DumpWords FastLightDump(std::uint32_t version) {
        DumpWords dump;
        dump.Header(version).Object(kxCreateFastLightName.id);
        // The record carries no field names, so the order and width of these writes must match the
        // reader exactly.
        dump.U32(2).U32(3).Floats({1, 2, 3}).Floats({0, 0, 0, 1}).Floats({0.5f, 0.5f, 0.5f, 2});
        dump.Floats({1, 1, 1, 1}).U32(1).U32(256).U32(128).U32(1).U32(0).Floats({0.25f, 0.5f});
        // Dumps before 55 hold two strings whose text is not kept. The reader still has to step
        // over them, or every later field would be read from the wrong place.
        if (version < 55) {
            dump.Str("dropped");
        }
        dump.Floats({2, 300});
        if (version < 55) {
            dump.Str("dropped too");
        }
        if (version >= 56) {
            // Of these four values, 640 becomes orthoWidth, 0.5 zScale and 0.25 zBias.
            dump.Floats({640, 480, 0.5f, 0.25f});
        }
        dump.F32(0.75f);
        if (version >= 51) {
            dump.F32(3.0f);
        }
        dump.Str("kxSpotLight.KXS");
        if (version >= 54) {
            // The low word comes first, so the pair reads back as 0x0123456789ABCDEF.
            dump.U32(0x89ABCDEF).U32(0x01234567);
        }
        dump.Base();
        return dump;
    }
    // The lines the object draws for kxTriggerRender in that pass.
    static std::vector<Line> LinesIn(MessageHandler& object, std::uint32_t pass) {
        // The device has to exist before the message is sent, since it collects the lines drawn
        // while it is alive.
        LineDevice device;
        kxTriggerRender render;
        render.passIndex = pass;
        object.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
        return device.lines;
    }
};

TEST_F(LightCommandsTest, FastLightDumpsFollowTheirContentVersion) {
    struct Case {
        std::uint32_t version;
        float fogFalloff;
        float orthoWidth;
        float zScale;
        bool timeFromDump;
    };
    // The versions sit around the format changes: 50 has none of the added fields, 53 has the fog
    // falloff, 54 adds the creation time but still has the dropped strings, and 56 has the ortho
    // and depth values without them. Where a field is absent, the expected value is the default,
    // such as 1 for the falloff and 10000 for the ortho width.
    for (const Case& c : {Case{50, 1.0f, 10000.0f, 1.0f, false}, Case{53, 3.0f, 10000.0f, 1.0f, false},
                          Case{54, 3.0f, 10000.0f, 1.0f, true}, Case{56, 3.0f, 640.0f, 0.5f, true}}) {
        SCOPED_TRACE(c.version);
        auto* command = dynamic_cast<kxCreateFastLight*>(ReadRoot(FastLightDump(c.version).bytes));
        ASSERT_NE(command, nullptr);
        const kxFastLight& light = command->light;
        EXPECT_EQ(light.type, 2);
        EXPECT_EQ(light.shadowHeight, 128);
        // The near and far distances lie between the two dropped strings, so they come out right
        // only if the first one was skipped.
        EXPECT_EQ(light.zNear, 2.0f);
        EXPECT_EQ(light.zFar, 300.0f);
        EXPECT_EQ(light.fogIntensity, 0.75f);
        EXPECT_EQ(light.fogFalloff, c.fogFalloff);
        EXPECT_EQ(light.orthoWidth, c.orthoWidth);
        EXPECT_EQ(light.zScale, c.zScale);
        EXPECT_EQ(light.zBias, c.version >= 56 ? 0.25f : 0.0f);
        EXPECT_EQ(light.shaderName, u"kxSpotLight.KXS");
        // Compares two truth values: from 54 on the time must equal the dump's, and before that it
        // must differ.
        EXPECT_EQ(light.creationTime == 0x0123456789ABCDEF, c.timeFromDump);
        // The rectangle belongs to the base record at the end of the dump, so it also proves that
        // everything before it was read at its proper length.
        EXPECT_EQ(command->header.rect[3], 4);
    }
}

TEST_F(LightCommandsTest, FastLightRoundTripKeepsTheCreationTime) {
    auto& command = Adopt(new kxCreateFastLight());
    EXPECT_NE(command.light.creationTime, 0);
    // The two halves differ, so a cut to 32 bits or a swap of the words would show after loading.
    command.light.creationTime = 0x7FEEDDCC11223344;
    command.light.fogFalloff = 2.5f;
    command.light.shaderName = u"kxOtherOmni.KXS";
    auto* loaded = RoundTrip<kxCreateFastLight>(command);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->light.creationTime, 0x7FEEDDCC11223344);
    EXPECT_EQ(loaded->light.fogFalloff, 2.5f);
    EXPECT_EQ(loaded->light.shaderName, u"kxOtherOmni.KXS");
}

TEST_F(LightCommandsTest, EachFiringAddsALightThatIsOnWithTheTemplatesCreationTime) {
    auto& command = Adopt(new kxCreateFastLight());
    for (int i = 0; i < 3; ++i) {
        Fire(command);
    }
    const auto lights = OfClass(kxFastLightName.id);
    ASSERT_EQ(lights.size(), 3u);
    for (MessageHandler* object : lights) {
        auto* light = static_cast<kxFastLight*>(object);
        EXPECT_EQ(light->on, 1);
        // Lights from one command share its creation time; they don't each get a new one.
        EXPECT_EQ(light->creationTime, command.light.creationTime);
    }
    Engine.video = nullptr;
    Fire(command);
    // The device is put back at once, because the rest of the test and the teardown expect it.
    Engine.video = video.get();
    EXPECT_EQ(OfClass(kxFastLightName.id).size(), 3u); // no device, no light
}

TEST_F(LightCommandsTest, EditorLinesOnlyInTheirPass) {
    auto& fast = Adopt(new kxCreateFastLight());
    const auto lines = LinesIn(fast, 25);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0].colour, (Colour4{0, 1, 0, 1}));
    EXPECT_EQ(lines[1].colour, (Colour4{1, 0, 0, 1}));
    EXPECT_EQ(lines[2].colour, (Colour4{1, 1, 1, 1}));
    EXPECT_TRUE(LinesIn(fast, 24).empty());
    auto& global = Adopt(new kxGlobalLighting());
    EXPECT_TRUE(LinesIn(global, 25).empty()); // only while shown
    global.show = 1;
    global.lights[1].colour = {0.5f, 0.25f, 1, 1};
    const auto globalLines = LinesIn(global, 25);
    ASSERT_EQ(globalLines.size(), 36u);
    EXPECT_EQ(globalLines[14].colour, global.lights[1].colour);
    auto& spot = Adopt(new kxCreateSpotLight());
    EXPECT_TRUE(LinesIn(spot, 25).empty());
    spot.showFrustum = 1;
    EXPECT_EQ(LinesIn(spot, 25).size(), 12u);
    EXPECT_TRUE(LinesIn(spot, 20).empty());
    kxSpotLight light(game.get());
    light.showFrustum = 1;
    LineDevice device;
    // Both passes draw into the same device, so a total of 12 and not 24 means that just one of
    // them drew the frustum.
    for (std::int32_t pass : {20, 25}) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        light.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    EXPECT_EQ(device.lines.size(), 12u);
}

TEST_F(LightCommandsTest, GlobalLightingDumpsAndTheCurrentObject) {
    DumpWords dump;
    dump.Header(37).Object(kxGlobalLightingName.id).Floats({0.1f, 0.2f, 0.3f, 0.4f});
    for (int light = 0; light < 3; ++light) {
        // Each light is 14 floats, and the last three are its direction, which the round trip
        // below checks on the third light.
        dump.Floats({1, 2, 3, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, -1});
    }
    dump.U32(7).U32(1024).U32(512).Floats({1.0f, 2.0f, 3.0f, 4000.0f}).Base();
    auto* old = dynamic_cast<kxGlobalLighting*>(ReadRoot(dump.bytes));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->shadowHeight, 512);
    EXPECT_EQ(old->zFar, 4000.0f);
    // A version 37 dump ends its own fields at zFar, so the depth scale and bias take their
    // defaults.
    EXPECT_EQ(old->zScale, 0.9999f);
    EXPECT_EQ(old->zBias, 0.0f);

    // Both values are exact in binary and differ from the defaults, so plain equality shows that
    // they were really saved.
    old->zScale = 0.5f;
    old->zBias = 0.125f;
    auto* loaded = RoundTrip<kxGlobalLighting>(*old);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->zScale, 0.5f);
    EXPECT_EQ(loaded->zBias, 0.125f);
    EXPECT_EQ(loaded->lights[2].direction.z, -1.0f);

    Fire(*old);
    Fire(*loaded);
    // The object fired last becomes the current one. Releasing it clears the pointer and doesn't
    // fall back to the one fired before.
    EXPECT_EQ(CurrentGlobalLighting, loaded);
    loaded->Release();
    EXPECT_EQ(CurrentGlobalLighting, nullptr);
}

TEST_F(LightCommandsTest, GlobalShadowMapFollowsTheShadowSize) {
    FullCaps();
    auto& global = Adopt(new kxGlobalLighting());
    global.shadowWidth = 64;
    global.shadowHeight = 32;
    global.HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    global.RenderShadow(false);
    ASSERT_NE(GlobalShadowMap, nullptr);
    EXPECT_EQ(GlobalShadowMap->GetSize().x, 64.0f);
    EXPECT_EQ(World().shaderScope.FindVariable(ShaderVarSet::GetVariableId(u"InvZFar")) != nullptr, true);
    // Changing the width after the map exists checks that the next shadow render replaces it with
    // one of the new size.
    global.shadowWidth = 16;
    global.RenderShadow(false);
    EXPECT_EQ(GlobalShadowMap->GetSize().x, 16.0f);
    // The map and its depth buffer are globals that would outlive the fixture's device, so they
    // are released while it still exists.
    GlobalShadowMap.reset();
    GlobalShadowDepth.reset();
}

TEST_F(LightCommandsTest, LightingSettingsDumpsFireAndServer) {
    DumpWords dump;
    // This version has no lerp fog colour, reflection values or light intensity, so the checks
    // below expect the defaults: zero for the fog colour and one for the others.
    dump.Header(57).Object(kxLightingSettingsName.id).Floats({0.2f, 0.2f, 0.4f, 0.5f, 1, 1, 1, 1, 50, 500});
    dump.Floats({1, 1, 1, 0.5f, 0.25f, 2.0f}).U32(2).U32(3);
    dump.Str("kxGaussianBlur_H.KXS").Str("kxGaussianBlur_V.KXS").Str("kxSprite_Add.KXS");
    dump.Floats({1, 1, 1, 1, 0, 1}).Base();
    auto* settings = dynamic_cast<kxLightingSettings*>(ReadRoot(dump.bytes));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->lerpFogColour, (Colour4{0, 0, 0, 0}));
    EXPECT_EQ(settings->reflectionColour, (Colour4{1, 1, 1, 1}));
    EXPECT_EQ(settings->reflectionMultiplier, (Colour4{1, 1, 1, 1}));
    EXPECT_EQ(settings->lightIntensity, 1.0f);
    EXPECT_EQ(settings->scalar, 0.5f);
    EXPECT_EQ(settings->bloomRepeatY, 3);

    auto* renderer = new kxFastLighting(game.get(), &World().shaderScope);
    // The settings find the renderer through the scene, so it has to be added before they are
    // fired.
    GameScene().Add(renderer);
    renderer->colourMultiplier = {0.5f, 0.5f, 0.5f, 0.5f};
    Fire(*settings);
    EXPECT_FLOAT_EQ(renderer->bloomColour[3], 0.25f);
    // The dump's blue of 0.4 arrives halved as 0.2, while the fourth component is set to 1 and
    // does not keep the dump's 0.5.
    EXPECT_FLOAT_EQ(renderer->ambient[2], 0.2f);
    EXPECT_EQ(renderer->ambient[3], 1.0f);
    EXPECT_EQ(renderer->fogFar, 500.0f);
    EXPECT_EQ(renderer->bloomPasses, 2);
    EXPECT_EQ(renderer->bloomSetting, 3);
    // Firing leaves the multiplier already set on the renderer as it was.
    EXPECT_EQ(renderer->colourMultiplier[0], 0.5f);
    ASSERT_NE(renderer->blurShaders[0], nullptr);
    EXPECT_TRUE(game->forwarded.empty());

    // A dedicated server only forwards.
    game->host = true;
    settings->fogFar = 900.0f;
    // Being host without a video device is what makes this a dedicated server. The fog distance of
    // 900 then never reaches the renderer, which stays at 500, and the command's id is passed on.
    Engine.video = nullptr;
    Fire(*settings);
    Engine.video = video.get();
    EXPECT_EQ(renderer->fogFar, 500.0f);
    EXPECT_EQ(game->forwarded, std::vector<std::uint32_t>{settings->id});
}

TEST_F(LightCommandsTest, SpotLightDumpsAndTheSpotLightId) {
    auto& command = Adopt(new kxCreateSpotLight());
    EXPECT_EQ(command.enabled, 0);
    command.params.flare = u"Flare.KXT";
    command.params.ambientInShadow = 0;
    auto* loaded = RoundTrip<kxCreateSpotLight>(command);
    ASSERT_NE(loaded, nullptr);
    // Fields that were not touched must come back with their defaults, so the name and the Z
    // falloff are checked next to the changed ones.
    EXPECT_EQ(loaded->params.name, u"SpotLight_1");
    EXPECT_EQ(loaded->params.flare, u"Flare.KXT");
    EXPECT_EQ(loaded->params.ambientInShadow, 0u);
    EXPECT_EQ(loaded->params.zFalloff, u"Lights\\Spot_Z.KXT");

    // A record stored under either class id loads as the creating command.
    for (NameId classId : {kxCreateSpotLightName.id, kxSpotLightName.id}) {
        DumpWords dump;
        dump.Header(36).Object(classId).Str("Spot").Floats({1, 2, 3, 0, 0, 0, 1});
        dump.Floats({1, 1, 1, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1}).U32(0).U32(256).U32(256);
        dump.Floats({0.5f, 2.0f}).Str("XY.KXT").Floats({5, 50}).Str("Z.KXT").Str("").Base();
        auto* old = dynamic_cast<kxCreateSpotLight*>(ReadRoot(dump.bytes));
        ASSERT_NE(old, nullptr);
        // Version 36 has neither the dynamic nor the ambient-in-shadow flag, and both default to
        // 1.
        EXPECT_EQ(old->params.dynamic, 1u);
        EXPECT_EQ(old->params.ambientInShadow, 1u);
        EXPECT_EQ(old->params.fov, 0.5f);
        EXPECT_EQ(old->params.zFar, 50.0f);
        EXPECT_EQ(old->params.zFalloff, u"Z.KXT");
    }

    kxSetOrientation placement;
    placement.position = {4, 5, 6};
    placement.rotation = {0, 1, 0, 0};
    // The message's extra value is taken as the field of view.
    placement.value = 0.75f;
    command.HandleMessage(kxSetOrientationName.id, &placement, sizeof placement, 0);
    EXPECT_EQ(command.params.position.y, 5.0f);
    EXPECT_EQ(command.params.rotation.y, 1.0f);
    EXPECT_EQ(command.params.fov, 0.75f);
}

TEST_F(LightCommandsTest, SpotLightMatricesOnAndOff) {
    kxSpotLight light(game.get());
    ASSERT_NE(light.specularShader, nullptr);
    light.params.position = {0, 0, 10};
    light.params.zFar = 200.0f;
    kxCreateSpotLight command;
    command.params.zFar = 400.0f;
    command.params.name = u"Other";
    // The copy takes over zFar but leaves the light's own name and position alone, so a light that
    // has been moved is not sent back to the command's place.
    command.CopyParamsTo(light);
    EXPECT_EQ(light.params.zFar, 400.0f);
    EXPECT_EQ(light.params.name, u"SpotLight_1");
    EXPECT_EQ(light.params.position.z, 10.0f);
    light.LoadResources();
    EXPECT_NE(light.vertexFormat, nullptr);
    EXPECT_NE(light.xyTexture, nullptr);
    EXPECT_EQ(light.flareTexture, nullptr);

    const Matrix44& vp = light.camera.ViewProjection;
    // The falloff matrix is stored transposed, so it is turned back before its rows are compared
    // with the others.
    const Matrix44 centred = Matrix44Transpose(light.falloffMatrix);
    // The checks below divide by this element, so a zero has to stop the test here.
    ASSERT_NE(vp.At(2, 3), 0.0f);
    // Row 2 of each lookup differs from the centred one by the offsets times VP(2, 3).
    EXPECT_EQ((light.shadowMatrix.At(2, 0) - centred.At(2, 0)) / vp.At(2, 3), 1.0f / 1024.0f);
    EXPECT_EQ((light.shadowMatrix.At(2, 1) - centred.At(2, 1)) / vp.At(2, 3), 1.0f / 1024.0f);
    // The signs give each jittered matrix's shift in x and y relative to the shadow matrix. For i
    // = 1 that is +1/8192 in column 0 and -1/8192 in column 1.
    const float signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
        const Matrix44 jittered = Matrix44Transpose(light.jitterMatrices[i]);
        for (int column = 0; column < 2; ++column) {
            const float offset = (jittered.At(2, column) - light.shadowMatrix.At(2, column)) / vp.At(2, 3);
            EXPECT_EQ(offset, signs[i][column] / 8192.0f) << i << "," << column;
        }
    }
    const Matrix44 depth = Matrix44Transpose(light.depthMatrix);
    for (int row = 0; row < 4; ++row) {
        // The depth lookup swaps the x and z columns of the shadow matrix and divides both by
        // zFar, which is 400 here because it was copied from the command and is no longer 200. The
        // fourth column is carried over unscaled.
        EXPECT_FLOAT_EQ(depth.At(row, 0), light.shadowMatrix.At(row, 2) / 400.0f);
        EXPECT_FLOAT_EQ(depth.At(row, 2), light.shadowMatrix.At(row, 0) / 400.0f);
        EXPECT_FLOAT_EQ(depth.At(row, 3), light.shadowMatrix.At(row, 3));
    }

    Fire(light);
    EXPECT_EQ(light.on, 1);
    light.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(light.on, 0);
}

} // namespace
