// The garage scene with the built demo content: the real garage model and the Demo car in its skins,
// drawn on the Direct3D 9 device over OpenGL (llvmpipe when headless) as the garage and opponents
// pages ask for them.

#include "core/VarTree.h"
#include "frontend/pages/garage/GarageScene.h"
#include "frontend/pages/tests/DemoCarDeviceTest.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/ImageButton.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/Panel.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The garage page's picture size.
constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

int Red(std::uint32_t pixel) {
    return static_cast<int>((pixel >> 16) & 0xFF);
}
int Green(std::uint32_t pixel) {
    return static_cast<int>((pixel >> 8) & 0xFF);
}
int Blue(std::uint32_t pixel) {
    return static_cast<int>(pixel & 0xFF);
}

// The image buttons of a loaded page, its panels' children included.
void CollectImageButtons(kxGameMenuItem* item, std::vector<kxImageButton*>& found) {
    if (auto* button = dynamic_cast<kxImageButton*>(item)) {
        found.push_back(button);
    }
    if (auto* panel = dynamic_cast<kxPanel*>(item)) {
        for (kxGameMenuItem* child : panel->Children) {
            CollectImageButtons(child, found);
        }
    }
}

int Difference(std::uint32_t a, std::uint32_t b) {
    return std::max({std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)), std::abs(Blue(a) - Blue(b))});
}

// Where a car picture differs from the empty garage's: how many pixels, and how many of them are
// clearly bluer than red and green, or redder than blue and green.
struct CarPixels {
    int car = 0;
    int blue = 0;
    int red = 0;
};

CarPixels CarOf(const std::vector<std::uint32_t>& picture, const std::vector<std::uint32_t>& empty) {
    CarPixels counts;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const std::uint32_t p = picture[i];
        if (Difference(p, empty[i]) <= 24) {
            continue;
        }
        ++counts.car;
        counts.blue += Blue(p) > Red(p) + 20 && Blue(p) > Green(p) + 20 ? 1 : 0;
        counts.red += Red(p) > Blue(p) + 20 && Red(p) > Green(p) + 20 ? 1 : 0;
    }
    return counts;
}

class GarageSceneDemoTest : public DemoCarDeviceTest {
protected:
    void SetUp() override {
        DemoCarDeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(demo->Skins.size(), 2u);
        scene = std::make_unique<GarageScene>();
    }
    void TearDown() override {
        scene.reset();
        DemoCarDeviceTest::TearDown();
    }

    // The picture of the item's request (the garage page's parameters), 0xRRGGBB, rows top to bottom.
    std::vector<std::uint32_t> Picture(kxGameMenuItem* item, const char16_t* index) {
        kxMenuImage image;
        image.Params.Set(u"Index", index);
        image.Params.Set(u"Camera", u"Turn");
        image.Params.Set(u"x", u"320");
        image.Params.Set(u"y", u"240");
        image.Item = item;
        video->BeginScene();
        scene->HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
        video->EndScene();
        return Pixels(image.Texture, WIDTH, HEIGHT);
    }

    std::unique_ptr<GarageScene> scene;
};

// The garage lamps light the car's faces and its paint is the chosen skin's colour; a slot without a
// car shows the garage alone, on a new item as on the one that showed the car.
TEST_F(GarageSceneDemoTest, ThePaintedDemoShowsItsSkinsColourAndAnEmptySlotShowsNoCar) {
    kxGameMenuItem item;
    kxGameMenuItem other;
    const std::vector<std::uint32_t> empty = Picture(&other, u"3");

    scene->SetCar(demo, 1, -1, 0, false, {});
    const CarPixels blue = CarOf(Picture(&item, u"0"), empty);
    EXPECT_GT(blue.car, WIDTH * HEIGHT / 10);
    EXPECT_GT(blue.blue, blue.car * 3 / 4);

    scene->SetCar(demo, 0, -1, 0, false, {});
    const CarPixels red = CarOf(Picture(&item, u"0"), empty);
    EXPECT_GT(red.car, WIDTH * HEIGHT / 10);
    EXPECT_GT(red.red, red.car * 3 / 4);

    const std::vector<std::uint32_t> again = Picture(&item, u"3");
    int differing = 0;
    for (std::size_t i = 0; i < again.size(); ++i) {
        differing += Difference(again[i], empty[i]) > 2 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), 0x400000u), 0);
}

// The demo pages' pictures reach the scene with their own slot, camera and size: the opponents page
// asks for slots 1 to 5, which hold no car here, not for the player's car in slot 0.
TEST_F(GarageSceneDemoTest, EachPagePictureAsksForItsOwnSlotAndSize) {
    RunMenuFirstUseHooks();
    RegisterMenuFuncAs(scene.get(), kxVOXGarageRenderName.name);
    scene->SetCar(demo, 1, -1, 0, false, {});
    struct Page {
        const char16_t* file;
        std::vector<std::int32_t> slots;
        Vec2 size;
    };
    const Page pages[] = {{u"Garage.kxMenu", {0}, {320.0f, 240.0f}},
                          {u"Shop.kxMenu", {0}, {480.0f, 270.0f}},
                          {u"Opponents.kxMenu", {1, 2, 3, 4, 5}, {120.0f, 84.0f}}};
    for (const Page& page : pages) {
        SCOPED_TRACE(ToNarrow(page.file));
        kxGameMenuItem* root = LoadMenu(page.file, false, {}); // the loader keeps the items
        ASSERT_NE(root, nullptr);
        std::vector<kxImageButton*> buttons;
        CollectImageButtons(root, buttons);
        std::vector<std::int32_t> slots;
        for (kxImageButton* button : buttons) {
            if (button->ImageFunction.Name != kxVOXGarageRenderName.name) {
                continue;
            }
            kxMenuImage image;
            image.Item = button;
            video->BeginScene();
            ASSERT_TRUE(SendThroughBinding(button->ImageFunction, kxMenuImageName, image));
            video->EndScene();
            slots.push_back(scene->shownSlot);
            ASSERT_NE(image.Texture, nullptr);
            EXPECT_EQ(image.Texture->GetSize().x, page.size.x);
            EXPECT_EQ(image.Texture->GetSize().y, page.size.y);
            EXPECT_EQ(ToNarrow(button->ImageFunction.Params.GetString(u"Camera", u"")), "Turn");
        }
        EXPECT_EQ(slots, page.slots);
        // The pictures go back to the pool before the items do.
        for (kxImageButton* button : buttons) {
            kxMenuImage image;
            image.Item = button;
            image.Params.Set(u"x", u"0");
            scene->HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
        }
    }
    UnregisterMenuFunc(scene.get());
}

} // namespace
