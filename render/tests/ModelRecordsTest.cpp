/*
 * Checks the small helpers beneath models and textures: vertex strides, arrays read straight into
 * records, blob copies, resource defaults and pixel format tables. Each test builds its own input
 * and shares no state with the others. Where a resource or device is needed, a fake one stands in,
 * so nothing here draws.
 */
#include "render/ModelRecords.h"

#include "render/VertexElement.h"
#include "render/tests/FakeVideoDevice.h"

#include <gtest/gtest.h>

namespace {

TEST(VertexStrideTest, LastElementGivesTheStride) {
    const std::vector<VertexElement> positionNormalUv = {
        {0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}, {0, 24, 1, 0, 5, 0}, VERTEX_ELEMENT_END};
    // The last element starts at 24 and its type 1 takes 8 bytes, which gives 32. The end marker
    // does not count, and a list without elements has stride 0.
    EXPECT_EQ(GetVertexStride(positionNormalUv), 32u);
    EXPECT_EQ(GetVertexStride({VERTEX_ELEMENT_END}), 0u);
    EXPECT_EQ(GetVertexStride({}), 0u);
    struct Case {
        std::uint8_t type;
        std::uint32_t size;
    };
    // Each type is placed at offset 8, so the stride is 8 plus its size; type 17 adds nothing.
    for (const Case& c : {Case{0, 4}, Case{4, 4}, Case{15, 4}, Case{7, 8}, Case{16, 8}, Case{2, 12},
                          Case{3, 16}, Case{17, 0}}) {
        EXPECT_EQ(GetVertexStride({{0, 8, c.type, 0, 0, 0}, VERTEX_ELEMENT_END}), 8 + c.size) << int(c.type);
    }
}

TEST(ReadArray8Test, ReadsStraightIntoTheRecords) {
    const std::uint8_t bytes[] = {1, 0, 2, 0, 3, 4, 5, 6, 7, 0, 8, 0, 9, 10, 11, 12};
    MemoryReadStream stream(u"mem", bytes, sizeof bytes);
    std::vector<VertexElement> none;
    // An empty vector succeeds without moving the stream.
    EXPECT_TRUE(ReadArray8(stream, none));
    EXPECT_EQ(stream.Tell(), 0);
    std::vector<VertexElement> two(2);
    EXPECT_TRUE(ReadArray8(stream, two));
    // The second record is bytes 8 to 15: 7, 0 is the little-endian stream number and the final 12
    // the usage index.
    EXPECT_EQ(two[1].stream, 7);
    EXPECT_EQ(two[1].usageIndex, 12);
    std::vector<VertexElement> more(1);
    // Both records used up all 16 bytes, so a third has nothing left to read.
    EXPECT_FALSE(ReadArray8(stream, more));
}

TEST(NamedBlobTest, CopiesOwnTheirBytes) {
    auto* source = new NamedBlob;
    source->name = u"Blob";
    source->value = 9;
    const std::uint8_t bytes[] = {1, 2, 3};
    source->data.SetCount(3, bytes);
    {
        // The copy dies at the end of this block; the source bytes read afterwards show that it
        // freed its own buffer.
        const NamedBlob copy = *source;
        EXPECT_NE(copy.data.data, source->data.data);
        EXPECT_EQ(copy.value, 9u);
    }
    EXPECT_EQ(source->data.data[2], 3);
    delete source;
}

TEST(VideoResourceTest, TheBaseAnswersHarmlessly) {
    fake::Surface resource(RESOURCE_RENDER_TARGET);
    EXPECT_EQ(resource.GetWidth(), 0.0f);
    EXPECT_EQ(resource.GetAllocSize().y, 0.0f);
    EXPECT_EQ(resource.GetLevelCount(), 1u);
    EXPECT_EQ(resource.GetName(), u"");
    EXPECT_EQ(resource.Lock({0, 0, 1, 1}, 0).bits, nullptr);
    EXPECT_EQ(resource.GetTexture(), &resource);
    EXPECT_EQ(resource.Clone(), &resource);
    EXPECT_TRUE(resource.IsValid());
    fake::DepthStencil depth;
    EXPECT_EQ(depth.kind, RESOURCE_DEPTH_STENCIL);
    EXPECT_EQ(depth.GetFormat(), PIXEL_D16);
}

TEST(VideoResourceTest, TextureRectIsTheWholeImage) {
    fake::Device device;
    TextureDesc d;
    d.width = 30;
    d.height = 20;
    // The stored texture is larger than the image, and the rectangle has to follow the 30 by 20
    // image.
    d.textureWidth = d.textureHeight = 32;
    d.mipLevels = 1;
    std::unique_ptr<Texture> texture(device.CreateTexture(d));
    const FloatRect rect = GetTextureRect(*texture);
    EXPECT_EQ(rect.left, 0.0f);
    EXPECT_EQ(rect.right, 30.0f);
    EXPECT_EQ(rect.bottom, 20.0f);
}

TEST(PixelFormatTest, BitsAndDirect3DNumbers) {
    const std::uint32_t bits[] = {32, 32, 24, 8, 16, 32, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t format = 0; format <= 16; ++format) {
        EXPECT_EQ(GetBitsPerPixel(static_cast<PixelFormat>(format)), bits[format]) << format;
        if (format < 16) {
            EXPECT_EQ(FromD3DFormat(ToD3DFormat(static_cast<PixelFormat>(format))), format);
        }
    }
    EXPECT_EQ(ToD3DFormat(PIXEL_A8R8G8B8), 21u);
    EXPECT_EQ(ToD3DFormat(PIXEL_NONE), 0u);
    EXPECT_EQ(FromD3DFormat(23), PIXEL_NONE); // R5G6B5 has no number
    // DXT1 stores rows of 4 by 4 blocks: 16 pixels make four rows of 32 bytes.
    EXPECT_EQ(PixelBytesNeeded(PIXEL_DXT1, 16, 16, 32), 128u);
    // The last row needs no padding: 12 for the first row plus 3 * 3 for the second.
    EXPECT_EQ(PixelBytesNeeded(PIXEL_R8G8B8, 3, 2, 12), 21u);
}

} // namespace
