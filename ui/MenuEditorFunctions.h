#pragma once
// The six menu functions that drive the menu editor's own menus: the item tree, the preview image, the
// property page of the selected item's class, a value field, the list of functions that could handle a
// message (choosing one re-binds the selected item) and the list of an item's bindings of a message
// bound several times. Their settings come from the calling binding's parameters: "Type" (a message
// name), "Template" (the menu file lines are made from), "SelectedColor", "OffsetX" and "OffsetY".
// Main thread only.

#include "ui/TextField.h"

extern const RegistryName kxMenuEditorTreeName;
extern const RegistryName kxMenuEditorRenderName;
extern const RegistryName kxMenuEditorPropertyPanelName;
extern const RegistryName kxMenuEditorValueName;
extern const RegistryName kxMenuEditorFuncName;
extern const RegistryName kxMenuEditorActiveFuncName;

struct MenuEditorNode;

// One line per item of the edited menu: a leaf's "<name>", a container's "<name>" and "</name>" around
// its children, indented two blanks a level; each line's EditorTarget is its item.
class kxMenuEditorTree : public EngineObject<kxMenuEditorTree, MessageHandler, kxMenuEditorTreeName> {
public:
    kxMenuEditorTree();
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
};

// The current editor's preview target as the image.
class kxMenuEditorRender : public EngineObject<kxMenuEditorRender, MessageHandler, kxMenuEditorRenderName> {
public:
    kxMenuEditorRender();
    virtual void OnImage(kxMenuImage& payload);
};

// The list's one child is the page "Editor\<class name>.kxMenu" of the selected item.
class kxMenuEditorPropertyPanel
    : public EngineObject<kxMenuEditorPropertyPanel, MessageHandler, kxMenuEditorPropertyPanelName> {
public:
    kxMenuEditorPropertyPanel();
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    kxGameMenuItem* ShownItem = nullptr;
};

// A text field whose text shows only while it has the focus; a submitted text does nothing.
class kxMenuEditorValue : public EngineObject<kxMenuEditorValue, kxTextField, kxMenuEditorValueName> {
public:
    kxMenuEditorValue();
    void UpdateText(kxMenuText& payload) override;
    virtual void OnTextChanged(kxTextChanged& payload);
};

// One line per registered function that handles the message "Type"; choosing a line binds it.
class kxMenuEditorFunc : public EngineObject<kxMenuEditorFunc, MessageHandler, kxMenuEditorFuncName> {
public:
    kxMenuEditorFunc();
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
};

// One line per binding of "Type" ("kxMenuClicked" or "kxMenuEnabled") of the selected item; choosing a
// line makes that binding the one edited.
class kxMenuEditorActiveFunc
    : public EngineObject<kxMenuEditorActiveFunc, MessageHandler, kxMenuEditorActiveFuncName> {
public:
    kxMenuEditorActiveFunc();
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
};

// Makes the six functions once per process and registers them under their class names.
void RegisterMenuEditorFunctions();

// The selected item's binding for the message (see the table in the source); with `replace` its Name
// becomes `newName` first. Empty, and nothing changed, without a selection or such a binding.
WString AccessBindingName(const WString& message, bool replace, const WString& newName = WString());

// Makes sure the list has a line at the index; false when the template gave none.
bool EnsureTreeLine(std::int32_t index, kxMenuItemUpdateItems& payload);
// Writes the node's lines from counter + 1 on; false when a line could not be made.
bool ShowTreeNode(const MenuEditorNode& node, std::int32_t depth, std::int32_t& counter,
                  kxMenuItemUpdateItems& payload);
