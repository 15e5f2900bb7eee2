// The demo main menu of the build's data folder drawn on the Direct3D 9 device over OpenGL (llvmpipe
// when headless): its frame, its two button plates and the dialog over it, pixels read back.

#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/tests/FolderFixture.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Loads the demo main menu, draws one frame of it through the device and the sprite renderer, and
// compares a few pixels with the colours expected there. SetUp builds from the bottom up: content,
// texture folders and decoder, device, renderer; the menu comes last, in the test, because loading
// and drawing it need the rest. The engine's pointers to device and renderer and the texture
// factory's settings are global, so TearDown puts them back.
constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;

class MainMenuGLTest : public FolderFixture {
protected:
    void SetUp() override {
        // The final 0 keeps a driver already set in the environment; the variable has to be there
        // before the device is created.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        // The menu images' folder, as the engine's start adds it.
        TextureFactory().folders = {u"Textures", u"Menu\\Images"};
        TextureFactory().decoders = {&kxtDecoder};
        video = std::make_unique<D3D9Video>();
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        ASSERT_NE(video->device, nullptr);
        Engine.video = video.get();
        renderer = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = renderer.get();
    }
    void TearDown() override {
        // Menus go before renderer and device, since they were loaded while those were in place.
        // TearDown also runs when SetUp stopped at its assertion, and resetting an empty pointer
        // does nothing.
        menu.reset();
        FreeMenus();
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

    std::unique_ptr<DemoContent> content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<GameMenu> menu;
    // Initialised when the fixture is constructed, before SetUp replaces both settings.
    std::vector<WString> savedFolders = TextureFactory().folders;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    // The factory holds a pointer to this member until TearDown puts the saved decoders back.
    KxtTextureDecoder kxtDecoder;
};

// The cast keeps the low 8 bits, so the shift alone picks the channel: 0x00C09060 >> 16 gives
// 0xC0.
std::uint8_t Red(std::uint32_t pixel) {
    return static_cast<std::uint8_t>(pixel >> 16);
}
std::uint8_t Green(std::uint32_t pixel) {
    return static_cast<std::uint8_t>(pixel >> 8);
}
std::uint8_t Blue(std::uint32_t pixel) {
    return static_cast<std::uint8_t>(pixel);
}

TEST_F(MainMenuGLTest, ShowsTheFrameTheImageButtonsAndTheDialog) {
    menu = std::make_unique<GameMenu>(u"Main.kxMenu", false);
    ASSERT_NE(menu->Root, nullptr);
    menu->Update(0.02f, 0); // the dialog becomes visible
    video->BeginScene();
    video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
    menu->RenderDirect(nullptr);
    video->EndScene();
    video->Present();
    const std::vector<std::uint32_t> pixels = GrabFrame(*video, WIDTH, HEIGHT);
    // Rows of 800 pixels follow one another: (50, 30) is entry 30 * 800 + 50 = 24050.
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * WIDTH + x)]; };

    EXPECT_EQ(at(50, 30), 0u) << "outside the root panel";
    // Ranges instead of exact values leave room for filtering and blending at the sampled points.
    const auto gold = [&](std::uint32_t p) { return Red(p) > 0xC0 && Green(p) > 0x90 && Blue(p) < 0x70; };
    EXPECT_TRUE(gold(at(400, 61))) << std::hex << at(400, 61) << ": the root frame's top edge";
    EXPECT_TRUE(gold(at(698, 300))) << std::hex << at(698, 300) << ": its right edge";
    const std::uint32_t inside = at(150, 450);
    EXPECT_TRUE(Blue(inside) > Red(inside) && Blue(inside) > 0x30)
        << std::hex << inside << ": the frame's centre";
    for (const int y : {196, 246}) { // beside the captions
        const std::uint32_t button = at(330, y);
        EXPECT_TRUE(Blue(button) > 0xA0 && Red(button) < 0x40) << std::hex << button << ": a button at " << y;
    }
    // The point lies within the root panel too, so gold here shows that the dialog was drawn over
    // it.
    EXPECT_TRUE(gold(at(530, 381))) << std::hex << at(530, 381) << ": the dialog's frame";
    // Beside the caption of its Quit button, as blue as the page's buttons.
    const std::uint32_t dialogButton = at(470, 430);
    EXPECT_TRUE(Blue(dialogButton) > 0xA0 && Red(dialogButton) < 0x40)
        << std::hex << dialogButton << ": the dialog's button";
}

} // namespace
