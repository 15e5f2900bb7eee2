#pragma once
// Test support: the build's demo content played in-process on the Direct3D 9 device over OpenGL
// (llvmpipe when headless), or on its null backend: the data folder, the device and sprite renderer, the
// fonts and the English texts, a full-screen window whose input system reads a scripted event source (the
// cursor follows the mouse's movements), and the main menu with the options functions. A test adds its
// subsystems and settings through the three steps.

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Language.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "core/input/DirectInputSystem.h"
#include "core/tests/FolderFixture.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/PagesSubsystem.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

class DemoPlayFixture : public FolderFixture {
protected:
    static constexpr int WIDTH = 800;
    static constexpr int HEIGHT = 600;

    void SetUp() override {
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        TextureFactory().folders = {u"Textures", u"Menu\\Images"};
        TextureFactory().decoders = {&kxtDecoder};
        if (onNullDevice) {
            d3d9::SetBackend(d3d9::BACKEND_NULL);
        }
        video = std::make_unique<D3D9Video>();
        d3d9::SetBackend(d3d9::BACKEND_OPENGL);
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        ASSERT_NE(video->device, nullptr);
        Engine.video = video.get();
        renderer = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = renderer.get();
        LoadFonts();
        Engine.language = Language(u"Misc\\English.KXL", Engine.textTable);
        RegisterPagesSubsystem();
        RegisterApplicationCommands();
        BeforeWindow();

        dinput::SetEventSource(&source);
        window.reset(CreateAppWindow(u"Demo play", {0, 0, WIDTH, HEIGHT}, true, false));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), true));
        TheInputSystem = input.get();
        AfterInput();
        CreateMainMenu(u"Main");
        ASSERT_NE(MainMenu, nullptr);
        ASSERT_NE(MainMenu->Root, nullptr);
        MainMenu->Visible = 1;
        LoadOptionsFunctions();
        BeforeInputDevice();
        // Forced: the key controls listen to the keyboard's variables afresh.
        ConsoleVariables.Set(u"InputDevice", u"Keyboard", true);
    }
    void TearDown() override {
        FreeMenus();
        FreeFonts();
        ConsoleVariables.entries.erase(u"InputDevice");
        Engine.textTable.clear();
        Engine.language = Language(Engine.textTable);
        TheInputSystem = nullptr;
        input.reset();
        if (window != nullptr) {
            auto handle = static_cast<win32::HWND>(window->GetHandle());
            window.reset();
            win32::DestroyWindow(handle);
        }
        dinput::SetEventSource(nullptr);
        ClipStack.clear();
        TheSpriteRenderer = nullptr;
        renderer.reset();
        Engine.video = nullptr;
        video.reset();
        content.reset();
        TextureFactory().folders = savedFolders;
        TextureFactory().decoders = savedDecoders;
        FolderFixture::TearDown();
    }

    // One engine frame of that step: the module step and the drawing.
    void EngineFrame(float step) {
        bool updated = false;
        bool switched = false;
        Engine.timeStep = step;
        Engine.UpdateMLP(updated, switched);
        video->BeginScene();
        Engine.RenderModules(updated);
        video->EndScene();
        video->Present();
        ++Engine.frameCounter;
    }

    // One frame of the test's kind.
    virtual void Frame() = 0;
    // Moves the cursor to (x, y) for a frame.
    void MoveTo(int x, int y) {
        source.MouseMove(x - input->GetCursor()[0], y - input->GetCursor()[1]);
        Frame();
        ASSERT_EQ(input->GetCursor()[0], x);
        ASSERT_EQ(input->GetCursor()[1], y);
    }
    // MoveTo, then the first button pressed for a frame and released for the next.
    void ClickAt(int x, int y) {
        MoveTo(x, y);
        if (HasFatalFailure()) {
            return;
        }
        source.MouseButton(0, true);
        Frame();
        source.MouseButton(0, false);
        Frame();
    }

    // After the application's commands: subsystems and settings.
    virtual void BeforeWindow() {}
    // Once the input system reads the scripted source, before the main menu.
    virtual void AfterInput() {}
    // After the options functions, before the keyboard is chosen.
    virtual void BeforeInputDevice() {}

    // Set before SetUp: the device is made on the null backend (nothing is drawn).
    bool onNullDevice = false;
    std::unique_ptr<DemoContent> content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<Window> window;
    std::unique_ptr<DirectInputSystem> input;
    dinput::ScriptedEventSource source;
    std::vector<WString> savedFolders = TextureFactory().folders;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
};
