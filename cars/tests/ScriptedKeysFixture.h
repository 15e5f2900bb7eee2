#pragma once
// Test support: a real input system on a window, fed with scripted keys, on the keyboard bindings the
// game ships (data/Misc/DefaultInput.cfg of the build's data folder). The bindings are cleared first
// and put back on Stop, so that every test begins from the shipped defaults.

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/input/DirectInputSystem.h"
#include "core/input/KeyControl.h"
#include "platform/dinput8/ScriptedEventSource.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>

class ScriptedKeys {
public:
    // The window, the input system as the engine's, and the default bindings. Call from SetUp and
    // check with ASSERT_NO_FATAL_FAILURE.
    void Start() {
        static bool registered = false;
        if (!registered) {
            RegisterWindowHandlers();
            registered = true;
        }
        dinput::SetEventSource(&source);
        for (const NamedKeyControl& named : KeyControlTable()) {
            saved[named.control] = {named.control->keys[0], named.control->keys[1]};
            named.control->keys[0] = named.control->keys[1] = UNBOUND_KEY;
        }
        ConsoleVariables.Set(u"InputDevice", u"Keyboard");
        window.reset(
            static_cast<kxWindow*>(CreateAppWindow(u"Scripted keys", {0, 0, 320, 240}, true, false)));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), true));
        Engine.input = input.get();
        TheInputSystem = input.get();
        LoadDefaultBindings();
    }
    // Everything Start changed, put back.
    void Stop() {
        Engine.input = nullptr;
        TheInputSystem = nullptr;
        input.reset();
        if (window != nullptr) {
            win32::HWND handle = window->handle;
            window.reset();
            win32::DestroyWindow(handle);
        }
        dinput::SetEventSource(nullptr);
        for (auto& [control, keys] : saved) {
            control->keys[0] = keys.first;
            control->keys[1] = keys.second;
        }
        saved.clear();
        ConsoleVariables.entries.erase(u"InputDevice");
    }

    std::uint32_t Code(const char16_t* name) {
        std::uint32_t code = 0;
        EXPECT_TRUE(input->keyNames.FindCode(name, code)) << NarrowString(name).get();
        return code;
    }
    void HoldKey(const char16_t* name, bool down) { source.Key(Code(name), down); }

    dinput::ScriptedEventSource source;
    std::unique_ptr<kxWindow> window;
    std::unique_ptr<DirectInputSystem> input;

private:
    // Each "VAR Keyboard_<control>_<slot> <key>" line of the shipped defaults, bound as the options do.
    void LoadDefaultBindings() {
        std::ifstream file(std::string(KX_DATA_DIR) + "/Misc/DefaultInput.cfg");
        ASSERT_TRUE(file.good());
        std::string line;
        int bound = 0;
        while (std::getline(file, line)) {
            const std::string prefix = "VAR Keyboard_";
            const std::size_t blank = line.find(' ', prefix.size());
            if (line.rfind(prefix, 0) != 0 || blank == std::string::npos) {
                continue;
            }
            const std::string variable = line.substr(4, blank - 4);
            const std::string control = line.substr(prefix.size(), blank - prefix.size() - 2);
            std::string key = line.substr(blank + 1);
            key.erase(key.find_last_not_of("\r\n ") + 1);
            for (const NamedKeyControl& named : KeyControlTable()) {
                if (WidenString(control.c_str()) == named.name) {
                    named.control->OnChange(WidenString(variable.c_str()), WidenString(key.c_str()));
                    ++bound;
                }
            }
        }
        ASSERT_GE(bound, 10);
    }

    std::map<KeyControl*, std::pair<std::uint32_t, std::uint32_t>> saved;
};
