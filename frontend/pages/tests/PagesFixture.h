#pragma once
// Test support for the pages: a temporary WritePath with a folder provider, the application commands
// (VAR), a fake video device and key input, a change tracker reset for each test and menu items that
// name a variable by their IntName.

#include "core/Engine.h"
#include "core/console/CommandQueue.h"
#include "core/tests/FakeKeyInput.h"
#include "core/tests/FolderFixture.h"
#include "frontend/pages/PagesSubsystem.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "render/tests/FakeVideoDevice.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"

#include <memory>
#include <string>

class PagesFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterApplicationCommands();
        ConfigChanged().changed = 0;
        ConfigChanged().tracking = 0;
        ConfigChanged().background.clear();
        ConsoleVariables.Set(u"TESTBUILD", u"0");
        Engine.video = &device;
        TheInputSystem = &input;
        RegisterPagesSubsystem();
        RunMenuFirstUseHooks();
    }
    void TearDown() override {
        TheInputSystem = nullptr;
        Engine.video = nullptr;
        ConfigChanged().changed = 0;
        ConfigChanged().tracking = 0;
        SettingsFileName = u"Config.cfg";
        FolderFixture::TearDown();
    }

    // A plain item owned by the fixture.
    kxGameMenuItem* Item(const WString& intName) {
        items.push_back(std::make_unique<kxGameMenuItem>());
        items.back()->IntName = intName;
        return items.back().get();
    }
    static std::string Var(const WString& name) {
        return ToNarrow(ConsoleVariables.GetString(name, u"<unset>"));
    }
    template <typename Payload>
    static void Send(MessageHandler& function, const RegistryName& message, Payload& payload) {
        function.HandleMessage(message.id, &payload, sizeof(payload), 0);
    }

    std::vector<std::unique_ptr<kxGameMenuItem>> items;
    fake::Device device;
    FakeKeyInput input;
};
