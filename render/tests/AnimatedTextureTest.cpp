/*
 * Advances animations of fake textures by chosen times and checks which frame is current and how
 * much time is left in it. The cases cover the loop start, a boundary hit exactly, loops that are
 * empty or take no time, and steps many cycles long. Later tests check forwarding to the current
 * frame, the frame textures a clone shares with its source, and the reset when a mission starts.
 */
#include "render/AnimatedTexture.h"

#include "core/Subsystems.h"
#include "render/RenderSubsystem.h"
#include "render/tests/FakeVideoDevice.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

TextureDesc SmallDesc() {
    TextureDesc d;
    d.width = d.textureWidth = 8;
    d.height = d.textureHeight = 4;
    d.mipLevels = 1;
    return d;
}

class AnimatedTextureTest : public ::testing::Test {
protected:
    // An animated texture over `durations`, one frame texture each.
    void Build(std::initializer_list<float> durations, std::uint32_t loopStart) {
        for (float duration : durations) {
            textures.push_back(std::make_unique<fake::Surface>(RESOURCE_FLAT_TEXTURE));
            animated.frames.push_back({textures.back().get(), duration});
        }
        animated.loopStart = loopStart;
    }
    std::vector<std::uint32_t> Sequence(float dt, int steps) {
        std::vector<std::uint32_t> frames;
        for (int i = 0; i < steps; ++i) {
            animated.Update(dt);
            frames.push_back(animated.currentFrame);
        }
        return frames;
    }

    // Owns the frame textures; animated.frames holds plain pointers to them.
    std::vector<std::unique_ptr<fake::Surface>> textures;
    AnimatedTexture animated;
};

TEST_F(AnimatedTextureTest, RepeatsFromTheLoopStart) {
    Build({0.1f, 0.1f, 0.2f}, 1);
    // 0.25 uses up frames 0 and 1 (0.1 each) and leaves 0.05 in frame 2. Steps of 0.1 then bring
    // that frame to 0.15 and 0.25; the second is past 0.2, so frame 1 follows with 0.05.
    animated.Update(0.25f);
    EXPECT_EQ(animated.currentFrame, 2u);
    EXPECT_NEAR(animated.time, 0.05f, 1e-6f);
    EXPECT_EQ(Sequence(0.1f, 6), (std::vector<std::uint32_t>{2, 1, 2, 2, 1, 2})); // never frame 0 again
}

TEST_F(AnimatedTextureTest, FramesBeforeTheLoopStartStepOrJumpIntoTheLoop) {
    struct Case {
        std::uint32_t frameCount, loopStart;
        std::vector<std::uint32_t> expected;
    };
    // The sequences agree with loopStart + (next - loopStart) % (frameCount - loopStart), the
    // remainder keeping its sign. With 5 and 3 the first step gives 3 + (-2 % 2) = 3, a jump; with
    // 4 and 2 it gives 2 + (-1 % 2) = 1, a plain step.
    const Case cases[] = {
        {5, 3, {3, 4, 3, 4}},
        {4, 2, {1, 2, 3, 2, 3}},
        {3, 0, {1, 2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopStart);
        animated.frames.clear();
        textures.clear();
        for (std::uint32_t i = 0; i < c.frameCount; ++i) {
            textures.push_back(std::make_unique<fake::Surface>(RESOURCE_FLAT_TEXTURE));
            animated.frames.push_back({textures.back().get(), 1.0f});
        }
        animated.loopStart = c.loopStart;
        animated.Reset();
        // One frame boundary per step.
        std::vector<std::uint32_t> seen;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // Slightly more than the duration, because a time equal to it does not leave the
            // frame.
            animated.Update(1.0f + 1e-3f);
            seen.push_back(animated.currentFrame);
            // Drops the remainder, so that each step starts at the beginning of a frame.
            animated.time = 0.0f;
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(AnimatedTextureTest, AFrameLastingExactlyTheTimeIsStillShown) {
    Build({0.5f, 0.5f}, 0);
    // 0.5 is exact in binary, so this tests the comparison itself and not rounding.
    animated.Update(0.5f);
    EXPECT_EQ(animated.currentFrame, 0u);
}

TEST_F(AnimatedTextureTest, NoRepeatingPartOrNoTimeStopsAdvancing) {
    Build({0.1f, 0.1f}, 2); // frame count equal to the loop start
    animated.Update(1.0f);
    EXPECT_EQ(animated.currentFrame, 0u);
    animated.loopStart = 7;
    animated.Update(1.0f);
    EXPECT_EQ(animated.currentFrame, 0u);

    animated.loopStart = 0;
    animated.frames[0].duration = 0.0f;
    animated.frames[1].duration = 0.0f;
    animated.Update(1.0f); // would never end
    EXPECT_LT(animated.currentFrame, 2u);

    // Not zero, yet too small to change 1.0f when subtracted, so a check for zero durations alone
    // would not end the loop.
    animated.frames[0].duration = 1e-30f;
    animated.frames[1].duration = 1e-30f;
    animated.Update(1.0f);
    EXPECT_LT(animated.currentFrame, 2u);
}

TEST_F(AnimatedTextureTest, LongStepsSkipWholeCycles) {
    Build({1.0f, 0.1f, 0.2f}, 1);
    // Frame 0 takes 1.0, a thousand cycles of 0.1 + 0.2 take 300, and 0.05 is left in frame 1. The
    // wide tolerance allows for float rounding at this size.
    animated.Update(1.0f + 0.3f * 1000.0f + 0.05f);
    EXPECT_EQ(animated.currentFrame, 1u);
    EXPECT_NEAR(animated.time, 0.05f, 1e-2f);
}

TEST_F(AnimatedTextureTest, ForwardsToTheCurrentFrameAndClonesShareFrameTextures) {
    fake::Device device;
    auto* a = static_cast<fake::FlatTexture*>(device.CreateTexture(SmallDesc()));
    auto* b = static_cast<fake::FlatTexture*>(device.CreateTexture(SmallDesc()));
    auto* owner = new AnimatedTexture;
    owner->device = &device;
    // The shared list owns the textures; frameTextures and frames only point to them.
    owner->sharedTextures = std::make_shared<AnimatedTexture::SharedTextures>();
    owner->sharedTextures->emplace_back(a);
    owner->sharedTextures->emplace_back(b);
    owner->frameTextures = {a, b};
    owner->frames = {{a, 1.0f}, {b, 1.0f}};
    EXPECT_EQ(owner->GetTexture(), a);
    EXPECT_EQ(owner->GetWidth(), 8.0f);
    EXPECT_EQ(owner->GetFormat(), PIXEL_A8R8G8B8);

    owner->Update(1.5f);
    std::unique_ptr<VideoResource> clone(owner->Clone());
    auto* animatedClone = static_cast<AnimatedTexture*>(clone.get());
    EXPECT_EQ(animatedClone->currentFrame, 0u);
    EXPECT_EQ(animatedClone->frameTextures, owner->frameTextures);
    EXPECT_EQ(animatedClone->device, &device);

    // The owner stood at 0.5 in frame 1: 2.0 less 1.0 leaves exactly 1.0 in frame 0, which is
    // still shown. The clone started from zero, so 1.5 takes it to frame 1.
    AnimatedTexture::UpdateAll(1.5f);
    EXPECT_EQ(owner->currentFrame, 0u);
    EXPECT_EQ(animatedClone->currentFrame, 1u);
    AnimatedTexture::ResetAll();
    EXPECT_EQ(animatedClone->currentFrame, 0u);

    delete owner; // the frame textures stay with the clone
    EXPECT_EQ(clone->GetWidth(), 8.0f);
}

TEST(FlipbookTextureTest, StartsAtTheFirstFrameAtThirtyFramesASecond) {
    class Flipbook : public FlipbookTexture {
    public:
        void Update(float) override {}
    };
    Flipbook flipbook;
    EXPECT_EQ(flipbook.rate, 30.0f);
    EXPECT_EQ(flipbook.GetTexture(), nullptr);
    EXPECT_EQ(flipbook.GetWidth(), 0.0f);
    fake::Device device;
    std::unique_ptr<Texture> frame(device.CreateTexture(SmallDesc()));
    flipbook.frames = {frame.get()};
    EXPECT_EQ(flipbook.GetTexture(), frame.get());
    EXPECT_EQ(flipbook.GetAllocHeight(), 4.0f);
    EXPECT_EQ(flipbook.GetLevelCount(), 1u);
}

} // namespace

TEST_F(AnimatedTextureTest, TheRendererResetsAnimationsWhenAMissionStarts) {
    RegisterRenderSubsystem();
    RegisterRenderSubsystem(); // once only
    Build({0.1f, 0.1f}, 0);
    animated.Update(0.15f);
    // Without having left frame 0, the reset below would prove nothing.
    ASSERT_EQ(animated.currentFrame, 1u);
    RunMissionStartSteps();
    EXPECT_EQ(animated.currentFrame, 0u);
    EXPECT_EQ(animated.time, 0.0f);
}
