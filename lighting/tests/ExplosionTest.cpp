// Explosions and fire: the flip-book's timing, the kind table loaded from a folder fixture, the maker's
// sets and the fire sets' fading.

#include "lighting/effects/Explosion.h"

#include "core/ResourceFactory.h"
#include "lighting/effects/FireMaker.h"
#include "lighting/effects/ParticleRenderer.h"
#include "lighting/tests/EffectsFixture.h"
#include "render/TextureDecoders.h"
#include "render/tests/KxtTestFile.h"
#include "world/WorldMessages.h"

#include <gtest/gtest.h>

namespace {

// Checks the timing and bookkeeping of explosions and fire without looking at pixels. Empty marker
// textures stand as frames, so an animation can be tested by which pointer it returns, while the
// kind table is loaded from texture and sound files written into the fixture's folder. The maker
// tests acquire a set, give it a clone of an animation and start it, then move time on through
// Update and see the set pass from the active list to the free one. Drawing is judged by the
// recorded device calls or by the batches the particle renderer has gathered.
class MarkerTexture : public VideoResource {
public:
    PixelFormat GetFormat() const override { return PIXEL_A8R8G8B8; }
};

// The textures as the animation's frames; they stay the caller's.
void SetFrames(ExplosionAnimation& animation, std::vector<MarkerTexture>& textures) {
    for (MarkerTexture& texture : textures) {
        animation.frames.push_back(&texture);
    }
    animation.duration = static_cast<float>(textures.size()) / ExplosionAnimation::FRAME_RATE;
}

TEST(ExplosionAnimationTest, TheLastFrameShowsUntilTheCountPlusOne) {
    std::vector<MarkerTexture> textures(10);
    ExplosionAnimation animation;
    SetFrames(animation, textures);
    animation.anchorX = 0.25f;
    struct Step {
        float time;
        std::int32_t frame;
        std::uint32_t finished;
    };
    // The frame is the time multiplied by 20, rounded down and held at 9: 0.449 gives 8.98, so
    // frame 8. At 0.549 the product is 10.98 and frame 9 still shows; at 0.55 it reaches 11, the
    // count plus one, and the animation is finished.
    for (const Step& step : {Step{0.0f, 0, 0}, Step{0.449f, 8, 0}, Step{0.45f, 9, 0}, Step{0.5f, 9, 0},
                             Step{0.549f, 9, 0}, Step{0.55f, 9, 1}, Step{2.0f, 9, 1}}) {
        SCOPED_TRACE(step.time);
        // Each step starts from a new clone at time 0, so the times are absolute and do not add
        // up.
        std::unique_ptr<ExplosionAnimation> clone(animation.Clone());
        EXPECT_EQ(clone->anchorX, 0.25f);
        EXPECT_EQ(clone->rate, 20.0f);
        EXPECT_FLOAT_EQ(clone->duration, 0.5f);
        clone->Advance(step.time);
        EXPECT_EQ(clone->currentFrame, step.frame);
        EXPECT_EQ(clone->finished, step.finished);
        EXPECT_EQ(clone->GetTexture(), &textures[static_cast<std::size_t>(step.frame)]);
    }
    ExplosionAnimation empty;
    // With no frames the rule of the count plus one does not apply: any step finishes it, the
    // index is -1 and there is no texture, so a caller has to expect null.
    empty.Advance(0.01f);
    EXPECT_EQ(empty.finished, 1u) << "an empty folder's animation finishes at once";
    EXPECT_EQ(empty.currentFrame, -1);
    EXPECT_EQ(empty.GetTexture(), nullptr);
}

TEST(ExplosionAnimationTest, AnchorsByFolderEnding) {
    struct Case {
        const char16_t* folder;
        float x;
        float y;
    };
    // Case does not matter, and the longer ending has to win: "building explosion1" also ends in
    // "explosion1", which has a different anchor. The anchors are whole multiples of 1/256, which
    // a float holds exactly, so they are compared without tolerance.
    for (const Case& c : {Case{u"Textures\\FX\\building explosion1", 0.046875f, 0.37109375f},
                          Case{u"Textures\\FX\\Building Explosion2", 0.08984375f, 0.48828125f},
                          Case{u"Textures\\FX\\EXPLOSION1", 0.16015625f, 0.21484375f},
                          Case{u"Textures\\FX\\Explosion2", -0.2734375f, 0.29296875f},
                          Case{u"Textures\\FX\\Explosion3", -0.03515625f, -0.0078125f},
                          Case{u"Textures\\FX\\Explosion Not Destroyed", 0.078125f, -0.1796875f},
                          Case{u"Textures\\FX\\Explosion4", 0.0f, 0.0f}}) {
        ExplosionAnimation animation;
        // A value that no folder gives, so the last case shows that an unknown ending sets the
        // anchor to 0 and does not merely leave it alone.
        animation.anchorX = 9.0f;
        animation.SetAnchorFromFolder(c.folder);
        EXPECT_EQ(animation.anchorX, c.x);
        EXPECT_EQ(animation.anchorY, c.y);
    }
}

class ExplosionTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        // The kind table outlives a test and LoadResources fills it only while it is empty, so
        // kinds left from another test would hide this one's folder.
        ExplosionKinds().clear();
        TextureFactory().decoders = {&kxtDecoder};
    }
    // The kinds and the renderer are released while the fixture's device is still the engine's.
    void TearDown() override {
        ExplosionKinds().clear();
        TextureFactory().decoders = savedDecoders;
        renderer.reset();
        EffectsFixture::TearDown();
    }
    void WriteTexture(const std::string& path, std::uint8_t seed) {
        kxt::Version2 t;
        t.levels.push_back({0, 0, kxt::Pattern(64, seed)});
        folder.Write(path, kxt::Build(t));
    }
    void WriteFixture() {
        WriteTexture("Textures/FX/Explosion1/Frame00.KXT", 1);
        WriteTexture("Textures/FX/Explosion1/Frame01.KXT", 2);
        WriteTexture("Textures/FX/Explosion1/Frame02.KXT", 3);
        WriteTexture("Textures/FX/Explosion Not Destroyed/Frame00.KXT", 4);
        WriteTexture("Textures/FX/BUILDING EXPLOSION1/Frame00.KXT", 5);
        // The readme makes a folder that matches the pattern but holds no frame, which still
        // becomes an animation, with a frame count of 0.
        folder.Write("Textures/FX/Explosion Empty/readme.txt", "no frames");
        folder.Write("Audio/Explosion1.WAV", "RIFF");
    }
    // Makers find their renderer through the global pointer, so this has to be called before a
    // test that renders.
    kxParticleRenderer& MakeRenderer() {
        renderer = std::make_unique<kxParticleRenderer>();
        CurrentParticleRenderer = renderer.get();
        return *renderer;
    }
    std::unique_ptr<kxParticleRenderer> renderer;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
};

TEST_F(ExplosionTest, KindsComeFromTheFolderPatterns) {
    WriteFixture();
    kxExplosionMaker::LoadResources();
    std::vector<ExplosionKind>& kinds = ExplosionKinds();
    ASSERT_EQ(kinds.size(), 7u);
    std::vector<std::uint32_t> ids;
    for (const ExplosionKind& kind : kinds) {
        ids.push_back(kind.id);
        EXPECT_EQ(kind.size, 100.0f);
    }
    // Id 3 appears twice, so from there on a kind's index is no longer its id: id 4 is at index 5.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 3, 4, 5}));

    const ExplosionKind& plain = kinds[0];
    ASSERT_EQ(plain.animations.size(), 3u) << "\"Explosion*.\" lists the empty and the not-destroyed folders";
    std::vector<std::size_t> frameCounts;
    bool notDestroyed = false;
    for (const auto& animation : plain.animations) {
        frameCounts.push_back(animation->frames.size());
        notDestroyed = notDestroyed || animation->anchorX == 0.078125f;
    }
    EXPECT_TRUE(notDestroyed);
    // The folders come in no promised order, so the counts are searched for, not compared by
    // position.
    EXPECT_NE(std::find(frameCounts.begin(), frameCounts.end(), 3u), frameCounts.end());
    EXPECT_NE(std::find(frameCounts.begin(), frameCounts.end(), 0u), frameCounts.end());
    EXPECT_EQ(plain.soundNames.size(), 1u);
    EXPECT_TRUE(EndsWithNoCase(plain.soundNames[0], u"Explosion1.WAV"));
    // No sound file matches this pattern, and the kind keeps the pattern itself as its only name.
    EXPECT_EQ(kinds[1].soundNames, (std::vector<WString>{u"Audio\\Rocket_Explosion*.WAV"}));

    const ExplosionKind& building = kinds[5];
    ASSERT_EQ(building.animations.size(), 1u);
    EXPECT_EQ(building.animations[0]->anchorX, 0.046875f);
    // One frame at 20 a second lasts 0.05.
    EXPECT_FLOAT_EQ(building.defaultDuration, 0.05f);
    EXPECT_EQ(kinds[6].defaultDuration, 1.0f);

    // An unknown id falls back to the first kind, and for the doubled id 3 the first of the two
    // entries is returned.
    EXPECT_EQ(kxExplosionMaker::FindKind(9), &kinds[0]);
    EXPECT_EQ(kxExplosionMaker::FindKind(4), &kinds[5]);
    EXPECT_EQ(kxExplosionMaker::FindKind(3), &kinds[3]);

    kxExplosionMaker::LoadResources();
    EXPECT_EQ(ExplosionKinds().size(), 7u) << "loaded once";
}

TEST_F(ExplosionTest, WithoutFoldersKindsHaveNoAnimations) {
    kxExplosionMaker::LoadResources();
    ASSERT_EQ(ExplosionKinds().size(), 7u);
    EXPECT_TRUE(ExplosionKinds()[0].animations.empty());
    EXPECT_EQ(ExplosionKinds()[0].defaultDuration, 0.0f);
    ExplosionKinds().clear();
    // The fallback needs a first entry; with an empty table there is none and the result is null,
    // which callers must check.
    EXPECT_EQ(kxExplosionMaker::FindKind(0), nullptr);
}

TEST_F(ExplosionTest, TheMakerAdvancesAndGivesBackFinishedSets) {
    std::vector<MarkerTexture> textures(10);
    ExplosionAnimation source;
    SetFrames(source, textures);
    source.anchorX = 0.25f;
    source.anchorY = 0.75f;
    kxExplosionMaker maker;
    auto* first = static_cast<ExplosionSet*>(maker.AcquireSet(2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->blendMode, ParticleSet::BLEND_ADDITIVE);
    ASSERT_EQ(first->quads.size(), 1u);
    // A fresh set has size 100 and no anchor: 100 * (0 - 0.5) = -50.
    EXPECT_EQ(first->quads[0].x, -50.0f);
    first->SetAnimation(std::unique_ptr<ExplosionAnimation>(source.Clone()));
    first->Start(40.0f);
    // The set's texture is the animation itself, so whoever draws the set gets the frame that is
    // current at that moment.
    EXPECT_EQ(first->texture, first->animation.get());
    // Here 40 * (0.25 - 0.5) = -10 across and 40 * (0.75 - 0.5) = 10 for y.
    EXPECT_FLOAT_EQ(first->quads[0].x, 40.0f * (0.25f - 0.5f));
    EXPECT_FLOAT_EQ(first->quads[0].y, 40.0f * (0.75f - 0.5f));
    EXPECT_EQ(first->quads[0].w, 40.0f);
    EXPECT_GT(first->radius, 0.0f);
    // Brings the first set to 0.3 before the second exists. The next 0.3 takes it to 0.6, past its
    // end at 0.55, while the second is only at 0.3.
    maker.Update(0.3f);
    auto* second = static_cast<ExplosionSet*>(maker.AcquireSet(2));
    second->SetAnimation(std::unique_ptr<ExplosionAnimation>(source.Clone()));
    second->Start(40.0f);
    float step = 0.3f;
    maker.HandleMessage(kxUpdateName.id, &step, sizeof step, 0);
    EXPECT_EQ(maker.activeSets.size(), 1u);
    EXPECT_EQ(maker.activeSets[0].get(), second);
    // The finished set leaves the list during the walk over it; the one that moves into its place
    // must still get its step in the same update.
    EXPECT_FLOAT_EQ(second->animation->time, 0.3f) << "advanced although the set before it was removed";
    EXPECT_EQ(maker.freeSets.size(), 1u);
}

TEST_F(ExplosionTest, TheMakerDrawsForAnyCameraInTheAdditivePasses) {
    MakeRenderer();
    std::vector<MarkerTexture> textures(2);
    ExplosionAnimation source;
    SetFrames(source, textures);
    kxExplosionMaker maker;
    auto* set = static_cast<ExplosionSet*>(maker.AcquireSet(2));
    set->SetAnimation(std::unique_ptr<ExplosionAnimation>(source.Clone()));
    set->Start(10.0f);
    set->position = {0.0f, 0.0f, -50.0f};
    // A copy has the same view but another address, so a maker that compared cameras by pointer
    // would draw nothing here.
    kxCamera other = camera;
    RenderPassContext early = RenderPassContext::ForPass(&other, 4);
    maker.HandleMessage(kxRenderName.id, &early, sizeof early, 0);
    EXPECT_TRUE(Draws().empty());
    RenderPassContext late = RenderPassContext::ForPass(&other, 20);
    maker.HandleMessage(kxRenderName.id, &late, sizeof late, 0);
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(ExplosionTest, FireSetsFadeAndSpinAway) {
    kxParticleRenderer& r = MakeRenderer();
    FireMaker fire;
    auto* set = static_cast<FireSet*>(fire.AcquireSet(2));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->blendMode, ParticleSet::BLEND_ADDITIVE);
    EXPECT_EQ(set->quads[0].w, 10.0f);
    // The maker picks one of three rates and a spin from -10 to 9, so only the range can be
    // checked; the test then sets its own values to get exact results.
    EXPECT_TRUE(set->fadeRate == 0.75f || set->fadeRate == 0.5f || set->fadeRate == 0.375f);
    EXPECT_GE(set->spin, -10);
    EXPECT_LE(set->spin, 9);
    set->fadeRate = 0.5f;
    set->spin = 2;
    set->position = {0.0f, 0.0f, -50.0f};
    const float angle = set->angle;
    fire.Update(1.0f);
    // Alpha starts at 1 and loses 0.5 * 1 second, while the angle gains 2 * 1.
    EXPECT_FLOAT_EQ(set->colour[3], 0.5f);
    EXPECT_FLOAT_EQ(set->angle, angle + 2.0f);

    fire.Render(Pass(20));
    // Fire is the reverse of the explosions: it ignores pass 20 and hands its set to the renderer
    // in pass 4.
    EXPECT_TRUE(r.batches.empty());
    fire.Render(Pass(4));
    EXPECT_EQ(r.batches.size(), 1u) << "fire gathers in pass 4";

    // Two steps of 0.5 take 0.25 each from the remaining 0.5. At alpha 0 the set goes to the free
    // list, and the test no longer touches its pointer.
    fire.Update(0.5f);
    fire.Update(0.5f);
    EXPECT_TRUE(fire.activeSets.empty());
    EXPECT_EQ(fire.freeSets.size(), 1u);

    fire.AcquireSet(2);
    // The reset message carries no data, and it empties the active list at once, without waiting
    // for the fire to fade.
    fire.HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    EXPECT_TRUE(fire.activeSets.empty());
}

} // namespace
