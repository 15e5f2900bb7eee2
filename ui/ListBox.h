#pragma once
// kxListBox: a drop-down choice. A closed box shows the chosen entry's text; a click opens the list of
// entries on top of the menu stack, a click on an entry chooses it and closes the list, and the wheel
// steps through the entries. The Ref function of the box says which entry is chosen and hears of every
// change; an Items function may change the entries at every update.

#include "ui/Panel.h"

#include <cstdint>

extern const RegistryName kxListBoxName;

class kxListBox : public EngineObject<kxListBox, kxGameMenuItem, kxListBoxName> {
public:
    kxListBox();

    // Swaps the children of the two panels, makes every entry's clicks reach the list box, takes the
    // box's IntName and runs both panels' Init.
    void Init() override;
    void OnActivate(kxMenuActivate& payload) override;
    void OnDeactivate(kxMenuDeactivate& payload) override;
    void OnUpdate(kxGameMenuUpdate& payload) override;
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    virtual void OnInput(kxGameMenuInput& payload);
    virtual void Render(kxGameMenuRender& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    // The entry whose IntName the Ref function answers, or null.
    kxGameMenuItem* GetSelection();
    // Tells the Ref function the current choice again.
    void NotifySelection(void* unused);
    // Whether the list box is the top of the stack (the list is open).
    bool IsOpen(const MenuStack* stack) const;

    kxPanel Box;
    kxPanel List;
    WString FontName = u"DefaultMenu";
    Colour4 TextColor = {1.0f, 1.0f, 1.0f, 1.0f};
    Vec2 TextOffset = {0.0f, 0.0f};
    MenuFuncBinding ItemsFunction;
    Vec2 ListOffset = {0.0f, 0.0f};
    std::uint8_t Busy = 0;

private:
    MessageHandler* EntryBelow(MenuStack* stack) const;
    void SendToListMoved(const RegistryName& message, void* payload, std::uint32_t size);
};
