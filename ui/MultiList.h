#pragma once
// kxMultiList: a list of menu items with one current item. The items are the children of its item
// area, a panel that lays them out, scrolls and draws them; the list's Items function fills and
// refreshes them, and the area's Ref function hears of every change of the selection.

#include "ui/Panel.h"

extern const RegistryName kxMultiListName;

class kxMultiList : public EngineObject<kxMultiList, kxGameMenuItem, kxMultiListName> {
public:
    kxMultiList();

    // With a video device: the area's Init, the items, then the initial selection by IntName.
    void Init() override;
    void GetRect(FloatRect& outRect) override;
    void OnUpdate(kxGameMenuUpdate& payload) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    virtual void OnInput(kxGameMenuInput& payload);
    virtual void Render(kxGameMenuRender& payload);
    // "Prev" or "Next" parameters step through the items; else the clicked item becomes current.
    virtual void OnClicked(kxMenuClicked& payload);

    // The area's scroll bar on, with page and total, when the items do not fit; else off at 0. An area
    // wider than high whose items reach past its width (a strip) scrolls along x, without a bar drawn.
    void UpdateLayout();
    // Direction 1 or -1 from the current item (position 0 when none), wrapping around.
    void Cycle(MenuStack* stack, std::int32_t direction);
    // The current item's position, 0 when none.
    std::int32_t GetCurrentIndex() const;
    // Along the list's direction (y, or x for an area wider than high).
    void SetScrollOffset(float offset) { ItemArea.ScrollBar.ScrollValue[1] = offset; }
    void ClearSelection() { CurrentItem = nullptr; }
    // Deletes the items.
    void ClearItems();

    MenuFuncBinding ItemsFunction;
    kxGameMenuItem* CurrentItem = nullptr;
    kxPanel ItemArea;
    std::int32_t Prev[2] = {0, 0};
    std::int32_t Next[2] = {0, 0};

private:
    // The position of the current item among the children, -1 when it is none of them.
    std::int32_t PositionOfCurrent() const;
    void Select(kxGameMenuItem* item, MenuStack* stack);
    void AskItems();
};
