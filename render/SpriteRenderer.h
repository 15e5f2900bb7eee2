#pragma once
// SpriteRenderer: the one 2D renderer. Menus, the HUD, text, the console, the statistics overlay and
// screen-space passes draw textured, coloured rectangles through it: batches of quads are written into
// one dynamic vertex buffer and one dynamic index buffer (both filled as rings) and drawn as indexed
// triangle lists through one of the three sprite shaders, in pixels of the current 2D viewport (virtual
// pixels while a virtual size is set), inside the clip area of the clip stack (ClipStack.h). It is also
// the parent scope of the sprite shaders, whose "World" and "Tex0" it sets. The program has one, made
// by the video device's StartSpriteRenderer and never deleted; main thread only.

#include "core/EngineString.h"
#include "core/Math.h"
#include "render/ShaderVarSet.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/VideoResource.h"

#include <array>
#include <cstdint>
#include <memory>

class Font;
class ShaderInstance;

// The GPU vertex of a sprite (stream 0).
struct SpriteVertex {
    float x = 0.0f; // viewport pixels (virtual pixels while a virtual size is set)
    float y = 0.0f;
    float r = 0.0f; // colour, each 0..1
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(SpriteVertex) == 32);

// A device buffer filled as a ring: `cursor` is the element the next batch starts at.
template <class Buffer>
struct DynamicBuffer {
    // n elements at the cursor, promised not to overwrite what is in use; when cursor + n reaches the
    // end, from element 0 with a discarding lock. Null when the buffer cannot be locked.
    void* Lock(std::uint32_t n);
    // Unlocks what Lock gave, sets the buffer's element offset to the lock's start (the cursor) and moves
    // the cursor on by the n elements written.
    void Commit(std::uint32_t n);

    std::unique_ptr<Buffer> buffer; // null when the device gave none
    std::uint32_t cursor = 0;
    std::uint32_t elementCount = 0;
};

// The device's buffer (hardware) wrapped with its cursor at 0.
DynamicBuffer<VertexBuffer> CreateVertexBufferRef(VideoDevice* device, std::uint32_t stride,
                                                  std::uint32_t count, bool dynamic);
DynamicBuffer<IndexBuffer> CreateIndexBufferRef(VideoDevice* device, std::uint32_t indexCount,
                                                std::uint32_t vertexCount, bool dynamic);

// The 2 x 2 matrix m0..m3 of the transformed quads: an offset (dx, dy) becomes (m0 dx + m2 dy, m1 dx + m3
// dy).
using SpriteMatrix = std::array<float, 4>;

class SpriteRenderer : public ShaderVarSet {
public:
    static constexpr std::uint32_t RING_ELEMENTS = 65536;

    // Alignment flags (about the sprite's own size) and anchor flags (about the viewport). At most one
    // vertical and one horizontal bit counts (centre before bottom, centre before right).
    enum SpriteAlign : std::uint8_t {
        ALIGN_CENTRE_VERTICAL = 2,
        ALIGN_BOTTOM = 4,
        ALIGN_CENTRE_HORIZONTAL = 16,
        ALIGN_RIGHT = 32
    };

    // Makes the buffers, the vertex format and the white texture, loads the three sprite shaders when
    // the process has none yet (they take this renderer as their parent scope) and adds the variables.
    explicit SpriteRenderer(VideoDevice* device);
    // Frees what it made; the last renderer also deletes the shared sprite shaders. Must go before its
    // device.
    ~SpriteRenderer() override;

    void SetTransform(const Matrix44& matrix);
    // Positions are then virtual pixels of a width x height screen. A size that truncates to 0 on
    // either axis is ignored.
    void SetVirtualSize(float width, float height);
    void ClearVirtualSize();

    // A batch: Begin locks room for quadCount quads, the quad builders write them (at most that many),
    // Flush draws them. All three do nothing while drawing is disabled (an empty clip area). A null
    // texture draws without one.
    void Begin(std::uint32_t quadCount, Texture* texture, ShaderInstance* shader);
    // The device's viewport in the units quads are given in (the virtual size's when it is on).
    Vec2 ViewportExtent() const;
    void AddQuad(const FloatRect& source, const FloatRect& destination, const Colour4& colour);
    // The corners turned by the matrix about the destination's top-left corner.
    void AddQuadTransformed(const FloatRect& source, const FloatRect& destination, const SpriteMatrix& matrix,
                            const Colour4& colour);
    // The destination is the source's size at the position.
    void AddQuadAt(const FloatRect& source, const Vec2& position, const Colour4& colour);
    void AddQuadAtTransformed(const FloatRect& source, const Vec2& position, const SpriteMatrix& matrix,
                              const Colour4& colour);
    // The position moved by the alignment flags against the source size and by the anchor flags against
    // the viewport.
    void AddQuadAligned(const FloatRect& source, std::uint8_t alignment, const Vec2& position,
                        std::uint8_t anchor, const Colour4& colour);
    // Draws the batch; a shader that draws nothing (no usable technique) is replaced by the alpha sprite
    // shader for this batch.
    void Flush(std::uint32_t quadCount, bool indexed, PrimitiveType type);

    // One-quad draws (Begin, a builder, Flush).
    void DrawSprite(Texture* texture, const FloatRect& source, const FloatRect& destination,
                    const Colour4& colour, ShaderInstance* shader);
    // The white texture over the destination.
    void DrawRect(const FloatRect& destination, const Colour4& colour, ShaderInstance* shader);
    void DrawSpriteUV(Texture* texture, const FloatRect& source, const Vec2& position, const Colour4& colour,
                      ShaderInstance* shader);
    void DrawSpriteAnchored(Texture* texture, const FloatRect& source, std::uint8_t alignment,
                            const Vec2& position, std::uint8_t anchor, const Colour4& colour,
                            ShaderInstance* shader);
    // The alignment works against the texture's own size, the anchor with the viewport of the previous
    // Begin.
    void DrawSpriteAligned(Texture* texture, const FloatRect& source, std::uint8_t alignment,
                           const Vec2& position, const SpriteMatrix& matrix, std::uint8_t anchor,
                           const Colour4& colour, ShaderInstance* shader);

    // Text: glyph by glyph from the font, starting white; "^0" to "^7" pick a colour, a caret before
    // any other character hides both, "^^" draws one caret. With shadow each glyph first gets a black
    // copy at half the alpha, 5 pixels right and 2 down. `flags` has no effect. A null font draws
    // nothing.
    void DrawText(const WString& text, Font* font, std::uint8_t flags, const Vec2& position,
                  std::uint8_t anchor, const Colour4& colour, ShaderInstance* shader, bool shadow);
    // The characters [start, start + count) (stopping at a NUL or the end of the text).
    void DrawTextRange(const WString& text, std::uint32_t start, std::uint32_t count, Font* font,
                       const Vec2& position, std::uint8_t anchor, const Colour4& colour,
                       ShaderInstance* shader, bool shadow);
    void DrawTextClipped(const WString& text, Font* font, const Vec2& position, const Colour4& colour,
                         ShaderInstance* shader);
    // Without shadow and anchors, each glyph at the pen truncated to whole pixels; a space advances by
    // extraSpacing more.
    void DrawTextSpaced(const WString& text, std::uint32_t start, std::uint32_t count, Font* font,
                        const Vec2& position, const Colour4& colour, ShaderInstance* shader,
                        float extraSpacing);
    // Spreads the shortfall to `width` over the spaces of a string narrower than it.
    void DrawTextJustified(const WString& text, Font* font, const Vec2& position, const Colour4& colour,
                           ShaderInstance* shader, float width);
    // False when the box lies wholly outside the viewport of the last Begin on some side.
    bool IsBoxVisible(const Vec2& centre, const Vec2& halfExtents) const;

    // The clip stack (ClipStack.cpp). SetClip replaces the top area (pushing one first when the stack is
    // empty); PushClipIntersect pushes the part of the rectangle (relative to the current drawing
    // origin) inside the current area; PopClip restores the draw offset and the area below (nothing
    // on an empty stack); ApplyClip makes the top area the viewport again (after drawing into a target
    // of one's own).
    void SetClip(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth);
    void PushClipIntersect(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth);
    void PopClip();
    void ApplyClip();
    // Drawing is enabled while the area is not empty, and only then the device's viewport is set.
    void ApplyViewport(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth);

    // The sprite shaders shared by every renderer ("kxSprite_Solid.KXS", "kxSprite_Alpha.KXS",
    // "kxSprite_Add.KXS"); null while no renderer has loaded them or the device gave none.
    static inline ShaderInstance* solidShader = nullptr;
    static inline ShaderInstance* alphaShader = nullptr;
    static inline ShaderInstance* addShader = nullptr;

    VideoDevice* device = nullptr;
    DynamicBuffer<VertexBuffer> vertices;
    DynamicBuffer<IndexBuffer> indices;
    VertexFormat* vertexFormat = nullptr;
    Matrix44 worldTransform = MATRIX44_IDENTITY;
    std::uint16_t* lockedIndices = nullptr;
    SpriteVertex* lockedVertices = nullptr;
    std::uint32_t quadCount = 0;
    VideoResource* batchTexture = nullptr;
    ShaderInstance* batchShader = nullptr;
    float textureWidth = 1.0f;
    float textureHeight = 1.0f;
    float halfWidth = 0.0f;
    float halfHeight = 0.0f;
    std::uint32_t worldVariableId = NO_VARIABLE_ID;
    std::uint32_t tex0VariableId = NO_VARIABLE_ID;
    Texture* whiteTexture = nullptr;
    float virtualWidth = 0.0f;
    float virtualHeight = 0.0f;
    std::uint8_t virtualSizeOn = 0;
    std::uint8_t drawingEnabled = 1;
    float virtualScaleX = 1.0f;
    float virtualScaleY = 1.0f;
    float clipOriginX = 0.0f;
    float clipOriginY = 0.0f;
    float drawOffsetX = 0.0f; // callers may add to it directly
    float drawOffsetY = 0.0f;
    Matrix44 batchTransform = MATRIX44_IDENTITY;

private:
    // Writes quad number quadCount (when the batch has room) and counts it.
    void WriteQuad(const SpriteVertex (&corners)[4]);
    // One glyph quad (with its shadow first), through AddQuadAligned or, for spaced text, AddQuadAt.
    void DrawGlyph(Font* font, char16_t character, Vec2& pen, std::uint8_t anchor, const Colour4& colour,
                   ShaderInstance* shader, bool shadow, bool spaced, float extraSpacing);
    // The glyphs of [start, start + count) from the pen at the position less the font's origin, in the
    // colour times the current colour code.
    void DrawGlyphs(const WString& text, std::uint32_t start, std::uint32_t count, Font* font,
                    const Vec2& position, std::uint8_t anchor, const Colour4& colour, ShaderInstance* shader,
                    bool shadow, bool spaced, float extraSpacing);
    // The sum of the advances of the glyphs DrawText would draw (colour codes skipped) and the number
    // of spaces among them.
    float MeasureText(const WString& text, Font* font, std::uint32_t* outSpaces);

    std::uint32_t batchQuads = 0; // what Begin locked room for

    static inline std::uint32_t liveRenderers = 0;
    static inline bool offsetVariablesAdded = false;
};

// The program's sprite renderer; null in console-only mode and until the engine starts.
extern SpriteRenderer* TheSpriteRenderer;
