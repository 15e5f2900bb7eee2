/*
 * Checks how texture, render-target and depth-stencil buffers are handed out, returned and reused
 * by description. A buffer acquired stays in use until ReleasePooledBuffer;
 * ReleaseBufferPools(false) drops the idle ones and ReleaseBufferPools(true) drops those in use
 * too. The pools outlast a single test, so each test has to leave them empty for the counts to
 * hold.
 */
#include "render/BufferPools.h"

#include "core/tests/LogCapture.h"
#include "render/tests/FakeVideoDevice.h"

#include <gtest/gtest.h>

namespace {

class BufferPoolsTest : public ::testing::Test {
protected:
    // Runs before the device member is destroyed, and clears buffers a test still holds.
    void TearDown() override { device.ReleaseBufferPools(true); }

    static TextureDesc Desc(std::uint32_t size) {
        TextureDesc d;
        d.width = d.height = d.textureWidth = d.textureHeight = size;
        d.mipLevels = 1;
        return d;
    }

    fake::Device device;
};

TEST_F(BufferPoolsTest, EqualDescriptionsReuseTheFirstFreeBuffer) {
    LogCapture log;
    VideoResource* first = AcquireTextureBuffer(&device, Desc(64));
    VideoResource* second = AcquireTextureBuffer(&device, Desc(64));
    EXPECT_NE(first, second);
    EXPECT_TRUE(log.Contains("Creating new texbuffer(64, 64)"));
    // Returned in reverse order, so getting first back below shows that the search follows the
    // pool's order and not the order of release.
    ReleasePooledBuffer(second);
    ReleasePooledBuffer(first);
    EXPECT_EQ(AcquireTextureBuffer(&device, Desc(64)), first);
    EXPECT_EQ(AcquireTextureBuffer(&device, Desc(64)), second);
    EXPECT_EQ(TexturePool().size(), 2u);
}

TEST_F(BufferPoolsTest, EveryByteOfTheDescriptionCounts) {
    VideoResource* plain = AcquireTextureBuffer(&device, Desc(32));
    ReleasePooledBuffer(plain);
    for (int field = 0; field < 4; ++field) {
        TextureDesc d = Desc(32);
        // Even the padding byte takes part in the comparison, so a description must have it set to
        // a known value to find its match.
        std::uint8_t* flags[] = {&d.dynamic, &d.renderTarget, &d.autoMipmaps, &d.pad};
        *flags[field] = 1;
        VideoResource* other = AcquireTextureBuffer(&device, d);
        EXPECT_NE(other, plain) << field;
        // Idle again, it could be handed out for the next description if the two were taken as
        // equal. One plain buffer and four variants make the five.
        ReleasePooledBuffer(other);
    }
    EXPECT_EQ(TexturePool().size(), 5u);
}

TEST_F(BufferPoolsTest, ReleasingIdleBuffersKeepsThoseInUse) {
    VideoResource* held = AcquireTextureBuffer(&device, Desc(16));
    VideoResource* idle = AcquireTextureBuffer(&device, Desc(8));
    ReleasePooledBuffer(idle);
    VideoResource* depth = AcquireDepthStencilBuffer(&device, {16, 16}, PIXEL_D24S8, false, 0, 0);
    ReleasePooledBuffer(depth);
    device.ReleaseBufferPools(false);
    ASSERT_EQ(TexturePool().size(), 1u);
    EXPECT_EQ(TexturePool()[0].texture, held);
    EXPECT_TRUE(DepthStencilPool().empty());
    // The held buffer survived but is still in use, so an equal description gets another one.
    EXPECT_NE(AcquireTextureBuffer(&device, Desc(16)), held);
}

TEST_F(BufferPoolsTest, SurfacesGoBackToThePoolOfTheirKind) {
    LogCapture log;
    VideoResource* target = AcquireRenderTargetBuffer(&device, Desc(64), 0, 0);
    VideoResource* depth = AcquireDepthStencilBuffer(&device, {64, 64}, PIXEL_D24S8, true, 0, 0);
    EXPECT_TRUE(log.Contains("Creating new rtbuffer"));
    EXPECT_TRUE(log.Contains("Creating new dsbuffer"));
    ASSERT_EQ(target->kind, RESOURCE_RENDER_TARGET);
    ASSERT_EQ(depth->kind, RESOURCE_DEPTH_STENCIL);
    ReleasePooledBuffer(target);
    ReleasePooledBuffer(depth);
    EXPECT_EQ(AcquireRenderTargetBuffer(&device, Desc(64), 0, 0), target);
    EXPECT_NE(AcquireRenderTargetBuffer(&device, Desc(64), 2, 0), target);
    EXPECT_EQ(AcquireDepthStencilBuffer(&device, {64, 64}, PIXEL_D24S8, true, 0, 0), depth);
    EXPECT_NE(AcquireDepthStencilBuffer(&device, {64, 64}, PIXEL_D24S8, false, 0, 0), depth);
}

TEST_F(BufferPoolsTest, RefusedCreationsStayRecordedInUse) {
    device.refuseTextures = true;
    EXPECT_EQ(AcquireTextureBuffer(&device, Desc(4)), nullptr);
    // Ignored: the refused entry, which has no texture, is not marked free by this.
    ReleasePooledBuffer(nullptr);
    device.refuseTextures = false;
    EXPECT_NE(AcquireTextureBuffer(&device, Desc(4)), nullptr);
    device.ReleaseBufferPools(false);
    // The refused entry and the later texture both count as in use, so releasing idle buffers
    // removes neither.
    EXPECT_EQ(TexturePool().size(), 2u);
    device.ReleaseBufferPools(true);
    EXPECT_TRUE(TexturePool().empty());
}

} // namespace
