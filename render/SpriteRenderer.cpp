// SpriteRenderer: construction, the rings, the quad builders, the batch flush, the one-quad draws and
// text. The clip stack is in ClipStack.cpp.

#include "render/SpriteRenderer.h"

#include "core/VarTree.h"
#include "render/Font.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// Set by StartSpriteRenderer and cleared when that renderer is destroyed.
SpriteRenderer* TheSpriteRenderer = nullptr;
Font* TheDefaultFont = nullptr;

namespace {

// Direct3D 9 vertex declaration numbers of the sprite vertex.
constexpr std::uint8_t DECLTYPE_FLOAT2 = 1;
constexpr std::uint8_t DECLTYPE_FLOAT4 = 3;
constexpr std::uint8_t DECLUSAGE_POSITION = 0;
constexpr std::uint8_t DECLUSAGE_TEXCOORD = 5;
constexpr std::uint8_t DECLUSAGE_COLOR = 10;

// ShaderVarSet types of the renderer's variables.
constexpr std::uint32_t OFFSET_VARIABLE_TYPE = 0;
constexpr std::uint32_t SPRITE_VARIABLE_TYPE = 3;

constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

// "^0" to "^7".
constexpr Colour4 CODE_COLOURS[8] = {
    {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
};

// The shadow lies to the right and below, since y grows downward until Flush flips it.
constexpr float SHADOW_OFFSET_X = 5.0f;
constexpr float SHADOW_OFFSET_Y = 2.0f;

// Multiplies channel by channel, so white leaves the other colour as it is.
Colour4 Modulate(const Colour4& a, const Colour4& b) {
    return {a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]};
}

SpriteVertex Vertex(float x, float y, const Colour4& colour, float u, float v) {
    return {x, y, colour[0], colour[1], colour[2], colour[3], u, v};
}

// The walk over a text's characters that drawing and measuring share: colour codes go to onColour
// (0..7), every other character to be drawn to onGlyph. A NUL or the end of the text ends it.
template <class OnColour, class OnGlyph>
void WalkText(const WString& text, std::uint32_t start, std::uint32_t count, OnColour onColour,
              OnGlyph onGlyph) {
    // Cut to the text's length, so a range that reaches past the end is shortened and one that
    // starts there gives nothing.
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(start) + count, text.size());
    for (std::size_t i = start; i < end; ++i) {
        char16_t character = text[i];
        if (character == u'\0') {
            return;
        }
        // A caret takes the next character with it: "^1" sets a colour, "^^" draws one caret and
        // an unknown code such as "^x" draws nothing. A caret that ends the range has no partner
        // and is drawn as itself.
        if (character == u'^' && i + 1 < end) {
            character = text[++i];
            if (character == u'^') {
                onGlyph(character);
            } else if (character >= u'0' && character <= u'7') {
                onColour(character - u'0');
            }
            continue;
        }
        onGlyph(character);
    }
}

} // namespace

// ---- Rings ------------------------------------------------------------------------------------------

template <class Buffer>
void* DynamicBuffer<Buffer>::Lock(std::uint32_t n) {
    // Reserves n elements at the cursor without moving it; Commit does that with the number really
    // used. Null means that there is no buffer, or that the request is empty or larger than the
    // whole ring.
    if (buffer == nullptr || n == 0 || n > elementCount) {
        return nullptr;
    }
    // No-overwrite promises the driver that elements of earlier draws stay untouched, so it need
    // not wait for them. At the end of the ring a discard gives fresh memory from 0. A request
    // that would end exactly at the end wraps too: cursor 90 and n 10 in a ring of 100 start again
    // at 0. The sum is taken in 64 bits so that it cannot wrap.
    std::uint32_t flags = LOCK_NO_OVERWRITE;
    if (static_cast<std::uint64_t>(cursor) + n >= elementCount) {
        cursor = 0;
        flags = LOCK_DISCARD;
    }
    return buffer->Lock({cursor, n}, flags);
}

template <class Buffer>
void DynamicBuffer<Buffer>::Commit(std::uint32_t n) {
    if (buffer == nullptr) {
        return;
    }
    if (buffer->IsLocked()) {
        buffer->Unlock();
    }
    // The offset must be set before the cursor moves on. It points draws at the start of this
    // range, so a batch can number its vertices and indices from 0.
    if constexpr (std::is_same_v<Buffer, IndexBuffer>) {
        buffer->SetIndexOffset(cursor);
    } else {
        buffer->SetVertexOffset(cursor);
    }
    cursor += n;
}

// The members are defined in this source file, so both forms are instantiated here for other files
// to link against.
template struct DynamicBuffer<VertexBuffer>;
template struct DynamicBuffer<IndexBuffer>;

DynamicBuffer<VertexBuffer> CreateVertexBufferRef(VideoDevice* device, std::uint32_t stride,
                                                  std::uint32_t count, bool dynamic) {
    DynamicBuffer<VertexBuffer> ring;
    ring.buffer.reset(device->CreateVertexBuffer(stride, count, dynamic, true));
    // Stored even if the buffer could not be created; Lock and Commit test the buffer itself.
    ring.elementCount = count;
    return ring;
}

DynamicBuffer<IndexBuffer> CreateIndexBufferRef(VideoDevice* device, std::uint32_t indexCount,
                                                std::uint32_t vertexCount, bool dynamic) {
    DynamicBuffer<IndexBuffer> ring;
    ring.buffer.reset(device->CreateIndexBuffer(indexCount, vertexCount, dynamic, true));
    ring.elementCount = indexCount;
    return ring;
}

// ---- Construction -----------------------------------------------------------------------------------

SpriteRenderer::SpriteRenderer(VideoDevice* videoDevice) : device(videoDevice) {
    // Counts the renderers that share the three shaders; the destructor uses it to tell when the
    // last one goes.
    ++liveRenderers;
    vertices = CreateVertexBufferRef(device, sizeof(SpriteVertex), RING_ELEMENTS, true);
    if (vertices.buffer != nullptr) {
        vertices.buffer->name = u"SpriteRenderer";
    }
    indices = CreateIndexBufferRef(device, RING_ELEMENTS, RING_ELEMENTS, true);
    if (indices.buffer != nullptr) {
        indices.buffer->name = u"SpriteRenderer";
    }
    // Offsets 0, 8 and 24 follow the order in which Vertex fills a SpriteVertex: two floats of
    // position, four of colour and two of texture coordinate, 32 bytes in all.
    vertexFormat = device->CreateVertexFormat({
        {0, 0, DECLTYPE_FLOAT2, 0, DECLUSAGE_POSITION, 0},
        {0, 8, DECLTYPE_FLOAT4, 0, DECLUSAGE_COLOR, 0},
        {0, 24, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0},
    });

    struct SharedShader {
        const char16_t* name;
        ShaderInstance** slot;
    };
    const SharedShader shared[] = {
        {u"kxSprite_Solid.KXS", &solidShader},
        {u"kxSprite_Alpha.KXS", &alphaShader},
        {u"kxSprite_Add.KXS", &addShader},
    };
    // A slot that an earlier renderer filled is left alone, so the one that loaded a shader stays
    // its parent.
    for (const SharedShader& shader : shared) {
        if (*shader.slot == nullptr) {
            *shader.slot = device->LoadShader(shader.name, VarTree());
            if (*shader.slot != nullptr) {
                (*shader.slot)->SetParent(this);
            }
        }
    }

    if (!offsetVariablesAdded) {
        AddVariable(u"OffsetX", OFFSET_VARIABLE_TYPE, false, false);
        AddVariable(u"OffsetY", OFFSET_VARIABLE_TYPE, false, false);
        offsetVariablesAdded = true;
    }
    worldVariableId = AddVariable(u"World", SPRITE_VARIABLE_TYPE, false, false);
    tex0VariableId = AddVariable(u"Tex0", SPRITE_VARIABLE_TYPE, false, false);

    // A single white texel lets DrawRect send plain rectangles through the same textured path as
    // sprites.
    TextureDesc white;
    white.format = PIXEL_R8G8B8;
    white.type = TEXTURE_FLAT;
    white.width = white.height = white.textureWidth = white.textureHeight = 1;
    white.mipLevels = 1;
    whiteTexture = device->CreateTexture(white);
    // Creation may fail; DrawRect then falls back to a rectangle of its own.
    if (whiteTexture != nullptr) {
        std::uint8_t pixel[3] = {0xFF, 0xFF, 0xFF};
        whiteTexture->WritePixels({0, 0, 1, 1}, 0, {pixel, 3}, PIXEL_R8G8B8);
        whiteTexture->SetName(u"SpriteRenderer_White");
    }
}

SpriteRenderer::~SpriteRenderer() {
    if (TheSpriteRenderer == this) {
        TheSpriteRenderer = nullptr;
    }
    --liveRenderers;
    // The last renderer deletes the shared shaders. An earlier one only detaches those it is the
    // parent of, so that they do not keep pointing at a destroyed renderer.
    for (ShaderInstance** slot : {&solidShader, &alphaShader, &addShader}) {
        if (*slot == nullptr) {
            continue;
        }
        if (liveRenderers == 0) {
            delete *slot;
            *slot = nullptr;
        } else if ((*slot)->parent == this) {
            (*slot)->SetParent(nullptr);
        }
    }
    delete whiteTexture;
    delete vertexFormat;
}

void VideoDevice::StartSpriteRenderer() {
    // Only the first call makes a renderer, bound to the device it was made on. Further calls
    // change nothing while it exists.
    if (TheSpriteRenderer == nullptr) {
        TheSpriteRenderer = new SpriteRenderer(this);
    }
}

// ---- Settings ---------------------------------------------------------------------------------------

void SpriteRenderer::SetTransform(const Matrix44& matrix) {
    worldTransform = matrix;
}

void SpriteRenderer::SetVirtualSize(float width, float height) {
    // Sizes are tested after truncation because the truncated values are the divisors below. A
    // width of 0.5 becomes 0, and the call leaves the earlier settings as they were.
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    if (w == 0 || h == 0) {
        return;
    }
    virtualSizeOn = 1;
    virtualWidth = width;
    virtualHeight = height;
    // Divides whole numbers, so the scale moves in whole steps: a back buffer 1920 wide and a
    // virtual width of 640 give 3, while 1024 gives 1.
    virtualScaleX = static_cast<float>(device->backBufferWidth / w);
    virtualScaleY = static_cast<float>(device->backBufferHeight / h);
}

// Scales of 1 go with the switch, since the virtual width and height are kept but no longer read
// by ViewportExtent.
void SpriteRenderer::ClearVirtualSize() {
    virtualSizeOn = 0;
    virtualScaleX = 1.0f;
    virtualScaleY = 1.0f;
}

// ---- Batches ----------------------------------------------------------------------------------------

void SpriteRenderer::Begin(std::uint32_t count, Texture* texture, ShaderInstance* shader) {
    // Opens a batch: locks room for count quads and fixes the texture size and viewport extents
    // that the quad builders use. The builders then fill it and Flush closes it. With drawing
    // disabled all three steps do nothing.
    if (drawingEnabled == 0) {
        return;
    }
    batchTexture = texture != nullptr ? texture->GetTexture() : nullptr;
    batchShader = shader;
    // Source rectangles are in texels and are divided by the allocated size, which is what texture
    // coordinates span. Without a texture the divisor 1 leaves them as they are.
    textureWidth = batchTexture != nullptr ? batchTexture->GetAllocWidth() : 1.0f;
    textureHeight = batchTexture != nullptr ? batchTexture->GetAllocHeight() : 1.0f;
    const Vec2 extent = ViewportExtent();
    // Taken once per batch, so a viewport changed before Flush does not affect quads already
    // placed.
    halfWidth = extent.x * 0.5f;
    halfHeight = extent.y * 0.5f;
    // A batch larger than the rings is dropped.
    const bool fits = static_cast<std::uint64_t>(count) * 6 <= indices.elementCount &&
                      static_cast<std::uint64_t>(count) * 4 <= vertices.elementCount;
    // A quad takes 6 indices and 4 vertices. The 64-bit test above has made sure that these 32-bit
    // products do not wrap.
    lockedIndices = fits ? static_cast<std::uint16_t*>(indices.Lock(count * 6)) : nullptr;
    lockedVertices = fits ? static_cast<SpriteVertex*>(vertices.Lock(count * 4)) : nullptr;
    quadCount = 0;
    // Zero capacity if either lock failed: WriteQuad then writes nothing, and Flush still unlocks
    // the ring that was locked.
    batchQuads = lockedIndices != nullptr && lockedVertices != nullptr ? count : 0;
}

// Gives the viewport's size in the units callers draw in. With a back buffer 1920 wide and a
// virtual width of 640, a full viewport is 640 wide and one of 960 pixels is 320.
Vec2 SpriteRenderer::ViewportExtent() const {
    Vec2 extent = {device->viewport.right - device->viewport.left,
                   device->viewport.bottom - device->viewport.top};
    if (virtualSizeOn != 0) {
        extent.x *= virtualWidth / static_cast<float>(device->backBufferWidth);
        extent.y *= virtualHeight / static_cast<float>(device->backBufferHeight);
    }
    return extent;
}

// Corners come in the order top left, bottom left, bottom right, top right. Quads beyond the
// number given to Begin are dropped, as they would run past the locked range.
void SpriteRenderer::WriteQuad(const SpriteVertex (&corners)[4]) {
    if (drawingEnabled == 0 || quadCount >= batchQuads) {
        return;
    }
    const std::uint32_t first = quadCount * 4;
    std::copy(std::begin(corners), std::end(corners), lockedVertices + first);
    // Indices count from the batch's first vertex, since Commit sets the buffer offset. Quad 2
    // starts at vertex 8 and gets 8, 10, 9 and 8, 11, 10, both triangles turning the same way.
    const std::uint16_t q = static_cast<std::uint16_t>(first);
    const std::uint16_t quadIndices[6] = {
        q, static_cast<std::uint16_t>(q + 2), static_cast<std::uint16_t>(q + 1),
        q, static_cast<std::uint16_t>(q + 3), static_cast<std::uint16_t>(q + 2)};
    std::copy(std::begin(quadIndices), std::end(quadIndices), lockedIndices + quadCount * 6);
    ++quadCount;
}

void SpriteRenderer::AddQuad(const FloatRect& source, const FloatRect& destination, const Colour4& colour) {
    // Direct3D 9 has pixel centres at whole coordinates, so half a texel is added to line texels
    // up with pixels. Texels 0 to 16 of a texture 64 wide give 0.0078125 to 0.2578125.
    const float u0 = (source.left + 0.5f) / textureWidth;
    const float v0 = (source.top + 0.5f) / textureHeight;
    const float u1 = (source.right + 0.5f) / textureWidth;
    const float v1 = (source.bottom + 0.5f) / textureHeight;
    const SpriteVertex corners[4] = {
        Vertex(destination.left, destination.top, colour, u0, v0),
        Vertex(destination.left, destination.bottom, colour, u0, v1),
        Vertex(destination.right, destination.bottom, colour, u1, v1),
        Vertex(destination.right, destination.top, colour, u1, v0),
    };
    WriteQuad(corners);
}

void SpriteRenderer::AddQuadTransformed(const FloatRect& source, const FloatRect& destination,
                                        const SpriteMatrix& matrix, const Colour4& colour) {
    // Positions stay in viewport pixels like every other quad: the batch transform maps them.
    const float width = destination.right - destination.left;
    const float height = destination.bottom - destination.top;
    // The half-texel shift goes through the matrix as well. The identity {1, 0, 0, 1} gives 0.5
    // for both, the same as AddQuad.
    const float halfTexelU = 0.5f * matrix[0] + 0.5f * matrix[1];
    const float halfTexelV = 0.5f * matrix[2] + 0.5f * matrix[3];
    const float u0 = (source.left + halfTexelU) / textureWidth;
    const float v0 = (source.top + halfTexelV) / textureHeight;
    const float u1 = (source.right + halfTexelU) / textureWidth;
    const float v1 = (source.bottom + halfTexelV) / textureHeight;
    // Offsets are taken from the destination's top left corner, so that corner stays fixed and the
    // quad turns about it. With {0, 1, -1, 0} the corner at (16, 0) moves to (0, 16).
    auto corner = [&](float dx, float dy, float u, float v) {
        return Vertex(destination.left + matrix[0] * dx + matrix[2] * dy,
                      destination.top + matrix[1] * dx + matrix[3] * dy, colour, u, v);
    };
    const SpriteVertex corners[4] = {
        corner(0.0f, 0.0f, u0, v0),
        corner(0.0f, height, u0, v1),
        corner(width, height, u1, v1),
        corner(width, 0.0f, u1, v0),
    };
    WriteQuad(corners);
}

// The destination takes its size from the source, one unit per texel.
void SpriteRenderer::AddQuadAt(const FloatRect& source, const Vec2& position, const Colour4& colour) {
    AddQuad(source,
            {position.x, position.y, position.x + (source.right - source.left),
             position.y + (source.bottom - source.top)},
            colour);
}

void SpriteRenderer::AddQuadAtTransformed(const FloatRect& source, const Vec2& position,
                                          const SpriteMatrix& matrix, const Colour4& colour) {
    AddQuadTransformed(source,
                       {position.x, position.y, position.x + (source.right - source.left),
                        position.y + (source.bottom - source.top)},
                       matrix, colour);
}

namespace {

// The position moved by alignment flags against a size.
void Align(Vec2& position, std::uint8_t flags, float width, float height) {
    // Pulls the position back by the part of the size that lies before the aligned point: a height
    // of 20 takes off 10 for centre and 20 for bottom. Centre wins if both flags are set, and no
    // flag means top or left.
    if ((flags & SpriteRenderer::ALIGN_CENTRE_VERTICAL) != 0) {
        position.y -= height * 0.5f;
    } else if ((flags & SpriteRenderer::ALIGN_BOTTOM) != 0) {
        position.y -= height;
    }
    if ((flags & SpriteRenderer::ALIGN_CENTRE_HORIZONTAL) != 0) {
        position.x -= width * 0.5f;
    } else if ((flags & SpriteRenderer::ALIGN_RIGHT) != 0) {
        position.x -= width;
    }
}

// The position moved by anchor flags against the viewport's half extents.
void Anchor(Vec2& position, std::uint8_t flags, float halfWidth, float halfHeight) {
    // Uses the same flags as Align but pushes forward, to a point of the viewport. With a half
    // height of 240 centre adds 240 and bottom 480. Position 0 with both set to bottom puts a quad
    // of height 20 at 480 - 20 = 460, flush with the lower edge.
    if ((flags & SpriteRenderer::ALIGN_CENTRE_VERTICAL) != 0) {
        position.y += halfHeight;
    } else if ((flags & SpriteRenderer::ALIGN_BOTTOM) != 0) {
        position.y += 2.0f * halfHeight;
    }
    if ((flags & SpriteRenderer::ALIGN_CENTRE_HORIZONTAL) != 0) {
        position.x += halfWidth;
    } else if ((flags & SpriteRenderer::ALIGN_RIGHT) != 0) {
        position.x += 2.0f * halfWidth;
    }
}

} // namespace

// Reads the half extents that Begin stores, so it has to be called inside a batch.
void SpriteRenderer::AddQuadAligned(const FloatRect& source, std::uint8_t alignment, const Vec2& position,
                                    std::uint8_t anchor, const Colour4& colour) {
    Vec2 at = position;
    Align(at, alignment, source.right - source.left, source.bottom - source.top);
    Anchor(at, anchor, halfWidth, halfHeight);
    AddQuadAt(source, at, colour);
}

// Closes the batch and draws count quads, at most the number reserved. The number really written
// is not consulted, so the caller must have added at least count quads.
void SpriteRenderer::Flush(std::uint32_t count, bool indexed, PrimitiveType type) {
    if (drawingEnabled == 0) {
        return;
    }
    // Unlocked before the early return below, because Begin may have locked one ring and failed on
    // the other.
    if (indices.buffer != nullptr && indices.buffer->IsLocked()) {
        indices.buffer->Unlock();
    }
    if (vertices.buffer != nullptr && vertices.buffer->IsLocked()) {
        vertices.buffer->Unlock();
    }
    lockedIndices = nullptr;
    lockedVertices = nullptr;
    const std::uint32_t quads = std::min(count, batchQuads);
    // Ends the batch, so quads added after this, or a second Flush, have no effect until the next
    // Begin.
    batchQuads = 0;
    if (quads == 0) {
        return;
    }
    // Moves on by the quads drawn rather than those reserved, so the next batch can use the rest.
    indices.Commit(6 * quads);
    vertices.Commit(4 * quads);

    SetPointer(tex0VariableId, batchTexture);
    Matrix44 transform = worldTransform;
    // The offset is cut to whole units so that scrolled sprites keep their texels on pixels.
    Matrix44Translate(transform,
                      {std::trunc(clipOriginX + drawOffsetX), std::trunc(clipOriginY + drawOffsetY), 0.0f});
    // Maps drawing units to clip space with y turned upward. For a half width of 320, x = 0 goes
    // to -1 and x = 640 to 1.
    Matrix44Scale(transform, {1.0f / halfWidth, -1.0f / halfHeight, 1.0f});
    Matrix44Translate(transform, {-1.0f, 1.0f, 0.0f});
    // While "World" still holds the last batch's transform, an equal one is not written again (a write
    // has the device hash the matrix anew).
    const ShaderVariable* world = FindVariable(worldVariableId);
    if (world == nullptr || !world->holdsPointer || world->pointer != &batchTransform ||
        world->size != sizeof(Matrix44) || std::memcmp(&transform, &batchTransform, sizeof(Matrix44)) != 0) {
        // The variable keeps a pointer, so the matrix is copied to a member that outlives this
        // call before it is handed over.
        batchTransform = transform;
        SetMatrix(worldVariableId, &batchTransform);
    }

    device->SetStreamSource(0, vertices.buffer.get());
    device->SetIndexBuffer(indices.buffer.get());
    device->SetVertexFormat(vertexFormat);
    device->SetShader(batchShader, 0, 0);
    const auto vertexCount = static_cast<std::int32_t>(4 * quads);
    if (indexed) {
        const IntPair indexRange = {0, static_cast<std::int32_t>(6 * quads)};
        const std::int32_t before = device->renderStats.vertices;
        device->DrawIndexed(indexRange, {0, vertexCount}, type);
        // An unchanged vertex count shows that the batch's own shader drew nothing, so the quads
        // are drawn again with the shared alpha shader.
        if (device->renderStats.vertices == before) {
            device->SetShader(alphaShader, 0, 0);
            device->DrawIndexed(indexRange, {0, vertexCount}, type);
        }
    } else {
        device->Draw({0, static_cast<std::int32_t>(2 * quads)}, type);
    }
}

// ---- One-quad draws ---------------------------------------------------------------------------------

void SpriteRenderer::DrawSprite(Texture* texture, const FloatRect& source, const FloatRect& destination,
                                const Colour4& colour, ShaderInstance* shader) {
    Begin(1, texture, shader);
    AddQuad(source, destination, colour);
    Flush(1, true, PRIMITIVE_TRIANGLE_LIST);
}

void SpriteRenderer::DrawRect(const FloatRect& destination, const Colour4& colour, ShaderInstance* shader) {
    // Without the white texture a unit rectangle is used, which matches the texture size of 1 that
    // Begin assumes for null.
    const FloatRect source = whiteTexture != nullptr ? GetTextureRect(*whiteTexture) : FloatRect{0, 0, 1, 1};
    DrawSprite(whiteTexture, source, destination, colour, shader);
}

// The source is in texels, as in the other draws; AddQuad turns it into texture coordinates.
void SpriteRenderer::DrawSpriteUV(Texture* texture, const FloatRect& source, const Vec2& position,
                                  const Colour4& colour, ShaderInstance* shader) {
    Begin(1, texture, shader);
    AddQuadAt(source, position, colour);
    Flush(1, true, PRIMITIVE_TRIANGLE_LIST);
}

void SpriteRenderer::DrawSpriteAnchored(Texture* texture, const FloatRect& source, std::uint8_t alignment,
                                        const Vec2& position, std::uint8_t anchor, const Colour4& colour,
                                        ShaderInstance* shader) {
    // Must come before the quad is added, since the anchor depends on the extents it computes.
    Begin(1, texture, shader);
    AddQuadAligned(source, alignment, position, anchor, colour);
    Flush(1, true, PRIMITIVE_TRIANGLE_LIST);
}

void SpriteRenderer::DrawSpriteAligned(Texture* texture, const FloatRect& source, std::uint8_t alignment,
                                       const Vec2& position, const SpriteMatrix& matrix, std::uint8_t anchor,
                                       const Colour4& colour, ShaderInstance* shader) {
    Vec2 at = position;
    if (texture != nullptr) {
        Align(at, alignment, texture->GetWidth(), texture->GetHeight());
    }
    Anchor(at, anchor, halfWidth, halfHeight);
    Begin(1, texture, shader);
    AddQuadAtTransformed(source, at, matrix, colour);
    Flush(1, true, PRIMITIVE_TRIANGLE_LIST);
}

// ---- Text -------------------------------------------------------------------------------------------

void SpriteRenderer::DrawGlyph(Font* font, char16_t character, Vec2& pen, std::uint8_t anchor,
                               const Colour4& colour, ShaderInstance* shader, bool shadow, bool spaced,
                               float extraSpacing) {
    // Draws one character as a batch of its own, because each glyph names its own texture, and
    // moves the pen on for the next.
    FloatRect source;
    float advance = 0.0f;
    Texture* texture = nullptr;
    font->GetGlyph(character, source, advance, texture);
    // A glyph without a texture draws nothing but still advances the pen.
    if (texture != nullptr) {
        if (spaced) {
            Begin(1, texture, shader);
            // Only the drawn position is cut to whole units; the pen keeps its fraction so that
            // errors do not add up. Advances of 7.5 draw at 0, 7 and 15. This path uses neither
            // anchor nor shadow.
            AddQuadAt(source, {std::trunc(pen.x), std::trunc(pen.y)}, colour);
            Flush(1, true, PRIMITIVE_TRIANGLE_LIST);
        } else {
            const std::uint32_t count = shadow ? 2 : 1;
            Begin(count, texture, shader);
            // Added first so that the glyph covers it. It is black at half the text's alpha and so
            // fades with the text: 0.8 gives 0.4.
            if (shadow) {
                AddQuadAligned(source, 0, {pen.x + SHADOW_OFFSET_X, pen.y + SHADOW_OFFSET_Y}, anchor,
                               {0.0f, 0.0f, 0.0f, colour[3] * 0.5f});
            }
            AddQuadAligned(source, 0, pen, anchor, colour);
            Flush(count, true, PRIMITIVE_TRIANGLE_LIST);
        }
    }
    pen.x += advance;
    // The extra width goes to spaces alone, the same characters that MeasureText counts.
    if (spaced && character == u' ') {
        pen.x += extraSpacing;
    }
}

void SpriteRenderer::DrawText(const WString& text, Font* font, std::uint8_t, const Vec2& position,
                              std::uint8_t anchor, const Colour4& colour, ShaderInstance* shader,
                              bool shadow) {
    DrawTextRange(text, 0, static_cast<std::uint32_t>(text.size()), font, position, anchor, colour, shader,
                  shadow);
}

// All text draws end here. The colour codes change the tint for the characters after them, and the
// pen runs on along one line.
void SpriteRenderer::DrawGlyphs(const WString& text, std::uint32_t start, std::uint32_t count, Font* font,
                                const Vec2& position, std::uint8_t anchor, const Colour4& colour,
                                ShaderInstance* shader, bool shadow, bool spaced, float extraSpacing) {
    if (count == 0 || font == nullptr) {
        return;
    }
    // Starts white on each call, so a range that begins after a colour code does not take that
    // code's colour.
    Colour4 current = WHITE;
    Vec2 pen = {position.x - font->originX, position.y - font->originY};
    WalkText(
        text, start, count, [&](int code) { current = CODE_COLOURS[code]; },
        [&](char16_t character) {
            // Code colours have alpha 1, so they tint the text but keep its transparency: "^1" on
            // {1, 1, 1, 0.5} gives {1, 0, 0, 0.5}.
            DrawGlyph(font, character, pen, anchor, Modulate(colour, current), shader, shadow, spaced,
                      extraSpacing);
        });
}

void SpriteRenderer::DrawTextRange(const WString& text, std::uint32_t start, std::uint32_t count, Font* font,
                                   const Vec2& position, std::uint8_t anchor, const Colour4& colour,
                                   ShaderInstance* shader, bool shadow) {
    DrawGlyphs(text, start, count, font, position, anchor, colour, shader, shadow, false, 0.0f);
}

// Takes the spaced path with no extra width, which places glyphs on whole units and leaves out
// anchor and shadow.
void SpriteRenderer::DrawTextClipped(const WString& text, Font* font, const Vec2& position,
                                     const Colour4& colour, ShaderInstance* shader) {
    DrawTextSpaced(text, 0, static_cast<std::uint32_t>(text.size()), font, position, colour, shader, 0.0f);
}

void SpriteRenderer::DrawTextSpaced(const WString& text, std::uint32_t start, std::uint32_t count, Font* font,
                                    const Vec2& position, const Colour4& colour, ShaderInstance* shader,
                                    float extraSpacing) {
    DrawGlyphs(text, start, count, font, position, 0, colour, shader, false, true, extraSpacing);
}

// Walks the text just as drawing does, so colour codes add no width and the sum equals the pen's
// travel. A null font gives 0 for both results.
float SpriteRenderer::MeasureText(const WString& text, Font* font, std::uint32_t* outSpaces) {
    float width = 0.0f;
    std::uint32_t spaces = 0;
    if (font != nullptr) {
        WalkText(
            text, 0, static_cast<std::uint32_t>(text.size()), [](int) {},
            [&](char16_t character) {
                FloatRect source;
                float advance = 0.0f;
                Texture* texture = nullptr;
                font->GetGlyph(character, source, advance, texture);
                width += advance;
                spaces += character == u' ' ? 1 : 0;
            });
    }
    if (outSpaces != nullptr) {
        *outSpaces = spaces;
    }
    return width;
}

void SpriteRenderer::DrawTextJustified(const WString& text, Font* font, const Vec2& position,
                                       const Colour4& colour, ShaderInstance* shader, float width) {
    std::uint32_t spaces = 0;
    const float measured = MeasureText(text, font, &spaces);
    // Shares the missing width among the spaces: 180 measured, 200 wanted and 4 spaces give 5
    // each. Text that has no spaces or is already wide enough is drawn at its natural width.
    const float extra =
        spaces > 0 && measured < width ? (width - measured) / static_cast<float>(spaces) : 0.0f;
    DrawTextSpaced(text, 0, static_cast<std::uint32_t>(text.size()), font, position, colour, shader, extra);
}

// Applies the mapping of Flush to the box's edges, without the matrix from SetTransform and
// without cutting the offset to whole units. The half extents are those the last Begin stored.
bool SpriteRenderer::IsBoxVisible(const Vec2& centre, const Vec2& halfExtents) const {
    const float x = centre.x + clipOriginX + drawOffsetX;
    const float y = centre.y + clipOriginY + drawOffsetY;
    const float left = (x - halfExtents.x) / halfWidth - 1.0f;
    const float right = (x + halfExtents.x) / halfWidth - 1.0f;
    const float top = 1.0f - (y - halfExtents.y) / halfHeight;
    const float bottom = 1.0f - (y + halfExtents.y) / halfHeight;
    // Top is the larger value because y is flipped. A box that only touches an edge counts as
    // visible: with a half width of 320, a centre at 650 and a half extent of 20, left is 0.96875
    // and the box passes.
    return !(left > 1.0f || top < -1.0f || right < -1.0f || bottom > 1.0f);
}
