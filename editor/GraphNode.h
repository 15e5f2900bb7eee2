#pragma once
// The base of everything the mission editor places on its canvas: a rectangle with a title band, a body
// and a caption, selection handles, dragging, and up to four kinds of outgoing links bound to id fields of
// the node's runtime half. The rectangle lives in the subclass (GetRect, SetRect); coordinates are the
// canvas's logical units.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "platform/mfc/Gdi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class EditNode;
class MessageHandler;
class PaletteTool;
class Scene;

extern const RegistryName kxGetNodeMessageName;

// Asks an object for its editor node: the node writes itself into the slot. Only ever sent inside the
// editor's own process, never read from a file or the network.
struct kxGetNodeMessage {
    kxGetNodeMessage();

    EditNode* node = nullptr;
};

// Link kinds: the index of a node's link bindings.
enum LinkKind : std::uint32_t {
    LINK_NORMAL = 0,
    LINK_SUBJECT = 1,
    LINK_TARGET = 2,
    LINK_ALTERNATE = 3,
    LINK_KINDS = 4
};

// A link picked in the view: the source's and the target's scene ids and the kind.
struct LinkRef {
    std::uint32_t sourceId = 0;
    std::uint32_t targetId = 0;
    std::uint32_t kind = 0;
};

// The scene ids a kind may be bound to: a list (a trigger's targets) or one field (0: no target).
using LinkIdList = std::vector<std::uint32_t>;

class GraphNode {
public:
    GraphNode();
    // Default looks, empty caption, no tool; the link bindings of the source, bound to the copy's own
    // fields. The rectangle and the ids travel with the runtime half's copy.
    GraphNode(const GraphNode& source);
    GraphNode& operator=(const GraphNode&) = delete;
    virtual ~GraphNode();

    virtual bool HasLinkKind(std::uint32_t kind) const;
    virtual void AddLink(GraphNode* target, std::uint32_t kind);
    virtual void RemoveLink(GraphNode* target, std::uint32_t kind);
    virtual mfc::CSize GetSize() const;
    virtual mfc::RECT GetRect(mfc::RECT& out) const = 0;
    virtual void SetRect(int left, int top, int right, int bottom) = 0;
    virtual bool CanLinkTo(GraphNode* target, std::uint32_t kind);
    virtual bool AcceptsLinkFrom(GraphNode* source, std::uint32_t kind);
    // Shows "No settings available for this object." and answers false.
    virtual bool Settings(mfc::CWnd* parent);
    // Takes this node off the pending list, then Settings.
    virtual bool OpenSettings(mfc::CWnd* parent, std::vector<GraphNode*>& pending);
    // The runtime half's message-handler part (its id is the node's scene id); null here.
    virtual MessageHandler* GetHandler();
    virtual void Draw(mfc::CDC& dc);
    virtual void DrawLinks(Scene* scene, const std::vector<LinkRef>& selectedLinks, mfc::CDC& dc);

    // Restores every look, height and flag to its default and drops the link bindings.
    void InitDefaults();

    void SetBrush(mfc::COLORREF colour);  // selected body
    void SetBrush2(mfc::COLORREF colour); // body
    void SetTitleBrush(mfc::COLORREF colour);
    void SetSelectedTitleBrush(mfc::COLORREF colour);
    void SetTextColour(mfc::COLORREF colour) { textColour = colour; }
    void SetLineColour(mfc::COLORREF colour) { lineColour = colour; }
    void SetSelected(std::uint8_t value) { selected = value; }
    std::uint8_t IsSelected() const { return selected; }

    mfc::POINT GetCenter() const;
    enum Corner {
        TOP_LEFT,
        TOP_RIGHT,
        BOTTOM_LEFT,
        BOTTOM_RIGHT
    };
    // The handle squares lie outside the node, touching its corners.
    mfc::RECT HandleRect(Corner corner) const;
    // Inside the rectangle (right and bottom excluded), or in a handle while selected.
    bool HitTest(int x, int y) const;
    // One corner inside the band, or with all every corner.
    bool HitsRect(int left, int top, int right, int bottom, bool all) const;
    // Moves the edge pair of the handle under (x0, y0), else the whole node; stores it normalised.
    void DragTo(int x0, int y0, int x1, int y1);
    // Where EditNode draws its caption lines.
    mfc::RECT TextArea() const;
    // A copy made by the node's own tool; null without a tool.
    EditNode* CloneWithTool();

    // Binds an id list (a field of the node's own object) to a kind; answers its position.
    std::size_t BindLinkVector(LinkIdList* list, std::uint32_t kind);
    // Binds one id field to a kind, replacing an earlier one.
    void BindLinkField(std::uint32_t* field, std::uint32_t kind);
    bool IsNewLink(GraphNode* target, std::uint32_t kind) const;
    // The first link, by kind and then id order, that passes the point.
    bool FindLinkAt(Scene* scene, int x, int y, std::uint32_t* outTargetId, std::uint32_t* outKind) const;
    // The ids of a kind: every bound list in order, else the field's value, else none.
    std::vector<std::uint32_t> LinkIds(std::uint32_t kind) const;
    // The scene id of the node's runtime half, 0 when it has none.
    std::uint32_t NodeId() const;
    // Rewrites every id of every bound list and field, all kinds, through `map`.
    template <typename Map>
    void MapLinkIds(Map map) {
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            for (std::ptrdiff_t offset : linkTargets[kind]) {
                for (std::uint32_t& id : *ListAt(offset)) {
                    id = map(id);
                }
            }
            if (hasLinkField[kind]) {
                std::uint32_t& id = *FieldAt(linkFields[kind]);
                id = map(id);
            }
        }
    }
    // Takes every id for which `drop` holds out of the bound lists; a bound field holding one becomes 0.
    template <typename Predicate>
    void DropLinkIds(Predicate drop) {
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            for (std::ptrdiff_t offset : linkTargets[kind]) {
                LinkIdList& list = *ListAt(offset);
                list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
            }
            if (hasLinkField[kind] && *FieldAt(linkFields[kind]) != 0 && drop(*FieldAt(linkFields[kind]))) {
                *FieldAt(linkFields[kind]) = 0;
            }
        }
    }
    // Takes the other node's colours and freeLinks (a clone takes its type's looks from a fresh node).
    void CopyLooksFrom(const GraphNode& other);

    std::int32_t handleSize = 6;
    mfc::CFont textFont;
    mfc::CFont titleFont;
    mfc::CBrush* selectedBodyBrush = nullptr;
    mfc::CBrush* bodyBrush = nullptr;
    mfc::CBrush* titleBrush = nullptr;
    mfc::CBrush* selectedTitleBrush = nullptr;
    // The colours of the four brushes, in the order above.
    mfc::COLORREF brushColours[4] = {};
    mfc::COLORREF textColour = 0;
    mfc::COLORREF lineColour = 0;
    std::int32_t titleHeight = 16;
    std::int32_t lineHeight = 16;
    std::uint8_t selected = 0;
    PaletteTool* tool = nullptr;
    WString caption;
    std::uint8_t freeLinks = 0;

private:
    LinkIdList* ListAt(std::ptrdiff_t offset) const;
    std::uint32_t* FieldAt(std::ptrdiff_t offset) const;

    // Bindings as byte offsets from this node, so a copy of the whole object finds its own fields.
    std::vector<std::ptrdiff_t> linkTargets[LINK_KINDS];
    std::ptrdiff_t linkFields[LINK_KINDS] = {};
    bool hasLinkField[LINK_KINDS] = {};
};

// The pen colour of a kind's links.
mfc::COLORREF LinkColour(std::uint32_t kind);
// Whether the point lies on the line between the two nodes' centres (2 units either side).
bool LinkHitTest(const GraphNode& a, const GraphNode& b, int x, int y);
// Where the line from the rectangle's centre toward the point leaves the rectangle.
mfc::POINT BorderPoint(const mfc::RECT& rect, mfc::POINT point);
// What is drawn stays within GDI's 27-bit coordinate space, whatever a file's rectangle says.
inline constexpr mfc::LONG DRAWABLE_LIMIT = 1 << 27;
mfc::RECT DrawableRect(const mfc::RECT& rect);
mfc::POINT DrawablePoint(const mfc::POINT& point);
// The editor node the scene id stands for, or null.
GraphNode* ResolveLinkNode(Scene* scene, std::uint32_t sceneId);
