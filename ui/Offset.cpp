/*
 * Shifts a group of menu items by moving the frame they work in, not the items themselves. Input
 * is moved into the group's frame before the children see it, and drawing moves the renderer's
 * global offset; both are put back afterwards, so siblings are unaffected and nested groups add
 * up.
 */
#include "ui/Offset.h"

#include "render/SpriteRenderer.h"
#include "ui/MenuFile.h"

const RegistryName kxOffsetName("kxOffset");

kxOffset::kxOffset() {
    HandlerTable<kxOffset>::Get().FillOnce([](HandlerTable<kxOffset>& table) {
        using T = kxOffset;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
    });
}

void kxOffset::OnUpdate(kxGameMenuUpdate& payload) {
    for (std::size_t i = 0; i < Children.size(); ++i) {
        Children[i]->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    }
}

bool kxOffset::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    if (EqualsNoCase(element, u"Pos")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"x")) {
                Shift.x = ToFloat(attribute.value);
            } else if (EqualsNoCase(attribute.name, u"y")) {
                Shift.y = ToFloat(attribute.value);
            }
        }
    } else if (EqualsNoCase(element, u"File")) {
        for (const MenuAttribute& attribute : attributes) {
            if (!EqualsNoCase(attribute.name, u"Name")) {
                continue;
            }
            for (kxGameMenuItem* item : IncludeMenuItems(loader, attribute.value)) {
                Children.push_back(item);
            }
        }
    } else if (kxGameMenuItem* child = CreateMenuItem(element)) {
        // Listed twice on purpose: this vector owns the child, Children only gives the order.
        // Items from a file enter Children alone.
        MadeChildren.emplace_back(child);
        Children.push_back(child);
        loader.OpenItems.back() = child;
    }
    // Reported as handled even when nothing matched, and the base class is not asked.
    return true;
}

void kxOffset::OnInput(kxGameMenuInput& payload) {
    // The payload is shared with the caller, so the shift is undone after the loop. With a shift
    // of 100, a pointer at 130 reaches the children as 30.
    payload.X -= Shift.x;
    payload.Y -= Shift.y;
    for (std::size_t i = 0; i < Children.size(); ++i) {
        Children[i]->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
    payload.X += Shift.x;
    payload.Y += Shift.y;
}

void kxOffset::Render(kxGameMenuRender& payload) {
    SpriteRenderer* renderer = TheSpriteRenderer;
    if (renderer != nullptr) {
        // Added to the offset already in force. Without a renderer the children still get the
        // message.
        renderer->drawOffsetX += Shift.x;
        renderer->drawOffsetY += Shift.y;
    }
    for (std::size_t i = 0; i < Children.size(); ++i) {
        Children[i]->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
    if (renderer != nullptr) {
        renderer->drawOffsetX -= Shift.x;
        renderer->drawOffsetY -= Shift.y;
    }
}
