/*
 * Implements the boxes of the editor's node graph: drawing, hit testing, moving and resizing them,
 * and the links between them. A link is kept as the target's scene id, inside an id list or a
 * single field that the node has bound for that link kind. Bindings are byte offsets from the
 * node, so they must be made after construction, which clears them. For drawing and picking,
 * LinkIds collects the ids and ResolveLinkNode turns each into a node through the scene, skipping
 * ids that no longer lead to one. Geometry comes from GetRect each time; sums are done in 64 bits
 * and clamped, and coordinates are limited again before they reach the device.
 */
#include "editor/GraphNode.h"

#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "editor/EditNode.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Wnd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

using namespace mfc;

// Identifies the question ResolveLinkNode puts to a scene object; the object is matched by this
// name's id, not by a C++ type.
const RegistryName kxGetNodeMessageName("kxGetNodeMessage");

// The static flag is shared by all instances, so the name is registered on the first construction
// and later messages pass through cheaply.
kxGetNodeMessage::kxGetNodeMessage() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxGetNodeMessageName);
}

namespace {

LOGFONT NodeFont() {
    LOGFONT f;
    f.lfHeight = 16;
    f.lfWeight = FW_BOLD;
    f.lfQuality = PROOF_QUALITY;
    f.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const char16_t face[] = u"Arial";
    // Six characters are the five letters plus the terminating zero, which the face name needs.
    std::copy(face, face + 6, f.lfFaceName);
    return f;
}

// Positions in brushColours, where the colour behind each brush is remembered. The brushes
// themselves are separate pointers, so a new entry needs both.
enum BrushIndex {
    SELECTED_BODY,
    BODY,
    TITLE,
    SELECTED_TITLE
};

// The node owns its brushes, so the old one is deleted here and a pointer kept from before the
// call is dead. The null test matters on first use: the stored colour could already match although
// no brush exists yet.
void ReplaceBrush(CBrush*& brush, COLORREF& stored, COLORREF colour) {
    if (brush != nullptr && stored == colour) {
        return; // a caption refresh sets the colours it already has
    }
    delete brush;
    brush = new CBrush(colour);
    stored = colour;
}

// Left and top edges belong to the rectangle, right and bottom do not. A node and the handle
// touching its corner therefore never both claim a point, and an empty rectangle contains nothing.
bool InRect(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Rectangles read from files may hold any 32-bit values: sums are taken in 64 bits and clamped back.
LONG Clamp(long long value) {
    // With right = 2147483647 and a handle of 6, the sum stays at 2147483647 instead of wrapping
    // round to a negative edge.
    return static_cast<LONG>(
        std::clamp<long long>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

} // namespace

// Limits each edge on its own for output only; the node's stored rectangle is left alone. A node
// wholly beyond the limit collapses to a flat rectangle.
RECT DrawableRect(const RECT& r) {
    const auto c = [](LONG v) { return std::clamp<LONG>(v, -DRAWABLE_LIMIT, DRAWABLE_LIMIT); };
    return RECT{c(r.left), c(r.top), c(r.right), c(r.bottom)};
}

POINT DrawablePoint(const POINT& p) {
    return POINT{std::clamp<LONG>(p.x, -DRAWABLE_LIMIT, DRAWABLE_LIMIT),
                 std::clamp<LONG>(p.y, -DRAWABLE_LIMIT, DRAWABLE_LIMIT)};
}

namespace {

// A truncated coordinate, or the fallback when the value is no finite number in range.
LONG TruncOr(double value, LONG fallback) {
    // Converting a double that does not fit a LONG is undefined, so 2.1e9 stays just inside the
    // 32-bit maximum of 2147483647. Infinities and NaN arrive here from BorderPoint's divisions by
    // zero.
    if (!std::isfinite(value) || std::fabs(value) > 2.1e9) {
        return fallback;
    }
    return static_cast<LONG>(std::trunc(value));
}

} // namespace

GraphNode::GraphNode() {
    InitDefaults();
}

// Starts from the defaults so the copy gets brushes of its own; sharing the pointers would delete
// them twice. Only the link bindings are taken over here, not the linked ids, the colours or the
// selection. CopyLooksFrom brings the colours.
GraphNode::GraphNode(const GraphNode& source) : GraphNode() {
    // Offsets from the node are the same in the copy, so they bind the copy's own fields.
    for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
        // An offset is valid in the copy only if both objects have the same class layout.
        linkTargets[kind] = source.linkTargets[kind];
        linkFields[kind] = source.linkFields[kind];
        hasLinkField[kind] = source.hasLinkField[kind];
    }
}

GraphNode::~GraphNode() {
    delete selectedBodyBrush;
    delete bodyBrush;
    delete titleBrush;
    delete selectedTitleBrush;
}

void GraphNode::InitDefaults() {
    const LOGFONT font = NodeFont();
    textFont.CreateFontIndirect(&font);
    titleFont.CreateFontIndirect(&font);
    ReplaceBrush(selectedBodyBrush, brushColours[SELECTED_BODY], RGB(255, 255, 0));
    ReplaceBrush(bodyBrush, brushColours[BODY], RGB(200, 200, 0));
    ReplaceBrush(titleBrush, brushColours[TITLE], RGB(0, 0, 100));
    ReplaceBrush(selectedTitleBrush, brushColours[SELECTED_TITLE], RGB(0, 0, 196));
    textColour = RGB(255, 255, 255);
    lineColour = RGB(0, 0, 0);
    handleSize = 6;
    // Feeds GetSize; Draw measures the font on its device instead.
    titleHeight = font.lfHeight;
    lineHeight = font.lfHeight;
    selected = 0;
    freeLinks = 0;
    // Drops all bindings, so calling this on a node in use would cut it off from its link lists
    // until they are bound again.
    for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
        linkTargets[kind].clear();
        linkFields[kind] = 0;
        hasLinkField[kind] = false;
    }
}

// Sets the body colour of the selected state. The unselected body is SetBrush2.
void GraphNode::SetBrush(COLORREF colour) {
    ReplaceBrush(selectedBodyBrush, brushColours[SELECTED_BODY], colour);
}
void GraphNode::SetBrush2(COLORREF colour) {
    ReplaceBrush(bodyBrush, brushColours[BODY], colour);
}
void GraphNode::SetTitleBrush(COLORREF colour) {
    ReplaceBrush(titleBrush, brushColours[TITLE], colour);
}
void GraphNode::SetSelectedTitleBrush(COLORREF colour) {
    ReplaceBrush(selectedTitleBrush, brushColours[SELECTED_TITLE], colour);
}

// Goes through the setters so that colours are copied and brushes are not shared. Fonts, caption
// and selection stay as they are.
void GraphNode::CopyLooksFrom(const GraphNode& other) {
    SetBrush(other.brushColours[SELECTED_BODY]);
    SetBrush2(other.brushColours[BODY]);
    SetTitleBrush(other.brushColours[TITLE]);
    SetSelectedTitleBrush(other.brushColours[SELECTED_TITLE]);
    textColour = other.textColour;
    lineColour = other.lineColour;
    freeLinks = other.freeLinks;
}

CSize GraphNode::GetSize() const {
    return CSize{50, titleHeight};
}

// At this level links are refused in both directions, whatever the node or kind.
bool GraphNode::CanLinkTo(GraphNode*, std::uint32_t) {
    return false;
}

bool GraphNode::AcceptsLinkFrom(GraphNode*, std::uint32_t) {
    return false;
}

bool GraphNode::Settings(CWnd* parent) {
    MessageBoxW(parent != nullptr ? parent->m_hWnd : nullptr, u"No settings available for this object.",
                u"Settings", MB_OK | MB_ICONINFORMATION);
    return false;
}

// Takes this node off the pending list before the settings open, so a caller working through that
// list will not meet it again. The erase invalidates the caller's iterators into the list.
bool GraphNode::OpenSettings(CWnd* parent, std::vector<GraphNode*>& pending) {
    const auto found = std::find(pending.begin(), pending.end(), this);
    if (found != pending.end()) {
        pending.erase(found);
    }
    return Settings(parent);
}

MessageHandler* GraphNode::GetHandler() {
    return nullptr;
}

// Returns 0 for a node without a handler, the id that ResolveLinkNode treats as no node. The cast
// is needed only because GetHandler is not const.
std::uint32_t GraphNode::NodeId() const {
    const MessageHandler* handler = const_cast<GraphNode*>(this)->GetHandler();
    return handler != nullptr ? handler->id : 0;
}

POINT GraphNode::GetCenter() const {
    RECT r;
    GetRect(r);
    // Two edges at 2000000000 add up to 4000000000, more than 32 bits hold, hence the wider sum
    // before halving.
    return POINT{Clamp((static_cast<long long>(r.left) + r.right) / 2),
                 Clamp((static_cast<long long>(r.top) + r.bottom) / 2)};
}

// Handles lie outside the node and touch its corners. For a node at (100, 100, 200, 150) with
// handle size 6, TOP_LEFT is (94, 94, 100, 100) and BOTTOM_RIGHT is (200, 150, 206, 156).
RECT GraphNode::HandleRect(Corner corner) const {
    RECT r;
    GetRect(r);
    const long long s = handleSize;
    switch (corner) {
        case TOP_LEFT:
            return RECT{Clamp(r.left - s), Clamp(r.top - s), r.left, r.top};
        case TOP_RIGHT:
            return RECT{r.right, Clamp(r.top - s), Clamp(r.right + s), r.top};
        case BOTTOM_LEFT:
            return RECT{Clamp(r.left - s), r.bottom, r.left, Clamp(r.bottom + s)};
        case BOTTOM_RIGHT:
            break;
    }
    return RECT{r.right, r.bottom, Clamp(r.right + s), Clamp(r.bottom + s)};
}

bool GraphNode::HitTest(int x, int y) const {
    RECT r;
    GetRect(r);
    if (InRect(r, x, y)) {
        return true;
    }
    // Handles are drawn only on a selected node, so they can be hit only then.
    if (selected == 0) {
        return false;
    }
    for (Corner corner : {TOP_LEFT, TOP_RIGHT, BOTTOM_LEFT, BOTTOM_RIGHT}) {
        if (InRect(HandleRect(corner), x, y)) {
            return true;
        }
    }
    return false;
}

// Tests the node's four corners against the band. With all set every corner must be inside;
// otherwise one is enough.
bool GraphNode::HitsRect(int left, int top, int right, int bottom, bool all) const {
    // The band may have been drawn in any direction, and InRect needs its edges in order.
    RECT band{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    RECT r;
    GetRect(r);
    const POINT corners[4] = {{r.left, r.bottom}, {r.left, r.top}, {r.right, r.bottom}, {r.right, r.top}};
    for (const POINT& p : corners) {
        const bool inside = InRect(band, p.x, p.y);
        if (!all && inside) {
            return true;
        }
        if (all && !inside) {
            return false;
        }
    }
    // Reaching this point means no corner failed when all is set, or no corner was inside when it
    // is not.
    return all;
}

// The start point decides the action: on a handle it moves the two edges meeting there, elsewhere
// it moves the whole node. It is compared with the current rectangle, so a caller dragging in
// steps must pass each step's own start. For a node at (100, 100, 200, 150), dragging from (97,
// 97) to (87, 92) gives left 90 and top 95.
void GraphNode::DragTo(int x0, int y0, int x1, int y1) {
    const long long dx = static_cast<long long>(x1) - x0;
    const long long dy = static_cast<long long>(y1) - y0;
    RECT r;
    GetRect(r);
    auto move = [](LONG& edge, long long d) { edge = Clamp(edge + d); };
    if (InRect(HandleRect(TOP_LEFT), x0, y0)) {
        move(r.left, dx);
        move(r.top, dy);
    } else if (InRect(HandleRect(TOP_RIGHT), x0, y0)) {
        move(r.right, dx);
        move(r.top, dy);
    } else if (InRect(HandleRect(BOTTOM_LEFT), x0, y0)) {
        move(r.left, dx);
        move(r.bottom, dy);
    } else if (InRect(HandleRect(BOTTOM_RIGHT), x0, y0)) {
        move(r.right, dx);
        move(r.bottom, dy);
    } else {
        move(r.left, dx);
        move(r.right, dx);
        move(r.top, dy);
        move(r.bottom, dy);
    }
    // Pulling an edge past its opposite turns the node over. Left 100 moved by 130 becomes 230,
    // beyond right 200, and the swap leaves 200 to 230; HandleRect and InRect rely on that order.
    if (r.left > r.right) {
        std::swap(r.left, r.right);
    }
    if (r.top > r.bottom) {
        std::swap(r.top, r.bottom);
    }
    SetRect(r.left, r.top, r.right, r.bottom);
}

// The space under the title, inside a one-unit margin. With a title font of height 16, a node at
// (100, 100, 200, 150) gives (101, 118, 199, 149). If the font cannot be read, its height counts
// as 0.
RECT GraphNode::TextArea() const {
    RECT r;
    GetRect(r);
    LOGFONT font;
    const LONG h = titleFont.GetLogFont(&font) != 0 ? font.lfHeight : 0;
    return RECT{Clamp(r.left + 1LL), Clamp(r.top + 2LL + h), Clamp(r.right - 1LL), Clamp(r.bottom - 1LL)};
}

// Returns null when no tool is set or when this object is not also an EditNode, which is known
// only at run time.
EditNode* GraphNode::CloneWithTool() {
    auto* self = dynamic_cast<EditNode*>(this);
    return tool != nullptr && self != nullptr ? tool->Clone(*self) : nullptr;
}

void GraphNode::Draw(CDC& dc) {
    // Paired with RestoreDC below, which also takes the node's fonts and brushes out of the
    // device, so they can later be replaced or deleted.
    dc.SaveDC();
    RECT r;
    GetRect(r);
    r = DrawableRect(r);
    // Cuts off a caption wider than the node.
    dc.IntersectClipRect(r.left, r.top, r.right, r.bottom);
    dc.SelectObject(&titleFont);
    TEXTMETRIC metrics{};
    dc.GetTextMetrics(&metrics);
    const LONG h = metrics.tmHeight;
    dc.SelectObject(selected != 0 ? selectedTitleBrush : titleBrush);
    // The title takes the measured text height plus 2, and the body starts at exactly that line.
    dc.Rectangle(r.left, r.top, r.right, r.top + h + 2);
    dc.SelectObject(selected != 0 ? selectedBodyBrush : bodyBrush);
    dc.Rectangle(r.left, r.top + h + 2, r.right, r.bottom);
    dc.SelectObject(&textFont);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(textColour);
    dc.TextOut(r.left + 1, r.top + 1, CString(caption));
    dc.RestoreDC(-1);
    // The handles lie outside the node, so they have to wait until RestoreDC has lifted the
    // clipping.
    if (selected != 0) {
        CBrush black(RGB(0, 0, 0));
        for (Corner corner : {TOP_LEFT, TOP_RIGHT, BOTTOM_LEFT, BOTTOM_RIGHT}) {
            const RECT handle = DrawableRect(HandleRect(corner));
            dc.FillRect(&handle, &black);
        }
    }
}

// Links.

LinkIdList* GraphNode::ListAt(std::ptrdiff_t offset) const {
    // The offset must come from BindLinkVector on this object or on the one it was copied from;
    // any other value points into unrelated memory.
    return reinterpret_cast<LinkIdList*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + offset);
}

std::uint32_t* GraphNode::FieldAt(std::ptrdiff_t offset) const {
    return reinterpret_cast<std::uint32_t*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + offset);
}

// Returns the list's position among those bound for the kind; a rejected call also returns 0. The
// list must live inside this node, because a copy applies the same offset to itself.
std::size_t GraphNode::BindLinkVector(LinkIdList* list, std::uint32_t kind) {
    if (kind >= LINK_KINDS || list == nullptr) {
        return 0;
    }
    linkTargets[kind].push_back(reinterpret_cast<char*>(list) - reinterpret_cast<char*>(this));
    return linkTargets[kind].size() - 1;
}

// A kind has one field, so a second call replaces the first binding. The field is used only while
// no list is bound for that kind.
void GraphNode::BindLinkField(std::uint32_t* field, std::uint32_t kind) {
    if (kind >= LINK_KINDS || field == nullptr) {
        return;
    }
    linkFields[kind] = reinterpret_cast<char*>(field) - reinterpret_cast<char*>(this);
    hasLinkField[kind] = true;
}

bool GraphNode::HasLinkKind(std::uint32_t kind) const {
    return kind < LINK_KINDS && (!linkTargets[kind].empty() || hasLinkField[kind]);
}

// Appends to the first list bound for the kind, or overwrites the single field. Duplicates are not
// checked here; IsNewLink answers that beforehand.
void GraphNode::AddLink(GraphNode* target, std::uint32_t kind) {
    if (target == nullptr || kind >= LINK_KINDS) {
        return;
    }
    const std::uint32_t id = target->NodeId();
    if (!linkTargets[kind].empty()) {
        ListAt(linkTargets[kind].front())->push_back(id);
    } else if (hasLinkField[kind]) {
        *FieldAt(linkFields[kind]) = id;
    }
}

void GraphNode::RemoveLink(GraphNode* target, std::uint32_t kind) {
    if (target == nullptr || kind >= LINK_KINDS) {
        return;
    }
    if (!linkTargets[kind].empty()) {
        LinkIdList& list = *ListAt(linkTargets[kind].front());
        const auto found = std::find(list.begin(), list.end(), target->NodeId());
        // An id that is not in the list leaves it unchanged, and of several equal ids only the
        // first is removed.
        if (found != list.end()) {
            list.erase(found);
        }
    } else if (hasLinkField[kind]) {
        *FieldAt(linkFields[kind]) = 0;
    }
}

// Returns a copy, joining all lists of the kind in the order they were bound. A single field
// contributes its value even when it is 0, so callers must expect an id that resolves to nothing.
std::vector<std::uint32_t> GraphNode::LinkIds(std::uint32_t kind) const {
    std::vector<std::uint32_t> ids;
    if (kind >= LINK_KINDS) {
        return ids;
    }
    if (!linkTargets[kind].empty()) {
        for (std::ptrdiff_t offset : linkTargets[kind]) {
            const LinkIdList& list = *ListAt(offset);
            ids.insert(ids.end(), list.begin(), list.end());
        }
    } else if (hasLinkField[kind]) {
        ids.push_back(*FieldAt(linkFields[kind]));
    }
    return ids;
}

bool GraphNode::IsNewLink(GraphNode* target, std::uint32_t kind) const {
    if (target == nullptr) {
        return false;
    }
    const std::vector<std::uint32_t> ids = LinkIds(kind);
    return std::find(ids.begin(), ids.end(), target->NodeId()) == ids.end();
}

// The first match wins, by kind and then by position in the list. Either output may be null, and
// both are left untouched when nothing is hit.
bool GraphNode::FindLinkAt(Scene* scene, int x, int y, std::uint32_t* outTargetId,
                           std::uint32_t* outKind) const {
    for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
        for (std::uint32_t id : LinkIds(kind)) {
            const GraphNode* target = ResolveLinkNode(scene, id);
            if (target != nullptr && LinkHitTest(*this, *target, x, y)) {
                if (outTargetId != nullptr) {
                    *outTargetId = id;
                }
                if (outKind != nullptr) {
                    *outKind = kind;
                }
                return true;
            }
        }
    }
    return false;
}

void GraphNode::DrawLinks(Scene* scene, const std::vector<LinkRef>& selectedLinks, CDC& dc) {
    const std::uint32_t sourceId = NodeId();
    for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
        for (std::uint32_t id : LinkIds(kind)) {
            GraphNode* target = ResolveLinkNode(scene, id);
            if (target == nullptr) {
                continue;
            }
            dc.SaveDC();
            // A link is identified by source, target and kind together, since two nodes may be
            // joined by links of different kinds.
            const bool picked =
                std::any_of(selectedLinks.begin(), selectedLinks.end(), [&](const LinkRef& l) {
                    return l.sourceId == sourceId && l.targetId == id && l.kind == kind;
                });
            CPen pen(PS_SOLID, picked ? 2 : 1, picked ? RGB(255, 0, 0) : LinkColour(kind));
            dc.SelectObject(&pen);
            const POINT cs = GetCenter();
            const POINT ct = target->GetCenter();
            const double dx = static_cast<double>(ct.x) - cs.x;
            const double dy = static_cast<double>(ct.y) - cs.y;
            const float len = static_cast<float>(std::sqrt(dx * dx + dy * dy));
            RECT sourceRect;
            RECT targetRect;
            GetRect(sourceRect);
            target->GetRect(targetRect);
            // Each end sits where the line to the other node's centre leaves the box, so the line
            // does not run across either node.
            const POINT start = BorderPoint(sourceRect, ct);
            const POINT end = BorderPoint(targetRect, cs);
            dc.MoveTo(DrawablePoint(start));
            dc.LineTo(DrawablePoint(end));
            // Two nodes on one centre have no direction: no head.
            if (len > 0.0f) {
                // asin covers only the right half of the circle, so a line running left is turned
                // round. For dx = -3, dy = 4 it gives 0.927, which becomes -4.069, with cosine
                // -0.6 and sine 0.8 as required.
                double theta = std::asin(static_cast<double>(static_cast<float>(dy) / len));
                if (dx < 0) {
                    theta = -(theta + M_PI);
                }
                const double c = std::cos(theta);
                const double s = std::sin(theta);
                // The head's two tips lie 20 back along the line and 4 to either side. For a line
                // pointing right they are end + (-20, -4) and end + (-20, 4).
                const POINT p1{Clamp(end.x + static_cast<long long>(TruncOr(-20 * c + 4 * s, 0))),
                               Clamp(end.y + static_cast<long long>(TruncOr(-20 * s - 4 * c, 0)))};
                const POINT p2{Clamp(end.x + static_cast<long long>(TruncOr(-20 * c - 4 * s, 0))),
                               Clamp(end.y + static_cast<long long>(TruncOr(-20 * s + 4 * c, 0)))};
                dc.MoveTo(DrawablePoint(p1));
                dc.LineTo(DrawablePoint(end));
                dc.LineTo(DrawablePoint(p2));
            }
            // Must come before the end of the loop body, where the pen is destroyed, so that it is
            // no longer selected in the device.
            dc.RestoreDC(-1);
        }
    }
}

// The colour of a link that is not picked; DrawLinks uses red for picked ones. Other kinds come
// out black.
COLORREF LinkColour(std::uint32_t kind) {
    switch (kind) {
        case LINK_SUBJECT:
            return RGB(0, 192, 0);
        case LINK_TARGET:
            return RGB(0, 0, 255);
        case LINK_ALTERNATE:
            return RGB(255, 128, 0);
        default:
            return RGB(0, 0, 0);
    }
}

// Finds where the line from the rectangle's centre towards p crosses its border. For (0, 0, 100,
// 50) the centre is (50, 25): p = (250, 75) leaves by the right side at (100, 37), and p = (80,
// 125) by the bottom at (57, 50).
POINT BorderPoint(const RECT& rect, POINT p) {
    const long long l = rect.left;
    const long long t = rect.top;
    const long long cx = (l + rect.right) / 2;
    const long long cy = (t + rect.bottom) / 2;
    const long long w = rect.right - l;
    const long long h = rect.bottom - t;
    const LONG midX = Clamp(l + w / 2);
    const LONG midY = Clamp(t + h / 2);
    // The slope of the line without its sign. If p is straight above or below it is infinite; if p
    // is the centre it is NaN, the comparison below fails, and the result is the middle of the
    // right edge.
    const float s = std::fabs(static_cast<float>(cy - p.y)) / std::fabs(static_cast<float>(cx - p.x));
    // A line steeper than the rectangle's diagonal leaves through the top or bottom, otherwise
    // through a side.
    if (static_cast<float>(h) < s * static_cast<float>(w)) {
        const LONG y = cy > p.y ? rect.top : rect.bottom;
        if (p.x == cx) {
            return POINT{midX, y};
        }
        // Only the divisor keeps its sign, so x moves from the middle towards p.
        const float q = std::fabs(static_cast<float>(p.y - cy)) / static_cast<float>(p.x - cx);
        return POINT{
            TruncOr(static_cast<double>(l + w / 2) + static_cast<double>(static_cast<float>(h / 2) / q),
                    midX),
            y};
    }
    const LONG x = cx > p.x ? rect.left : rect.right;
    // Coincident points (and a flat rectangle seen straight on) give no slope: the middle of the edge.
    const float q = static_cast<float>(p.y - cy) / std::fabs(static_cast<float>(p.x - cx));
    return POINT{
        x,
        TruncOr(static_cast<double>(t + h / 2) + static_cast<double>(static_cast<float>(w / 2) * q), midY)};
}

// Measures against the line between the two centres, including the parts hidden under the boxes,
// and not against the shorter line that is drawn.
bool LinkHitTest(const GraphNode& a, const GraphNode& b, int x, int y) {
    POINT p1 = a.GetCenter();
    POINT p2 = b.GetCenter();
    // Puts the left end first, so the bounds below hold whichever node is passed first.
    if (p2.x < p1.x) {
        std::swap(p1, p2);
    }
    const long long dx = static_cast<long long>(p2.x) - p1.x;
    const long long dy = static_cast<long long>(p2.y) - p1.y;
    if (dx == 0 && dy == 0) {
        return false;
    }
    // The distance is taken along the axis on which the line changes less, which keeps the
    // tolerance even at any slope. An exact diagonal counts as steep.
    const bool steep = std::llabs(dx) <= std::llabs(dy);
    // The 2-unit tolerance also widens the bounds across the line, so a vertical or horizontal link
    // can be hit beside it.
    const int across = 2;
    const long long xMin = p1.x - (steep ? across : 0);
    const long long xMax = p2.x + (steep ? across : 0);
    const long long yMin = std::min(p1.y, p2.y) - (steep ? 0 : across);
    const long long yMax = std::max(p1.y, p2.y) + (steep ? 0 : across);
    if (x < xMin || x > xMax || y < yMin || y > yMax) {
        return false;
    }
    const double slope = static_cast<double>(dy) / static_cast<double>(dx);
    if (steep) {
        // dy is never 0 here; a vertical line's slope is infinite and gives u = 0.
        const long long u = static_cast<long long>(std::trunc((static_cast<double>(y) - p1.y) / slope));
        return std::llabs((static_cast<long long>(x) - p1.x) - u) <= 2;
    }
    // For a line from (0, 0) to (100, 50) and x = 40 the line is at 20, so y = 21 is a hit and y =
    // 23, three away, is not.
    const long long v = static_cast<long long>(std::trunc(slope * (static_cast<double>(x) - p1.x)));
    return std::llabs(v - (static_cast<long long>(y) - p1.y)) <= 2;
}

// Turns a stored id into a node by asking the object itself. Id 0, an id the scene does not find
// and an object that does not answer the message all give null, so callers have to check.
GraphNode* ResolveLinkNode(Scene* scene, std::uint32_t sceneId) {
    if (scene == nullptr || sceneId == 0) {
        return nullptr;
    }
    MessageHandler* object = scene->Find(sceneId);
    if (object == nullptr) {
        return nullptr;
    }
    kxGetNodeMessage ask;
    // A return of 0 means the object did not handle the question, so it is not a node; otherwise
    // the answer is read from the message.
    if (object->HandleMessage(kxGetNodeMessageName.id, &ask, sizeof ask, 0) == 0) {
        return nullptr;
    }
    return ask.node;
}
