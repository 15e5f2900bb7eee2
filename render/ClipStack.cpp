// The clip stack and the sprite renderer's operations on it.

#include "render/ClipStack.h"

#include "render/SpriteRenderer.h"

#include <algorithm>

std::vector<ClipRecord> ClipStack;

namespace {

FloatRect Moved(const FloatRect& rect, float x, float y) {
    return {rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
}

} // namespace

// Overwrites the top record in place, so the offsets saved by its push stay and a later PopClip
// still restores them.
void SpriteRenderer::SetClip(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth) {
    // The base record has zero saved offsets, so popping it sets the draw offset to zero.
    if (ClipStack.empty()) {
        ClipStack.push_back(ClipRecord{});
    }
    ClipRecord& top = ClipStack.back();
    top.scope = scope;
    top.rect = rect;
    top.minDepth = minDepth;
    top.maxDepth = maxDepth;
    ApplyViewport(scope, rect, minDepth, maxDepth);
}

void SpriteRenderer::PushClipIntersect(ShaderVarSet* scope, const FloatRect& rect, float minDepth,
                                       float maxDepth) {
    ClipRecord record;
    record.scope = scope;
    record.rect = rect;
    record.minDepth = minDepth;
    record.maxDepth = maxDepth;
    record.savedOffsetX = drawOffsetX;
    record.savedOffsetY = drawOffsetY;
    // The old offset now lives in the record: drawing inside the new area starts from zero until
    // PopClip puts it back.
    drawOffsetX = 0.0f;
    drawOffsetY = 0.0f;
    if (ClipStack.empty()) {
        ClipStack.push_back(record);
        ApplyClip();
        return;
    }
    const ClipRecord& top = ClipStack.back();
    // Stored rectangles leave out the offset in force at their push; it is added here just as
    // ApplyClip adds it.
    const FloatRect current = Moved(top.rect, top.savedOffsetX, top.savedOffsetY);
    // The rectangle is relative to the current area's drawing origin.
    FloatRect& r = record.rect;
    // With zero draw offsets, current.left 100 and clipOriginX 0, a left of -20 lands at 80, so
    // originX becomes -20 and the edge is clamped to 100. A child then pushed at left 30 lands at
    // 30 - 20 + 100 = 110, still 30 from the uncut edge.
    r = Moved(r, clipOriginX + current.left, clipOriginY + current.top);
    // Content cut at the left or top keeps its place: drawing starts that far before the clamped edge.
    record.originX = r.left < current.left ? r.left - current.left : 0.0f;
    record.originY = r.top < current.top ? r.top - current.top : 0.0f;
    // std::max keeps the upper bound from falling below the lower, which std::clamp requires. An
    // area wholly outside collapses: 250..300 against 100..200 becomes 200..200, and ApplyViewport
    // then turns drawing off.
    r.left = std::clamp(r.left, current.left, std::max(current.left, current.right));
    r.right = std::clamp(r.right, current.left, std::max(current.left, current.right));
    r.top = std::clamp(r.top, current.top, std::max(current.top, current.bottom));
    r.bottom = std::clamp(r.bottom, current.top, std::max(current.top, current.bottom));
    ClipStack.push_back(record);
    ApplyClip();
}

void SpriteRenderer::PopClip() {
    if (ClipStack.empty()) {
        return;
    }
    drawOffsetX = ClipStack.back().savedOffsetX;
    drawOffsetY = ClipStack.back().savedOffsetY;
    ClipStack.pop_back();
    ApplyClip();
}

void SpriteRenderer::ApplyClip() {
    // Without a record the viewport and the clip origin keep their last values.
    if (ClipStack.empty()) {
        return;
    }
    const ClipRecord& top = ClipStack.back();
    clipOriginX = top.originX;
    clipOriginY = top.originY;
    ApplyViewport(top.scope, Moved(top.rect, top.savedOffsetX, top.savedOffsetY), top.minDepth, top.maxDepth);
}

void SpriteRenderer::ApplyViewport(ShaderVarSet* scope, const FloatRect& rect, float minDepth,
                                   float maxDepth) {
    if (virtualSizeOn == 0) {
        // An empty rectangle only clears drawingEnabled; the device is not given a new viewport.
        drawingEnabled = rect.right - rect.left != 0.0f && rect.bottom - rect.top != 0.0f ? 1 : 0;
        if (drawingEnabled != 0) {
            device->SetViewport(scope, rect, minDepth, maxDepth);
        }
        return;
    }
    const float scaleX = static_cast<float>(device->backBufferWidth) / virtualWidth;
    const float scaleY = static_cast<float>(device->backBufferHeight) / virtualHeight;
    // Edges are cut to whole pixels before the emptiness test: at scale 0.5, 10..11 becomes 5..5
    // and turns drawing off.
    const auto left = static_cast<std::int32_t>(rect.left * scaleX);
    const auto top = static_cast<std::int32_t>(rect.top * scaleY);
    const auto right = static_cast<std::int32_t>(rect.right * scaleX);
    const auto bottom = static_cast<std::int32_t>(rect.bottom * scaleY);
    drawingEnabled = right != left && bottom != top ? 1 : 0;
    if (drawingEnabled != 0) {
        device->SetViewport(scope,
                            {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                             static_cast<float>(bottom)},
                            minDepth, maxDepth);
    }
}
