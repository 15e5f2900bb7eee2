// The sprite renderer and the clip stack on a fake device that keeps its buffers in memory and records
// every draw with the vertex and index data it would read.

#include "render/SpriteRenderer.h"

#include "render/ClipStack.h"
#include "render/Font.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/FakeVideoDevice.h"
#include "render/tests/SpriteDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using fake::DrawCall;
using fake::SpriteDevice;

// Glyphs of 8 x 8 texels on a 16 x 16 grid by character code; advance 6, a space 4.
class FakeFont : public Font {
public:
    // There is nothing to prepare, since GetGlyph works out each rectangle from the character
    // code.
    void BuildGlyphs(const CharacterList&) override {}
    void GetGlyph(char16_t character, FloatRect& outSource, float& outAdvance,
                  Texture*& outTexture) override {
        // The low four bits choose the column and the next four the row. 'A' is 65, so column 1
        // and row 4, with its source at (8, 32, 16, 40). Glyphs() below reverses this to learn
        // which character was drawn.
        const float x = static_cast<float>(character % 16) * 8.0f;
        const float y = static_cast<float>(character / 16 % 16) * 8.0f;
        outSource = {x, y, x + 8.0f, y + 8.0f};
        outAdvance = character == u' ' ? 4.0f : 6.0f;
        outTexture = texture;
    }
    static FloatRect Source(char16_t character) {
        const float x = static_cast<float>(character % 16) * 8.0f;
        const float y = static_cast<float>(character / 16 % 16) * 8.0f;
        return {x, y, x + 8.0f, y + 8.0f};
    }
    // Borrowed, not owned. Left null, it gives glyphs that have an advance but no picture.
    Texture* texture = nullptr;
};

// Tags for the shader arguments; the fake device only compares them.
ShaderInstance* Tag(int& object) {
    return reinterpret_cast<ShaderInstance*>(&object);
}

// The image fills the whole texture, so a texel coordinate is divided by the same size that is
// given here.
TextureDesc Flat(std::uint32_t width, std::uint32_t height) {
    TextureDesc description;
    description.width = description.textureWidth = width;
    description.height = description.textureHeight = height;
    description.mipLevels = 1;
    return description;
}

constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr Colour4 RED = {1.0f, 0.0f, 0.0f, 1.0f};

// Gives each test a fresh recording device, a renderer on it, a 64 x 64 texture and a font that
// uses this texture.
class SpriteRendererTest : public testing::Test {
protected:
    // The size is a parameter so that a derived fixture can choose another back buffer.
    explicit SpriteRendererTest(std::int32_t width = 640, std::int32_t height = 480)
        : device(width, height) {}
    void SetUp() override {
        renderer = std::make_unique<SpriteRenderer>(&device);
        // The renderer is itself the variable set that holds Tex0 and World, so the device reads
        // them from there at each draw.
        device.scope = renderer.get();
        texture.reset(device.CreateTexture(Flat(64, 64)));
        font.texture = texture.get();
    }
    void TearDown() override {
        // The clip stack is global. Records left behind by one test would clip the drawing of the
        // next.
        while (!ClipStack.empty()) {
            ClipStack.pop_back();
        }
        // One test puts a tag here that is really the address of an int. It has to be gone before
        // the renderer is destroyed, because the last renderer takes the shared shaders along.
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
    }

    // Where the draw's World sends a point of drawing units, in clip space.
    static Vec2 Clip(const DrawCall& call, float x, float y) {
        const Vec3 p = Matrix44TransformCoord(call.world, {x, y, 0.0f});
        return {p.x, p.y};
    }

    // Declared before the renderer and the texture, and so destroyed after them.
    SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<Texture> texture;
    FakeFont font;
    // These exist for their addresses, which serve as two distinct shader tags; the values are not
    // used.
    int shaderA = 0;
    int shaderB = 0;
};

void ExpectVertex(const SpriteVertex& v, float x, float y, float u, float vv, const Colour4& colour) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.u, u);
    EXPECT_FLOAT_EQ(v.v, vv);
    EXPECT_FLOAT_EQ(v.r, colour[0]);
    EXPECT_FLOAT_EQ(v.g, colour[1]);
    EXPECT_FLOAT_EQ(v.b, colour[2]);
    EXPECT_FLOAT_EQ(v.a, colour[3]);
}

// A vertex is eight floats, 32 bytes. The element offsets 0, 8 and 24 split it into two, four and
// two floats, so a change to SpriteVertex has to be matched in the format.
TEST_F(SpriteRendererTest, ConstructionMakesTheRingsTheVertexFormatAndTheWhiteTexture) {
    ASSERT_NE(device.vertexBuffer, nullptr);
    EXPECT_EQ(device.vertexBuffer->stride, 32u);
    EXPECT_EQ(device.vertexBuffer->elementCount, 65536u);
    EXPECT_EQ(device.vertexBuffer->name, u"SpriteRenderer");
    EXPECT_EQ(device.indexBuffer->indexCount, 65536u);
    const std::vector<VertexElement> expected = {
        {0, 0, 1, 0, 0, 0}, {0, 8, 3, 0, 10, 0}, {0, 24, 1, 0, 5, 0}};
    EXPECT_EQ(device.elements, expected);
    ASSERT_NE(renderer->whiteTexture, nullptr);
    EXPECT_EQ(renderer->whiteTexture->GetName(), u"SpriteRenderer_White");
    const fake::TextureData* white = fake::DataOf(renderer->whiteTexture);
    ASSERT_EQ(white->levels.writes.size(), 1u);
    EXPECT_EQ(white->levels.writes[0].format, PIXEL_R8G8B8);
    // One white texel of three bytes is enough: DrawRect uses this texture, and multiplying by
    // white leaves the rectangle's colour as it was.
    EXPECT_EQ(white->levels.writes[0].bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_NE(renderer->FindVariable(ShaderVarSet::GetVariableId(u"OffsetX")), nullptr);
}

// The source is as large as the destination, 64 pixels each way, so one texel belongs to one pixel
// and the texture coordinates can be checked exactly.
TEST_F(SpriteRendererTest, SpriteQuadCarriesPositionsTexelCentresAndColour) {
    const Colour4 colour = {0.25f, 0.5f, 0.75f, 1.0f};
    renderer->DrawSprite(texture.get(), {0, 0, 64, 64}, {10, 20, 74, 84}, colour, Tag(shaderA));
    ASSERT_EQ(device.draws.size(), 1u);
    const DrawCall& call = device.draws[0];
    EXPECT_EQ(call.shader, Tag(shaderA));
    EXPECT_EQ(call.texture, texture.get());
    EXPECT_EQ(call.type, PRIMITIVE_TRIANGLE_LIST);
    EXPECT_EQ(call.indexRange, (IntPair{0, 6}));
    EXPECT_EQ(call.vertexRange, (IntPair{0, 4}));
    // The triangles are top-left, bottom-right, bottom-left and top-left, top-right, bottom-right,
    // sharing the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ(call.indices, (std::vector<std::uint16_t>{0, 2, 1, 0, 3, 2}));
    // Direct3D 9 has its pixel centres at whole coordinates, so half a texel is added on both
    // sides: 0 becomes 0.5 / 64 and 64 becomes 64.5 / 64. Without it samples would fall on the
    // borders between texels.
    const float lo = 0.5f / 64.0f;
    const float hi = 64.5f / 64.0f;
    ASSERT_EQ(call.vertices.size(), 4u);
    ExpectVertex(call.vertices[0], 10, 20, lo, lo, colour); // top-left
    ExpectVertex(call.vertices[1], 10, 84, lo, hi, colour); // bottom-left
    ExpectVertex(call.vertices[2], 74, 84, hi, hi, colour); // bottom-right
    ExpectVertex(call.vertices[3], 74, 20, hi, lo, colour); // top-right
    EXPECT_EQ(device.boundVertices, device.vertexBuffer);
    EXPECT_EQ(device.boundIndices, device.indexBuffer);
    EXPECT_NE(device.boundFormat, nullptr);
    // Viewport pixels span clip space, y downwards.
    const Vec2 topLeft = Clip(call, 0, 0);
    // The far corner of the 640 x 480 viewport has to reach (1, -1); together with the near corner
    // this fixes both scale and direction.
    const Vec2 bottomRight = Clip(call, 640, 480);
    EXPECT_FLOAT_EQ(topLeft.x, -1.0f);
    EXPECT_FLOAT_EQ(topLeft.y, 1.0f);
    EXPECT_FLOAT_EQ(bottomRight.x, 1.0f);
    EXPECT_FLOAT_EQ(bottomRight.y, -1.0f);
}

TEST_F(SpriteRendererTest, WorldTransformAndDrawOffsetMoveTheBatch) {
    Matrix44 world = MATRIX44_IDENTITY;
    world.At(3, 0) = 100.0f; // the world transform applies first
    renderer->SetTransform(world);
    renderer->drawOffsetX = 20.7f; // truncated
    renderer->drawOffsetY = 40.0f;
    renderer->DrawRect({0, 0, 8, 8}, WHITE, Tag(shaderA));
    ASSERT_EQ(device.draws.size(), 1u);
    const Vec2 origin = Clip(device.draws[0], 0, 0);
    // 100 from the world transform and 20 from the truncated offset make 120 pixels, and 120 / 320
    // - 1 = -0.625. Vertically just the offset of 40 counts.
    EXPECT_FLOAT_EQ(origin.x, 120.0f / 320.0f - 1.0f);
    EXPECT_FLOAT_EQ(origin.y, 1.0f - 40.0f / 240.0f);
    EXPECT_EQ(device.draws[0].texture, renderer->whiteTexture);
}

// Rewriting World marks it as changed, so the renderer skips the write when nothing moved.
// Comparing the transform alone is not enough for that, because another writer may have pointed
// the variable elsewhere in the meantime.
TEST_F(SpriteRendererTest, WorldIsWrittenAgainOnlyWhenTheBatchTransformChangesOrWasReplaced) {
    const std::uint32_t id = ShaderVarSet::GetVariableId(u"World");
    ShaderVariable* world = renderer->FindVariable(id);
    ASSERT_NE(world, nullptr);
    const Matrix44 other = MATRIX44_IDENTITY;
    struct Step {
        const char* what;
        float drawOffsetX;
        bool replaceFirst; // another writer sets World before the draw
        std::uint8_t changed;
    };
    // The steps depend on their order, as each is compared with the batch before it. The last one
    // repeats the offset of 16, so the foreign write is the sole reason to write again.
    const Step steps[] = {
        {"first batch", 0.0f, false, 1},
        {"same transform", 0.0f, false, 0},
        {"moved", 16.0f, false, 1},
        {"same transform after another writer", 16.0f, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        world->changed = 0; // as after the device hashed it
        if (step.replaceFirst) {
            // The foreign write may set the flag itself. It is cleared once more so that the check
            // sees what DrawRect did.
            renderer->SetMatrix(id, &other);
            world->changed = 0;
        }
        renderer->drawOffsetX = step.drawOffsetX;
        renderer->DrawRect({0, 0, 8, 8}, WHITE, Tag(shaderA));
        EXPECT_EQ(world->changed, step.changed);
        // The variable has to point at the renderer's own matrix again, including after the step
        // that replaced it.
        EXPECT_EQ(world->pointer, &renderer->batchTransform);
        EXPECT_FLOAT_EQ(Clip(device.draws.back(), 0, 0).x, step.drawOffsetX / 320.0f - 1.0f);
    }
}

// A quad takes 4 vertices and 6 indices, so the second sprite starts at 4 and 6. Locking without
// overwriting is a promise to leave data alone that earlier draws may still be reading; a discard
// is needed before starting again at 0.
TEST_F(SpriteRendererTest, RingsAdvanceWithoutOverwritingAndRewindWithADiscardAtTheEnd) {
    renderer->DrawSprite(texture.get(), {0, 0, 1, 1}, {0, 0, 1, 1}, WHITE, Tag(shaderA));
    renderer->DrawSprite(texture.get(), {0, 0, 1, 1}, {0, 0, 1, 1}, WHITE, Tag(shaderA));
    EXPECT_EQ(device.vertexBuffer->locks[1].range.first, 4u);
    EXPECT_EQ(device.vertexBuffer->locks[1].flags, LOCK_NO_OVERWRITE);
    EXPECT_EQ(device.indexBuffer->locks[1].range.first, 6u);
    EXPECT_EQ(device.vertexBuffer->vertexOffset, 4u);
    EXPECT_EQ(device.indexBuffer->indexOffset, 6u);

    struct Case {
        const char* what;
        std::uint32_t cursor;
        std::uint32_t expectedFirst;
        std::uint32_t expectedFlags;
    };
    // A batch of 4 vertices from 65532 would reach exactly the end: it rewinds, so the last element is
    // never used by a wrapping batch.
    const Case cases[] = {
        {"room left", 65531, 65531, LOCK_NO_OVERWRITE},
        {"reaches the end", 65532, 0, LOCK_DISCARD},
        {"past the end", 65535, 0, LOCK_DISCARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Placing the cursor by hand saves drawing some sixteen thousand quads to get near the
        // end. From 65531 a quad ends at 65535 and still fits. The index ring is left alone and
        // goes on advancing.
        renderer->vertices.cursor = c.cursor;
        renderer->DrawSprite(texture.get(), {0, 0, 1, 1}, {0, 0, 1, 1}, WHITE, Tag(shaderA));
        EXPECT_EQ(device.vertexBuffer->locks.back().range.first, c.expectedFirst);
        EXPECT_EQ(device.vertexBuffer->locks.back().range.count, 4u);
        EXPECT_EQ(device.vertexBuffer->locks.back().flags, c.expectedFlags);
        EXPECT_EQ(device.vertexBuffer->vertexOffset, c.expectedFirst);
        // The cursor goes on from where the batch was really placed, so after a rewind it stands
        // at 4.
        EXPECT_EQ(renderer->vertices.cursor, c.expectedFirst + 4);
    }
}

// Begin fixes the capacity of a batch. Room for 2 quads is 8 vertices and 12 indices, so the third
// quad is ignored and the flush of 3 is cut back to 2.
TEST_F(SpriteRendererTest, BatchesHoldWhatBeginLockedAndNoMore) {
    renderer->Begin(2, texture.get(), Tag(shaderA));
    for (int i = 0; i < 3; ++i) {
        renderer->AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, WHITE);
    }
    renderer->Flush(3, true, PRIMITIVE_TRIANGLE_LIST);
    ASSERT_EQ(device.draws.size(), 1u);
    // The second quad repeats the pattern of the first with 4 added to each index.
    EXPECT_EQ(device.draws[0].indices, (std::vector<std::uint16_t>{0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6}));
    EXPECT_EQ(renderer->vertices.cursor, 8u);

    // A batch larger than the rings is dropped instead of written past them.
    renderer->Begin(20000, texture.get(), Tag(shaderA));
    renderer->AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, WHITE);
    renderer->Flush(20000, true, PRIMITIVE_TRIANGLE_LIST);
    EXPECT_EQ(device.draws.size(), 1u);
}

// The silent shader leaves the vertex statistic as it was, and the same batch is then drawn again
// with the alpha shader. That makes two recorded draws for one rectangle.
TEST_F(SpriteRendererTest, AShaderThatDrawsNothingIsReplacedByTheAlphaShaderForThatBatch) {
    SpriteRenderer::alphaShader = Tag(shaderB);
    device.silentShader = Tag(shaderA);
    renderer->DrawRect({0, 0, 4, 4}, WHITE, Tag(shaderA));
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].shader, Tag(shaderA));
    EXPECT_EQ(device.draws[1].shader, Tag(shaderB));
    EXPECT_EQ(device.draws[1].vertices.size(), 4u);
    // The alpha shader does draw, so there is no second attempt and the total rises by one, to 3.
    renderer->DrawRect({0, 0, 4, 4}, WHITE, Tag(shaderB));
    EXPECT_EQ(device.draws.size(), 3u);

    renderer->Begin(2, texture.get(), Tag(shaderB));
    renderer->AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, WHITE);
    renderer->AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, WHITE);
    // Passing false selects the draw without indices, which the device records separately. The
    // range starts at 0 although earlier batches have advanced the ring, because the position in
    // the ring travels as the buffer's vertex offset.
    renderer->Flush(2, false, PRIMITIVE_TRIANGLE_LIST);
    ASSERT_EQ(device.plainDraws.size(), 1u);
    EXPECT_EQ(device.plainDraws[0], (IntPair{0, 4}));
}

// Alignment moves the sprite back by half (2, 16) or all (4, 32) of its size, and the anchor moves
// it forward by half or all of the viewport. Anchor 2 | 16 gives 100 + 320 = 420 and 50 + 240 =
// 290.
TEST_F(SpriteRendererTest, AlignmentAndAnchorFlagsPlaceTheSprite) {
    struct Case {
        std::uint8_t alignment;
        std::uint8_t anchor;
        float x;
        float y;
    };
    // A 20 x 10 source at (100, 50) in a 640 x 480 viewport. Only 2/4 and 16/32 count, the first of
    // each pair first.
    const Case cases[] = {
        {0, 0, 100, 50},
        {2 | 16, 0, 90, 45},
        {4 | 32, 0, 80, 40},
        {2 | 4 | 16 | 32, 0, 90, 45},
        {1 | 8 | 64 | 128, 0, 100, 50},
        {0, 2 | 16, 420, 290},
        {0, 4 | 32, 740, 530},
        {0, 33, 740, 50},
        {32, 33, 720, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.alignment) << " " << int(c.anchor));
        // Each case looks at draws[0], so the previous case's record has to go.
        device.draws.clear();
        renderer->DrawSpriteAnchored(texture.get(), {0, 0, 20, 10}, c.alignment, {100, 50}, c.anchor, WHITE,
                                     Tag(shaderA));
        ASSERT_EQ(device.draws.size(), 1u);
        EXPECT_FLOAT_EQ(device.draws[0].vertices[0].x, c.x);
        EXPECT_FLOAT_EQ(device.draws[0].vertices[0].y, c.y);
        // Vertex 2 is the corner opposite vertex 0, so the two together show that the size was
        // kept.
        EXPECT_FLOAT_EQ(device.draws[0].vertices[2].x, c.x + 20);
        EXPECT_FLOAT_EQ(device.draws[0].vertices[2].y, c.y + 10);
    }
}

// The corner at the given position stays put, and the others are turned as offsets from it. The
// vertices already hold the turned positions, so the batch transform needs to know nothing of the
// matrix.
TEST_F(SpriteRendererTest, TransformedSpriteTurnsAboutItsTopLeftCornerInViewportPixels) {
    // A quarter turn: (dx, dy) -> (-dy, dx). Aligned against the texture's own 64 x 64 size.
    const SpriteMatrix quarter = {0.0f, 1.0f, -1.0f, 0.0f};
    renderer->DrawSpriteAligned(texture.get(), {0, 0, 16, 8}, 0, {100, 50}, quarter, 0, WHITE, Tag(shaderA));
    renderer->DrawSpriteAligned(texture.get(), {0, 0, 16, 8}, 16, {100, 50}, quarter, 0, WHITE, Tag(shaderA));
    ASSERT_EQ(device.draws.size(), 2u);
    const std::vector<SpriteVertex>& v = device.draws[0].vertices;
    EXPECT_FLOAT_EQ(v[0].x, 100);
    EXPECT_FLOAT_EQ(v[0].y, 50);
    EXPECT_FLOAT_EQ(v[1].x, 92); // bottom-left: (0, 8) -> (-8, 0)
    EXPECT_FLOAT_EQ(v[1].y, 50);
    EXPECT_FLOAT_EQ(v[2].x, 92); // bottom-right: (16, 8) -> (-8, 16)
    EXPECT_FLOAT_EQ(v[2].y, 66);
    EXPECT_FLOAT_EQ(v[3].x, 100);
    EXPECT_FLOAT_EQ(v[3].y, 66);
    // The half-texel offset turns with the matrix: 0.5 m0 + 0.5 m1 in u, 0.5 m2 + 0.5 m3 in v.
    EXPECT_FLOAT_EQ(v[0].u, 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(v[0].v, -0.5f / 64.0f);
    // The same batch transform as every other quad.
    EXPECT_FLOAT_EQ(Clip(device.draws[0], v[0].x, v[0].y).x, 100.0f / 320.0f - 1.0f);
    // Alignment 16 shifts by half a height, and through the quarter turn the shift falls on x: 100
    // - 64 / 2 = 68. Had the source's height of 8 been used, it would be 96.
    EXPECT_FLOAT_EQ(device.draws[1].vertices[0].x, 68);
}

// The glyphs of one text draw: per draw its quads' top-left corners, source left edges and colours.
struct Glyph {
    float x;
    float y;
    char16_t character;
    Colour4 colour;
};

// Recovers the characters from the recorded vertices, which works for an unscaled 64 x 64 glyph
// texture with its half-texel offset. For 'A' u is 8.5 / 64, which gives back 8 and so column 1; v
// gives row 4, and 4 * 16 + 1 = 65.
std::vector<Glyph> Glyphs(const std::vector<DrawCall>& draws) {
    std::vector<Glyph> glyphs;
    for (const DrawCall& call : draws) {
        // Four vertices make a quad, and the first of them is its top-left corner.
        for (std::size_t q = 0; q < call.vertices.size(); q += 4) {
            const SpriteVertex& v = call.vertices[q];
            // Rounding comes before the integer division. A left edge that came back as 7.9999
            // would otherwise fall into the column before.
            const int column = static_cast<int>(std::lround(v.u * 64.0f - 0.5f)) / 8;
            const int row = static_cast<int>(std::lround(v.v * 64.0f - 0.5f)) / 8;
            glyphs.push_back({v.x, v.y, static_cast<char16_t>(row * 16 + column), {v.r, v.g, v.b, v.a}});
        }
    }
    return glyphs;
}

using TextTest = SpriteRendererTest;

// A caret and a digit set the colour and are not drawn, a double caret draws one caret, and a
// caret at the end of the text draws itself.
TEST_F(TextTest, ColourCodesPickColoursAndCaretsHideOrDrawAsDocumented) {
    struct Case {
        WString text;
        std::u16string drawn;
        std::vector<int> colours; // per drawn glyph: a colour code, or -1 for white
    };
    // In the first text ^1 turns the rest red, including the two carets drawn. The digit 9 is
    // hidden but changes no colour, of two codes in a row the later counts, and the text stops at
    // a zero character even when the string is longer.
    const Case cases[] = {
        {u"^1A^^B^", u"A^B^", {1, 1, 1, 1}},
        {u"A^2B^7C", u"ABC", {-1, 2, 7}},
        {u"^9X^0Y", u"XY", {-1, 0}},
        {u"^", u"^", {-1}},
        {WString(u"AB\0C", 4), u"AB", {-1, -1}},
        {u"^3^4D", u"D", {4}},
    };
    // The index is the digit of the code: black, red, green, yellow, blue, cyan, magenta and
    // white.
    const Colour4 codes[8] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                              {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drawn.begin(), c.drawn.end()));
        device.draws.clear();
        renderer->DrawText(c.text, &font, 0, {10, 20}, 0, {0.5f, 1.0f, 1.0f, 0.8f}, Tag(shaderA), false);
        const std::vector<Glyph> glyphs = Glyphs(device.draws);
        ASSERT_EQ(glyphs.size(), c.drawn.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_EQ(glyphs[i].character, c.drawn[i]) << i;
            // Hidden codes do not move the pen: the drawn glyphs stand 6 apart as if the codes
            // were not in the text.
            EXPECT_FLOAT_EQ(glyphs[i].x, 10.0f + 6.0f * static_cast<float>(i)) << i;
            const Colour4 code = c.colours[i] < 0 ? WHITE : codes[c.colours[i]];
            // The code's colour is multiplied by the colour of the call, so red is halved here,
            // while the alpha comes from the call alone.
            EXPECT_FLOAT_EQ(glyphs[i].colour[0], 0.5f * code[0]) << i;
            EXPECT_FLOAT_EQ(glyphs[i].colour[1], code[1]) << i;
            EXPECT_FLOAT_EQ(glyphs[i].colour[2], code[2]) << i;
            EXPECT_FLOAT_EQ(glyphs[i].colour[3], 0.8f) << i;
        }
    }
}

// The red of the first string must not carry over into the second, which has no code of its own.
TEST_F(TextTest, EveryStringStartsWhiteAndTheFontsOriginMovesThePen) {
    renderer->DrawText(u"^1A", &font, 0, {0, 0}, 0, WHITE, Tag(shaderA), false);
    font.originX = 2.0f;
    font.originY = 3.0f;
    renderer->DrawText(u"B", &font, 0, {10, 10}, 0, WHITE, Tag(shaderA), false);
    const std::vector<Glyph> glyphs = Glyphs(device.draws);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[1].colour, WHITE);
    // The font's origin is subtracted from the position: 10 - 2 = 8 across and 10 - 3 = 7 down.
    EXPECT_FLOAT_EQ(glyphs[1].x, 8.0f);
    EXPECT_FLOAT_EQ(glyphs[1].y, 7.0f);
}

// The shadow's quad comes before the glyph's in the batch, so the glyph is drawn over it. Both
// share one draw of 8 vertices and 12 indices.
TEST_F(TextTest, ShadowIsABlackCopyAtHalfAlphaFiveRightTwoDownInTheSameBatch) {
    // The statistics overlay's call: anchored to the right edge, x = -180.
    renderer->DrawText(u"^1AB", &font, 33, {-180, 20}, 33, {1, 1, 1, 0.6f}, Tag(shaderA), true);
    ASSERT_EQ(device.draws.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const DrawCall& call = device.draws[i];
        ASSERT_EQ(call.vertices.size(), 8u);
        EXPECT_EQ(call.indexRange, (IntPair{0, 12}));
        // The anchor 33 counts x from the right edge, so the first pen stands at 640 - 180 = 460
        // and the second, one advance further, at 466.
        const float penX = 640.0f - 180.0f + 6.0f * static_cast<float>(i);
        const std::vector<Glyph> quads = Glyphs({call});
        EXPECT_FLOAT_EQ(quads[0].x, penX + 5.0f);
        EXPECT_FLOAT_EQ(quads[0].y, 22.0f);
        // The shadow stays black although the text is red, and has half of the call's alpha: 0.6
        // becomes 0.3.
        EXPECT_EQ(quads[0].colour, (Colour4{0, 0, 0, 0.3f}));
        EXPECT_FLOAT_EQ(quads[1].x, penX);
        EXPECT_FLOAT_EQ(quads[1].y, 20.0f);
        EXPECT_EQ(quads[1].colour, (Colour4{1, 0, 0, 0.6f}));
    }
}

// For a width of 36 the text is 10 short, and its two spaces get 5 each. B then starts at 16 + 4 +
// 5 = 25 and C at 31 + 4 + 5 = 40.
TEST_F(TextTest, JustifiedTextSpreadsTheShortfallOverItsSpaces) {
    struct Case {
        const char16_t* text;
        float width;
        std::vector<float> x; // pen of each drawn glyph
    };
    // "A B C" measures 6 + 4 + 6 + 4 + 6 = 26; colour codes are not measured.
    const Case cases[] = {
        {u"A B C", 36.0f, {10, 16, 25, 31, 40}}, {u"A ^2B C", 36.0f, {10, 16, 25, 31, 40}},
        {u"ABC", 36.0f, {10, 16, 22}},           {u"A B C", 20.0f, {10, 16, 20, 26, 30}},
        {u"A B", 17.5f, {10, 16, 21}}, // 10.4 + 6 + 4 + 1.5 truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        device.draws.clear();
        renderer->DrawTextJustified(c.text, &font, {10.4f, 5.9f}, WHITE, Tag(shaderA), c.width);
        const std::vector<Glyph> glyphs = Glyphs(device.draws);
        ASSERT_EQ(glyphs.size(), c.x.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_FLOAT_EQ(glyphs[i].x, c.x[i]) << i;
            // The starting position is truncated too, so 5.9 becomes 5.
            EXPECT_FLOAT_EQ(glyphs[i].y, 5.0f) << i;
        }
    }
}

// A font without a texture and a missing font both have to pass quietly, with the shadow switched
// on as well.
TEST_F(TextTest, GlyphsWithoutTextureAdvanceWithoutDrawing) {
    font.texture = nullptr;
    renderer->DrawText(u"AB", &font, 0, {0, 0}, 0, WHITE, Tag(shaderA), true);
    renderer->DrawText(u"AB", nullptr, 0, {0, 0}, 0, WHITE, Tag(shaderA), true);
    EXPECT_TRUE(device.draws.empty());
}

// A back buffer that differs from the virtual 800 x 600, so that the two sizes cannot be mistaken
// for each other in the results.
class VirtualSizeTest : public SpriteRendererTest {
protected:
    VirtualSizeTest() : SpriteRendererTest(1024, 768) {}
};

TEST_F(VirtualSizeTest, VirtualPixelsSpanTheScreenAndTheClipAreaIsScaled) {
    renderer->SetVirtualSize(800.0f, 600.0f);
    EXPECT_FLOAT_EQ(renderer->virtualScaleX, 1.0f); // 1024 / 800 as an integer division
    EXPECT_FLOAT_EQ(renderer->virtualScaleY, 1.0f);
    // The area is given in virtual pixels and converted by the true ratio of 1.28, not by the
    // whole-number scale of 1 checked above: 800 becomes 1024 and 600 becomes 768.
    renderer->SetClip(nullptr, {0, 0, 800, 600}, 0.0f, 1.0f);
    ASSERT_EQ(device.viewports.size(), 1u);
    EXPECT_FLOAT_EQ(device.viewports[0].rect.right, 1024.0f);
    EXPECT_FLOAT_EQ(device.viewports[0].rect.bottom, 768.0f);
    EXPECT_FLOAT_EQ(device.viewports[0].maxDepth, 1.0f);

    renderer->DrawRect({0, 0, 800, 600}, WHITE, Tag(shaderA));
    ASSERT_EQ(device.draws.size(), 1u);
    // The batch transform divides by half the virtual size, so the virtual corner (800, 600) lands
    // on the corner of clip space.
    EXPECT_FLOAT_EQ(renderer->halfWidth, 400.0f);
    EXPECT_FLOAT_EQ(renderer->halfHeight, 300.0f);
    EXPECT_FLOAT_EQ(Clip(device.draws[0], 800, 600).x, 1.0f);
    EXPECT_FLOAT_EQ(Clip(device.draws[0], 800, 600).y, -1.0f);

    // An area that truncates to zero width disables drawing and keeps the viewport.
    renderer->SetClip(nullptr, {0, 0, 0.5f, 10}, 0.0f, 1.0f);
    EXPECT_EQ(renderer->drawingEnabled, 0);
    EXPECT_EQ(device.viewports.size(), 1u);
    // While drawing is disabled the call leaves no record, and the count stays at 1.
    renderer->DrawRect({0, 0, 8, 8}, WHITE, Tag(shaderA));
    EXPECT_EQ(device.draws.size(), 1u);

    renderer->SetVirtualSize(0.5f, 600.0f); // ignored
    // A width below one pixel is refused as a whole, and the earlier 800 stays in force.
    EXPECT_FLOAT_EQ(renderer->virtualWidth, 800.0f);
    renderer->ClearVirtualSize();
    EXPECT_EQ(renderer->virtualSizeOn, 0);
    EXPECT_FLOAT_EQ(renderer->virtualScaleX, 1.0f);
}

TEST_F(SpriteRendererTest, PushedAreasIntersectTheCurrentOneAndKeepCutContentInPlace) {
    renderer->SetClip(nullptr, {100, 100, 300, 300}, 0.0f, 1.0f);
    ASSERT_EQ(ClipStack.size(), 1u);
    int scope = 0;
    // The scope is just recorded and compared, so the address of an int will do.
    auto* tag = reinterpret_cast<ShaderVarSet*>(&scope);
    // The rectangle is relative to the current area's corner at (100, 100). Its left edge would be
    // at 80 and is cut to 100; the missing 20 are kept as an origin of -20, so that the content
    // does not slide to the right.
    renderer->PushClipIntersect(tag, {-20, 10, 50, 60}, 0.0f, 1.0f);
    ASSERT_EQ(ClipStack.size(), 2u);
    const ClipRecord& top = ClipStack.back();
    EXPECT_FLOAT_EQ(top.rect.left, 100);
    EXPECT_FLOAT_EQ(top.rect.top, 110);
    EXPECT_FLOAT_EQ(top.rect.right, 150);
    EXPECT_FLOAT_EQ(top.rect.bottom, 160);
    EXPECT_FLOAT_EQ(top.originX, -20);
    EXPECT_FLOAT_EQ(top.originY, 0);
    EXPECT_EQ(device.viewports.back().scope, tag);
    EXPECT_FLOAT_EQ(device.viewports.back().rect.left, 100);
    // Content at x = 0 lands 20 left of the visible part: absolute x = 80.
    renderer->DrawRect({0, 0, 4, 4}, WHITE, Tag(shaderA));
    ASSERT_EQ(device.draws.size(), 1u);
    // The visible part is 50 wide, so half of it is 25, and -20 / 25 - 1 = -1.8 lies outside to
    // the left.
    EXPECT_FLOAT_EQ(Clip(device.draws[0], 0, 0).x, -20.0f / 25.0f - 1.0f);

    // A nested push is relative to the drawing origin of the current area (clip origin included).
    renderer->PushClipIntersect(nullptr, {30, 0, 40, 10}, 0.0f, 1.0f);
    // The drawing origin is 100 - 20 = 80, which puts the new area from 80 + 30 = 110 to 80 + 40 =
    // 120.
    EXPECT_FLOAT_EQ(ClipStack.back().rect.left, 110);
    EXPECT_FLOAT_EQ(ClipStack.back().rect.right, 120);
    renderer->PopClip();

    // Wholly outside on the right: zero width, drawing disabled until the pop.
    renderer->PopClip();
    // The left edge, 100 + 250 = 350, lies past the current right edge of 300. Both sides are
    // clamped to 300, so the width is zero and not negative.
    renderer->PushClipIntersect(nullptr, {250, 0, 400, 50}, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(ClipStack.back().rect.left, 300);
    EXPECT_FLOAT_EQ(ClipStack.back().rect.right, 300);
    EXPECT_FLOAT_EQ(ClipStack.back().rect.bottom, 150);
    EXPECT_EQ(renderer->drawingEnabled, 0);
    renderer->PopClip();
    EXPECT_EQ(renderer->drawingEnabled, 1);
    // The pop sets the viewport of the area beneath again and does not merely drop the record.
    EXPECT_FLOAT_EQ(device.viewports.back().rect.right, 300);
    EXPECT_EQ(ClipStack.size(), 1u);
}

// The push turns the current offset into a shift of the new viewport and resets it to 0, since
// content drawn inside would otherwise be moved twice.
TEST_F(SpriteRendererTest, DrawOffsetIsSavedByAPushAndRestoredByThePop) {
    renderer->SetClip(nullptr, {100, 100, 300, 300}, 0.0f, 1.0f);
    renderer->drawOffsetX = 30.0f;
    renderer->PushClipIntersect(nullptr, {0, 0, 250, 50}, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(renderer->drawOffsetX, 0.0f);
    // Clamped before the move: (100, 100, 300, 150), then 30 to the right.
    EXPECT_FLOAT_EQ(ClipStack.back().rect.right, 300);
    // The record keeps the unshifted area while the viewport has the 30 added: 100 to 300 becomes
    // 130 to 330.
    EXPECT_FLOAT_EQ(device.viewports.back().rect.left, 130);
    EXPECT_FLOAT_EQ(device.viewports.back().rect.right, 330);
    renderer->PopClip();
    EXPECT_FLOAT_EQ(renderer->drawOffsetX, 30.0f);
    EXPECT_FLOAT_EQ(device.viewports.back().rect.left, 100);

    // Popping the last record leaves an empty stack; a pop more, or ApplyClip, does nothing.
    renderer->PopClip();
    // Taken after the last record is gone, so that a viewport set by the surplus calls would show
    // as a difference.
    const std::size_t viewports = device.viewports.size();
    renderer->PopClip();
    renderer->ApplyClip();
    EXPECT_TRUE(ClipStack.empty());
    EXPECT_EQ(device.viewports.size(), viewports);
    // Pushed onto an empty stack the rectangle is absolute.
    renderer->PushClipIntersect(nullptr, {5, 6, 7, 8}, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(device.viewports.back().rect.left, 5);
}

TEST_F(SpriteRendererTest, BoxesAreVisibleUnlessWhollyOutsideUsingHalfHeightVertically) {
    renderer->DrawRect({0, 0, 1, 1}, WHITE, Tag(shaderA)); // Begin measures the 640 x 480 viewport
    struct Case {
        Vec2 centre;
        Vec2 half;
        bool visible;
    };
    // Touching counts as visible. A centre at -10 with a half width of 10 ends exactly at 0 and is
    // seen, while -11 ends at -1 and is not. On the far sides the limits are 650 and 490.
    const Case cases[] = {
        {{320, 240}, {10, 10}, true},  {{-10, 240}, {10, 10}, true}, // touching the left edge
        {{-11, 240}, {10, 10}, false}, {{650, 240}, {10, 10}, true},  {{651, 240}, {10, 10}, false},
        {{320, 490}, {10, 10}, true},  {{320, 491}, {10, 10}, false}, {{320, -11}, {10, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre.x << ", " << c.centre.y);
        EXPECT_EQ(renderer->IsBoxVisible(c.centre, c.half), c.visible);
    }
    renderer->drawOffsetX = 20.0f;
    // The draw offset is part of the test: -30 + 20 = -10, which just touches the left edge.
    EXPECT_TRUE(renderer->IsBoxVisible({-30, 240}, {10, 10}));
}

// The program's sprite renderer on the Direct3D 9 device (null backend, recorded), with the demo
// content's sprite shaders.
TEST(SpriteRendererDeviceTest, StatisticsLinesDrawThroughTheProgramsRendererInTheDefaultFont) {
    DemoContent content;
    // Declared before the device that writes into it, and so still there when the device is
    // destroyed.
    d3d9::CallLog log;
    std::unique_ptr<D3D9Video> video = MakeNullDevice(&log, d3d9::SHADER_MODEL_3_0, {640, 480});

    FakeFont font;
    std::unique_ptr<Texture> glyphs(video->CreateTexture(Flat(64, 64)));
    font.texture = glyphs.get();
    auto drawCalls = [&] { return CallsStartingWith(log, "DrawIndexedPrimitive(").size(); };

    // With neither a renderer nor a font the call has to return without drawing; both this and the
    // later call count towards the zero below.
    video->DrawStatisticsLine(u"12", -180.0f, 20.0f); // no renderer yet
    video->StartSpriteRenderer();
    // Takes over the renderer that the device started and left in the global pointer. The second
    // start below must find it there and make no other, which would have no owner here.
    std::unique_ptr<SpriteRenderer> renderer(TheSpriteRenderer);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->device, video.get());
    video->StartSpriteRenderer();
    EXPECT_EQ(TheSpriteRenderer, renderer.get());
    ASSERT_NE(SpriteRenderer::alphaShader, nullptr);
    video->DrawStatisticsLine(u"12", -180.0f, 20.0f); // no default font yet
    EXPECT_EQ(drawCalls(), 0u);

    // The global font is borrowed from this test, so it has to be cleared again before the local
    // font goes out of scope.
    TheDefaultFont = &font;
    log.clear();
    video->DrawStatisticsLine(u"12", -180.0f, 20.0f);
    // A batch per glyph, each the shadow and the glyph: 8 vertices, 4 triangles.
    const std::vector<std::string> draws = CallsStartingWith(log, "DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 2u);
    // Picks the arguments out of the logged text: 8 vertices from 0 on, and 4 as the last
    // argument, the triangle count of two quads.
    EXPECT_NE(draws[0].find(", 0, 8, "), std::string::npos) << draws[0];
    EXPECT_NE(draws[0].find(", 4) = "), std::string::npos) << draws[0];
    EXPECT_EQ(renderer->batchShader, SpriteRenderer::alphaShader);
    EXPECT_FLOAT_EQ(renderer->halfWidth, 320.0f);

    TheDefaultFont = nullptr;
    // Destroyed here and not at the end of the scope, so that the clearing of the globals can be
    // checked, and while the device still exists.
    renderer.reset();
    EXPECT_EQ(TheSpriteRenderer, nullptr);
    EXPECT_EQ(SpriteRenderer::alphaShader, nullptr); // the last renderer takes the shared shaders along
}

} // namespace
