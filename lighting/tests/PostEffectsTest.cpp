// The post effects and their command on the recording wrapper, and the sky command's dumps and
// pre-cache.

#include "lighting/effects/PostEffects.h"

#include "lighting/effects/LensFlare.h"
#include "lighting/effects/LoadSky.h"
#include "lighting/effects/Weather.h"
#include "lighting/lights/CreateFastLight.h"
#include "lighting/lights/GlobalLighting.h"
#include "lighting/tests/ScriptFixture.h"
#include "render/BufferPools.h"
#include "render/tests/DemoContent.h"
#include "world/WorldMessages.h"
#include "world/render/Sky.h"

#include <gtest/gtest.h>

namespace {

// Drives the post effects, the commands that create them and the sky command through messages,
// then reads the results from the recorded draw calls, the render target stack and the scene's
// objects. SetUp places one effects object in the scene. Commands fired afterwards add blooms or
// cartoons, which join that object's group, and BeginFrame and Render act on the group together.
// The sky tests use the same scene to check loading, pre-caching and firing, ending with a whole
// atmosphere script.
class PostEffectsTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        for (const char* name :
             {"kxPostBloom.KXS", "kxPostBloomBlurH.KXS", "kxPostBloomBlurV.KXS", "kxPostCartoon.KXS"}) {
            folder.Write(name, LightKxs(name));
        }
        // The scene receives the object and the fixture keeps a plain pointer, which it never
        // releases itself.
        effects = new kxPostEffects(&World().shaderScope);
        GameScene().Add(effects);
    }
    // Only prepares the command; nothing is created until the test passes it to Fire.
    kxCreatePostEffect& Command(std::uint32_t kind) {
        auto& command = Adopt(new kxCreatePostEffect());
        command.kind = kind;
        return command;
    }
    // Counts from the last log.clear(), so a test clears the log just before the part it measures.
    std::size_t Sprites() const { return Calls("DrawIndexedPrimitive(").size(); }
    // A frame as the game module draws it: BeginFrame, the scene's passes, Render.
    void Frame() {
        // BeginFrame has to come first, because it pushes the source target that Render later pops
        // and draws from.
        effects->BeginFrame(0);
        RenderPassContext pass20 = RenderPassContext::ForPass(&camera, kxPostEffects::PASS_POST_EFFECTS);
        GameScene().Broadcast(kxRenderName.id, &pass20, sizeof pass20, 0);
        effects->Render(0);
    }

    kxPostEffects* effects = nullptr;
};

TEST_F(PostEffectsTest, TheCommandMakesOneEffectPerFiringOfItsKind) {
    EXPECT_EQ(CurrentPostEffects(), effects);
    EXPECT_EQ(CurrentGameScene(), &GameScene());
    game->host = true;
    auto& bloom = Command(POST_EFFECT_BLOOM);
    Fire(bloom);
    // A second firing of the same command makes a second bloom instead of reusing the first.
    Fire(bloom);
    EXPECT_EQ(OfClass(kxPostBloomName.id).size(), 2u);
    EXPECT_EQ(effects->group.members.size(), 2u);
    auto& cartoon = Command(POST_EFFECT_CARTOON);
    Fire(cartoon);
    EXPECT_EQ(OfClass(kxPostCartoonName.id).size(), 1u);
    // Reset puts the kind back to bloom but leaves the effects already made alone: the group still
    // holds two blooms and a cartoon further down.
    cartoon.HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(cartoon.kind, POST_EFFECT_BLOOM);
    // Two bloom firings and one cartoon firing make 3; the reset message adds nothing.
    EXPECT_EQ(game->forwarded.size(), 3u);

    DumpWords dump;
    // A kind of 2 is neither bloom nor cartoon. It loads unchanged and its name falls back to
    // Bloom, yet firing it creates no effect.
    dump.Header(SERIAL_DATA_REVISION).Object(kxCreatePostEffectName.id).U32(2).Base();
    auto* odd = dynamic_cast<kxCreatePostEffect*>(ReadRoot(dump.bytes));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->kind, 2u);
    EXPECT_EQ(std::u16string(PostEffectKindName(odd->kind)), u"Bloom");
    Fire(*odd);
    EXPECT_EQ(effects->group.members.size(), 3u); // nothing made, still forwarded
    EXPECT_EQ(game->forwarded.back(), odd->id);

    std::uint8_t reset = 0;
    // The game reset removes the effects from both the scene and the group, while the effects
    // object itself stays usable.
    GameScene().Broadcast(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_TRUE(OfClass(kxPostBloomName.id).empty());
    EXPECT_TRUE(OfClass(kxPostCartoonName.id).empty());
    EXPECT_TRUE(effects->group.members.empty());
}

TEST_F(PostEffectsTest, NothingDrawsWhilePostFxIsUnsetOrZero) {
    Fire(Command(POST_EFFECT_BLOOM));
    // A bloom exists in each round, so the variable alone holds the drawing back; a word that is
    // not a number counts as zero.
    for (const char16_t* value : {u"", u"0", u"on"}) {
        ConsoleVariables.Set(u"PostFX", value);
        log.clear();
        // The depth is taken before the frame, so the check does not depend on how many targets
        // were already on the stack.
        const std::size_t targets = video->renderTargetStack.size();
        Frame();
        EXPECT_EQ(effects->sourceBound, 0);
        EXPECT_EQ(video->renderTargetStack.size(), targets);
        EXPECT_EQ(Sprites(), 0u);
    }
}

TEST_F(PostEffectsTest, TheSourceIsPushedBeforeTheSceneAndPoppedOnceAfterIt) {
    ConsoleVariables.Set(u"PostFX", u"1");
    effects->BeginFrame(0);
    EXPECT_EQ(effects->sourceBound, 0); // no effect yet
    Fire(Command(POST_EFFECT_BLOOM));
    Fire(Command(POST_EFFECT_BLOOM));
    const std::size_t targets = video->renderTargetStack.size();
    effects->BeginFrame(0);
    ASSERT_EQ(effects->sourceBound, 1);
    ASSERT_EQ(video->renderTargetStack.size(), targets + 1);
    // With the source on top of the stack, whatever the scene draws next lands in it and not in
    // the target below.
    EXPECT_EQ(video->renderTargetStack.back().resource, effects->source);
    EXPECT_EQ(effects->source->GetSize().x, static_cast<float>(video->backBufferWidth));
    // Pass 20 comes before the frame renderer is done: it leaves the source bound.
    RenderPassContext pass20 = RenderPassContext::ForPass(&camera, kxPostEffects::PASS_POST_EFFECTS);
    effects->HandleMessage(kxRenderName.id, &pass20, sizeof pass20, 0);
    EXPECT_EQ(effects->sourceBound, 1);
    log.clear();
    effects->Render(0);
    EXPECT_EQ(video->renderTargetStack.size(), targets);
    EXPECT_EQ(effects->sourceBound, 0);
    EXPECT_EQ(effects->source, nullptr);
    EXPECT_EQ(Sprites(), 1u + 2u * 5u); // the source, then five draws of each bloom
    // A second Render without a BeginFrame must not pop again, or it would take a target that the
    // effects never pushed.
    effects->Render(0);
    EXPECT_EQ(video->renderTargetStack.size(), targets);
    // A source still bound when the effects are gone is handed back undrawn.
    effects->BeginFrame(0);
    std::uint8_t reset = 0;
    // This removes both blooms between BeginFrame and Render, so Render has a target to pop but no
    // effect to draw.
    GameScene().Broadcast(kxGameResetName.id, &reset, sizeof reset, 0);
    log.clear();
    effects->Render(0);
    EXPECT_EQ(video->renderTargetStack.size(), targets);
    EXPECT_EQ(Sprites(), 0u);
    // A lost device drops the handle.
    effects->source = reinterpret_cast<VideoResource*>(effects);
    // The handle set above points at the effects object, not at a real resource, so this call may
    // only forget it.
    effects->OnDeviceLost(video.get());
    EXPECT_EQ(effects->source, nullptr);
}

TEST_F(PostEffectsTest, SkyCommandDumpsFollowTheirContentWord) {
    // The versions sit on both sides of two format changes: the rotation is present from 41 and
    // the weather block from 47.
    for (std::uint32_t version : {40u, 41u, 46u, 47u}) {
        SCOPED_TRACE(version);
        DumpWords dump;
        dump.Header(version).Object(kxLoadSkyName.id).Str("Night");
        if (version > 40) {
            dump.F32(1.5f);
        }
        if (version >= 47) {
            // The floats are read in this order: 200 arrives in FallMag and 2 in Size[0].
            dump.U8(1).Str("Drop").Str("kxDrop.KXS").Floats({100, 200, 300, 2, 30});
        }
        // The base words come last, so a reader that takes too many or too few words for its
        // version would misread them.
        auto* sky = dynamic_cast<kxLoadSky*>(ReadRoot(dump.Base().bytes));
        ASSERT_NE(sky, nullptr);
        EXPECT_EQ(sky->skyName, u"Night");
        EXPECT_EQ(sky->Rotation, version > 40 ? 1.5f : 0.0f);
        if (version < 47) {
            // Older dumps carry no weather words, so these are the command's defaults.
            EXPECT_EQ(sky->weather, 0);
            EXPECT_EQ(sky->Texture, u"Rain");
            EXPECT_EQ(sky->Shader, u"kxRain.KXS");
            EXPECT_EQ(sky->Density, 15000.0f);
            EXPECT_EQ(sky->WindMag, 500.0f);
            EXPECT_EQ(sky->Size[1], 40.0f);
        } else {
            EXPECT_EQ(sky->weather, 1);
            EXPECT_EQ(sky->Shader, u"kxDrop.KXS");
            EXPECT_EQ(sky->FallMag, 200.0f);
            EXPECT_EQ(sky->Size[0], 2.0f);
        }
        EXPECT_EQ(sky->header.rect[0], 1);
    }
}

TEST_F(PostEffectsTest, SkyCommandBuildsRainOnlyFromPixelShader20) {
    for (std::int32_t level : {14, 20}) {
        SCOPED_TRACE(level);
        video->pixelShaderLevel = level;
        auto& command = Adopt(new kxLoadSky());
        command.skyName = u"None";
        command.weather = 1;
        command.Texture = u"Rain";
        command.Shader = u"kxRain.KXS";
        const std::uint32_t before = GameScene().nextId;
        // Pre-caching builds the objects and the command holds the sky until it is fired.
        command.HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        ASSERT_NE(command.sky, nullptr);
        EXPECT_EQ(CurrentSky, command.sky);
        EXPECT_NE(command.flare, nullptr);
        // The count rises by one at either level, so ids handed out later do not depend on the
        // pixel shader level.
        EXPECT_EQ(GameScene().nextId, before + 1); // the rain or the id it would have taken
        EXPECT_EQ(OfClass(kxWeatherName.id).size(), level >= 20 ? 1u : 0u);
        // Firing clears command.sky, so the pointer is saved here for the owner check and the
        // release.
        kxSky* sky = command.sky;
        Fire(command);
        EXPECT_EQ(sky->MessageHandler::owner, &GameScene());
        EXPECT_EQ(command.sky, nullptr);
        Fire(command); // each object enters the scene once
        // Released by hand so that the second level starts without the first one's sky and rain,
        // which would upset the counts.
        sky->Release();
        command.Release();
        for (MessageHandler* rain : OfClass(kxWeatherName.id)) {
            rain->Release();
        }
    }
}

TEST_F(PostEffectsTest, TheNightAtmosphereLoadsIntoAGame) {
    FullCaps();
    auto* renderer = new kxFastLighting(game.get(), &World().shaderScope);
    // The renderer joins before the script's objects fire, since the fog, ambient and bloom
    // checked at the end are read from it.
    GameScene().Add(renderer);
    DemoContent content;
    const std::vector<std::uint32_t> roots = ReadScript(u"Scripts\\Atmosphere\\Night.kxScript");
    ASSERT_EQ(roots.size(), 5u);
    // The builder stamps its lights with no clock time, so that every build writes the same file.
    const std::vector<MessageHandler*> glows = OfClass(kxCreateFastLightName.id);
    ASSERT_EQ(glows.size(), 2u);
    for (MessageHandler* glow : glows) {
        EXPECT_EQ(static_cast<kxCreateFastLight*>(glow)->light.creationTime, 0);
    }
    // The whole script is pre-cached before any root fires.
    GameScene().Broadcast(kxTriggerPreCacheName.id, nullptr, 0, 0);
    for (std::uint32_t id : roots) {
        // Asserted first because the next line dereferences the result.
        ASSERT_NE(GameScene().Find(id), nullptr);
        Fire(*GameScene().Find(id));
    }
    EXPECT_NE(CurrentSky, nullptr);
    EXPECT_EQ(OfClass(kxSkyName.id).size(), 1u);
    EXPECT_EQ(OfClass(kxWeatherName.id).size(), 1u);
    EXPECT_NE(CurrentGlobalLighting, nullptr);
    // One light for each of the two glow commands.
    EXPECT_EQ(OfClass(kxFastLightName.id).size(), 2u);
    // One bloom, the renderer's: no post effect blooms the frame a second time.
    EXPECT_TRUE(effects->group.members.empty());
    EXPECT_EQ(renderer->fogFar, 2500.0f);
    EXPECT_LT(renderer->ambient[0], 0.2f);
    EXPECT_GT(renderer->bloomColour[3], 0.0f);
}

} // namespace
