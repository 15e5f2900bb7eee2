/*
 * Sizes and draws a node's body from its caption lines, and passes a message to the editor classes
 * of a scene's nodes without reaching their runtime halves. Two nodes may be linked unless a node
 * type overrides the link rules.
 */
#include "editor/EditNode.h"

#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"

#include <vector>

using namespace mfc;

CSize EditNode::GetSize() const {
    return CSize{150, titleHeight + static_cast<LONG>(captionLines.count) * lineHeight + 5};
}

std::uint32_t SendToEditorClasses(Scene& scene, NameId messageId, void* payload, std::uint32_t size,
                                  std::uint32_t flags) {
    std::vector<MessageHandler*> objects;
    scene.Collect(objects, messageId);
    std::uint32_t answered = 0;
    for (MessageHandler* object : objects) {
        // A fresh ask for each object keeps an earlier object's node from being used again when
        // this one doesn't fill it in.
        kxGetNodeMessage ask;
        object->HandleMessage(kxGetNodeMessageName.id, &ask, sizeof ask, 0);
        if (ask.node != nullptr && ask.node->HandleOwnMessage(messageId, payload, size, flags)) {
            ++answered;
        }
    }
    return answered;
}

bool EditNode::CanLinkTo(GraphNode*, std::uint32_t) {
    return true;
}

bool EditNode::AcceptsLinkFrom(GraphNode*, std::uint32_t) {
    return true;
}

void EditNode::Draw(CDC& dc) {
    GraphNode::Draw(dc);
    DrawCaptionLines(dc);
}

void EditNode::DrawCaptionLines(CDC& dc) {
    const RECT area = DrawableRect(TextArea());
    // The clip, font and colours set below last only until RestoreDC, so the caller's later
    // drawing is unaffected.
    dc.SaveDC();
    dc.IntersectClipRect(area.left, area.top, area.right, area.bottom);
    dc.SelectObject(&textFont);
    dc.SetTextColor(lineColour);
    dc.SetBkMode(TRANSPARENT);
    TEXTMETRIC metrics{};
    dc.GetTextMetrics(&metrics);
    for (std::uint32_t i = 0; i < captionLines.count; ++i) {
        // Rows advance by the font's height, not by the lineHeight that GetSize counts with; any
        // excess is clipped.
        dc.TextOut(area.left + 1, area.top + 1 + static_cast<int>(i) * metrics.tmHeight,
                   CString(captionLines.data[i]));
    }
    dc.RestoreDC(-1);
}

void FormatBool(WString& out, bool value) {
    out = value ? u"True" : u"False";
}

WString FormatBool(bool value) {
    WString text;
    FormatBool(text, value);
    return text;
}
