/*
 * Answers the messages that the lists, images and fields of the editor's menus send, and so links
 * those menus to the item being edited. A choice in the tree sets SelectedMenuItem; the property
 * panel then loads the page for its class, and the binding lists read or change its bindings.
 * Where a message can have several bindings, one list stores the chosen index in
 * ActiveBindingTable and AccessBindingName uses it to find the entry to rename. List lines are
 * made from template files, reused from update to update and deleted here when there are too many.
 */
#include "ui/MenuEditorFunctions.h"

#include "core/Format.h"
#include "ui/ImageButton.h"
#include "ui/MenuEditor.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <memory>

const RegistryName kxMenuEditorTreeName("kxMenuEditorTree");
const RegistryName kxMenuEditorRenderName("kxMenuEditorRender");
const RegistryName kxMenuEditorPropertyPanelName("kxMenuEditorPropertyPanel");
const RegistryName kxMenuEditorValueName("kxMenuEditorValue");
const RegistryName kxMenuEditorFuncName("kxMenuEditorFunc");
const RegistryName kxMenuEditorActiveFuncName("kxMenuEditorActiveFunc");

namespace {

// Used for tree lines when the calling binding gives no "Template".
const char16_t* const TREE_TEMPLATE = u"Editor\\MenuEditorTree_Element.kxMenu";

// Empty when the parameter is missing; an empty type matches no message name in BindingFor or
// BindingListFor.
WString TypeOf(const VarTree& params) {
    return params.GetString(u"Type", WString());
}

// A new line: the first root item of the template, read afresh and taken out of the menu store; null
// when the file gives none.
kxGameMenuItem* MenuEditorFunctionsLoadLine(const WString& templateName) {
    if (templateName.empty()) {
        return nullptr;
    }
    // Loading without the cache makes new items on each call, so every line has its own position
    // and text. Taking the item out of the store passes ownership to the caller, and
    // DeleteLinesAfter can later delete it without the store freeing it again.
    kxGameMenuItem* line = LoadMenu(templateName, false, VarTree());
    return line != nullptr ? TakeFromMenuStore(line).release() : nullptr;
}

// Appends the line to the list with its clicks going to the list.
void AppendLine(kxMenuItemUpdateItems& payload, kxGameMenuItem* line) {
    // From here the list's children hold the line. Naming payload.List as the "Clicked" function
    // is what lets the list learn which line was chosen.
    payload.Children->push_back(line);
    kxAddMenuFunc add;
    add.Name = u"Clicked";
    add.Function = payload.List;
    SendAddMenuFunc(line, add, 0);
}

void MoveLine(kxGameMenuItem* line, float dx, float dy) {
    // Pos belongs to buttons, so a line of another class stays where its template puts it.
    if (line->IsA(kxButtonName.id)) {
        static_cast<kxButton*>(line)->Pos.x += dx;
        static_cast<kxButton*>(line)->Pos.y += dy;
    }
}

void DeleteLinesAfter(std::vector<kxGameMenuItem*>& children, std::size_t count) {
    // Lines go from the back, so those kept hold their indices. A count at or above the present
    // size deletes nothing.
    while (children.size() > count) {
        delete children.back();
        children.pop_back();
    }
}

// Adds lines from the template until there are `count`, each moved down by its own height times the
// lines before it; stops at the first that cannot be made.
void AddStackedLines(kxMenuItemUpdateItems& payload, std::size_t count) {
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    const WString templateName = payload.Params.GetString(u"Template", WString());
    while (children.size() < count) {
        kxGameMenuItem* line = MenuEditorFunctionsLoadLine(templateName);
        if (line == nullptr) {
            return;
        }
        FloatRect rect;
        line->GetRect(rect);
        // The shift uses the number of lines before this one is appended. With a template 20 high,
        // the first line moves by 0, the second by 20 and the third by 40.
        MoveLine(line, 0.0f, static_cast<float>(children.size()) * (rect.bottom - rect.top));
        AppendLine(payload, line);
    }
}

// The text of the line's n-th child, when the line is a panel whose n-th child is a text button.
void SetChildText(kxGameMenuItem* line, std::size_t n, const WString& text) {
    if (line == nullptr || !line->IsA(kxPanelName.id)) {
        return;
    }
    const std::vector<kxGameMenuItem*>& children = static_cast<kxPanel*>(line)->Children;
    // The index is tested first, so a template with fewer children simply shows less text.
    if (n < children.size() && children[n]->IsA(kxTextButtonName.id)) {
        static_cast<kxTextButton*>(children[n])->Text = text;
    }
}

std::int32_t ActiveIndex(const WString& type) {
    const auto found = ActiveBindingTable.find(type);
    // -1 stands for no choice made. It equals no line's index, as those start at 0.
    return found != ActiveBindingTable.end() ? found->second : -1;
}

// The entry of the list that the table names for the message, or null.
MenuFuncBinding* ActiveEntry(std::vector<MenuFuncBinding>& bindings, const WString& message) {
    const std::int32_t index = ActiveIndex(message);
    // The range test covers an index that the list no longer reaches: index 2 with two bindings
    // gives null. The pointer leads into the vector and holds only until the vector changes size.
    return index >= 0 && static_cast<std::size_t>(index) < bindings.size() ? &bindings[index] : nullptr;
}

// The binding a message name denotes on the item, or null.
MenuFuncBinding* BindingFor(kxGameMenuItem& item, const WString& message) {
    if (EqualsNoCase(message, u"kxMenuActivate")) {
        return &item.ActivateBinding;
    }
    if (EqualsNoCase(message, u"kxMenuDeactivate")) {
        return &item.DeactivateBinding;
    }
    // This message and "kxMenuClicked" have lists of bindings, so they resolve only after an index
    // has been chosen in ActiveBindingTable. The others have a single binding each.
    if (EqualsNoCase(message, u"kxMenuEnabled")) {
        return ActiveEntry(item.EnabledBindings, message);
    }
    // The update message's own name as well: "kxMenuUpdate" names no message.
    if (EqualsNoCase(message, u"kxMenuUpdate") || EqualsNoCase(message, u"kxGameMenuUpdate")) {
        return &item.UpdateBinding;
    }
    if (EqualsNoCase(message, u"kxMenuBeginRender")) {
        return &item.RenderSetupBinding;
    }
    // Class tests come before the casts, so asking a plain item for a button's message falls
    // through to null.
    if (item.IsA(kxButtonName.id)) {
        auto& button = static_cast<kxButton&>(item);
        if (EqualsNoCase(message, u"kxMenuColor")) {
            return &button.ColorFunction;
        }
        if (EqualsNoCase(message, u"kxMenuPos")) {
            return &button.PosFunction;
        }
        if (EqualsNoCase(message, u"kxMenuClicked")) {
            return ActiveEntry(button.ClickedFunctions, message);
        }
    }
    if (EqualsNoCase(message, u"kxMenuText") && item.IsA(kxTextButtonName.id)) {
        return &static_cast<kxTextButton&>(item).TextFunction;
    }
    if (EqualsNoCase(message, u"kxMenuImage") && item.IsA(kxImageButtonName.id)) {
        return &static_cast<kxImageButton&>(item).ImageFunction;
    }
    return nullptr;
}

// The bindings of a message bound several times on the selected item, or null.
std::vector<MenuFuncBinding>* BindingListFor(const WString& message) {
    kxGameMenuItem* item = SelectedMenuItem;
    if (item == nullptr) {
        return nullptr;
    }
    // The messages listed here must be the ones BindingFor resolves through ActiveEntry; a new
    // message with several bindings has to be added in both places.
    if (EqualsNoCase(message, u"kxMenuClicked") && item->IsA(kxButtonName.id)) {
        return &static_cast<kxButton*>(item)->ClickedFunctions;
    }
    if (EqualsNoCase(message, u"kxMenuEnabled")) {
        return &item->EnabledBindings;
    }
    return nullptr;
}

void SetSelectedColour(kxMenuColor& payload) {
    // The colour is text in the parameters that come with the payload, so each binding can choose
    // its own.
    ReadFloat4List(payload, payload.Params.GetString(u"SelectedColor", WString()));
}

// The handlers of a function that lists bindings: colour, first selection, lines, selection change.
template <typename T>
void FillBindingListHandlers() {
    // Each class T gets its own table, and T must have all four methods under these names.
    HandlerTable<T>::Get().FillOnce([](HandlerTable<T>& table) {
        table.Add(kxMenuColorName.id, &DispatchMenuMessage<T, kxMenuColor, &T::OnColor>);
        table.Add(kxMenuItemInitSelectionName.id,
                  &DispatchMenuMessage<T, kxMenuItemInitSelection, &T::OnInitSelection>);
        table.Add(kxMenuItemUpdateItemsName.id,
                  &DispatchMenuMessage<T, kxMenuItemUpdateItems, &T::OnUpdateItems>);
        table.Add(kxMenuItemSelectionChangedName.id,
                  &DispatchMenuMessage<T, kxMenuItemSelectionChanged, &T::OnSelectionChanged>);
    });
}

} // namespace

WString AccessBindingName(const WString& message, bool replace, const WString& newName) {
    if (SelectedMenuItem == nullptr) {
        return WString();
    }
    // With "kxMenuClicked" set to 1 in the table, a button's ClickedFunctions[1] is found here.
    // Without an entry for the message the result is null, and neither reading nor renaming takes
    // place.
    MenuFuncBinding* binding = BindingFor(*SelectedMenuItem, message);
    if (binding == nullptr) {
        return WString();
    }
    if (replace) {
        // Only the name changes; the binding keeps its parameters.
        binding->Name = newName;
    }
    return binding->Name;
}

bool EnsureTreeLine(std::int32_t index, kxMenuItemUpdateItems& payload) {
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    if (index < 0) {
        return false;
    }
    if (static_cast<std::size_t>(index) < children.size()) {
        return true;
    }
    // One call adds at most one line. That is enough because ShowTreeNode asks for indices one
    // after another; an index further past the end would still give false.
    kxGameMenuItem* line = MenuEditorFunctionsLoadLine(payload.Params.GetString(u"Template", TREE_TEMPLATE));
    if (line == nullptr) {
        return false;
    }
    // The number of lines already there sets the offset. With the default of 18 down and 0 across,
    // the fourth line has k = 3 and moves 54 down.
    const float k = static_cast<float>(children.size());
    MoveLine(line, payload.Params.Get(u"OffsetX").GetFloat(0.0f) * k,
             payload.Params.Get(u"OffsetY").GetFloat(18.0f) * k);
    AppendLine(payload, line);
    return static_cast<std::size_t>(index) < children.size();
}

bool ShowTreeNode(const MenuEditorNode& node, std::int32_t depth, std::int32_t& counter,
                  kxMenuItemUpdateItems& payload) {
    // Depth 2 gives four blanks. The lower bound of 0 keeps a negative depth from turning into a
    // huge unsigned length.
    const WString indent(static_cast<std::size_t>(2 * std::max(depth, 0)), u' ');
    ++counter;
    if (!EnsureTreeLine(counter, payload)) {
        return false;
    }
    kxGameMenuItem* line = (*payload.Children)[static_cast<std::size_t>(counter)];
    // Set on every pass, because a reused line may have stood for another item before the tree
    // changed.
    line->EditorTarget = node.item;
    SetChildText(line, 0, Format("%s<%s>", indent, node.name));
    for (const MenuEditorNode& child : node.children) {
        if (!ShowTreeNode(child, depth + 1, counter, payload)) {
            return false;
        }
    }
    // A leaf has just its one line. The closing line of a container targets the same item as its
    // opening line, so a click on either selects it and both take the selected colour.
    if (!node.children.empty()) {
        ++counter;
        if (!EnsureTreeLine(counter, payload)) {
            return false;
        }
        line = (*payload.Children)[static_cast<std::size_t>(counter)];
        line->EditorTarget = node.item;
        SetChildText(line, 0, Format("%s</%s>", indent, node.name));
    }
    return true;
}

kxMenuEditorTree::kxMenuEditorTree() {
    HandlerTable<kxMenuEditorTree>::Get().FillOnce([](HandlerTable<kxMenuEditorTree>& table) {
        using T = kxMenuEditorTree;
        table.Add(kxMenuColorName.id, &DispatchMenuMessage<T, kxMenuColor, &T::OnColor>);
        table.Add(kxMenuItemUpdateItemsName.id,
                  &DispatchMenuMessage<T, kxMenuItemUpdateItems, &T::OnUpdateItems>);
        table.Add(kxMenuItemSelectionChangedName.id,
                  &DispatchMenuMessage<T, kxMenuItemSelectionChanged, &T::OnSelectionChanged>);
    });
}

void kxMenuEditorTree::OnColor(kxMenuColor& payload) {
    // Lines are matched by the item they stand for and not by their position, so the colour
    // follows the item when lines shift.
    if (payload.Item != nullptr && payload.Item->EditorTarget == SelectedMenuItem) {
        SetSelectedColour(payload);
    }
}

void kxMenuEditorTree::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (CurrentMenuEditor == nullptr || payload.Children == nullptr) {
        return;
    }
    // Starting at -1 makes the first line index 0, and after the walk counter + 1 is the number of
    // lines needed. If a line could not be made, the counter names the missing one, so the call
    // below deletes nothing.
    std::int32_t counter = -1;
    ShowTreeNode(CurrentMenuEditor->Tree, 0, counter, payload);
    DeleteLinesAfter(*payload.Children, static_cast<std::size_t>(counter + 1));
}

void kxMenuEditorTree::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    // A cleared list selection clears the edited item's selection as well.
    SelectedMenuItem = payload.NewItem != nullptr ? payload.NewItem->EditorTarget : nullptr;
}

kxMenuEditorRender::kxMenuEditorRender() {
    HandlerTable<kxMenuEditorRender>::Get().FillOnce([](HandlerTable<kxMenuEditorRender>& table) {
        using T = kxMenuEditorRender;
        table.Add(kxMenuImageName.id, &DispatchMenuMessage<T, kxMenuImage, &T::OnImage>);
    });
}

void kxMenuEditorRender::OnImage(kxMenuImage& payload) {
    if (CurrentMenuEditor != nullptr) {
        // The editor keeps ownership of the texture and passes a plain pointer, which is null when
        // no texture was made. Without an editor the payload is left as it came.
        payload.Texture = CurrentMenuEditor->PreviewTexture.get();
    }
}

kxMenuEditorPropertyPanel::kxMenuEditorPropertyPanel() {
    HandlerTable<kxMenuEditorPropertyPanel>::Get().FillOnce(
        [](HandlerTable<kxMenuEditorPropertyPanel>& table) {
            using T = kxMenuEditorPropertyPanel;
            table.Add(kxMenuItemUpdateItemsName.id,
                      &DispatchMenuMessage<T, kxMenuItemUpdateItems, &T::OnUpdateItems>);
        });
}

void kxMenuEditorPropertyPanel::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    // The stored indices refer to the binding lists of the item shown before, so they are dropped
    // as soon as another item is selected. This happens even when the payload brings no list.
    if (SelectedMenuItem != ShownItem) {
        ShownItem = SelectedMenuItem;
        ActiveBindingTable.clear();
    }
    // With nothing selected, the page shown last stays in the list.
    if (ShownItem == nullptr || payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    const WString className = ShownItem->GetClassName();
    // The page carries its class name in IntName. Going from one kxTextButton to another therefore
    // keeps the same page, while a kxPanel gets a new one.
    if (!children.empty() && EqualsNoCase(children.front()->IntName, className)) {
        return;
    }
    // The old page goes even when the new one cannot be loaded. The list is then empty, and the
    // next update tries the load again.
    DeleteLinesAfter(children, 0);
    kxGameMenuItem* page = MenuEditorFunctionsLoadLine(Format("Editor\\%s.kxMenu", className));
    if (page != nullptr) {
        children.push_back(page);
        page->IntName = className;
    }
}

kxMenuEditorValue::kxMenuEditorValue() {
    HandlerTable<kxMenuEditorValue>::Get().FillOnce([](HandlerTable<kxMenuEditorValue>& table) {
        using T = kxMenuEditorValue;
        table.Add(kxTextChangedName.id, &DispatchMenuMessage<T, kxTextChanged, &T::OnTextChanged>);
    });
}

void kxMenuEditorValue::UpdateText(kxMenuText& payload) {
    // Without focus the payload is left untouched, so the base class supplies text only while the
    // user is in the field.
    if (focused != 0) {
        kxTextField::UpdateText(payload);
    }
}

void kxMenuEditorValue::OnTextChanged(kxTextChanged&) {}

kxMenuEditorFunc::kxMenuEditorFunc() {
    FillBindingListHandlers<kxMenuEditorFunc>();
}

void kxMenuEditorFunc::OnColor(kxMenuColor&) {}

void kxMenuEditorFunc::OnInitSelection(kxMenuItemInitSelection& payload) {
    // The bound function's name is also the IntName that OnUpdateItems gives that function's line,
    // which is how the list can find the line to select.
    payload.SelectName = AccessBindingName(TypeOf(payload.Params), false);
}

void kxMenuEditorFunc::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    const NameId id = MenuFuncId(TypeOf(payload.Params));
    std::vector<MessageHandler*> handlers;
    // The whole registry is gone through on each update, so functions registered later appear in
    // the list too. Lines follow the registry's order.
    for (const auto& [registered, function] : MenuFuncRegistry()) {
        if (function != nullptr && function->HasHandler(id)) {
            handlers.push_back(function);
        }
    }
    // Surplus lines are cut before missing ones are added, and the rest are reused in place.
    DeleteLinesAfter(*payload.Children, handlers.size());
    AddStackedLines(payload, handlers.size());
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    // Bounded by both sizes, since AddStackedLines may stop early and leave fewer lines than
    // handlers. Names are written again each time because line k may now stand for another
    // function.
    for (std::size_t k = 0; k < children.size() && k < handlers.size(); ++k) {
        const WString name = handlers[k]->GetClassName();
        children[k]->IntName = name;
        SetChildText(children[k], 0, name);
    }
}

void kxMenuEditorFunc::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    // Losing the selection leaves the binding as it is; it does not unbind the function.
    if (payload.NewItem != nullptr) {
        AccessBindingName(TypeOf(payload.Params), true, payload.NewItem->IntName);
    }
}

kxMenuEditorActiveFunc::kxMenuEditorActiveFunc() {
    FillBindingListHandlers<kxMenuEditorActiveFunc>();
}

void kxMenuEditorActiveFunc::OnColor(kxMenuColor& payload) {
    // IntName holds the line's index as text. With 1 stored for the message, the line named "1" is
    // coloured; with nothing stored the comparison is against -1 and no line from OnUpdateItems
    // matches.
    if (payload.Item != nullptr && ToInt(payload.Item->IntName) == ActiveIndex(TypeOf(payload.Params))) {
        SetSelectedColour(payload);
    }
}

void kxMenuEditorActiveFunc::OnInitSelection(kxMenuItemInitSelection& payload) {
    // Gives "-1" before any choice, a name no line has, since lines are named from "0" up.
    payload.SelectName = Format("%d", ActiveIndex(TypeOf(payload.Params)));
}

void kxMenuEditorActiveFunc::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    const WString type = TypeOf(payload.Params);
    std::vector<MenuFuncBinding>* bindings = BindingListFor(type);
    const std::size_t count = bindings != nullptr ? bindings->size() : 0;
    // With no item selected, or a message without a binding list, the count is 0 and all lines are
    // removed.
    DeleteLinesAfter(*payload.Children, count);
    if (bindings == nullptr) {
        return;
    }
    AddStackedLines(payload, count);
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    for (std::size_t i = 0; i < children.size() && i < count; ++i) {
        kxGameMenuItem* line = children[i];
        if (line->IsA(kxButtonName.id)) {
            // OnColor needs to know which message a line belongs to, so the type is handed on in
            // the parameters of the line's own colour binding.
            static_cast<kxButton*>(line)->ColorFunction.Params.Set(u"Type", type);
        }
        line->IntName = Format("%d", static_cast<int>(i));
        // The first child shows the bound function's name and the second its parameters written as
        // attributes.
        SetChildText(line, 0, (*bindings)[i].Name);
        SetChildText(line, 1, (*bindings)[i].Params.ToAttributes());
    }
}

void kxMenuEditorActiveFunc::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem != nullptr) {
        // Overwrites an earlier choice for the same message. From now on AccessBindingName reads
        // and renames this entry, so the function list works on the binding chosen here.
        ActiveBindingTable[TypeOf(payload.Params)] = ToInt(payload.NewItem->IntName);
    }
}

void RegisterMenuEditorFunctions() {
    // Made once per process: the registry keeps the first object of a name.
    struct Functions {
        kxMenuEditorTree tree;
        kxMenuEditorRender render;
        kxMenuEditorPropertyPanel propertyPanel;
        kxMenuEditorValue value;
        kxMenuEditorFunc func;
        kxMenuEditorActiveFunc activeFunc;
    };
    // Never deleted, so pointers kept in the registry stay valid until the process ends. Later
    // editors run the loop again with the same six objects.
    static Functions* functions = new Functions();
    for (MessageHandler* function : std::initializer_list<MessageHandler*>{
             &functions->tree, &functions->render, &functions->propertyPanel, &functions->value,
             &functions->func, &functions->activeFunc}) {
        RegisterMenuFunc(function);
    }
}
