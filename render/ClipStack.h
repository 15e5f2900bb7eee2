#pragma once
// The 2D clip stack: nested rectangles of the render target inside which the sprite renderer draws.
// The top record's rectangle is the device viewport, and its top-left corner (moved back by the
// record's origin) is the origin of drawing coordinates. The operations are the sprite renderer's
// (SetClip, PushClipIntersect, PopClip, ApplyClip, ApplyViewport in SpriteRenderer.h). Main thread only.

#include "core/Math.h"

#include <vector>

class ShaderVarSet;

struct ClipRecord {
    ShaderVarSet* scope = nullptr; // handed to the device's SetViewport; may be null
    FloatRect rect;                // drawing units (virtual units while a virtual size is on)
    float minDepth = 0.0f;
    float maxDepth = 0.0f;
    float originX = 0.0f; // how far the content starts before the left and top edges (0 or negative)
    float originY = 0.0f;
    float savedOffsetX = 0.0f; // the sprite renderer's draw offset when the record was pushed
    float savedOffsetY = 0.0f;
};

// Process-wide, empty at start; the last element is the top. Every push is undone by one pop.
extern std::vector<ClipRecord> ClipStack;
