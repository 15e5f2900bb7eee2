#pragma once
// kxOffset: an invisible item that moves a group of items by a fixed offset, passing input, update
// and render on to them in its shifted frame. Its children are written inside its element or come
// from other menu files ("File"); it deletes only the ones it made, since those of files belong to
// the menu cache and its store.

#include "ui/GameMenuItem.h"

#include <memory>
#include <vector>

extern const RegistryName kxOffsetName;

class kxOffset : public EngineObject<kxOffset, kxGameMenuItem, kxOffsetName> {
public:
    kxOffset();

    // The payload to every child; the group's own Update function is not called.
    void OnUpdate(kxGameMenuUpdate& payload) override;
    // "Pos", "File" and item classes; every other element is ignored.
    bool ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) override;
    virtual void OnInput(kxGameMenuInput& payload);
    virtual void Render(kxGameMenuRender& payload);

    Vec2 Shift;
    std::vector<kxGameMenuItem*> Children;
    std::vector<std::unique_ptr<kxGameMenuItem>> MadeChildren;
};
