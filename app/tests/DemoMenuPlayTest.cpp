// The demo menus of the build's data folder played with the mouse, in-process on the Direct3D 9
// device over OpenGL (llvmpipe when headless): the input system reads a scripted event source, the
// "MenuHost" module runs MainMenu frame by frame and the presented frames are read back.

#include "core/Engine.h"
#include "core/Language.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "core/input/DirectInputSystem.h"
#include "core/input/KeyControl.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/PagesSubsystem.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuHost.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
constexpr float FRAME = 1.0f / 60.0f;

class DemoMenuPlayTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        TextureFactory().folders = {u"Textures", u"Menu\\Images"};
        TextureFactory().decoders = {&kxtDecoder};
        ConsoleVariables.Set(u"VirtualRTx", u"800");
        ConsoleVariables.Set(u"VirtualRTy", u"600");
        video = std::make_unique<D3D9Video>();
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
        ConsoleVariables.Set(u"FXVolume", u"50");
        ConsoleVariables.Set(u"LocalShadowQuality", u"Medium");

        // A full-screen window: the cursor follows the mouse's movements.
        dinput::SetEventSource(&source);
        window.reset(CreateAppWindow(u"Menu play", {0, 0, WIDTH, HEIGHT}, true, false));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), true));
        TheInputSystem = input.get();
        CreateMainMenu(u"Main");
        ASSERT_NE(MainMenu, nullptr);
        ASSERT_NE(MainMenu->Root, nullptr);
        MainMenu->Visible = 1;
        LoadOptionsFunctions();
        // Forced: the key controls listen to the keyboard's variables afresh.
        ConsoleVariables.Set(u"InputDevice", u"Keyboard", true);
    }
    void TearDown() override {
        FreeMenus();
        FreeFonts();
        for (const char16_t* name : {u"FXVolume", u"LocalShadowQuality", u"InputDevice"}) {
            ConsoleVariables.entries.erase(name);
        }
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
        ConsoleVariables.Set(u"VirtualRTx", u"");
        ConsoleVariables.Set(u"VirtualRTy", u"");
        content.reset();
        TextureFactory().folders = savedFolders;
        TextureFactory().decoders = savedDecoders;
        FolderFixture::TearDown();
    }

    // One engine frame of the menu module: input, update, drawing and the frame read back.
    void Frame() {
        input->Update(FRAME);
        host.Input(FRAME);
        host.Update(FRAME);
        video->BeginScene();
        host.Render();
        video->EndScene();
        video->Present();
        ++Engine.frameCounter;
        pixels = GrabFrame(*video, WIDTH, HEIGHT);
    }
    // Moves the cursor to (x, y) for a frame, then presses and releases the first button there.
    void ClickAt(int x, int y) {
        MoveTo(x, y);
        source.MouseButton(0, true);
        Frame();
        source.MouseButton(0, false);
        Frame();
    }
    void MoveTo(int x, int y) {
        source.MouseMove(x - input->GetCursor()[0], y - input->GetCursor()[1]);
        Frame();
        ASSERT_EQ(input->GetCursor()[0], x);
        ASSERT_EQ(input->GetCursor()[1], y);
    }
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * WIDTH + x)]; }
    MessageHandler* Top() const { return MainMenu->Stack.empty() ? nullptr : MainMenu->Stack.back(); }

    std::unique_ptr<DemoContent> content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<Window> window;
    std::unique_ptr<DirectInputSystem> input;
    dinput::ScriptedEventSource source;
    MenuHost host;
    std::vector<std::uint32_t> pixels;
    std::vector<WString> savedFolders = TextureFactory().folders;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
};

bool IsOrange(std::uint32_t pixel) {
    return (pixel >> 16 & 0xFF) > 0xC0 && (pixel >> 8 & 0xFF) > 0x50 && (pixel & 0xFF) < 0x40;
}

TEST_F(DemoMenuPlayTest, TheOptionsPageOpensItsSliderAndListTakeTheMouseAndBackReturns) {
    Frame();
    kxGameMenuItem* main = MainMenu->Root;
    ASSERT_EQ(Top(), main);
    const std::vector<std::uint32_t> mainFrame = pixels;
    EXPECT_FALSE(IsOrange(At(330, 202))) << std::hex << At(330, 202) << ": no slider on the main page";

    // The mission button logs that there is no game yet.
    {
        LogCapture log;
        ClickAt(400, 196);
        EXPECT_TRUE(log.Contains("kxLoadScriptFunc: the game is not built"));
        EXPECT_EQ(Top(), main);
    }

    ClickAt(400, 246);
    ASSERT_EQ(MainMenu->Stack.size(), 2u);
    kxGameMenuItem* options = MenuItemOf(Top());
    ASSERT_NE(options, main);
    EXPECT_TRUE(IsOrange(At(330, 202))) << std::hex << At(330, 202) << ": the volume bar";
    EXPECT_NE(pixels, mainFrame);

    // Pressed at the track's left end and dragged to three quarters of its 200 pixels.
    EXPECT_EQ(ConsoleVariables.Get(u"FXVolume").GetFloat(0.0f), 50.0f);
    MoveTo(322, 202);
    source.MouseButton(0, true);
    Frame();
    MoveTo(470, 202);
    source.MouseButton(0, false);
    Frame();
    EXPECT_NEAR(ConsoleVariables.Get(u"FXVolume").GetFloat(0.0f), 75.0f, 0.01f);
    EXPECT_TRUE(IsOrange(At(460, 202))) << std::hex << At(460, 202);

    // The detail list opens on a click on its box and closes on the entry chosen.
    EXPECT_EQ(ConsoleVariables.GetString(u"LocalShadowQuality", u""), u"Medium");
    ClickAt(420, 272);
    ASSERT_NE(Top(), options);
    ClickAt(350, 372);
    EXPECT_EQ(ConsoleVariables.GetString(u"LocalShadowQuality", u""), u"High");
    EXPECT_EQ(MenuItemOf(Top()), options);

    ClickAt(400, 476);
    EXPECT_EQ(MainMenu->Stack, (MenuStack{main}));
    EXPECT_FALSE(IsOrange(At(330, 202)));
    // The way there again: the page comes from the cache with the value kept.
    ClickAt(400, 246);
    EXPECT_EQ(MenuItemOf(Top()), options);
    EXPECT_TRUE(IsOrange(At(460, 202)));
}

TEST_F(DemoMenuPlayTest, TheControlsPageRebindsAKeyAndSavesIt) {
    // Each run begins with the default keys.
    ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
    EXPECT_EQ(ConsoleVariables.GetString(u"Keyboard_ForwardKey_0", u""), u"KXK_UP");
    Frame();
    ClickAt(400, 246);
    kxGameMenuItem* options = MenuItemOf(Top());
    ClickAt(200, 368);
    ASSERT_NE(MenuItemOf(Top()), options) << "the controls page";
    kxGameMenuItem* controls = MenuItemOf(Top());

    // Forward's first binding waits for the next key: W.
    ClickAt(350, 148);
    EXPECT_EQ(MenuItemOf(Top()), nullptr) << "the key control is on top";
    source.Key(17, true);
    Frame();
    source.Key(17, false);
    Frame();
    EXPECT_EQ(MenuItemOf(Top()), controls);
    EXPECT_EQ(ConsoleVariables.GetString(u"Keyboard_ForwardKey_0", u""), u"KXK_W");
    EXPECT_EQ(ForwardKey.keys[0], 17u);

    ClickAt(350, 468);
    EXPECT_NE(folder.Read("Config.cfg").find("VAR Keyboard_ForwardKey_0 KXK_W\r\n"), std::string::npos);

    // The next start: the default keys, then the saved settings over them.
    ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
    EXPECT_EQ(ForwardKey.keys[0], 200u);
    ExecuteCommandFile(u"Config.cfg", true);
    EXPECT_EQ(ForwardKey.keys[0], 17u);
}

} // namespace
