#pragma once
// Test support for the menu system: a folder provider for menu files, small item classes in the
// factory table ("TestItem", "TestButton"), and a menu function that records what it is sent.

#include "core/objects/EngineObject.h"
#include "core/tests/FolderFixture.h"
#include "ui/Button.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"

#include <deque>
#include <string>
#include <type_traits>
#include <vector>

inline const RegistryName TestItemName("TestItem");
inline const RegistryName TestButtonName("TestButton");
inline const RegistryName RecordingFuncName("RecordingFunc");

// What a received message carried.
struct ReceivedMessage {
    NameId message = 0;
    VarTree params;
    kxGameMenuItem* item = nullptr;
    MenuStack* stack = nullptr;
    std::uint32_t frame = 0;
};

// An item that records its input, render and switch messages and answers a switch with `replaces`.
class TestItem : public EngineObject<TestItem, kxGameMenuItem, TestItemName> {
public:
    TestItem() {
        HandlerTable<TestItem>::Get().FillOnce([](HandlerTable<TestItem>& table) {
            table.Add(kxGameMenuInputName.id,
                      &DispatchMenuMessage<TestItem, kxGameMenuInput, &TestItem::OnInput>);
            table.Add(kxGameMenuRenderName.id,
                      &DispatchMenuMessage<TestItem, kxGameMenuRender, &TestItem::OnRender>);
            table.Add(kxMenuSwitchMessageName.id,
                      &DispatchMenuMessage<TestItem, kxMenuSwitchMessage, &TestItem::OnSwitch>);
        });
    }
    void OnInput(kxGameMenuInput& payload) { inputs.push_back(payload); }
    void OnRender(kxGameMenuRender& payload) { renders.push_back(payload); }
    void OnSwitch(kxMenuSwitchMessage& payload) {
        payload.ReplaceCount += replaces;
        switches.push_back(payload);
    }
    void OnDeactivate(kxMenuDeactivate& payload) override {
        ++deactivations;
        kxGameMenuItem::OnDeactivate(payload);
    }

    std::vector<kxGameMenuInput> inputs;
    std::vector<kxGameMenuRender> renders;
    std::vector<kxMenuSwitchMessage> switches;
    std::uint32_t replaces = 0;
    int deactivations = 0;
};

// A button with a rectangle of its own.
class TestButton : public EngineObject<TestButton, kxButton, TestButtonName> {
public:
    void GetRect(FloatRect& outRect) override { outRect = rect; }
    FloatRect rect = {10.0f, 20.0f, 110.0f, 70.0f};
};

// A menu function that records every message; kxMenuEnabled is answered with `enabled`.
class RecordingFunc : public EngineObject<RecordingFunc, MessageHandler, RecordingFuncName> {
public:
    RecordingFunc() {
        HandlerTable<RecordingFunc>::Get().FillOnce([](HandlerTable<RecordingFunc>& table) {
            table.Add(kxMenuItemInitName.id, &Record<kxMenuItemInit, kxMenuItemInitName>);
            table.Add(kxMenuActivateName.id, &Record<kxMenuActivate, kxMenuActivateName>);
            table.Add(kxMenuDeactivateName.id, &Record<kxMenuDeactivate, kxMenuDeactivateName>);
            table.Add(kxMenuClickedName.id, &Record<kxMenuClicked, kxMenuClickedName>);
            table.Add(kxMenuEnabledName.id, &Record<kxMenuEnabled, kxMenuEnabledName>);
            table.Add(kxMenuBeginRenderName.id, &Record<kxMenuBeginRender, kxMenuBeginRenderName>);
            table.Add(kxMenuEndRenderName.id, &Record<kxMenuEndRender, kxMenuEndRenderName>);
            table.Add(kxGameMenuUpdateName.id, &RecordUpdate);
        });
    }
    // The messages received of one kind.
    std::vector<ReceivedMessage> Of(const RegistryName& name) const {
        std::vector<ReceivedMessage> found;
        for (const ReceivedMessage& message : received) {
            if (message.message == name.id) {
                found.push_back(message);
            }
        }
        return found;
    }

    std::vector<ReceivedMessage> received;
    std::uint8_t enabled = 1;

private:
    template <typename P, const RegistryName& Name>
    static void Record(RecordingFunc& self, void* payload, std::uint32_t, std::uint32_t) {
        auto& p = *static_cast<P*>(payload);
        ReceivedMessage message;
        message.message = Name.id;
        message.params = p.Params;
        if constexpr (requires { p.Item; }) {
            message.item = p.Item;
        }
        if constexpr (requires { p.Stack; }) {
            message.stack = p.Stack;
        }
        if constexpr (std::is_same_v<P, kxMenuEnabled>) {
            p.Enabled = self.enabled;
        }
        self.received.push_back(message);
    }
    static void RecordUpdate(RecordingFunc& self, void* payload, std::uint32_t, std::uint32_t) {
        auto& p = *static_cast<kxGameMenuUpdate*>(payload);
        ReceivedMessage message;
        message.message = kxGameMenuUpdateName.id;
        message.params = p.UpdateParams != nullptr ? *p.UpdateParams : VarTree();
        message.item = p.Item;
        message.stack = p.Stack;
        message.frame = p.Frame;
        self.received.push_back(message);
    }
};

// A table of parameters from name and value pairs.
inline VarTree Params(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
    VarTree table;
    for (const auto& [name, value] : entries) {
        table.Set(name, value);
    }
    return table;
}

// The names of a table's own entries, in name order, joined with blanks.
inline std::string NamesOf(const VarTree& table) {
    std::string names;
    for (const auto& [name, entry] : table.entries) {
        names += (names.empty() ? "" : " ") + ToNarrow(name);
    }
    return names;
}

// Menu files below the fixture's folder; the test classes in the factory table; everything the menu
// system made freed at the end.
class MenuFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTestItemClasses();
        RunMenuFirstUseHooks();
    }
    void TearDown() override {
        FreeMenus();
        for (RecordingFunc* function : registered) {
            for (auto entry = MenuFuncRegistry().begin(); entry != MenuFuncRegistry().end();) {
                entry = entry->second == function ? MenuFuncRegistry().erase(entry) : std::next(entry);
            }
        }
        FolderFixture::TearDown();
    }

    static void RegisterTestItemClasses() {
        static MenuItemFactoryOf<TestItem> items;
        static MenuItemFactoryOf<TestButton> buttons;
        static bool done = false;
        if (!done) {
            done = true;
            RegisterMenuItemFactory(&items);
            RegisterMenuItemFactory(&buttons);
        }
    }

    // Writes "Menu/<name>".
    void WriteMenu(const std::string& name, const std::string& xml) { folder.Write("Menu/" + name, xml); }

    // A recording function registered under the name.
    RecordingFunc& Function(const char16_t* name) {
        auto& function = functions.emplace_back();
        RegisterMenuFuncAs(&function, name);
        registered.push_back(&function);
        return function;
    }

    std::deque<RecordingFunc> functions;
    std::vector<RecordingFunc*> registered;
};
