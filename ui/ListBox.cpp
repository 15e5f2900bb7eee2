/*
 * Runs a drop-down from two panels: Box is the closed face and List holds the entries. Being on
 * top of the menu stack is what counts as open, so opening pushes the list box and closing pops
 * it. The choice itself is not stored here: GetSelection asks the Ref function, and OnClicked
 * reports a new choice to it. While open, the list box passes updates and drawing to the stack
 * entry beneath it, with Busy stopping the calls that come back, and shifts List by ListOffset for
 * input and drawing.
 */
#include "ui/ListBox.h"

#include "core/input/InputSystem.h"
#include "render/SpriteRenderer.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>

const RegistryName kxListBoxName("kxListBox");

namespace {

constexpr std::uint32_t LIST_BOX_KXK_MOUSE0 = 255;
constexpr float LIST_SCROLL_STEP = 20.0f;

bool MouseWentDown() {
    return TheInputSystem != nullptr && TheInputSystem->KeyWentDown(LIST_BOX_KXK_MOUSE0);
}

} // namespace

kxListBox::kxListBox() {
    List.AutoSize[1] = 1;
    HandlerTable<kxListBox>::Get().FillOnce([](HandlerTable<kxListBox>& table) {
        using T = kxListBox;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
    });
}

// ParseElement offers elements to Box first, so the entries are gathered there and have to be
// moved before either panel is initialised. Run this once: a second swap would hand the entries
// back to Box.
void kxListBox::Init() {
    std::swap(Box.Children, List.Children);
    for (kxGameMenuItem* entry : List.Children) {
        kxAddMenuFunc add;
        add.Name = u"Clicked";
        // The entries keep a pointer to this list box, so it must stay at its address for as long
        // as they can be clicked.
        add.Function = this;
        entry->HandleMessage(kxAddMenuFuncName.id, &add, sizeof(add), 0);
    }
    IntName = Box.IntName;
    Box.Init();
    List.Init();
}

void kxListBox::OnActivate(kxMenuActivate& payload) {
    Box.HandleMessage(kxMenuActivateName.id, &payload, sizeof(payload), 0);
    kxGameMenuItem::OnActivate(payload);
}

void kxListBox::OnDeactivate(kxMenuDeactivate& payload) {
    Box.HandleMessage(kxMenuDeactivateName.id, &payload, sizeof(payload), 0);
    kxGameMenuItem::OnDeactivate(payload);
}

// The order decides who gets an element: Box first, then the list box's own names, then the base
// class. An element that Box accepts never reaches the branches below.
bool kxListBox::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    if (Box.ParseElement(loader, element, attributes)) {
        return true;
    }
    if (StartsWithNoCase(element, u"Items_")) {
        // Drops the six characters of the prefix, so "Items_Pos" reaches List as "Pos". Plain
        // "Items" lacks the underscore and goes on to its own branch.
        return List.ParseElement(loader, element.substr(6), attributes);
    }
    if (EqualsNoCase(element, u"TextOffset")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"x")) {
                TextOffset.x = ToFloat(attribute.value);
            } else if (EqualsNoCase(attribute.name, u"y")) {
                TextOffset.y = ToFloat(attribute.value);
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Font")) {
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"Name")) {
                FontName = attribute.value;
            }
        }
        return true;
    }
    if (EqualsNoCase(element, u"Items")) {
        ParseFunctionElement(attributes, ItemsFunction);
        return true;
    }
    return kxGameMenuItem::ParseElement(loader, element, attributes);
}

// Asks anew on each call, so the answer follows outside changes to the value. Names are compared
// without case, and the first of several equal names wins.
kxGameMenuItem* kxListBox::GetSelection() {
    kxMenuItemInitSelection ask;
    ask.List = this;
    SendThroughBinding(Box.RefBinding, kxMenuItemInitSelectionName, ask);
    for (kxGameMenuItem* entry : List.Children) {
        if (EqualsNoCase(entry->IntName, ask.SelectName)) {
            return entry;
        }
    }
    return nullptr;
}

void kxListBox::NotifySelection(void*) {
    // Gives the receiver a real, empty stack instead of a null pointer, as no menu is involved
    // here.
    MenuStack empty;
    kxMenuItemSelectionChanged changed;
    changed.Stack = &empty;
    changed.List = this;
    changed.NewItem = GetSelection();
    SendThroughBinding(Box.RefBinding, kxMenuItemSelectionChangedName, changed);
}

bool kxListBox::IsOpen(const MenuStack* stack) const {
    return stack != nullptr && !stack->empty() && stack->back() == this;
}

MessageHandler* kxListBox::EntryBelow(MenuStack* stack) const {
    if (stack == nullptr) {
        return nullptr;
    }
    const std::int32_t index = FindListenerIndex(*stack, this);
    // The bottom entry, at index 0, has nothing beneath it, and a negative index is turned away
    // too.
    return index > 0 ? (*stack)[static_cast<std::size_t>(index) - 1] : nullptr;
}

// Moves List only while the message is handled, then puts it back, so its layout position stays
// the one it was given.
void kxListBox::SendToListMoved(const RegistryName& message, void* payload, std::uint32_t size) {
    List.Pos.x -= ListOffset.x;
    List.Pos.y -= ListOffset.y;
    List.HandleMessage(message.id, payload, size, 0);
    List.Pos.x += ListOffset.x;
    List.Pos.y += ListOffset.y;
}

void kxListBox::OnInput(kxGameMenuInput& payload) {
    if (!Box.IsEnabled() || payload.Inside != 1) {
        return;
    }
    if (!IsOpen(payload.Stack)) {
        FloatRect box;
        Box.GetRect(box);
        if (!FloatRect::Contains(box, {payload.X, payload.Y})) {
            Deactivate(payload.Stack);
            return;
        }
        Activate(payload.Stack);
        if (MouseWentDown()) {
            if (kxGameMenuItem* chosen = GetSelection()) {
                chosen->Activate(payload.Stack);
            }
            // The difference between local and screen position of the click. A click at local 30
            // and screen 230 stores -200, so a List at 10 is handled at 210 while it is open.
            ListOffset = {payload.X - payload.ScreenX, payload.Y - payload.ScreenY};
            if (payload.Stack != nullptr) {
                payload.Stack->push_back(this);
            }
        }
        const float* move = TheInputSystem != nullptr ? TheInputSystem->GetMouseMove() : nullptr;
        if (List.Children.empty() || move == nullptr || move[2] == 0.0f) {
            return;
        }
        const auto count = static_cast<std::int32_t>(List.Children.size());
        kxGameMenuItem* chosen = GetSelection();
        // With nothing chosen, either wheel direction starts at the first entry. Otherwise the
        // index stops at the ends: with three entries, moving on from index 2 stays at 2.
        std::int32_t index = 0;
        if (chosen != nullptr) {
            const auto at = static_cast<std::int32_t>(
                std::find(List.Children.begin(), List.Children.end(), chosen) - List.Children.begin());
            index = move[2] > 0.0f ? std::min(at + 1, count - 1) : std::max(at - 1, 0);
        }
        kxGameMenuItem* target = List.Children[static_cast<std::size_t>(index)];
        // The wheel sends the entry a click, so the change takes the same route through OnClicked
        // as a mouse choice. A disabled entry is left unchosen.
        if (target->IsEnabled()) {
            kxMenuClicked click;
            click.Stack = payload.Stack;
            target->HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
        }
        return;
    }
    Deactivate(payload.Stack);
    SendToListMoved(kxGameMenuInputName, &payload, sizeof(payload));
    FloatRect list;
    List.GetRect(list);
    // List is back at its own position here, so the pointer is shifted instead: 230 with an offset
    // of -200 is tested as 30. A click on an entry inside closes the list in OnClicked and must
    // not pop the stack again here.
    if (!FloatRect::Contains(list, {payload.X + ListOffset.x, payload.Y + ListOffset.y}) && MouseWentDown()) {
        payload.Stack->pop_back();
    }
}

void kxListBox::OnClicked(kxMenuClicked& payload) {
    if (GetSelection() != payload.Item) {
        kxMenuItemSelectionChanged changed;
        changed.Stack = payload.Stack;
        changed.List = this;
        changed.NewItem = payload.Item;
        SendThroughBinding(Box.RefBinding, kxMenuItemSelectionChangedName, changed);
    }
    // Checked after the Ref function has run, as that receives the stack and may change it.
    // Choosing the current entry again still closes the list, while a wheel step on a closed box
    // pops nothing.
    if (IsOpen(payload.Stack)) {
        payload.Stack->pop_back();
    }
}

void kxListBox::OnUpdate(kxGameMenuUpdate& payload) {
    // The menu beneath can contain this list box and update it in turn; Busy keeps that inner call
    // from forwarding again without end.
    if (Busy == 0) {
        Busy = 1;
        if (MessageHandler* below = EntryBelow(payload.Stack)) {
            below->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
        }
        Busy = 0;
    }
    List.HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    kxMenuItemUpdateItems items;
    items.List = this;
    items.Children = &List.Children;
    // The Items function runs before the measuring below, so the scroll bar fits the entries it
    // leaves.
    SendThroughBinding(ItemsFunction, kxMenuItemUpdateItemsName, items);
    FloatRect r;
    List.GetRect(r);
    const FloatRect content = List.ContentBounds();
    // Index 1 is the vertical axis. A list 100 high with content from 0 to 250 gets a page of 100
    // and a total of 250. When everything fits, the values return to 0 so that no entry stays
    // scrolled out of sight.
    if (r.bottom - r.top < content.bottom - content.top) {
        List.HasScrollBar = 1;
        List.ScrollBar.ScrollPage[1] = r.bottom - r.top;
        List.ScrollBar.ScrollTotal[1] = content.bottom;
        List.ScrollBar.ScrollStep[1] = LIST_SCROLL_STEP;
    } else {
        List.HasScrollBar = 0;
        List.ScrollBar.ScrollValue[0] = 0.0f;
        List.ScrollBar.ScrollValue[1] = 0.0f;
    }
}

void kxListBox::Render(kxGameMenuRender& payload) {
    SpriteRenderer* renderer = TheSpriteRenderer;
    // The menu beneath is drawn first so that the list covers it. If that menu draws this list
    // box, the inner call finds Busy set and takes the closed path below, which draws the face.
    if (IsOpen(payload.Stack) && Busy == 0) {
        Busy = 1;
        if (renderer != nullptr) {
            renderer->ApplyClip();
        }
        if (MessageHandler* below = EntryBelow(payload.Stack)) {
            below->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
        }
        Busy = 0;
        SendToListMoved(kxGameMenuRenderName, &payload, sizeof(payload));
        return;
    }
    Box.Active = Active != 0 || IsOpen(payload.Stack) ? 1 : 0;
    Box.HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    const Colour4 colour = {TextColor[0], TextColor[1], TextColor[2], TextColor[3] * payload.Alpha};
    kxMenuText text;
    text.Drawing = 1;
    // With no choice the text stays empty and just the box is seen.
    if (kxGameMenuItem* chosen = GetSelection()) {
        text.Item = chosen;
        chosen->HandleMessage(kxMenuTextName.id, &text, sizeof(text), 0);
    }
    if (renderer == nullptr) {
        return;
    }
    FloatRect box;
    Box.GetRect(box);
    // The text is cut to the box. Each push needs its pop, so the renderer is checked before this
    // point.
    renderer->PushClipIntersect(renderer, box, 0.0f, 1.0f);
    renderer->DrawTextClipped(text.Text, FindFont(FontName), {TextOffset.x, TextOffset.y}, colour,
                              SpriteRenderer::alphaShader);
    renderer->PopClip();
}
