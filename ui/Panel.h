#pragma once
// kxPanel: the menu container. A button that owns an ordered list of child items, draws its frame,
// clips and scrolls its children (vertically, by its scroll bar's value), passes input, update,
// render and text messages on to them in order, fires keyboard shortcuts and can read the items of
// another menu file into itself ("File").

#include "ui/Border.h"
#include "ui/Button.h"
#include "ui/ScrollBar.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxPanelName;

struct PanelShortcut {
    std::int32_t Key = -1;   // -1: none; -2: a key name the input system does not know (never fires)
    WString Func;            // empty: none
    std::int32_t Index = -1; // -1: the panel itself
};

class kxPanel : public EngineObject<kxPanel, kxButton, kxPanelName> {
public:
    kxPanel();
    // Deletes the children.
    ~kxPanel() override;
    kxPanel(const kxPanel&) = delete;
    kxPanel& operator=(const kxPanel&) = delete;

    // The button's Init; the scroll bar's value 0, its page and total the height.
    void Init() override;
    void GetRect(FloatRect& outRect) override;
    void OnActivate(kxMenuActivate& payload) override;
    void OnDeactivate(kxMenuDeactivate& payload) override;
    void OnUpdate(kxGameMenuUpdate& payload) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    void OnInput(kxGameMenuInput& payload) override;
    // The button's test and the frame's.
    bool HitTest(std::int32_t x, std::int32_t y) override;
    virtual void Render(kxGameMenuRender& payload);
    // To each child in order until one handles it.
    virtual void OnText(kxMenuText& payload);

    // The union of the children's rectangles; (1e8, 1e8, -1e8, -1e8) without children.
    FloatRect ContentBounds();
    // The content offset: the scroll bar's value, along y, or along x while ScrollAlongX is set.
    float ScrollOffset() const { return ScrollBar.ScrollValue[1]; }
    float ScrollOffsetX() const { return ScrollAlongX != 0 ? ScrollOffset() : 0.0f; }
    float ScrollOffsetY() const { return ScrollAlongX != 0 ? 0.0f : ScrollOffset(); }

    float Offset[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // margins x0, y0, x1, y1
    Vec2 Size;
    kxBorder Frame;
    std::vector<kxGameMenuItem*> Children; // owned
    kxScrollBar ScrollBar;
    std::uint8_t HasScrollBar = 0;
    std::vector<PanelShortcut> Shortcuts;
    std::uint8_t AutoSize[2] = {0, 0};
    Vec2 AutoSizeOffset;
    std::uint8_t AutoActivateChildren = 0;
    std::uint8_t MouseScrolling = 1;
    std::uint8_t Clipping = 1;
    std::uint8_t ScrollAlongX = 0; // set by a list whose area is wider than high

private:
    void RunShortcuts(kxGameMenuInput& payload);
};
